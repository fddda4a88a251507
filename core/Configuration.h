// The configuration tree: the one structured store of the program. It holds the
// settings file ZARN.ini, machine snapshots (.zarn), 3D templates (.z3d) and, while
// a snapshot is taken, the state of every emulated object (see IPersistentState).
//
// A tree is made of named maps and named text values. Children of a map are kept in
// byte order of their names (unsigned bytes, a prefix before its extensions: Speed
// before SpeedX, B before a); a name occurs once, and storing under a present name
// replaces the old node whatever its kind, releasing its subtree.
//
// Text format (one node per line, CR LF line ends, no escapes):
//     Name=value                 an attribute; the name ends at the first "="
//        >Child                  opens a child map ...
//           Key=1
//        <Child                  ... and closes it (the name is not compared)
// Indentation is 3 blanks per level: attributes of a map at depth d start after
// 6*d blanks, its ">"/"<" lines after 6*d-3, both capped (36 and 39 blanks) from
// depth 7 on. The reader ignores leading blanks and tabs, lines starting with "="
// and lines without "="; an empty line closes the current map like a "<" line.
// Values must not hold a line break and names must not hold "=" or a line break nor
// start with a blank, a tab, ">" or "<": such nodes do not read back as written.
//
// A tree has no lock: one thread at a time uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The base of every node; the node's kind is its exact class.
class Configuration {
public:
    Configuration() = default;
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;
    virtual ~Configuration() = default;
};

// One text value. It does not know its name: that is the key its parent holds it by.
// A value stored as bytes (SetData) keeps them as they are and makes its text, two
// hex digits a byte, only when asked: a snapshot, and the copy of the machine a load
// keeps to put it back, then move megabytes of frames and memory without encoding
// them, and a text write encodes them once.
class ConfigurationAttribute : public Configuration {
public:
    explicit ConfigurationAttribute(std::string value = {}) : text_(std::move(value)) {}
    ConfigurationAttribute(const uint8_t* data, size_t length);

    // The text; that of bytes is made on the first call and kept.
    const std::string& Value() const;
    void SetValue(std::string value)
    {
        text_ = std::move(value);
        bytes_ = {};
        fromBytes_ = false;
        textMade_ = true;
    }
    // The length of Value(), without making the text of bytes.
    size_t TextSize() const { return fromBytes_ ? 2 * bytes_.size() : text_.size(); }
    // Appends Value() to `out`, without keeping the text of bytes.
    void AppendValue(std::string& out) const;
    // The bytes of a value stored as bytes, else null.
    const std::string* Bytes() const { return fromBytes_ ? &bytes_ : nullptr; }

private:
    mutable std::string text_;
    std::string bytes_;
    bool fromBytes_ = false;
    mutable bool textMade_ = true;
};

// What a checked load found wrong first in a tree (see ConfigurationMap::CheckReads).
struct ConfigurationFault {
    std::string place;  // the maps down from the root and the key: "C64 > MOS6502 > RegA"
    std::string why;    // "is missing", "is out of range: 300 (0 to 255)"

    bool Found() const { return !place.empty(); }
    // "\"C64 > MOS6502 > RegA\" is out of range: 300 (0 to 255)"
    std::string Text() const { return "\"" + place + "\" " + why; }
};

class ConfigurationMap : public Configuration {
public:
    // Children by name; std::less<> compares as unsigned bytes, shorter prefix first.
    using Children = std::map<std::string, std::shared_ptr<Configuration>, std::less<>>;

    // Files larger than this are refused by the readers (a snapshot with a full
    // expansion unit, two discs and the frame buffers is some 20 megabytes).
    static constexpr size_t MaxTextBytes = 64u << 20;
    // Child maps nested deeper than this make a text malformed.
    static constexpr uint32_t MaxDepth = 256;
    // A text that makes more nodes than this is malformed: a whole machine is a few
    // thousand, and every node costs a hundred bytes and more beside its text.
    static constexpr size_t MaxNodes = 1u << 17;
    // What Read reports as the place it stopped when it read the whole text.
    static constexpr size_t ReadToEnd = static_cast<size_t>(-1);

    explicit ConfigurationMap(std::string name = {}, ConfigurationMap* parent = nullptr);

