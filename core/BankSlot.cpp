#include "core/BankSlot.h"

#include <typeinfo>

namespace {

// What an address with nothing mapped answers: 255 on every read, writes vanish.
// Stateless, so one instance serves every bus of the process.
class UnmappedMemory final : public INativeMemory {
public:
    int32_t getStart() const override { return 0; }
    int32_t getEnd() const override { return 0xFFFF; }
    bool isWriteable(int32_t) const override { return false; }
    int32_t read(int32_t) override { return 255; }
    int32_t readWord(int32_t) override { return 0xFFFF; }
    void write(int32_t, int32_t) override {}
    int32_t peek(int32_t) override { return 255; }
    void poke(int32_t, int32_t) override {}
    SystemTrace* getTrace() const override { return nullptr; }
};

}  // namespace

INativeMemory* BankSlot::UnmappedMemory()
{
    static ::UnmappedMemory memory;
    return &memory;
}

const BankSlot& BankSlot::Unmapped()
{
    static const BankSlot slot;
    return slot;
}

NativeMemory* BankSlot::PlainMemory(INativeMemory* memory)
{
    // A subclass may override read or write (the chips, the blank and redirected
    // memories): only the exact type takes the direct call.
    auto* native = dynamic_cast<NativeMemory*>(memory);
    return native && typeid(*native) == typeid(NativeMemory) ? native : nullptr;
}
