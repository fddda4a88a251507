// What a disc image needs of the drive it was opened for: taking the disc.
//
// NOT MODELLED YET: the 1541 drive implements this with its insertDisc; until the
// drive exists, images are opened without one (converted and dropped) or with a
// stand-in in the tests.
#pragma once

#include <cstddef>
#include <cstdint>

class IDiscReceiver {
public:
    // Replaces the disc by a G64 image (the mechanics copy it); a null image and
    // length 0 leave the drive without a disc. `name` is shown as the disc's name.
    virtual void insertDisc(const char* name, const uint8_t* image, size_t length) = 0;

protected:
    ~IDiscReceiver() = default;
};
