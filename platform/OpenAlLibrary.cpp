/*
 * Fills a table of OpenAL function pointers at run time; the same macro list makes the fields and
 * the Bind calls, so the two stay in step.
 */
#include "platform/OpenAlLibrary.h"

#include <cstdio>

#include "platform/LibraryEntries.h"

namespace zarn::platform {

namespace {

OpenAlLibrary* openOpenAl()
{
    static OpenAlLibrary library;
    LibraryEntries entries("libopenal.so.1");
#define ZARN_OPENAL_BIND(name) entries.Bind(library.name, #name);
    ZARN_OPENAL_ENTRIES(ZARN_OPENAL_BIND)
#undef ZARN_OPENAL_BIND
    if (!entries.Problem().empty()) {
        std::fprintf(stderr, "OpenAL cannot be used, there is no sound: %s\n", entries.Problem().c_str());
        return nullptr;
    }
    return &library;
}

}  // namespace

const OpenAlLibrary* OpenAl()
{
    // A failed open is kept as nullptr and not tried again.
    static OpenAlLibrary* const library = openOpenAl();
    return library;
}

}  // namespace zarn::platform
