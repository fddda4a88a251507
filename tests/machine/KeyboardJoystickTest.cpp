// Keys and joystick contacts as the Kernal reads them through CIA1, the typing queue,
// and presses from other threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ComputerTestSupport.h"

namespace {

using zarn::test::makeComputer;

// Keeps every notification in arrival order, so a test can check both how many came and what each
// one carried.
struct InfoLog final : IInfoCallback {
    struct Event {
        uint32_t id;
        uint8_t byte;
        uint32_t data;
    };
    void OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length) override
    {
        uint32_t word = 0;
        // Only a four-byte payload is copied; any other length is logged with data 0. memcpy makes
        // no assumption about the alignment of the pointer.
        if (length == 4)
            memcpy(&word, data, 4);
        events.push_back({infoId, byte, word});
    }
    std::vector<Event> events;
};

// Drives one CIA1 port with `drive` (all outputs) and reads the other.
uint8_t scanRows(Computer& c64, uint8_t columnsDriven)
{
    NativeDataBus& bus = *c64.getDataBus();
    bus.write(0xDC02, 0xFF);  // DDRA: port A outputs
    bus.write(0xDC03, 0x00);  // DDRB: port B inputs
    // The value is active low: a 0 bit selects its column, so 0xFE drives only PA0 low.
    bus.write(0xDC00, columnsDriven);
    // A row bit reads 0 when a closed key connects it to a low column, and 1 otherwise.
    return static_cast<uint8_t>(bus.read(0xDC01));
}

// Mirror of scanRows: the data directions are swapped, so port B drives the rows and port A
// returns the columns, again with 0 meaning selected or closed.
uint8_t scanColumns(Computer& c64, uint8_t rowsDriven)
{
    NativeDataBus& bus = *c64.getDataBus();
    bus.write(0xDC02, 0x00);
    bus.write(0xDC03, 0xFF);
    bus.write(0xDC01, rowsDriven);
    return static_cast<uint8_t>(bus.read(0xDC00));
}

struct MatrixCase {
    const char* what;
    // The high byte of a key code is a mask of rows (port B), the low byte a mask of columns (port
    // A). 0x0201 is row bit 1 and column bit 0, so driving PA0 low pulls PB1 low and reads 0xFD.
    // Several bits in a byte close several crossings: 0x0303 closes the four where rows 0 and 1
    // meet columns 0 and 1.
    std::vector<uint32_t> keys;
    bool rowsRead;   // true: drive the columns (port A), read the rows (port B)
    uint8_t drive;
    uint8_t expect;
};

TEST(Keyboard, MatrixReadsInBothDirections)
{
    const MatrixCase cases[] = {
        {"RETURN with PA0 low", {0x0201}, true, 0xFE, 0xFD},
        {"RETURN with PA0 high", {0x0201}, true, 0xFD, 0xFF},
        {"RETURN, all columns low", {0x0201}, true, 0x00, 0xFD},
        {"A with PB2 low reads PA1", {0x0402}, false, 0xFB, 0xFD},
        {"A with PB1 low", {0x0402}, false, 0xFD, 0xFF},
        {"code $0303: four keys, PA0 low", {0x0303}, true, 0xFE, 0xFC},
        {"code $0303: four keys, PB1 low", {0x0303}, false, 0xFD, 0xFC},
        {"two keys in one row", {0x0201, 0x0202}, true, 0xFC, 0xFD},
        {"STOP and Q", {0x8080, 0x4080}, true, 0x7F, 0x3F},
        {"no key", {}, false, 0x00, 0xFF},
    };
    for (const MatrixCase& c : cases) {
        // Each case gets a new machine, because the keys are not released and would carry over
        // into the next case.
        auto c64 = makeComputer();
        for (uint32_t key : c.keys)
            c64->getKeyboard().pressKey(key);
        const uint8_t got = c.rowsRead ? scanRows(*c64, c.drive) : scanColumns(*c64, c.drive);
        EXPECT_EQ(got, c.expect) << c.what;
    }
}

