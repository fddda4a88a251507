// The progress text that both internet managers show while a request runs:
// " <state> - <KB received>KB", the state being the menu's text for the last
// status that has one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class InternetProgress {
public:
    // Looks the status texts up in the menu's text table, once.
    InternetProgress();

    // A new request goes out: the count starts again.
    void Restart() { bytes_ = 0; }
    void Add(uint32_t bytes) { bytes_ += bytes; }
    // Takes the status's text as the state when it has one (other statuses, and 0,
    // keep the state) and returns the progress text.
    std::string Text(uint32_t status);

private:
    std::map<uint32_t, std::string> statusTexts_;
    std::string state_;
    uint64_t bytes_ = 0;
};
