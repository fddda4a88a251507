// Which ROM files could be read at start-up, with the clock the machine runs on.
#pragma once

#include <string>

class SystemClock;

struct RomStatus {
    SystemClock* clock = nullptr;  // the application's clock; not owned
    std::string logFolder;         // empty: trace logs go to the working directory
    bool kernalFound = false;
    bool basicFound = false;
    bool charFound = false;
    bool c000Found = false;
    bool e000Found = false;
    bool allFound = true;  // cleared by any file that could not be read
};
