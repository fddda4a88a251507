void OnLoad(bool a) { string s = "abc
