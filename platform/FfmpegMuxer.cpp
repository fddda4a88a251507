/*
 * Passes recording calls on to a backend that comes from a module loaded at run time, so the
 * program starts without that module. The first Open goes through Available to muxerModule, which
 * searches the candidate paths, loads the module and keeps its entry function; Open then calls
 * that function to create backend_. Writing, finishing and aborting are forwarded to this object.
 * The module is shared by the whole process, while each muxer has its own backend.
 */
#include "platform/FfmpegMuxer.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zarn::platform {

namespace {

struct MuxerModule {
    CreateMuxerBackendFunction create = nullptr;
    std::string error;  // why it is missing
};

// Beside the program first (how it is shipped), then where the build put it (the test
// programs live in another folder of the build).
std::vector<std::filesystem::path> moduleCandidates()
{
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    // The link gives the executable's own folder, whatever the working directory is. If it cannot
    // be read, this candidate is left out.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        paths.push_back(self.parent_path() / MuxerModuleFile);
#ifdef ZARN_FFMPEG_MODULE_DIR
    paths.push_back(std::filesystem::path(ZARN_FFMPEG_MODULE_DIR) / MuxerModuleFile);
#endif
    return paths;
}

MuxerModule loadModule()
{
    MuxerModule module;
    // The first candidate that loads and has the entry wins. One that fails leaves its reason in
    // module.error and the search goes on, so a later failure replaces an earlier one; a path that
    // does not exist leaves no reason.
    for (const std::filesystem::path& path : moduleCandidates()) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            continue;
        // Loaded for the program's lifetime: encoders may run until exit.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW resolves the module's functions during loading, so a missing one shows up here
        // and not in the middle of a recording.
        if (!handle) {
            const char* why = dlerror();
            module.error = why ? why : path.string() + " does not load";
            continue;
        }
        if (void* entry = dlsym(handle, MuxerModuleEntry)) {
            module.create = reinterpret_cast<CreateMuxerBackendFunction>(entry);
            module.error.clear();
            return module;
        }
        module.error = path.string() + " has no " + MuxerModuleEntry;
        dlclose(handle);
    }
    if (module.error.empty())
        module.error = std::string(MuxerModuleFile) + " is not installed beside the program";
    return module;
}

const MuxerModule& muxerModule()
{
    // Initialised once, on first use, even if several threads arrive together. A failure is kept
    // too: a module installed afterwards is not found until the program restarts.
    static const MuxerModule module = loadModule();
    return module;
}

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

}  // namespace

FfmpegMuxer::FfmpegMuxer() = default;
FfmpegMuxer::~FfmpegMuxer() = default;

bool FfmpegMuxer::Available(std::string* why)
{
    const MuxerModule& module = muxerModule();
    if (why)
        *why = module.create ? std::string() : "video recording is not available: " + module.error;
    return module.create != nullptr;
}

bool FfmpegMuxer::Open(const std::string& path, const MuxerSettings& settings, std::string* error)
{
    // The backend outlives Finish, Abort and a failed Open, and the next Open uses it again. A
    // non-null backend_ therefore does not mean that a file is open; IsOpen asks the backend.
    if (!backend_) {
        std::string why;
        if (!Available(&why))
            return fail(error, why);
        backend_.reset(muxerModule().create());
        if (!backend_)
            return fail(error, "video recording is not available: out of memory");
    }
    return backend_->Open(path, settings, error);
}

bool FfmpegMuxer::WriteVideo(const uint8_t* top, int32_t width, int32_t height, ptrdiff_t stride,
                             const PicturePlacement* placements, int32_t count, int64_t time, std::string* error)
{
    if (!backend_)
        return fail(error, "WriteVideo: not open");
    return backend_->WriteVideo(top, width, height, stride, placements, count, time, error);
}

bool FfmpegMuxer::WriteAudio(const int16_t* samples, int32_t frames, std::string* error)
{
    if (!backend_)
        return fail(error, "WriteAudio: not open");
    return backend_->WriteAudio(samples, frames, error);
}

bool FfmpegMuxer::Finish(std::string* error)
{
    if (!backend_)
        return fail(error, "Finish: not open");
    return backend_->Finish(error);
}

void FfmpegMuxer::Abort()
{
    if (backend_)
        backend_->Abort();
}

}  // namespace zarn::platform
