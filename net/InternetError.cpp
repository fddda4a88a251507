/*
 * Turns the request layer's error numbers into sentences, for messages shown to the user and for
 * the debugger output. HTTP failures are recognised by their range and keep their status number;
 * the others are looked up one by one.
 */
#include "net/InternetError.h"

#include "core/String.h"
#include "net/NetDebug.h"

std::string GetInternetErrorText(uint32_t code)
{
    // Only three-digit statuses count: 20404 gives "HTTP 404", while 20099 and 21000 fall through
    // to the switch and come out empty. The lower bound also keeps the subtraction from wrapping
    // below zero.
    if (code >= InternetErrorHttpStatusBase + 100 && code < InternetErrorHttpStatusBase + 1000)
        return FormatString("HTTP %u", code - InternetErrorHttpStatusBase);
    switch (code) {
    case InternetErrorWaitTimeout:
        return "The transfer did not start in time";
    case InternetErrorBadUrl:
        return "The address is not a valid URL";
    case InternetErrorStopped:
        return "The transfer was stopped";
    case InternetErrorTimeout:
        return "The server sent no data in time";
    case InternetErrorUnsupportedScheme:
        return "Only http, https and ftp addresses can be fetched";
    case InternetErrorResolve:
        return "The server name could not be resolved";
    case InternetErrorConnect:
        return "No connection to the server could be made";
    case InternetErrorSecure:
        return "The secure connection failed (certificate or handshake)";
    case InternetErrorSend:
        return "The request could not be sent";
    case InternetErrorReceive:
        return "The connection broke while receiving data";
    case InternetErrorTooLarge:
        return "The response is too large";
    case InternetErrorRedirects:
        return "Too many redirections";
    case InternetErrorRemoteFile:
        return "The server refused the file";
    case InternetErrorLogin:
        return "The server refused the login";
    case InternetErrorLocalFile:
        return "The temporary file could not be written";
    case InternetErrorNoMemory:
        return "Not enough memory for the response";
    case InternetErrorProtocol:
        return "The server's answer could not be understood";
    case InternetErrorInit:
        return "The network library could not be started";
    case InternetErrorTransfer:
        return "The transfer failed";
    case InternetErrorExcess:
        return "The server sent more data than it announced";
    case InternetErrorIncomplete:
        return "The server ended the transfer before all the announced data arrived";
    // Callers append the result to words of their own, so an unknown number leaves their message
    // without a reason but still readable.
    default:
        return std::string();
    }
}

void LogInternetError(uint32_t code)
{
    // Only zero is silent. A non-zero number without a text still writes its line end, which shows
    // as an empty line.
    if (code != 0)
        NetDebugPrint(GetInternetErrorText(code) + "\n");
}
