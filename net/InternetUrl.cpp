/*
 * Splits URLs with libcurl's URL parser and applies the escaping rules by plain byte loops.
 * CrackUrl escapes the raw text, lets curl parse it, copies the parts into a local result and
 * hands that over once the limits are met. MakeUrlOrigin goes the other way, from parts to text.
 * Nothing is kept between calls, and the curl library has to be loaded for CrackUrl alone.
 */
#include "net/InternetUrl.h"

#include <memory>

#include "core/String.h"
#include "net/CurlLibrary.h"

namespace {

constexpr size_t MaxHostLength = 255;
constexpr size_t MaxPathLength = 2048;

// Frees through the loaded library's function table, so a handle may exist only while Curl() is
// not null; CrackUrl checks that before it makes one.
struct UrlHandleDeleter {
    void operator()(CURLU* url) const { Curl()->url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One part of a parsed URL; empty when the URL has none.
std::string getPart(CURLU* url, CURLUPart what, unsigned flags = 0)
{
    char* text = nullptr;
    if (Curl()->url_get(url, what, &text, flags) != CURLUE_OK || !text)
        return std::string();
    // The text belongs to curl, so it is copied before curl's own free releases it.
    std::string result(text);
    Curl()->free(text);
    return result;
}

int32_t schemeNumber(const std::string& scheme)
{
    if (scheme == "ftp")
        return InternetSchemeFtp;
    if (scheme == "http")
        return InternetSchemeHttp;
    if (scheme == "https")
        return InternetSchemeHttps;
    return InternetSchemeUnknown;
}

bool mustEscape(unsigned char c)
{
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return true;
    default:
        // Takes in space and controls below, DEL and all non-ASCII bytes above. "%" is not
        // escaped, so "a%20b" stays as it is and escaping a text twice changes nothing more.
        return c <= 0x20 || c >= 0x7F;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendEscaped(std::string& out, unsigned char c)
{
    static const char Hex[] = "0123456789ABCDEF";
    out += '%';
    // High half first: byte 0xE9 gives Hex[14] and Hex[9], so "%E9".
    out += Hex[c >> 4];
    out += Hex[c & 15];
}

}  // namespace

bool CrackUrl(const std::string& url, UrlParts& parts, bool splitExtra)
{
    if (!Curl())
        return false;
    UrlHandle handle(Curl()->url());
    if (!handle)
        return false;
    const std::string escaped = EscapeUrlText(url);
    // The flag lets schemes curl cannot fetch parse too; they come out as InternetSchemeUnknown.
    // No default scheme is asked for, so text without one fails here.
    if (Curl()->url_set(handle.get(), CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;

    UrlParts result;
    result.scheme = ToLower(getPart(handle.get(), CURLUPART_SCHEME));
    result.schemeNumber = schemeNumber(result.scheme);
    result.host = getPart(handle.get(), CURLUPART_HOST);
    // curl returns an IPv6 host in brackets; they are cut off here and MakeUrlOrigin puts them
    // back.
    if (result.host.size() > 2 && result.host.front() == '[' && result.host.back() == ']')
        result.host = result.host.substr(1, result.host.size() - 2);
    const std::string port = getPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // An unknown scheme without a port yields empty text, which std::stoul would answer with an
    // exception; port 0 stands for "none".
    result.port = port.empty() ? 0 : static_cast<uint16_t>(std::stoul(port));
    result.path = getPart(handle.get(), CURLUPART_PATH);
    if (result.path.empty())
        result.path = "/";
    const std::string query = getPart(handle.get(), CURLUPART_QUERY);
    if (!query.empty()) {
        if (splitExtra)
            result.extra = "?" + query;
        else
            result.path += "?" + query;
    }
    if (result.host.size() > MaxHostLength || result.path.size() > MaxPathLength)
        return false;
    // Assigned only after the last check, so every failure leaves the caller's parts untouched.
    parts = std::move(result);
    return true;
}

std::string MakeUrlOrigin(const UrlParts& parts)
{
    const bool ipv6 = parts.host.find(':') != std::string::npos;
    std::string origin = parts.scheme + "://" + (ipv6 ? "[" + parts.host + "]" : parts.host);
    if (parts.port != 0)
        origin += ":" + std::to_string(parts.port);
    return origin;
}

std::string PercentEncode(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // "%", "/" and "&" are encoded as well, so text must come in unencoded: "%20" would turn
        // into "%2520".
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            out += static_cast<char>(c);
        else
            appendEscaped(out, c);
    }
    return out;
}

std::string EscapeUrlText(const std::string& url)
{
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (mustEscape(c))
            appendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string UnescapeUrl(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "100%" and "5%2" pass through unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // With the loop's own step this passes the whole escape. Decoded text is not read
                // again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool IsLoopbackHost(const std::string& host)
{
    std::string h = ToLower(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h == "::1")
        return true;
    // A dotted IPv4 address in 127.0.0.0/8.
    int octets = 0;
    // -1 means that no digit of the current octet was seen, which makes empty octets as in
    // "127..0.1" fail.
    int value = -1;
    // Runs one past the end so that the end closes the last octet as a dot would.
    for (size_t i = 0; i <= h.size(); ++i) {
        if (i == h.size() || h[i] == '.') {
            if (value < 0 || value > 255)
                return false;
            if (octets == 0 && value != 127)
                return false;
            ++octets;
            value = -1;
        } else if (h[i] >= '0' && h[i] <= '9') {
            value = (value < 0 ? 0 : value * 10) + (h[i] - '0');
            // Checked at each digit, so a long row of digits cannot overflow the value.
            if (value > 255)
                return false;
        } else {
            return false;
        }
    }
    // Short forms such as "127.1" reach only two octets and are not taken as loopback.
    return octets == 4;
}
