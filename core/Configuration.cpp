/*
 * Keeps settings as a tree of named nodes, each a text value or a child map, and turns it into
 * line-based text and back. Setters format their argument and hand it to store, except that data
 * blocks stay raw bytes until their hex text is wanted. Typed getters fetch the node through
 * valueOf and convert leniently; when a fault record is attached to the map or one of its
 * ancestors, they also note there what does not fit. Read parses into a separate map and swaps it
 * in only on success. The file class adds loading and atomic saving, and carries along the tail of
 * a file that the parser did not reach.
 */
#include "core/Configuration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <typeinfo>
#include <vector>

#include "core/String.h"
#include "platform/Files.h"

namespace {

// ---------------------------------------------------------------------------
// Number texts. Reading follows the C library's strto* rules (leading white
// space, optional sign, stop at the first character that does not fit, 0 when no
// digit) but never depends on the process locale.

bool isSpace(char c)
{
    // The six characters are spelled out because std::isspace depends on the locale and is
    // undefined for negative char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The sign is kept apart from the magnitude so that each caller can apply its own limits:
// 2147483648 fits an int32_t only with a minus.
struct Decimal {
    bool negative = false;
    bool overflow = false;   // more than 64 bits of magnitude
    uint64_t magnitude = 0;  // 0 also when no digit was read
};

// Signals no error for text that is no number: "", "-" and "abc" all give magnitude 0, and "12abc"
// gives 12. Callers that must tell these apart combine it with onlyDigits.
Decimal parseDecimal(std::string_view text)
{
    Decimal d;
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        d.negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so the magnitude cannot wrap. With 1844674407370955161 read
        // so far, a 5 still fits (2^64 - 1) and a 6 sets overflow. The flag stays set while later
        // digits are scanned, and the magnitude means nothing from then on, so callers look at the
        // flag as well.
        if (d.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            d.overflow = true;
        else
            d.magnitude = d.magnitude * 10 + digit;
    }
    return d;
}

// strtol: out-of-range values stick at the limits.
int32_t toInt32(std::string_view text)
{
    const Decimal d = parseDecimal(text);
    if (d.negative) {
        if (d.overflow || d.magnitude > 0x80000000u)
            return std::numeric_limits<int32_t>::min();
        // Negated in 64 bits because the magnitude may be 0x80000000, which has no positive
        // int32_t form.
        return static_cast<int32_t>(-static_cast<int64_t>(d.magnitude));
    }
    if (d.overflow || d.magnitude > 0x7FFFFFFFu)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(d.magnitude);
}

// strtoul/strtoull: out-of-range values stick at `max`, a negative value wraps.
uint64_t toUnsigned(std::string_view text, uint64_t max)
{
    const Decimal d = parseDecimal(text);
    if (d.overflow || d.magnitude > max)
        return max;
    // The mask makes the wrap fit the target type, so max must be all one bits: "-1" with max
    // 0xFFFFFFFF gives 4294967295, and "-0" gives 0.
    return d.negative ? (0 - d.magnitude) & max : d.magnitude;
}

// T must be unsigned: its maximum serves toUnsigned both as the limit and as the wrap mask.
template <typename T>
T toUnsignedOf(std::string_view text)
{
    return static_cast<T>(toUnsigned(text, std::numeric_limits<T>::max()));
}

double toDouble(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    // from_chars takes a minus but no plus sign.
    if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-')
        ++i;
    // A plus that was not skipped, as in "+-5" or a lone "+", makes from_chars find no number, so
    // the result is 0 and not -5.
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        // Beyond double's range: go through long double so that 1e999 gives inf
        // and 1e-999 gives 0, as strtod would.
        long double wide = 0;
        auto [wideEnd, wideEc] = std::from_chars(first, last, wide);
        return wideEc == std::errc() ? static_cast<double>(wide) : 0.0;
    }
    return ec == std::errc() ? value : 0.0;
}

// "%f": fixed point with six decimals, without the process locale's decimal comma.
std::string fixedSix(double value)
{
    // The longest fixed text of a double: sign, 309 digits, point, six decimals.
    char buffer[330];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

// Data attributes hold megabytes (a snapshot's frame ring): one table look-up per
// digit and per byte instead of comparisons.
struct HexTables {
    // Signed, so that -1 can mark a non-digit and callers can test for a negative value.
    int8_t value[256];    // a digit's value, -1 for any other character
    char digits[256][2];  // a byte as two upper-case digits
    constexpr HexTables() : value(), digits()
    {
        constexpr char Digits[] = "0123456789ABCDEF";
        for (int c = 0; c < 256; ++c) {
            value[c] = -1;
            // The high half comes first: byte 0xA7 becomes 'A', '7'.
            digits[c][0] = Digits[c >> 4];
            digits[c][1] = Digits[c & 0x0F];
        }
        for (int d = 0; d < 10; ++d)
            value['0' + d] = static_cast<int8_t>(d);
        for (int d = 0; d < 6; ++d) {
            value['A' + d] = static_cast<int8_t>(10 + d);
            value['a' + d] = static_cast<int8_t>(10 + d);
        }
    }
};
constexpr HexTables Hex;

int hexDigit(char c)
{
    // Without the cast, a character from 0x80 up would be a negative index where char is signed.
    return Hex.value[static_cast<uint8_t>(c)];
}

void appendHex(std::string& out, const std::string& bytes)
{
    // Appends behind what out already holds, growing it once and then filling in place. The two
    // strings must be different objects, since the resize would otherwise change the bytes being
    // read.
    const size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* digits = out.data() + start;
    for (const char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        *digits++ = Hex.digits[byte][0];
        *digits++ = Hex.digits[byte][1];
    }
}

// The getters' common rule: false (value untouched) without an attribute, else the
// converted text, whatever it holds.
template <typename T, typename Convert>
bool convertInto(const ConfigurationAttribute* attribute, T& value, Convert convert)
{
    if (!attribute)
        return false;
    // Works on the text form, so an attribute made from bytes is converted from its hex digits.
    // The cast does the final narrowing, for example from double to float in GetFloat.
    value = static_cast<T>(convert(attribute->Value()));
    return true;
}

// ---------------------------------------------------------------------------
// Checked reads: a value must be the whole text the writer makes for its type.

// A value as a fault shows it: long texts (a memory block) are cut.
std::string shown(std::string_view text)
{
    constexpr size_t Longest = 40;
    return text.size() <= Longest ? std::string(text) : std::string(text.substr(0, Longest)) + "...";
}

// Digits only (after one sign where allowed), at least one.
bool onlyDigits(std::string_view text, bool signed_)
{
    // An empty text or a lone sign leaves nothing after i, and the test below refuses it.
    size_t i = signed_ && !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Both checks are needed: parseDecimal alone would accept " 5" and "5x", and onlyDigits knows no
// range. "-2147483648" passes, "2147483648" does not.
bool wholeInt32(std::string_view text)
{
    const Decimal d = parseDecimal(text);
    return onlyDigits(text, true) && !d.overflow && d.magnitude <= (d.negative ? 0x80000000u : 0x7FFFFFFFu);
}

// No sign is allowed, so "-1", which toUnsigned would wrap to a huge number, is refused here.
bool wholeUnsigned(std::string_view text, uint64_t max)
{
    const Decimal d = parseDecimal(text);
    return onlyDigits(text, false) && !d.overflow && d.magnitude <= max;
}

// Starts with a verb because the fault's place stands before it. A byte given as "300" yields "is
// not a whole number from 0 to 255: 300".
std::string notWhole(std::string_view text, long long least, unsigned long long most)
{
    return FormatString("is not a whole number from %lld to %llu: ", least, most) + shown(text);
}

bool wholeDouble(std::string_view text)
{
    double value = 0;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(text.data(), last, value);
    return !text.empty() && ec == std::errc() && end == last && std::isfinite(value);
}


// ---------------------------------------------------------------------------
// Text form.

constexpr uint32_t MaxIndentLevel = 12;
constexpr std::string_view Blanks = "                                       ";  // 39 = 3 * 13
// Write clamps its level to MaxIndentLevel but indents child map lines one level deeper, so 13
// steps of three blanks must exist.
static_assert(Blanks.size() == 3 * (MaxIndentLevel + 1));

std::string_view indentation(uint32_t level)
{
    return Blanks.substr(0, 3 * level);
}

constexpr std::string_view LineEnd = "\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// ConfigurationMap: tree operations

ConfigurationMap::ConfigurationMap(std::string name, ConfigurationMap* parent)
    : parent_(parent), name_(std::move(name))
{
}

// Compares the exact type, so null, an attribute and an instance of a subclass all give null.
// After that test the static_cast is valid.
ConfigurationMap* ConfigurationMap::AsMap(Configuration* node)
{
    return node && typeid(*node) == typeid(ConfigurationMap) ? static_cast<ConfigurationMap*>(node) : nullptr;
}

const ConfigurationMap* ConfigurationMap::AsMap(const Configuration* node)
{
    return AsMap(const_cast<Configuration*>(node));
}

const ConfigurationAttribute* ConfigurationMap::AsAttribute(const Configuration* node)
{
    return node && typeid(*node) == typeid(ConfigurationAttribute)
               ? static_cast<const ConfigurationAttribute*>(node)
               : nullptr;
}

// Looks at direct children only and notes no fault. The returned pointer is borrowed: removing the
// node, or storing another under its name, can end its life.
Configuration* ConfigurationMap::Find(std::string_view name)
{
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second.get();
}

const Configuration* ConfigurationMap::Find(std::string_view name) const
{
    return const_cast<ConfigurationMap*>(this)->Find(name);
}

ConfigurationMap* ConfigurationMap::FindMap(std::string_view name)
{
    // The cast to const picks the overload below, which does the work; without it this method
    // would call itself.
    return const_cast<ConfigurationMap*>(static_cast<const ConfigurationMap*>(this)->FindMap(name));
}

const ConfigurationMap* ConfigurationMap::FindMap(std::string_view name) const
{
    const Configuration* node = Find(name);
    const ConfigurationMap* map = AsMap(node);
    // Only a read under a fault record tells a missing map from a value of that name; otherwise
    // both are just null.
    if (!map && checking())
        note(name, node ? "is a value, not a map" : "is missing");
    return map;
}

// Makes a new, empty map each time: a child already stored under this name, map or value, is
// replaced and not merged. The new map points back to this one, which lets checking and Place
// climb the tree.
ConfigurationMap* ConfigurationMap::AddMap(std::string_view name)
{
    auto map = std::make_shared<ConfigurationMap>(std::string(name), this);
    // Taken before the move below empties the shared pointer.
    ConfigurationMap* result = map.get();
    store(name, std::move(map));
    return result;
}

bool ConfigurationMap::Remove(std::string_view name)
{
    auto it = children_.find(name);
    if (it == children_.end())
        return false;
    children_.erase(it);
    return true;
}

void ConfigurationMap::Clear()
{
    children_.clear();
}

// The setters and AddMap end here, which keeps one node per name: a second store replaces the
// first, even if the kind of node differs.
void ConfigurationMap::store(std::string_view name, std::shared_ptr<Configuration> node)
{
    auto it = children_.find(name);
    if (it != children_.end())
        it->second = std::move(node);
    else
        children_.emplace(std::string(name), std::move(node));
}

// The silent counterpart of valueOf: a missing name or a map gives null and no fault is noted.
const ConfigurationAttribute* ConfigurationMap::findAttribute(std::string_view name) const
{
    return AsAttribute(Find(name));
}

// Climbs from this map to the root and returns the nearest record, so attaching one to a map turns
// on checking for its whole subtree. Null means lenient reading.
ConfigurationFault* ConfigurationMap::checking() const
{
    for (const ConfigurationMap* map = this; map; map = map->parent_)
        if (map->fault_)
            return map->fault_;
    return nullptr;
}

// Built from the inside out, with each ancestor's name put in front. The loop stops at the map
// without a parent, so the root's name is left out: Trace inside Drive inside the root gives
// "Drive > Trace", and the root itself gives "".
std::string ConfigurationMap::Place() const
{
    std::string place;
    for (const ConfigurationMap* map = this; map && map->parent_; map = map->parent_)
        place = place.empty() ? map->name_ : map->name_ + " > " + place;
    return place;
}

void ConfigurationMap::note(std::string_view name, std::string why) const
{
    ConfigurationFault* fault = checking();
    // Writes nothing without a record or once Found() answers true, so later faults do not replace
    // the one already held.
    if (!fault || fault->Found())
        return;
    const std::string place = Place();
    fault->place = place.empty() ? std::string(name) : place + " > " + std::string(name);
    fault->why = std::move(why);
}

// Returns false whether or not a record is attached, so a caller can note a fault and give up in
// one return statement.
bool ConfigurationMap::Refuse(std::string_view name, std::string_view why) const
{
    note(name, std::string(why));
    return false;
}

bool ConfigurationMap::GetIntIn(std::string_view name, int32_t& value, int32_t least, int32_t most) const
{
    int32_t read = 0;
    // Read into a local first, so value stays untouched on refusal. Unlike the plain getters'
    // checks, the range applies even without a fault record: 300 for 0 to 255 returns false. If
    // GetInt has already noted malformed text, that note stays.
    if (!GetInt(name, read))
        return false;
    if (read < least || read > most)
        return Refuse(name, "is out of range: " + std::to_string(read) + " (" + std::to_string(least) + " to " +
                                std::to_string(most) + ")");
    value = read;
    return true;
}

// The way the typed getters reach a value: under a fault record it notes whether the name is
// missing or is a map, and either way returns null.
const ConfigurationAttribute* ConfigurationMap::valueOf(std::string_view name) const
{
    const Configuration* node = Find(name);
    const ConfigurationAttribute* attribute = AsAttribute(node);
    if (!attribute && checking())
        note(name, node ? "is a map, not a value" : "is missing");
    return attribute;
}

// ---------------------------------------------------------------------------
// ConfigurationAttribute

ConfigurationAttribute::ConfigurationAttribute(const uint8_t* data, size_t length)
    : bytes_(reinterpret_cast<const char*>(data), length), fromBytes_(true), textMade_(false)
{
}

const std::string& ConfigurationAttribute::Value() const
{
    // The first call on a data attribute builds the hex text and keeps it, so this const method
    // can write members. appendHex adds to text_, which is still empty at that point.
    if (!textMade_) {
        appendHex(text_, bytes_);
        textMade_ = true;
    }
    return text_;
}

void ConfigurationAttribute::AppendValue(std::string& out) const
{
    // Hex that has not been made yet goes straight into out without being cached, so writing a
    // tree does not leave every data block with a text twice its size.
    if (textMade_)
        out += text_;
    else
        appendHex(out, bytes_);
}

// ---------------------------------------------------------------------------
// ConfigurationMap: typed accessors

void ConfigurationMap::SetString(std::string_view name, std::string_view value)
{
    store(name, std::make_shared<ConfigurationAttribute>(std::string(value)));
}

bool ConfigurationMap::GetString(std::string_view name, std::string& value) const
{
    // An attribute set through SetData gives its hex digits here.
    return convertInto(valueOf(name), value, [](const std::string& text) { return text; });
}

void ConfigurationMap::SetWString(std::string_view name, std::string_view value)
{
    // Stored exactly as SetString does, so a value set by either method can be read by either
    // getter.
    SetString(name, value);
}

bool ConfigurationMap::GetWString(std::string_view name, std::string& value) const
{
    return GetString(name, value);
}

void ConfigurationMap::SetSize(std::string_view name, size_t value)
{
    SetString(name, std::to_string(value));
}

bool ConfigurationMap::GetSize(std::string_view name, size_t& value) const
{
    const ConfigurationAttribute* a = valueOf(name);
    // The check only notes; it does not stop the read. "abc" is noted, yet value becomes 0 and the
    // result is true, so a checked read must look at the record and not just at the result. The
    // text is examined only when a record is attached.
    if (a && checking() && !wholeUnsigned(a->Value(), std::numeric_limits<size_t>::max()))
        note(name, notWhole(a->Value(), 0, std::numeric_limits<size_t>::max()));
    return convertInto(a, value, toUnsignedOf<size_t>);
}

void ConfigurationMap::SetInt(std::string_view name, int32_t value)
{
    SetString(name, std::to_string(value));
}

bool ConfigurationMap::GetInt(std::string_view name, int32_t& value) const
{
    const ConfigurationAttribute* a = valueOf(name);
    // "12x" is noted here and still reads as 12; "9999999999" is noted and reads as 2147483647.
    if (a && checking() && !wholeInt32(a->Value()))
        note(name, notWhole(a->Value(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return convertInto(a, value, toInt32);
}

void ConfigurationMap::SetUInt(std::string_view name, uint32_t value)
{
    SetString(name, std::to_string(value));
}

bool ConfigurationMap::GetUInt(std::string_view name, uint32_t& value) const
{
    const ConfigurationAttribute* a = valueOf(name);
    // Under a record "-1" is noted, though the conversion still wraps it to 4294967295.
    if (a && checking() && !wholeUnsigned(a->Value(), std::numeric_limits<uint32_t>::max()))
        note(name, notWhole(a->Value(), 0, std::numeric_limits<uint32_t>::max()));
    return convertInto(a, value, toUnsignedOf<uint32_t>);
}

void ConfigurationMap::SetByte(std::string_view name, uint8_t value)
{
    // to_string promotes the byte to int, so 65 is stored as "65" and not as the letter A.
    SetString(name, std::to_string(value));
}

bool ConfigurationMap::GetByte(std::string_view name, uint8_t& value) const
{
    // The low 8 bits of the unsigned value: "300" reads as 44.
    const ConfigurationAttribute* a = valueOf(name);
    // Tests the full number against 255 before the mask hides the excess, so "300" is noted
    // although it still reads as 44.
    if (a && checking() && !wholeUnsigned(a->Value(), 0xFF))
        note(name, notWhole(a->Value(), 0, 0xFF));
    return convertInto(a, value, [](std::string_view text) { return toUnsignedOf<uint32_t>(text) & 0xFF; });
}

void ConfigurationMap::SetBool(std::string_view name, bool value)
{
    SetString(name, value ? "1" : "0");
}

bool ConfigurationMap::GetBool(std::string_view name, bool& value) const
{
    // Any number but 0 is true; words such as "true" do not convert and read as false.
    const ConfigurationAttribute* a = valueOf(name);
    // Narrower than the conversion: "2" reads as true but is noted, as SetBool writes only "1" or
    // "0".
    if (a && checking() && a->Value() != "0" && a->Value() != "1")
        note(name, "is not a flag (0 or 1): " + shown(a->Value()));
    return convertInto(a, value, [](std::string_view text) { return toInt32(text) != 0; });
}

void ConfigurationMap::SetUInt64(std::string_view name, uint64_t value)
{
    SetString(name, std::to_string(value));
}

bool ConfigurationMap::GetUInt64(std::string_view name, uint64_t& value) const
{
    const ConfigurationAttribute* a = valueOf(name);
    // With the limit at the type's own maximum, only the overflow flag can refuse a number of
    // plain digits: 18446744073709551616 is noted and reads as 18446744073709551615.
    if (a && checking() && !wholeUnsigned(a->Value(), std::numeric_limits<uint64_t>::max()))
        note(name, notWhole(a->Value(), 0, std::numeric_limits<uint64_t>::max()));
    return convertInto(a, value, toUnsignedOf<uint64_t>);
}

void ConfigurationMap::SetDouble(std::string_view name, double value)
{
    SetString(name, fixedSix(value));
}

bool ConfigurationMap::GetDouble(std::string_view name, double& value) const
{
    const ConfigurationAttribute* a = valueOf(name);
    if (a && checking() && !wholeDouble(a->Value()))
        note(name, "is not a decimal number: " + shown(a->Value()));
    return convertInto(a, value, toDouble);
}

void ConfigurationMap::SetFloat(std::string_view name, float value)
{
    SetString(name, fixedSix(value));
}

bool ConfigurationMap::GetFloat(std::string_view name, float& value) const
{
    const ConfigurationAttribute* a = valueOf(name);
    if (a && checking() && !wholeDouble(a->Value()))
        note(name, "is not a decimal number: " + shown(a->Value()));
    return convertInto(a, value, toDouble);
}

void ConfigurationMap::SetData(std::string_view name, const uint8_t* data, size_t length)
{
    // Stores nothing for null or zero length, so an earlier attribute of this name keeps its old
    // bytes; Remove is the way to drop it.
    if (!data || length == 0)
        return;
    store(name, std::make_shared<ConfigurationAttribute>(data, length));
}

bool ConfigurationMap::GetData(std::string_view name, uint8_t* buffer, size_t length) const
{
    // Leaves before the look-up, so an empty request notes no fault.
    if (!buffer || length == 0)
        return false;
    const ConfigurationAttribute* attribute = valueOf(name);
    if (!attribute)
        return false;
    // Bytes still held in raw form are copied directly, without the detour through hex.
    if (const std::string* bytes = attribute->Bytes()) {
        if (bytes->size() != length && checking())
            note(name, FormatString("holds %zu bytes where %zu belong", bytes->size(), length));
        // Copies the shorter of the two lengths. With 4 bytes stored and a buffer of 8, the last
        // four keep what the caller had there, and the result is still true.
        std::memcpy(buffer, bytes->data(), std::min(length, bytes->size()));
        return true;
    }
    const std::string& text = attribute->Value();
    if (checking()) {
        // The length is judged first, which also catches an odd digit count: 4 bytes must be 8
        // digits.
        if (text.size() != 2 * length)
            note(name, FormatString("holds %zu hex digits where %zu bytes take %zu", text.size(), length, 2 * length));
        else if (std::any_of(text.begin(), text.end(), [](char c) { return hexDigit(c) < 0; }))
            note(name, "holds a character that is no hex digit");
    }
    // Whole pairs first; a character that is no digit makes its byte 0.
    const size_t pairs = std::min(length, text.size() / 2);
    // Digits beyond the buffer are ignored, and a short text leaves the rest of the buffer as it
    // was.
    const char* in = text.data();
    for (size_t out = 0; out < pairs; ++out, in += 2) {
        const int high = hexDigit(in[0]);
        const int low = hexDigit(in[1]);
        // A non-digit is -1, all one bits, so the OR is negative if either half is bad and one
        // test covers both. "A7" gives 10 << 4 | 7 = 0xA7; "G7" gives 0.
        buffer[out] = (high | low) < 0 ? 0 : static_cast<uint8_t>(high << 4 | low);
    }
    // A lone last digit is a byte of that digit's value.
    if (pairs < length && text.size() % 2 == 1) {
        // "ABC" read into four bytes gives 0xAB from the pair and then 0x0C from this digit.
        const int high = hexDigit(text.back());
        buffer[pairs] = static_cast<uint8_t>(high < 0 ? 0 : high);
    }
    return true;
}

// ---------------------------------------------------------------------------
// ConfigurationMap: text form

void ConfigurationMap::Write(std::string& out, uint32_t level) const
{
    // Clamped so that indentation stays within Blanks; maps nested deeper share the same margin.
    // That costs nothing but looks, because Read strips leading blanks and goes by the ">" and "<"
    // lines.
    const uint32_t a = level > MaxIndentLevel ? MaxIndentLevel : level;
    for (const auto& [name, node] : children_) {
        // Nothing is escaped. To come back from Read unchanged, a name must not contain "=" or
        // start with a blank, ">" or "<", and neither name nor value may contain a line feed.
        if (const ConfigurationAttribute* attribute = AsAttribute(node.get())) {
            out += indentation(a);
            out += name;
            out += '=';
            attribute->AppendValue(out);
            out += LineEnd;
        } else if (const ConfigurationMap* map = AsMap(node.get())) {
            out += indentation(a + 1);
            out += '>';
            out += name;
            out += LineEnd;
            // Two levels deeper, as the map's own lines take the level between: values of the top
            // map start at column 0, ">name" after 3 blanks and the values inside it after 6.
            map->Write(out, a + 2);
            out += indentation(a + 1);
            out += '<';
            out += name;
            out += LineEnd;
        }
    }
}

void ConfigurationMap::Write(std::ostream& out, uint32_t level) const
{
    std::string text;
    Write(text, level);
    // Sent in one piece; a failure shows only in the stream's state, which the caller has to test.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool ConfigurationMap::Read(std::string_view text, std::string* error, size_t* stoppedAt, std::string* repeated,
                            std::vector<size_t>* ignored)
{
    // Both reports are emptied before anything can fail, so they hold no results of an earlier
    // read. stoppedAt, in contrast, is written only on success.
    if (repeated)
        repeated->clear();
    if (ignored)
        ignored->clear();
    // The first name stored twice in one map (the later replaces the earlier).
    const auto noteRepeat = [repeated](const ConfigurationMap& map, std::string_view name) {
        // Must run before the new entry is stored, or Find would see that very entry and report
        // every name as repeated.
        if (repeated && repeated->empty() && map.Find(name)) {
            const std::string place = map.Place();
            *repeated = place.empty() ? std::string(name) : place + " > " + std::string(name);
        }
    };
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (text.size() > MaxTextBytes)
        return fail("configuration text is larger than " + std::to_string(MaxTextBytes) + " bytes");
    if (text.find('\0') != std::string_view::npos)
        return fail("configuration text holds a NUL byte (not a text file)");

    // Read into a fresh map so that a malformed text leaves this one untouched. The
    // open maps are kept on a stack instead of recursing, so depth costs no C stack.
    ConfigurationMap scratch(name_, parent_);
    // The last element is the map that lines are added to, the first the top map. Maps still open
    // when the text ends are accepted as they are.
    std::vector<ConfigurationMap*> open{&scratch};
    size_t pos = 0;
    size_t lineStart = 0;
    size_t nodes = 0;
    // The second condition ends the read early once a line closes the top map; the text after it
    // is not parsed.
    while (pos < text.size() && !open.empty()) {
        lineStart = pos;
        size_t lineEnd = text.find('\n', pos);
        std::string_view line;
        if (lineEnd == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, lineEnd - pos);
            pos = lineEnd + 1;
            // Removes one carriage return, so the CRLF that Write makes and plain line feeds both
            // work, and a line of just CRLF counts as empty.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
        }
        ConfigurationMap* current = open.back();
        // An empty line closes the current map just like a "<" line.
        if (line.empty()) {
            // Only a truly empty line gets here; one made of blanks is passed over further down
            // and closes nothing.
            open.pop_back();
            continue;
        }
        const size_t start = line.find_first_not_of(" \t");
        // A line of only blanks is left as it is, so it still has a first character for the
        // line.front() calls below.
        if (start != std::string_view::npos)
            line.remove_prefix(start);
        // Counts entry lines before storing them, so a name repeated many times uses up the limit
        // even though the map keeps a single node for it.
        if ((line.front() == '>' || line.find('=') != std::string_view::npos) && ++nodes > MaxNodes)
            return fail("configuration text holds more than " + std::to_string(MaxNodes) + " entries");
        if (line.front() == '>') {
            // The stack includes the top map, so a limit of 3 would allow children at levels 1, 2
            // and 3 and refuse the fourth.
            if (open.size() > MaxDepth)
                return fail("configuration text nests child maps deeper than " + std::to_string(MaxDepth) +
                            " levels");
            noteRepeat(*current, line.substr(1));
            // A repeated name destroys the earlier child map. That child cannot be on the stack,
            // which holds only the current map and its ancestors, so the open pointers stay valid.
            open.push_back(current->AddMap(line.substr(1)));
        } else if (line.front() == '<') {
            open.pop_back();  // the name after "<" is not compared
        } else {
            // A line of only blanks, without "=" or starting with "=" carries nothing.
            const size_t equals = line.find('=');
            // Splits at the first "=": "Path=a=b" gives the name "Path" and the value "a=b".
            // Blanks next to the "=" or at the line's end are kept.
            if (equals != std::string_view::npos && equals > 0) {
                noteRepeat(*current, line.substr(0, equals));
                current->SetString(line.substr(0, equals), line.substr(equals + 1));
            } else if (ignored && start != std::string_view::npos) {
                // Offsets are added in ascending order, which Load relies on when it turns them
                // into line numbers.
                ignored->push_back(lineStart);
            }
        }
    }

    // The point of no return: the old children go to scratch and are dropped with it. The new
    // top-level maps still name scratch as their parent and must be pointed here before it goes;
    // deeper maps already point to their own parents.
    children_.swap(scratch.children_);
    for (auto& [name, node] : children_)
        if (ConfigurationMap* child = AsMap(node.get()))
            child->parent_ = this;
    // Gives the offset of the line that closed the top map, not of the one after it: for
    // "a=1\n\nb=2" this is 4, the empty line. If the closing line ends the text, nothing was left
    // over and ReadToEnd is given.
    if (stoppedAt)
        *stoppedAt = open.empty() && pos < text.size() ? lineStart : ReadToEnd;
    return true;
}

bool ConfigurationMap::Read(std::istream& in, std::string* error)
{
    std::string text;
    char chunk[65536];
    // The last, partly filled chunk makes read fail yet still delivers bytes, hence the gcount
    // test; without it the end of the text would be lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
        // One chunk over the limit is enough for a refusal, so an endless stream cannot fill the
        // memory.
        if (text.size() > MaxTextBytes)
            break;  // Read(text) reports the size
    }
    return Read(std::string_view(text), error);
}

// ---------------------------------------------------------------------------
// ConfigurationFile

ConfigurationFile::ConfigurationFile(std::filesystem::path path) : path_(std::move(path)) {}

bool ConfigurationFile::Save(std::string* error) const
{
    std::string text;
    Write(text, 0);
    // Puts back the part the last Load did not parse, so saving does not cut it from the file. It
    // begins with the line that closed the top map, so the next Load stops at the same place
    // again.
    text += unread_;
    return zarn::platform::WriteFileAtomic(path_, std::string_view(text), error);
}

bool ConfigurationFile::Load(std::string* error)
{
    std::string text;
    if (!zarn::platform::ReadWholeFile(path_, maxBytes_, text, error))
        return false;
    size_t stoppedAt = ReadToEnd;
    std::vector<size_t> ignored;
    if (!Read(std::string_view(text), error, &stoppedAt, nullptr, &ignored)) {
        if (error)
            *error = path_.string() + ": " + *error;
        return false;
    }
    // Reset only after a successful read: a failed Load leaves the tail and line numbers matching
    // the settings still held.
    unreadLine_ = 0;
    unread_.clear();
    // Offsets become line numbers in one walk (they come in order).
    ignoredLines_.clear();
    size_t line = 1, counted = 0;
    for (const size_t at : ignored) {
        line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                               text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        counted = at;
        ignoredLines_.push_back(line);
    }
    // What follows the line that ended the read counts only when it holds more than
    // blanks and empty lines.
    if (stoppedAt != ReadToEnd && text.find_first_not_of(" \t\r\n", stoppedAt) != std::string::npos) {
        unreadLine_ = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + stoppedAt, '\n'));
        unread_ = text.substr(stoppedAt);
    }
    return true;
}
