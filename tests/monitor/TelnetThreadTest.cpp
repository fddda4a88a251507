// The telnet server's threads: break notices from the running emulation, a client
// that never reads, stopping with clients connected, reaping finished clients and
// the limit on clients. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "TelnetTestSupport.h"
#include "TestSupport.h"
#include "monitor/TCPClientBase.h"

namespace {

using namespace zarn::test;

TEST(TelnetThreads, PauseAndContinueReachEveryLoggedInClient)
{
    TelnetRig t;
    t.rig.clock.SetSpeed(20.0f);
    t.rig.clock.Start();
    TelnetPeer c64(t.Port()), drive(t.Port()), loggedOut(t.Port());
    ASSERT_TRUE(c64.LogIn("C"));
    ASSERT_TRUE(drive.LogIn("8"));
    ASSERT_TRUE(loggedOut.WaitFor(TelnetGreeting));
    loggedOut.Take();

    c64.Send("p\n");
    for (TelnetPeer* peer : {&c64, &drive}) {
        ASSERT_TRUE(peer->WaitFor("C64: User Break at E10")) << peer->Received();
        peer->Take();
    }
    c64.Send("r\n");
    for (TelnetPeer* peer : {&c64, &drive})
        EXPECT_TRUE(peer->WaitFor("C64: User Continue at E10")) << peer->Received();
    loggedOut.Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(loggedOut.Received().find("C64:"), std::string::npos);
}

// A cleared screen is the peer's sign that it is logged in: a notice sent right after
// it must arrive (it was lost while the login was still being set up).
TEST(TelnetThreads, NoticeRightAfterTheClearedScreenArrives)
{
    TelnetRig t;
    SystemBase* c64 = t.rig.c64.get();
    for (int round = 0; round < 20; ++round) {
        TelnetPeer peer(t.Port());
        ASSERT_TRUE(peer.LogIn(round % 2 ? "8" : "C"));
        t.telnet->OnDebugEvent(c64, 0, round, 0, 0, "Probe", "notice");
        ASSERT_TRUE(peer.WaitFor(FormatString("C64: Probe Break at %04X: notice", round))) << "round " << round;
    }
}

TEST(TelnetThreads, ClientThatNeverReadsIsDroppedAndHoldsNobodyBack)
{
    ScratchLog log;
    TelnetRig t;
    TelnetPeer reader(t.Port());
    TelnetPeer stuck(t.Port(), 4096);
    ASSERT_TRUE(reader.LogIn());
    ASSERT_TRUE(stuck.LogIn());
    ASSERT_EQ(t.telnet->GetClientCount(), 2u);

    // The test thread stands in for the emulation thread: each notice only queues, so
    // the loop goes on although one client takes nothing (a waiting send would hang
    // here), and the reader gets every notice of each batch.
    SystemBase* c64 = t.rig.c64.get();
    constexpr int Batch = 2000;
    int sent = 0;
    for (int round = 0; round < 100 && t.telnet->GetClientCount() == 2; ++round) {
        for (int i = 0; i < Batch; ++i, ++sent)
            t.telnet->OnDebugEvent(c64, 0, sent & 0xFFFF, 0, 0, "Flood", "notice text for the queue");
        const std::string last = "C64: Flood Break at " + FormatString("%04X: ", (sent - 1) & 0xFFFF);
        ASSERT_TRUE(reader.WaitFor(last)) << "round " << round;
        reader.Take();
    }
    EXPECT_TRUE(WaitUntil([&] { return t.telnet->GetClientCount() == 1; }));
    EXPECT_NE(log.Text().find("does not read its output: disconnected"), std::string::npos);

    // The reader is still served.
    reader.Send("speed\n");
    EXPECT_TRUE(reader.WaitFor("100 %\n\r"));
}

TEST(TelnetThreads, StopWithClientsConnectedReturns)
{
    TelnetRig t;
    std::vector<std::unique_ptr<TelnetPeer>> peers;
    for (int i = 0; i < 6; ++i)
        peers.push_back(std::make_unique<TelnetPeer>(t.Port()));
    ASSERT_TRUE(peers[0]->LogIn());
    ASSERT_TRUE(peers[1]->LogIn("8"));
    peers[2]->Send("C\n");  // waits at the password
    ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetClientCount() == 6; }));

    t.telnet.reset();
    for (auto& peer : peers)
        EXPECT_TRUE(peer->WaitClosed());
}

