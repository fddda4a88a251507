array<array<int>> a = {{1,2},{3,{4}}, {}};
array<int> b = {,,,};
