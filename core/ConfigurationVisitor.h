// ConfigurationSaver and ConfigurationLoader: the two directions of a device's
// `visitState(v)` list over configuration keys, so that saving and loading name each
// (key, field) pair once, in declaration order, and cannot drift apart.
//
// Loading rules: a missing key leaves its field as it was; an integer outside the
// given bounds leaves the field as it was; within the bounds it is cut to the field's
// type.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/Configuration.h"

class ConfigurationSaver {
public:
    explicit ConfigurationSaver(ConfigurationMap& map) : map_(map) {}

    template <typename T>
    void integer(const char* key, T& field, int32_t = INT32_MIN, int32_t = INT32_MAX)
    {
        map_.SetInt(key, static_cast<int32_t>(field));
    }
    void unsignedInt(const char* key, uint32_t& field) { map_.SetUInt(key, field); }
    void byte(const char* key, uint8_t& field) { map_.SetByte(key, field); }
    void flag(const char* key, bool& field) { map_.SetBool(key, field); }
    void wide(const char* key, uint64_t& field) { map_.SetUInt64(key, field); }
    void size(const char* key, uint64_t& field) { map_.SetSize(key, static_cast<size_t>(field)); }
    void real(const char* key, double& field) { map_.SetDouble(key, field); }
    // One bit of a register, as its own boolean key.
    void bit(const char* key, uint8_t& field, uint8_t mask) { map_.SetBool(key, (field & mask) != 0); }
    template <typename Fn>
    void child(const char* name, Fn&& fn)
    {
        ConfigurationSaver inner(*map_.AddMap(name));
        fn(inner);
    }

private:
    ConfigurationMap& map_;
};

class ConfigurationLoader {
public:
    explicit ConfigurationLoader(ConfigurationMap& map) : map_(map) {}

    template <typename T>
    void integer(const char* key, T& field, int32_t least = INT32_MIN, int32_t most = INT32_MAX)
    {
        int32_t value = 0;
        if (map_.GetInt(key, value) && value >= least && value <= most)
            field = static_cast<T>(value);
    }
    void unsignedInt(const char* key, uint32_t& field) { map_.GetUInt(key, field); }
    void byte(const char* key, uint8_t& field) { map_.GetByte(key, field); }
    void flag(const char* key, bool& field) { map_.GetBool(key, field); }
    void wide(const char* key, uint64_t& field) { map_.GetUInt64(key, field); }
    void size(const char* key, uint64_t& field)
    {
        size_t value = 0;
        if (map_.GetSize(key, value))
            field = value;
    }
    void real(const char* key, double& field) { map_.GetDouble(key, field); }
    void bit(const char* key, uint8_t& field, uint8_t mask)
    {
        bool on = (field & mask) != 0;
        if (map_.GetBool(key, on))
            field = static_cast<uint8_t>(on ? field | mask : field & ~mask);
    }
    template <typename Fn>
    void child(const char* name, Fn&& fn)
    {
        if (ConfigurationMap* inner = map_.FindMap(name)) {
            ConfigurationLoader loader(*inner);
            fn(loader);
        }
    }

private:
    ConfigurationMap& map_;
};
