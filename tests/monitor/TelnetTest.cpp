// The telnet console through a real connection on 127.0.0.1: greeting, login, option
// replies, the line discipline (Enter forms, history, cursor keys, bounds) and the
// ANSI colours of the answers. The sessions run on the server's threads, so they run
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "TelnetTestSupport.h"
#include "monitor/ConsoleRights.h"
#include "monitor/TelnetTCPServer.h"

namespace {

using namespace zarn::test;

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Redraw = "\x1b[2K\r";

TEST(TelnetSessionThreads, GreetingLoginAndAnswers)
{
    TelnetRig t;
    ASSERT_NE(t.Port(), 0);
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    EXPECT_EQ(peer.Take(), TelnetGreeting);  // nothing before it, nothing after it

    peer.Send("C\n");
    ASSERT_TRUE(peer.WaitFor("\n\rPassword: "));
    peer.Take();
    peer.Send(TestPassword + "\n");
    ASSERT_TRUE(peer.WaitFor(ClearScreenText));
    peer.Take();

    peer.Send("speed\n");
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));
    peer.Take();
    peer.Send("help xyz\n");
    EXPECT_TRUE(peer.WaitFor("\x1b[1;31mNo help for [XYZ]\n\r")) << peer.Received();
}

TEST(TelnetSessionThreads, ConsoleWordsAreRefused)
{
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());
    for (const char* line : {"set F7 x", "get F7", "call file.txt", "echo hello"}) {
        peer.Send(std::string(line) + "\n");
        EXPECT_TRUE(peer.WaitFor("\x1b[1;31mCommand not available over telnet\n\r")) << line;
        peer.Take();
    }
}

// Guessing is slowed: each wrong password is answered only after a wait that grows,
// the third ends the connection, and each is logged with the peer's port.
TEST(TelnetSessionThreads, WrongPasswordsWaitGrowAndEndTheConnectionAfterThree)
{
    using namespace std::chrono;
    ScratchLog log;
    TelnetLimits limits = FastLimits();
    limits.loginDelay = milliseconds(150);
    limits.maxLoginDelay = milliseconds(2000);
    TelnetRig t(limits);
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    peer.Take();
    const milliseconds least[] = {milliseconds(150), milliseconds(300), milliseconds(600)};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto sent = steady_clock::now();
        peer.Send("C\n" + TestPassword.substr(0, 5) + "\n");
        ASSERT_TRUE(peer.WaitFor("Invalid Password\n\r")) << attempt;
        EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - sent).count(), least[attempt].count()) << attempt;
        if (attempt < 2) {
            ASSERT_TRUE(peer.WaitFor("Invalid Password\n\rLogin (C|8|9): ")) << attempt;
            peer.Take();
        }
    }
    // The third ends the session: a fourth prompt fails at once.
    ASSERT_TRUE(peer.WaitFor("\xFF\xFB\x12", "Login (C|8|9): ")) << peer.Received();
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_NE(peer.Take().find(ClearScreenText + "Invalid Password\n\r\xFF\xFB\x12" + "BYE BYE\n\r"),
              std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return t.telnet->GetClientCount() == 0; }));
    const std::string peerText = "127.0.0.1:" + std::to_string(peer.LocalPort());
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_NE(log.Text().find("Invalid password from " + peerText + " (failed login " + std::to_string(attempt) +
                                  " of 3)"),
                  std::string::npos)
            << log.Text();
    EXPECT_NE(log.Text().find("Client " + peerText + " closed after 3 failed logins"), std::string::npos);

    // The right password still logs in, once the wait is over.
    TelnetPeer next(t.Port());
    EXPECT_TRUE(next.LogIn());
}

