#include <cmath>
#include <cstring>
#include <functional>

#include "LoadFixture.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Base/Paths.h"
#include "support/FileSandbox.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Support/Base/Support_Time.h"

namespace loadtest {
namespace {

using namespace mbtest;

// A script that calls a built-in through FUNC, and an entry never run whose variable references
// and method-style call are checked in the patched image.
struct Game {
    GameDataWriter w;
    int runCode = -1, refCode = -1, globalCode = -1;
    Game() {
        w.Gen8().roomOrder = {0, 1};
        runCode = w.AddCode("qel_Script_f", AssembleOrFail("push.d 41\nconv.d.v\ncall.i test_inc 1\nret.v", &w.Strings()),
                            4);
        w.AddScript("qel_Script_f", runCode);
        globalCode = w.AddCode("qel_Script_g",
                               AssembleOrFail("push.d 7\npop.v.d global $lives_left$\npush.g.v $lives_left$\nret.v",
                                              &w.Strings()));
        w.AddScript("qel_Script_g", globalCode);
        refCode = w.AddCode("refs",
                            AssembleOrFail("push.v self $hp$\npush.v self $x$\npush.v self $hp$\n"
                                           "pushref fn:test_inc\npopz.v\nret.v",
                                           &w.Strings()));
        w.AddCodeLocals("qel_Script_f", {"a", "b"});
        w.Options().flags = OPTION_SHOW_CURSOR;
    }
};

uint32_t Word(const std::vector<uint8_t>& img, uint32_t at) { return GetU32(img, at); }

TEST_F(LoadTest, GoodFileLoadsLinksAndRuns) {
    Game g;
    std::vector<uint8_t> img = g.w.Build();
    ASSERT_TRUE(Load(img)) << Error();
    EXPECT_EQ(Error(), "");

    // Variables: each place's argument word carries the slot id under the kept top bits.
    const uint32_t refs = g.w.Layout().codeBytecode[g.refCode];
    const int32_t hp = Variable_GetSlotId("hp");
    ASSERT_GE(hp, 100000);
    EXPECT_EQ(Word(img, refs + 4) & 0x07FFFFFF, static_cast<uint32_t>(hp));
    ASSERT_GE(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Word(img, refs + 8 + 4) & 0x07FFFFFF, static_cast<uint32_t>(Variable_BuiltIn_Find("x")));  // built-in
    EXPECT_EQ(Word(img, refs + 16 + 4) & 0x07FFFFFF, static_cast<uint32_t>(hp));
    // A function named by a reference (the instruction's immediate is 0xFFF5) gets the script
    // reference's type in the top bits.
    const uint32_t ref = refs + 24;
    EXPECT_EQ(Word(img, ref) & 0xFFFF, 0xFFF5u);
    EXPECT_EQ(Word(img, ref + 4), static_cast<uint32_t>(incIndex) | 0x05000000u);

    ASSERT_EQ(FUNC_GetCodeLocalsCount(), 1);
    EXPECT_STREQ(FUNC_GetCodeLocals(0)->codeName, "qel_Script_f");
    EXPECT_EQ(g_CodeTables.codeCount, 3);
    EXPECT_STREQ(Code_GetString(0), g.w.strings[0]->c_str());
    EXPECT_EQ(Loaded().header.projectName, "TestGame");
    EXPECT_EQ(Loaded().header.roomOrder, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(image.laterLayout);

    ASSERT_TRUE(Script_Prepare());
    RValue result;
    RValue_SetUndefined(&result);
    Code_Execute(nullptr, nullptr, Script_Get(0)->code, &result);
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 42.0);

    // The global object exists and the linked global variable reaches it.
    ASSERT_NE(GlobalObject, nullptr);
    EXPECT_EQ(GlobalObject->prototype, JS_GetObjectPrototype());
    RValue_SetUndefined(&result);
    try {
        Code_Execute(nullptr, nullptr, Script_Get(1)->code, &result);
    } catch (const XQQELException& e) {
        const char* text = XQQELException_GetLongMessage(&e.Value());
        FAIL() << (text ? text : "<no text>");
    }
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 7.0);
}

// Offsets of the pieces a damage case patches.
struct Where {
    std::map<std::string, uint32_t> at;  // payload offsets
    uint32_t Len(const std::vector<uint8_t>& img, const std::string& tag) const { return GetU32(img, at.at(tag) - 4); }
};

TEST_F(LoadTest, DamagedFilesAreRefusedWithTheirReason) {
    Game g;
    const std::vector<uint8_t> good = g.w.Build();
    const auto& L = g.w.Layout();
    auto P = [&](const char* tag) { return L.chunkPayload.at(tag); };
    const uint32_t vari = P("VARI") + 12;  // first entry (lives_left, used twice)
    const uint32_t func = P("FUNC") + 4;   // first entry (test_inc)
    using Mutate = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Mutate mutate;
        const char* message;
    } cases[] = {
        {"FORM length wrong", [](auto& i) { PutU32(i, 4, GetU32(i, 4) + 4); }, "the file is cut short"},
        {"file shorter than FORM header", [](auto& i) { i.resize(6); }, "too short"},
        {"chunk length overruns the file",
         [&](auto& i) { PutU32(i, P("OPTN") - 4, GetU32(i, P("OPTN") - 4) + 1); }, "Chunk OPTN: length"},
        {"VARI place outside the code", [&](auto& i) { PutU32(i, vari + 16, 8); }, "Chunk VARI: place 0 of lives_left"},
        {"VARI place count too large", [&](auto& i) { PutU32(i, vari + 12, 0xFFFFFFFF); }, "claim"},
        {"VARI chain shorter than its count",
         [&](auto& i) { PutU32(i, vari + 12, GetU32(i, vari + 12) + 1); }, "chain of lives_left ends after 2 of its 3"},
        {"VARI counts too large", [&](auto& i) { PutU32(i, P("VARI"), 0x7FFFFFFF); }, "too large"},
        {"VARI name outside the file", [&](auto& i) { PutU32(i, vari, 0xFFFFFF00); }, "Chunk VARI: variable name"},
        {"FUNC place outside the code", [&](auto& i) { PutU32(i, func + 8, P("GEN8") + 8); }, "Chunk FUNC: place 0"},
        {"FUNC place at the start of the image", [&](auto& i) { PutU32(i, func + 8, 0); }, "Chunk FUNC: place 0"},
        {"FUNC count too large", [&](auto& i) { PutU32(i, P("FUNC"), 0x10000000); }, "function entries do not fit"},
        {"FUNC unknown function",
         [&](auto& i) { PutU32(i, func, L.StringOffset("hp")); }, "Unable to find function hp"},
        {"FUNC code-locals table damaged",
         [&](auto& i) { PutU32(i, P("FUNC") + 4 + 12 * GetU32(i, P("FUNC")), 0x01000000); }, "code-locals"},
        {"CODE count too large", [&](auto& i) { PutU32(i, P("CODE"), 0x40000000); }, "Chunk CODE: list"},
        {"CODE record outside the chunk", [&](auto& i) { PutU32(i, P("CODE") + 4, 4); }, "Chunk CODE: code entry 0"},
        {"CODE bytecode outside the chunk",
         [&](auto& i) { PutU32(i, L.codeRecord[0] + 12, 0x10000000); }, "Chunk CODE: the bytecode of code entry 0"},
        {"CODE bytecode too long", [&](auto& i) { PutU32(i, L.codeRecord[0] + 4, 0xFFFFFFF0); }, "Chunk CODE"},
        {"STRG offset outside the file", [&](auto& i) { PutU32(i, P("STRG") + 4, 0xFFFFFFF0); }, "Chunk STRG: string 0"},
        {"STRG count too large", [&](auto& i) { PutU32(i, P("STRG"), 0x3FFFFFFF); }, "Chunk STRG"},
        {"GEN8 room count too large", [&](auto& i) { PutU32(i, P("GEN8") + 128, 1000); }, "Chunk GEN8: the room order"},
        {"GEN8 game speed not a number",
         [&](auto& i) { PutU32(i, P("GEN8") + 172 + 8, 0x7FC00000); }, "Chunk GEN8: game speed"},
        {"GEN8 project name outside the file", [&](auto& i) { PutU32(i, P("GEN8") + 40, 0x7FFFFFFF); }, "Chunk GEN8"},
        {"SCPT damaged", [&](auto& i) { PutU32(i, P("SCPT"), 0x7FFFFFFF); }, "Chunk SCPT"},
        {"OPTN constants count too large", [&](auto& i) { PutU32(i, P("OPTN") + 60, 0x20000000); }, "Chunk OPTN"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> img = good;
        c.mutate(img);
        EXPECT_FALSE(Load(img)) << c.what;
        EXPECT_NE(Error().find(c.message), std::string::npos) << c.what << ": " << Error();
        Script_Free();
    }
}

// Cut at every chunk boundary and inside every chunk: as it stands the FORM length no longer
// matches; with the FORM length mended the last chunk overruns or its header is cut.
TEST_F(LoadTest, TruncatedFilesAreRefusedAtEveryCut) {
    Game g;
    const std::vector<uint8_t> good = g.w.Build();
    std::vector<size_t> cuts;
    for (size_t pos = 8; pos < good.size(); pos += 8 + GetU32(good, pos + 4)) {
        const uint32_t len = GetU32(good, pos + 4);
        for (size_t cut : {pos, pos + 3, pos + 8 + len / 2, pos + 8 + len - 1}) cuts.push_back(cut);
    }
    for (size_t cut : cuts) {
        std::vector<uint8_t> img(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(Load(img)) << cut;
        std::vector<uint8_t> mended = img;
        if (mended.size() >= 8) PutU32(mended, 4, static_cast<uint32_t>(mended.size() - 8));
        const bool loaded = Load(mended);
        // A cut right at a boundary leaves a shorter but whole file; only mid-chunk cuts must fail.
        bool atBoundary = false;
        for (size_t pos = 8; pos <= good.size(); pos += 8 + GetU32(good, pos + 4)) {
            if (pos == cut) atBoundary = true;
            if (pos >= good.size()) break;
        }
        if (!atBoundary) {
            EXPECT_FALSE(loaded) << cut;
            EXPECT_TRUE(Error().find("cut off") != std::string::npos || Error().find("overruns") != std::string::npos)
                << cut << ": " << Error();
        }
        Script_Free();
    }
}

TEST_F(LoadTest, ChunkOrderRules) {
    {
        Game g;
        g.w.SetChunkOrder({"STRG", "CODE", "VARI", "GEN8", "SCPT", "FUNC"});
        std::vector<uint8_t> img = g.w.Build();
        EXPECT_FALSE(Load(img));
        EXPECT_NE(Error().find("Chunk VARI: the variable chunk comes before the game header"), std::string::npos);
    }
    TearDown();
    SetUp();
    {
        // Scripts are found by name: FUNC before SCPT cannot find one.
        GameDataWriter w;
        int c = w.AddCode("qel_Script_g", AssembleOrFail("call.i qel_Script_g 0\nret.v", &w.Strings()));
        w.AddScript("qel_Script_g", c);
        w.SetChunkOrder({"GEN8", "STRG", "CODE", "VARI", "FUNC", "SCPT"});
        std::vector<uint8_t> img = w.Build();
        EXPECT_FALSE(Load(img));
        EXPECT_NE(Error().find("Unable to find function qel_Script_g"), std::string::npos) << Error();
        Script_Free();
        w.SetChunkOrder({"GEN8", "STRG", "CODE", "VARI", "SCPT", "FUNC"});
        img = w.Build();
        ASSERT_TRUE(Load(img)) << Error();
        EXPECT_EQ(GetU32(img, w.Layout().codeBytecode[c] + 4), 100000u);
    }
}

TEST_F(LoadTest, DispatchOfOtherChunks) {
    static int s_sprtCalls = 0;
    static uint32_t s_sprtLength = 0;
    s_sprtCalls = 0;
    GameDataWriter w;
    w.AddRawChunk("ZERO", {});              // length 0: never dispatched, whatever its tag
    w.AddRawChunk("SPRT", {1, 2, 3, 4, 5});
    w.AddRawChunk("ROOM", {0, 0, 0, 0});    // nobody registered: skipped
    w.AddRawChunk("NINE", {0, 0, 0, 0});
    // FEAT: two names; EMBI version 1 with a fallback texture.
    w.AddString("feature_a");
    w.AddString("feature_b");
    w.AddString("my_fallbacktexture");
    std::vector<uint8_t> img = w.Build();  // a first build places the texts
    auto raw = [](std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> out;
        for (uint32_t v : words) PutU32(out, out.size(), v);
        return out;
    };
    const auto& L = w.Layout();
    w.AddRawChunk("FEAT", raw({2, L.StringOffset("feature_a"), L.StringOffset("feature_b")}));
    w.AddRawChunk("EMBI", raw({1, 1, L.StringOffset("my_fallbacktexture"), 8}));
    w.AddRawChunk("KDEN", raw({1, 0}));
    w.AddRawChunk("TPAG", raw({0}));
    w.AddRawChunk("TXTR", raw({0}));
    img = w.Build();
    static int s_resets = 0;
    s_resets = 0;
    GameData_RegisterChunkReader(
        GameData_Tag("SPRT"),
        [](GameImage&, const ChunkView& c) {
            EXPECT_EQ(s_resets, 1) << "the reset runs before the walk";
            ++s_sprtCalls;
            s_sprtLength = c.Length();
            return true;
        },
        [] { ++s_resets; });
    const bool loaded = Load(img);
    GameData_UnregisterChunkReader(GameData_Tag("SPRT"));
    ASSERT_TRUE(loaded) << Error();
    EXPECT_EQ(s_sprtCalls, 1);
    EXPECT_EQ(s_resets, 1);
    EXPECT_EQ(s_sprtLength, 5u);
    EXPECT_TRUE(GameData_HasFeature("feature_b"));
    EXPECT_FALSE(GameData_HasFeature("feature"));
    ASSERT_NE(Loaded().kept.fallbackTexture, nullptr);
    EXPECT_STREQ(Loaded().kept.fallbackTexture->name, "my_fallbacktexture");
    EXPECT_EQ(Loaded().kept.kdenCount, 1u);

    // An unknown chunk is skipped and the walk reads the chunks after it.
    GameDataWriter u;
    u.SetChunkOrder({"GEN8", "STRG"});
    u.AddRawChunk("ABCD", {1});
    u.Options().flags = 0;  // OPTN after the unknown chunk: show-cursor ends up off
    img = u.Build();
    EXPECT_TRUE(Load(img)) << Error();
    EXPECT_FALSE(Loaded().options.showCursor);

    // Textures remap the page records: without them first the file is refused; so is a
    // negative feature count.
    for (auto [tag, payload, message] : {std::tuple{"TXTR", raw({0}), "without texture pages"},
                                         std::tuple{"FEAT", raw({0xFFFFFFFF}), "negative feature count"}}) {
        GameDataWriter t;
        t.AddRawChunk(tag, payload);
        img = t.Build();
        EXPECT_FALSE(Load(img));
        EXPECT_NE(Error().find(message), std::string::npos) << Error();
    }
}

TEST_F(LoadTest, HeaderFieldsByVersion) {
    struct Row {
        uint8_t version;
        bool hasPort, hasMask, hasSpeed;
    } rows[] = {{9, false, false, false},  {10, false, false, false}, {11, false, false, false},
                {12, false, true, false},  {13, false, true, false},  {14, true, true, true},
                {17, true, true, true}};
    for (const Row& r : rows) {
        GameDataWriter w;
        w.SetChunkOrder({"GEN8", "STRG"});
        w.Gen8().bytecodeVersion = r.version;
        w.Gen8().roomOrder = {4, 2, 7};
        w.Gen8().featureMask = 0x4;
        w.Gen8().gameSpeed = 0.0f;
        w.Gen8().infoFlags = GAME_INFO_FULLSCREEN | GAME_INFO_STORE_BUILD;
        w.Gen8().windowWidth = 320;
        std::vector<uint8_t> img = w.Build();
        GameHeader_SetInAWindow(r.version == 17);
        FrameTimer_SetTargetFPS(99);
        ASSERT_TRUE(Load(img)) << int(r.version) << Error();
        EXPECT_EQ(Loaded().header.roomOrder, (std::vector<int32_t>{4, 2, 7})) << int(r.version);
        EXPECT_EQ(Loaded().header.bytecodeVersion, r.version);
        EXPECT_EQ(Loaded().header.debuggerPort, r.hasPort ? 6502u : 0u) << int(r.version);
        EXPECT_EQ(Loaded().header.featureMask, r.hasMask ? 0x4u : ~0ull) << int(r.version);
        EXPECT_EQ(FrameTimer_GetTargetFPS(), r.hasSpeed ? 0.0 : 99.0) << int(r.version);
        EXPECT_EQ(image.laterLayout, r.version >= 15);
        EXPECT_EQ(Loaded().header.windowWidth, 320);
        EXPECT_TRUE(Loaded().header.storeBuild);
        EXPECT_EQ((Loaded().header.infoFlags & GAME_INFO_FULLSCREEN) != 0, r.version != 17) << int(r.version);
        TearDown();
        SetUp();
    }
    // Zero rooms empty the order; the speed becomes the frame timer's rate.
    GameDataWriter w;
    w.Gen8().gameSpeed = 30.0f;
    std::vector<uint8_t> img = w.Build();
    Wrap(img);
    image.game.header.roomOrder = {1};
    ASSERT_TRUE(Passes()) << Error();
    EXPECT_TRUE(Loaded().header.roomOrder.empty());
    EXPECT_EQ(FrameTimer_GetTargetFPS(), 30.0);
}

// The rest of the runner reads the header, options and kept tables of the game a pass read; once
// that image is freed they must not point into it any more.
TEST_F(LoadTest, TheServedGameIsTheLoadedOneUntilItsImageGoes) {
    GameDataWriter w;
    w.Gen8().roomOrder = {3};
    w.Options().flags = 0;
    std::vector<uint8_t> img = w.Build();
    ASSERT_TRUE(Load(img)) << Error();
    EXPECT_EQ(&GameData_Loaded(), &image.game);
    EXPECT_EQ(GameData_Loaded().header.roomOrder, (std::vector<int32_t>{3}));
    EXPECT_FALSE(GameData_Loaded().options.showCursor);
    GameImage_Free(&image);
    EXPECT_NE(&GameData_Loaded(), &image.game);
    EXPECT_TRUE(GameData_Loaded().header.roomOrder.empty());
    EXPECT_TRUE(GameData_Loaded().options.showCursor);
    EXPECT_EQ(GameData_Loaded().kept.tpag, nullptr);
}

TEST_F(LoadTest, OldBytecodeIsRenumberedAndLinked) {
    EXPECT_EQ(Code_RemapOldInstruction(0x13000000u), 0x15000300u);
    EXPECT_EQ(Code_RemapOldInstruction(0x01000000u), 0x05000000u);
    EXPECT_EQ(Code_RemapOldInstruction(0x1F000000u), 0x1F000000u);
    EXPECT_EQ(Code_RemapOldInstruction(0xB7000000u), 0xB6000000u);  // bits 5-7 kept

    GameDataWriter w;
    w.Gen8().bytecodeVersion = 14;
    // 0x41 with type 2: an operand follows (4 bytes); the walk must step over it.
    std::vector<uint8_t> bytes;
    for (uint32_t v : {0x13000000u, 0x41020000u, 0x13000000u, 0x01000000u}) PutU32(bytes, bytes.size(), v);
    int c = w.AddCode(CodeSpec{"old", w.AddBlock(bytes)});
    std::vector<uint8_t> img = w.Build();
    // The words are renumbered in place before the code is verified; they are no program.
    EXPECT_FALSE(Load(img));
    EXPECT_NE(Error().find("Invalid code in old"), std::string::npos) << Error();
    const uint32_t at = w.Layout().codeBytecode[c];
    EXPECT_EQ(GetU32(img, at), 0x15000300u);
    EXPECT_EQ(GetU32(img, at + 4), 0x45020000u);
    EXPECT_EQ(GetU32(img, at + 8), 0x13000000u) << "an operand is not an instruction";
    EXPECT_EQ(GetU32(img, at + 12), 0x05000000u);
    EXPECT_FALSE(image.laterLayout);

    // An operand that runs past the end of its entry.
    GameDataWriter bad;
    bad.Gen8().bytecodeVersion = 14;
    std::vector<uint8_t> cut;
    PutU32(cut, 0, 0x40000000u);  // type 0: 8-byte operand, none there
    bad.AddCode(CodeSpec{"old", bad.AddBlock(cut)});
    img = bad.Build();
    EXPECT_FALSE(Load(img));
    EXPECT_NE(Error().find("Chunk CODE: code entry 0 ends inside an instruction"), std::string::npos) << Error();
}

TEST_F(LoadTest, OldLayoutChainsLink) {
    GameDataWriter w;
    w.Gen8().bytecodeVersion = 14;
    // Earlier numbering: 0x40|0x00 with type 5 is a variable push (renumbered to 0x40 itself);
    // call and ret are 0xDA and 0x9D there.
    AsmProgram program =
        AssembleOrFail("push.v self $points$\npush.v self $points$\ncall.i test_inc 1\nret.v", &w.Strings());
    program.bytes[19] = 0xDA;
    program.bytes[27] = 0x9D;
    int c = w.AddCode("old", program);
    std::vector<uint8_t> img = w.Build();
    ASSERT_TRUE(Load(img)) << Error();
    const uint32_t at = w.Layout().codeBytecode[c];
    const int32_t score = Variable_GetSlotId("points");
    ASSERT_GE(score, 100000);
    EXPECT_EQ(GetU32(img, at + 4) & 0x07FFFFFF, static_cast<uint32_t>(score));
    EXPECT_EQ(GetU32(img, at + 12) & 0x07FFFFFF, static_cast<uint32_t>(score));
    EXPECT_EQ(GetU32(img, at + 20), static_cast<uint32_t>(incIndex));
}

// Many references, each used in several entries, linked side by side: every place gets the id
// of its own name, and every call the index that Function_Find gives its name (a script before
// a built-in of the same name, the last of two scripts of one name, the first of two built-ins).
TEST_F(LoadTest, ManyReferencesLinkToTheirNames) {
    auto nothing = [](RValue& r, CInstance*, CInstance*, int32_t, RValue*) { r.kind = VALUE_UNDEFINED; };
    int32_t probe = -1;
    if (!Function_Find("load_twice", &probe)) {
        Function_Add("load_twice", nothing, 0);
        Function_Add("load_twice", nothing, 0);
    }
    if (!Function_Find("load_shadowed", &probe)) Function_Add("load_shadowed", nothing, 0);

    GameDataWriter w;
    const std::vector<std::string> callees = {"test_inc", "load_twice", "load_shadowed", "scr_a", "scr_same"};
    std::vector<int> codes;
    std::vector<AsmProgram> programs;
    for (int block = 0; block < 5; ++block) {
        std::string source;
        // 70 names, more than are walked at once; the chains cross the entries and have
        // lengths from 1 (names used in one entry only) to 10.
        for (int k = 0; k < 70; ++k) {
            if ((k + block) % 3 == 0 && k >= 60) continue;
            source += "push.v self $v_" + std::to_string(k) + "$\n";
            if (k % 7 == block) source += "push.v self $v_" + std::to_string(k) + "$\n";
            if (k % 9 == 0) {
                const std::string& callee = callees[(k / 9 + block) % callees.size()];
                source += k % 2 ? "pushref fn:" + callee + "\n" : "call.i " + callee + " 0\n";
            }
        }
        source += "ret.v\n";
        programs.push_back(AssembleOrFail(source, &w.Strings()));
        codes.push_back(w.AddCode("code_" + std::to_string(block), programs.back()));
    }
    w.AddScript("scr_a", codes[0]);
    w.AddScript("scr_same", codes[1]);
    w.AddScript("load_shadowed", codes[2]);
    w.AddScript("scr_same", codes[3]);
    std::vector<uint8_t> img = w.Build();
    ASSERT_TRUE(Load(img)) << Error();

    int32_t twice = -1, shadowed = -1, same = -1;
    ASSERT_TRUE(Function_Find("load_twice", &twice));
    ASSERT_TRUE(Function_Find("load_shadowed", &shadowed));
    ASSERT_TRUE(Function_Find("scr_same", &same));
    EXPECT_LT(twice, 100000);
    EXPECT_EQ(shadowed, 100002) << "the script, not the built-in";
    EXPECT_EQ(same, 100003) << "the later of two scripts";
    int checked = 0;
    for (size_t b = 0; b < programs.size(); ++b) {
        const uint32_t at = w.Layout().codeBytecode[codes[b]];
        for (const AsmRef& r : programs[b].variables) {
            const int32_t id = Variable_GetSlotId(r.name.c_str());
            ASSERT_GE(id, 100000) << r.name;
            EXPECT_EQ(GetU32(img, at + r.offset + 4) & 0x07FFFFFF, static_cast<uint32_t>(id)) << r.name;
            ++checked;
        }
        for (const AsmRef& r : programs[b].functions) {
            int32_t index = -1;
            ASSERT_TRUE(Function_Find(r.name.c_str(), &index)) << r.name;
            const bool method = (GetU32(img, at + r.offset) & 0xFFFF) == 0xFFF5;
            EXPECT_EQ(GetU32(img, at + r.offset + 4), static_cast<uint32_t>(index) | (method ? 0x05000000u : 0u))
                << r.name;
            ++checked;
        }
    }
    EXPECT_GT(checked, 350);
}

TEST_F(LoadTest, VariableChunkEdges) {
    {
        // Fewer than 32 bytes: empty tables, nothing linked.
        GameDataWriter w;
        w.SetChunkOrder({"GEN8", "STRG"});
        w.AddRawChunk("VARI", std::vector<uint8_t>(31, 0xFF));
        std::vector<uint8_t> img = w.Build();
        ASSERT_TRUE(Load(img)) << Error();
        EXPECT_TRUE(Variable_NameTablesLoaded());
    }
    {
        // An instance count of 0 reads as 2; a null name ends the list early.
        GameDataWriter w;
        w.AddVariable("first");
        w.AddVariable("second");
        w.variInstanceCount = 0;
        w.variGlobalCount = 5;
        std::vector<uint8_t> img = w.Build();
        PutU32(img, w.Layout().chunkPayload.at("VARI") + 12 + 20, 0);
        ASSERT_TRUE(Load(img)) << Error();
        EXPECT_EQ(Loaded().variableInstanceCount, 2);
        EXPECT_EQ(Loaded().variableGlobalCount, 5);
        EXPECT_EQ(Loaded().structSlotCount, 5);
        EXPECT_EQ(ValueModel_Settings().structSlotCount, 5);
        EXPECT_GE(Variable_GetSlotId("first"), 100000);
        EXPECT_EQ(Variable_GetSlotId("second"), -1);
    }
}

TEST_F(LoadTest, FileIsReadIntoAWritableImage) {
    FileSandbox box;
    Game g;
    const std::vector<uint8_t> bytes = g.w.Build();
    const std::string path = box.Game() + "data.win";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    GameImage image;
    ASSERT_TRUE(GameImage_Read(path.c_str(), &image)) << Error();
    ASSERT_EQ(image.size, bytes.size());
    EXPECT_TRUE(image.owned);
    EXPECT_EQ(std::memcmp(image.data, bytes.data(), bytes.size()), 0);
    ASSERT_TRUE(Code_Load(image) && LoadGameData(image)) << Error();
    // The framing was checked once and the code found once, for both passes.
    EXPECT_TRUE(image.framed);
    EXPECT_TRUE(image.rangesCollected);
    GameImage_Free(&image);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_TRUE(image.chunks.empty());
    // The game header named the save area.
    EXPECT_EQ(Game_GetName(), "TestGame");

    EXPECT_FALSE(GameImage_Read((box.Game() + "missing.win").c_str(), &image));
    EXPECT_NE(Error().find("missing.win"), std::string::npos);
    EXPECT_EQ(image.size, 0u);
}

// The runner's teardown of a game: the global roots are let go and everything is collected.
void TearDownGame() {
    GC_Shutdown();
    GC_CollectAll();
    GC_CollectAll();  // objects whose dispose ran in the first one
    GC_Reset();
}

TEST_F(LoadTest, TeardownFreesEveryObjectOfTheLoad) {
    TearDownGame();  // whatever earlier loads in this process left
    Game small;
    std::vector<uint8_t> first = small.w.Build();
    ASSERT_TRUE(Load(first)) << Error();
    CManagedObject* const firstGlobal = GlobalObject;
    ASSERT_NE(firstGlobal, nullptr);
    // A second load without a teardown in between, whose game needs a larger global object: the
    // one it replaces must not stay a root of the oldest generation.
    Game big;
    for (int i = 0; i < 40; ++i) big.w.AddVariable("extra" + std::to_string(i));
    std::vector<uint8_t> second = big.w.Build();
    ASSERT_TRUE(Load(second)) << Error();
    ASSERT_GT(GlobalObject->slotCount, firstGlobal->slotCount);
    EXPECT_GT(g_ObjectTable.used, 2);

    TearDownGame();
    EXPECT_EQ(GlobalObject, nullptr);
    EXPECT_EQ(g_ObjectContainer, nullptr);
    EXPECT_EQ(g_ObjectTable.used, 0);
}

// Entries are prepared block by block, whatever order their blocks lie in the file: a refusal
// names the first refused entry of the code table, and entries that share a block are each
// verified from their own start.
TEST_F(LoadTest, TheFirstRefusedEntryInCodeOrderIsNamed) {
    GameDataWriter w;
    const AsmProgram bad = AssembleOrFail("popz.v\nexit.i\n", &w.Strings());
    const AsmProgram shared = AssembleOrFail("push.d 1\nconv.d.v\npopz.v\nexit.i\n", &w.Strings());
    const int later = w.AddBlock(bad);    // first in the file, its entry last in the table
    const int both = w.AddBlock(shared);  // two entries: one at 0, one inside at the popz
    const int first = w.AddBlock(bad);
    w.AddCode(CodeSpec{"shared_whole", both, 0});
    w.AddCode(CodeSpec{"refused_first", first, 0});
    w.AddCode(CodeSpec{"refused_later", later, 0});
    std::vector<uint8_t> img = w.Build();
    EXPECT_FALSE(Load(img));
    EXPECT_NE(Error().find("Invalid code in refused_first (code entry 1"), std::string::npos) << Error();
    auto unload = [this] {
        Code_UnloadGame();
        GameImage_Free(&image);
    };
    unload();

    GameDataWriter ok;
    const int block = ok.AddBlock(AssembleOrFail(".entry a\npush.d 1\nconv.d.v\npopz.v\n.entry b\nexit.i\n", &ok.Strings()));
    ok.AddCode(CodeSpec{"a", block, 0});
    ok.AddCode(CodeSpec{"b", block, 20});
    ok.AddCode(CodeSpec{"a_again", block, 0});
    std::vector<uint8_t> good = ok.Build();
    EXPECT_TRUE(Load(good)) << Error();
    unload();

    GameDataWriter inside;
    const int one = inside.AddBlock(shared);
    inside.AddCode(CodeSpec{"whole", one, 0});
    inside.AddCode(CodeSpec{"at_the_pop", one, 16});  // the popz finds nothing when entered there
    std::vector<uint8_t> refused = inside.Build();
    EXPECT_FALSE(Load(refused));
    EXPECT_NE(Error().find("Invalid code in at_the_pop (code entry 1, starting at offset 16)"), std::string::npos)
        << Error();
}

}  // namespace
}  // namespace loadtest
