// The servers the internet services talk to. They are settings (section "Server"
// of ZARN.ini), empty by default: an empty one means its action says so and
// fetches nothing. Each is a site root such as https://example.org (a trailing
// slash is dropped): https with the certificate checked, plain http only on the
// loopback address (for local mirrors and tests).
#pragma once

#include <string>
#include <vector>

#include "net/InternetQueryManager.h"

class ConfigurationMap;

// Keys in the section "Server".
inline constexpr const char* CSDbRootKey = "CSDbRoot";
inline constexpr const char* CBM8BitRootKey = "CBM8BitRoot";
inline constexpr const char* VersionHostKey = "VersionHost";
inline constexpr const char* ROMHostKey = "ROMHost";

// Fixed paths on the servers.
inline constexpr const char* VersionFilePath = "/Download/App/64/version.txt";
inline constexpr const char* ROMFolderPath = "/Download/ROMs/";

struct InternetHosts {
    std::string csdbRoot;
    std::string cbm8bitRoot;
    std::string versionHost;
    std::string romHost;
};

// The four settings; a missing section or key reads as empty.
InternetHosts ReadInternetHosts(const ConfigurationMap* serverSection);

// Checks a site root and returns it without a trailing slash. False with `error`
// set for an empty root (naming the setting), text that is no URL, a scheme other
// than https, or plain http to a host that is not the loopback address.
bool CheckServiceRoot(const std::string& root, const char* settingKey, std::string& rootOut, std::string& error);

// The searches for a text, the CSDb site first: the text is percent-encoded into
// each service's query. A site whose root is empty or refused is left out; false
// with `error` set when no site is left (or the text is empty).
bool MakeSearchQueries(const InternetHosts& hosts, const std::string& text, std::vector<InternetQuery>& queries,
                       std::string& error);

// The version file's URL on the version host.
bool MakeVersionUrl(const InternetHosts& hosts, std::string& url, std::string& error);
