// Where the program finds its files: its own folder (GUI.xml beside the program)
// and the user's documents folder (the data folder ZARN below it).
#pragma once

#include <string>

// The folder of the running program file, ending in '/'; empty when unknown.
std::string ProgramFolder();

// The user's documents folder: $XDG_DOCUMENTS_DIR, else the one the user-dirs file
// ($XDG_CONFIG_HOME or ~/.config, user-dirs.dirs) names, read as `xdg-user-dir
// DOCUMENTS` reads it but without starting a shell (when it names more than the home
// folder), else $HOME/Documents. False when none of them can be had.
bool DocumentsFolder(std::string& folder);

// Joins a folder and a name with one '/'; an empty folder gives the name, and an
// absolute name stands alone.
std::string CombinePath(const std::string& folder, const std::string& name);

// A name for a new file beside others: `path` when nothing is there (not even a
// link that leads nowhere), else the first of path.1, path.2, ... that is free.
std::string FreeFileName(const std::string& path);

// The C run-time's message text for an error number, or the number as text.
std::string ErrnoText(int error);
