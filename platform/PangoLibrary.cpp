#include "platform/PangoLibrary.h"

#include <cstdio>

#include "platform/LibraryEntries.h"

namespace zarn::platform {

namespace {

PangoLibrary* openPango()
{
    static PangoLibrary library;
    // The Cairo binding brings Pango itself and GLib in as its dependencies; dlsym
    // looks there too.
    LibraryEntries entries("libpangocairo-1.0.so.0");
#define ZARN_PANGO_BIND(name) entries.Bind(library.name, #name);
    ZARN_PANGO_ENTRIES(ZARN_PANGO_BIND)
#undef ZARN_PANGO_BIND
    if (!entries.IsOpen()) {
        std::fprintf(stderr, "Pango cannot be opened, text is not drawn: %s\n", entries.Problem().c_str());
        return nullptr;
    }
    if (!entries.Problem().empty()) {
        std::fprintf(stderr, "Pango lacks an entry point this program calls, text is not drawn\n");
        return nullptr;
    }
    return &library;
}

}  // namespace

const PangoLibrary* Pango()
{
    static PangoLibrary* const library = openPango();
    return library;
}

}  // namespace zarn::platform
