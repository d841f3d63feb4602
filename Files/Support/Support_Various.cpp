/*
 * Parses CSV text into rows of cells, loads such a file into a grid of strings, and offers a few
 * bit and number helpers. The loader reads the whole file, parses it and frees the bytes before it
 * creates the grid, so a file without rows leaves no grid behind.
 */
#include "Files/Support/Support_Various.h"

#include <cstring>

#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Platform/MemoryManager.h"

std::vector<std::vector<std::string>> CSV_Parse(const char* text, size_t length) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    // Set by a quote or comma as well as by text, so a line holding only "" still gives a row with
    // one empty cell.
    bool content = false;  // the row under way has something in it
    const auto endRow = [&] {
        if (!content) return;  // blank rows and the LF of CR LF give no row
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
        // A moved-from container is valid but its contents are unspecified; clearing makes it
        // empty for the next row.
        row.clear();
        cell.clear();
        content = false;
    };
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < length && text[i + 1] == '"') {
                // A doubled quote inside quotes stands for one, and the extra step skips its twin:
                // "a""b" gives the cell a"b.
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            content = true;
            break;
        case ',':
            row.push_back(std::move(cell));
            cell.clear();
            content = true;
            break;
        case '\r':
        case '\n': endRow(); break;
        default:
            cell += c;
            content = true;
            break;
        }
    }
    // Closes a last row that has no line end, even one whose quote was never closed.
    endRow();
    return rows;
}

int32_t CSV_Load(const char* name) {
    std::string path;
    if (LoadSave_SavePath(path, name) != 0 || path.empty() || !LoadSave_FileExists(path.c_str())) {
        if (LoadSave_BundlePath(path, name) != 0 || path.empty() || !LoadSave_FileExists(path.c_str())) return -1;
    }
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) return -1;
    const auto rows = CSV_Parse(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    MemoryManager::Free(bytes);
    if (rows.empty()) return -1;
    // The first row sets the width: extra cells in longer rows are dropped, and shorter rows leave
    // their remaining cells as the new grid had them.
    const auto width = static_cast<int32_t>(rows[0].size());
    const auto height = static_cast<int32_t>(rows.size());
    RValue ref;
    RValue_SetUndefined(&ref);
    CreateDsGrid(&ref, width, height);
    CDsGrid* grid = g_DsGridPool.Get(static_cast<int32_t>(ref.v64));
    if (grid == nullptr) return -1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width && x < static_cast<int32_t>(rows[y].size()); ++x) {
            RValue cell;
            cell.flags = 0;
            cell.kind = VALUE_STRING;
            cell.str = Ds_NewString(rows[y][x].data(), static_cast<int64_t>(rows[y][x].size()));
            grid->SetCell(x, y, cell);
            RValue_Free(&cell);
        }
    }
    return static_cast<int32_t>(ref.v64);
}

uint32_t Util_NextPowerOfTwo(uint32_t x) {
    if (x == 0) return 0;
    // Stepping down first lets an exact power map to itself: 8 becomes 7 and returns to 8, while 5
    // becomes 4, fills to 7 and gives 8. Above 2^31 the final addition wraps to 0.
    --x;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}

uint32_t Util_FloorLog2(uint32_t x) {
    static const uint32_t kTable[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16, 18, 22, 25, 3, 30,
                                        8,  12, 20, 28, 15, 17, 24, 7,  19, 27, 23, 6,  26, 5,  4, 31};
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    // The shifts have set every bit below the highest, leaving one of 33 possible values, and the
    // multiplication moves a distinct slot number into the top five bits for each nonzero one. For
    // 5, the filled value 7 selects slot 6, which holds 2.
    return kTable[(x * 0x07C4ACDDu) >> 27];
}

// The cast makes -1 come out as "4294967295".
std::string Util_IntToString(int32_t x) { return std::to_string(static_cast<uint32_t>(x)); }
