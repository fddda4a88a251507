// Key visitors of the VIC-II's configuration map: one list of (key, field) pairs per
// class serves both saving and loading.
#pragma once

#include <cstdint>

#include "core/Configuration.h"

struct VicConfigSaver {
    ConfigurationMap& map;
    void field(const char* key, int32_t& v) { map.SetInt(key, v); }
    void field(const char* key, uint32_t& v) { map.SetUInt(key, v); }
    void field(const char* key, bool& v) { map.SetBool(key, v); }
    void field(const char* key, uint8_t& v) { map.SetByte(key, v); }
};

// A missing key leaves the field as it was.
struct VicConfigLoader {
    const ConfigurationMap& map;
    void field(const char* key, int32_t& v) { map.GetInt(key, v); }
    void field(const char* key, uint32_t& v) { map.GetUInt(key, v); }
    void field(const char* key, bool& v) { map.GetBool(key, v); }
    void field(const char* key, uint8_t& v) { map.GetByte(key, v); }
};
