/*
 * Turns numeric request statuses into menu texts: the constructor fills a map from status to text,
 * and later lookups fall back on the state remembered from an earlier call.
 */
#include "net/InternetProgress.h"

#include "menu/GUITextTable.h"
#include "net/InternetRequest.h"

InternetProgress::InternetProgress()
{
    static const std::pair<uint32_t, const char*> Keys[] = {
        {InternetStatusResolvingName, "InternetStateResolvingName"},
        {InternetStatusNameResolved, "InternetStateResolvedName"},
        {InternetStatusConnectingToServer, "InternetStateConnectingServer"},
        {InternetStatusConnectedToServer, "InternetStateConnectedServer"},
        {InternetStatusSendingRequest, "InternetStateSendingRequest"},
        {InternetStatusRequestSent, "InternetStateRequestSend"},
        {InternetStatusReceivingResponse, "InternetStateReceivingResponse"},
        {InternetStatusResponseReceived, "InternetStateResponseReceived"},
        {InternetStatusClosingConnection, "InternetStateClosingConnection"},
        {InternetStatusConnectionClosed, "InternetStateConnectionClosed"},
        {InternetStatusDetectingProxy, "InternetStateDetectedProxy"},
        {InternetStatusRequestComplete, "InternetStateRequestComplete"},
        {InternetStatusRedirect, "InternetStateRedirect"},
    };
    for (const auto& [status, key] : Keys)
        statusTexts_[status] = ZARNMenu::GetGUIText(key);
}

std::string InternetProgress::Text(uint32_t status)
{
    // The lookup leaves the map as it is: operator[] here would add an empty text for an unknown
    // status and wipe the state.
    auto it = statusTexts_.find(status);
    if (it != statusTexts_.end())
        state_ = it->second;
    // The division drops the remainder, so 2047 bytes show as 1KB and anything under 1024 as 0KB.
    return " " + state_ + " - " + std::to_string(bytes_ / 1024) + "KB";
}
