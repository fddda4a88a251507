// The terminal's input decoder: byte strings as xterm, vt220 and the linux console
// send them, to keys, mouse reports and pastes; also when a sequence arrives in
// pieces, and a lone Escape only after its delay.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TerminalInput.h"

namespace {

using zarn::platform::TerminalEvent;
using zarn::platform::TerminalInputDecoder;
namespace Key = zarn::platform::TerminalKey;

// A key event as text: "key/char/SAC" with the modifiers held.
std::string describe(const TerminalEvent& e)
{
    // The tests compare these texts and not the events, so a field that is left out here is not
    // tested: a paste shows its text alone, and a mouse event does not show Shift or Ctrl.
    if (e.kind == TerminalEvent::Kind::Paste)
        return "paste:" + e.text;
    // A move with button 0 held at column 9, row 2 reads "mouse:0+m@9,2"; a release has - in place
    // of +.
    if (e.kind == TerminalEvent::Kind::Mouse)
        return "mouse:" + std::to_string(e.button) + (e.pressed ? "+" : "-") + (e.motion ? "m" : "") + "@" +
               std::to_string(e.column) + "," + std::to_string(e.row) + (e.alt ? "A" : "");
    std::string text = std::to_string(e.key) + "/" + std::to_string(e.character) + "/";
    text += e.shift ? "S" : "";
    text += e.alt ? "A" : "";
    text += e.ctrl ? "C" : "";
    return text;
}

std::vector<std::string> describeAll(const std::vector<TerminalEvent>& events)
{
    std::vector<std::string> all;
    for (const TerminalEvent& e : events)
        all.push_back(describe(e));
    return all;
}

// The expected side of describe(), which has to build the very same text. The modifiers must come
// in the order S, A, C: Ctrl+Shift+Left is key(Key::Left, 0, "SC"), and "CS" would never match.
std::string key(int32_t k, uint32_t c = 0, const std::string& mods = "")
{
    return std::to_string(k) + "/" + std::to_string(c) + "/" + mods;
}

// One row: the bytes as the terminal sends them and the events they must give, in order. The bytes
// come from a C string, so a row cannot contain a zero byte.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> events;
};

TEST(TerminalInput, ByteStringsBecomeKeys)
{
    // In a modified key the number after the semicolon is 1 plus the sum of Shift 1, Alt 2 and
    // Ctrl 4: in "\x1b[1;6D" the 6 means 5 = 1 + 4, Shift and Ctrl. Alt+1 is written as two
    // literals because \x takes every hex digit that follows, so "\x1b1" would be a single escape
    // and not ESC and 1.
    const Case cases[] = {
        {"xterm F1 (SS3)", "\x1bOP", {key(Key::F1)}},
        {"xterm F4 (SS3)", "\x1bOS", {key(Key::F1 + 3)}},
        {"vt220 F1", "\x1b[11~", {key(Key::F1)}},
        {"vt220 F5", "\x1b[15~", {key(Key::F1 + 4)}},
        {"vt220 F6 after the gap at 16", "\x1b[17~", {key(Key::F1 + 5)}},
        {"vt220 F10", "\x1b[21~", {key(Key::F1 + 9)}},
        {"linux console F2", "\x1b[[B", {key(Key::F1 + 1)}},
        {"Shift+F2 (xterm modifier 2)", "\x1b[1;2Q", {key(Key::F1 + 1, 0, "S")}},
        {"Ctrl+F7", "\x1b[18;5~", {key(Key::F1 + 6, 0, "C")}},
        {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left)}},
        {"application cursor keys", "\x1bOA\x1bOD", {key(Key::Up), key(Key::Left)}},
        {"Shift+Right", "\x1b[1;2C", {key(Key::Right, 0, "S")}},
        {"Alt+Down", "\x1b[1;3B", {key(Key::Down, 0, "A")}},
        {"Ctrl+Shift+Left", "\x1b[1;6D", {key(Key::Left, 0, "SC")}},
        {"Alt+Up as ESC prefix", "\x1b\x1b[A", {key(Key::Up, 0, "A")}},
        {"Home End xterm", "\x1b[H\x1b[F", {key(Key::Home), key(Key::End)}},
        {"Home End vt220", "\x1b[1~\x1b[4~", {key(Key::Home), key(Key::End)}},
        {"Insert Delete PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {key(Key::Insert), key(Key::Delete), key(Key::PageUp), key(Key::PageDown)}},
        {"Shift+Delete", "\x1b[3;2~", {key(Key::Delete, 0, "S")}},
        {"Shift+Tab", "\x1b[Z", {key(Key::Tab, '\t', "S")}},
        {"Return, Tab, Backspace (DEL and BS)", "\r\t\x7f\x08",
         {key(Key::Return, '\r'), key(Key::Tab, '\t'), key(Key::Backspace, 8), key(Key::Backspace, 8)}},
        {"letters, capitals, digits", "aZ5 ", {key('A', 'a'), key('Z', 'Z', "S"), key('5', '5'), key(' ', ' ')}},
        {"punctuation types its character", "$>", {key(0, '$'), key(0, '>')}},
        {"Ctrl+C and Ctrl+V are keys, not signals", "\x03\x16", {key('C', 0, "C"), key('V', 0, "C")}},
        {"Alt+1 and Alt+Return", "\x1b" "1\x1b\r", {key('1', '1', "A"), key(Key::Return, '\r', "A")}},
        {"UTF-8 characters", "\xc3\xa9\xe2\x82\xac", {key(0, 0xE9), key(0, 0x20AC)}},
        {"keys reported as CSI u", "\x1b[13;2u\x1b[97;5u", {key(Key::Return, '\r', "S"), key('A', 'a', "C")}},
        {"an unknown sequence is dropped whole", "\x1b[99;9y" "a", {key('A', 'a')}},
    };
    for (const Case& c : cases) {
        // A new decoder for each row, so bytes left waiting by one row cannot change the next.
        TerminalInputDecoder decoder;
        EXPECT_EQ(describeAll(decoder.Feed(c.bytes, 0)), c.events) << c.name;
        // -1 means that nothing is waiting for a timeout. Without this check a row could pass
        // while the decoder still holds the tail of its sequence.
        EXPECT_EQ(decoder.MillisecondsToDeadline(0), -1) << c.name << ": bytes left over";
    }
}