    const std::string& Name() const { return name_; }
    ConfigurationMap* Parent() const { return parent_; }
    const Children& GetChildren() const { return children_; }

    // Exact-class kind tests: a class derived from ConfigurationMap (a file root)
    // does not count as a child map.
    static ConfigurationMap* AsMap(Configuration* node);
    static const ConfigurationMap* AsMap(const Configuration* node);
    static const ConfigurationAttribute* AsAttribute(const Configuration* node);

    // --- Tree operations. The pointers returned are not owning and stay valid until
    // the name is replaced or removed, or the map is emptied or destroyed.
    Configuration* Find(std::string_view name);
    const Configuration* Find(std::string_view name) const;
    // Null when the name is absent or names an attribute.
    ConfigurationMap* FindMap(std::string_view name);
    const ConfigurationMap* FindMap(std::string_view name) const;
    // A new empty child map stored under the name, replacing any node of that name.
    ConfigurationMap* AddMap(std::string_view name);
    // Erases the node of that name with its subtree; false when there was none.
    bool Remove(std::string_view name);
    void Clear();

    // --- Typed accessors. A setter stores a new attribute under the name, replacing
    // any node of that name. A getter returns false, leaving `value` untouched, when
    // the name is absent or names a child map; otherwise it converts the text and
    // returns true, also when the text does not convert (the value is then 0/false).
    void SetString(std::string_view name, std::string_view value);
    bool GetString(std::string_view name, std::string& value) const;
    // Wide text is UTF-8 like all text; kept for callers that think in wide text.
    void SetWString(std::string_view name, std::string_view value);
    bool GetWString(std::string_view name, std::string& value) const;
    void SetSize(std::string_view name, size_t value);
    bool GetSize(std::string_view name, size_t& value) const;
    void SetInt(std::string_view name, int32_t value);
    bool GetInt(std::string_view name, int32_t& value) const;
    void SetUInt(std::string_view name, uint32_t value);
    bool GetUInt(std::string_view name, uint32_t& value) const;
    // Read as an unsigned number reduced to its low 8 bits: "300" reads as 44.
    void SetByte(std::string_view name, uint8_t value);
    bool GetByte(std::string_view name, uint8_t& value) const;
    // Written as 1 or 0; read as a signed number, anything but 0 being true (so the
    // texts "true" and "yes" read as false).
    void SetBool(std::string_view name, bool value);
    bool GetBool(std::string_view name, bool& value) const;
    void SetUInt64(std::string_view name, uint64_t value);
    bool GetUInt64(std::string_view name, uint64_t& value) const;
    // Fixed point with six decimals, "%f" style: 1.5 is stored as 1.500000.
    void SetDouble(std::string_view name, double value);
    bool GetDouble(std::string_view name, double& value) const;
    void SetFloat(std::string_view name, float value);
    bool GetFloat(std::string_view name, float& value) const;
    // Two upper-case hex digits per byte (kept as bytes until the text is asked for).
    // Nothing is stored for no data or length 0.
    void SetData(std::string_view name, const uint8_t* data, size_t length);
    // Fills `buffer` from the front, one byte per digit pair, until the text ends or
    // `length` bytes are filled; bytes beyond the text stay as they were. A pair that
    // is not hex gives 0; a lone last digit gives a byte of that digit's value.
    // False for no buffer or length 0.
    bool GetData(std::string_view name, uint8_t* buffer, size_t length) const;

    // --- Checked reads, for a tree from outside that must be whole (a snapshot).
    // While a root map carries a fault record, every getter and FindMap on a map of
    // its tree notes the first fault there: a name that is absent or of the other kind
    // (value or map), a text that is not wholly a value of the getter's type (a number
    // with other characters, a flag other than 0 or 1, a number beyond its type,
    // digits that are no hex pairs or a block of another length than asked). The
    // getters still convert as they always do; the caller refuses the tree when a
    // fault was noted. Find notes nothing: it is how a loader asks for a key that the
    // format gained later and older files lack. Null stops the checking.
    void CheckReads(ConfigurationFault* fault) { fault_ = fault; }
    // Notes a value the loader found outside its range ("is out of range: 300 (0 to
    // 255)") as the fault of `name` while checking. Always false, for `return Refuse(...)`.
    bool Refuse(std::string_view name, std::string_view why) const;
    // GetInt for a value that must lie in [least, most]: one beyond is refused ("is out
    // of range: 300 (0 to 255)") and leaves `value` untouched. True when a value in
    // range was read.
    bool GetIntIn(std::string_view name, int32_t& value, int32_t least, int32_t most) const;
    // "C64 > MOS6502": the names of the maps from below the root down to this one.
    std::string Place() const;

