// zip_unzip against archives written by Python's zipfile, hostile names included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files/Function/Function_Zip.h"
#include "Files/Support/Support_Zip.h"
#include "Files/Support/DsFixture.h"
#include "support/FileSandbox.h"

using namespace mbtest;

namespace {

// Runs zip_unzip on archives that Python has just written into a sandbox, then checks the returned
// count, the captured log and the files on disk. The fixture registers the zip functions on top of
// the base set-up so that the tests can call zip_unzip by name through S. The last test needs no
// fixture and puts entry names straight to Zip_IsEntryNameSafe.
class Zip : public DsFixture {
protected:
    void SetUp() override {
        DsFixture::SetUp();
        Function_Zip_Register();
    }
    // Runs a Python program that writes an archive at path with zipfile.
    static void MakeArchive(const std::string& path, const std::string& body) {
        // The path goes into a Python string literal unescaped, so it must hold no quote or
        // backslash. The body must end with a line break because z.close() follows directly, and
        // zipfile writes the central directory only on closing.
        const std::string program = "import zipfile\nz = zipfile.ZipFile(\"" + path + "\", \"w\")\n" + body + "z.close()\n";
        FileSandbox::Write(path + ".py", program);
        ASSERT_EQ(std::system(("python3 " + path + ".py").c_str()), 0);
    }
};

TEST_F(Zip, ExtractsStoredAndDeflatedEntriesAndRefusesEscapes) {
    FileSandbox box;
    LogCapture log;
    MakeArchive(box.Save() + "pack.zip",
                "z.writestr(\"a.txt\", \"alpha\", zipfile.ZIP_STORED)\n"
                "z.writestr(\"dir/b.bin\", bytes(range(256)) * 40, zipfile.ZIP_DEFLATED)\n"
                "z.writestr(\"dir/\", \"\")\n"
                "z.writestr(\"empty.txt\", \"\")\n"
                "z.writestr(\"caf\\u00e9.txt\", \"utf8 name\")\n"
                "z.writestr(\"../escape.txt\", \"no\")\n"
                "z.writestr(\"a/../../escape2.txt\", \"no\")\n"
                "z.writestr(\"..\\\\escape3.txt\", \"no\")\n"
                "z.writestr(zipfile.ZipInfo(\"/abs.txt\"), \"no\")\n");
    // Nine counts every writestr above, the directory, the empty entry and the hostile names
    // included, so it is not the number of files written.
    EXPECT_EQ(S("zip_unzip", {Str("pack.zip"), Str("out")}), "9");
    const std::string out = box.Save() + "out/";
    EXPECT_EQ(FileSandbox::Read(out + "a.txt"), "alpha");
    std::string expected;
    for (int r = 0; r < 40; ++r)
        for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
    EXPECT_EQ(FileSandbox::Read(out + "dir/b.bin"), expected);
    EXPECT_EQ(FileSandbox::Read(out + "caf\xC3\xA9.txt"), "utf8 name");
    EXPECT_FALSE(std::filesystem::exists(out + "empty.txt"));
    EXPECT_TRUE(log.Contains("UNZIP: Suspicious zip entry file will be ignored"));
    // Unchecked, out/../escape.txt and out/a/../../escape2.txt would both land beside out, so the
    // walk covers the whole sandbox.
    for (const std::filesystem::directory_entry& e : std::filesystem::recursive_directory_iterator(box.root))
        EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
    EXPECT_FALSE(std::filesystem::exists(box.root + "/abs.txt"));
}

TEST_F(Zip, MissingOrDamagedArchivesGiveZero) {
    FileSandbox box;
    LogCapture log;
    EXPECT_EQ(S("zip_unzip", {Str("none.zip"), Str("out")}), "0");
    EXPECT_TRUE(log.Contains("Unable to open"));
    // Starts with the signature of a local file header but has no central directory behind it.
    FileSandbox::Write(box.Save() + "junk.zip", "PK\x03\x04 not really a zip");
    EXPECT_EQ(S("zip_unzip", {Str("junk.zip"), Str("out")}), "0");
}

// An entry whose headers claim close to the largest size allowed while the archive holds a few
// bytes takes memory for what it holds, not for the claim.
TEST_F(Zip, AnEntryClaimingAGigabyteTakesOnlyWhatItHolds) {
    FileSandbox box;
    LogCapture log;
    const std::string path = box.Save() + "claims.zip";
    // The uncompressed size sits 22 bytes into the local header and 24 into the central one. Both
    // are set to 0x3FFFFFF0, 16 bytes short of 1 GiB, once the archive is closed.
    FileSandbox::Write(path + ".py",
                       "import zipfile\n"
                       "with zipfile.ZipFile(\"" + path + "\", \"w\") as z:\n"
                       "    z.writestr(\"small.txt\", \"only this\", zipfile.ZIP_DEFLATED)\n"
                       "data = bytearray(open(\"" + path + "\", \"rb\").read())\n"
                       "for signature, at in ((b\"PK\\x03\\x04\", 22), (b\"PK\\x01\\x02\", 24)):\n"
                       "    h = data.find(signature)\n"
                       "    data[h + at:h + at + 4] = (0x3FFFFFF0).to_bytes(4, \"little\")\n"
                       "open(\"" + path + "\", \"wb\").write(data)\n");
    ASSERT_EQ(std::system(("python3 " + path + ".py").c_str()), 0);
    rusage before{};
    // ru_maxrss is a peak that never falls, and RUSAGE_SELF leaves the Python child out. The limit
    // below is 256 MiB, a quarter of the claim.
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(S("zip_unzip", {Str("claims.zip"), Str("out")}), "1");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes taken at the peak";
    EXPECT_EQ(FileSandbox::Read(box.Save() + "out/small.txt"), "only this");
}

TEST(ZipNames, WhatCountsAsInside) {
    for (const char* ok : {"a.txt", "dir/b", "dir\\b", "..a", "a..", "x/..y/z"}) EXPECT_TRUE(Zip_IsEntryNameSafe(ok)) << ok;
    // Both slashes separate parts, and a part that is exactly two dots is refused even where the
    // path stays inside, as in a/.. here.
    for (const char* bad : {"", "/a", "\\a", "..", "../a", "a/../../b", "a\\..\\b", "C:evil", "a/.."})
        EXPECT_FALSE(Zip_IsEntryNameSafe(bad)) << bad;
}

}  // namespace
