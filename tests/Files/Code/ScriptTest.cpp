/*
 * Builds small game images in memory, or a raw chunk by hand, loads their scripts, and checks
 * lookup, refusal of damaged data, global init and calls. The loader reads offsets that are
 * relative to the whole image, so g_CodeTables must describe the same bytes the chunk came from
 * before Script_Load or Script_LoadGlobalInit runs. A script can be addressed by its plain index
 * or by that index plus 100000, and the tests use both forms.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Code/VMScriptFixture.h"

namespace vmtest {
namespace {

using ScriptTest = ScriptGame;

TEST_F(ScriptTest, LookupsByIndexNameAndCode) {
    AddScript("qel_Script_a", "ret.e");
    w.AddEmptyScript();
    AddScript("b", "ret.e");
    AddScript("qel_Script_b", "ret.e");
    AddScript("qel_Script_a", "ret.e");
    Load();
    EXPECT_EQ(Script_Count(), 5);
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_STREQ(Script_GetFullName(1), "<undefined>");
    EXPECT_STREQ(Script_GetFullName(9), "<undefined>");
    EXPECT_TRUE(Script_Exists(100004));
    EXPECT_EQ(Script_Find("qel_Script_a"), 4);  // the later one wins
    EXPECT_EQ(Script_Find("a"), -1);
    EXPECT_EQ(Script_FindFunctionIndex("b"), 100003);
    EXPECT_EQ(Script_FindFunctionIndex("a"), 100004);
    EXPECT_STREQ(Script_GetName(0), "a");
    EXPECT_STREQ(Script_GetName(100002), "b");
    EXPECT_STREQ(Script_GetName(100002), Script_GetName(2));
    // Slot 3 is used because its code index can differ from its script index: slot 1 is empty. The
    // reverse lookup must therefore go by the code index stored with the script.
    const int32_t codeIndex = Script_Get(3)->code->codeIndex;
    EXPECT_EQ(Script_FindByCodeIndex(codeIndex), Script_Get(3));
    EXPECT_EQ(Script_FindByCodeIndex(999), nullptr);
    std::vector<int32_t> ids;
    Script_CollectFunctionIds(ids);
    // The empty slot 1 still has its id, 100001, so position and id stay in step.
    EXPECT_EQ(ids, (std::vector<int32_t>{100000, 100001, 100002, 100003, 100004}));
}

TEST_F(ScriptTest, DamagedChunksAreRefused) {
    AddScript("qel_Script_a", "ret.e");
    image = w.Build();
    w.InstallCodeTables(image);
    const uint32_t at = w.Layout().chunkPayload.at("SCPT");
    // The chunk's size is the word just before its payload. The payload holds a count and then one
    // offset per script, so at + 4 leads to the first record, which is a name offset followed by a
    // code index.
    const uint32_t size = mbtest::GetU32(image, at - 4);
    const uint32_t record = mbtest::GetU32(image, at + 4);
    struct Case {
        size_t offset;
        uint32_t value;
        uint32_t chunkSize;
        const char* error;
    } cases[] = {
        {at, 0x40000000u, size, "holds room"},
        {at + 4, 0xFFFFFF00u, size, "record offset"},
        {record, 0xFFFFFF00u, size, "name offset"},
        {record + 4, 500, size, "code index 500"},
        {at, 1, 3, "too short"},
    };
    // Each case overwrites one word in a fresh copy, so damage never adds up. The last case keeps
    // a valid count of 1 but passes 3 bytes, fewer than the count itself takes.
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = image;
        mbtest::PutU32(damaged, c.offset, c.value);
        g_CodeTables.data = damaged.data();
        EXPECT_FALSE(Script_Load(damaged.data() + at, c.chunkSize));
        EXPECT_NE(std::string(Script_GetLoadError()).find(c.error), std::string::npos) << Script_GetLoadError();
        EXPECT_EQ(Script_Count(), 0);
    }
    // The tables still point into the last damaged copy, which was destroyed with its loop pass,
    // so they must go back to the intact image before anything else reads them.
    g_CodeTables.data = image.data();
    // The list claims two entries, codes 0 and 9. All 12 bytes are there the first time, so the
    // refusal comes from index 9; with 8 bytes the second entry is cut off.
    uint8_t glob[12] = {2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_FALSE(Script_LoadGlobalInit(glob, sizeof glob));
    EXPECT_FALSE(Script_LoadGlobalInit(glob, 8));
}

// Many scripts whose names start inside one long text: the checks and copies of each name must
// not add up to time and memory quadratic in the file's size.
TEST_F(ScriptTest, ScriptsNamingTailsOfOneLongTextAreRefused) {
    constexpr uint32_t kRun = 200000;
    constexpr uint32_t kScripts = 50000;
    std::vector<uint8_t> data(16, 0);
    const uint32_t records = static_cast<uint32_t>(data.size());
    const uint32_t run = records + 8 * kScripts;
    std::vector<uint8_t> chunk;
    mbtest::PutU32(chunk, 0, kScripts);
    data.resize(run);
    for (uint32_t i = 0; i < kScripts; ++i) {
        // Each name starts two bytes after the one before and runs to the shared terminator. The
        // last starts at 99998 of 200000, so each offset is valid by itself, yet the lengths add
        // up to about 7.5 billion bytes in a file of 600017.
        mbtest::PutU32(data, records + 8 * i, run + 2 * i);  // name
        mbtest::PutU32(data, records + 8 * i + 4, 0);        // code index
        mbtest::PutU32(chunk, 4 + 4 * i, records + 8 * i);
    }
    data.insert(data.end(), kRun, 'a');
    data.push_back(0);
    const uint8_t code[4] = {};
    g_CodeTables = CodeGameTables{};
    g_CodeTables.data = data.data();
    g_CodeTables.dataSize = data.size();
    g_CodeTables.codeCount = 1;
    g_CodeTables.codeOffsets = code;

    EXPECT_FALSE(Script_Load(chunk.data(), chunk.size()));
    EXPECT_NE(std::string(Script_GetLoadError()).find("longer than the game data"), std::string::npos)
        << Script_GetLoadError();
    EXPECT_EQ(Script_Count(), 0);

    // The same texts named by two scripts fit and load.
    mbtest::PutU32(chunk, 0, 2);
    // Only the count changes; the other record offsets stay behind it unread. The two names take
    // 200000 + 199998 bytes, which is less than the data size.
    ASSERT_TRUE(Script_Load(chunk.data(), chunk.size())) << Script_GetLoadError();
    ASSERT_EQ(Script_Count(), 2);
    EXPECT_EQ(std::strlen(Script_GetFullName(1)), kRun - 2);
    // The tables point at this test's local buffers, so they are cleared before those go away.
    g_CodeTables = CodeGameTables{};
}

TEST_F(ScriptTest, PrepareRunsTheGlobalInitCodeAndPerformConsumesArguments) {
    AddScript("sum", "push.d 0\nconv.d.v\ncall.i {ARG} 1\npush.d 1\nconv.d.v\ncall.i {ARG} 1\ncall.i {SUM} 2\nret.v", 2);
    const int init = w.AddCode("gml_global_init", mbtest::AssembleOrFail(Expand("call.i {SELF} 0\npopz.v\nret.e"), &w.Strings()));
    image = w.Build();
    w.InstallCodeTables(image);
    const uint32_t at = w.Layout().chunkPayload.at("SCPT");
    ASSERT_TRUE(Script_Load(image.data() + at, mbtest::GetU32(image, at - 4)));
    // The init code's index is stored in the entry's low byte alone, which holds it only while it
    // is below 256.
    uint8_t glob[8] = {1, 0, 0, 0, static_cast<uint8_t>(init), 0, 0, 0};
    ASSERT_TRUE(Script_LoadGlobalInit(glob, sizeof glob));
    g_seen.argc = -1;
    ASSERT_TRUE(Script_Prepare());
    ASSERT_EQ(Script_GlobalInitCount(), 1);
    EXPECT_NE(Script_GetGlobalInitCode(0), nullptr);
    EXPECT_EQ(g_seen.selves.size(), 1u);  // the init code ran once

    RValue args[2];
    RValue_InitString(&args[0], "owned");
    args[0].kind = VALUE_STRING;
    SetReal(args[1], 4);
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 2, &result, args));
    // The string argument adds nothing to the sum, so the result is the 4 from the second
    // argument.
    EXPECT_EQ(result.val, 4.0);
    EXPECT_EQ(args[0].str, nullptr);  // freed by the call
    EXPECT_FALSE(Script_Perform(7, nullptr, nullptr, 0, &result, nullptr));
}

TEST_F(ScriptTest, CodeEntryTableGrowsAndKeepsNullEntries) {
    AddScript("a", "ret.e");
    AddScript("b", "ret.e");
    Load();
    const int32_t first = Code_AddEntry(-1);
    EXPECT_EQ(Code_GetEntryCapacity(), g_CodeTables.codeCount);
    EXPECT_EQ(Code_GetEntry(first), nullptr);
    const int32_t second = Code_AddEntry(1);
    ASSERT_NE(Code_GetEntry(second), nullptr);
    EXPECT_EQ(Code_GetEntry(second)->codeIndex, 1);
    EXPECT_EQ(Code_GetEntry(Code_GetEntryCount()), nullptr);
    for (int i = 0; i < 5; ++i) Code_AddEntry(-1);
    // One null entry, one real and five more null ones make 7. The table starts with room for
    // codeCount entries, so these adds force it to grow, and the entry added second must survive
    // the move.
    EXPECT_EQ(Code_GetEntryCount(), 7);
    EXPECT_EQ(Code_GetEntry(second)->codeIndex, 1);
}

}  // namespace
}  // namespace vmtest