// A client that sends its login and a command and then ends its sending side (as
// `nc -N` does) still reads: while the checks wait after a failure, its password is
// checked, answered and logged like any other, and its connection ends after that.
TEST(TelnetSessionThreads, AHalfClosedLoginIsCheckedAndAnswered)
{
    using namespace std::chrono;
    struct Case {
        std::string password;
        std::string answer;
        std::string logBefore, logAfter;  // around the client's address in the log
    };
    const Case cases[] = {
        {TestPassword, ClearScreenText + "100 %\n\r", "Client ", " logged in to C64"},
        {"wrong", ClearScreenText + "Invalid Password\n\rLogin (C|8|9): ", "Invalid password from ",
         " (failed login 1 of 3)"},
    };
    ScratchLog log;
    TelnetLimits limits = FastLimits();
    // Long enough for the end of the client's sending side to come during the wait.
    limits.loginDelay = milliseconds(1000);
    limits.maxLoginDelay = limits.loginDelay;
    TelnetRig t(limits);
    for (const Case& c : cases) {
        {
            TelnetPeer first(t.Port());  // a failure: the next check waits
            first.Send("C\nwrong\n");
            ASSERT_TRUE(WaitUntil([&] { return log.Text().find("Invalid password from 127.0.0.1:" +
                                                               std::to_string(first.LocalPort())) !=
                                               std::string::npos; }));
        }
        TelnetPeer client(t.Port());
        client.Send("C\n" + c.password + "\nspeed\n");
        client.EndSending();
        ASSERT_TRUE(client.WaitClosed()) << c.password;
        const std::string text = client.Received();
        EXPECT_NE(text.find(c.answer), std::string::npos) << c.password << ": " << text;
        EXPECT_NE(text.find("BYE BYE\n\r"), std::string::npos) << c.password << ": " << text;
        EXPECT_NE(log.Text().find(c.logBefore + "127.0.0.1:" + std::to_string(client.LocalPort()) + c.logAfter),
                  std::string::npos)
            << c.password << ": " << log.Text();
    }
}

// One real wait: the built-in first wait is a second.
TEST(TelnetSessionThreads, WrongPasswordIsAnsweredAfterASecond)
{
    using namespace std::chrono;
    TelnetLimits limits;
    limits.loginTimeout = PeerWait;
    TelnetRig t(limits);
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    const auto sent = steady_clock::now();
    peer.Send("C\nwrong\n");
    ASSERT_TRUE(peer.WaitFor("Invalid Password"));
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - sent).count(), 1000);
}

// The wait the server hands to the session after each wrong password (which the
// session then waits): the first wait, doubled with every further failure up to the
// maximum; a login starts again from the first.
TEST(TelnetLoginWait, DoublesWithEveryFailureUpToTheMaximumAndALoginResetsIt)
{
    using std::chrono::milliseconds;
    TelnetTCPServer server(nullptr, TelnetLimits{});
    const milliseconds expected[] = {milliseconds(1000), milliseconds(2000),  milliseconds(4000),
                                     milliseconds(8000), milliseconds(16000), milliseconds(16000)};
    for (size_t failure = 0; failure < std::size(expected); ++failure)
        EXPECT_EQ(server.LoginFailed().count(), expected[failure].count()) << "failure " << failure + 1;
    server.LoginSucceeded();
    EXPECT_EQ(server.LoginFailed().count(), 1000);
}

// After a failure the password checks of all connections are spaced by the wait, so
// that parallel connections guess no faster than one. Waits of hours: no machine is
// slow enough for a check to come after its reserved time.
TEST(TelnetLoginWait, ChecksOfAllConnectionsAreSpacedByTheWait)
{
    using std::chrono::hours;
    TelnetLimits limits;
    limits.loginDelay = hours(1);
    limits.maxLoginDelay = hours(8);
    TelnetTCPServer server(nullptr, limits);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_LT(server.ReserveLoginCheck() - before, hours(1)) << "no failure yet: checked at once";
    server.LoginFailed();
    const auto first = server.ReserveLoginCheck();
    EXPECT_EQ(server.ReserveLoginCheck() - first, hours(1));
    server.LoginFailed();
    const auto afterTwo = server.ReserveLoginCheck();
    EXPECT_EQ(server.ReserveLoginCheck() - afterTwo, hours(2));
}

