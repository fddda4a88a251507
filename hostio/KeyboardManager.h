// KeyboardManager: the host's keys as C64 input. A PC key, alone or with a second PC
// key held (a Shift or Ctrl key), selects entries of an ordered key map; each entry
// holds up to five C64 keys down while it applies, so that one PC key can stand for a
// C64 key combination (PC F2 is C64 Shift + F1). Keys chosen to act as a joystick
// (the numeric keypad, or the cursor keys with the right Ctrl key as fire) close
// contacts of a C64 joystick port instead. End is RESTORE, which is the processor's
// NMI, not a matrix key.
//
// The map comes from a key-map file (.kb, KeyboardManager_KeyMap.cpp) or is the
// built-in one (KeyboardManager_DefaultMap.cpp). With positional translation on (the
// built-in map, and files whose path contains "Direct.kb") every PC key is first
// turned into the key at the same place on a US keyboard, so a map names places.
//
// C64 key codes are row bit << 8 | column bit of the C64 matrix (0x0402 is A); several
// bits name every crossing of them; 0xFFFF is RESTORE as a key and the whole matrix
// when released.
//
// Keys paced by the C64's keyboard scans: the window takes its events once per drawn
// frame, so at a low frame rate a press and its release arrive together and would
// both be over before the C64 scans its keyboard. With scan pacing on (the
// application's desktop), changes of the matrix and of RESTORE, typed or clicked on
// the 3D keyboard, wait in a queue that the emulation thread plays once per C64
// frame (the Kernal scans about once a frame): in order, and each key changes at most
// once per frame, so every press is held over at least one full scan. A modifier
// (Shift, CTRL, C=) does not change in a frame after a key went down in it, so the
// scan sees each key with the modifiers that were down when it was pressed; keys
// pressed together put their modifiers first.
//
// Threads: the window thread sends the key events; the start-up thread may load the
// configured map meanwhile, and the VR and menu keyboards press keys from their own
// threads. One lock keeps the map and the key sets whole; the C64's matrix, NMI line
// and joystick contacts take changes from any thread.
//
// Files: KeyboardManager.cpp (keys, joystick keys, the matrix), KeyboardManager_KeyMap.cpp
// (symbol table, key-map files), KeyboardManager_DefaultMap.cpp (the built-in map).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class Computer;
namespace zarn::platform {
class KeyboardLayout;
}

// One line of a key map.
struct KeyMapEntry {
    struct Pair {
        char action = 0;   // 'X' or '+': hold the key; '0': placeholder; 0: end of the pairs
        int32_t code = 0;  // C64 key code
    };
    int32_t key = 0;       // PC virtual key that must be held; 0 or less: never applies
    int32_t modifier = 0;  // second PC key that must be held too; 0: none; negative: never applies
    std::array<Pair, 5> pairs{};
    std::string name;
    int32_t line = 0;  // line of the key-map file, from 1; 0 for the built-in map
};

class KeyboardManager {
public:
    static constexpr int32_t KeyRestore = 0xFFFF;
    static constexpr uint32_t RestoreSource = 0x40;  // the processor's NMI source bit of RESTORE
    // Joystick key modes of a port.
    static constexpr int32_t JoystickKeypad = 1;
    static constexpr int32_t JoystickCursorKeys = 2;

    // Starts with the built-in map and positional translation through `layout` (the
    // host's layout when none is given).
    explicit KeyboardManager(Computer* computer, const zarn::platform::KeyboardLayout* layout = nullptr);
    virtual ~KeyboardManager();
    KeyboardManager(const KeyboardManager&) = delete;
    KeyboardManager& operator=(const KeyboardManager&) = delete;

    // One host key event; true when it was taken as a joystick key.
    bool OnKey(int32_t virtualKey, bool down);
    // Lets go of everything: every C64 key, RESTORE and both ports' contacts; the PC
    // keys held count as released (the window lost the keyboard).
    void ReleaseAll();
    // Presses or releases one code in the C64 matrix, or RESTORE.
    void SetKeyboardMask(bool down, int32_t code);
    // SetKeyboardMask, and the code joins or leaves the pressed set. Never queued by
    // scan pacing: menu actions and the headset's touches hold their keys long enough
    // themselves.
    void SetKey(int32_t code, bool down);
    // SetKey for a key of the 3D keyboard clicked with the mouse: paced like the host's
    // keys, so that a click over within a millisecond is still held for a whole scan.
    void ClickKey(int32_t code, bool down);
    bool IsKeyPressed(int32_t code) const;
    // The C64 keys down through this manager (menu actions and the 3D keyboards add
    // and remove codes here beside their SetKeyboardMask calls).
    std::set<int32_t> GetPressedKeys() const;
    void InsertPressedKey(int32_t code);
    void RemovePressedKey(int32_t code);

