// The application log, ZARN.log in the working directory: one file for everything
// that is not tied to one emulated system. Any thread may write at any time.
//
// No script or input can fill the disk through it: an entry equal to the one before
// (same module and text) is counted instead of written, and the count is written as
// "last message repeated N times" before the next different entry (and every 30 s
// while the same entry goes on); and when the file would pass its size limit it is
// moved to ZARN.log.1 (replacing an older one) and a fresh ZARN.log begins, as at
// start. Both files together stay below twice the limit.
//
// Two programs started in one folder do not share the file: the first holds ZARN.log
// while it runs, and the second writes a log of its own name beside it. A program
// that cannot open its log runs without one to its end.
#pragma once

#include <cstdint>
#include <string>

// Every entry is prefixed "%lld %16s: " (milliseconds since system start, module).
// Texts are written unchanged and carry their own line end.
void LogText(const char* module, const char* text);
void LogFormat(const char* module, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text is UTF-8 throughout; the W forms are the same entries for callers written in
// terms of wide text.
inline void LogTextW(const char* module, const char* text) { LogText(module, text); }
#define LogFormatW LogFormat

// HRESULT-style status codes of the platform layer: logs "%s -> OK\n",
// "%s -> OK (0x%08X)\n", "%s -> 0x%08X: %s\n" or "%s -> 0x%08X\n" and returns true
// for a failure (negative) code.
using HRESULT = int32_t;
bool LogHResult(const char* module, HRESULT hr, const char* operation);
bool LogHResultFormat(const char* module, HRESULT hr, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The message text of a failure code (the text the HRESULT entries show).
std::string HResultMessage(HRESULT hr);

// The log's file name, "ZARN.log"; tests may point the log elsewhere first.
inline constexpr const char* DefaultLogFilePath = "ZARN.log";
void SetLogFilePath(const std::string& path);
// Opens the log now (it opens with its first entry otherwise) and returns the file
// it writes: the set name, or, when another running program holds that file, the
// first of "ZARN-2.log", "ZARN-3.log", ... beside it that none holds. Empty when no
// log could be opened, with `why` (when given) saying why and `refused` naming the
// file that could not be written (this program's own name): the log is written to
// a regular file only, never through a symbolic link, into a FIFO or onto a device.
// A program without a log stays without one (until the name is set again), so that
// it never empties a log that another program of the folder has written meanwhile;
// so does one whose full log could not move aside for a fresh one, or whose log lost
// its name while it ran (the file that has the name now is left as it is).
std::string OpenLogFile(std::string* why = nullptr, std::string* refused = nullptr);

// The size at which the log moves on to a fresh file (tests make it small).
inline constexpr uint64_t DefaultLogSizeLimit = 16ull * 1024 * 1024;
void SetLogSizeLimit(uint64_t bytes);
// The name the full log is moved to: the path of the file written with ".1" appended.
std::string RotatedLogFilePath();
