// Video recording of the desktop window: the menu's start and stop items, the file
// chosen by a caller (console "rec v", the menu's file item), the recorder's state in
// the menu, and the settings of the section "Recording" they read.
//
// The settings are read from the settings tree at each start, so that a value the
// menu has just written counts at once.
#include <algorithm>
#include <filesystem>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "display/DirectXWindow.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUIElementValue;

namespace {

namespace VideoElement {
constexpr int32_t Start = 1297;
constexpr int32_t StartToFile = 1298;
constexpr int32_t Stop = 1299;
}  // namespace VideoElement

// The timed menu message of a recording that failed.
constexpr int32_t VideoFailedMessage = 24;
constexpr int32_t VideoFailedKind = 2;  // error
constexpr int32_t VideoFailedSeconds = 8;
constexpr int32_t VideoFailedIcon = 431;

}  // namespace

MainApplication::VideoSettings MainApplication::ReadVideoSettings()
{
    VideoSettings video;
    video.folder = dataFolder_;
    video.lastFolder = dataFolder_;
    std::lock_guard<std::mutex> lock(settingsLock_);
    ConfigurationMap* recording = settings_ ? settings_->FindMap("Recording") : nullptr;
    if (!recording)
        return video;
    recording->GetBool("HideMenuOnStart", video.hideMenuOnStart);
    recording->GetBool("HideStopOnMenu", video.hideStopOnMenu);
    recording->GetInt("ResolutionIndex", video.resolutionIndex);
    recording->GetInt("MaxTime", video.maxTimeMinutes);
    recording->GetInt("RecordingInterval", video.interval);
    recording->GetInt("RecordingQuality", video.quality);
    recording->GetWString("RecordingName", video.name);
    recording->GetWString("RecordingPath", video.folder);
    recording->GetWString("LastRecordingPath", video.lastFolder);
    if (video.name.empty())
        video.name = "ZARN";
    // An index from a hand-edited file picks the nearest size there is.
    video.resolutionIndex = std::clamp(video.resolutionIndex, 0, static_cast<int32_t>(VideoSizes.size()) - 1);
    return video;
}

void MainApplication::ShowVideoFailure(const std::string& reason)
{
    LogFormat("Video", "Video recording failed: %s\n", reason.c_str());
    if (menu_)
        menu_->ShowMessage(VideoFailedMessage, VideoFailedKind, VideoFailedSeconds,
                           "The video recording failed\n" + reason, VideoFailedIcon);
}

bool MainApplication::StartVideo(const std::string& folder, const std::string& name, double seconds,
                                 const VideoSettings& video)
{
    if (!window_) {
        ShowVideoFailure("there is no window to record");
        return false;
    }
    // The pictures follow the sound player's samples (also without a sound device).
    if (!HasVideoSound()) {
        ShowVideoFailure("no sound player runs, whose samples would time the pictures");
        return false;
    }
    const VideoSize& size = VideoSizes[static_cast<size_t>(video.resolutionIndex)];
    // A start that fails says why through OnRecordingFailed.
    return window_->StartEncoding(folder, name, seconds, size.width, size.height, video.interval,
                                  video.quality / 100.0);
}

bool MainApplication::StartVideoRecording(const std::string& path, int32_t seconds)
{
    VideoSettings video = ReadVideoSettings();
    if (seconds < 0)
        seconds = video.maxTimeMinutes * 60;
    const std::filesystem::path file(path);
    const std::string folder = file.parent_path().string();
    if (!folder.empty())
        video.lastFolder = folder;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        lastRecordingFolder_ = video.lastFolder;
        if (settings_) {
            ConfigurationMap* recording = settings_->FindMap("Recording");
            if (!recording)
                recording = settings_->AddMap("Recording");
            recording->SetWString("LastRecordingPath", video.lastFolder);
        }
    }
    if (video.hideMenuOnStart && menu_)
        menu_->SetMenuState(ZARNMenu::MenuState::Closed);
    // The file's name comes from the name part, the date and the time; the given
    // extension is not used.
    return StartVideo(video.lastFolder, file.stem().string(), seconds, video);
}

bool MainApplication::StartVideoFromMenu()
{
    // The menu closes as asked even when there is nothing to record.
    const VideoSettings video = ReadVideoSettings();
    if (video.hideMenuOnStart && menu_)
        menu_->SetMenuState(ZARNMenu::MenuState::Closed);
    return StartVideo(video.folder, video.name, video.maxTimeMinutes * 60.0, video);
}

void MainApplication::StopVideoRecording()
{
    if (window_)
        window_->StopEncoding();
}

bool MainApplication::IsVideoRecording() const
{
    return window_ && window_->IsEncoding();
}

// The recorder's state in the menu: the start items while idle, stop while recording.
void MainApplication::OnRecordingStarted()
{
    Post(VideoElement::Start, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
    Post(VideoElement::StartToFile, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
    Post(VideoElement::Stop, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
}

void MainApplication::OnRecordingStopped(int32_t)
{
    Post(VideoElement::Start, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
    Post(VideoElement::StartToFile, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
    Post(VideoElement::Stop, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
}

void MainApplication::OnRecordingFailed(int32_t result, const std::string& reason)
{
    ShowVideoFailure(FormatString("%s (0x%08X)", reason.c_str(), static_cast<uint32_t>(result)));
    OnRecordingStopped(result);
}

void MainApplication::DetachVideoCapture()
{
    {
        std::lock_guard<std::mutex> lock(audioPlayerLock_);
        if (audioPlayer_) {
            std::lock_guard<std::recursive_mutex> playerLock(audioPlayer_->GetLock());
            audioPlayer_->SetCapture(nullptr);
        }
    }
    audioCapture_ = nullptr;
}
