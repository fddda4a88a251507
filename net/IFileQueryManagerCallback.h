// The file browser's action on a chosen file (1 program ... 11 script);
// implemented by the application and called on the menu thread.
#pragma once

#include <cstdint>
#include <string>

class IFileQueryManagerCallback {
public:
    virtual void OnFileAction(int32_t action, const std::string& path) = 0;

protected:
    ~IFileQueryManagerCallback() = default;
};
