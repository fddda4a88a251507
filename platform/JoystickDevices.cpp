/*
 * Decides whether a game controller may be present by walking a device folder, opening its nodes
 * and testing the capability bits the kernel reports. Cheaper signs come first: a running joystick
 * subsystem or an environment variable settles the question without a scan. The arrival watcher
 * repeats the scan only after inotify reports a change in the folder, and falls back to the
 * subsystem check alone when the watch could not be set up.
 */
#include "platform/JoystickDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/SdlJoystick.h"

namespace zarn::platform {

namespace {

// The header writes these sizes as plain numbers. The bit tests index the sets with kernel codes,
// so a size that differs from the kernel headers must stop the build.
static_assert(InputDeviceBits{}.keys.size() == KEY_CNT && InputDeviceBits{}.axes.size() == ABS_CNT &&
              InputDeviceBits{}.properties.size() == INPUT_PROP_CNT);

constexpr size_t LongBits = sizeof(unsigned long) * CHAR_BIT;

bool anyIn(const std::bitset<KEY_CNT>& keys, size_t first, size_t last)
{
    for (size_t code = first; code <= last; ++code)
        if (keys.test(code))
            return true;
    return false;
}

// One kind of the device's capability bits (EV_KEY, EV_ABS; 0 for the properties).
template <size_t N>
bool readBits(int fd, int kind, std::bitset<N>& bits)
{
    // Rounded up to whole words, as the kernel fills arrays of unsigned long. With 64-bit words,
    // key code 304 is bit 48 of word 4 (304 / 64 and 304 % 64).
    unsigned long words[(N + LongBits - 1) / LongBits] = {};
    const unsigned long request = kind == 0 ? EVIOCGPROP(sizeof(words)) : EVIOCGBIT(kind, sizeof(words));
    if (::ioctl(fd, request, words) < 0)
        return false;
    for (size_t n = 0; n < N; ++n)
        if ((words[n / LongBits] >> (n % LongBits)) & 1UL)
            bits.set(n);
    return true;
}

bool eventDeviceLooksLikeJoystick(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;  // SDL could not open it either
    InputDeviceBits device;
    const bool read = readBits(fd, EV_KEY, device.keys) && readBits(fd, EV_ABS, device.axes);
    // The result is ignored on purpose: on failure the set stays empty, and the device simply does
    // not count as an accelerometer.
    readBits(fd, 0, device.properties);  // older kernels have none
    ::close(fd);
    return read && LooksLikeJoystick(device);
}

bool openable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

bool LooksLikeJoystick(const InputDeviceBits& device)
{
    const auto& keys = device.keys;
    if (anyIn(keys, BTN_JOYSTICK, BTN_DEAD) || anyIn(keys, BTN_GAMEPAD, BTN_THUMBR) ||
        anyIn(keys, BTN_DPAD_UP, BTN_DPAD_RIGHT) || anyIn(keys, BTN_TRIGGER_HAPPY, BTN_TRIGGER_HAPPY40))
        return true;
    // Reached only without joystick buttons, so the axes must decide. An accelerometer reports X
    // and Y too and is ruled out by its property.
    if (!device.axes.test(ABS_X) || !device.axes.test(ABS_Y) || device.properties.test(INPUT_PROP_ACCELEROMETER))
        return false;
    // Position axes of something that points or is touched.
    return !keys.test(BTN_MOUSE) && !keys.test(BTN_TOUCH) && !keys.test(BTN_STYLUS) && !keys.test(BTN_TOOL_PEN) &&
           !keys.test(BTN_TOOL_FINGER);
}

bool JoystickDeviceIn(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        if (name.rfind("event", 0) == 0)
            found = eventDeviceLooksLikeJoystick(path);
        else if (name.rfind("js", 0) == 0)
            found = openable(path);
    }
    ::closedir(dir);
    return found;
}

bool JoysticksMayBeAttached()
{
    if (JoystickSubsystemRuns())
        return true;
    const char* named = std::getenv("SDL_JOYSTICK_DEVICE");
    return (named && *named) || JoystickDeviceIn("/dev/input");
}

JoystickArrivals::JoystickArrivals(std::string folder) : folder_(std::move(folder))
{
    // Non-blocking, because Arrived reads until nothing is left and would otherwise hang on the
    // last read.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0)
        return;
    // Permissions are often set just after a node appears: a change of them counts.
    if (::inotify_add_watch(watch_, folder_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB) <
        0) {
        ::close(watch_);
        watch_ = -1;
    }
}

JoystickArrivals::~JoystickArrivals()
{
    if (watch_ >= 0)
        ::close(watch_);
}

bool JoystickArrivals::Arrived()
{
    if (JoystickSubsystemRuns())
        return true;
    if (watch_ < 0)
        return false;
    alignas(inotify_event) char events[4096];
    bool changed = false;
    // Drains the whole queue without looking at the events, so a burst of changes costs one scan.
    // The events are then used up: after a scan that finds nothing, the next one waits for another
    // change.
    while (::read(watch_, events, sizeof(events)) > 0)
        changed = true;
    return changed && JoystickDeviceIn(folder_);
}

}  // namespace zarn::platform