    // 0 none, 1 numeric keypad, 2 cursor keys and right Ctrl; ports 1 and 2.
    void SetJoystickMode(int32_t port, int32_t mode);
    int32_t GetJoystickMode(int32_t port) const;

    // Scan pacing (see above); off after construction. Turning it off plays what waits.
    void SetScanPacing(bool on);
    // Emulation thread, once per C64 frame: plays the waiting changes in order until a
    // key would change a second time (it waits for the next frame). Costs one atomic
    // load when nothing waits. While the C64 is paused (no frame ends) changes go to
    // the matrix at once.
    void PlayQueuedKeys();
    // Changes still waiting.
    size_t GetQueuedKeyCount() const;

    // --- KeyboardManager_KeyMap.cpp ---
    // Replaces the map with a key-map file's lines, or with the built-in map for a null
    // path. 0 when the file was read; else the error number of the failed open, and
    // the built-in map is in force.
    int32_t LoadKeyMap(const char* path);
    // A name of the symbol table, a whole decimal number, else 0.
    int32_t LookupKeyName(const std::string& token) const;
    // The tokens of one line: leading blanks skipped, split at blanks, commas, tabs,
    // line ends, braces and parentheses.
    static std::vector<std::string> SplitKeyMapLine(const std::string& line);
    // What the last file load found wrong ("line 3: ..."); each was also logged.
    std::vector<std::string> GetKeyMapProblems() const;

    // --- KeyboardManager_DefaultMap.cpp ---
    void LoadDefaultKeyMap();

    // --- what tests and the menu read ---
    std::vector<KeyMapEntry> GetEntries() const;
    bool IsTranslating() const;
    size_t GetSymbolCount() const { return symbols_.size(); }

private:
    // One waiting change of the matrix or RESTORE.
    struct QueuedKey {
        enum Kind : uint8_t { Release, Press, Cancelled, ReleaseEverything };
        int32_t code = 0;
        Kind kind = Release;
        uint64_t serial = 0;  // place in the stream of changes
    };
    static constexpr size_t KeyQueueSize = 512;

    // The matrix or RESTORE now, or queued with scan pacing.
    void PlayMask(bool down, int32_t code);
    void ApplyMask(bool down, int32_t code);
    void ApplyReleaseEverything();
    // Every waiting change to the matrix now, in order (queue lock held).
    void FlushQueueLocked();
    bool HandleJoystickKey(bool down, int32_t virtualKey);
    void Recompute();
    void PressMask(bool down, int32_t code);
    // SetKey (paced false) and ClickKey (paced true).
    void PressFromOutside(int32_t code, bool down, bool paced);
    void FillSymbols();
    void LoadDefaultKeyMapLocked();
    void ReadKeyMapLine(const std::string& piece, int32_t line, const char* path);

    mutable std::mutex lock_;
    std::set<int32_t> pressed_;                   // C64 key codes down through this manager
    std::map<int32_t, bool> held_;                // PC keys seen, with their down flag
    std::array<int32_t, 2> joystickModes_{-1, -1};  // ports 1 and 2
    Computer* computer_;                          // not owned
    const zarn::platform::KeyboardLayout* layout_;  // the host's layout, not owned
    bool translate_ = true;
    std::vector<KeyMapEntry> entries_;
    std::map<std::string, int32_t> symbols_;
    std::set<const KeyMapEntry*> active_;  // entries that applied at the last recomputation
    std::vector<std::string> problems_;

    // Scan pacing's queue, a ring under its own lock (the emulation thread takes it
    // once per frame, and only when `queued_` says something waits).
    mutable std::mutex queueLock_;
    std::array<QueuedKey, KeyQueueSize> keyQueue_{};
    size_t queueHead_ = 0;
    std::atomic<size_t> queued_{0};
    std::atomic<bool> scanPacing_{false};
    uint64_t nextSerial_ = 0;
    // The first change of the recomputation under way: its release and press of a key
    // that an outgoing and an incoming entry share cancel out, as they would at once.
    uint64_t recomputeFirst_ = UINT64_MAX;
    bool direct_ = false;  // under lock_: SetKey's change skips the queue
};
