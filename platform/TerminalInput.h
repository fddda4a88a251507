// TerminalInput: turns the bytes a terminal sends in raw mode into key, mouse and
// paste events. Keys carry the virtual-key numbers the console works with (the
// numbers .kb files use) and the character they type.
//
// Understood: the xterm and vt220 forms of F1-F12 (SS3 "ESC O P", "ESC [ 11 ~",
// "ESC [ [ A"), cursor and editing keys with the xterm modifier parameter
// (Shift/Alt/Ctrl), Alt as an ESC prefix, Ctrl+letter control codes, UTF-8
// characters, SGR mouse reports ("ESC [ < b ; x ; y M/m") and bracketed paste
// ("ESC [ 200 ~" ... "ESC [ 201 ~"). A lone ESC is the Escape key once no further
// byte came within EscapeDelay. A sequence may arrive split over several reads.
// Unknown sequences are dropped whole.
//
// Terminals report no key releases; whoever feeds the console makes the release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::platform {

// Virtual-key numbers of the keys a terminal can report.
namespace TerminalKey {
inline constexpr int32_t Backspace = 0x08;
inline constexpr int32_t Tab = 0x09;
inline constexpr int32_t Return = 0x0D;
inline constexpr int32_t Shift = 0x10;
inline constexpr int32_t Control = 0x11;
inline constexpr int32_t Alt = 0x12;
inline constexpr int32_t Escape = 0x1B;
inline constexpr int32_t Space = 0x20;
inline constexpr int32_t PageUp = 0x21;
inline constexpr int32_t PageDown = 0x22;
inline constexpr int32_t End = 0x23;
inline constexpr int32_t Home = 0x24;
inline constexpr int32_t Left = 0x25;
inline constexpr int32_t Up = 0x26;
inline constexpr int32_t Right = 0x27;
inline constexpr int32_t Down = 0x28;
inline constexpr int32_t Insert = 0x2D;
inline constexpr int32_t Delete = 0x2E;
inline constexpr int32_t F1 = 0x70;  // F1..F12 are F1 + 0..11
}  // namespace TerminalKey

struct TerminalEvent {
    enum class Kind { Key, Mouse, Paste };
    Kind kind = Kind::Key;
    // Key: the virtual key (0 for a character without a key of its own) and the
    // character it types (0: none).
    int32_t key = 0;
    uint32_t character = 0;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    // Mouse: 0-based cell, button 0 left, 1 middle, 2 right, 3 none (motion),
    // 64/65 wheel; pressed false for a release.
    int32_t column = 0;
    int32_t row = 0;
    int32_t button = 0;
    bool pressed = false;
    bool motion = false;
    // Paste: the pasted text.
    std::string text;
};

class TerminalInputDecoder {
public:
    static constexpr int64_t EscapeDelayMs = 50;

    // Decodes the bytes that came at `nowMs` (any monotonic milliseconds).
    std::vector<TerminalEvent> Feed(const char* data, size_t size, int64_t nowMs);
    std::vector<TerminalEvent> Feed(const std::string& bytes, int64_t nowMs)
    {
        return Feed(bytes.data(), bytes.size(), nowMs);
    }
    // A lone ESC becomes the Escape key once EscapeDelayMs passed without more bytes.
    std::vector<TerminalEvent> Expire(int64_t nowMs);
    // Milliseconds until Expire has something to do; -1 when nothing waits.
    int64_t MillisecondsToDeadline(int64_t nowMs) const;

private:
    // Decodes as much of pending_ as is complete; false when it needs more bytes.
    bool decodeOne(std::vector<TerminalEvent>& events, bool flushEscape);
    bool decodeCsi(std::vector<TerminalEvent>& events, size_t start, bool alt);
    bool decodeSs3(std::vector<TerminalEvent>& events, size_t start, bool alt);
    bool decodeText(std::vector<TerminalEvent>& events, size_t start, bool alt);
    void decodePasteBytes(std::vector<TerminalEvent>& events);

    std::string pending_;
    int64_t escapeSince_ = 0;
    bool pasting_ = false;
    std::string paste_;
};

}  // namespace zarn::platform
