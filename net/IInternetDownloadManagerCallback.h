// How a download manager reports the end of a download; implemented by the
// application. Both calls come on the download thread and must not wait for the
// menu thread.
#pragma once

#include <cstdint>
#include <string>

class InternetDownloadManager;

class IInternetDownloadManagerCallback {
public:
    virtual void OnDownloadDone(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                                const std::string& filePath) = 0;
    virtual void OnDownloadError(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                                 const std::string& errorText) = 0;

protected:
    ~IInternetDownloadManagerCallback() = default;
};
