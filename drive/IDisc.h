// IDisc: a loaded media image (disc, tape archive, program, cartridge), made by
// OpenMediaImage from the file name. The operations keep this order: open, next
// entry name, load, validity, release, destructor.
#pragma once

#include <cstdint>
#include <string>

class INativeMemory;

// What a load put into memory: [start, end) and whether anything was loaded.
// Disc and cartridge images load nothing and answer {0, 0, false}.
struct MediaLoadResult {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
    bool loaded = false;
};

class IDisc {
public:
    // Called once right after creation: rewinds the directory, or hands a disc to
    // its drive.
    virtual void open() = 0;
    // The next directory entry's name; an empty text when there are no more.
    virtual std::string getNextEntryName() = 0;
    // Loads directory entry `entry` into `memory`.
    virtual MediaLoadResult load(int32_t entry, INativeMemory& memory) = 0;
    // True when the image holds usable file bytes.
    virtual bool isValid() const = 0;
    // Destroys the image; the one release shared by all image classes.
    void release() { delete this; }
    virtual ~IDisc() = default;
};
