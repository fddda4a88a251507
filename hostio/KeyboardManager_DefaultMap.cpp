// The built-in key map: positional, so each place of a US keyboard gives the C64 key at
// that place. Letters, digits, space, comma and period are the C64's; right of them the
// C64 layout: - is +, = is -, [ is @, ] is *, ; is :, ' is ;, \ is =, the key left of 1
// is the left arrow. Esc is RUN/STOP, End RESTORE, Home CLR/HOME, Delete and Backspace
// INST/DEL, Insert Shift+INST/DEL, Page Up the pound key and Page Down the up arrow.
// Left and Up are the C64's right Shift with the cursor keys; F2, F4, F6 and F8 its
// right Shift with F1, F3, F5 and F7. Left Ctrl is CTRL and right Ctrl the Commodore key.
//
// Order matters (the rank rule): a key's entries with a second key come before its
// plain entry, and the Shift and Ctrl keys' own entries come last, so that a held
// Shift or Ctrl entry outranks both the key's plain entry and the modifier's own.
#include <initializer_list>

#include "hostio/C64KeyNames.h"
#include "hostio/KeyboardManager.h"

namespace {

// Virtual keys of the PC.
enum : int32_t {
    VkBack = 8, VkReturn = 13, VkEscape = 27, VkSpace = 32, VkPrior = 33, VkNext = 34, VkEnd = 35, VkHome = 36,
    VkLeft = 37, VkUp = 38, VkRight = 39, VkDown = 40, VkInsert = 45, VkDelete = 46, VkF1 = 112,
    VkLShift = 160, VkRShift = 161, VkLCtrl = 162, VkRCtrl = 163,
    VkOem1 = 186, VkOemPlus = 187, VkOemComma = 188, VkOemMinus = 189, VkOemPeriod = 190, VkOem2 = 191,
    VkOem3 = 192, VkOem4 = 219, VkOem5 = 220, VkOem6 = 221, VkOem7 = 222,
};

constexpr int32_t LShift = C64Key("LSHIFT");
constexpr int32_t RShift = C64Key("RSHIFT");
constexpr int32_t Ctrl = C64Key("CTRL");
constexpr int32_t Commodore = C64Key("COMMODORE");

class MapBuilder {
public:
    explicit MapBuilder(std::vector<KeyMapEntry>& entries) : entries_(entries) {}

    // An entry holding the C64 keys with action 'X'.
    void add(int32_t key, int32_t modifier, const char* name, std::initializer_list<int32_t> codes)
    {
        KeyMapEntry& entry = begin(key, modifier, name);
        size_t p = 0;
        for (int32_t code : codes)
            entry.pairs[p++] = {'X', code};
    }

    // Shift + \ : the C64's Shift is named with '-', which holds nothing, so the C64
    // sees an unshifted = (the rank rule keeps the Shift entry from applying).
    void addUnshifted(int32_t key, int32_t modifier, const char* name, int32_t shift, int32_t code)
    {
        KeyMapEntry& entry = begin(key, modifier, name);
        entry.pairs[0] = {'-', shift};
        entry.pairs[1] = {'X', code};
    }

    // The five entries of a key that all four modifiers change, in the order given by
    // `order` ('l' left Ctrl, 'r' right Ctrl, 'R' right Shift, 'L' left Shift); the
    // plain entry comes last. `names` gives each entry's name in the same order.
    void addModified(int32_t key, int32_t code, const char* order, std::initializer_list<const char*> names)
    {
        auto name = names.begin();
        for (const char* m = order; *m; ++m, ++name) {
            switch (*m) {
            case 'l': add(key, VkLCtrl, *name, {Ctrl, code}); break;
            case 'r': add(key, VkRCtrl, *name, {Commodore, code}); break;
            case 'R': add(key, VkRShift, *name, {RShift, code}); break;
            case 'L': add(key, VkLShift, *name, {LShift, code}); break;
            default: break;
            }
        }
        add(key, 0, *name, {code});
    }

private:
    KeyMapEntry& begin(int32_t key, int32_t modifier, const char* name)
    {
        KeyMapEntry& entry = entries_.emplace_back();
        entry.key = key;
        entry.modifier = modifier;
        entry.name = name;
        for (KeyMapEntry::Pair& pair : entry.pairs)
            pair = {'0', 0};
        return entry;
    }

    std::vector<KeyMapEntry>& entries_;
};

}  // namespace

void KeyboardManager::LoadDefaultKeyMap()
{
    std::lock_guard<std::mutex> guard(lock_);
    LoadDefaultKeyMapLocked();
}

