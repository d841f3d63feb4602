// Fuzz target: zip archives. The bytes are an archive in the save area that zip_unzip's reader
// unpacks into a folder of it: entries whose names would leave the folder are skipped, claimed
// sizes are bounded, and a damaged archive or entry gives no file rather than a fault.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Support/Support_Zip.h"

namespace {

// An archive written by libzip: stored and deflated entries, a folder, a nested name and a name
// that climbs out.
void WriteSeeds(const fuzz::Seeds& seeds) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/mbfuzz_seed" +
                             std::to_string(getpid()) + ".zip";
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) {
        std::fprintf(stderr, "cannot write the seed archive %s\n", path.c_str());
        std::exit(1);
    }
    static const std::string alpha = "alpha";
    static const std::string repeated(4000, 'r');
    static const std::string no = "no";
    const auto add = [z](const char* name, const std::string& bytes, int32_t method) {
        zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(z, name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return;
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), method, 0);
    };
    add("a.txt", alpha, ZIP_CM_STORE);
    add("dir/b.bin", repeated, ZIP_CM_DEFLATE);
    zip_dir_add(z, "empty/", ZIP_FL_ENC_UTF_8);
    add("../escape.txt", no, ZIP_CM_STORE);
    if (zip_close(z) != 0) std::exit(1);
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> bytes;
    for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (f) std::fclose(f);
    std::remove(path.c_str());
    seeds.Add("archive", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    fuzz::SaveArea();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = fuzz::SaveArea() + "in.zip";
    const std::string out = fuzz::SaveArea() + "out";
    if (!fuzz::WriteInput(archive, data, size)) return 0;
    Zip_Unzip(archive.c_str(), out.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    return 0;
}
