// The EXTN chunk as the loader reads it, damaged chunks, the values of extension options, and the
// checks that decide whether a file may and can be loaded as a native library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ExtensionGame.h"
#include "Files/Base/Common.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Extension/Extension_Library.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"

namespace {

using mbtest::ExtPackageSpec;

// The image of a game whose EXTN chunk holds the packages, and a view of that chunk.
struct ExtnImage {
    std::vector<uint8_t> bytes;
    std::vector<ChunkView> chunks;

    // The pointer leads into the chunks vector, so the next Frame() call makes it invalid.
    const ChunkView* Extn() const {
        for (const ChunkView& c : chunks)
            if (c.Tag() == GameData_Tag("EXTN")) return &c;
        return nullptr;
    }
    // Framing is done again whenever the bytes have changed. The old list is cleared first so that
    // Extn() cannot return a chunk found in an earlier state of the image.
    bool Frame() {
        chunks.clear();
        return GameData_CheckForm(bytes.data(), bytes.size(), &chunks) && Extn() != nullptr;
    }
};

ExtnImage ImageOf(const std::vector<ExtPackageSpec>& packages) {
    mbtest::GameDataWriter w;
    mbtest::AddExtensionChunk(w, packages);
    ExtnImage image{w.Build(), {}};
    // EXPECT is used because ASSERT can stand only in functions that return void, and this one
    // returns the image.
    EXPECT_TRUE(image.Frame());
    return image;
}

class ExtensionRecords : public testing::Test {
protected:
    // Packages and the load error are global, so each test has to hand them back empty. Otherwise
    // package counts or an error text would carry over into the next test.
    void TearDown() override {
        Extension_FreePackages();
        GameData_ClearLoadError();
    }
};

// The chunk is built with the writer and read back with EXTN_Load, so what is compared is every
// layer from package to argument type. The absent second entry keeps its place: the count is 3,
// index 1 gives null and "Three" stays at index 2.
TEST_F(ExtensionRecords, TheChunkGivesPackagesFilesFunctionsAndOptions) {
    ExtPackageSpec one{.name = "One", .version = "2.1", .tag = "tagA"};
    one.files.push_back({.fileName = "a.so",
                         .functions = {{.name = "alpha", .external = "ext_alpha", .id = 3, .args = {1, 2},
                                        .returnType = 1, .callKind = 12}},
                         .init = "start",
                         .final = "stop",
                         .kind = 7});
    one.files.push_back({.fileName = "b.qel"});
    one.options.push_back({.name = "flag", .value = "True", .type = 0});
    ExtPackageSpec absent{.present = false};
    ExtPackageSpec three{.name = "Three"};
    // Twenty argument types: the first sixteen are kept, the count stays twenty.
    std::vector<int32_t> twenty(20, 2);
    // Both sides of the limit of sixteen are marked with 1 while the rest are 2. Index 15 is the
    // last type that is kept, so reading 1 there shows that it came from the chunk and is not the
    // default 2.
    twenty[15] = 1;
    twenty[16] = 1;
    three.files.push_back({.fileName = "c.so", .functions = {{.name = "wide", .external = "wide", .id = 9, .args = twenty}}});
    const ExtnImage image = ImageOf({one, absent, three});
    ASSERT_TRUE(EXTN_Load(*image.Extn())) << GameData_GetLoadError();

    ASSERT_EQ(Extension_PackageCount(), 3);
    EXPECT_EQ(Extension_Package(1), nullptr);
    const ExtensionPackage* p = Extension_Package(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p->tag, "tagA");
    EXPECT_EQ(*p->version, "2.1");
    ASSERT_EQ(p->files.size(), 2u);
    const ExtensionFile& a = p->files[0];
    EXPECT_EQ(*a.fileName, "a.so");
    EXPECT_EQ(*a.initName, "start");
    EXPECT_EQ(*a.finalName, "stop");
    EXPECT_EQ(a.kind, 7);
    ASSERT_EQ(a.functions.size(), 1u);
    const ExtensionFunction& alpha = a.functions[0];
    EXPECT_EQ(*alpha.externalName, "ext_alpha");
    EXPECT_EQ(alpha.id, 3);
    EXPECT_EQ(alpha.callKind, 12);
    EXPECT_EQ(alpha.returnType, 1);
    EXPECT_EQ(alpha.argumentCount, 2);
    EXPECT_EQ(alpha.argumentTypes[0], 1);
    EXPECT_EQ(alpha.argumentTypes[2], 2);  // a position past the count keeps its default
    // A file without an initialisation name has no value at all, which is different from an empty
    // name.
    EXPECT_FALSE(p->files[1].initName.has_value());

    const ExtensionFunction& wide = Extension_Package(2)->files[0].functions[0];
    EXPECT_EQ(wide.argumentCount, 20);
    EXPECT_EQ(wide.argumentTypes[15], 1);

    // Package names are compared with their case, so "three" finds nothing and gives -1.
    EXPECT_EQ(Extension_FindByName("Three"), 2);
    EXPECT_EQ(Extension_FindByName("three"), -1);
    // The lookup goes by the name game code uses, "alpha", and not by "ext_alpha".
    EXPECT_EQ(Extension_FindFunctionId("alpha"), 3);
    EXPECT_EQ(Extension_FunctionArgumentCount(9), 20);
}

// The image has four entries, of which three are present. After the same seed, three draws during
// the load leave the fourth number as the next one. If the absent entry drew a number too, the
// fifth would come out, and the random sequence a game sees would shift.
TEST_F(ExtensionRecords, EachPackageReadAdvancesTheGamesRandomNumbersOnce) {
    Random_SetSeed(7);
    Random_Next();
    Random_Next();
    Random_Next();
    const uint32_t fourth = Random_Next();
    const ExtnImage image = ImageOf({{.name = "a"}, {.present = false}, {.name = "b"}, {.name = "c"}});
    // The seed is set only after the image has been built, so that nothing done while writing it
    // can use up a number.
    Random_SetSeed(7);
    ASSERT_TRUE(EXTN_Load(*image.Extn()));
    EXPECT_EQ(Random_Next(), fourth);
}

// The third field picks the decoding: 0 gives a bool, 1 a real, 2 a string, and the type 3 used
// here gives undefined. A bool is true only for the exact text "True". A real takes the number at
// the start of the text, so "2.5kg" is 2.5 and "abc" is 0.
TEST_F(ExtensionRecords, OptionValuesAreDecodedByTheirType) {
    ExtPackageSpec p{.name = "Opts"};
    p.options = {{"yes", "True", 0},    {"lower", "true", 0}, {"upper", "TRUE", 0},     {"longer", "Trueish", 0},
                 {"tenth", "0.1", 1},   {"letters", "abc", 1}, {"lead", "2.5kg", 1},   {"text", "some text", 2},
                 {"empty", "", 2},      {"odd", "x", 3}};
    const ExtnImage image = ImageOf({p});
    ASSERT_TRUE(EXTN_Load(*image.Extn()));
    struct Case {
        const char* option;
        uint32_t kind;
        double real;
        const char* text;
    } cases[] = {
        {"yes", VALUE_BOOL, 1, nullptr},      {"lower", VALUE_BOOL, 0, nullptr},   {"upper", VALUE_BOOL, 0, nullptr},
        {"longer", VALUE_BOOL, 0, nullptr},   {"tenth", VALUE_REAL, static_cast<double>(0.1f), nullptr},
        {"letters", VALUE_REAL, 0, nullptr},  {"lead", VALUE_REAL, 2.5, nullptr},  {"text", VALUE_STRING, 0, "some text"},
        {"empty", VALUE_STRING, 0, ""},       {"odd", VALUE_UNDEFINED, 0, nullptr}, {"missing", VALUE_UNDEFINED, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        RValue v;
        RValue_SetUndefined(&v);
        Extension_GetOptionValue(0, c.option, &v);
        EXPECT_EQ(v.kind, c.kind);
        if (c.kind == VALUE_STRING) {
            EXPECT_STREQ(RValue_GetText(&v), c.text);
        } else if (c.kind != VALUE_UNDEFINED) {
            // The comparison is exact because "tenth" must show the rounding to float: 0.1 read
            // straight into a double would differ from the expected value. Bools use the same
            // field, as 1 or 0.
            EXPECT_EQ(v.val, c.real);
        }
        // The value may own a string, so it is released before the next round declares a new one.
        RValue_Free(&v);
    }
    EXPECT_EQ(static_cast<double>(0.1f), 0.10000000149011612);
    RValue v;
    RValue_SetUndefined(&v);
    // Only package 0 exists. An index past the end gives undefined, just as an unknown option name
    // does.
    Extension_GetOptionValue(5, "yes", &v);
    EXPECT_EQ(v.kind, VALUE_UNDEFINED);
}

// ---- Damaged chunks ----

void Put(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// A chunk of 1,200 bytes, the last of the file, filled by each case with file offsets of its own.
class DamagedChunk {
public:
    // A regular writer builds the file around a zeroed payload, so the outer structure stays valid
    // and the damage lies in the extension records alone. Zeros are useful as a base, since they
    // read as absent texts and empty lists.
    DamagedChunk() {
        mbtest::GameDataWriter w;
        w.AddRawChunk("EXTN", std::vector<uint8_t>(1200, 0));
        m_image.bytes = w.Build();
        EXPECT_TRUE(m_image.Frame());
        // Records point to each other by offsets from the start of the file, not of the chunk, so
        // the payload's position is kept to convert between the two.
        m_at = static_cast<uint32_t>(m_image.Extn()->PayloadOffset());
    }
    // The file offset of payload byte rel, and the place to write it.
    uint32_t At(uint32_t rel) const { return m_at + rel; }
    // There is no bounds check: rel may be at most 1196, or the four bytes would run past the
    // payload.
    void Set(uint32_t rel, uint32_t value) { Put(m_image.bytes.data() + m_at + rel, value); }
    void Fill(uint32_t rel, uint32_t count, char c) { std::memset(m_image.bytes.data() + m_at + rel, c, count); }
    const ChunkView& View() {
        EXPECT_TRUE(m_image.Frame());
        return *m_image.Extn();
    }

private:
    ExtnImage m_image;
    uint32_t m_at = 0;
};

// A package record at rel 100 whose texts are absent, file list at 200 and option list at 300.
void PlainPackage(DamagedChunk& c) {
    // The payload starts with the package count and then one offset per package. Within the record
    // at 100, the file list offset is at +16 and the option list offset at +20. Both lists start
    // with a count of zero, so the package is valid until a case changes it.
    c.Set(0, 1);
    c.Set(4, c.At(100));
    c.Set(116, c.At(200));
    c.Set(120, c.At(300));
}

// Each case spoils one thing and expects a refusal that names it. In the first, 100000 packages
// would need 400,000 bytes of offsets in a chunk of 1,200, so the count has to be checked before
// the entries are read.
TEST_F(ExtensionRecords, ADamagedChunkIsRefusedWithItsReason) {
    struct Case {
        const char* what;
        void (*damage)(DamagedChunk&);
        const char* reason;
    } cases[] = {
        {"more packages than the chunk holds", [](DamagedChunk& c) { c.Set(0, 100000); },
         "claims 100000 entries"},
        {"a package outside the file", [](DamagedChunk& c) {
             c.Set(0, 1);
             // 0xFFFFFF00 is the 4294967040 of the message. Adding the size of a record to it in
             // 32 bits can wrap round to a small offset that looks valid.
             c.Set(4, 0xFFFFFF00u);
         },
         "an extension package at file offset 4294967040 lies outside the file"},
        {"a name outside the file", [](DamagedChunk& c) {
             PlainPackage(c);
             // The name is the field at +4 of the package record, so only this text is bad and the
             // message can say which one it was.
             c.Set(104, 0xFFFFFFF0u);
         },
         "an extension package's name: text offset 4294967280 lies outside the file"},
        {"a text that runs off the end", [](DamagedChunk& c) {
             PlainPackage(c);
             // The payload's last 100 bytes become letters, and the text starts 50 bytes before
             // the end. No terminating zero follows, so a reader that only checked the start
             // offset would go on past the file.
             c.Fill(1100, 100, 'A');
             c.Set(108, c.At(1150));
         },
         "runs past the end of the file"},
        {"a file list longer than the file", [](DamagedChunk& c) {
             PlainPackage(c);
             // With four bytes per entry this count needs exactly 2^32 bytes, which is 0 in 32-bit
             // arithmetic. A size check done in 32 bits would let it through.
             c.Set(200, 0x40000000u);
         },
         "an extension package's file list at file offset"},
        {"a function of a negative id", [](DamagedChunk& c) {
             PlainPackage(c);
             c.Set(200, 1);
             c.Set(204, c.At(400));  // file record: no texts, kind 0, one function at 500
             c.Set(416, 1);
             c.Set(420, c.At(500));
             // The id is the second field of the function record at 500, read as a signed number.
             c.Set(504, static_cast<uint32_t>(-5));
         },
         "has the id -5"},
        {"records read again and again", [](DamagedChunk& c) {
             // 60 packages that are one record, each of 60 files that are one record, each of 60
             // functions that are one record: far more than the file could hold.
             c.Set(0, 60);
             // Each offset is valid on its own, and so is each list. Only the total gives it away:
             // 60 * 60 * 60 is 216,000 functions from 1,200 bytes, so the records read have to be
             // counted across all levels.
             for (uint32_t i = 0; i < 60; ++i) c.Set(4 + 4 * i, c.At(300));
             c.Set(316, c.At(400));
             c.Set(320, c.At(400));
             c.Set(400, 60);
             for (uint32_t i = 0; i < 60; ++i) c.Set(404 + 4 * i, c.At(700));
             c.Set(716, 60);
             for (uint32_t i = 0; i < 60; ++i) c.Set(720 + 4 * i, c.At(1000));
         },
         "more extension records than the file can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DamagedChunk chunk;
        c.damage(chunk);
        // Clearing comes after the damage and before the load, so the text checked below belongs
        // to this case and not to the one before.
        GameData_ClearLoadError();
        EXPECT_FALSE(EXTN_Load(chunk.View()));
        const std::string error = GameData_GetLoadError();
        EXPECT_NE(error.find("Chunk EXTN: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refused chunk leaves no packages behind, even when some records had been read before
        // the bad one was found.
        EXPECT_EQ(Extension_PackageCount(), 0);
    }
}

// ---- Whether a file may be loaded, and why it cannot ----

std::string ElfHeader(uint8_t elfClass, uint16_t type, uint16_t machine) {
    // Only the identification and two fields of the ELF header are set. Class 1 is 32-bit and 2 is
    // 64-bit; the type at offset 16 is 3 for a shared object and 1 for an object file; the machine
    // is at offset 18.
    std::string bytes(120, '\0');
    // The literal is split because E is a hexadecimal digit: "\x7fELF" would read it as part of
    // the escape.
    std::memcpy(&bytes[0], "\x7f" "ELF", 4);
    bytes[4] = static_cast<char>(elfClass);
    bytes[5] = 1;  // little-endian
    bytes[6] = 1;
    std::memcpy(&bytes[16], &type, 2);
    std::memcpy(&bytes[18], &machine, 2);
    return bytes;
}

// Order matters between the checks. x86.so is both 32-bit and of another machine and gets the
// machine message, so the class message needs a file with the runner's own machine, which is
// written after the loop.
TEST(ExtensionLibraryFile, DiagnosisSaysWhyAFileIsNoLibraryOfThisRunner) {
    mbtest::FileSandbox box;
    const std::string dir = box.Game();
    std::string windows(100, '\0');
    windows[0] = 'M';
    windows[1] = 'Z';
    struct Case {
        const char* name;
        std::string content;  // empty: not written
        const char* diagnosis;
    } cases[] = {
        {"missing.so", "", "File doesn't exist."},
        {"empty.so", "\x01", "The file is empty."},
        {"script.so", "#!/bin/sh\n" + std::string(90, ' '),
         "The file is not a valid shared object (expected a 0x7f454c46 signature, got 0x23212f62)."},
        {"windows.dll", windows,
         "The file is not a valid shared object (expected a 0x7f454c46 signature, got 0x4d5a0000). Looks like a "
         "Windows binary (PE/DLL)."},
        {"mac.dylib", "\xcf\xfa\xed\xfe" + std::string(96, '\0'),
         "The file is not a valid shared object (expected a 0x7f454c46 signature, got 0xcffaedfe). Looks like a Mac "
         "binary (DyLib)."},
        {"x86.so", ElfHeader(1, 3, 3), "Machine type mismatch - library is type 3 (x86/I386), game is type"},
        {"riscv.so", ElfHeader(2, 3, 243), "Possible machine type mismatch - library is type 243 (RISCV), game is type"},
        {"object.o", ElfHeader(2, 1, 0), ""},  // filled in below with the runner's own machine
    };
#if defined(__aarch64__)
    // These are the ELF machine numbers of the processor the test is built for: 183 is AArch64 and
    // 62 is x86-64.
    const uint16_t own = 183;
#else
    const uint16_t own = 62;
#endif
    // Index 7 is the last row, object.o. A row added above it shifts this index, and the empty
    // diagnosis left in object.o would then match whatever text came back.
    cases[7].content = ElfHeader(2, 1, own);
    cases[7].diagnosis = "The file is not a shared object (ELF type 1).";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty content already means that no file is written, so the single byte 1 stands for
        // a file that exists with no bytes in it.
        if (!c.content.empty()) mbtest::FileSandbox::Write(dir + c.name, c.content == "\x01" ? std::string() : c.content);
        // rfind with position 0 tests for a prefix. The machine messages go on with the runner's
        // own type, which differs between builds, so only their start is compared.
        EXPECT_EQ(DLL_DiagnoseFile((dir + c.name).c_str()).rfind(c.diagnosis, 0), 0u)
            << DLL_DiagnoseFile((dir + c.name).c_str());
    }
    // The signature is right here, so it is the length of four bytes alone that makes the file
    // unfit.
    mbtest::FileSandbox::Write(dir + "tiny.so", "\x7f" "ELF");
    EXPECT_EQ(DLL_DiagnoseFile((dir + "tiny.so").c_str()), "The file is too small to be a valid shared object.");
    EXPECT_EQ(DLL_DiagnoseFile(box.Game().c_str()), "Path points to a directory, not a file.");
    mbtest::FileSandbox::Write(dir + "thirty-two.so", ElfHeader(1, 3, own));
    EXPECT_EQ(DLL_DiagnoseFile((dir + "thirty-two.so").c_str()), "Class mismatch - library is 32-bit, game is 64-bit.");
    // An empty text means that no reason was found, shown with a library built for this runner.
    EXPECT_EQ(DLL_DiagnoseFile(mbtest::TestLibraryPath("libxqcore.so").c_str()), "");
}

// The path is compared for refused names as well, since the resolver fills it in either way except
// for the empty name. "sub/../../outside.so" starts inside the folder and leaves it on the way, so
// the decision has to be made on the path with its ".." parts worked out.
TEST(ExtensionLibraryFile, OnlyNamesInsideTheGamesFolderResolve) {
    mbtest::FileSandbox box;
    const std::string game = box.Game();
    mbtest::FileSandbox::Write(game + "sub/ext.so", "x");
    mbtest::FileSandbox::Write(box.root + "/outside.so", "x");
    // The link lies inside the game's folder but leads out of it, so its target has to decide,
    // while the path given back is still that of the link. Without the ASSERT, a link that could
    // not be made would leave a name that need not exist and is therefore allowed.
    ASSERT_EQ(symlink((box.root + "/outside.so").c_str(), (game + "link.so").c_str()), 0);
    struct Case {
        std::string name;
        bool allowed;
        std::string path;
    } cases[] = {
        {"ext.so", true, game + "ext.so"},  // need not exist
        {"Sub\\EXT.so", true, game + "sub/ext.so"},
        {game + "sub/ext.so", true, game + "sub/ext.so"},
        {"../outside.so", false, box.root + "/outside.so"},
        {box.root + "/outside.so", false, box.root + "/outside.so"},
        {"link.so", false, game + "link.so"},
        {"sub/../../outside.so", false, box.root + "/outside.so"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(DLL_ResolvePath(c.name.c_str(), &path), c.allowed);
        EXPECT_EQ(path, c.path);
    }
}

}  // namespace
