/*
 * Holds fixed tables of C64 addresses with descriptive texts and copies them into the trace and
 * the data bus of an emulated machine. Three separate stores are filled: operation comments and
 * symbols in the SystemTrace, and labels on the entries of the NativeDataBus.
 * AddRomRoutineComments does the first and needs just a trace; AddSystemSymbols does the other two
 * and needs a Computer that already has its bus. Neither calls the other, so a machine that wants
 * all the texts needs both calls. The tables are constant and are only read here.
 */
#include "machine/C64Symbols.h"

#include "core/NativeDataBus.h"
#include "core/SymbolDefinition.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"

namespace {

// One address with one text, the row type of RoutineComments. The text belongs to that exact
// address and not to the routine's whole body, which is why a long routine such as the serial send
// has several rows, among them 0xED40, 0xED49 and 0xED50.
struct Named {
    // Wide enough to hold the whole 16-bit address space as positive numbers: 0xFFF8 is 65528,
    // which a signed 16-bit field could not take.
    int32_t address;
    // Points to a string literal, which lives as long as the program, so no copy is needed to keep
    // it valid.
    const char* text;
};

// One row of SystemSymbols: a short name without spaces plus a free text that explains it.
// Pointers take two rows, low byte first as the 6502 stores them: a BASIC start of $0801 has $01
// at 0x002B (BasicStartLo) and $08 at 0x002C (BasicStartHi).
struct Symbol {
    int32_t address;
    // Kept unique within the table, so that a name leads to a single address. A new row should
    // follow this, with Lo or Hi telling the halves of a pointer apart.
    const char* label;
    const char* comment;
};

// One row of BusLabels. Unlike a symbol, the same text may cover many addresses, so a buffer or
// table needs one row instead of one per byte. The rows do not overlap, which means no address is
// labelled twice and their order has no effect on the result.
struct LabelRun {
    int32_t first;
    // Inclusive: a single address has first equal to last, and 0x0019 to 0x0021 covers nine bytes,
    // not eight. A row with last below first would label nothing.
    int32_t last;
    const char* text;
};

// Zero-page and system locations, the BASIC idle loop and the CIA ports. Labels of
// two-byte pointers end in Lo and Hi; a label names one address, so the string
// stack ($0019-$0021) has its symbol on its first byte only.
constexpr Symbol SystemSymbols[] = {
    {0x0007, "SearchChar", "Search character"},
    {0x0013, "IODevice", "Current IO device"},
    {0x0014, "BasicDestAdrLo", "Adresse(LO) value for ON, GOTO, GOSUB, LIST"},
    {0x0015, "BasicDestAdrHi", "Adresse(HI) value for ON, GOTO, GOSUB, LIST"},
    {0x0017, "StrStackLo", "String Stack Pointer(LO)"},
    {0x0018, "StrStackHi", "String Stack Pointer(HI)"},
    {0x0019, "StrStack", "String Stack (0x0019-0x0021)"},
    {0x002B, "BasicStartLo", "Basic Start Pointer(LO)"},
    {0x002C, "BasicStartHi", "Basic Start Pointer(HI)"},
    {0x002D, "BasicEndLo", "Basic End Pointer(LO)"},
    {0x002E, "BasicEndHi", "Basic End Pointer(HI)"},
    {0x002F, "VarStartLo", "Array Variables Start Pointer(LO)"},
    {0x0030, "VarStartHi", "Array Variables Start Pointer(HI)"},
    {0x0031, "VarEndLo", "Array Variables End Pointer(LO)"},
    {0x0032, "VarEndHi", "Array Variables End Pointer(HI)"},
    {0x0033, "StrStartLo", "String Variables Start Pointer(LO)"},
    {0x0034, "StrStartHi", "String Variables Start Pointer(HI)"},
    {0x0035, "CurStrLo", "Current String Variable Pointer(LO)"},
    {0x0036, "CurStrHi", "Current String Variable Pointer(HI)"},
    {0x0037, "BasicAreaEndLo", "Basic Area End Pointer(LO)"},
    {0x0038, "BasicAreaEndHi", "Basic Area End Pointer(HI)"},
    {0x0039, "CurBasicLineLo", "Current Basic Line(LO)"},
    {0x003A, "CurBasicLineHi", "Current Basic Line(HI)"},
    {0x0073, "BasicNextByte", "Machine code routine to read next byte from BASIC program or direct command"},
    {0x007A, "BasicCurByteLo", "Pointer(LO) to current byte in BASIC program or direct command"},
    {0x007B, "BasicCurByteHi", "Pointer(HI) to current byte in BASIC program or direct command"},
    {0x00C6, "CharBufCnt", "Chars in buffer"},
    {0x00C7, "RvsScrFlag", "Flag for reverse screen display"},
    {0x00C8, "InpLineLen", "Linelength while input"},
    {0x00C9, "CrsrInpRow", "Row of input cursor"},
    {0x00CA, "CrsrInpCol", "Column of input cursor"},
    {0x00CB, "KeyInpMatrix", "Matrix code of pressed key; $40=No key"},
    {0x00CC, "CrsrVisible", "Cursor visibility switch; 0=On"},
    {0x00CD, "CrsrDelay", "Delay counter for changing cursor; 0=change"},
    {0x00CE, "CrsrChar", "Char below cursor"},
    {0x00CF, "CrsrVisibleFlag", "Cursor 0=invisible 1=visible"},
    {0x00D1, "ScrRowLo", "Current screen row Pointer(LO)"},
    {0x00D2, "ScrRowHi", "Current screen row Pointer(HI)"},
    {0x00D3, "CrsrCol", "Current cursor column"},
    {0x00D4, "CtrlMode", "Control mode (0=off else like after Inst/Del or \")"},
    {0x00D5, "ScrRowLen", "Logical length of screen row"},
    {0x00D6, "CrsrRow", "Current cursor row"},
    {0x00D7, "LastKey", "Last key"},
    {0x00D8, "Inserts", "Remaining Inserts"},
    {0x0302, "BasicIdleAdrLo", "Execution address of BASIC idle loop"},
    {0x0303, "BasicIdleAdrHi", "Execution address of BASIC idle loop"},
    {0xA480, "BasicIdleJmp", "Jump to Basic idle loop"},
    {0xA483, "BasicIdle", "Basic idle loop"},
    {0xA560, "StmToBuffer", "Get statement into buffer"},
    {0xDC00, "DataPortA1", "Data A Keyboard Column Matrix"},
    {0xDC01, "DataPortB1", "Data A Keyboard Row Matrix"},
    {0xDC02, "PortDirA1", "Direction A Keyboard Column Matrix"},
    {0xDC03, "PortDirB1", "Direction A Keyboard Row Matrix"},
    {0xDD00, "DataPortA2", "Data A Serial Bus and VIC"},
    {0xDD01, "DataPortB2", "Data A RS232"},
    {0xDD02, "PortDirA2", "Direction A Serial Bus and VIC"},
    {0xDD03, "PortDirB2", "Direction A RS232"},
    {0xFFCF, "InputChar", "Input char on current device"},
};

// A run of addresses that carry one label.
constexpr LabelRun BusLabels[] = {
    {0x0000, 0x0000, "Direction of 6510 ports"},
    {0x0001, 0x0001, "State of 6510 ports"},
    {0x0007, 0x0007, "Search character"},
    {0x0013, 0x0013, "Active I/O-Device: 0=Directinput, Keyboard, Datasette, RS232, Userport,Screen, Printer, Floppy; INPUT-Comment"},
    {0x0014, 0x0014, "LO Adresse value for ON, GOTO, GOSUB, LIST"},
    {0x0015, 0x0015, "HI Adresse value for ON, GOTO, GOSUB, LIST"},
    {0x0017, 0x0017, "String Stack Ptr LO"},
    {0x0018, 0x0018, "String Stack Ptr HI"},
    {0x0019, 0x0021, "String Stack (0x0019-0x0021)"},
    {0x0022, 0x0025, "Pointers for interpreter"},
    {0x002B, 0x002B, "LO Basic Start"},
    {0x002C, 0x002C, "HI Basic Start"},
    {0x002D, 0x002D, "LO Basic End"},
    {0x002E, 0x002E, "HI Basic End"},
    {0x0037, 0x0037, "LO Pointer of Basic RAM end"},
    {0x0038, 0x0038, "HI Pointer of Basic RAM end"},
    {0x0039, 0x0039, "LO current Basic line number"},
    {0x003A, 0x003A, "HI current Basic line number"},
    {0x007A, 0x007A, "LO Pointer Basic text"},
    {0x007B, 0x007B, "HI Pointer Basic text"},
    {0x00C6, 0x00C6, "Chars in buffer"},
    {0x00C7, 0x00C7, "Flag for reverse screen display"},
    {0x00C8, 0x00C8, "Linelength while input"},
    {0x00C9, 0x00C9, "Row of input cursor"},
    {0x00CA, 0x00CA, "Column of input cursor"},
    {0x00CB, 0x00CB, "Matrix code of pressed key; $40=No key"},
    {0x00CC, 0x00CC, "Cursor visibility switch; 0=On"},
    {0x00CD, 0x00CD, "Delay counter for changing cursor; 0=change"},
    {0x00CE, 0x00CE, "Char below cursor"},
    {0x00CF, 0x00CF, "Cursor 0=invisible 1=visible"},
    {0x00D0, 0x00D0, "Flag for Input of keyboard and Screen"},
    {0x00D1, 0x00D1, "LO-Pointer to current screen row"},
    {0x00D2, 0x00D2, "HI-Pointer to current screen row"},
    {0x00D3, 0x00D3, "Current cursor column"},
    {0x00D4, 0x00D4, "Control mode (0=off else like after Inst/Del or \")"},
    {0x00D5, 0x00D5, "Logical length of screen row"},
    {0x00D6, 0x00D6, "Current cursor row"},
    {0x00D7, 0x00D7, "Last key"},
    {0x00D8, 0x00D8, "Remaining Inserts"},
    {0x00D9, 0x00F0, "Highbytes of screenrow starts (0x00D9-0x00F0)"},
    {0x0100, 0x010A, "Floatingpoint convertion buffer (0x0100-0x010A)"},
    {0x0200, 0x0258, "Basic input buffer (0x0200-0x0258)"},
    {0x0259, 0x0262, "Logical numbers assigned to files (0x0259-0x0262)"},
    {0x0286, 0x0286, "Cursor color"},
    {0x0287, 0x0287, "Character color under cursor"},
    {0x0288, 0x0288, "LO page of screen ram"},
    {0x0314, 0x0314, "LO Pointer of IRQ routine"},
    {0x0315, 0x0315, "HI Pointer of IRQ routine"},
    {0x0316, 0x0316, "LO Pointer of BRK routine"},
    {0x0317, 0x0317, "HI Pointer of BRK routine"},
    {0x0318, 0x0318, "LO Pointer of NMI routine"},
    {0x0319, 0x0319, "HI Pointer of NMI routine"},
};

// Entry points of BASIC and Kernal routines, shown when the CPU fetches there.
constexpr Named RoutineComments[] = {
    {0x0073, "Basic Char-GET"},
    {0x0079, "Basic Char-GOT"},
    {0xA000, "Basic"},
    {0xA437, "Handle error message"},
    {0xA483, "Basic idle loop"},
    {0xA560, "Get statement into buffer"},
    {0xA571, "Get statement into buffer (error number)"},
    {0xA576, "Get statement into buffer (goto end of line)"},
    {0xA57C, "Token cruncher"},
    {0xA587, "Token cruncher - PI"},
    {0xA58E, "Token cruncher - Space"},
    {0xA594, "Token cruncher - Quote Mark"},
    {0xA59C, "Token cruncher - Question Mark"},
    {0xA5A0, "Token cruncher - PRINT Code"},
    {0xA5D4, "Token cruncher - Colon"},
    {0xA5D8, "Token cruncher - DATA Code"},
    {0xA5DF, "Token cruncher - REM Code"},
    {0xA96B, "Get decimal number into $14/$15"},
    {0xAACA, "End statement in buffer and screen"},
    {0xAAD7, "End line on CMD output file"},
    {0xAB1E, "Print string form AY"},
    {0xABF9, "Get line into input buffer"},
    {0xBC9B, "Convert float to a 4 byte signed integer"},
    {0xBDCD, "Print number from AX"},
    {0xE37B, "Basic warm start (Runstop+Restore)"},
    {0xE394, "Basic cold start"},
    {0xE3BF, "Initialise Basic RAM"},
    {0xE422, "Output Power-up Message"},
    {0xE50A, "Read/Set XY cursor position"},
    {0xE518, "Init screen and keyboard"},
    {0xE544, "Clear Screen"},
    {0xE5A0, "Set I/O Defaults"},
    {0xE5B4, "Get character from keyboard buffer"},
    {0xE5CA, "Wait for return from keyboard"},
    {0xE5D6, "Wait for return form keyboard - got a key"},
    {0xE602, "Got a return form keyboard"},
    {0xE610, "Found command"},
    {0xE63A, "Get character from current screen line"},
    {0xE87C, "Set next line number"},
    {0xE891, "Action for return"},
    {0xEA13, "Set cursor flash timing"},
    {0xEA31, "Normal IRQ routine"},
    {0xED09, "Send TALK command to serial bus (Accu=Devicenumber)"},
    {0xED0C, "Send LISTEN command to serial bus (Accu=Devicenumber)"},
    {0xED40, "Send byte at memory address $0095 to serial bus"},
    {0xED49, "Send 'Ready to Send' (Clock Release)"},
    {0xED50, "Check EOI Acknowlege (Data Down -> Data release)"},
    {0xED5A, "Wait Data Down"},
    {0xED5F, "Prepare to send first bit (Clock Down)"},
    {0xED73, "Set bit to send"},
    {0xED7D, "Set 'bit ready' (Clock Release)"},
    {0xED8B, "Prepare to send next bit (Clock Down)"},
    {0xEDA6, "Wait byte acknowledge (Wait Data released)"},
    {0xEDB9, "Send LISTEN secondary address to serial bus (Accu=2nd address)"},
    {0xEDBE, "Release ATN"},
    {0xEDC7, "Send TALK secondary address to serial bus (Accu=2nd address)"},
    {0xEDDD, "Write byte to serial bus (Accu=Byte to send)"},
    {0xEDEF, "Send UNTALK command to serial bus"},
    {0xEDFE, "Send UNLISTEN command to serial bus"},
    {0xEE13, "Read byte from serial bus"},
    {0xEE85, "Set CLOCK OUT to high (Accu)"},
    {0xEE8E, "Set CLOCK OUT to low (Accu)"},
    {0xEE97, "Set DATA OUT to high (Accu)"},
    {0xEEA0, "Set DATA OUT to low (Accu)"},
    {0xEEA9, "Read CLOCK IN and DATA IN (C=DataIn N=ClockIn, Accu:7=ClockIn)"},
    {0xF158, "Input a character"},
    {0xF1AD, "Read byte from serial bus; read $0D, Return, if device status != 0 (Accu=Byte read)"},
    {0xF237, "Define serial bus as standard input"},
    {0xF279, "Define serial bus as standard output"},
    {0xF3D5, "Open file on serial bus"},
    {0xF528, "Send UNTALK and CLOSE command to serial bus"},
    {0xF63F, "Send UNLISTEN and CLOSE command to serial bus"},
    {0xF642, "Close file on serial bus"},
    {0xFCB8, "Set IRQ Vector"},
    {0xFCCA, "Stop Tape Motor"},
    {0xFCE2, "Reset"},
    {0xFCFB, "Initialize screen editor"},
    {0xFD15, "Restore Kernal Vectors"},
    {0xFD1A, "Change Vectors For User"},
    {0xFD50, "Initialise System Constants"},
    {0xFDA3, "Initialise IO (CIA)"},
    {0xFDD5, "Organise Memory for Basic"},
    {0xFDDD, "Enable Interrupt-Timer"},
    {0xFE21, "Set serial bus timeout"},
    {0xFE66, "BRK Handler"},
    {0xFF48, "IRQ Handler"},
    {0xFF5B, "Init Screen Editor"},
    {0xFFCF, "Input char on current device"},
    {0xFFD2, "Output char on current device"},
    {0xFFE4, "Input char"},
    {0xFFEA, "Update Clock"},
    {0xFFF8, "System Start"},
};

}  // namespace