TEST(Keyboard, ReleasingOneOfTwoKeysInARowKeepsTheRowLow)
{
    auto c64 = makeComputer();
    Keyboard& kb = c64->getKeyboard();
    kb.pressKey(0x0201);
    kb.pressKey(0x0202);
    kb.releaseKey(0x0201);
    // 0xFC drives columns 0 and 1 low. Row 1 held both column bits (3) and still holds bit 1 after
    // the first release, so PB1 stays low.
    EXPECT_EQ(scanRows(*c64, 0xFC), 0xFD);
    kb.releaseKey(0x0202);
    EXPECT_EQ(scanRows(*c64, 0xFC), 0xFF);
}

TEST(Keyboard, KeyEventsReachTheMachinesListeners)
{
    auto c64 = makeComputer();
    InfoLog log;
    c64->addInfoCallback(&log);
    c64->getKeyboard().pressKey(0x0201);
    c64->getKeyboard().releaseKey(0x0201);
    // The log is a local object, so it is unregistered before the ASSERT below, which can leave
    // the test early.
    c64->removeInfoCallback(&log);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].id, 12u);
    // The byte tells a press (1) from a release (0); both carry the id 12, and the data word is
    // the key code.
    EXPECT_EQ(log.events[0].byte, 1);
    EXPECT_EQ(log.events[0].data, 0x0201u);
    EXPECT_EQ(log.events[1].byte, 0);
}

TEST(Keyboard, TypingTableTurnsTextIntoKeyEvents)
{
    using V = std::vector<uint32_t>;
    // Bit 16 marks a press and its absence a release; the low 16 bits are the key code. R thus
    // becomes 0x10204 followed by 0x0204, and the newline becomes RETURN, 0x0201.
    EXPECT_EQ(Computer::typingEvents("RUN\n"),
              (V{0x10204, 0x0204, 0x14008, 0x4008, 0x18010, 0x8010, 0x10201, 0x0201}));
    // A shifted character takes four events: 0x8002 goes down first and comes up last, so it
    // encloses the key's own press and release.
    EXPECT_EQ(Computer::typingEvents("a"), (V{0x18002, 0x10402, 0x0402, 0x8002}));
    EXPECT_EQ(Computer::typingEvents("\"?"),
              (V{0x18002, 0x10880, 0x0880, 0x8002, 0x18002, 0x18040, 0x8040, 0x8002}));
    // Characters without a key in the table add no events at all.
    EXPECT_TRUE(Computer::typingEvents("\r^_\\{}|~\x7F").empty());
    // Long text is cut off at whole characters: 126 unshifted ones at two events each, or 63
    // shifted ones at four, both give 252.
    EXPECT_EQ(Computer::typingEvents(std::string(300, 'A').c_str()).size(), 252u);
    EXPECT_EQ(Computer::typingEvents(std::string(300, 'a').c_str()).size(), 252u);
    // A shifted character that starts at 251 entries still fits: 255 at most.
    EXPECT_EQ(Computer::typingEvents((std::string(125, 'A') + "A" + "a").c_str()).size(), 252u);
    // 125 unshifted characters make 250 events, which still leaves room to start a shifted one:
    // 250 + 4 = 254. At 252 the next character is refused.
    EXPECT_EQ(Computer::typingEvents((std::string(125, 'A') + "a").c_str()).size(), 254u);
}

TEST(Keyboard, QueuedKeyGoesDownAfter20000CyclesAndUp25000Later)
{
    auto c64 = makeComputer();
    Keyboard& kb = c64->getKeyboard();
    const uint32_t events[] = {0x10201, 0x0201};
    kb.startTyping(events, 2);
    uint64_t cycle = 0;
    for (; cycle < 19999; ++cycle)
        kb.clock(cycle);
    EXPECT_EQ(kb.getMatrixRow(1), 0u);
    // This is the 20000th call, made with cycle 19999, because counting starts at 0.
    kb.clock(cycle++);
    EXPECT_EQ(kb.getMatrixRow(1), 1u);
    for (int i = 0; i < 24999; ++i)
        kb.clock(cycle++);
    EXPECT_EQ(kb.getMatrixRow(1), 1u);
    // The queue counts as typing until its last event has been played, here the release on the
    // next clock.
    EXPECT_TRUE(kb.isTyping());
    kb.clock(cycle++);
    EXPECT_EQ(kb.getMatrixRow(1), 0u);
    EXPECT_FALSE(kb.isTyping());
}

