// Collected values: the COLLECT action's record of distinct successive values per
// key, and the collect log with its value and change tables.
#include <cstdio>

#include "core/SystemTrace.h"

namespace {

// One table of the collect log: a heading, a column header of 256 addresses, then a
// row per page with one cell per address of that page.
template <typename WriteCell>
void WriteAddressTable(std::FILE* f, const char* heading, const char* columnFormat, WriteCell writeCell)
{
    // The heading and the cell writer fix the column widths: the heading ends in seven spaces,
    // matching the "$0000: " label that starts each row.
    fputs(heading, f);
    for (int32_t column = 0; column < 256; ++column)
        fprintf(f, columnFormat, column);
    fputc('\n', f);
    // 256 rows of 256 cells cover keys 0 to 65535. Key $D020 lands in row 208, labelled $D000, at
    // column 32. A key outside that range gets no cell.
    for (int32_t row = 0; row < 256; ++row) {
        fprintf(f, "$%04X: ", row * 256);
        for (int32_t column = 0; column < 256; ++column)
            writeCell(row * 256 + column);
        fputc('\n', f);
    }
}

}  // namespace

// Records a value only when it differs from the last one stored for the key: 5, 5, 7, 5 is kept as
// 5, 7, 5 and counts as three changes.
void SystemTrace::CollectValue(int32_t key, int32_t value)
{
    std::lock_guard<std::mutex> lock(collectLock_);
    // A new key gets an empty list here, and its first value is pushed in the same call.
    std::vector<int32_t>& values = collectedValues_[key];
    if (!values.empty()) {
        if (values.size() >= MaxCollectedValues) {
            values.erase(values.begin());
            collectionTruncated_ = true;
        }
        if (value == values.back())
            return;  // a repeated value is neither recorded nor counted
    }
    values.push_back(value);
    // The count keeps growing when old values are dropped from the list, so it can exceed the
    // list's size.
    ++changeCounts_[key];
    ++collectedTotal_;
}

std::string SystemTrace::GetCollectLogFileName() const
{
    return GetLogFolder() + "collect-" + systemName_ + ".log";
}

bool SystemTrace::WriteCollectLog()
{
    const std::string path = GetCollectLogFileName();
    // Held until the file is closed, so the total, the lists and both tables describe the same
    // moment; CollectValue waits meanwhile.
    std::lock_guard<std::mutex> lock(collectLock_);
    std::FILE* f = fopen(path.c_str(), "w+");
    if (!f)
        return false;

    const unsigned long long total = collectedTotal_;
    fprintf(f, collectionTruncated_ ? "Collected data %llu (truncated)\n" : "Collected data %llu\n", total);

    int32_t previous = 0;
    for (const auto& [key, values] : collectedValues_) {
        // A blank line marks a gap in the keys: after 0x0011, key 0x0012 follows directly, but
        // 0x0020 is set apart.
        if (key != previous + 1)
            fputc('\n', f);
        fprintf(f, "0x%04X [%llu]: \t", static_cast<uint32_t>(key), static_cast<unsigned long long>(values.size()));
        for (int32_t v : values)
            fprintf(f, "0x%02X ", static_cast<uint32_t>(v));
        fputc('\n', f);
        previous = key;
    }

    // Each cell is six characters wide, like the column headers, and shows how many values are
    // stored. The lookup uses find because operator[] would add an empty list for each address
    // printed.
    WriteAddressTable(f, "\n\n\n       ", "   $%02X", [&](int32_t key) {
        auto it = collectedValues_.find(key);
        if (it != collectedValues_.end())
            fprintf(f, "%5llu ", static_cast<unsigned long long>(it->second.size()));
        else
            fputs("      ", f);
    });

    // Changes since the previous log; a key whose count did not change shows nothing.
    if (!changeCountsAtLastLog_.empty()) {
        // Prints the difference from the saved counts: 12 then and 15 now gives 3. A key missing
        // from either table is left blank, so one first seen since the previous log shows no
        // number yet.
        WriteAddressTable(f, "\nNumber of changes:\n\n       ", "  $%02X", [&](int32_t key) {
            auto now = changeCounts_.find(key);
            auto before = changeCountsAtLastLog_.find(key);
            if (now == changeCounts_.end() || before == changeCountsAtLastLog_.end())
                fputs("      ", f);
            else if (now->second != before->second)
                fprintf(f, "%4d ", static_cast<int32_t>(now->second - before->second));
        });
    }

    const bool ok = fclose(f) == 0;
    // The baseline for the next log's change table. A failed open returns earlier and keeps the
    // old baseline.
    changeCountsAtLastLog_ = changeCounts_;
    return ok;
}

void SystemTrace::ClearCollection()
{
    std::lock_guard<std::mutex> lock(collectLock_);
    collectedValues_.clear();
    // With an empty baseline, the next log leaves out the change table.
    changeCountsAtLastLog_.clear();
    collectedTotal_ = 0;
    collectionTruncated_ = false;
}

// Counts recorded values since the last ClearCollection, including those since dropped from full
// lists.
uint64_t SystemTrace::GetCollectedTotal() const
{
    std::lock_guard<std::mutex> lock(collectLock_);
    return collectedTotal_;
}

bool SystemTrace::IsCollectionTruncated() const
{
    std::lock_guard<std::mutex> lock(collectLock_);
    return collectionTruncated_;
}

// Returns a copy, oldest value first, so the caller can read it without the lock. An unknown key
// gives an empty list.
std::vector<int32_t> SystemTrace::GetCollectedValues(int32_t key) const
{
    std::lock_guard<std::mutex> lock(collectLock_);
    auto it = collectedValues_.find(key);
    return it == collectedValues_.end() ? std::vector<int32_t>() : it->second;
}

uint32_t SystemTrace::GetChangeCount(int32_t key) const
{
    std::lock_guard<std::mutex> lock(collectLock_);
    auto it = changeCounts_.find(key);
    return it == changeCounts_.end() ? 0 : it->second;
}
