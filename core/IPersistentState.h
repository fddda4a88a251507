// IPersistentState: an object whose state can be saved into and restored from the
// configuration tree (settings, snapshots). The processor, every memory and device,
// every emulated system and the system clock implement it.
//
// Convention on both sides: an object writes its own values as attributes of the
// map it is given, and each sub-object into a child map of a fixed name, created
// with ConfigurationMap::AddMap when saving and looked up with
// ConfigurationMap::FindMap when loading. A value missing on load leaves the
// object's field as it was.
#pragma once

class ConfigurationMap;

class IPersistentState {
public:
    // Restores the state from the attributes and child maps of `map`. No caller
    // relies on the result.
    virtual bool loadConfiguration(ConfigurationMap& map) = 0;
    // Writes the state into `map`, replacing values of the same names.
    virtual void saveConfiguration(ConfigurationMap& map) = 0;
    virtual ~IPersistentState() = default;
};
