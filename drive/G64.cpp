/*
 * Keeps an image's path and bytes and gives them to the drive, if any, when opened.
 */
#include "drive/G64.h"

#include <utility>

#include "drive/IDiscReceiver.h"

G64::G64(std::string path, std::vector<uint8_t> bytes, IDiscReceiver* drive)
    : path_(std::move(path)), bytes_(std::move(bytes)), drive_(drive)
{
}

void G64::open()
{
    if (drive_)
        drive_->insertDisc(path_.c_str(), bytes_.data(), bytes_.size());
}