// The machine's cycle clocks the keyboard only while it types: each way to start a
// queue must reach it, again after a queue ended or a hard reset stopped one.
TEST(Keyboard, TheMachineTypesEveryQueueStartedOnIt)
{
    const uint32_t events[] = {0x10201, 0x0201};
    const struct {
        const char* what;
        // A plain function pointer holds only lambdas without captures, so the keyboard and the
        // events are passed in as arguments.
        void (*start)(Keyboard&, const uint32_t*);
    } starts[] = {
        {"startTyping", [](Keyboard& kb, const uint32_t* e) { kb.startTyping(e, 2); }},
        {"startTypingIfIdle", [](Keyboard& kb, const uint32_t* e) { EXPECT_TRUE(kb.startTypingIfIdle(e, 2)); }},
        {"appendTyping", [](Keyboard& kb, const uint32_t* e) { kb.appendTyping(e, 2); }},
    };
    // All starts share one machine, so the second and third begin after an earlier queue has run
    // out.
    auto c64 = makeComputer();
    Keyboard& kb = c64->getKeyboard();
    // The count runs on across all queues and the reset; the delays must hold relative to each
    // start, not to cycle 0.
    uint64_t cycle = 0;
    const auto run = [&](int32_t cycles) {
        for (int32_t i = 0; i < cycles; ++i)
            c64->clock(cycle++);
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.what);
        s.start(kb, events);
        run(19999);
        EXPECT_EQ(kb.getMatrixRow(1), 0u);
        run(1);
        EXPECT_EQ(kb.getMatrixRow(1), 1u);
        run(25000);
        EXPECT_EQ(kb.getMatrixRow(1), 0u);
        EXPECT_FALSE(kb.isTyping());
    }
    // A hard reset in the middle of a queue, then a fresh one.
    kb.startTyping(events, 2);
    run(100);
    c64->reset(true);
    // Had the queue survived, its press would fall due 19900 cycles into this run and its release
    // only after 44900, so the key would show as down at the check.
    run(30000);
    EXPECT_EQ(kb.getMatrixRow(1), 0u);
    kb.startTyping(events, 2);
    run(20000);
    EXPECT_EQ(kb.getMatrixRow(1), 1u);
}

TEST(Keyboard, HardResetClearsMatrixAndQueue)
{
    auto c64 = makeComputer();
    // One key is held directly and others wait in the queue, so the reset has to clear both.
    c64->getKeyboard().pressKey(0x0201);
    c64->typeText("RUN\n");
    c64->reset(true);
    EXPECT_EQ(c64->getKeyboard().getMatrixRow(1), 0u);
    EXPECT_FALSE(c64->getKeyboard().isTyping());
}

TEST(Keyboard, PressesFromManyThreadsLoseNoBits)
{
    auto c64 = makeComputer();
    Keyboard& kb = c64->getKeyboard();
    std::vector<std::thread> threads;
    for (int32_t column = 0; column < 8; ++column)
        threads.emplace_back([&kb, column] {
            // All eight rows and a single column: column 3 gives 0xFF08. Every thread therefore
            // changes the same eight row values but owns its own bit, and an update that is not
            // atomic could lose a neighbour's bit.
            const uint32_t key = 0xFF00 | (1u << column);
            for (int i = 0; i < 2000; ++i) {
                kb.pressKey(key);
                kb.releaseKey(key);
            }
            // Each thread ends with its key down, so every row must finish at 0xFF whatever the
            // interleaving was.
            kb.pressKey(key);
        });
    // The emulation thread reads the lines meanwhile.
    for (uint64_t cycle = 0; cycle < 20000; ++cycle) {
        c64->clock(cycle);
        (void)kb.rowLevels();
    }
    for (auto& t : threads)
        t.join();
    for (int32_t row = 0; row < 8; ++row)
        EXPECT_EQ(kb.getMatrixRow(row), 0xFFu) << row;
}