    // --- Text form. Write appends the children at `level` (the root is level 0).
    void Write(std::string& out, uint32_t level) const;
    void Write(std::ostream& out, uint32_t level) const;
    // Replaces the children of this map with the nodes read from the text. A text
    // holding a NUL byte, nested deeper than MaxDepth, making more than MaxNodes
    // nodes or larger than MaxTextBytes is malformed: the result is false, `error`
    // says why and the map is unchanged. An empty line or a "<" line at the top level
    // ends the read; `stoppedAt` (when given) receives the offset of that line, or
    // ReadToEnd when the read went to the end of the text.
    // `repeated` (when given) receives the place of the first name that the text
    // holds twice in one map ("C64 > RAM"), which the read replaces silently; empty
    // when there is none. `ignored` (when given) receives the offsets of the lines
    // that carry text but are no entry (no "=", or nothing before it), which the
    // read drops.
    bool Read(std::string_view text, std::string* error = nullptr, size_t* stoppedAt = nullptr,
              std::string* repeated = nullptr, std::vector<size_t>* ignored = nullptr);
    bool Read(std::istream& in, std::string* error = nullptr);

protected:
    // Stores `node` under the name, replacing any node of that name.
    void store(std::string_view name, std::shared_ptr<Configuration> node);

private:
    const ConfigurationAttribute* findAttribute(std::string_view name) const;
    // The fault record of this map's root while checking, else null.
    ConfigurationFault* checking() const;
    // Notes `why` for `name` while checking (the first fault only).
    void note(std::string_view name, std::string why) const;
    // The attribute of a getter: absent or a map is noted while checking.
    const ConfigurationAttribute* valueOf(std::string_view name) const;

    Children children_;
    ConfigurationMap* parent_ = nullptr;  // not owning; null for a root
    std::string name_;
    ConfigurationFault* fault_ = nullptr;  // not owning; set on a root while checking
};

// The root of a tree kept in a file: a map with no name and no parent.
class ConfigurationFile : public ConfigurationMap {
public:
    explicit ConfigurationFile(std::filesystem::path path);

    const std::filesystem::path& Path() const { return path_; }
    void SetPath(std::filesystem::path path) { path_ = std::move(path); }

    // Writes the whole tree to a temporary file beside the target and renames it
    // over the target only when every write succeeded: false (with `error`) keeps
    // the old file.
    bool Save(std::string* error = nullptr) const;
    // Reads the file into the tree. A missing, unreadable, oversized or malformed
    // file gives false (with `error`) and leaves the tree as it was. A file that is
    // not a regular file (a FIFO, a device) is refused without waiting.
    bool Load(std::string* error = nullptr);

    // Files larger than this are refused by Load (MaxTextBytes unless set lower).
    void SetMaxBytes(size_t bytes) { maxBytes_ = bytes < MaxTextBytes ? bytes : MaxTextBytes; }

    // When Load stopped before the end of the file (an empty line or a "<" line at
    // the top level ends the tree), the 1-based number of that line, else 0. The
    // lines from there on are not part of the tree; Save writes them back unchanged
    // after the tree, so that nothing that was not read is lost.
    size_t UnreadLine() const { return unreadLine_; }
    const std::string& UnreadText() const { return unread_; }
    // The 1-based numbers of the lines Load dropped as no entry (a line without
    // "=", or with nothing before it): Save does not write them.
    const std::vector<size_t>& IgnoredLines() const { return ignoredLines_; }

private:
    std::filesystem::path path_;
    size_t maxBytes_ = MaxTextBytes;
    size_t unreadLine_ = 0;
    std::string unread_;  // from the line that ended the read to the end of the file
    std::vector<size_t> ignoredLines_;
};