TEST(TelnetThreads, ConnectsAndDisconnectsLeaveNothingBehind)
{
    TelnetRig t;
    const size_t descriptors = openDescriptors();
    const size_t threads = runningThreads();
    for (int i = 0; i < 100; ++i) {
        TelnetPeer peer(t.Port());
        ASSERT_TRUE(peer.IsConnected());
        switch (i % 3) {
        case 0: break;  // gone at once
        case 1: ASSERT_TRUE(peer.LogIn()); break;
        default: ASSERT_TRUE(peer.WaitFor(TelnetGreeting)); break;
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return t.telnet->GetClientCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return openDescriptors() == descriptors && runningThreads() == threads; }))
        << openDescriptors() << " descriptors (" << descriptors << " before), " << runningThreads()
        << " threads (" << threads << " before)";
}

// Idle connections must not lock the owner out: a ninth connection takes the place of
// the oldest one that has not logged in once its answer time has passed (short here).
// Only when every place holds a login is it told that the server is busy.
TEST(TelnetThreads, NinthClientReplacesTheOldestThatHasNotLoggedIn)
{
    TelnetLimits limits = FastLimits();
    limits.answerTime = std::chrono::milliseconds(200);
    TelnetRig t(limits);
    std::vector<std::unique_ptr<TelnetPeer>> peers;
    for (size_t i = 0; i < TCPServerBase::MaxClients; ++i) {
        peers.push_back(std::make_unique<TelnetPeer>(t.Port()));
        ASSERT_TRUE(peers.back()->WaitFor(TelnetGreeting));
    }
    ASSERT_TRUE(peers[0]->LogIn());
    ASSERT_TRUE(peers[1]->LogIn("8"));
    peers[2]->Send("C\n");  // half a login has not logged in
    ASSERT_TRUE(peers[2]->WaitFor("Password: "));

    auto ninth = std::make_unique<TelnetPeer>(t.Port());
    ASSERT_TRUE(ninth->LogIn());
    ASSERT_TRUE(peers[2]->WaitClosed());
    // The others are still served: the logins answer, and the idle ones log in below.
    for (size_t i : {0, 1}) {
        peers[i]->Send("speed\n");
        EXPECT_TRUE(peers[i]->WaitFor("100 %\n\r")) << i;
    }
    // The place of the replaced one was not given away twice: eight are connected.
    EXPECT_EQ(t.telnet->GetClientCount(), TCPServerBase::MaxClients);

    peers[2] = std::move(ninth);
    for (size_t i = 3; i < peers.size(); ++i)
        ASSERT_TRUE(peers[i]->LogIn()) << i;
    // Every place holds a login: the next one waits for a place, and takes the one
    // that comes free.
    TelnetPeer next(t.Port());
    ASSERT_TRUE(next.WaitFor(TCPServerBase::WaitingText));
    peers[3].reset();
    EXPECT_TRUE(next.LogIn());
}

