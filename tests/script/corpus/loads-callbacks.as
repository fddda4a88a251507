void OnLoad(bool again) {}
void OnUnload() {}
