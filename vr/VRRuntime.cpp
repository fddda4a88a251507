/*
 * Binds one runtime library for the process, starts and stops it, and hands out its versioned
 * interfaces. LoadVRRuntime or SetVRRuntimeLibrary chooses the library, VRInit then starts it, and
 * VRGetInterface serves later requests through the same cache. One mutex guards the library
 * pointer, the token and the map. It is not recursive, so the helpers that expect it held do not
 * lock, and a backend must not call back into the locking functions from its entry points.
 */
#include "vr/VRRuntime.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vr/VRRuntimeOpenXR.h"
#include "vr/VRRuntimeSim.h"

namespace zarn::vr {

namespace {

struct InterfaceCache {
    std::mutex lock;
    VRRuntimeLibrary* library = nullptr;
    uint32_t token = 0;
    std::map<std::string, void*> interfaces;
};

// A function-local static is built on first use, so it is ready even for a call made during static
// initialisation.
InterfaceCache& Cache()
{
    static InterfaceCache cache;
    return cache;
}

// Empties the cache when the runtime has been started again since it was filled.
void CheckToken(InterfaceCache& cache)
{
    // The caller holds the lock and has checked that a library is bound.
    const uint32_t token = cache.library->GetInitToken();
    if (token != cache.token) {
        cache.interfaces.clear();
        cache.token = token;
    }
}

// Looks up by version text and asks the library only on a miss. The token check comes first, so a
// pointer from an earlier start isn't found.
void* GetCached(InterfaceCache& cache, const char* version, int32_t* error)
{
    CheckToken(cache);
    if (const auto it = cache.interfaces.find(version); it != cache.interfaces.end()) {
        *error = VRInitNone;
        return it->second;
    }
    void* found = cache.library->GetGenericInterface(version, error);
    // Failures are not stored, so the next request asks the library again.
    if (found && *error == VRInitNone)
        cache.interfaces.emplace(version, found);
    return *error == VRInitNone ? found : nullptr;
}

}  // namespace

// The setting wins over the environment variable, and an empty name means "openxr".
VRRuntimeLibrary* LoadVRRuntime(const std::string& setting, int32_t* systemError, std::string* why)
{
    std::string name = setting;
    if (name.empty())
        if (const char* env = std::getenv("ZARN_VR_RUNTIME"))
            name = env;
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    VRRuntimeLibrary* const builtIn[2] = {&VRSimulator::Instance(), &VROpenXR::Instance()};
    // A bound library that is neither built-in singleton must have come from SetVRRuntimeLibrary.
    const bool testBackend = cache.library && cache.library != builtIn[0] && cache.library != builtIn[1];
    std::string reason;
    // Tested before the test backend, so "sim" replaces even that one; with other names a test
    // backend stays.
    if (name == "sim") {
        cache.library = builtIn[0];
    } else if (testBackend) {
        // A backend a test put in place stays.
    } else if (name.empty() || name == "openxr") {
        const std::filesystem::path manifest = FindOpenXRRuntimeManifest(&reason);
        if (manifest.empty()) {
            reason = "no OpenXR runtime found (" + reason + ")";
            cache.library = nullptr;
        } else {
            // The manifest is set before the library is bound, so VRInit can only start it
            // afterwards.
            VROpenXR::Instance().SetManifest(manifest);
            cache.library = builtIn[1];
        }
    } else {
        reason = "\"" + name + "\" is no VR runtime (openxr or sim)";
        cache.library = nullptr;
    }
    *systemError = cache.library ? 0 : ENOENT;
    if (why)
        *why = reason;
    return cache.library;
}

// Interfaces of the previous library must not outlive the switch: the new one could report the
// same token, and CheckToken would then keep them.
void SetVRRuntimeLibrary(VRRuntimeLibrary* library)
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.library = library;
    cache.interfaces.clear();
    cache.token = 0;
}

VRRuntimeLibrary* GetVRRuntimeLibrary()
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.library;
}

// Needs a bound library; without one it reports VRInitNotStarted.
IVRSystem* VRInit(int32_t* error, int32_t applicationType)
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.library) {
        *error = VRInitNotStarted;
        return nullptr;
    }
    *error = VRInitNone;
    // Success is judged by the error value, not by the returned token.
    cache.library->InitInternal2(error, applicationType, nullptr);
    if (*error != VRInitNone)
        return nullptr;
    // Checked after the start, so a mismatch has to shut the runtime down again before returning.
    if (!cache.library->IsInterfaceVersionValid(VRSystemVersion)) {
        cache.library->ShutdownInternal();
        *error = VRInitInterfaceNotFound;
        return nullptr;
    }
    return static_cast<IVRSystem*>(GetCached(cache, VRSystemVersion, error));
}

// The library stays bound, so VRInit can start it again without another load.
void VRShutdown()
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.library)
        cache.library->ShutdownInternal();
}

void* VRGetInterface(const char* version, int32_t* error)
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.library) {
        *error = VRInitNotStarted;
        return nullptr;
    }
    return GetCached(cache, version, error);
}

const char* VRInitErrorText(int32_t error)
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.library)
        return "No runtime library";
    return cache.library->GetVRInitErrorAsEnglishDescription(error);
}

// Compares with the built-in singletons; a test backend, or none at all, gives the neutral "VR".
const char* VRRuntimeName()
{
    InterfaceCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.library == &VROpenXR::Instance())
        return "OpenXR";
    if (cache.library == &VRSimulator::Instance())
        return "simulated VR";
    return "VR";
}

// Takes no lock and returns literals, so a backend can use it while VRInitErrorText holds the
// mutex.
const char* VRInitErrorDescription(int32_t error)
{
    switch (error) {
    case VRInitNone:
        return "No Error (0)";
    case VRInitNotStarted:
        return "Runtime not started (1)";
    case VRInitFileNotFound:
        return "File not found (103)";
    case VRInitInterfaceNotFound:
        return "Interface not found (105)";
    case VRInitNoHeadset:
        return "Headset not found (108)";
    default:
        return "Unknown error";
    }
}

// For 4 x 3 m the corners are (2, 0, -1.5), (-2, 0, -1.5), (-2, 0, 1.5) and (2, 0, 1.5).
void VRPlayAreaCorners(float width, float depth, VRQuad* rect)
{
    const float w = width / 2.0f, d = depth / 2.0f;
    const float corners[4][3] = {{w, 0, -d}, {-w, 0, -d}, {-w, 0, d}, {w, 0, d}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            rect->corners[i].v[j] = corners[i][j];
}

}  // namespace zarn::vr
