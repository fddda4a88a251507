// Menu actions of the sound chip and of MIDI: the SID options, the SID register pages
// (read and written through the SID view, which parks the clock around each access),
// the MIDI ports and mode, the MIDI cartridge's layout, the SID-from-MIDI channels and
// the MIDI file of the SID voices.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "hostio/MIDIReceiver.h"
#include "machine/Computer.h"
#include "menu/GUIElement.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::ValueBool;
using ZARNMenu::ValueInt;
using ZARNMenu::ValueString;

namespace {

namespace SoundElement {
constexpr int32_t OptionsGroup = 1215;
constexpr int32_t FilterModel = 1216;
constexpr int32_t PseudoStereo = 1217;
constexpr int32_t Bias = 1563;
constexpr int32_t FilterPage = 1230;
// The handlers find the voice by subtracting the first id, so the three ids of such a group must
// stay consecutive and in voice order.
constexpr int32_t Gate1 = 1232;       // .. 1234
constexpr int32_t Waveform1 = 1235;   // .. 1237
constexpr int32_t EnvelopePage1 = 1238;  // .. 1240
constexpr int32_t Attack1 = 1241;     // four per voice: attack, decay, sustain, release
// Three voices with four elements each: 1241 + 12 - 1.
constexpr int32_t EnvelopeLast = 1252;
constexpr int32_t Preset1 = 1253;     // .. 1255
constexpr int32_t Volume = 1259;
constexpr int32_t Frequency1 = 1260;  // .. 1262
constexpr int32_t VoicePage1 = 1263;  // .. 1265
constexpr int32_t Route1 = 1266;      // three per voice: route, ring, sync
// Three voices with three boxes each: 1266 + 9 - 1.
constexpr int32_t VoiceBitsLast = 1274;
constexpr int32_t Resonance = 1275;
constexpr int32_t Cutoff = 1276;
constexpr int32_t FilterMode = 1277;
constexpr int32_t Pulse1 = 1281;      // .. 1283
constexpr int32_t MidiIn = 1349;
constexpr int32_t MidiOut = 1350;
constexpr int32_t MidiModeChoice = 1352;
constexpr int32_t CartPreset1 = 1356;  // .. 1359
constexpr int32_t CartControl = 1360;  // control, status, transmit, receive
constexpr int32_t CartIRQ = 1364;
constexpr int32_t CartFreq = 1365;
constexpr int32_t ChannelConfig = 1366;
// The three groups from here to 1375 must follow one another without a gap, because group and
// oscillator are both computed from the distance to this id.
constexpr int32_t Transpose1 = 1367;
constexpr int32_t ControlChannel1 = 1370;
constexpr int32_t PlayChannel1 = 1373;
constexpr int32_t Velocity1 = 1379;  // four per oscillator, five apart
// The fourth box of the third oscillator: 1379 + 2 * 5 + 3.
constexpr int32_t VelocityLast = 1392;
constexpr int32_t MidiFileStart = 1403;
constexpr int32_t MidiFileStop = 1404;
constexpr int32_t MidiFileLength = 1405;
constexpr int32_t MidiFileName = 1406;
constexpr int32_t MidiFileTempo = 1407;
}  // namespace SoundElement

// The field order is the column order of the table below; the handler copies clock into cartFreq
// and interrupt into cartIRQ.
struct SoundCartridgePreset {
    int32_t control, status, transmit, receive, clock, interrupt;
};
// One row per preset button, in the order of the ids from CartPreset1. The last two rows share
// their register layout and differ in clock and interrupt.
constexpr SoundCartridgePreset SoundCartridgePresets[] = {
    {0, 2, 1, 3, 0, 0}, {8, 8, 9, 9, 0, 0}, {4, 6, 5, 7, 1, 0}, {4, 6, 5, 7, 0, 1}};

constexpr uint64_t SoundMidiCyclesPerSecond = 985248;

}  // namespace

// Builds folder/name-date-time.mid with eight digits for the date and six for the time of day. The
// stamp resolves seconds, so two calls with the same name within one second give the same path.
// The name must have passed IsPlainRecordingName: joined as a path, an absolute name would replace
// the folder.
std::string MainApplication::MidiFilePath(const std::string& folder, const std::string& name, std::time_t when)
{
    // Digits only, whatever the locale: the C library's own formatting of a struct tm.
    std::tm local{};
    // Fills the caller's own struct, unlike localtime, whose shared result another thread could
    // overwrite.
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return (std::filesystem::path(folder) / (name + "-" + stamp + ".mid")).string();
}

