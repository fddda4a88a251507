#include "loads-self-include.as"
void OnLoad(bool a) {}
