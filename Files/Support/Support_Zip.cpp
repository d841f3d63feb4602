#include "Files/Support/Support_Zip.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/Base/LoadSave.h"

bool Zip_IsEntryNameSafe(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
    // A drive letter would make the name absolute on the system the archive came from.
    if (std::strchr(name, ':') != nullptr) return false;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == '\0') return true;
            part = p + 1;
        }
    }
}

namespace {

// The entry's bytes, read up to what it claims and never beyond the cap; false when it cannot
// be read. The bytes are kept as they come rather than reserved from the claim: a damaged or
// hostile archive may claim far more than it holds.
bool ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t claimed, std::vector<uint8_t>& bytes) {
    if (claimed > static_cast<zip_uint64_t>(kZipMaxEntryBytes)) return false;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return false;
    std::vector<uint8_t> chunk(zip_uint64_t{1} << 16);
    while (bytes.size() < claimed) {
        const zip_uint64_t want = std::min<zip_uint64_t>(chunk.size(), claimed - bytes.size());
        const zip_int64_t n = zip_fread(file, chunk.data(), want);
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    zip_fclose(file);
    if (bytes.size() < claimed) std::fputs("read underflow detected", stdout);
    return true;
}

}  // namespace

int32_t Zip_Unzip(const char* zipPath, const char* destination) {
    int error = 0;
    zip_t* archive = zipPath ? zip_open(zipPath, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        MainLogConsole.Output("Unable to open %s for decompression\n", zipPath ? zipPath : "");
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    const std::string folder = destination ? destination : "";
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        std::string out = folder + "/" + (name ? name : "");
        if (out.size() > 1022) out.resize(1022);
        if (!Zip_IsEntryNameSafe(name)) {
            MainLogConsole.Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", out.c_str());
            continue;
        }
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            stat.size == 0)
            continue;  // folders and empty entries give no file
        std::vector<uint8_t> bytes;
        if (!ReadEntry(archive, static_cast<zip_uint64_t>(i), stat.size, bytes)) {
            MainLogConsole.Output("UNZIP: Unable to read zip entry %s\n", out.c_str());
            continue;
        }
        if (!LoadSave_WriteFile(out.c_str(), bytes.data(), bytes.size()))
            MainLogConsole.Output("UNZIP: Failed to write compressed file entry :o\n");
    }
    zip_close(archive);
    return static_cast<int32_t>(count);
}
