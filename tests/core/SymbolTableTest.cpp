// Address symbols: one symbol per address and per label, labels compared upper-cased.
#include <gtest/gtest.h>

#include "core/SystemTrace.h"

namespace {

TEST(SymbolTable, SameLabelAtTheSameAddressUpdatesTheComment)
{
    SystemTrace trace(nullptr, "C64");
    ASSERT_NE(trace.AddSymbol(0xC000, "loop", "first", 0), nullptr);
    // "LOOP" and "loop" are equal once upper-cased and the address is the same, so this call
    // updates the existing symbol: the comment changes, the label keeps its first spelling.
    auto symbol = trace.AddSymbol(0xC000, "LOOP", "second", 0);
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->label, "loop");
    EXPECT_EQ(symbol->comment, "second");
    EXPECT_EQ(trace.GetSymbols().size(), 1u);
}

TEST(SymbolTable, LabelOfAnotherAddressIsRefused)
{
    SystemTrace trace(nullptr, "C64");
    trace.AddSymbol(0xC000, "Loop", "", 0);
    // A refusal must leave the table as it was: $C100 gets no symbol and the label still leads to
    // $C000.
    EXPECT_EQ(trace.AddSymbol(0xC100, "LOOP", "", 0), nullptr);
    EXPECT_EQ(trace.GetSymbol(0xC100), nullptr);
    EXPECT_EQ(trace.FindSymbol("loop")->address, 0xC000);
}

TEST(SymbolTable, RenamingAnAddressFreesItsOldLabel)
{
    SystemTrace trace(nullptr, "C64");
    trace.AddSymbol(0xC000, "START", "", 0);
    // A new label at a used address replaces the old one. The old label must go too, or adding
    // START at $D000 below would be refused.
    trace.AddSymbol(0xC000, "BEGIN", "b", 0);
    EXPECT_EQ(trace.GetSymbols().size(), 1u);
    EXPECT_EQ(trace.FindSymbol("START"), nullptr);
    ASSERT_NE(trace.FindSymbol("begin"), nullptr);
    EXPECT_EQ(trace.GetSymbol(0xC000)->label, "BEGIN");
    EXPECT_NE(trace.AddSymbol(0xD000, "START", "", 0), nullptr);
}

TEST(SymbolTable, PredefinedSymbolsAreKeptUntilRedefined)
{
    SystemTrace trace(nullptr, "C64");
    trace.AddSymbol(0xA000, "BasicIdle", "Basic idle loop", SymbolDefinition::Predefined);
    EXPECT_FALSE(trace.RemoveSymbol(0xA000));
    auto kept = trace.GetSymbol(0xA000);  // a caller may hold a symbol past its removal
    // Adding at the same address again makes the symbol a User one even though Predefined is
    // passed, and only then does removal succeed. The change shows through `kept`, so the existing
    // symbol is altered in place.
    trace.AddSymbol(0xA000, "BasicIdle", "mine", SymbolDefinition::Predefined);
    EXPECT_EQ(kept->kind, SymbolDefinition::User);
    EXPECT_TRUE(trace.RemoveSymbol(0xA000));
    EXPECT_EQ(kept->label, "BasicIdle");
    EXPECT_EQ(trace.GetSymbol(0xA000), nullptr);
    EXPECT_FALSE(trace.RemoveSymbol(0xA000));
}

TEST(SymbolTable, RemovingFreesTheLabelInAnyCase)
{
    SystemTrace trace(nullptr, "C64");
    trace.AddSymbol(0xC000, "loop", "", 0);
    EXPECT_TRUE(trace.RemoveSymbol(0xC000));
    // A label left behind by the removal would still belong to $C000 and make this call return
    // null.
    EXPECT_NE(trace.AddSymbol(0xC100, "LOOP", "", 0), nullptr);
    EXPECT_EQ(trace.GetSymbol(0x1234), nullptr);
}

TEST(SymbolTable, ListingIsInAddressOrder)
{
    SystemTrace trace(nullptr, "C64");
    // Neither the order of adding ($C100, $0800, $A000) nor that of the labels ($A000, $C100,
    // $0800) matches the expected one.
    trace.AddSymbol(0xC100, "b", "", 0);
    trace.AddSymbol(0x0800, "c", "", 0);
    trace.AddSymbol(0xA000, "a", "", 1);
    auto symbols = trace.GetSymbols();
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[0]->address, 0x0800);
    EXPECT_EQ(symbols[1]->address, 0xA000);
    EXPECT_EQ(symbols[2]->address, 0xC100);
}

}  // namespace