// While every place is taken, newcomers wait in line: told so, refused only when the
// line is full, and given the places that come free in the order they came. One that
// hangs up leaves the line; one that has sent its login and ended its sending side
// keeps its turn and is answered. A client that got its place from the line and sits
// idle at the prompts is not pushed out by those who came before it was placed.
TEST(TelnetThreads, NewcomersWaitInLineForPlacesInTheOrderTheyCame)
{
    TelnetRig t;
    std::vector<std::unique_ptr<TelnetPeer>> sessions, line;
    for (size_t i = 0; i < TCPServerBase::MaxClients; ++i) {
        sessions.push_back(std::make_unique<TelnetPeer>(t.Port()));
        ASSERT_TRUE(sessions.back()->LogIn()) << i;
    }
    for (size_t i = 0; i < TCPServerBase::MaxWaiting; ++i) {
        line.push_back(std::make_unique<TelnetPeer>(t.Port()));
        ASSERT_TRUE(line.back()->WaitFor(TCPServerBase::WaitingText)) << i;
        EXPECT_EQ(line.back()->Received(), TCPServerBase::WaitingText) << i;
    }
    // Told it is refused, or (a line one too long) that it waits: either ends the wait.
    TelnetPeer refused(t.Port());
    ASSERT_TRUE(refused.WaitFor(TCPServerBase::BusyText, TCPServerBase::WaitingText)) << refused.Received();
    ASSERT_TRUE(refused.WaitClosed());
    EXPECT_EQ(refused.Received(), TCPServerBase::BusyText);
    EXPECT_EQ(t.telnet->GetWaitingCount(), TCPServerBase::MaxWaiting);

    sessions[0]->Send("quit\n");
    ASSERT_TRUE(line[0]->WaitFor(TelnetGreeting));
    // Each of these wakes the server while line[0] sits at the prompts and others wait.
    line[1]->Close();
    line[2]->Send("C\n" + TestPassword + "\nspeed\n");
    line[2]->EndSending();
    line[3]->Reset();
    ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetWaitingCount() == TCPServerBase::MaxWaiting - 3; }));

    sessions[1]->Send("quit\n");
    ASSERT_TRUE(line[2]->WaitClosed());
    EXPECT_NE(line[2]->Received().find(ClearScreenText + "100 %\n\r"), std::string::npos) << line[2]->Received();
    // The place line[2] left goes to the next in line.
    EXPECT_TRUE(line[4]->LogIn());
    EXPECT_TRUE(line[0]->LogIn());
    EXPECT_EQ(t.telnet->GetWaitingCount(), TCPServerBase::MaxWaiting - 5);
}

// Guessers in a loop (connect, a wrong password, hang up half a second later, again)
// while the owner logs in: the owner's check waits behind theirs, and the server
// is full, yet the owner is not replaced while its password is checked and gets in
// within the longest wait.
TEST(TelnetThreads, OwnerLogsInWhileEightClientsGuessInALoop)
{
    using namespace std::chrono;
    ScratchLog log;
    TelnetLimits limits = FastLimits();
    limits.loginDelay = milliseconds(1500);
    limits.maxLoginDelay = milliseconds(3000);
    TelnetRig t(limits);

    TelnetPeer owner(t.Port());
    ASSERT_TRUE(owner.WaitFor(TelnetGreeting));
    owner.Send("C\n");
    ASSERT_TRUE(owner.WaitFor("\n\rPassword: "));
    // A first failure: from now on every check waits.
    {
        TelnetPeer first(t.Port());
        ASSERT_TRUE(first.WaitFor(TelnetGreeting));
        first.Send("C\nwrong\n");
        ASSERT_TRUE(WaitUntil([&] { return log.Text().find("Invalid password from") != std::string::npos; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetLoginsInCheck() == 0; }));
    owner.Send(TestPassword + "\n");
    ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetLoginsInCheck() == 1; }));

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 8; ++i)
        guessers.emplace_back([&] {
            while (!stop.load()) {
                TelnetPeer guesser(t.Port());
                guesser.Send("C\nwrong\n");
                const auto end = steady_clock::now() + milliseconds(500);
                while (!stop.load() && steady_clock::now() < end && guesser.Pump(milliseconds(20))) {
                }
                ++rounds;
            }
        });
    const bool loggedIn = owner.WaitFor(ClearScreenText);
    if (loggedIn) {
        owner.Take();
        owner.Send("speed\n");
        EXPECT_TRUE(owner.WaitFor("100 %\n\r"));
    }
    stop.store(true);
    for (std::thread& guesser : guessers)
        guesser.join();
    EXPECT_TRUE(loggedIn) << owner.Received();
    const std::string ownerText = "Client 127.0.0.1:" + std::to_string(owner.LocalPort()) + " had not logged in";
    EXPECT_EQ(log.Text().find(ownerText), std::string::npos);
    EXPECT_GT(rounds.load(), 0);
}

