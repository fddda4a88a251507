/*
 * Cuts a terminal's byte stream into events by collecting bytes in one buffer and taking finished
 * sequences off its front. Feed appends and decodes until a step asks for more; the rest stays for
 * the next Feed or for Expire, which, once the delay has passed, decodes it as if nothing more
 * will come. decodeOne picks the paste, CSI, SS3 or text step from the first bytes. While a paste
 * is open its bytes skip key decoding and no deadline runs. There is no timer here, so the caller
 * must call Expire and pass times of one clock.
 */
#include "platform/TerminalInput.h"

#include <cstdlib>

namespace zarn::platform {

namespace {

constexpr char Esc = '\x1b';
const std::string PasteEnd = "\x1b[201~";
// A CSI longer than this is garbage, not a sequence still arriving.
constexpr size_t MaxSequence = 48;

TerminalEvent keyEvent(int32_t key, uint32_t character = 0)
{
    TerminalEvent event;
    event.key = key;
    event.character = character;
    return event;
}

// The xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
void applyModifier(TerminalEvent& event, int32_t parameter)
{
    if (parameter < 2)
        return;
    // Parameter 6 gives bits 5, which is Shift and Ctrl. Flags that are already set stay set.
    const int32_t bits = parameter - 1;
    event.shift = event.shift || (bits & 1) != 0;
    event.alt = event.alt || (bits & (2 | 8)) != 0;
    event.ctrl = event.ctrl || (bits & 4) != 0;
}

std::vector<int32_t> parseParameters(const std::string& text)
{
    std::vector<int32_t> values;
    size_t start = 0;
    // The <= lets an empty text and a trailing separator each give a 0: "" becomes {0} and "5;"
    // becomes {5, 0}. The result therefore has at least one value, and decodeCsi reads p[0]
    // without a check.
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        values.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return values;
}

// The key of a printable ASCII character and whether it needs Shift.
TerminalEvent characterEvent(uint32_t c)
{
    // Punctuation keeps key 0 and is known by its character alone. 'a' and 'A' both get key 0x41,
    // and only the second sets shift.
    TerminalEvent event = keyEvent(0, c);
    if (c >= 'a' && c <= 'z') {
        event.key = static_cast<int32_t>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
        event.key = static_cast<int32_t>(c);
        event.shift = true;
    } else if ((c >= '0' && c <= '9') || c == ' ') {
        event.key = static_cast<int32_t>(c);
    }
    return event;
}

int32_t tildeKey(int32_t code)
{
    // The function key codes leave out 16 and 22, hence three runs: 15 is F5, 17 is F6 and 24 is
    // F1 + 11, F12.
    switch (code) {
    case 1:
    case 7: return TerminalKey::Home;
    case 2: return TerminalKey::Insert;
    case 3: return TerminalKey::Delete;
    case 4:
    case 8: return TerminalKey::End;
    case 5: return TerminalKey::PageUp;
    case 6: return TerminalKey::PageDown;
    case 11: case 12: case 13: case 14: case 15: return TerminalKey::F1 + code - 11;
    case 17: case 18: case 19: case 20: case 21: return TerminalKey::F1 + 5 + code - 17;
    case 23: case 24: return TerminalKey::F1 + 10 + code - 23;
    default: return 0;
    }
}

int32_t letterKey(char final)
{
    switch (final) {
    case 'A': return TerminalKey::Up;
    case 'B': return TerminalKey::Down;
    case 'C': return TerminalKey::Right;
    case 'D': return TerminalKey::Left;
    case 'H': return TerminalKey::Home;
    case 'F': return TerminalKey::End;
    case 'P': return TerminalKey::F1;
    case 'Q': return TerminalKey::F1 + 1;
    case 'R': return TerminalKey::F1 + 2;
    case 'S': return TerminalKey::F1 + 3;
    default: return 0;
    }
}

}  // namespace

std::vector<TerminalEvent> TerminalInputDecoder::Feed(const char* data, size_t size, int64_t nowMs)
{
    // Events of an expired rest go first, so that the order of typing is kept.
    std::vector<TerminalEvent> events;
    // Bytes that waited longer than the delay belong to no sequence with the new ones.
    if (!pending_.empty() && !pasting_ && nowMs - escapeSince_ >= EscapeDelayMs)
        events = Expire(nowMs);
    // The delay runs from the first byte of a rest, and later bytes don't extend it: ESC at 0 ms
    // and "[1" at 30 ms leave three bytes, more than the two just fed, so the deadline stays at 50
    // ms.
    if (pending_.empty())
        escapeSince_ = nowMs;
    pending_.append(data, size);
    while (!pending_.empty() && decodeOne(events, false)) {
    }
    // What is left waits from now when it all came with these bytes.
    if (!pending_.empty() && pending_.size() <= size)
        escapeSince_ = nowMs;
    return events;
}

std::vector<TerminalEvent> TerminalInputDecoder::Expire(int64_t nowMs)
{
    std::vector<TerminalEvent> events;
    if (pending_.empty() || pasting_ || nowMs - escapeSince_ < EscapeDelayMs)
        return events;
    // With the flush flag an unfinished ESC [ is read as Alt+[ and what follows it as plain text.
    while (!pending_.empty() && decodeOne(events, true)) {
    }
    // Drops what even the flush could not decode, such as a UTF-8 character cut short.
    pending_.clear();
    return events;
}

int64_t TerminalInputDecoder::MillisecondsToDeadline(int64_t nowMs) const
{
    if (pending_.empty() || pasting_)
        return -1;
    const int64_t left = escapeSince_ + EscapeDelayMs - nowMs;
    // An overdue deadline gives 0, since -1 is the answer for nothing waiting.
    return left < 0 ? 0 : left;
}

bool TerminalInputDecoder::decodeOne(std::vector<TerminalEvent>& events, bool flushEscape)
{
    if (pasting_) {
        decodePasteBytes(events);
        // True only when the end marker was found and more bytes follow it; otherwise the decoding
        // loop stops until the next Feed.
        return !pasting_ && !pending_.empty();
    }
    if (pending_[0] != Esc)
        return decodeText(events, 0, false);
    if (pending_.size() == 1) {
        if (!flushEscape)
            return false;
        events.push_back(keyEvent(TerminalKey::Escape, 0x1B));
        pending_.erase(0, 1);
        return true;
    }
    const char next = pending_[1];
    if (next == '[')
        return decodeCsi(events, 2, false) || (flushEscape && decodeText(events, 1, true));
    if (next == 'O')
        return decodeSs3(events, 2, false) || (flushEscape && decodeText(events, 1, true));
    if (next == Esc) {
        // ESC ESC [ ... : the Alt form some terminals send for special keys.
        if (pending_.size() >= 3 && pending_[2] == '[' && decodeCsi(events, 3, true))
            return true;
        if (pending_.size() >= 3 && pending_[2] == 'O' && decodeSs3(events, 3, true))
            return true;
        if (pending_.size() < 4 && !flushEscape)
            return false;
        // Only the first ESC is taken off, as the second may start a sequence of its own. When
        // flushed, ESC ESC gives two Escape keys.
        events.push_back(keyEvent(TerminalKey::Escape, 0x1B));
        pending_.erase(0, 1);
        return true;
    }
    // ESC and a character is that character with Alt: ESC x gives key 'X', character 'x' and alt.
    return decodeText(events, 1, true);
}

bool TerminalInputDecoder::decodeSs3(std::vector<TerminalEvent>& events, size_t start, bool alt)
{
    // ESC O [modifier] final
    size_t i = start;
    int32_t modifier = 0;
    while (i < pending_.size() && pending_[i] >= '0' && pending_[i] <= '9')
        modifier = modifier * 10 + (pending_[i++] - '0');
    // Nothing is erased before the final byte is there, so the next Feed parses the sequence again
    // from its start.
    if (i >= pending_.size())
        return false;
    TerminalEvent event = keyEvent(letterKey(pending_[i]));
    if (pending_[i] == 'M')
        event = keyEvent(TerminalKey::Return, '\r');  // keypad Enter
    event.alt = alt;
    applyModifier(event, modifier);
    // An unknown final byte gives no event, but the sequence is still erased.
    if (event.key != 0)
        events.push_back(event);
    pending_.erase(0, i + 1);
    return true;
}

bool TerminalInputDecoder::decodeCsi(std::vector<TerminalEvent>& events, size_t start, bool alt)
{
    // The linux console's F1-F5: ESC [ [ A..E.
    if (start < pending_.size() && pending_[start] == '[') {
        if (start + 1 >= pending_.size())
            return false;
        const char c = pending_[start + 1];
        if (c >= 'A' && c <= 'E') {
            TerminalEvent event = keyEvent(TerminalKey::F1 + (c - 'A'));
            event.alt = alt;
            events.push_back(event);
        }
        pending_.erase(0, start + 2);
        return true;
    }
    size_t i = start;
    // Digits, separators and the marks < = > ? lie below 0x40, so the first byte from 0x40 to 0x7E
    // ends the sequence.
    while (i < pending_.size() && !(pending_[i] >= 0x40 && pending_[i] <= 0x7E))
        ++i;
    if (i >= pending_.size()) {
        if (pending_.size() - start <= MaxSequence)
            return false;
        pending_.erase(0, 1);  // garbage: drop the ESC and read on
        return true;
    }
    const char final = pending_[i];
    std::string body = pending_.substr(start, i - start);
    // Erased before it is interpreted: the returns below can all be true, and an unknown sequence
    // leaves no bytes behind to be read as typing.
    pending_.erase(0, i + 1);
    const bool mouse = !body.empty() && body[0] == '<';
    if (mouse || (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')))
        body.erase(0, 1);
    const std::vector<int32_t> p = parseParameters(body);

    if (mouse) {
        if ((final != 'M' && final != 'm') || p.size() < 3)
            return true;
        TerminalEvent event;
        event.kind = TerminalEvent::Kind::Mouse;
        // For "<68;10;5M" the code is 64 + 4: button 64 with Shift, pressed, at column 9 and row
        // 4. Code 35 is 32 + 3, motion with no button held.
        const int32_t code = p[0];
        event.shift = (code & 4) != 0;
        event.alt = (code & 8) != 0;
        event.ctrl = (code & 16) != 0;
        event.motion = (code & 32) != 0;
        event.button = (code & 64) ? 64 + (code & 3) : (code & 3);
        event.pressed = final == 'M';
        event.column = p[1] - 1;
        event.row = p[2] - 1;
        events.push_back(event);
        return true;
    }

    TerminalEvent event;
    switch (final) {
    case '~':
        // From here decodeOne hands all bytes to decodePasteBytes until the end marker, so pasted
        // control codes don't act as keys.
        if (p[0] == 200) {
            pasting_ = true;
            paste_.clear();
            return true;
        }
        // "3;5~" is Delete with parameter 5, Ctrl+Delete.
        event = keyEvent(tildeKey(p[0]));
        if (p.size() > 1)
            applyModifier(event, p[1]);
        break;
    case 'Z':
        event = keyEvent(TerminalKey::Tab, '\t');
        event.shift = true;
        break;
    case 'u': {
        // CSI code ; modifier u: keys reported by their character.
        const uint32_t code = static_cast<uint32_t>(p[0]);
        if (code == 13)
            event = keyEvent(TerminalKey::Return, '\r');
        else if (code == 9)
            event = keyEvent(TerminalKey::Tab, '\t');
        else if (code == 27)
            event = keyEvent(TerminalKey::Escape, 0x1B);
        else if (code == 127 || code == 8)
            event = keyEvent(TerminalKey::Backspace, 8);
        else
            event = characterEvent(code);
        if (p.size() > 1)
            applyModifier(event, p[1]);
        break;
    }
    default:
        // "1;5C" is Ctrl+Right. A plain "C" has the single parameter 0 and takes no modifier.
        event = keyEvent(letterKey(final));
        if (p.size() > 1)
            applyModifier(event, p[1]);
        break;
    }
    event.alt = event.alt || alt;
    if (event.key != 0 || event.character != 0)
        events.push_back(event);
    return true;
}

bool TerminalInputDecoder::decodeText(std::vector<TerminalEvent>& events, size_t start, bool alt)
{
    if (start >= pending_.size())
        return false;
    const auto b = static_cast<unsigned char>(pending_[start]);
    size_t length = 1;
    TerminalEvent event;
    // Return, Tab and Backspace share bytes with Ctrl+letter codes and must be tested first, or
    // 0x09 would come out as Ctrl+I.
    if (b == '\r' || b == '\n') {
        event = keyEvent(TerminalKey::Return, '\r');
    } else if (b == '\t') {
        event = keyEvent(TerminalKey::Tab, '\t');
    } else if (b == 0x7F || b == 0x08) {
        event = keyEvent(TerminalKey::Backspace, 8);
    } else if (b == 0) {
        event = keyEvent(TerminalKey::Space);
        event.ctrl = true;
    } else if (b < 0x20) {
        // Byte 0x03 gives 'A' + 3 - 1, Ctrl+C. Codes above 0x1A give no event, yet are erased
        // below.
        if (b <= 0x1A) {
            event = keyEvent('A' + b - 1);
            event.ctrl = true;
        }
    } else if (b < 0x80) {
        event = characterEvent(b);
    } else {
        // UTF-8: the lead byte says how many follow; a broken one stands for itself.
        const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (start + need > pending_.size())
            return false;
        // C3 A9 gives 3 from the lead byte, then (3 << 6) | 0x29 = 0xE9. If a following byte
        // doesn't fit, `length` stays 1: C3 followed by 'a' gives character 0xC3, and 'a' is
        // decoded next.
        uint32_t code = need == 4 ? (b & 0x07u) : need == 3 ? (b & 0x0Fu) : need == 2 ? (b & 0x1Fu) : b;
        bool valid = need > 1;
        for (size_t k = 1; k < need; ++k) {
            const auto c = static_cast<unsigned char>(pending_[start + k]);
            if ((c & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (c & 0x3Fu);
        }
        if (valid)
            length = need;
        else
            code = b;
        event = keyEvent(0, code);
    }
    event.alt = event.alt || alt;
    if (event.key != 0 || event.character != 0)
        events.push_back(event);
    // `start` counts the ESC of an Alt form, which goes together with its character.
    pending_.erase(0, start + length);
    return true;
}

void TerminalInputDecoder::decodePasteBytes(std::vector<TerminalEvent>& events)
{
    // Searching pending_ alone is enough, because a marker split over two reads has its first part
    // kept there by the code below.
    const size_t end = pending_.find(PasteEnd);
    if (end != std::string::npos) {
        paste_ += pending_.substr(0, end);
        pending_.erase(0, end + PasteEnd.size());
        TerminalEvent event;
        event.kind = TerminalEvent::Kind::Paste;
        event.text = std::move(paste_);
        paste_.clear();
        pasting_ = false;
        events.push_back(std::move(event));
        return;
    }
    // Keep a tail that may be the start of the end marker.
    size_t keep = 0;
    // Tries the longest tail first, at most 5 of the marker's 6 bytes. With "ab", ESC and "[2"
    // waiting, n = 3 matches: "ab" joins the paste and three bytes stay.
    for (size_t n = std::min(pending_.size(), PasteEnd.size() - 1); n > 0; --n)
        if (pending_.compare(pending_.size() - n, n, PasteEnd, 0, n) == 0) {
            keep = n;
            break;
        }
    paste_ += pending_.substr(0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
}

}  // namespace zarn::platform
