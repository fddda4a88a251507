// A system library opened at run time for a table of its entry points, so that a
// run which never uses it does not pay for loading it. Never closed: the entries stay
// valid for the whole process.
#pragma once

#include <string>

namespace zarn::platform {

class LibraryEntries {
public:
    explicit LibraryEntries(const char* soname);

    // Looks `name` up into `entry`: null when the library or the name is missing.
    template <typename Entry>
    void Bind(Entry& entry, const char* name)
    {
        entry = reinterpret_cast<Entry>(lookup(name));
    }

    bool IsOpen() const { return handle_ != nullptr; }
    // Empty while the library is open and every Bind found its entry; else the
    // loader's reason, or the first name that was missing.
    const std::string& Problem() const { return problem_; }

private:
    void* lookup(const char* name);
    void* handle_ = nullptr;
    std::string problem_;
};

}  // namespace zarn::platform
