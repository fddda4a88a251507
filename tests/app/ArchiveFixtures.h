// Small archives written by the tests, byte by byte, so that they can hold what
// no well-behaved archiver writes: paths that climb out, absolute paths, links
// that point away. Tar (ustar) and zip (stored, with Unix modes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zarn::test {

// Builds a tar or zip archive in memory from a list of items and returns its bytes as a string,
// which holds NULs and so must be written out by length. Names and link targets go in unchecked.
// MakeTar puts out header and content item by item; MakeZip writes the entries and collects the
// central directory beside them, with Crc32 giving the checksum both places need.
struct ArchiveItem {
    ArchiveItem(std::string name_, std::string data_, char type_ = '0', std::string link_ = {})
        : name(std::move(name_)), data(std::move(data_)), type(type_), link(std::move(link_))
    {
    }
    std::string name;
    std::string data;  // a file's content
    char type;         // tar type: '0' file, '1' hard link, '2' symbolic link, '5' folder
    std::string link;  // a link's target
};

inline std::string MakeTar(const std::vector<ArchiveItem>& items)
{
    std::string tar;
    for (const ArchiveItem& item : items) {
        char header[512] = {};
        std::snprintf(header, 100, "%s", item.name.c_str());
        std::snprintf(header + 100, 8, "%07o", item.type == '5' ? 0755 : 0644);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        // Content of the other types is not written, so their size must be 0, or a reader would
        // take the next header for content.
        const size_t size = item.type == '0' ? item.data.size() : 0;
        std::snprintf(header + 124, 12, "%011zo", size);
        std::snprintf(header + 136, 12, "%011o", 0);
        header[156] = item.type;
        std::snprintf(header + 157, 100, "%s", item.link.c_str());
        // Two literals, because \000 in one would be read as a single octal escape and lose the
        // version digits.
        std::memcpy(header + 257, "ustar\0" "00", 8);
        // The checksum counts its own field as eight blanks, so these must stand before summing.
        // The six digits and NUL written afterwards leave the eighth byte a blank.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        tar.append(header, sizeof header);
        if (size) {
            tar += item.data;
            // Content fills whole 512-byte blocks: 100 bytes get 412 of padding, and 512 get none
            // thanks to the outer remainder.
            tar.append((512 - size % 512) % 512, '\0');
        }
    }
    tar.append(1024, '\0');
    return tar;
}

inline uint32_t Crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Stored entries; a type '2' item is a symbolic link whose content is its target.
inline std::string MakeZip(const std::vector<ArchiveItem>& items)
{
    auto u16 = [](std::string& s, uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    std::string zip, central;
    for (const ArchiveItem& item : items) {
        const std::string& data = item.type == '2' ? item.link : item.data;
        const uint32_t mode = item.type == '2' ? 0120777u : 0100644u;
        const uint32_t crc = Crc32(data);
        // Taken before the local header is added, since the directory must point at it: after a
        // first entry "a" holding "hi", the next offset is 30 + 1 + 2 = 33.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        u32(zip, 0x04034b50);
        u16(zip, 20), u16(zip, 0), u16(zip, 0), u16(zip, 0), u16(zip, 0x21);
        u32(zip, crc), u32(zip, static_cast<uint32_t>(data.size())), u32(zip, static_cast<uint32_t>(data.size()));
        u16(zip, static_cast<uint32_t>(item.name.size())), u16(zip, 0);
        zip += item.name + data;

        u32(central, 0x02014b50);
        u16(central, 0x0314), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0x21);
        u32(central, crc), u32(central, static_cast<uint32_t>(data.size())),
            u32(central, static_cast<uint32_t>(data.size()));
        u16(central, static_cast<uint32_t>(item.name.size())), u16(central, 0), u16(central, 0);
        // The mode sits in the upper 16 bits; the 3 in 0x0314 above marks it as a Unix mode, which
        // is how a reader knows a link from a file.
        u16(central, 0), u16(central, 0), u32(central, mode << 16), u32(central, offset);
        central += item.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(zip.size());
    zip += central;
    u32(zip, 0x06054b50);
    u16(zip, 0), u16(zip, 0);
    u16(zip, static_cast<uint32_t>(items.size())), u16(zip, static_cast<uint32_t>(items.size()));
    u32(zip, static_cast<uint32_t>(central.size())), u32(zip, centralOffset);
    u16(zip, 0);
    return zip;
}

}  // namespace zarn::test