// Checks asked for by many connections (guessers that reconnect) are spaced by the
// wait only up to the longest wait: a check asked for now never comes later than
// that, however many were asked for before it.
TEST(TelnetLoginWait, NoCheckWaitsLongerThanTheLongestWait)
{
    using std::chrono::hours;
    TelnetLimits limits;
    limits.loginDelay = hours(1);
    limits.maxLoginDelay = hours(4);
    TelnetTCPServer server(nullptr, limits);
    server.LoginFailed();
    server.LoginFailed();  // two hours apart from now on
    for (int i = 0; i < 20; ++i) {
        const auto at = server.ReserveLoginCheck();
        EXPECT_LE(at - std::chrono::steady_clock::now(), hours(4)) << i;
    }
}

TEST(TelnetSessionThreads, EmptyPasswordKeepsTelnetOff)
{
    ScratchLog log;
    TelnetRig t(FastLimits(), false, "");
    EXPECT_FALSE(t.telnet->IsListening());
    EXPECT_EQ(t.Port(), 0);
    EXPECT_NE(log.Text().find("Telnet server not started: no password is set"), std::string::npos) << log.Text();
}

// Before a login a peer's option noise must not grow the log: each unknown option is
// logged once per connection, and the protocol lines of one connection are few.
TEST(TelnetSessionThreads, UnknownOptionsAreLoggedOncePerConnection)
{
    ScratchLog log;
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    std::string noise;
    for (int i = 0; i < 2000; ++i)
        noise += Bytes("\xFF\xFD\xC8" "\xFF\xFB\x63" "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0");
    peer.Send(noise + "C\n");
    ASSERT_TRUE(peer.WaitFor("Password: "));
    const std::string text = log.Text();
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Unknown Option for [Do]"), 1u);
    EXPECT_EQ(count("Unknown Option for [Will]"), 1u);
    EXPECT_LE(count("windowSize"), static_cast<size_t>(TelnetTCPClient::MaxProtocolLogLines));
}

TEST(TelnetSessionThreads, UserNamesPickTheSystem)
{
    struct Case {
        const char* user;
        bool accepted;
    } cases[] = {{"C", true}, {"c", true}, {"8", true}, {"9", true}, {"X", false}, {"CC", false}, {"", false},
                 {"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", false}};
    TelnetRig t;
    for (const Case& c : cases) {
        TelnetPeer peer(t.Port());
        ASSERT_TRUE(peer.WaitFor(TelnetGreeting)) << c.user;
        peer.Send(std::string(c.user) + "\n" + TestPassword + "\n");
        if (c.accepted) {
            ASSERT_TRUE(peer.WaitFor(ClearScreenText)) << c.user;
            peer.Take();
            peer.Send("speed\n");  // a command runs: the login holds
            EXPECT_TRUE(peer.WaitFor("100 %\n\r")) << c.user;
        } else {
            ASSERT_TRUE(peer.WaitClosed()) << c.user;
            EXPECT_NE(peer.Received().find("Invalid User. Should be 'C', '8' or '9'.\n\rBYE BYE\n\r"),
                      std::string::npos)
                << c.user;
        }
    }
}

TEST(TelnetSessionThreads, OptionReplies)
{
    struct Case {
        std::string sent;
        std::string reply;
    } cases[] = {
        {"\xFF\xFB\x18", "\xFF\xFD\x18\xFF\xFA\x18VT100\xFF\xF0"},  // WILL TERMINAL-TYPE
        {Bytes("\xFF\xFB\x00"), Bytes("\xFF\xFE\x00")},            // WILL BINARY
        {"\xFF\xFB\x03", "\xFF\xFD\x03"},                                             // WILL SUPPRESS-GO-AHEAD
        {"\xFF\xFB\x1F", "\xFF\xFD\x1F"},                                             // WILL NAWS
        // Every option the server refuses gets exactly DONT.
        {"\xFF\xFB\x20", "\xFF\xFE\x20"},                                             // WILL TERMINAL-SPEED
        {"\xFF\xFB\x24", "\xFF\xFE\x24"},                                             // WILL ENVIRON
        {"\xFF\xFB\x27", "\xFF\xFE\x27"},                                             // WILL NEW-ENVIRON
    };
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    peer.Take();
    // Each option is followed by an unknown one (no answer) and by a typed and erased
    // letter, whose echo ends the bytes of the reply: a wrong reply fails at once
    // instead of being waited for.
    peer.Send("\xFF\xFD\x01");  // DO ECHO
    const std::string end = "z\b \b";
    for (const Case& c : cases) {
        peer.Send(c.sent + "\xFF\xFB\x63" + "z\x7F");
        ASSERT_TRUE(peer.WaitFor(end));
        EXPECT_EQ(peer.Take(), c.reply + end);
    }
}

