// Error numbers of the internet requests and their texts.
//
// The numbers are this program's own, except the two wait results that callers
// know from the request contract: 258 (a wait for the transfer's start ran out)
// and 1460 (a read waited too long for data). A failed HTTP status is reported as
// InternetErrorHttpStatusBase + status, whose text is "HTTP <status>".
#pragma once

#include <cstdint>
#include <string>

enum InternetErrorCode : uint32_t {
    InternetErrorNone = 0,
    InternetErrorWaitTimeout = 258,   // the FTP transfer did not start in time
    InternetErrorBadUrl = 1203,       // the URL could not be split into its parts
    InternetErrorStopped = 1223,      // the caller's stop flag ended the transfer
    InternetErrorTimeout = 1460,      // no data for too long
    InternetErrorUnsupportedScheme = 7001,
    InternetErrorResolve = 7002,
    InternetErrorConnect = 7003,
    InternetErrorSecure = 7004,       // TLS handshake or certificate check failed
    InternetErrorSend = 7005,
    InternetErrorReceive = 7006,
    InternetErrorTooLarge = 7007,
    InternetErrorRedirects = 7008,
    InternetErrorRemoteFile = 7009,   // FTP: the server refused the file
    InternetErrorLogin = 7010,
    InternetErrorLocalFile = 7011,    // the temporary file of an FTP transfer
    InternetErrorNoMemory = 7012,
    InternetErrorProtocol = 7013,
    InternetErrorInit = 7014,         // the network library could not start
    InternetErrorTransfer = 7015,     // any other transfer failure
    InternetErrorExcess = 7016,       // more body than its Content-Length
    InternetErrorIncomplete = 7017,   // the body ended before its Content-Length
    InternetErrorHttpStatusBase = 20000,
};

// The code of a failed HTTP status (outside 200..299).
inline uint32_t InternetErrorForHttpStatus(long status)
{
    return InternetErrorHttpStatusBase + static_cast<uint32_t>(status);
}

// The text of a code; empty for 0 and for a number that is not one of ours.
std::string GetInternetErrorText(uint32_t code);

// Writes the text of a non-zero code and a line end to the debugger output.
void LogInternetError(uint32_t code);
