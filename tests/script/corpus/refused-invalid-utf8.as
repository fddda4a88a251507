void OnÿşLoad(bool a) { int Ã( = 1; }