TEST(TerminalInput, SequencesSplitAcrossReadsAreJoined)
{
    // Every split point of a stream of keys, a mouse report and a paste gives the
    // same events as the stream in one piece.
    const std::string stream = "\x1b[1;2C" "\x1bOQ" "\x1b[<0;5;7M" "\x1b[200~hi\x1b[201~" "\xc3\xa9" "x";
    // The undivided stream is decoded first and serves as the measure for every split. Its size is
    // checked because a decoder that loses events in both ways would otherwise pass: Shift+Right,
    // F2, the mouse report, the paste, é and x make 6.
    TerminalInputDecoder whole;
    const std::vector<std::string> expected = describeAll(whole.Feed(stream, 0));
    ASSERT_EQ(expected.size(), 6u);
    // From 1 to size - 1, so both pieces have at least one byte. The splits also fall inside the
    // UTF-8 pair and inside the markers of the paste.
    for (size_t split = 1; split < stream.size(); ++split) {
        TerminalInputDecoder decoder;
        std::vector<std::string> got = describeAll(decoder.Feed(stream.substr(0, split), 0));
        // The second piece comes 10 ms later, well within the Escape delay. After a longer pause
        // an ESC at the end of the first piece would become a key of its own.
        const std::vector<std::string> rest = describeAll(decoder.Feed(stream.substr(split), 10));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected) << "split at " << split;
    }
}

TEST(TerminalInput, LoneEscapeWaitsForItsDelay)
{
    TerminalInputDecoder decoder;
    // Times are passed in by the caller, so the test needs no sleeping and is exact to the
    // millisecond.
    EXPECT_TRUE(decoder.Feed("\x1b", 1000).empty());
    // The deadline counts from the Feed at 1000: with the delay of 50 ms, 30 ms are left at 1020.
    EXPECT_EQ(decoder.MillisecondsToDeadline(1020), TerminalInputDecoder::EscapeDelayMs - 20);
    EXPECT_TRUE(decoder.Expire(1049).empty());
    // The deadline itself counts as expired: at 1049 the Escape still waits, at 1050 it is
    // delivered.
    EXPECT_EQ(describeAll(decoder.Expire(1050)), std::vector<std::string>{key(Key::Escape, 0x1B)});
    EXPECT_EQ(decoder.MillisecondsToDeadline(1050), -1);

    // Within the delay the next bytes complete a sequence; after it they are keys of
    // their own (Escape, then '[' and 'A').
    TerminalInputDecoder quick;
    quick.Feed("\x1b", 0);
    EXPECT_EQ(describeAll(quick.Feed("[A", 30)), std::vector<std::string>{key(Key::Up)});
    TerminalInputDecoder late;
    late.Feed("\x1b", 0);
    // Nobody called Expire in between. Feed has to see for itself that the ESC from time 0 is
    // overdue at 80, and deliver it before it decodes the new bytes.
    EXPECT_EQ(describeAll(late.Feed("[A", 80)),
              (std::vector<std::string>{key(Key::Escape, 0x1B), key(0, '['), key('A', 'A', "S")}));
    // An unfinished CSI that times out is Alt with its character.
    TerminalInputDecoder cut;
    cut.Feed("\x1b[", 0);
    EXPECT_EQ(describeAll(cut.Expire(60)), std::vector<std::string>{key(0, '[', "A")});
}

TEST(TerminalInput, MouseReportsInSgrForm)
{
    TerminalInputDecoder decoder;
    // A report holds button, column and row; M is a press or a move, m a release. Positions count
    // from 1 in the report and from 0 in the event. The button number carries flags, 32 for motion
    // and 8 for Alt, which are taken out: "<32;10;3M" is button 0 moving at 9,2 and "<8;4;2M" is
    // button 0 with Alt at 3,1. The wheel's 64 stays in the number.
    EXPECT_EQ(describeAll(decoder.Feed("\x1b[<0;1;1M\x1b[<32;10;3M\x1b[<0;10;3m\x1b[<8;4;2M\x1b[<64;3;3M", 0)),
              (std::vector<std::string>{"mouse:0+@0,0", "mouse:0+m@9,2", "mouse:0-@9,2", "mouse:0+@3,1A",
                                        "mouse:64+@2,2"}));
}

TEST(TerminalInput, BracketedPasteKeepsItsBytes)
{
    TerminalInputDecoder decoder;
    // Control bytes and escapes inside a paste are text, not keys.
    EXPECT_TRUE(decoder.Feed("\x1b[200~ab\r\ncd\x1b[", 0).empty());
    EXPECT_TRUE(decoder.Expire(500).empty());  // a paste does not time out
    // The piece completes what looks like a cursor key, ESC [ A, and then begins the end marker.
    // Neither may give an event yet.
    EXPECT_EQ(describeAll(decoder.Feed("A\x03\x1b[20", 600)), std::vector<std::string>{});
    // The end marker is complete with "1~": the paste comes out as one event without any part of
    // the marker, and decoding of keys goes on with the z.
    EXPECT_EQ(describeAll(decoder.Feed("1~z", 700)),
              (std::vector<std::string>{"paste:ab\r\ncd\x1b[A\x03", key('Z', 'z')}));
}

}  // namespace