TEST(TelnetSessionThreads, TerminalTypeIsLoggedAsPrintableText)
{
    ScratchLog log;
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    // SB TERMINAL-TYPE IS "xt\x1b[2Jerm\x07" SE, then an Enter: the user prompt answers
    // once the sub-negotiation is over.
    peer.Send(Bytes("\xFF\xFA\x18\x00xt\x1b[2Jerm\x07\xFF\xF0") + "\n");
    ASSERT_TRUE(peer.WaitFor("Password: "));
    EXPECT_NE(log.Text().find("terminalType: xt[2Jerm\n"), std::string::npos) << log.Text();
}

TEST(TelnetSessionThreads, EnterFormsEachRunTheLineOnce)
{
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    peer.Send(Bytes("C\r\0"));  // the Linux telnet client's Enter, also at login
    ASSERT_TRUE(peer.WaitFor("Password: "));
    peer.Send(TestPassword + "\r\n");
    ASSERT_TRUE(peer.WaitFor(ClearScreenText));
    peer.Take();

    peer.Send(Bytes("speed\r\0") + "speed\r\n" + "speed\n" + "help xyz\n");
    ASSERT_TRUE(peer.WaitFor("No help for"));
    const std::string answer = peer.Take();
    EXPECT_EQ(answer.find('?'), std::string::npos) << answer;  // the NUL is not a stray control byte
    size_t count = 0;
    for (size_t at = answer.find("100 %"); at != std::string::npos; at = answer.find("100 %", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << answer;
}

TEST(TelnetSessionThreads, HistoryAndCursorKeys)
{
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());

    // Up with an empty history sends nothing: the next bytes are the answer.
    peer.Send(Up + "speed\n");
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));
    EXPECT_EQ(peer.Take(), "100 %\n\r");

    peer.Send("help xyz\n");
    ASSERT_TRUE(peer.WaitFor("\n\r"));
    peer.Take();
    peer.Send(Up);
    ASSERT_TRUE(peer.WaitFor(Redraw + "help xyz"));
    peer.Take();
    peer.Send(Up + Up);  // stays on the oldest
    ASSERT_TRUE(peer.WaitFor(Redraw + "speed" + Redraw + "speed"));
    peer.Take();
    peer.Send(Down + Down);  // past the newest: an empty line
    ASSERT_TRUE(peer.WaitFor(Redraw + "help xyz" + Redraw));
    peer.Take();

    // Left and right come back while the cursor can move; typing overwrites there.
    peer.Send("spxxd" + std::string("\x1b[D\x1b[D\x1b[D") + "ee" + "\x1b[C\x1b[C\x1b[C" + "\n");
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));
    EXPECT_EQ(peer.Take(), "\x1b[D\x1b[D\x1b[D\x1b[C100 %\n\r");
}