// Gives the trace a comment for each address in RoutineComments. Despite the name, not all of them
// lie in ROM: 0x0073 and 0x0079 are in the zero page, where BASIC keeps its routine for reading
// the next character. To describe another routine, add a row with the address of its first
// instruction; no code has to change.
void AddRomRoutineComments(SystemTrace& trace)
{
    // Only the address and the text are passed, with no word of which memory bank is visible. The
    // comment for 0xA000 is therefore tied to the address, not to the BASIC ROM that normally lies
    // there.
    for (const Named& c : RoutineComments)
        trace.SetOperationComment(c.address, c.text);
}

// Registers the symbols with the trace and then labels the bus. The two tables overlap but neither
// contains the other: the cursor column at 0x00D3 is in both, the CIA ports from 0xDC00 are
// symbols only, and the 6510 port at 0x0001 has a bus label only. A change to the wording of a
// shared address therefore has to be made in both tables.
void AddSystemSymbols(Computer& computer)
{
    // A reference to the computer's own trace, so the symbols land there and not in a copy.
    SystemTrace& trace = computer.getTrace();
    // Every row is marked Predefined, the kind that tells these built-in symbols from others in
    // the same trace. An address such as 0xA483 gets a symbol here and an operation comment from
    // AddRomRoutineComments; the two are set through different calls.
    for (const Symbol& s : SystemSymbols)
        trace.AddSymbol(s.address, s.label, s.comment, SymbolDefinition::Predefined);
    // The pointer is used without a check, so the computer must have its data bus before this
    // function is called.
    NativeDataBus& bus = *computer.getDataBus();
    // Spreads each run over its addresses, one entry at a time. The row 0x00D9 to 0x00F0 sets the
    // same text on 24 entries, one for the high byte of each of the 24 addresses named in it,
    // while a row such as 0x0286 goes round once. The 32-bit counter also lets a run end at
    // 0xFFFF, where a 16-bit one would wrap to 0 and never stop.
    for (const LabelRun& run : BusLabels)
        for (int32_t address = run.first; address <= run.last; ++address)
            bus.entry(address).setLabel(run.text);
}
