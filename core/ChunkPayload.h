// ChunkPayloadWriter and ChunkPayloadReader: the two directions of a device's
// fixed-size recorder chunk payload, so that one field list serves saving and
// restoring. Fields are little-endian 32-bit numbers, single bytes and bytes of up to
// eight flags (bit 0 first); the chunk ends with two 32-bit zeros. The reader checks
// each number against the range its register can hold and marks the payload bad
// otherwise (the caller then changes nothing).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

template <size_t N>
class ChunkPayloadWriter {
public:
    explicit ChunkPayloadWriter(std::array<uint8_t, N>& out) : out_(out) {}

    template <typename T>
    void number(T& field, uint32_t = UINT32_MAX, uint32_t = 0) { put(static_cast<uint32_t>(field)); }
    void signedNumber(int32_t& field, int32_t = INT32_MIN, int32_t = INT32_MAX) { put(static_cast<uint32_t>(field)); }
    template <typename T>
    void bits(T& field, uint32_t) { put(static_cast<uint32_t>(field)); }
    void byte(uint8_t& field) { out_[at_++] = field; }
    template <typename... Flags>
    void flags(Flags&... flags)
    {
        uint8_t value = 0;
        int32_t bit = 0;
        ((value |= static_cast<uint8_t>(flags ? 1u << bit : 0), ++bit), ...);
        out_[at_++] = value;
    }
    void end() { put(0), put(0); }

private:
    void put(uint32_t value)
    {
        for (int32_t i = 0; i < 4; ++i)
            out_[at_++] = static_cast<uint8_t>(value >> (8 * i));
    }

    std::array<uint8_t, N>& out_;
    size_t at_ = 0;
};

template <size_t N>
class ChunkPayloadReader {
public:
    explicit ChunkPayloadReader(const std::array<uint8_t, N>& in) : in_(in) {}

    // An unsigned field within least..limit.
    template <typename T>
    void number(T& field, uint32_t limit = UINT32_MAX, uint32_t least = 0)
    {
        const uint32_t value = next();
        ok_ = ok_ && value >= least && value <= limit;
        field = static_cast<T>(value);
    }
    // A signed field within least..most.
    void signedNumber(int32_t& field, int32_t least = INT32_MIN, int32_t most = INT32_MAX)
    {
        const int32_t value = static_cast<int32_t>(next());
        ok_ = ok_ && value >= least && value <= most;
        field = value;
    }
    // A field that may only hold the allowed bits.
    template <typename T>
    void bits(T& field, uint32_t allowed)
    {
        const uint32_t value = next();
        ok_ = ok_ && (value & ~allowed) == 0;
        field = static_cast<T>(value);
    }
    void byte(uint8_t& field) { field = in_[at_++]; }
    template <typename... Flags>
    void flags(Flags&... flags)
    {
        const uint8_t value = in_[at_++];
        int32_t bit = 0;
        ((flags = ((value >> bit) & 1) != 0, ++bit), ...);
    }
    void end() { ok_ = ok_ && next() == 0 && next() == 0; }
    bool ok() const { return ok_; }

private:
    uint32_t next()
    {
        uint32_t value = 0;
        for (int32_t i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(in_[at_++]) << (8 * i);
        return value;
    }

    const std::array<uint8_t, N>& in_;
    size_t at_ = 0;
    bool ok_ = true;
};
