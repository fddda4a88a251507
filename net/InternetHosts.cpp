/*
 * Turns the server settings into addresses to fetch. The settings are read as they stand and
 * judged only when an address is built: the search and version functions pass each root they use
 * through CheckServiceRoot and append paths to the trimmed result. A refusal comes back as an
 * error text, not as a failed fetch.
 */
#include "net/InternetHosts.h"

#include "core/Configuration.h"
#include "net/InternetUrl.h"

InternetHosts ReadInternetHosts(const ConfigurationMap* serverSection)
{
    InternetHosts hosts;
    if (serverSection) {
        serverSection->GetWString(CSDbRootKey, hosts.csdbRoot);
        serverSection->GetWString(CBM8BitRootKey, hosts.cbm8bitRoot);
        serverSection->GetWString(VersionHostKey, hosts.versionHost);
        serverSection->GetWString(ROMHostKey, hosts.romHost);
    }
    return hosts;
}

bool CheckServiceRoot(const std::string& root, const char* settingKey, std::string& rootOut, std::string& error)
{
    // Slashes and spaces are dropped from the end in any mix, so a root ending in "/ /" loses all
    // three characters. A root of nothing but slashes becomes empty and is reported as not set.
    std::string trimmed = root;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == ' '))
        trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ')
        trimmed.erase(0, 1);
    if (trimmed.empty()) {
        error = std::string("No server is set (setting ") + settingKey + " in section Server)";
        return false;
    }
    UrlParts parts;
    if (!CrackUrl(trimmed, parts) || parts.host.empty()) {
        error = std::string("The server address of ") + settingKey + " is no URL: [" + trimmed + "]";
        return false;
    }
    // An ftp address is refused here even on the loopback host, although it may split well as a
    // URL.
    const bool secure = parts.schemeNumber == InternetSchemeHttps;
    const bool local = parts.schemeNumber == InternetSchemeHttp && IsLoopbackHost(parts.host);
    if (!secure && !local) {
        error = std::string("The server address of ") + settingKey + " must use https: [" + trimmed + "]";
        return false;
    }
    rootOut = trimmed;
    return true;
}

bool MakeSearchQueries(const InternetHosts& hosts, const std::string& text, std::vector<InternetQuery>& queries,
                       std::string& error)
{
    queries.clear();
    if (text.empty()) {
        error = "No search text";
        return false;
    }
    // Encoding keeps the text inside its own parameter; a plain & in it would begin another one.
    const std::string encoded = PercentEncode(text);
    // Each site has its own error text, so one usable site is enough and the other's refusal goes
    // unreported. Only when both fail are the two reasons joined, one per line.
    std::string root, firstError;
    if (CheckServiceRoot(hosts.csdbRoot, CSDbRootKey, root, firstError))
        queries.push_back({root + "/search/?seinsel=all&search=" + encoded + "&all=1", MakeInternetLinksCSDB(root)});
    std::string secondError;
    if (CheckServiceRoot(hosts.cbm8bitRoot, CBM8BitRootKey, root, secondError))
        queries.push_back({root + "/8bit/commodore/search?query=" + encoded + "&results=1",
                           MakeInternetLinksCBM8Bit(root)});
    if (queries.empty()) {
        error = firstError + "\n" + secondError;
        return false;
    }
    return true;
}

bool MakeVersionUrl(const InternetHosts& hosts, std::string& url, std::string& error)
{
    std::string root;
    if (!CheckServiceRoot(hosts.versionHost, VersionHostKey, root, error))
        return false;
    // The root has lost its trailing slash and the path begins with one, so exactly one stands
    // between them.
    url = root + VersionFilePath;
    return true;
}
