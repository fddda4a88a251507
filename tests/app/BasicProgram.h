// BASIC V2 programs for the program tests, tokenised as the C64's editor stores
// them: lines linked from $0801, keywords as tokens outside quotes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

// The keywords the tests use, with their tokens. Longer words come before words
// they begin with (GET# before GET), as the editor's table has them.
struct BasicKeyword {
    const char* word;
    uint8_t token;
};
inline constexpr BasicKeyword BasicKeywords[] = {
    {"END", 0x80},  {"FOR", 0x81},  {"NEXT", 0x82}, {"RUN", 0x8A},   {"IF", 0x8B},    {"GOSUB", 0x8D}, {"RETURN", 0x8E},    {"LOAD", 0x93}, {"SAVE", 0x94}, {"POKE", 0x97},
    {"PRINT", 0x99}, {"SYS", 0x9E}, {"OPEN", 0x9F},  {"CLOSE", 0xA0}, {"GET", 0xA1},  {"TO", 0xA4},
    {"THEN", 0xA7}, {"+", 0xAA},    {"-", 0xAB},     {"*", 0xAC},     {"AND", 0xAF},  {">", 0xB1},
    {"=", 0xB2},    {"<", 0xB3},    {"PEEK", 0xC2},
};

// `lines` as "10 POKE 55295,1": the number, one blank, the statement text.
inline std::vector<uint8_t> BasicProgram(const std::vector<std::string>& lines)
{
    std::vector<uint8_t> prg = {0x01, 0x08};
    uint32_t address = 0x0801;
    for (const std::string& line : lines) {
        const size_t blank = line.find(' ');
        const uint32_t number = static_cast<uint32_t>(std::stoul(line.substr(0, blank)));
        const std::string text = line.substr(blank + 1);
        std::vector<uint8_t> body;
        bool quoted = false;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '"')
                quoted = !quoted;
            bool tokenised = false;
            if (!quoted) {
                for (const BasicKeyword& keyword : BasicKeywords) {
                    const size_t length = std::strlen(keyword.word);
                    if (text.compare(i, length, keyword.word) == 0) {
                        body.push_back(keyword.token);
                        i += length;
                        tokenised = true;
                        break;
                    }
                }
            }
            if (!tokenised)
                body.push_back(static_cast<uint8_t>(text[i++]));
        }
        const uint32_t next = address + 4 + static_cast<uint32_t>(body.size()) + 1;
        prg.push_back(static_cast<uint8_t>(next & 0xFF));
        prg.push_back(static_cast<uint8_t>(next >> 8));
        prg.push_back(static_cast<uint8_t>(number & 0xFF));
        prg.push_back(static_cast<uint8_t>(number >> 8));
        prg.insert(prg.end(), body.begin(), body.end());
        prg.push_back(0);
        address = next;
    }
    prg.push_back(0);
    prg.push_back(0);
    return prg;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zarn::test
