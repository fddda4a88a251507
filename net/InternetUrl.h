// URLs of the internet services: splitting a URL into the parts a request needs,
// and the escaping rules for what goes into one.
#pragma once

#include <cstdint>
#include <string>

// Scheme numbers; a domain's service kind is the scheme number of its URL.
enum InternetScheme : int32_t {
    InternetSchemeUnknown = 0,  // anything but the three below: never fetched
    InternetSchemeFtp = 1,
    InternetSchemeHttp = 3,
    InternetSchemeHttps = 4,
};

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // an IPv6 address without its brackets
    std::string path;    // escapes kept as written; ends with "?query" unless that is split off
    std::string extra;   // "?query" when asked for, else empty
    uint16_t port = 0;   // the scheme's default when the URL names none
    int32_t schemeNumber = InternetSchemeUnknown;
};

// Splits a URL with a scheme. Characters that may not stand in a URL (spaces,
// controls, bytes above 127) are escaped first. With `splitExtra` false the query
// stays in the path, so a request asks for path and query together. False, with
// `parts` unchanged, for text that is no URL, a host over 255 or a path over 2048
// characters.
bool CrackUrl(const std::string& url, UrlParts& parts, bool splitExtra = false);

// "scheme://host:port" for a request; IPv6 hosts get their brackets back.
std::string MakeUrlOrigin(const UrlParts& parts);

// Every byte except A-Z, a-z, 0-9 and "-._~" as %XX: for text placed into a query.
std::string PercentEncode(const std::string& text);

// Escapes what may not stand in a URL (see CrackUrl); "%" and the URL's
// delimiters stay.
std::string EscapeUrlText(const std::string& url);

// Decodes every %XX with two hexadecimal digits; other text stays as it is.
std::string UnescapeUrl(const std::string& text);

// localhost, 127.0.0.0/8 and ::1.
bool IsLoopbackHost(const std::string& host);