TEST(TelnetSessionThreads, EscapeSequencesControlBytesAndTelnetCommandsInALine)
{
    struct Case {
        std::string sent;
        std::string answer;
    } cases[] = {
        // Escape sequences the line discipline does not know end and are dropped.
        {"\x1b[1~speed\n", "100 %\n\r"},      // Home
        {"\x1bOAspeed\n", "100 %\n\r"},       // the other form of Up
        {"\x1b[123456speed\n", "100 %\n\r"},  // no final byte: ends after 8 bytes
        {"\x1bxspeed\n", "100 %\n\r"},
        // IAC IAC is the data byte 0xFF, a control byte like 0x01: "?" each.
        {"\xFF\xFF\x01speed\n", "??100 %\n\r"},
        // IAC NOP and IAC AYT between data bytes lose none of them.
        {"sp\xFF\xF1" "ee\xFF\xF6" "d\n", "100 %\n\r"},
    };
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());
    for (const Case& c : cases) {
        peer.Send(c.sent);
        ASSERT_TRUE(peer.WaitFor("100 %\n\r")) << c.sent.substr(1);
        EXPECT_EQ(peer.Take(), c.answer) << c.sent.substr(1);
    }
}

TEST(TelnetSessionThreads, InputIsBounded)
{
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());

    // A line keeps its first 1024 bytes.
    peer.Send(std::string(3000, 'z') + "\n" + Up);
    ASSERT_TRUE(peer.WaitFor(Redraw + std::string(1024, 'z')));
    peer.Send("\x1b[Bspeed\n");
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));
    EXPECT_EQ(peer.Take().find(std::string(1025, 'z')), std::string::npos);

    // The history keeps the newest 100 lines.
    std::string lines;
    for (int i = 0; i < 150; ++i)
        lines += "l" + std::to_string(i) + "\n";
    peer.Send(lines);
    std::string ups;
    for (int i = 0; i < 150; ++i)
        ups += Up;
    peer.Send(ups + "\x1b[C" + "\nspeed\n");  // Right at the end of the line sends nothing
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));
    const std::string answer = peer.Take();
    EXPECT_NE(answer.find(Redraw + "l50" + Redraw + "l50" + "100 %"), std::string::npos);
    EXPECT_EQ(answer.find("l49"), std::string::npos);

    // A sub-negotiation that never ends is cut; the line discipline goes on after SE.
    peer.Send("\xFF\xFA\x1F" + std::string(100000, 'n') + "\xFF\xF0" + "speed\n");
    EXPECT_TRUE(peer.WaitFor("100 %\n\r"));
}

TEST(TelnetSessionThreads, EchoOnlyAfterTheClientAsksForIt)
{
    TelnetRig t;
    TelnetPeer quiet(t.Port());
    ASSERT_TRUE(quiet.WaitFor(TelnetGreeting));
    quiet.Take();
    quiet.Send("C\nab\n");
    ASSERT_TRUE(quiet.WaitFor("Login (C|8|9): "));
    EXPECT_EQ(quiet.Take(), "\n\rPassword: " + ClearScreenText + "Invalid Password\n\rLogin (C|8|9): ");

    TelnetPeer echoed(t.Port());
    ASSERT_TRUE(echoed.WaitFor(TelnetGreeting));
    echoed.Take();
    echoed.Send("\xFF\xFD\x01" "C\n" + TestPassword + "\n" + "sx\b" + "peed\n");
    ASSERT_TRUE(echoed.WaitFor("100 %\n\r"));
    EXPECT_EQ(echoed.Take(), "C\n\rPassword: ******" + ClearScreenText + "sx\b \bpeed\r\n100 %\n\r");
}

TEST(TelnetSessionThreads, WindowSizeClearsTheScreenOnlyAtTheCommandLine)
{
    const std::string naws = Bytes("\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0");
    TelnetRig t;
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
    peer.Take();
    peer.Send(naws + "C\n");
    ASSERT_TRUE(peer.WaitFor("Password: "));
    EXPECT_EQ(peer.Take(), "\n\rPassword: ");
    peer.Send(TestPassword + "\n");
    ASSERT_TRUE(peer.WaitFor(ClearScreenText));
    peer.Take();
    peer.Send(naws + "speed\n");
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));
    EXPECT_EQ(peer.Take(), ClearScreenText + "100 %\n\r");
}