void KeyboardManager::LoadDefaultKeyMapLocked()
{
    active_.clear();  // it points into the list
    entries_.clear();
    translate_ = true;
    MapBuilder map(entries_);

    // F1, F3, F5, F7 with either Shift, alone; F2, F4, F6, F8 are right Shift with them.
    const int32_t functionKeys[4] = {C64Key("F1"), C64Key("F3"), C64Key("F5"), C64Key("F7")};
    const char* const functionNames[4][4] = {{"F1 LShift", "F1 RShift", "F1", "F2"},
                                             {"F3 LShift", "F3 RShift", "F3", "F4"},
                                             {"F5 LShift", "F5 RShift", "F5", "F6"},
                                             {"F7 LShift", "F7 RShift", "F7", "F8"}};
    for (int32_t n = 0; n < 4; ++n) {
        const int32_t key = VkF1 + 2 * n;
        map.add(key, VkLShift, functionNames[n][0], {LShift, functionKeys[n]});
        map.add(key, VkRShift, functionNames[n][1], {RShift, functionKeys[n]});
        map.add(key, 0, functionNames[n][2], {functionKeys[n]});
        map.add(key + 1, 0, functionNames[n][3], {RShift, functionKeys[n]});
    }

    // = is the C64's -, unshifted also with a Shift held; - is the C64's +.
    const int32_t minus = C64Key("MINUS"), plus = C64Key("PLUS");
    map.add(VkOemPlus, VkRCtrl, "+ RCtrl", {Commodore, minus});
    map.add(VkOemPlus, VkLCtrl, "+ LCtrl", {Ctrl, minus});
    map.add(VkOemPlus, VkRShift, "+ RShift", {minus});
    map.add(VkOemPlus, VkLShift, "+ LShift", {minus});
    map.add(VkOemPlus, 0, "+", {minus});
    map.add(VkOemMinus, VkRCtrl, "- RCtrl", {Commodore, plus});
    map.add(VkOemMinus, VkLCtrl, "- LCtrl", {Ctrl, plus});
    map.add(VkOemMinus, VkRShift, "- RShift", {RShift, plus});
    map.add(VkOemMinus, VkLShift, "- LShift", {LShift, plus});
    map.add(VkOemMinus, 0, "-", {plus});

    map.addModified(VkOemComma, C64Key("COMMA"), "RL", {", RShift", ", LShift", ","});
    map.addModified(VkOemPeriod, C64Key("DOT"), "RL", {". RShift", ". LShift", "."});
    map.addModified(VkOem2, C64Key("SLASH"), "RL", {". RShift", ". LShift", "."});
    map.add(VkReturn, 0, "Return", {C64Key("RETURN")});
    map.add(VkEnd, 0, "End->Restore", {C64Key("RESET")});
    map.addModified(VkEscape, C64Key("STOP"), "RL", {"Esc->Run/Stop", "Esc->Run/Stop", "Esc->Run/Stop"});
    map.addModified(VkPrior, C64Key("POUND"), "lrRL",
                    {"Pound LCtrl", "Pound RCtrl", "Pound RShift", "Pound LShift", "Pound"});
    map.addModified(VkNext, C64Key("UPARROW"), "lrRL",
                    {"UpArrow LCtrl", "UpArrow RCtrl", "UpArrow RShift", "UpArrow LShift", "UpArrow"});

    // Digits: 1 and 2 list left Shift before right Shift.
    const int32_t digits[10] = {C64Key("0"), C64Key("1"), C64Key("2"), C64Key("3"), C64Key("4"),
                                C64Key("5"), C64Key("6"), C64Key("7"), C64Key("8"), C64Key("9")};
    for (int32_t d = 0; d < 10; ++d) {
        const std::string digit(1, static_cast<char>('0' + d));
        const std::string names[5] = {digit + " LCtrl", digit + " RCtrl", digit + " RShift", digit + " LShift", digit};
        const bool leftFirst = d == 1 || d == 2;
        map.addModified('0' + d, digits[d], leftFirst ? "lrLR" : "lrRL",
                        {names[0].c_str(), names[1].c_str(), leftFirst ? names[3].c_str() : names[2].c_str(),
                         leftFirst ? names[2].c_str() : names[3].c_str(), names[4].c_str()});
    }

    map.add(VkOem3, 0, "^", {C64Key("LEFTARROW")});
    map.addModified(VkOem4, C64Key("AT"), "lrRL", {"@ Control", "@ Cbm", "@ RShift", "@ LShift", "@"});
    map.addModified(VkOem6, C64Key("STAR"), "lrRL", {"* Control", "* Cbm", "* RShift", "* LShift ", "*"});
    map.addModified(VkOem1, C64Key("DBLPOINT"), "lrRL", {": Control", ": Cbm", ": RShift", ": LShift", ":"});
    map.addModified(VkOem7, C64Key("SEMICOLON"), "lrRL", {"; Control", "; Cbm", "; RShift", "; LShift", ";"});
    const int32_t equal = C64Key("EQUAL");
    map.addUnshifted(VkOem5, VkRShift, "\\", RShift, equal);
    map.addUnshifted(VkOem5, VkLShift, "\\", LShift, equal);
    map.add(VkOem5, 0, "\\", {equal});

    const int32_t right = C64Key("CRSR_RIGHT"), down = C64Key("CRSR_DOWN"), del = C64Key("DEL");
    map.add(VkLeft, 0, "Left", {RShift, right});
    map.add(VkRight, 0, "Right", {right});
    map.add(VkUp, 0, "Up", {RShift, down});
    map.add(VkDown, 0, "Down", {down});
    map.add(VkHome, 0, "Home", {C64Key("HOME")});
    map.add(VkDelete, 0, "Del", {del});
    map.add(VkInsert, 0, "Ins", {RShift, del});
    map.add(VkBack, VkLShift, "Back", {LShift, del});
    map.add(VkBack, VkRShift, "Back", {RShift, del});
    map.add(VkBack, 0, "Back", {del});
    map.add(VkSpace, 0, "Space", {C64Key("SPACE")});

    for (int32_t n = 0; n < 26; ++n) {
        const char letter[2] = {static_cast<char>('A' + n), 0};
        int32_t code = 0;
        for (int32_t row = 0; row < 8; ++row)
            for (int32_t column = 0; column < 8; ++column)
                if (C64KeyGrid[static_cast<size_t>(row)][static_cast<size_t>(column)] == letter)
                    code = C64KeyCode(row, column);
        map.addModified('A' + n, code, "lrRL", {letter, letter, letter, letter, letter});
    }

    map.add(VkLShift, 0, "LShift", {LShift});
    map.add(VkRShift, 0, "RShift", {RShift});
    map.add(VkLCtrl, 0, "LCtrl", {Ctrl});
    map.add(VkRCtrl, 0, "RCtrl", {Commodore});
}
