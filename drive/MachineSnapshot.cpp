#include "drive/MachineSnapshot.h"

#include <string>
#include <string_view>

#include "core/Configuration.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "platform/Files.h"

namespace {

constexpr uint32_t MaxDriveMaps = 16;  // "Drive0" to "Drive15" are searched

// Parks the clock for the life of the guard and lets it run again only when it was
// running before: a caller that paused the clock itself keeps it paused.
class ClockPause {
public:
    explicit ClockPause(SystemClock& clock) : clock_(clock)
    {
        const bool wasPaused = clock.IsPaused();
        resume_ = clock.Pause() && !wasPaused;
    }
    ~ClockPause()
    {
        if (resume_)
            clock_.Resume();
    }
    ClockPause(const ClockPause&) = delete;
    ClockPause& operator=(const ClockPause&) = delete;

private:
    SystemClock& clock_;
    bool resume_ = false;
};

bool fail(std::string* error, std::string why)
{
    if (error)
        *error = std::move(why);
    return false;
}

// Fills the tree; the clock is parked by the caller.
void saveMachine(SystemClock& clock, ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8,
                 DiscDrive1541* drive9)
{
    clock.saveConfiguration(*document.AddMap("Clock"));
    if (c64)
        c64->saveConfiguration(*document.AddMap("C64"));
    ConfigurationMap* drives = document.AddMap("DiscDrives");
    for (DiscDrive1541* drive : {drive8, drive9})
        if (drive)
            drive->saveConfiguration(*drives->AddMap(FormatString("Drive%d", drive->getDeviceNumber())));
}

// Calls visit(map name, map, drive) for every "Drive%d" map of the tree whose
// "DeviceNumber" names a given drive (the first that has it), until visit says false.
template <typename Visit>
bool forEachDriveMap(ConfigurationMap& document, DiscDrive1541* drive8, DiscDrive1541* drive9, Visit visit)
{
    ConfigurationMap* drives = document.Find("DiscDrives") ? document.FindMap("DiscDrives") : nullptr;
    if (!drives)
        return true;
    for (uint32_t i = 0; i < MaxDriveMaps; ++i) {
        const std::string name = FormatString("Drive%u", i);
        if (!drives->Find(name))
            continue;
        ConfigurationMap* map = drives->FindMap(name);
        int32_t number = 0;
        if (!map || !map->GetInt("DeviceNumber", number))
            continue;
        for (DiscDrive1541* drive : {drive8, drive9}) {
            if (!drive || drive->getDeviceNumber() != number)
                continue;
            if (!visit(name, *map, *drive))
                return false;
            break;
        }
    }
    return true;
}

// The drive maps, checked before anything is applied: each names drive 8 or 9, no
// drive is named twice, and the bus comes with them. A snapshot holds the drives it was taken with: one that holds
// none of the given drives (taken without drives, or with others) leaves them as they
// are, but one that holds some of them must hold all.
bool driveMapsFit(ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8, DiscDrive1541* drive9,
                  std::string* error)
{
    if (!document.Find("DiscDrives"))
        return true;
    ConfigurationMap* drives = document.FindMap("DiscDrives");
    if (!drives)
        return false;  // a value where the map belongs: the fault says so
    std::string holder[2];  // the map that names drive 8, drive 9
    for (uint32_t i = 0; i < MaxDriveMaps; ++i) {
        const std::string name = FormatString("Drive%u", i);
        if (!drives->Find(name))
            continue;
        const ConfigurationMap* map = drives->FindMap(name);
        int32_t number = 0;
        if (!map || !map->GetInt("DeviceNumber", number))
            return false;
        if (number != 8 && number != 9)
            return map->Refuse("DeviceNumber", FormatString("is out of range: %d (8 or 9)", number));
        std::string& first = holder[number - 8];
        if (!first.empty())
            return map->Refuse("DeviceNumber",
                               FormatString("names drive %d, as \"DiscDrives > %s\" does", number, first.c_str()));
        first = name;
    }
    // The drives talk to the C64 over the bus: a snapshot that holds drives holds the
    // bus's lines too, or the drives would be loaded onto the lines of another moment.
    const bool anyDrive = !holder[0].empty() || !holder[1].empty();
    const ConfigurationMap* computer = document.FindMap("C64");
    if (anyDrive && c64 && c64->getSerialBus() && computer && !computer->Find("SerialBus"))
        return fail(error, "the snapshot's \"C64 > SerialBus\" is missing");
    const bool holds8 = drive8 && !holder[drive8->getDeviceNumber() == 9 ? 1 : 0].empty();
    const bool holds9 = drive9 && !holder[drive9->getDeviceNumber() == 9 ? 1 : 0].empty();
    if (!holds8 && !holds9)
        return true;
    for (DiscDrive1541* drive : {drive8, drive9})
        if (drive && (drive == drive8 ? !holds8 : !holds9))
            return fail(error, FormatString("the snapshot's \"DiscDrives > Drive%d\" is missing", drive->getDeviceNumber()));
    return true;
}

// Every memory block of the tree against its memory's fixed range, before anything
// is applied: a block that does not fit refuses the whole snapshot, named.
bool memoryBlocksFit(ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8, DiscDrive1541* drive9,
                     std::string* error)
{
    std::string block, why;
    const auto refuse = [&](const std::string& where) {
        return fail(error, FormatString("the snapshot's block \"%s > %s\" does not fit: %s", where.c_str(),
                                        block.c_str(), why.c_str()));
    };
    if (c64 && !c64->memoryBlocksFit(*document.FindMap("C64"), &block, &why))
        return refuse("C64");
    return forEachDriveMap(document, drive8, drive9,
                           [&](const std::string& name, ConfigurationMap& map, DiscDrive1541& drive) {
                               return drive.memoryBlocksFit(map, &block, &why) || refuse("DiscDrives > " + name);
                           });
}

// Applies the tree part by part; false when a part refused its values (the parts
// before it are applied already: the caller puts the machine back).
bool applyMachine(SystemClock& clock, ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8,
                  DiscDrive1541* drive9, std::string* error)
{
    ConfigurationMap* clockMap = document.FindMap("Clock");
    if (!clock.loadConfiguration(*clockMap))
        return fail(error, "the snapshot's clock values are out of range");
    if (c64 && !c64->loadConfiguration(*document.FindMap("C64")))
        return fail(error, "the snapshot's C64 values are out of range");
    return forEachDriveMap(document, drive8, drive9, [&](const std::string&, ConfigurationMap& map, DiscDrive1541& drive) {
        return drive.loadConfiguration(map) ||
               fail(error, FormatString("the snapshot's values of drive %d are out of range", drive.getDeviceNumber()));
    });
}

// The loaded standard for every chip, the drives and the clock's pacing; the loaded
// speed for the clock's timer and the sound chip's sample rate.
void applyStandard(SystemClock& clock, Computer* c64, DiscDrive1541* drive8, DiscDrive1541* drive9)
{
    const bool ntsc = c64 ? c64->isNTSC() : clock.IsNTSC();
    clock.SetNTSC(ntsc);
    if (c64) {
        // Not Computer::setNTSC: that also writes the Kernal's flag into RAM, which
        // holds exactly what the snapshot stored.
        c64->getVIC()->setNTSC(ntsc);
        c64->getCIA1().setNTSC(ntsc);
        c64->getCIA2().setNTSC(ntsc);
        c64->getSID()->setNTSC(ntsc);
        c64->getMidiSID().setNTSC(ntsc);
    }
    for (DiscDrive1541* drive : {drive8, drive9})
        if (drive)
            drive->isNTSC = ntsc;
    clock.SetSpeed(clock.GetSpeed());
}

}  // namespace

