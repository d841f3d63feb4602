/*
 * Holds the score records in one shared table, kept in order by insertion, and converts them to
 * and from a small binary file. Adding a score that makes the table raises the changed flag,
 * without which HighScore_SaveFile writes nothing; saving or loading lowers it. The file is
 * "HISC", the total length, then for each record the name length, the name padded to four bytes
 * and the score, with numbers little-endian.
 */
#include "Files/IO/HighScore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/Base/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

struct Entry {
    std::string name = "<nobody>";
    bool hasName = true;
    int32_t score = 0;
};

struct Table {
    Entry entries[HIGHSCORE_ENTRIES];
    bool changed = false;
};

Table& TheTable() {
    static Table table;
    return table;
}

const char kFileName[] = "hiscore.dat";
constexpr int32_t kLongestName = 256;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads the ten records of a file already checked for its magic and length. A record that
// claims more than is there ends the reading: it and the rest keep what they held.
void ReadRecords(const uint8_t* data, size_t size) {
    // The caller has checked that size is at least 8, and each step moves on only past bytes found
    // to be there, so the unsigned subtractions below cannot wrap.
    size_t at = 8;
    for (Entry& e : TheTable().entries) {
        if (size - at < 4) return;
        const int32_t n = static_cast<int32_t>(GetU32(data + at));
        if (n < 0 || n > kLongestName) return;
        // Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
        const size_t padded = n > 0 ? (static_cast<size_t>(n) + 3) & ~size_t{3} : 0;
        if (size - at - 4 < padded + 4) return;
        e.hasName = n > 0;
        e.name.assign(reinterpret_cast<const char*>(data + at + 4), static_cast<size_t>(n));
        e.score = static_cast<int32_t>(GetU32(data + at + 4 + padded));
        at += 4 + padded + 4;
    }
}

}  // namespace

void HighScore_Reset() {
    for (Entry& e : TheTable().entries) e = Entry{"<nobody>", true, 0};
}

void HighScore_Add(const char* name, int32_t score) {
    Table& t = TheTable();
    // With scores 50, 40, 40, 10, a new 40 passes both equal ones and lands at index 3.
    int32_t place = 0;
    while (place < HIGHSCORE_ENTRIES && t.entries[place].score >= score) ++place;
    if (place == HIGHSCORE_ENTRIES) return;
    // Runs from the bottom up so that each entry is copied before it is overwritten; the last one
    // drops out.
    for (int32_t i = HIGHSCORE_ENTRIES - 1; i > place; --i) t.entries[i] = t.entries[i - 1];
    t.entries[place] = Entry{name != nullptr ? name : "", name != nullptr, score};
    t.changed = true;
}

// The pointer leads into the table's own string, so copy the text if it must outlast a change to
// the entry.
const char* HighScore_GetName(int32_t entry) {
    if (entry < 1 || entry > HIGHSCORE_ENTRIES) return nullptr;
    const Entry& e = TheTable().entries[entry - 1];
    return e.hasName ? e.name.c_str() : nullptr;
}

int32_t HighScore_GetScore(int32_t entry) {
    if (entry < 1 || entry > HIGHSCORE_ENTRIES) return 0;
    return TheTable().entries[entry - 1].score;
}

bool HighScore_Changed() { return TheTable().changed; }

void HighScore_Save(const char* path) {
    Table& t = TheTable();
    t.changed = false;
    // The four zeros hold the place of the length, filled in once all records are appended.
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (const Entry& e : t.entries) {
        // A name longer than a reader accepts would make the file unreadable: it is cut.
        const size_t n = e.hasName ? std::min(e.name.size(), static_cast<size_t>(kLongestName)) : 0;
        PutU32(out, static_cast<uint32_t>(n));
        // The header and each finished record are multiples of four bytes long, so the size of the
        // whole buffer tells how much padding this name needs.
        out.insert(out.end(), e.name.begin(), e.name.begin() + static_cast<std::ptrdiff_t>(n));
        while (n > 0 && out.size() % 4 != 0) out.push_back(0xF0);
        PutU32(out, static_cast<uint32_t>(n > 0 ? e.score : 0));
    }
    const uint32_t length = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    MakeParentDirectories(path);
    FILE* f = File_OpenUTF8(path, "wb");
    if (f == nullptr) return;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

void HighScore_SaveFile() {
    if (!TheTable().changed) return;
    std::string path;
    // Leaving here keeps the flag raised, so a later call can try again.
    if (LoadSave_SavePath(path, kFileName) != 0 || path.empty()) return;
    HighScore_Save(path.c_str());
}

void HighScore_Load(const char* path) {
    Table& t = TheTable();
    t.changed = false;
    int32_t size = 0;
    uint8_t* data = LoadSave_ReadFile(path, &size);
    if (data == nullptr) return;
    const size_t have = static_cast<size_t>(size);
    // The size test comes first because the others read 8 bytes. The stored length, not the file
    // size, bounds the reading, so trailing bytes are ignored.
    if (have >= 8 && std::memcmp(data, "HISC", 4) == 0 && GetU32(data + 4) >= 8 &&
        GetU32(data + 4) <= have)
        ReadRecords(data, GetU32(data + 4));
    MEM_FREE(data);
}

void HighScore_LoadFile() {
    std::string path;
    if (LoadSave_SavePath(path, kFileName) == 0 && !path.empty()) HighScore_Load(path.c_str());
    TheTable().changed = false;
}