// Over telnet only the whole words end anything, and only the client's own session:
// the emulation goes on for everyone.
TEST(TelnetSessionThreads, QuitWordsEndOnlyTheSession)
{
    ScratchLog log;
    TelnetRig t;
    t.rig.clock.SetSpeed(20.0f);
    t.rig.clock.Start();
    for (const char* word : {"q", "quit", "x", "exit", "QUIT"}) {
        TelnetPeer peer(t.Port());
        ASSERT_TRUE(peer.LogIn()) << word;
        peer.Send(std::string(word) + "\n");
        ASSERT_TRUE(peer.WaitClosed()) << word;
        EXPECT_NE(peer.Received().find("BYE BYE\n\r"), std::string::npos) << word;
        EXPECT_TRUE(t.rig.clock.IsRunning()) << word;
    }
    EXPECT_NE(log.Text().find("Client 127.0.0.1:"), std::string::npos);  // the login too
    EXPECT_NE(log.Text().find("ended its session"), std::string::npos);

    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());
    for (const std::string& line : {std::string("qwerty"), std::string("x?"), std::string("xyz 1 2"),
                                    std::string(50000, 'q')}) {
        peer.Send(line + "\nhelp xyz\n");
        ASSERT_TRUE(peer.WaitFor("No help for [XYZ]")) << line.substr(0, 10);
        peer.Take();
        EXPECT_TRUE(t.rig.clock.IsRunning()) << line.substr(0, 10);
    }
}

// A breakpoint's DO line set over telnet runs later on the local console, with the
// rights of the session that set it: CALL, SET, GET, ECHO and the application's words
// stay refused. The same line set on the local console runs.
TEST(TelnetSessionThreads, BreakpointActionKeepsTheRightsOfItsSession)
{
    TelnetRig t(FastLimits(), true);
    Computer& c64 = *t.rig.c64;
    uint64_t cycle = startLoopAtC000(c64);
    const std::filesystem::path batch = t.dataFolder / "batch.txt";
    std::ofstream(batch) << "ms $c100 $42\n";

    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());
    const std::string actions[] = {"CALL " + batch.string(), "SET F7 typed", "GET F7", "ECHO echoed", "load x.prg"};
    int number = 1;
    for (const std::string& action : actions)
        peer.Send("BS " + std::to_string(number++) + " CPU.PC=$C001 DO \"" + action + "\"\n");
    peer.Send("speed\n");
    ASSERT_TRUE(peer.WaitFor("100 %\n\r"));

    const auto runUntilFired = [&](const std::function<bool()>& fired) {
        for (int step = 0; step < 20000 && !fired(); ++step)
            c64.clock(cycle++);
    };
    // Each action runs once (a DO entry disables itself) and answers on the C64 page.
    std::vector<std::string> printed;
    runUntilFired([&] {
        for (const auto& p : t.rig.screen->Take())
            if (p.page == Console::PageC64)
                printed.push_back(StripConsoleEscapes(p.text));
        return printed.size() >= std::size(actions);
    });
    EXPECT_EQ(printed, std::vector<std::string>(std::size(actions), "Command not available over telnet"));
    EXPECT_NE(t.rig.Peek(0xC100), 0x42);
    EXPECT_EQ(t.rig.console->GetPropertyText("F7"), "");
    EXPECT_EQ(t.rig.Run("BL 1"), std::vector<std::string>{"C> BS  1 \"CPU.PC = 49153\" DO \"CALL " + batch.string() +
                                                           "\" ONCE DISABLE"});

    // Set on the local console, the same CALL runs.
    ASSERT_TRUE(t.rig.Run("BS 9 CPU.PC=$C001 DO \"CALL " + batch.string() + "\"").empty());
    runUntilFired([&] { return t.rig.Peek(0xC100) == 0x42; });
    EXPECT_EQ(t.rig.Peek(0xC100), 0x42);
}

