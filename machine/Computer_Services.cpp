// What the application, the menus and the scripts ask of the C64: joysticks, typing,
// saving the BASIC program and the SID helpers.
#include <cerrno>

#include "machine/Computer.h"
#include "platform/Files.h"

namespace {

// A typing event is a key code; with this bit the key goes down, without it the key comes up.
constexpr uint32_t Press = Keyboard::PressBit;
constexpr uint32_t LeftShift = Keyboard::KeyLeftShift;

// A character's key, and whether Left Shift is held around it; code 0: no key.
struct TypedKey {
    uint32_t code = 0;
    bool shifted = false;
};

// Indexed by distance from A: C is entry 2, $1004.
constexpr uint32_t LetterKeys[26] = {
    0x0402, 0x1008, 0x1004, 0x0404, 0x4002, 0x2004, 0x0408,  // A-G
    0x2008, 0x0210, 0x0410, 0x2010, 0x0420, 0x1010, 0x8010,  // H-N
    0x4010, 0x0220, 0x4080, 0x0204, 0x2002, 0x4004, 0x4008,  // O-U
    0x8008, 0x0202, 0x8004, 0x0208, 0x1002,                  // V-Z
};
// Indexed by the digit itself, so the entry for 0 comes first.
constexpr uint32_t DigitKeys[10] = {0x0810, 0x0180, 0x0880, 0x0102, 0x0802, 0x0104, 0x0804, 0x0108, 0x0808, 0x0110};

// Upper case needs no Shift and lower case does, since an unshifted letter on the C64 is a capital
// at power-on.
TypedKey keyFor(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return {LetterKeys[c - 'A'], false};
    if (c >= 'a' && c <= 'z')
        return {LetterKeys[c - 'a'], true};
    if (c >= '0' && c <= '9')
        return {DigitKeys[c - '0'], false};
    switch (c) {
    case ' ': return {0x1080, false};
    case '*': return {0x0240, false};
    case '+': return {0x0120, false};
    case ',': return {0x8020, false};
    case '-': return {0x0820, false};
    case '.': return {0x1020, false};
    case '/': return {0x8040, false};
    case ':': return {0x2020, false};
    case ';': return {0x0440, false};
    case '=': return {0x2040, false};
    case '@': return {0x4020, false};
    case 8: return {0x0101, false};   // DELETE
    case 10: return {0x0201, false};  // RETURN
    case 18: return {0x0401, false};  // cursor right
    case 20: return {0x8001, false};  // cursor down
    // The machine has two cursor keys, and Shift reverses them: left is the code of right,
    // shifted.
    case 17: return {0x0401, true};   // cursor left
    case 19: return {0x8001, true};   // cursor up
    case 24:
    case 27: return {0x8080, false};  // STOP
    case '!': return {DigitKeys[1], true};
    case '"': return {DigitKeys[2], true};
    case '#': return {DigitKeys[3], true};
    case '$': return {DigitKeys[4], true};
    case '%': return {DigitKeys[5], true};
    case '&': return {DigitKeys[6], true};
    case '\'': return {DigitKeys[7], true};
    case '(': return {DigitKeys[8], true};
    case ')': return {DigitKeys[9], true};
    case '<': return {0x8020, true};
    case '>': return {0x1020, true};
    case '?': return {0x8040, true};
    case '[': return {0x2020, true};
    case ']': return {0x0440, true};
    // Code 0 makes typingEvents skip the character. Carriage return (13) ends here, so a CR LF
    // pair types one RETURN.
    default: return {};
    }
}

}  // namespace

// ---- Joysticks ----

void Computer::setJoystick(int32_t port, uint32_t bits)
{
    // The check is needed because getJoystickPort takes every number but 1 as port 2.
    if (port == 1 || port == 2)
        getJoystickPort(port).setJoystick(bits);
}

void Computer::releaseJoystick(int32_t port, uint32_t bits)
{
    if (port == 1 || port == 2)
        getJoystickPort(port).releaseJoystick(bits);
}

uint32_t Computer::getJoystick(int32_t port) const
{
    // Uses the members directly, as getJoystickPort is not const.
    if (port == 1)
        return joystick1_.getContacts();
    if (port == 2)
        return joystick2_.getContacts();
    return 0;
}

// ---- Typing ----

std::vector<uint32_t> Computer::typingEvents(const char* text)
{
    std::vector<uint32_t> events;
    if (!text)
        return events;
    // The limit is tested between characters only, so no key is left down by a cut. A character
    // adds at most four events: from 251 the list can reach 255.
    for (const char* p = text; *p && events.size() < static_cast<size_t>(TypingLimit); ++p) {
        const TypedKey key = keyFor(static_cast<unsigned char>(*p));
        if (!key.code)
            continue;
        // Shift goes down before the key and up after it: "a" gives four events, "A" two.
        if (key.shifted)
            events.push_back(LeftShift | Press);
        events.push_back(key.code | Press);
        events.push_back(key.code);
        if (key.shifted)
            events.push_back(LeftShift);
    }
    return events;
}

void Computer::typeText(const char* text)
{
    const std::vector<uint32_t> events = typingEvents(text);
    keyboard_.startTyping(events.data(), static_cast<int32_t>(events.size()));
}

// ---- BASIC program ----

int32_t Computer::saveBasicProgram(const std::filesystem::path& path)
{
    // The Kernal's pointers: start of the program and start of its variables.
    const int32_t start = ram_.peek(0x2B) | (ram_.peek(0x2C) << 8);
    // Both pointers are stored low byte first and read from RAM itself, whatever the PLA shows.
    // The end address is exclusive.
    const int32_t end = ram_.peek(0x2D) | (ram_.peek(0x2E) << 8);
    std::vector<uint8_t> file;
    // Without the test an end below the start would become a huge size. Such a program saves as
    // its two address bytes alone.
    file.reserve(2 + (end > start ? end - start : 0));
    // A PRG file begins with its load address, low byte first.
    file.push_back(static_cast<uint8_t>(start & 0xFF));
    file.push_back(static_cast<uint8_t>(start >> 8));
    for (int32_t address = start; address < end; ++address)
        file.push_back(static_cast<uint8_t>(ram_.peek(address)));
    // Cleared so that an older error is not reported; a failure that sets none returns EIO.
    errno = 0;
    if (!zarn::platform::WriteFileAtomic(path, file.data(), file.size()))
        return errno ? errno : EIO;
    return 0;
}

// ---- SID ----

void Computer::setSIDEnvelope(int32_t voice, int32_t attack, int32_t decay, int32_t sustain, int32_t release)
{
    // Voices count from 0 and lie 7 registers apart: voice 1 uses $D40C and $D40D. Attack 9 with
    // decay 3 writes $93; bits beyond four are dropped.
    sid_.poke(0xD405 + 7 * voice, ((attack << 4) & 0xFF) | (decay & 0x0F));
    sid_.poke(0xD406 + 7 * voice, ((sustain << 4) & 0xFF) | (release & 0x0F));
}
