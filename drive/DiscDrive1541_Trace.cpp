// DiscDrive1541: what the DOS does, read from its RAM. The job queue at $0000-$0004
// (job code or result per buffer), the command buffer at $0200-$0229 with the
// memory commands M-E, M-W and M-R, and the DOS command code at $022A become trace
// lines of the "Memory" module at level Info. Nothing here changes the emulation.
#include "drive/DiscDrive1541.h"

#include <string>

#include "core/String.h"

namespace {

constexpr int32_t JobQueueFirst = 0x0000, JobQueueLast = 0x0004;
constexpr int32_t CommandBufferFirst = 0x0200, CommandBufferBytes = 42;
constexpr int32_t CommandCode = 0x022A;
static_assert(JobQueueFirst >= DiscDrive1541::TracedRamFirst && CommandCode <= DiscDrive1541::TracedRamLast &&
              CommandBufferFirst + CommandBufferBytes - 1 <= DiscDrive1541::TracedRamLast,
              "onWrite hears only the RAM writes in the traced range");
static_assert(JobQueueLast < DiscDrive1541::UntracedRamFirst && DiscDrive1541::UntracedRamLast < CommandBufferFirst,
              "the untraced RAM lies between the job queue and the command buffer");
constexpr int32_t MemoryWriteMaxBytes = 36;  // what fits behind "M-W" and its header in the buffer

// Job codes by bits 4-6 (bit 7 set: the job waits for the controller).
const char* const JobNames[8] = {"Read Sector",   "Write Sector",  "Verify Sector",
                                 "Fetch Header ID", "Bump Head",   "Execute Code",
                                 "Read Header & Execute Code", "Read Header"};

// Controller results by the low nibble, with the DOS error each one becomes.
const char* const JobResults[16] = {"--,-- (0x00)",     "00,OK (0x01)",        "20,READ ERROR",
                                    "21,READ ERROR",    "22,READ ERROR",       "23,READ ERROR",
                                    "24,READ ERROR",    "25,WRITE ERROR",      "26,WRITE PROTECT ON",
                                    "27,READ ERROR",    "28,READ ERROR",       "29,DISK ID MISMATCH",
                                    "??, 0x0C",         "??, 0x0D",            "??, 0x0E",
                                    "74,DRIVE NOT READY"};

bool standsForItself(int32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

void appendHexByte(std::string& text, int32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    text += '[';
    text += digits[(value >> 4) & 15];
    text += digits[value & 15];
    text += ']';
}

}  // namespace

void DiscDrive1541::onWrite(NativeMemory*, int32_t address, int32_t)
{
    if (!getTrace().IsTraceOn(ModuleMemory, TraceLevel::Info)) [[likely]]
        return;
    if (address >= JobQueueFirst && address <= JobQueueLast)
        traceJob(address);
    else if (address >= CommandBufferFirst && address < CommandBufferFirst + CommandBufferBytes)
        traceCommandBuffer();
    else if (address == CommandCode)
        traceDosCommand();
}

void DiscDrive1541::traceJob(int32_t buffer)
{
    const int32_t job = ram_.peek(JobQueueFirst + buffer);
    getTrace().TraceInfo(ModuleMemory, "Status Buffer %d [%s] [%s]%s", buffer, JobNames[(job >> 4) & 7],
                         JobResults[job & 15], (job & 0x80) ? " Ready" : "");
}

void DiscDrive1541::traceCommandBuffer()
{
    int32_t bytes[CommandBufferBytes];
    std::string text;
    for (int32_t i = 0; i < CommandBufferBytes; ++i) {
        bytes[i] = ram_.peek(CommandBufferFirst + i) & 0xFF;
        if (standsForItself(bytes[i]))
            text += static_cast<char>(bytes[i]);
        else
            appendHexByte(text, bytes[i]);
    }
    SystemTrace& trace = getTrace();
    const std::string_view command = std::string_view(text).substr(0, 3);
    if (command == "M-E") {
        trace.TraceInfo(ModuleMemory, "CommandBuffer[M-E $%02X%02X]", bytes[4], bytes[3]);
    } else if (command == "M-W") {
        const int32_t count = bytes[5];
        std::string data;
        for (int32_t i = 0; i < count && i < MemoryWriteMaxBytes; ++i)
            appendHexByte(data, bytes[6 + i]);
        trace.TraceInfo(ModuleMemory, "CommandBuffer[M-W $%02X%02X %d bytes] %s", bytes[4], bytes[3], count,
                        data.c_str());
    } else if (command == "M-R") {
        // The DOS reads through its bus, so addresses beyond the RAM show the ROM or
        // the VIA registers; a VIA's sensors keep their state for this look.
        const int32_t count = bytes[5];
        const int32_t start = bytes[4] * 256 + bytes[3];
        std::string data;
        peeking_ = true;
        for (int32_t i = 0; i < count; ++i)
            appendHexByte(data, dataBus_.peek((start + i) & 0xFFFF));
        peeking_ = false;
        trace.TraceInfo(ModuleMemory, "CommandBuffer[M-R $%02X%02X %d bytes] %s", bytes[4], bytes[3], count,
                        data.c_str());
    } else {
        trace.TraceInfo(ModuleMemory, "CommandBuffer[%s]", text.c_str());
    }
}

void DiscDrive1541::traceDosCommand()
{
    const int32_t code = ram_.peek(CommandCode) & 0xFF;
    const char* kind = "";
    if (code == 0)
        kind = " (Open)";
    else if (code <= 11)
        kind = " (Dos)";
    else if (code == 12)
        kind = " (Open $)";
    else if (code == 255)
        kind = " (Too long)";
    else if (code >= 128)
        kind = " (B-x)";
    getTrace().TraceInfo(ModuleMemory, "DOS Command[$%02X]%s", code, kind);
}
