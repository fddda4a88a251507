#include "core/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/String.h"
#include "platform/ExclusiveFile.h"
#include "platform/Time.h"

namespace {

struct ApplicationLog {
    // How often a flood of one entry still reports its count.
    static constexpr int64_t RepeatReportMs = 30000;

    // Names tried when the log is held by another running program: "ZARN-2.log" on.
    static constexpr int32_t OwnNames = 99;

    std::mutex mutex;
    FILE* file = nullptr;
    std::string path = DefaultLogFilePath;  // as set
    std::string openPath;                   // the file written: the set one or one of its own
    uint64_t limit = DefaultLogSizeLimit;
    uint64_t written = 0;  // bytes in the current file
    // The last entry written, and how often it came again since.
    bool hasLast = false;
    std::string lastModule, lastText;
    uint64_t repeats = 0;
    int64_t repeatsSince = 0;
    int openError = 0;       // why the last open failed
    std::string refusedPath;  // the file it failed on
    // Once no log could be opened (or a rotation lost the file) the program runs
    // without one until the name is set again: a later try could take, and empty, a
    // log that another program of the folder wrote and has closed meanwhile.
    bool withoutLog = false;

    // Opened on first use and emptied, unless another running program writes it:
    // then this one writes a log of its own name beside it and leaves the other
    // whole.
    bool open()
    {
        if (!file && !withoutLog) {
            file = openOwn();
            written = 0;
            withoutLog = file == nullptr;
        }
        return file != nullptr;
    }

    FILE* openOwn()
    {
        zarn::platform::OwnFile own = zarn::platform::OpenOwnFile(path, OwnNames);
        if (own.file)
            openPath = own.path;
        openError = own.error;
        refusedPath = own.refused;
        return own.file;
    }

    void close()
    {
        if (!file)
            return;
        flushRepeats(zarn::platform::MonotonicMilliseconds());
        fclose(file);
        file = nullptr;
        hasLast = false;
    }

    void write(const char* module, const char* text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open())
            return;
        const char* name = module ? module : "";
        const char* body = text ? text : "";
        const int64_t now = zarn::platform::MonotonicMilliseconds();
        if (hasLast && lastModule == name && lastText == body) {
            if (repeats++ == 0)
                repeatsSince = now;
            if (now - repeatsSince >= RepeatReportMs)
                flushRepeats(now);
            return;
        }
        flushRepeats(now);
        emit(now, name, body);
        hasLast = true;
        lastModule = name;
        lastText = body;
    }

    void flushRepeats(int64_t now)
    {
        if (repeats == 0)
            return;
        const std::string count =
            FormatString("last message repeated %llu times\n", static_cast<unsigned long long>(repeats));
        repeats = 0;
        emit(now, lastModule.c_str(), count.c_str());
    }

    void emit(int64_t now, const char* module, const char* text)
    {
        const std::string prefix = FormatString("%lld %16s: ", static_cast<long long>(now), module);
        const uint64_t size = prefix.size() + strlen(text);
        if (written > 0 && written + size > limit)
            rotate();
        if (!file)
            return;
        fputs(prefix.c_str(), file);
        fputs(text, file);
        fflush(file);
        written += size;
    }

    // The full file moves aside and a fresh one begins, as at start. It is moved
    // while still held, so that no other program takes and empties it meanwhile.
    // When its name was lost (the file was moved or deleted, and another program may
    // have taken the name since), or a program started meanwhile has taken the name,
    // this one runs on without a log: any other name could be a log that a program
    // of the folder has written.
    void rotate()
    {
        if (!zarn::platform::IsFileAt(file, openPath)) {
            fputs("The log's name is no longer this file's: no further entries\n", file);
            fclose(file);
            file = nullptr;
            openError = ENOENT;
            refusedPath = openPath;
            withoutLog = true;
            written = 0;
            return;
        }
        std::rename(openPath.c_str(), (openPath + ".1").c_str());
        FILE* full = file;
        file = zarn::platform::OpenExclusiveForWriting(openPath, nullptr);
        if (!file) {
            openError = errno;
            refusedPath = openPath;
            withoutLog = true;
        }
        fclose(full);
        written = 0;
    }
};

ApplicationLog& theLog()
{
    static ApplicationLog log;
    return log;
}

// Messages of the status codes the platform layer reports; there is no system
// message table on this host.
struct KnownCode {
    uint32_t code;
    const char* text;
};
constexpr KnownCode KnownCodes[] = {
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80070005u, "Access is denied."},
    {0x80070006u, "The handle is invalid."},
    {0x8007000Eu, "Not enough memory resources are available to complete this operation."},
    {0x80070057u, "The parameter is incorrect."},
    {0x80070002u, "The system cannot find the file specified."},
    {0x80070003u, "The system cannot find the path specified."},
};

}  // namespace

void SetLogFilePath(const std::string& path)
{
    ApplicationLog& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.close();
    log.path = path;
    log.withoutLog = false;
}

void SetLogSizeLimit(uint64_t bytes)
{
    ApplicationLog& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.limit = bytes;
}

std::string RotatedLogFilePath()
{
    ApplicationLog& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return (log.file ? log.openPath : log.path) + ".1";
}

std::string OpenLogFile(std::string* why, std::string* refused)
{
    ApplicationLog& log = theLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.open())
        return log.openPath;
    if (refused)
        *refused = log.refusedPath;
    if (why)
        *why = zarn::platform::ExclusiveOpenError(log.openError);
    return std::string();
}

void LogText(const char* module, const char* text)
{
    theLog().write(module, text);
}

void LogFormat(const char* module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    theLog().write(module, text.c_str());
}

std::string HResultMessage(HRESULT hr)
{
    const uint32_t code = static_cast<uint32_t>(hr);
    for (const KnownCode& known : KnownCodes)
        if (known.code == code)
            return known.text;
    if (code >= 0x80040201u && code <= 0x8004FFFFu)
        return FormatString("IDispatch error #%d", static_cast<int>(code - 0x80040200u));
    return FormatString("Unknown error 0x%0X", code);
}

bool LogHResult(const char* module, HRESULT hr, const char* operation)
{
    std::string text;
    if (hr == 0)
        text = std::string(operation) + " -> OK\n";
    else if (hr > 0)
        text = std::string(operation) + FormatString(" -> OK (0x%08X)\n", static_cast<uint32_t>(hr));
    else
        text = std::string(operation) +
               FormatString(" -> 0x%08X: ", static_cast<uint32_t>(hr)) + HResultMessage(hr) + "\n";
    theLog().write(module, text.c_str());
    return hr < 0;
}

bool LogHResultFormat(const char* module, HRESULT hr, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string operation = FormatStringV(format, args);
    va_end(args);
    return LogHResult(module, hr, operation.c_str());
}