void SaveSnapshot(SystemClock& clock, ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8,
                  DiscDrive1541* drive9)
{
    ClockPause pause(clock);
    saveMachine(clock, document, c64, drive8, drive9);
}

bool LoadSnapshot(SystemClock& clock, ConfigurationMap& document, Computer* c64, DiscDrive1541* drive8,
                  DiscDrive1541* drive9, std::string* error)
{
    if (!document.FindMap("Clock"))
        return fail(error, "the snapshot has no \"Clock\" map");
    if (c64 && !document.FindMap("C64"))
        return fail(error, "the snapshot has no \"C64\" map");

    ClockPause pause(clock);
    // Every read of the parts' loaders is checked: a key or map they ask for that is
    // missing, a value that is not of its kind or out of its range refuses the whole
    // snapshot, named by the first fault.
    ConfigurationFault fault;
    struct Checked {
        ConfigurationMap& map;
        Checked(ConfigurationMap& m, ConfigurationFault& f) : map(m) { map.CheckReads(&f); }
        ~Checked() { map.CheckReads(nullptr); }
    } checked(document, fault);
    const auto refuse = [&] {
        if (fault.Found())
            fail(error, "the snapshot's " + fault.Text());
        return false;
    };
    if (!driveMapsFit(document, c64, drive8, drive9, error) || fault.Found())
        return refuse();
    if (!memoryBlocksFit(document, c64, drive8, drive9, error) || fault.Found())
        return refuse();
    // The machine as it is, to put back when a part refuses the snapshot's values.
    ConfigurationMap before;
    saveMachine(clock, before, c64, drive8, drive9);
    if (!applyMachine(clock, document, c64, drive8, drive9, error) || fault.Found()) {
        refuse();
        document.CheckReads(nullptr);
        applyMachine(clock, before, c64, drive8, drive9, nullptr);
        applyStandard(clock, c64, drive8, drive9);
        return false;
    }
    applyStandard(clock, c64, drive8, drive9);
    return true;
}