// Eight guessers in reconnect loops, a thread each: `round(i)` makes one connection of
// guesser i and is true when its wrong password was answered. They stop when this
// goes at the latest, also when an assertion ends the test early.
class GuesserLoops {
public:
    static constexpr size_t Count = TCPServerBase::MaxClients;
    using Answers = std::array<int, Count>;

    explicit GuesserLoops(const std::function<bool(size_t)>& round)
    {
        for (size_t i = 0; i < Count; ++i)
            threads_.emplace_back([this, round, i] {
                while (!stop_.load())
                    if (round(i))
                        ++answers_[i];
            });
    }
    ~GuesserLoops() { Stop(); }
    GuesserLoops(const GuesserLoops&) = delete;
    GuesserLoops& operator=(const GuesserLoops&) = delete;

    void Stop()
    {
        stop_.store(true);
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    Answers Taken() const
    {
        Answers taken{};
        for (size_t i = 0; i < Count; ++i)
            taken[i] = answers_[i].load();
        return taken;
    }
    // The most answers one guesser has had since `before`.
    int MostSince(const Answers& before) const
    {
        int most = 0;
        for (size_t i = 0; i < Count; ++i)
            most = std::max(most, answers_[i].load() - before[i]);
        return most;
    }
    bool EachAnswered() const
    {
        return std::all_of(answers_.begin(), answers_.end(), [](const std::atomic<int>& n) { return n.load() > 0; });
    }

private:
    std::atomic<bool> stop_{false};
    std::array<std::atomic<int>, Count> answers_{};
    std::vector<std::thread> threads_;
};

// Eight guessers in reconnect loops (connect, a wrong password, hang up after the
// answer, again) keep every place busy with password checks, and the owner connects
// once while all eight are being checked. It waits in line and every guesser that
// reconnects comes behind it, so it gets the first place that comes free; its check
// is then reserved before those of the guessers placed after it. Counted in turns of
// the throttle: no guesser is answered three times between the owner being told it
// waits and the owner's answer (once for the check it was in when the owner came, and
// once for a check reserved while the owner's login was read).
TEST(TelnetThreads, OwnerWaitsInLineWhileEightClientsGuessInReconnectLoops)
{
    using namespace std::chrono;
    ScratchLog log;
    TelnetLimits limits = FastLimits();
    // Each check and each answer to a wrong password waits one turn.
    limits.loginDelay = milliseconds(1000);
    limits.maxLoginDelay = limits.loginDelay;
    TelnetRig t(limits);
    {
        TelnetPeer first(t.Port());  // a first failure: from now on every check waits
        first.Send("C\nwrong\n");
        ASSERT_TRUE(WaitUntil([&] { return log.Text().find("Invalid password from") != std::string::npos; }));
    }

    // Closed only while the owner connects and until its login is on its way: it meets
    // eight places in their checks, and no guesser connects between it and its login.
    std::atomic<bool> gateOpen{true};
    GuesserLoops guessers([&](size_t) {
        if (!gateOpen.load()) {
            std::this_thread::sleep_for(milliseconds(1));
            return false;
        }
        TelnetPeer guesser(t.Port());
        guesser.Send("C\nwrong\n");
        return guesser.WaitFor("Invalid Password");
    });

    // The owner is told it waits (a place that came free just then is given up: the
    // owner goes again).
    std::unique_ptr<TelnetPeer> owner;
    for (int attempt = 0; attempt < 100 && !owner; ++attempt) {
        ASSERT_TRUE(
            WaitUntil([&] { return t.telnet->GetLoginsInCheck() == static_cast<int32_t>(GuesserLoops::Count); }));
        gateOpen.store(false);
        owner = std::make_unique<TelnetPeer>(t.Port());
        ASSERT_TRUE(owner->WaitFor(TCPServerBase::WaitingText, TelnetGreeting) ||
                    owner->Received().find(TelnetGreeting) != std::string::npos)
            << owner->Received();
        if (owner->Received().find(TelnetGreeting) != std::string::npos) {
            owner.reset();
            gateOpen.store(true);
        }
    }
    ASSERT_TRUE(owner) << "the owner found a free place in each of 100 attempts";
    const GuesserLoops::Answers before = guessers.Taken();
    owner->Send("C\n" + TestPassword + "\nspeed\n");
    gateOpen.store(true);

    zarn::test::ProgressWatch watch(PeerWait);
    bool answered = false;
    while (!(answered = owner->Received().find("100 %\n\r") != std::string::npos) && guessers.MostSince(before) < 3 &&
           !watch.Expired() && owner->Pump(milliseconds(20))) {
    }
    const int overtaken = guessers.MostSince(before);
    guessers.Stop();
    EXPECT_TRUE(answered) << owner->Received();
    EXPECT_LT(overtaken, 3) << "a guesser was answered " << overtaken << " times while the owner waited";
    EXPECT_NE(owner->Received().find(ClearScreenText + "100 %\n\r"), std::string::npos) << owner->Received();
    EXPECT_NE(log.Text().find("Client 127.0.0.1:" + std::to_string(owner->LocalPort()) + " logged in to C64"),
              std::string::npos);
}

// An owner who reads each prompt and answers it after a person's pause, while eight
// guessers reconnect in loops (a wrong password, then again) in several rhythms: the
// place the owner won, at once or from the line, is never taken for a newer connection
// while it answers, and once its password is in, its check waits at most the longest
// wait. Counted in turns of the throttle: no guesser is answered three times between
// the owner's Enter and its answer (once for a check reserved before that Enter, and
// once for one reserved while it was read).
TEST(TelnetThreads, OwnerAtAPersonsPaceLogsInWhileEightGuessersReconnect)
{
    using namespace std::chrono;
    // Reading a prompt and typing the answer.
    constexpr auto PersonsPause = seconds(1);
    struct Rhythm {
        const char* name;
        bool readsPrompts;                // each answer after its prompt, else all at connect
        milliseconds pauseBeforeAgain;  // after the answer, times the guesser's number
    };
    const Rhythm rhythms[] = {
        {"all at connect, again at once", false, milliseconds(0)},
        {"each prompt answered at once, again at once", true, milliseconds(0)},
        {"all at connect, again after a pause that differs per guesser", false, milliseconds(40)},
    };
    for (const Rhythm& rhythm : rhythms) {
        SCOPED_TRACE(rhythm.name);
        ScratchLog log;
        TelnetLimits limits = FastLimits();
        // Each check and each answer to a wrong password waits one turn.
        limits.loginDelay = milliseconds(500);
        limits.maxLoginDelay = limits.loginDelay;
        TelnetRig t(limits);

        GuesserLoops guessers([&](size_t i) {
            bool answered = false;
            {
                TelnetPeer guesser(t.Port());
                if (!rhythm.readsPrompts) {
                    guesser.Send("C\nwrong\n");
                } else if (guesser.WaitFor(TelnetGreeting)) {
                    guesser.Send("C\n");
                    if (guesser.WaitFor("\n\rPassword: "))
                        guesser.Send("wrong\n");
                }
                answered = guesser.WaitFor("Invalid Password");
            }
            std::this_thread::sleep_for(rhythm.pauseBeforeAgain * static_cast<int>(i));
            return answered;
        });
        // Every guesser has been answered: the places are busy and every check waits.
        ASSERT_TRUE(WaitUntil([&] { return guessers.EachAnswered(); }));

        TelnetPeer owner(t.Port());
        ASSERT_TRUE(owner.WaitFor(TelnetGreeting)) << owner.Received();
        std::this_thread::sleep_for(PersonsPause);
        owner.Send("C\n");
        ASSERT_TRUE(owner.WaitFor("\n\rPassword: ")) << owner.Received();
        std::this_thread::sleep_for(PersonsPause);
        const GuesserLoops::Answers before = guessers.Taken();
        owner.Send(TestPassword + "\n");
        bool open = true;
        const auto loggedIn = [&] { return owner.Received().find(ClearScreenText) != std::string::npos; };
        ASSERT_TRUE(WaitUntil([&] {
            open = owner.Pump(milliseconds(0));
            return loggedIn() || !open || guessers.MostSince(before) >= 3;
        }, PeerWait));
        const int overtaken = guessers.MostSince(before);
        EXPECT_TRUE(loggedIn()) << owner.Received();
        EXPECT_LT(overtaken, 3) << "a guesser was answered " << overtaken << " times while the owner's check waited";
        if (loggedIn()) {
            owner.Take();
            owner.Send("speed\n");
            EXPECT_TRUE(owner.WaitFor("100 %\n\r")) << owner.Received();
        }
        guessers.Stop();
        const std::string ownerText = "Client 127.0.0.1:" + std::to_string(owner.LocalPort());
        const std::string logText = log.Text();
        EXPECT_EQ(logText.find(ownerText + " had not logged in"), std::string::npos) << logText;
        EXPECT_NE(logText.find(ownerText + " logged in to C64"), std::string::npos);
    }
}

// A guesser that hangs up while it waits (for its check or for the answer to a wrong
// password) leaves at once: its place is free, and a password nobody waits for is
// never checked (no failure counted).
TEST(TelnetThreads, AGuesserThatHangsUpDuringItsWaitLeavesAtOnceUnchecked)
{
    using std::chrono::hours;
    ScratchLog log;
    TelnetLimits limits = FastLimits();
    limits.loginDelay = hours(1);
    limits.maxLoginDelay = hours(1);
    TelnetRig t(limits);
    const auto failures = [&] {
        const std::string text = log.Text();
        size_t count = 0;
        for (size_t at = text.find("Invalid password from"); at != std::string::npos;
             at = text.find("Invalid password from", at + 1))
            ++count;
        return count;
    };
    {
        TelnetPeer answered(t.Port());  // checked at once, its answer an hour away
        ASSERT_TRUE(answered.WaitFor(TelnetGreeting));
        answered.Send("C\nwrong\n");
        ASSERT_TRUE(WaitUntil([&] { return failures() == 1; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetClientCount() == 0; }));
    // Closed both ways, or reset.
    for (const bool reset : {false, true}) {
        TelnetPeer waiting(t.Port());  // its check an hour away
        ASSERT_TRUE(waiting.WaitFor(TelnetGreeting));
        waiting.Send("C\nwrong\n");
        ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetLoginsInCheck() == 1; }));
        if (reset)
            waiting.Reset();
        else
            waiting.Close();
        ASSERT_TRUE(WaitUntil([&] { return t.telnet->GetClientCount() == 0; })) << reset;
    }
    EXPECT_EQ(t.telnet->GetLoginsInCheck(), 0);
    EXPECT_EQ(failures(), 1u) << log.Text();
}

