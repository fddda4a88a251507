// NativeRedirectMemory: a window whose accesses go to a target memory that the
// owner can change (cartridge banks). Without a target it reads 0 and ignores writes.
#pragma once

#include "core/NativeMemory.h"

class NativeRedirectMemory final : public NativeMemory {
public:
    NativeRedirectMemory(const char* name, SystemTrace* trace);

    // Takes the target's range, size and writeable flag; clears this window's own
    // write callback.
    void setTarget(NativeMemory* target);
    NativeMemory* getTarget() const { return target_; }

    int32_t read(int32_t address) override { return target_ ? target_->read(address) : 0; }
    int32_t readWord(int32_t address) override { return target_ ? target_->readWord(address) : 0; }
    void write(int32_t address, int32_t value) override
    {
        if (target_)
            target_->write(address, value);
    }
    int32_t peek(int32_t address) override { return target_ ? target_->peek(address) : 0; }
    void poke(int32_t address, int32_t value) override
    {
        if (target_)
            target_->poke(address, value);
    }

private:
    NativeMemory* target_ = nullptr;
};
