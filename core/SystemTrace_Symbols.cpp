// Address symbols: labels with comments, indexed by address and by upper-cased label.
#include "core/SystemTrace.h"

// Adds a symbol or updates the one already there, keeping one label per address and one address
// per label. The label is looked up first, regardless of case; kind applies only to a new symbol,
// since updating one marks it as User.
std::shared_ptr<SymbolDefinition> SystemTrace::AddSymbol(int32_t address, const std::string& label,
                                                         const std::string& comment, uint8_t kind)
{
    const std::string key = ToUpper(label);
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    if (auto byLabel = symbolsByLabel_.find(key); byLabel != symbolsByLabel_.end()) {
        const std::shared_ptr<SymbolDefinition>& symbol = byLabel->second;
        if (symbol->address != address)
            return nullptr;  // a label names one address only
        symbol->comment = comment;
        symbol->kind = SymbolDefinition::User;
        return symbol;
    }
    if (auto byAddress = symbolsByAddress_.find(address); byAddress != symbolsByAddress_.end()) {
        // The address is renamed: its old label becomes free.
        std::shared_ptr<SymbolDefinition> symbol = byAddress->second;
        // Must happen before the label is overwritten, because the old label is the key to erase.
        // The new key is known to be free, as the lookup above did not find it.
        symbolsByLabel_.erase(ToUpper(symbol->label));
        symbol->label = label;
        symbol->comment = comment;
        symbol->kind = SymbolDefinition::User;
        symbolsByLabel_[key] = symbol;
        return symbol;
    }
    auto symbol = std::make_shared<SymbolDefinition>(address, label, comment, kind);
    // Both indexes share one object, so a later change through either is seen by everyone holding
    // the symbol.
    symbolsByAddress_[address] = symbol;
    symbolsByLabel_[key] = symbol;
    return symbol;
}

// Returns false for an unknown address and for a predefined symbol, which stays in place.
bool SystemTrace::RemoveSymbol(int32_t address)
{
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    auto it = symbolsByAddress_.find(address);
    if (it == symbolsByAddress_.end() || it->second->isPredefined())
        return false;
    // The label is read through the iterator, so this index must be cleaned before the iterator is
    // erased.
    symbolsByLabel_.erase(ToUpper(it->second->label));
    symbolsByAddress_.erase(it);
    return true;
}

// Returns the shared symbol itself, not a copy; the lock covers only the lookup.
std::shared_ptr<SymbolDefinition> SystemTrace::GetSymbol(int32_t address) const
{
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    auto it = symbolsByAddress_.find(address);
    return it == symbolsByAddress_.end() ? nullptr : it->second;
}

// Case does not matter: "Start" and "START" find the same symbol.
std::shared_ptr<SymbolDefinition> SystemTrace::FindSymbol(const std::string& label) const
{
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    auto it = symbolsByLabel_.find(ToUpper(label));
    return it == symbolsByLabel_.end() ? nullptr : it->second;
}

// The list is a snapshot, but its symbols are the live shared objects.
std::vector<std::shared_ptr<SymbolDefinition>> SystemTrace::GetSymbols() const
{
    std::lock_guard<std::recursive_mutex> lock(symbolLock_);
    std::vector<std::shared_ptr<SymbolDefinition>> symbols;
    symbols.reserve(symbolsByAddress_.size());
    for (const auto& [address, symbol] : symbolsByAddress_)
        symbols.push_back(symbol);
    return symbols;
}
