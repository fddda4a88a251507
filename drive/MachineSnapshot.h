// MachineSnapshot: the whole emulated machine (clock, C64 and the attached drives)
// saved into one configuration tree and restored from it; on disc a `.zarn` file in
// the configuration-tree text format.
//
// Top level of a snapshot tree:
//   Clock                  "Cycles", "Speed", "IsNTSC", "CorrectionCycleCount"
//   C64                    the C64's keys and child maps
//   DiscDrives > Drive%d   one map per drive, named by its device number and holding
//                          "DeviceNumber"; the load matches drives by that value, so a
//                          snapshot of drive 9 alone loads into drive 9 alone.
//
// Both operations park the clock between two cycles (SystemClock::Pause) and leave it
// as they found it. Loading is all or nothing: every read of the parts' loaders is
// checked (ConfigurationMap::CheckReads): a map or key they need that is missing, a
// value that is not of its kind or is out of its range refuses the whole tree, named
// by its place ("C64 > MOS6502 > RegA"), and the machine is put back as it was before
// the load. Keys the format gained later keep their defaults when missing. A tree that
// holds a map of some of the given drives must hold one of each; one that holds none
// of them leaves the drives as they are. A load that succeeds re-applies the loaded PAL or NTSC standard to every chip,
// the drives and the clock's pacing, and re-arms the clock's timer for the loaded
// speed, so that nothing keeps running on the standard it had before.
//
// The C64 and the drives may be absent (null). Other threads: call these from any
// thread but the emulation thread; the clock's pause keeps them apart.
#pragma once

#include <filesystem>
#include <string>

class ConfigurationMap;
class Computer;
class DiscDrive1541;
class SystemClock;

// Fills `document` with "Clock", "C64" (when given) and "DiscDrives" with a "Drive%d"
// map per given drive (replacing maps of those names).
void SaveSnapshot(SystemClock& clock, ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8,
                  DiscDrive1541* drive9);

// Applies a snapshot tree. False, with the machine unchanged and `error` saying why,
// when "Clock" (or "C64" while a C64 is given) is missing, a memory block ("C64 > RAM",
// "DiscDrives > Drive8 > RAM", ...) does not fit its memory's fixed range (the error
// names the block), a map, key or value is missing or wrong (the error names it), or a
// part refuses its values.
// A missing "DiscDrives" map leaves the drives as they are; a drive map whose
// "DeviceNumber" matches no given drive is ignored.
bool LoadSnapshot(SystemClock& clock, ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8,
                  DiscDrive1541* drive9, std::string* error = nullptr);

// The snapshot written as a `.zarn` file: to a temporary file beside the target,
// renamed over it only when every write succeeded (the old file is kept on failure).
bool SaveSnapshotFile(const std::filesystem::path& path, SystemClock& clock, Computer* c64, DiscDrive1541* drive8,
                      DiscDrive1541* drive9, std::string* error = nullptr);

// Reads a `.zarn` file and applies it. The whole file is read and parsed before the
// machine is touched; a file that is unreadable, not a complete tree (cut short: a
// child map left open, or one of "Clock", "C64" or "DiscDrives" missing), holding a
// name twice in one map, or refused by LoadSnapshot gives false with `error` and
// leaves the machine as it was.
bool LoadSnapshotFile(const std::filesystem::path& path, SystemClock& clock, Computer* c64, DiscDrive1541* drive8,
                      DiscDrive1541* drive9, std::string* error = nullptr);

// Whether a configuration text closes every child map it opens (what the writer
// always does): a text cut short leaves one open.
bool IsCompleteConfigurationText(std::string_view text);
