// OpenAL opened when a sound device is first asked for: a silent run does not load it
// and the sound-server libraries under it.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#define ZARN_OPENAL_ENTRIES(X)                                                                                       \
    X(alBufferData) X(alDeleteBuffers) X(alDeleteSources) X(alDistanceModel) X(alDopplerFactor) X(alGenBuffers)      \
    X(alGenSources) X(alGetError) X(alGetProcAddress) X(alGetSourcei) X(alIsExtensionPresent) X(alSource3f)          \
    X(alSource3i) X(alSourcePause) X(alSourcePlay) X(alSourceQueueBuffers) X(alSourceStop)                           \
    X(alSourceUnqueueBuffers) X(alSourcef) X(alSourcei) X(alcCloseDevice) X(alcCreateContext) X(alcDestroyContext)   \
    X(alcGetError) X(alcGetIntegerv) X(alcGetString) X(alcIsExtensionPresent) X(alcMakeContextCurrent)                \
    X(alcOpenDevice)

namespace zarn::platform {

// The entry points under their own names.
struct OpenAlLibrary {
#define ZARN_OPENAL_FIELD(name) decltype(&::name) name;
    ZARN_OPENAL_ENTRIES(ZARN_OPENAL_FIELD)
#undef ZARN_OPENAL_FIELD
};

// Opens the library on the first call (thread-safe); nullptr when it cannot be opened
// or lacks an entry point (said once on the standard error): no device then opens.
const OpenAlLibrary* OpenAl();

}  // namespace zarn::platform
