// Test-only writer of the debug-information file beside a game (".xqdebug"): for chosen code
// entries a line table (pairs of bytecode offset and source position) and a source text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mbtest {

struct DebugInfoEntry {
    std::vector<uint32_t> offsets;    // where each line's first instruction lies
    std::vector<uint32_t> positions;  // where each line starts in the text
    std::string source;
};

inline std::vector<uint8_t> BuildDebugInfoFile(int32_t codeCount, const std::map<int32_t, DebugInfoEntry>& entries) {
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    auto put = [&f](uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto patch = [&f](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // DBGI: code index -> debug entry, then the entries' offsets (filled in below).
    f.insert(f.end(), {'D', 'B', 'G', 'I'});
    const size_t dbgiLength = f.size();
    put(0);
    const size_t dbgiStart = f.size();
    put(static_cast<uint32_t>(codeCount));
    std::map<int32_t, uint32_t> entryOf;
    for (const auto& [code, entry] : entries) entryOf[code] = static_cast<uint32_t>(entryOf.size());
    for (int32_t i = 0; i < codeCount; ++i) put(entryOf.count(i) ? entryOf[i] : 0xFFFFFFFFu);
    put(static_cast<uint32_t>(entries.size()));
    const size_t entryOffsets = f.size();
    for (size_t i = 0; i < entries.size(); ++i) put(0);
    patch(dbgiLength, static_cast<uint32_t>(f.size() - dbgiStart));
    // SCPT: code index -> the offset of a word that holds the offset of the source text. The
    // words, tables and texts ride in this chunk too.
    f.insert(f.end(), {'S', 'C', 'P', 'T'});
    const size_t scptLength = f.size();
    put(0);
    const size_t scptStart = f.size();
    put(static_cast<uint32_t>(codeCount));
    const size_t codeWords = f.size();
    for (int32_t i = 0; i < codeCount; ++i) put(0);
    for (const auto& [code, entry] : entries) {
        const size_t word = f.size();
        put(0);
        patch(codeWords + 4 * static_cast<size_t>(code), static_cast<uint32_t>(word));
        patch(entryOffsets + 4 * entryOf[code], static_cast<uint32_t>(f.size()));
        put(static_cast<uint32_t>(2 * entry.offsets.size()));
        for (size_t k = 0; k < entry.offsets.size(); ++k) {
            put(entry.offsets[k]);
            put(entry.positions[k]);
        }
        patch(word, static_cast<uint32_t>(f.size()));
        f.insert(f.end(), entry.source.begin(), entry.source.end());
        f.push_back(0);
        while (f.size() % 4 != 0) f.push_back(0);
    }
    patch(scptLength, static_cast<uint32_t>(f.size() - scptStart));
    patch(4, static_cast<uint32_t>(f.size() - 8));
    return f;
}

}  // namespace mbtest