// The data folder is the starting value and stays the answer when there is no settings document or
// no section "Recording". The caller must not hold settingsLock_, which is taken here.
std::string MainApplication::GetRecordingFolder() const
{
    std::string folder = dataFolder_;
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (ConfigurationMap* recording = settings_ ? settings_->FindMap("Recording") : nullptr)
        recording->GetWString("RecordingPath", folder);
    return folder;
}

// Tries the ids in four stages: single ids, the voices' ranges, the single MIDI ids, then the MIDI
// ranges. The first match returns, so a new id must not fall into an earlier range. An owned id
// gives true even for an ignored event code.
bool MainApplication::OnSoundAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    using namespace SoundElement;
    SIDViewRenderer& sid = sidView_;
    const auto post = [this](int32_t element, int32_t request, ZARNMenu::GUIValuePtr v) {
        Post(element, request, std::move(v));
    };
    const auto midi = [this](const std::function<void(ConfigurationMap&)>& write) { WriteSetting("MIDI", write); };

    // --- options ---
    switch (id) {
    case OptionsGroup:
        if (code == GUICode::GroupEntering) {
            // These values stand when no settings document exists; otherwise they are passed to
            // the reads below as the starting values.
            int32_t model = 1, bias = 2;
            bool stereo = false;
            {
                // The inner block frees the lock before the members are set and the menu requests
                // are posted, so nothing is posted while the settings are locked.
                std::lock_guard<std::mutex> lock(settingsLock_);
                if (settings_) {
                    settings_->GetInt("Resonance", model);
                    settings_->GetBool("SIDPseudoStereo", stereo);
                    settings_->GetInt("SIDBias", bias);
                }
            }
            sidFilterModel_ = model, sidPseudoStereo_ = stereo, sidBias_ = bias;
            post(FilterModel, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(model));
            post(PseudoStereo, MenuRequest::Ticked, GUIElementValue::CreateBool(stereo));
            post(Bias, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(bias));
        }
        return true;
    case FilterModel:
        // The model follows the cursor while the list is open.
        if (code == GUICode::ChooseSelecting) {
            sidFilterModel_ = ValueInt(value);
            sid.SetFilterModel(sidFilterModel_);
            // Moving through the open list writes the setting at each selection event, so closing
            // the list needs no handling of its own.
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetInt("Resonance", sidFilterModel_); });
        }
        return true;
    case PseudoStereo:
        if (code == GUICode::CheckChanged) {
            sidPseudoStereo_ = ValueBool(value);
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetBool("SIDPseudoStereo", sidPseudoStereo_); });
            sid.SetPseudoStereo(sidPseudoStereo_);
        }
        return true;
    case Bias:
        // Unlike the filter model, the bias waits until the list is closed.
        if (code == GUICode::ChooseClosed) {
            sidBias_ = ValueInt(value);
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetInt("SIDBias", sidBias_); });
            sid.SetBias(sidBias_);
        }
        return true;
    // --- filter page ---
    case FilterPage:
        // The page is filled from the SID view on entering, because a running program may have
        // changed the registers since the last visit.
        if (code == GUICode::GroupEntering) {
            post(Volume, MenuRequest::NumberValue, GUIElementValue::CreateInt(sid.GetVolume()));
            post(Resonance, MenuRequest::NumberValue, GUIElementValue::CreateInt(sid.GetResonance()));
            post(Cutoff, MenuRequest::NumberValue, GUIElementValue::CreateInt(sid.GetCutoff()));
            post(FilterMode, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(sid.GetFilterMode()));
        }
        return true;
    case Volume:
        // Acts on steps, so the change is heard while the user is still turning the value; the
        // same holds for resonance and cutoff.
        if (code == GUICode::NumberStepped)
            sid.SetVolume(ValueInt(value));
        return true;
    case Resonance:
        if (code == GUICode::NumberStepped)
            sid.SetResonance(ValueInt(value));
        return true;
    case Cutoff:
        if (code == GUICode::NumberStepped)
            sid.SetCutoff(ValueInt(value));
        return true;
    case FilterMode:
        if (code == GUICode::ChooseSelecting)
            sid.SetFilterMode(ValueInt(value));
        return true;
    default:
        break;
    }

    // --- voice pages ---
    if (id >= VoicePage1 && id < VoicePage1 + 3) {
        if (code == GUICode::GroupEntering) {
            // All elements of a voice page follow from its index. Page 1264 is voice index 1 and
            // fills 1233, 1236, 1261, the three boxes 1269 to 1271, and 1282.
            const int32_t v = id - VoicePage1;
            post(Gate1 + v, MenuRequest::Ticked, GUIElementValue::CreateBool(sid.GetVoiceGate(v)));
            post(Waveform1 + v, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(sid.GetWaveform(v)));
            post(Frequency1 + v, MenuRequest::NumberValue, GUIElementValue::CreateInt(sid.GetFrequency(v)));
            post(Route1 + 3 * v, MenuRequest::Ticked, GUIElementValue::CreateBool(sid.GetFilterRoute(v)));
            post(Route1 + 3 * v + 1, MenuRequest::Ticked, GUIElementValue::CreateBool(sid.GetRingMod(v)));
            post(Route1 + 3 * v + 2, MenuRequest::Ticked, GUIElementValue::CreateBool(sid.GetSync(v)));
            post(Pulse1 + v, MenuRequest::NumberValue, GUIElementValue::CreateInt(sid.GetPulseWidth(v)));
        }
        return true;
    }
    if (id >= Gate1 && id < Gate1 + 3) {
        if (code == GUICode::CheckChanged)
            sid.SetVoiceGate(id - Gate1, ValueBool(value));
        return true;
    }
    if (id >= Waveform1 && id < Waveform1 + 3) {
        if (code == GUICode::ChooseClosed) {
            // The last entry only shows a mix of waveforms, which one choice cannot
            // build: choosing it leaves the voice's waveform bits as they are. The
            // choice then shows what the register holds.
            const int32_t v = id - Waveform1;
            const int32_t index = ValueInt(value);
            // The bound shuts out the mixed entry and a negative index; in both cases the post
            // below still runs and restores the display.
            if (index >= 0 && index < SIDViewRenderer::WaveformCombination)
                sid.SetWaveform(v, index);
            post(id, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(sid.GetWaveform(v)));
        }
        return true;
    }
    if (id >= Frequency1 && id < Frequency1 + 3) {
        if (code == GUICode::NumberStepped)
            sid.SetFrequency(id - Frequency1, ValueInt(value));
        return true;
    }
    if (id >= Pulse1 && id < Pulse1 + 3) {
        if (code == GUICode::NumberStepped)
            sid.SetPulseWidth(id - Pulse1, ValueInt(value));
        return true;
    }
    if (id >= Route1 && id <= VoiceBitsLast) {
        if (code == GUICode::CheckChanged) {
            // The quotient is the voice and the remainder the kind of bit: 1270 lies 4 above
            // Route1, which gives voice index 1 and remainder 1, the ring modulation.
            const int32_t v = (id - Route1) / 3;
            const bool on = ValueBool(value);
            switch ((id - Route1) % 3) {
            case 0: sid.SetFilterRoute(v, on); break;
            case 1: sid.SetRingMod(v, on); break;
            default: sid.SetSync(v, on); break;
            }
        }
        return true;
    }
    // --- envelopes ---
    if (id >= EnvelopePage1 && id < EnvelopePage1 + 3) {
        if (code == GUICode::GroupEntering)
            RefreshEnvelopeElements(id - EnvelopePage1);
        return true;
    }
    if (id >= Attack1 && id <= EnvelopeLast) {
        // Two event codes, because a voice's envelope mixes lists, which report their closing,
        // with a number field, which reports the end of its edit.
        if (code == GUICode::ChooseClosed || code == GUICode::NumberEditEnded) {
            // SetEnvelope takes all four parts at once, so one changed element needs the other
            // three as well. Element 1247 lies 6 above Attack1: voice index 1, part 2, the
            // sustain.
            const int32_t v = (id - Attack1) / 4;
            // Starts at zero, which is what a part keeps if its element is not found or is neither
            // a list nor a number.
            std::array<int32_t, 4> parts{};
            for (int32_t part = 0; part < 4; ++part) {
                const int32_t element = Attack1 + 4 * v + part;
                if (element == id) {
                    // The changed part comes from the event itself, so the result does not depend
                    // on whether the element already shows the new value.
                    parts[static_cast<size_t>(part)] = ValueInt(value);
                    continue;
                }
                auto e = menu_ ? menu_->FindElement(element) : nullptr;
                // The type of the element decides how its value is read, so this loop needs no
                // knowledge of which part is a list and which a number.
                if (auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(e))
                    parts[static_cast<size_t>(part)] = choice->GetSelection();
                else if (auto number = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(e))
                    parts[static_cast<size_t>(part)] = number->GetValue();
            }
            sid.SetEnvelope(v, parts[0], parts[1], parts[2], parts[3]);
            // After a change by hand the preset list returns to its first entry instead of still
            // showing the preset chosen before.
            post(Preset1 + v, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(0));
        }
        return true;
    }
    if (id >= Preset1 && id < Preset1 + 3) {
        if (code == GUICode::ChooseClosed) {
            // The preset is applied first and the four elements are then read back from the SID
            // view, so the page shows the resulting values.
            sid.ApplyEnvelopePreset(id - Preset1, ValueInt(value));
            RefreshEnvelopeElements(id - Preset1);
        }
        return true;
    }

    // --- MIDI ports and mode ---
    MidiSettings& s = midiSettings_;
    switch (id) {
    case MidiIn:
    case MidiOut:
        if (code == GUICode::ChooseClosed) {
            const bool input = id == MidiIn;
            // Entry 0 stands for no device, so the device lists are shifted by one: entry 3 opens
            // port 2 and takes names[2].
            const int32_t index = ValueInt(value);
            const std::vector<std::string>& names = input ? midiReceiveDevices_ : midiSendDevices_;
            std::string name;
            // The old port is closed whatever was chosen; for entry 0 that is all that happens to
            // the port.
            if (midiPort_)
                input ? midiPort_->CloseInput() : midiPort_->CloseOutput();
            (input ? midiReceiveIndex_ : midiSendIndex_) = index;
            if (index > 0) {
                // The casts give both branches the type void and drop the results of the calls.
                if (midiPort_)
                    input ? static_cast<void>(midiPort_->OpenInput(index - 1))
                          : static_cast<void>(midiPort_->OpenOutput(index - 1));
                // Guards against an entry beyond the list of known devices; the name then stays
                // empty.
                if (static_cast<size_t>(index - 1) < names.size())
                    name = names[static_cast<size_t>(index - 1)];
            }
            (input ? midiReceiveDevice_ : midiSendDevice_) = name;
            // The setting keeps the device's name and not its entry number, which would mean
            // another device once the list has changed.
            midi([&](ConfigurationMap& map) { map.SetString(input ? "ReceiveDevice" : "SendDevice", name); });
        }
        return true;
    case MidiModeChoice:
        if (code == GUICode::ChooseClosed) {
            static const char* const Modes[] = {"", "SID", "Cartridge"};
            const int32_t index = ValueInt(value);
            // An index outside the table changes nothing in the mode; the write below then stores
            // the current mode again.
            if (index >= 0 && index <= 2) {
                s.midiMode = Modes[index];
                // The general mode is applied first, then the settings that belong to it: channels
                // and velocities for the SID mode, the register layout for the cartridge.
                ApplyMidiModeSetting();
                if (index == 1) {
                    ApplyMidiSIDSettings();
                    ApplyMidiSIDVelocities();
                } else if (index == 2) {
                    ApplyMidiCartridgeSettings();
                }
            }
            const std::string text = s.midiMode;
            midi([&](ConfigurationMap& map) { map.SetString("MidiMode", text); });
        }
        return true;
    case CartIRQ:
    case CartFreq:
        if (code == GUICode::ChooseClosed) {
            (id == CartIRQ ? s.cartIRQ : s.cartFreq) = ValueInt(value);
            midi([&](ConfigurationMap& map) {
                map.SetInt(id == CartIRQ ? "MidiCartIRQ" : "MidiCartFreq", id == CartIRQ ? s.cartIRQ : s.cartFreq);
            });
            // The cartridge takes the clock and interrupt choice together with its registers, so
            // the whole layout is applied again for one changed value.
            ApplyMidiCartridgeSettings();
        }
        return true;
    case ChannelConfig:
        if (code == GUICode::NumberEditEnded) {
            s.channelConfig = ValueInt(value);
            midi([&](ConfigurationMap& map) { map.SetInt("ChannelConfig", s.channelConfig); });
            ApplyMidiSIDSettings();
        }
        return true;
    // --- MIDI file ---
    case MidiFileStart:
        if (code == GUICode::ButtonPressed)
            StartMidiFile();
        return true;
    case MidiFileStop:
        // Stopping goes straight to the SID, while starting passes through StartMidiFile, which
        // has a name to check and a path to build.
        if (code == GUICode::ButtonPressed && computer_)
            computer_->getSID()->stopMidiRecording();
        return true;
    case MidiFileLength:
        if (code == GUICode::NumberEditEnded) {
            midiFileLength_ = ValueInt(value);
            midi([&](ConfigurationMap& map) { map.SetInt("MidiFileRecordLength", midiFileLength_); });
        }
        return true;
    case MidiFileName:
        if (code == GUICode::TextEditEnded) {
            // Stored as typed. The check for path characters is made in StartMidiFile, so a
            // refused name shows up when the recording is started.
            midiFileName_ = ValueString(value);
            midi([&](ConfigurationMap& map) { map.SetWString("MidiFileRecordName", midiFileName_); });
        }
        return true;
    case MidiFileTempo:
        if (code == GUICode::NumberStepped) {
            midiFileTempo_ = ValueInt(value);
            midi([&](ConfigurationMap& map) { map.SetInt("MidiFileRecordSpeed", midiFileTempo_); });
            // The tempo serves two users: the SID view gets it here at once, a MIDI file when its
            // recording starts.
            sid.SetTempo(static_cast<float>(midiFileTempo_), 5.0f);
        }
        return true;
    default:
        break;
    }
    if (id >= CartPreset1 && id < CartPreset1 + 4) {
        if (code == GUICode::ButtonPressed) {
            // Button 1358 selects row 2: control 4, status 6, transmit 5, receive 7, clock 1,
            // interrupt 0.
            const SoundCartridgePreset& p = SoundCartridgePresets[id - CartPreset1];
            s.cartRegControl = p.control, s.cartRegStatus = p.status, s.cartRegTx = p.transmit;
            s.cartRegRx = p.receive, s.cartFreq = p.clock, s.cartIRQ = p.interrupt;
            // The six values describe one layout and are written in a single call.
            midi([&](ConfigurationMap& map) {
                map.SetInt("MidiCartRegControl", s.cartRegControl);
                map.SetInt("MidiCartRegStatus", s.cartRegStatus);
                map.SetInt("MidiCartRegTx", s.cartRegTx);
                map.SetInt("MidiCartRegRx", s.cartRegRx);
                map.SetInt("MidiCartFreq", s.cartFreq);
                map.SetInt("MidiCartIRQ", s.cartIRQ);
            });
            // A preset changes values that the user did not edit, so their menu elements have to
            // be brought up to date; the single fields below need no such call.
            UpdateMidiCartridgeMenu();
            ApplyMidiCartridgeSettings();
        }
        return true;
    }
    if (id >= CartControl && id < CartControl + 4) {
        if (code == GUICode::NumberEditEnded) {
            // Keys, members and element ids share one order. Slot 2, element 1362, is the transmit
            // register in both arrays; reordering one array alone would store a value under the
            // wrong key.
            static const char* const Keys[] = {"MidiCartRegControl", "MidiCartRegStatus", "MidiCartRegTx",
                                               "MidiCartRegRx"};
            int32_t* const members[] = {&s.cartRegControl, &s.cartRegStatus, &s.cartRegTx, &s.cartRegRx};
            const int32_t slot = id - CartControl;
            *members[slot] = ValueInt(value);
            midi([&](ConfigurationMap& map) { map.SetInt(Keys[slot], *members[slot]); });
            ApplyMidiCartridgeSettings();
        }
        return true;
    }
    if (id >= Transpose1 && id < PlayChannel1 + 3) {
        if (code == GUICode::NumberEditEnded) {
            // Element 1371 lies 4 above Transpose1: group 1, index 1, so it sets
            // controlChannels[1] under the key "ChannelOsc2Control". Element 1368 gives group 0,
            // index 1 and the key "Osc2Transpose".
            const int32_t group = (id - Transpose1) / 3;  // transpose, control, play
            const int32_t v = (id - Transpose1) % 3;
            // The keys count the oscillators from 1, the arrays from 0.
            const std::string n = std::to_string(v + 1);
            std::array<int32_t, 3>& values = group == 0 ? s.transposes : group == 1 ? s.controlChannels : s.playChannels;
            const std::string key =
                group == 0 ? "Osc" + n + "Transpose" : "ChannelOsc" + n + (group == 1 ? "Control" : "Play");
            values[static_cast<size_t>(v)] = ValueInt(value);
            midi([&](ConfigurationMap& map) { map.SetInt(key, values[static_cast<size_t>(v)]); });
            ApplyMidiSIDSettings();
        }
        return true;
    }
    if (id >= Velocity1 && id <= VelocityLast) {
        // Five ids per oscillator, four of them boxes: 1386 lies 7 above Velocity1 and is bit 2 of
        // oscillator index 1, while 1383 and 1388 give the remainder 4 and are gaps.
        const int32_t v = (id - Velocity1) / 5;
        const int32_t bit = (id - Velocity1) % 5;
        if (bit > 3)
            return false;  // the gaps between the oscillators' boxes are not ours
        if (code == GUICode::CheckChanged) {
            int32_t& mask = s.velocities[static_cast<size_t>(v)];
            // Sets or clears one bit and leaves the other boxes alone: with mask 5, unticking bit
            // 2 leaves 1. The whole mask is stored as one number per oscillator.
            mask = ValueBool(value) ? (mask | (1 << bit)) : (mask & ~(1 << bit));
            const std::string key = "ChannelOsc" + std::to_string(v + 1) + "Velocity";
            midi([&](ConfigurationMap& map) { map.SetInt(key, mask); });
            ApplyMidiSIDVelocities();
        }
        return true;
    }
    return false;
}