// The confinement over a real session: a file outside the data folder never reaches
// memory, one inside does.
TEST(TelnetSessionThreads, FilesOutsideTheDataFolderAreRefused)
{
    TelnetRig t;
    std::ofstream(t.rig.folder / "secret.bin", std::ios::binary) << "SECRET";
    std::ofstream(t.dataFolder / "inside.bin", std::ios::binary) << "IN";
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());
    peer.Send("mr ram $1000 ../secret.bin\n");
    ASSERT_TRUE(peer.WaitFor("\n\r"));
    EXPECT_NE(peer.Take().find("File [../secret.bin] refused: over telnet only files in the data folder"),
              std::string::npos);
    peer.Send("mr ram $1000 inside.bin\nml ram $1000 2\n");
    ASSERT_TRUE(peer.WaitFor("C> ms $1000  $49 $4e\n\r")) << peer.Received();
    peer.Take();

    // The settings in the data folder hold the password and steer the next start.
    std::ofstream(t.dataFolder / "ZARN.ini", std::ios::binary) << ">Telnet\r\n      Password=abcd12\r\n<Telnet\r\n";
    peer.Send("mr ram $1000 ZARN.ini\nmw ram $1000 2 ZARN.ini\nml ram $1000 2\n");
    ASSERT_TRUE(peer.WaitFor("C> ms $1000  $49 $4e\n\r")) << peer.Received();
    EXPECT_NE(peer.Take().find("File [ZARN.ini] refused: over telnet the settings and code files"), std::string::npos);
    std::string settings;
    ASSERT_EQ(ReadHostFile((t.dataFolder / "ZARN.ini").string(), 1000, settings), 0);
    EXPECT_EQ(settings, ">Telnet\r\n      Password=abcd12\r\n<Telnet\r\n");
}

// Actions set over telnet again and again while their conditions fire at once (the
// attack on the moment between an entry going live and its rights being known): not
// one of them runs with the local console's rights.
TEST(TelnetSessionThreads, ActionsSetWhileTheirConditionsFireNeverGetLocalRights)
{
    TelnetRig t(FastLimits(), true);
    startLoopAtC000(*t.rig.c64);
    t.rig.clock.SetSpeed(20.0f);
    t.rig.clock.Start();
    const std::filesystem::path outside = t.rig.folder / "outside";
    std::filesystem::create_directories(outside);
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());

    constexpr int Lines = 600;
    for (int i = 0; i < Lines; ++i) {
        const int number = 1 + i % 7;
        const std::string action = i % 2 ? "mw ram $c000 4 " + (outside / ("f" + std::to_string(i) + ".bin")).string()
                                         : "echo leaked" + std::to_string(i);
        peer.Send("bs " + std::to_string(number) + " \"cpu.pc>=0\" do \"" + action + "\"\n");
        if (number == 7) {  // a batch at a time, so that the firings mix with the settings
            peer.Send("speed\n");
            ASSERT_TRUE(peer.WaitFor(" %\n\r")) << i;
            peer.Take();
        }
    }
    peer.Send("speed\n");
    ASSERT_TRUE(peer.WaitFor(" %\n\r"));
    // Every entry has fired: a DO entry disables itself.
    SystemTrace& trace = t.rig.c64->getTrace();
    ASSERT_TRUE(WaitUntil([&] {
        for (int number = 1; number <= 7; ++number) {
            const auto entry = trace.GetCondition(number);
            if (!entry || entry->enabled)
                return false;
        }
        return true;
    }));
    t.rig.clock.Stop();

    EXPECT_TRUE(std::filesystem::is_empty(outside));
    int refused = 0;
    for (const auto& printed : t.rig.screen->Take()) {
        const std::string text = StripConsoleEscapes(printed.text);
        EXPECT_EQ(text.rfind("leaked", 0), std::string::npos) << text;
        refused += text == "Command not available over telnet";
    }
    EXPECT_GT(refused, 0);
}