// Connections that never log in are closed after the login time: they do not hold the
// few places for good, and a ninth client gets in afterwards.
TEST(TelnetThreads, IdleConnectionsAreClosedBeforeLogin)
{
    ScratchLog log;
    TelnetLimits limits = FastLimits();
    // Short, but long enough for a login on a loaded machine under a sanitizer.
    limits.loginTimeout = std::chrono::milliseconds(2000);
    TelnetRig t(limits);
    {
        // One that keeps sending (IAC NOP) is held to the same time.
        TelnetPeer chatty(t.Port());
        zarn::test::ProgressWatch watch(PeerWait);
        do
            chatty.Send("\xFF\xF1");
        while (chatty.Pump(std::chrono::milliseconds(50)) && !watch.Expired());
        EXPECT_NE(chatty.Received().find("Login timed out"), std::string::npos);
    }
    std::vector<std::unique_ptr<TelnetPeer>> idle;
    for (size_t i = 0; i < TCPServerBase::MaxClients; ++i) {
        idle.push_back(std::make_unique<TelnetPeer>(t.Port()));
        ASSERT_TRUE(idle.back()->WaitFor(TelnetGreeting));
    }
    idle[0]->Send("C\n");  // half a login is idle too
    for (auto& peer : idle) {
        ASSERT_TRUE(peer->WaitClosed());
        EXPECT_NE(peer->Received().find("Login timed out"), std::string::npos);
    }
    EXPECT_NE(log.Text().find("did not log in within 2 s: disconnected"), std::string::npos) << log.Text();
    // A place is free again. The whole login goes out at once, so that it needs no
    // answer from this side within the login time; one that a loaded machine still
    // made late is closed like the idle ones, so the test logs in until one is in time.
    std::unique_ptr<TelnetPeer> next;
    for (int attempt = 0; attempt < 100; ++attempt) {
        next = std::make_unique<TelnetPeer>(t.Port());
        next->Send("C\n" + TestPassword + "\n");
        if (next->WaitFor(ClearScreenText, "Login timed out"))
            break;
        ASSERT_NE(next->Received().find("Login timed out"), std::string::npos) << next->Received();
        next.reset();
    }
    ASSERT_TRUE(next) << "no login finished within the login time in 100 attempts";
    // Logged in, a session stays however long it is quiet (longer than the login time).
    // A connection made after the login is closed one login time later: by then the
    // session's own login time has passed too.
    TelnetPeer witness(t.Port());
    ASSERT_TRUE(witness.WaitClosed());
    EXPECT_NE(witness.Received().find("Login timed out"), std::string::npos) << witness.Received();
    next->Send("speed\n");
    EXPECT_TRUE(next->WaitFor("100 %\n\r"));
}

