// The four directions of the SID's and the voices' saved state, over one field list
// per class (visitState): configuration keys out and in, recording-chunk fields out
// and in. cycle() tells whether it read a value. Numbers are 32-bit little-endian in a chunk, flags one byte. Loaded numbers
// are brought into the range their register can hold (a missing key leaves a field
// as it was).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/Relaxed.h"

namespace zarn::sidstate {

// Two overloads let a visitor read a plain field and a Relaxed one in the same way; the more
// specialised Relaxed overload wins for such a field and reads it through load().
template <typename T>
int64_t valueOf(const T& field) { return static_cast<int64_t>(field); }
template <typename T>
int64_t valueOf(const Relaxed<T>& field) { return static_cast<int64_t>(field.load()); }
// The cast narrows silently, so the caller bounds the value first: 0x100 assigned to an 8-bit
// unsigned field would become 0.
template <typename T>
void assign(T& field, int64_t value) { field = static_cast<T>(value); }
template <typename T>
void assign(Relaxed<T>& field, int64_t value) { field = static_cast<T>(value); }

// With 64 bits, a signed -1 and an unsigned 0xFFFFFFFF stay distinct: the first gives 0, the
// second gives max.
inline int64_t limit(int64_t value, uint32_t max) { return std::clamp<int64_t>(value, 0, max); }

// Has the same methods as the other three visitors, so one visitState template compiles against
// each of them. Fields arrive as non-const references for the sake of the loaders; here they are
// only read.
class ConfigSaver {
public:
    explicit ConfigSaver(ConfigurationMap& map) : map_(map) {}
    bool cycle(const char* key, uint64_t& value)
    {
        map_.SetUInt64(key, value);
        // False tells visitState not to store its local copy of the cycle back.
        return false;
    }
    template <typename T>
    void number(const char* key, T& field, uint32_t = 0) { map_.SetInt(key, static_cast<int32_t>(valueOf(field))); }
    template <typename T>
    void signedNumber(const char* key, T& field, int32_t = INT32_MIN, int32_t = INT32_MAX)
    {
        map_.SetInt(key, static_cast<int32_t>(valueOf(field)));
    }
    // No key is written, and ConfigLoader looks for none, so such a field keeps its current value
    // across a snapshot load.
    template <typename T>
    void chunkOnly(T&) {}
    void flag(const char* key, bool& field) { map_.SetBool(key, field); }
    void flags(const char* const (&keys)[5], bool& a, bool& b, bool& c, bool& d, bool& e)
    {
        // The order of the keys must match a to e, as they are paired by index alone.
        bool* fields[5] = {&a, &b, &c, &d, &e};
        for (int32_t i = 0; i < 5; ++i)
            map_.SetBool(keys[i], *fields[i]);
    }
    void end() {}

private:
    ConfigurationMap& map_;
};

// Reads fields by key, so their order does not matter. Bad numbers are reported through Refuse;
// what then happens to the field differs between number and signedNumber.
class ConfigLoader {
public:
    explicit ConfigLoader(ConfigurationMap& map) : map_(map) {}
    bool cycle(const char* key, uint64_t& value) { return map_.GetUInt64(key, value); }
    template <typename T>
    void number(const char* key, T& field, uint32_t max)
    {
        int32_t value = 0;
        if (!map_.GetInt(key, value))
            return;
        // Beyond its register: a fault of a checked read (see ConfigurationMap::CheckReads).
        if (value < 0 || static_cast<uint32_t>(value) > max)
            map_.Refuse(key, "is out of range: " + std::to_string(value) + " (0 to " + std::to_string(max) + ")");
        // When Refuse returns, the nearest limit is still stored: with max 15, a value of 20 is
        // reported and becomes 15, and -1 becomes 0.
        assign(field, limit(value, max));
    }
    // A value beyond [least, most] is refused and leaves the field as it was.
    template <typename T>
    void signedNumber(const char* key, T& field, int32_t least = INT32_MIN, int32_t most = INT32_MAX)
    {
        int32_t value = 0;
        if (!map_.GetInt(key, value))
            return;
        // Both bounds are inclusive. With 0 to 255, a value of 255 is taken, while 256 is reported
        // and the old value stays, where number would have stored 255.
        if (value >= least && value <= most)
            assign(field, value);
        else
            map_.Refuse(key, "is out of range: " + std::to_string(value) + " (" + std::to_string(least) + " to " +
                                 std::to_string(most) + ")");
    }
    template <typename T>
    void chunkOnly(T&) {}
    void flag(const char* key, bool& field) { map_.GetBool(key, field); }
    void flags(const char* const (&keys)[5], bool& a, bool& b, bool& c, bool& d, bool& e)
    {
        bool* fields[5] = {&a, &b, &c, &d, &e};
        for (int32_t i = 0; i < 5; ++i)
            map_.GetBool(keys[i], *fields[i]);
    }
    void end() {}

private:
    ConfigurationMap& map_;
};

// Writes bare values without keys, so the sequence of calls is the format: ChunkReader must make
// the same calls in the same order. The caller opens and closes the chunk.
class ChunkWriter {
public:
    explicit ChunkWriter(PlaybackRecorder& recorder) : r_(recorder) {}
    bool cycle(const char*, uint64_t& value)
    {
        r_.WriteCycle(value);
        return false;
    }
    template <typename T>
    void number(const char*, T& field, uint32_t = 0) { r_.WriteInt32(static_cast<uint32_t>(valueOf(field))); }
    template <typename T>
    void signedNumber(const char*, T& field, int32_t = INT32_MIN, int32_t = INT32_MAX)
    {
        // The sign survives as two's complement: -1 is written as 0xFFFFFFFF, and the reader's
        // cast to int32_t makes it -1 again.
        r_.WriteInt32(static_cast<uint32_t>(valueOf(field)));
    }
    template <typename T>
    void chunkOnly(T& field) { r_.WriteInt32(static_cast<uint32_t>(valueOf(field))); }
    void flag(const char*, bool& field) { r_.WriteByte(field ? 1 : 0); }
    void flags(const char* const (&)[5], bool& a, bool& b, bool& c, bool& d, bool& e)
    {
        // Flag a is the lowest bit: a and c set give 1 | 4 = 5.
        r_.WriteByte(static_cast<uint8_t>((a ? 1 : 0) | (b ? 2 : 0) | (c ? 4 : 0) | (d ? 8 : 0) | (e ? 16 : 0)));
    }
    // The marker takes space in the stream, so an end() in writing needs one at the same place in
    // reading.
    void end() { r_.WriteEnd(); }

private:
    PlaybackRecorder& r_;
};

class ChunkReader {
public:
    explicit ChunkReader(PlaybackRecorder& recorder) : r_(recorder) {}
    bool cycle(const char*, uint64_t& value)
    {
        value = r_.ReadUInt64();
        // A chunk has no missing fields, so the caller is always told to take the value.
        return true;
    }
    // Clamps without a report: a cutoff of 0x900 with max 0x7FF is loaded as 0x7FF.
    template <typename T>
    void number(const char*, T& field, uint32_t max) { assign(field, limit(r_.ReadInt32(), max)); }
    template <typename T>
    void signedNumber(const char*, T& field, int32_t = INT32_MIN, int32_t = INT32_MAX)
    {
        assign(field, static_cast<int32_t>(r_.ReadInt32()));
    }
    template <typename T>
    void chunkOnly(T& field) { assign(field, static_cast<int32_t>(r_.ReadInt32())); }
    void flag(const char*, bool& field) { field = (r_.ReadByte() & 1) != 0; }
    void flags(const char* const (&)[5], bool& a, bool& b, bool& c, bool& d, bool& e)
    {
        r_.ReadFlags8(&a, &b, &c, &d, &e);
    }
    // Consumes the end marker, so that the next read starts at the following chunk header.
    void end() { r_.ReadUInt64(); }

private:
    PlaybackRecorder& r_;
};

}  // namespace zarn::sidstate
