// The version check: the program's own version (from the build) against the one
// the version host announces in "/Download/App/64/version.txt", whose first line is
// the newest version (four numbers separated by dots) and whose further lines are
// release notes. The outcome is the timed menu message 19. The check runs on a
// worker thread; nothing downloaded is ever run, and the notes are shown as plain
// text only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/InternetHosts.h"
#include "net/WorkerThread.h"

namespace ZARNMenu {
class GUIManager;
}

class VersionCheck {
public:
    explicit VersionCheck(std::string url) : url_(std::move(url)) {}

    // The program's own version (ZarnVersion, the one the console banner shows).
    bool GetProductVersion(std::string& version);
    // Fetches and splits the version file. On failure false with the error text set;
    // the outputs are left as they were. `stop` (may be null) ends the fetch.
    bool FetchVersion(std::string& version, std::vector<std::string>& notes, const std::atomic<bool>* stop = nullptr);

    const std::string& GetUrl() const { return url_; }
    const std::string& GetErrorText() const { return errorText_; }

private:
    std::string url_;
    std::string errorText_;
};

// Four 16-bit fields, the first number highest; 0 unless the text has exactly four
// dot-separated parts (an empty last part does not count). Each part is read as a
// decimal number with leading blanks and a sign allowed, up to the first other
// character; only its low 16 bits are kept.
uint64_t ParseVersionNumber(const std::string& text);

inline constexpr int32_t VersionMessageId = 19;

struct VersionMessage {
    int32_t kind = 0;
    uint32_t seconds = 0;
    std::string text;
    int32_t icon = 0;
};

// The whole check for the version file at `url` against `ownVersion`: the newer
// version with its notes (15 s, icon 343), "up to date" (5 s, icon 387) or the
// error (15 s, icon 431). Notes lose control characters and broken UTF-8, and are
// cut to a readable length.
VersionMessage RunVersionCheck(const std::string& url, const std::string& ownVersion,
                               const std::atomic<bool>* stop = nullptr);

// The error message for a version check that could not run (no version host).
VersionMessage VersionErrorMessage(const std::string& errorText);

// Runs the check on a thread of its own and shows message 19 when it ends.
class VersionCheckWorker {
public:
    // `menu` (not owned) must outlive the worker.
    explicit VersionCheckWorker(ZARNMenu::GUIManager* menu) : menu_(menu) {}
    ~VersionCheckWorker() { Stop(); }
    VersionCheckWorker(const VersionCheckWorker&) = delete;
    VersionCheckWorker& operator=(const VersionCheckWorker&) = delete;

    // False while a check still runs. Without a version host nothing is fetched:
    // `announceUnset` shows that as the error message (a check the user asked for),
    // otherwise it only goes to the log (the check at start-up).
    bool Start(const InternetHosts& hosts, bool announceUnset);
    // Ends a running check within a second and joins it.
    void Stop();
    bool IsRunning() const { return busy_; }

private:
    void Show(const VersionMessage& message);

    ZARNMenu::GUIManager* menu_;  // not owned
    std::atomic<bool> busy_{false};
    WorkerThread worker_;
};
