// Fuzz target: "hiscore.dat". The bytes are the file as the runner finds it in the save area at
// start-up; the table it leaves is saved and read back, which must give the same table (a name
// as it was read, the score of every named entry; an entry without a name keeps no score).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/IO/HighScore.h"

namespace {

struct Row {
    bool named = false;
    std::string name;
    int32_t score = 0;
};

std::vector<Row> Table() {
    std::vector<Row> rows;
    for (int32_t entry = 1; entry <= HIGHSCORE_ENTRIES; ++entry) {
        const char* name = HighScore_GetName(entry);
        rows.push_back({name != nullptr, name != nullptr ? name : "", HighScore_GetScore(entry)});
    }
    return rows;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// The table as the runner saves it.
std::vector<uint8_t> Saved() {
    const std::string path = fuzz::SaveArea() + "seed.dat";
    HighScore_Save(path.c_str());
    return FileBytes(path);
}

void WriteSeeds(const fuzz::Seeds& seeds) {
    fuzz::StartRunner();
    HighScore_Reset();
    seeds.Add("nobody", Saved());
    HighScore_Add("ann", 300);
    HighScore_Add("bertrand", 120);
    HighScore_Add(nullptr, 90);
    HighScore_Add(std::string(256, 'z').c_str(), 500);
    seeds.Add("scores", Saved());
}

void Fail(const char* what) {
    std::fprintf(stderr, "==FUZZ== hiscore.dat: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    fuzz::SaveArea();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::SaveArea() + "hiscore.dat";
    const std::string out = fuzz::SaveArea() + "again.dat";
    if (!fuzz::WriteInput(in, data, size)) return 0;
    HighScore_Reset();
    HighScore_Load(in.c_str());
    if (HighScore_Changed()) Fail("a load leaves the table changed");
    std::vector<Row> read = Table();
    HighScore_Save(out.c_str());
    const std::vector<uint8_t> saved = FileBytes(out);
    if (saved.size() < 8 || std::memcmp(saved.data(), "HISC", 4) != 0) Fail("the saved file has no magic");
    const uint32_t length = saved[4] | saved[5] << 8 | saved[6] << 16 | static_cast<uint32_t>(saved[7]) << 24;
    if (length != saved.size()) Fail("the saved file's length word is not its length");
    HighScore_Reset();
    HighScore_Load(out.c_str());
    for (Row& r : read)
        if (!r.named) r.score = 0;
    const std::vector<Row> again = Table();
    for (size_t i = 0; i < read.size(); ++i)
        if (read[i].named != again[i].named || read[i].name != again[i].name || read[i].score != again[i].score)
            Fail("the table saved and read back differs");
    return 0;
}