// A client whose OnData refuses its first bytes: greeting, then farewell, and it is
// no longer listed.
class RefusingServer final : public TCPServerBase {
    class Client final : public TCPClientBase {
    public:
        using TCPClientBase::TCPClientBase;
        ~Client() override { Close(); }
        bool OnData(const uint8_t*, size_t) override { return false; }
    };

protected:
    std::unique_ptr<TCPClientBase> CreateClient(zarn::platform::TcpSocket socket,
                                                const zarn::platform::TcpPeer& peer) override
    {
        return std::make_unique<Client>(this, std::move(socket), peer);
    }
};

TEST(TelnetThreads, ServerBaseEndsARefusingClient)
{
    RefusingServer server;
    EXPECT_EQ(server.Start("localhost", 0), -1);  // not a dotted address
    EXPECT_EQ(server.Start("127.0.0.1", 0), 0);
    TelnetPeer peer(server.GetPort());
    ASSERT_TRUE(peer.WaitFor("ZARN64"));
    peer.Send("x");
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.Received(), "ZARN64BYE BYE");
    EXPECT_TRUE(WaitUntil([&] { return server.GetClientCount() == 0; }));
    server.Stop();
}

TEST(TelnetThreads, NothingIsSentToAClientThatDoesNotRun)
{
    TCPClientBase idle(nullptr, zarn::platform::TcpSocket(), {});
    EXPECT_EQ(idle.Send("text"), 0u);
    EXPECT_FALSE(idle.SendQueued("text"));
}

}  // namespace
