// Names of the 1541 DOS's RAM locations and I/O registers for the drive's data
// bus (trace lines, disassembler, monitor), and comments for the DOS routines that
// the processor prints when it fetches an instruction there with "CPU" at Info.
#include "drive/DiscDrive1541.h"

#include "core/String.h"

namespace {

// Two constant tables pair a drive address with a text, and one function walks each of them once
// to hand the texts to a drive. Data and register locations get their text through the bus entry
// of that address, routine entry points through the drive's setOperationComment. Tables and
// function share no other state, so a new name needs only a new row. The texts are string literals
// and stay valid for the whole run.
struct Label {
    int32_t address;
    const char* text;
};

// A row names a single address: $0300 labels the first byte of buffer #0, not the bytes behind it.
// VIA registers are listed at their lowest address, so the repeat of $1800 at $1810 has no row.
const Label BusLabels[] = {
    {0x0000, "Buffer #0 command and status registers"},
    {0x0001, "Buffer #1 command and status registers"},
    {0x0002, "Buffer #2 command and status registers"},
    {0x0003, "Buffer #3 command and status registers"},
    {0x0004, "Buffer #4 command and status registers"},
    {0x0006, "Buffer #0 track"},
    {0x0007, "Buffer #0 sector"},
    {0x0008, "Buffer #1 track"},
    {0x0009, "Buffer #1 sector"},
    {0x000A, "Buffer #2 track"},
    {0x000B, "Buffer #2 sector"},
    {0x000C, "Buffer #3 track"},
    {0x000D, "Buffer #3 sector"},
    {0x000E, "Buffer #4 track"},
    {0x000F, "Buffer #4 sector"},
    {0x0012, "Disc ID of drive 0, first character"},
    {0x0013, "Disc ID of drive 0, second character"},
    {0x0016, "ID of the last header read, first character"},
    {0x0017, "ID of the last header read, second character"},
    {0x0018, "Track of the last header read"},
    {0x0019, "Sector of the last header read"},
    {0x0022, "Track under the head of drive 0"},
    {0x0030, "Buffer pointer low"},
    {0x0031, "Buffer pointer high"},
    {0x0077, "Listen address"},
    {0x0078, "Talk address"},
    {0x0200, "Command buffer"},
    {0x022A, "DOS command code"},
    {0x0300, "Buffer #0"},
    {0x0400, "Buffer #1"},
    {0x0500, "Buffer #2"},
    {0x0600, "Buffer #3"},
    {0x0700, "Buffer #4"},
    {0x1800, "VIA1 port B: serial bus lines, device address"},
    {0x180C, "VIA1 peripheral control"},
    {0x180D, "VIA1 interrupt flags: ATN"},
    {0x180E, "VIA1 interrupt enable"},
    {0x1C00, "VIA2 port B: stepper, motor, LED, write protect, density, SYNC"},
    {0x1C01, "VIA2 port A: disc data"},
    {0x1C05, "VIA2 timer 1 high: controller interrupt"},
    {0x1C0C, "VIA2 peripheral control: byte ready enable, head mode"},
    {0x1C0D, "VIA2 interrupt flags"},
};

// Each address has to be the first byte of an instruction, because the text is tied to the fetch
// there; an operand's address would not show it.
const Label RoutineComments[] = {
    {0xC146, "DOS: interpret command"},
    {0xE853, "DOS: ATN service"},
    {0xEAA0, "DOS: reset"},
    {0xEBE7, "DOS: end of command, release the bus"},
    {0xEBFF, "DOS: idle loop"},
    {0xF2B0, "Controller: job loop"},
    {0xFE67, "DOS: IRQ"},
    {0xFF01, "DOS: NMI"},
};

}  // namespace

void AddDriveMemoryLabels(DiscDrive1541& drive)
{
    // This is the drive's own bus, so $0200 means the DOS command buffer and not the C64's memory.
    NativeDataBus& bus = *drive.getDataBus();
    for (const Label& label : BusLabels)
        bus.entry(label.address).setLabel(label.text);
    for (const Label& comment : RoutineComments)
        drive.setOperationComment(comment.address, comment.text);
}
