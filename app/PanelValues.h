// PanelValues: the machine values the status panels and SID views show, copied by
// the emulation thread once per frame (MainApplication::PublishPanelValues) so that
// the renderer's thread never reads a running chip.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/PlaybackRecorder.h"

namespace zarn::panels {

struct CpuValues {
    uint64_t cycle = 0;
    uint16_t pc = 0;  // address of the instruction in progress
    uint8_t opcode = 0;
    std::array<uint8_t, 2> operands{};  // the bytes after the opcode
    uint8_t a = 0, x = 0, y = 0, s = 0;
    bool c = false, z = false, i = false, d = false, v = false, n = false;
    bool irqPending = false, nmiPending = false;
};

// CIA 1 and the keyboard matrix.
struct PortValues {
    uint8_t pressedRows = 0;     // port B lines with a key down
    uint8_t pressedColumns = 0;  // port A lines of all keys down
    uint8_t portB = 0xFF;        // $DC01 as the processor would read it
    uint8_t ddrA = 0, latchA = 0;
};

struct RecorderValues {
    uint64_t streamBytes = 0;
    uint64_t frames = 0;         // entries of index row 1
    uint64_t drive8Tracks = 0;   // entries of index row 6
    RecorderState state = RecorderState::Idle;
    PlaybackMode mode = PlaybackMode::None;
    uint64_t sinceStart = 0;     // cycles since the recording's start cycle
};

// What the drive panel reads from the drive itself.
struct DriveValues {
    bool present = false;
    uint8_t sector = 0;  // drive RAM $19
    uint32_t headMode = 0;  // 1 reading, 2 writing
    bool writeProtected = false;
    bool discModified = false;
};

struct SidValues {
    std::array<uint8_t, 0x19> registers{};  // $D400-$D418 as the menu reads them
};

struct PanelValues {
    bool machine = false;  // a C64 published these values
    bool ntsc = false;
    CpuValues cpu;
    PortValues ports;
    bool recorder = false;
    RecorderValues recording;
    std::array<DriveValues, 2> drives;
    SidValues sid;
};

// The drive status the drive notifications keep (drive 8 and 9).
struct DriveStatus {
    bool led = false;
    int32_t halfTrack = 255;  // 255: no head position known
    bool motor = false;
    bool power = false;
    std::string discName;
};

// What the MIDI panel shows.
struct MidiValues {
    bool sent = false, received = false, error = false;
    int32_t channel = 0;  // of the last incoming message, 1..16, 0 before any
    bool sidShown = false, cartridgeShown = false;
    std::string sidTitle = "SID", cartridgeTitle = "Cartridge";
    std::array<int32_t, 3> transposes{}, controlChannels{-1, -1, -1}, playChannels{-1, -1, -1};
    int32_t regControl = 4, regTx = 5, regStatus = 6, regRx = 7;
    int32_t clock = 1, interrupt = 0;
};

// What the 3D template editor panel shows: the renderer's editor state with the
// layer, mode and colour names already looked up, and the panel's format texts
// (menu texts: their conversions are filled by FillPanelFormat, never by printf).
struct TemplatePanelValues {
    bool present = false;  // the desktop window has a template
    std::string layerName, modeName;
    bool layerExists = false;
    std::string transparent1, transparent2;
    bool groupSelected = false;
    int32_t groupPosition = 0, groupCount = 0;  // position counted from 1, 0 when not found
    std::string groupName;
    float xScale1 = 1, yScale1 = 1, xScale2 = 1, yScale2 = 1;
    int32_t zExpand = 0;
    int32_t xTranspose = 0, yTranspose = 0, zTranspose = 0;
    int32_t xRot = 0, yRot = 0, zRot = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // the editor's selected pixel rectangle
};

struct TemplatePanelFormats {
    std::string layer = "Layer: %s", mode = "Mode: %s", transparent = "Transparent: %s, %s",
                group = "Group %d of %d: %s", scale = "Scale: %.2f %.2f %.2f %.2f", expand = "Expand: %d",
                translation = "Move: %.2f %.2f %.2f", rotation = "Rotate: %.1f %.1f %.1f",
                selection = "Selection: %d %d %d %d";
};

}  // namespace zarn::panels