TEST(JoystickPort, ContactsPullCIA1LinesLow)
{
    auto c64 = makeComputer();
    NativeDataBus& bus = *c64->getDataBus();
    // With both ports as inputs nothing drives the lines, so they read 0xFF until a contact pulls
    // one low.
    bus.write(0xDC02, 0x00);
    bus.write(0xDC03, 0x00);
    c64->setJoystick(2, JoystickPort::Fire);
    // Joystick 2 appears on port A and joystick 1 on port B. Fire is bit 4, so 0xFF becomes 0xEF.
    EXPECT_EQ(bus.read(0xDC00), 0xEF);
    c64->setJoystick(1, JoystickPort::Up);
    EXPECT_EQ(bus.read(0xDC01), 0xFE);
    c64->releaseJoystick(2, JoystickPort::Fire);
    EXPECT_EQ(bus.read(0xDC00), 0xFF);
    c64->setJoystick(3, JoystickPort::Fire);  // no such port
    EXPECT_EQ(c64->getJoystick(3), 0u);
    EXPECT_EQ(c64->getJoystick(1), JoystickPort::Up);
}

TEST(JoystickPort, ContactAndKeyShareALine)
{
    auto c64 = makeComputer();
    c64->setJoystick(1, JoystickPort::Up);  // PB0
    c64->getKeyboard().pressKey(0x0101);    // DELETE: row 0, column 0
    EXPECT_EQ(scanRows(*c64, 0xFE), 0xFE);
    c64->releaseJoystick(1, JoystickPort::Up);
    EXPECT_EQ(scanRows(*c64, 0xFE), 0xFE);  // the key still holds PB0 low
    c64->getKeyboard().releaseKey(0x0101);
    EXPECT_EQ(scanRows(*c64, 0xFE), 0xFF);
}

TEST(JoystickPort, NotifiesOnlyRealChangesAndMapsPins)
{
    auto c64 = makeComputer();
    InfoLog log;
    c64->addInfoCallback(&log);
    JoystickPort& port = c64->getJoystickPort(2);
    port.setJoystick(JoystickPort::Left);
    port.setJoystick(JoystickPort::Left);  // already closed: nothing
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].id, 11u);
    EXPECT_EQ(log.events[0].byte, 2);
    EXPECT_EQ(log.events[0].data, JoystickPort::Left);

    port.setPinMapping(JoystickPort::Fire, 0, 0, 0, 0);  // opens what was closed first
    EXPECT_EQ(port.getContacts(), 0u);
    port.setJoystick(JoystickPort::Up);
    // The first mapping argument replaces Up, so closing Up now reports Fire.
    EXPECT_EQ(port.getContacts(), JoystickPort::Fire);
    port.setJoystick(0x20);  // not one of the five: dropped
    EXPECT_EQ(port.getContacts(), JoystickPort::Fire);
    port.clearPinMapping();
    // Clearing the mapping also opens the contacts that were closed through it.
    EXPECT_EQ(port.getContacts(), 0u);
    c64->removeInfoCallback(&log);
    EXPECT_THROW(port.setPins(0, 0, 0), std::runtime_error);
}

TEST(JoystickPort, ContactsFromManyThreadsLoseNoBits)
{
    auto c64 = makeComputer();
    std::vector<std::thread> threads;
    for (uint32_t bit = 0; bit < 5; ++bit)
        threads.emplace_back([&c64, bit] {
            for (int i = 0; i < 2000; ++i) {
                // The five threads share one contact word and each changes only its own bit; the
                // last call closes it, so all five together must leave 0x1F.
                c64->setJoystick(1, 1u << bit);
                c64->releaseJoystick(1, 1u << bit);
            }
            c64->setJoystick(1, 1u << bit);
        });
    for (uint64_t cycle = 0; cycle < 20000; ++cycle)
        c64->clock(cycle);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(c64->getJoystick(1), 0x1Fu);
}

}  // namespace