bool SaveSnapshotFile(const std::filesystem::path& path, SystemClock& clock, Computer* c64, DiscDrive1541* drive8,
                      DiscDrive1541* drive9, std::string* error)
{
    ConfigurationFile document(path);
    SaveSnapshot(clock, document, c64, drive8, drive9);
    return document.Save(error);
}

bool IsCompleteConfigurationText(std::string_view text)
{
    if (text.empty() || text.back() != '\n')
        return false;  // the writer ends every line, the last one too
    int64_t depth = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            --depth;  // an empty line closes the open map like "<"
        } else {
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                continue;
            if (line[start] == '>')
                ++depth;
            else if (line[start] == '<')
                --depth;
        }
        if (depth < 0)
            return false;  // more closed than opened: the reader would stop here
    }
    return depth == 0;
}

bool LoadSnapshotFile(const std::filesystem::path& path, SystemClock& clock, Computer* c64, DiscDrive1541* drive8,
                      DiscDrive1541* drive9, std::string* error)
{
    std::string text;
    std::string why;
    if (!zarn::platform::ReadWholeFile(path, ConfigurationMap::MaxTextBytes, text, &why))
        return fail(error, why.empty() ? "the snapshot file cannot be read" : why);
    if (!IsCompleteConfigurationText(text))
        return fail(error, "the snapshot file is cut short (a map is not closed)");
    ConfigurationFile document(path);
    std::string repeated;
    if (!document.Read(std::string_view(text), &why, nullptr, &repeated))
        return fail(error, why);
    // The reader keeps the later of two blocks of one name: the file is not one
    // this program wrote, and which block was meant is unknown.
    if (!repeated.empty())
        return fail(error, "the snapshot holds \"" + repeated + "\" twice");
    // Every snapshot this program writes holds the three maps; without one the file
    // lost its end at a map's boundary.
    if (!document.FindMap("DiscDrives"))
        return fail(error, "the snapshot has no \"DiscDrives\" map");
    return LoadSnapshot(clock, document, c64, drive8, drive9, error);
}
