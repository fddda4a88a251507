// ConfigurationSaver and ConfigurationLoader: the two directions of a device's
// `visitState(v)` list over configuration keys, so that saving and loading name each
// (key, field) pair once, in declaration order, and cannot drift apart.
//
// Loading rules: a missing key leaves its field as it was; an integer outside the
// given bounds leaves the field as it was (and is the tree's fault while its reads
// are checked, see ConfigurationMap::CheckReads). Without bounds, an integer's are
// those of its field's type: a 16-bit counter takes 0 to 65535, never 65536 cut to 0.
// Keys the format gained later are visited inside `later(...)`: a file without them
// keeps the fields as they were without a fault.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "core/Configuration.h"
#include "core/String.h"

namespace configuration_bounds {

// The range of int32 values that a field of type T holds unchanged (enums by their
// underlying type).
template <typename T>
using Number = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
template <typename T>
constexpr int32_t Least = std::cmp_less(std::numeric_limits<Number<T>>::min(), INT32_MIN)
                              ? INT32_MIN
                              : static_cast<int32_t>(std::numeric_limits<Number<T>>::min());
template <typename T>
constexpr int32_t Most = std::cmp_greater(std::numeric_limits<Number<T>>::max(), INT32_MAX)
                             ? INT32_MAX
                             : static_cast<int32_t>(std::numeric_limits<Number<T>>::max());

}  // namespace configuration_bounds

class ConfigurationSaver {
public:
    explicit ConfigurationSaver(ConfigurationMap& map) : map_(map) {}

    template <typename T>
    void integer(const char* key, T& field, int32_t = INT32_MIN, int32_t = INT32_MAX)
    {
        map_.SetInt(key, static_cast<int32_t>(field));
    }
    void unsignedInt(const char* key, uint32_t& field) { map_.SetUInt(key, field); }
    void byte(const char* key, uint8_t& field, uint8_t = 0xFF) { map_.SetByte(key, field); }
    void flag(const char* key, bool& field) { map_.SetBool(key, field); }
    void wide(const char* key, uint64_t& field) { map_.SetUInt64(key, field); }
    void size(const char* key, uint64_t& field, uint64_t = UINT64_MAX) { map_.SetSize(key, static_cast<size_t>(field)); }
    void real(const char* key, double& field) { map_.SetDouble(key, field); }
    // One bit of a register, as its own boolean key.
    void bit(const char* key, uint8_t& field, uint8_t mask) { map_.SetBool(key, (field & mask) != 0); }
    template <typename Fn>
    void child(const char* name, Fn&& fn)
    {
        ConfigurationSaver inner(*map_.AddMap(name));
        fn(inner);
    }
    template <typename Fn>
    void later(Fn&& fn)
    {
        fn(*this);
    }

private:
    ConfigurationMap& map_;
};

class ConfigurationLoader {
public:
    explicit ConfigurationLoader(ConfigurationMap& map) : map_(map) {}

    template <typename T>
    void integer(const char* key, T& field, int32_t least = configuration_bounds::Least<T>,
                 int32_t most = configuration_bounds::Most<T>)
    {
        int32_t value = 0;
        if (!present(key) || !map_.GetInt(key, value))
            return;
        if (value >= least && value <= most)
            field = static_cast<T>(value);
        else
            refuse(key, FormatString("is out of range: %d (%d to %d)", value, least, most));
    }
    void unsignedInt(const char* key, uint32_t& field)
    {
        if (present(key))
            map_.GetUInt(key, field);
    }
    void byte(const char* key, uint8_t& field, uint8_t most = 0xFF)
    {
        uint8_t value = 0;
        if (!present(key) || !map_.GetByte(key, value))
            return;
        if (value <= most)
            field = value;
        else
            refuse(key, FormatString("is out of range: %u (0 to %u)", value, most));
    }
    void flag(const char* key, bool& field)
    {
        if (present(key))
            map_.GetBool(key, field);
    }
    void wide(const char* key, uint64_t& field)
    {
        if (present(key))
            map_.GetUInt64(key, field);
    }
    void size(const char* key, uint64_t& field, uint64_t most = UINT64_MAX)
    {
        size_t value = 0;
        if (!present(key) || !map_.GetSize(key, value))
            return;
        if (value <= most)
            field = value;
        else
            refuse(key, FormatString("is out of range: %llu (0 to %llu)", static_cast<unsigned long long>(value),
                                     static_cast<unsigned long long>(most)));
    }
    void real(const char* key, double& field)
    {
        if (present(key))
            map_.GetDouble(key, field);
    }
    void bit(const char* key, uint8_t& field, uint8_t mask)
    {
        bool on = (field & mask) != 0;
        if (present(key) && map_.GetBool(key, on))
            field = static_cast<uint8_t>(on ? field | mask : field & ~mask);
    }
    template <typename Fn>
    void child(const char* name, Fn&& fn)
    {
        if (later_ && !map_.Find(name))
            return;
        if (ConfigurationMap* inner = map_.FindMap(name)) {
            ConfigurationLoader loader(*inner);
            loader.later_ = later_;
            fn(loader);
            refused_ = refused_ || loader.refused_;
        }
    }
    // Keys the format gained later: absent, they leave their fields as they were.
    template <typename Fn>
    void later(Fn&& fn)
    {
        const bool was = later_;
        later_ = true;
        fn(*this);
        later_ = was;
    }

    // Whether a value was out of its bounds (also when the tree's reads are not
    // checked): a loader that must not take a state in part asks this.
    bool Refused() const { return refused_; }

private:
    // Whether to read `key`: always, but inside later() only when the file has it.
    bool present(const char* key) const { return !later_ || map_.Find(key) != nullptr; }
    void refuse(const char* key, const std::string& why)
    {
        refused_ = true;
        map_.Refuse(key, why);
    }

    ConfigurationMap& map_;
    bool later_ = false;
    bool refused_ = false;
};