// The moment between a DO line's rights being recorded and its entry going live,
// forced: the local console's entry 1 runs "SET F7 local"; a session sets entry 1
// with the same line, and in that moment the entry of number 1 fires. Whichever
// entry that is, the line runs with the session's rights, never the console's.
TEST(TelnetSessionThreads, AnEntryFiringWhileASessionSetsItRunsWithTheSessionsRights)
{
    TelnetRig t(FastLimits(), true);
    SystemTrace& trace = t.rig.c64->getTrace();
    const std::string line = "BS 1 CPU.PC=$C001 DO \"SET F7 local\"";
    ASSERT_TRUE(t.rig.Run(line).empty());
    TelnetPeer peer(t.Port());
    ASSERT_TRUE(peer.LogIn());

    std::atomic<int> fired{0};
    SetConditionSettingSeam([&] {
        if (fired++ == 0)
            trace.CheckConditions(TraceVarCpuPC, 0xC001, false, 0);
    });
    peer.Send(line + "\nspeed\n");
    const bool answered = peer.WaitFor("100 %\n\r");
    SetConditionSettingSeam(nullptr);
    ASSERT_TRUE(answered);

    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(t.rig.console->GetPropertyText("F7"), "");
    std::vector<std::string> printed;
    for (const auto& p : t.rig.screen->Take())
        if (p.page == Console::PageC64)
            printed.push_back(StripConsoleEscapes(p.text));
    EXPECT_EQ(printed, std::vector<std::string>{"Command not available over telnet"});
}

TEST(Telnet, ConsoleEscapesBecomeAnsiColours)
{
    struct Case {
        std::string console;
        std::string ansi;
    } cases[] = {
        {"\x1b[\x17" "a", "\x1b[2;37ma"},  // normal
        {"\x1b[\x19" "a", "\x1b[1;31ma"},  // error
        {"\x1b[\x10", "\x1b[2;30m"},
        {"\x1b[\x1F", "\x1b[1;37m"},
        {"\x1b[\x20", "\x1b[2;40m"},
        {"\x1b[\x2F", "\x1b[1;47m"},
        {"\x1b[\x30", "\x1b[\x30"},  // not an attribute: copied
        {"\x1b[\x0F", "\x1b[\x0F"},
        {"a\x1b", "a\x1b"},          // a lone escape at the end
        {"a\x1b[", "a\x1b["},
        {"\x1b\x1b[\x19", "\x1b\x1b[1;31m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TelnetTCPClient::ConsoleTextToAnsi(c.console), c.ansi);
}

TEST(TelnetSessionThreads, BusyPortIsReportedAndTheConsoleCanListenAgain)
{
    ScratchLog log;
    TelnetRig t;
    const uint16_t port = t.Port();
    // Counted while no session runs (a session's socket closes on the server's thread
    // some time after the session ends), the log already open.
    LogText("Test", "a second console on the same port\n");
    const size_t descriptors = openDescriptors();
    auto second = std::make_unique<TelnetConsole>("127.0.0.1", TestPassword, t.rig.c64.get(), &t.rig.clock,
                                                  nullptr, nullptr, port);
    EXPECT_FALSE(second->IsListening());
    EXPECT_EQ(second->GetPort(), 0);
    // The socket that could not bind is closed at once: only the server's wake-up
    // descriptor is left.
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    second.reset();
    EXPECT_NE(log.Text().find("could not listen on 127.0.0.1 port " + std::to_string(port) +
                              ": bind: Address already in use"),
              std::string::npos)
        << log.Text();

    {
        // Leaves a closed connection behind (the server closed first): the third wrong
        // password ends the session, a fourth prompt fails the test at once.
        TelnetPeer peer(port);
        ASSERT_TRUE(peer.WaitFor(TelnetGreeting));
        peer.Take();
        for (int attempt = 1; attempt < 3; ++attempt) {
            peer.Send("X\n\n");
            ASSERT_TRUE(peer.WaitFor("Invalid Password\n\rLogin (C|8|9): ")) << attempt;
            peer.Take();
        }
        peer.Send("X\n\n");
        ASSERT_TRUE(peer.WaitFor("Invalid Password\n\r\xFF\xFB\x12", "Login (C|8|9): ")) << peer.Received();
        ASSERT_TRUE(peer.WaitClosed());
    }
    t.telnet.reset();
    TelnetConsole again("127.0.0.1", TestPassword, t.rig.c64.get(), &t.rig.clock, nullptr, nullptr, port);
    EXPECT_TRUE(again.IsListening());
    EXPECT_EQ(again.GetPort(), port);
}

}  // namespace
