// One address label of a system: the monitor's and the assembler's symbols, and the
// names the systems give to their ROM routines and variables.
#pragma once

#include <cstdint>
#include <string>

class SymbolDefinition {
public:
    // kind 0: a user symbol; any other kind is predefined and cannot be removed.
    static constexpr uint8_t User = 0;
    static constexpr uint8_t Predefined = 1;

    SymbolDefinition(int32_t address, std::string label, std::string comment, uint8_t kind)
        : kind(kind), address(address), label(std::move(label)), comment(std::move(comment))
    {
    }

    bool isPredefined() const { return kind != User; }

    uint8_t kind;
    int32_t address;
    std::string label;    // as first given, letters in their case
    std::string comment;  // may be empty
};
