// The window layer's keys as the program knows them: SDL scan codes (positions on the
// keyboard) mapped to the Windows virtual-key numbers that the menu, the key-map files
// and the application's key handling use. The positions are read as a US keyboard
// shows them; Shift, Ctrl and Alt map to their generic codes (16, 17, 18) whichever
// side they are on.
#pragma once

#include <cstdint>

namespace zarn::platform {

// The virtual-key number of an SDL scan code; 0 for a key without one.
int32_t VirtualKeyFromScancode(int32_t scancode);

}  // namespace zarn::platform
