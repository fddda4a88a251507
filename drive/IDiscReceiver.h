// What a disc image needs of the drive it was opened for: taking the disc. The 1541
// implements it; an image opened without a drive is converted and dropped.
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