// Shows a voice's envelope as the SID view reports it, after the page is entered or a preset is
// applied. The voice must be 0 to 2; for voice 2 the elements are 1249 to 1252.
void MainApplication::RefreshEnvelopeElements(int32_t voice)
{
    // Has to equal SoundElement::Attack1, from which OnSoundAction computes the same ids.
    constexpr int32_t Attack1 = 1241;
    SIDViewRenderer& sid = sidView_;
    const int32_t first = Attack1 + 4 * voice;
    Post(first, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(sid.GetAttack(voice)));
    Post(first + 1, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(sid.GetDecay(voice)));
    // The sustain is a number field and takes a value; its three neighbours are lists and take an
    // index.
    Post(first + 2, MenuRequest::NumberValue, GUIElementValue::CreateInt(sid.GetSustain(voice)));
    Post(first + 3, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(sid.GetRelease(voice)));
}

// Starts recording the SID voices into a MIDI file. False means that there is no machine or that
// the name was refused; true means that the start was requested, since no result of the SID's call
// is looked at.
bool MainApplication::StartMidiFile()
{
    if (!computer_)
        return false;
    // The name can come here unchecked from the edit field, so it is tested before it is joined to
    // the folder.
    if (!IsPlainRecordingName(midiFileName_)) {
        ShowErrorMessage("MidiFileRecord", "The MIDI file name \"" + midiFileName_ +
                                               "\" is refused: it may hold no '/', '\\', \"..\" or control characters");
        return false;
    }
    const std::string path = MidiFilePath(GetRecordingFolder(), midiFileName_, std::time(nullptr));
    // The length in seconds becomes a number of cycles, 60 giving 59,114,880. A negative length is
    // raised to 0 first, because the unsigned cast would make it enormous.
    computer_->getSID()->startMidiRecording(path.c_str(), static_cast<uint64_t>(std::max(midiFileLength_, 0)) *
                                                              SoundMidiCyclesPerSecond,
                                            midiFileTempo_);
    return true;
}
