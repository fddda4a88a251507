// Saving and restoring a memory: configuration tree and recorder chunk.
#include "core/NativeMemory.h"

bool NativeMemory::loadConfiguration(ConfigurationMap&)
{
    return false;
}

void NativeMemory::saveConfiguration(ConfigurationMap&) {}

void NativeMemory::saveState(PlaybackRecorder&, int32_t) {}

bool NativeMemory::restoreState(PlaybackRecorder&, int32_t)
{
    return false;
}
