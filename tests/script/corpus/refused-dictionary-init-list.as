dictionary d = {{"a", 1}, {2, "b"}, {}};
