#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"

namespace {

bool NoGet(CInstance*, int32_t, RValue*) { return true; }

class VariableTest : public testing::Test {
protected:
    void SetUp() override {
        Variable_FreeNameTables();
        Variable_BuiltIn_Free();
        Variable_BuiltIn_Add("x", NoGet, nullptr);
        Variable_BuiltIn_Add("score", NoGet, nullptr);
        Variable_InitNameTables(0, 2);
    }
    void TearDown() override {
        Variable_FreeNameTables();
        Variable_BuiltIn_Free();
        FUNC_FreeCodeLocals();
        ValueModel_Configure(ValueModelSettings{});
    }
};

TEST_F(VariableTest, NewNamesGetStableIdsFromTheSlotBase) {
    EXPECT_EQ(Variable_GetOrAddSlot("hp"), 100000);
    EXPECT_EQ(Variable_GetOrAddSlot("hp"), 100000);
    EXPECT_EQ(Variable_FindOrAddInstanceSlot("speed_y"), 100001);
    EXPECT_EQ(Variable_FindOrAddInstanceSlot("hp"), 100000);
    // Growing past the sized array keeps every earlier name and id.
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back("member" + std::to_string(i));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Variable_GetOrAddSlot(names[i].c_str()), 100002 + i);
    for (int i = 0; i < 50; ++i) EXPECT_STREQ(Variable_GetName(100002 + i), names[i].c_str());
    EXPECT_EQ(Variable_GetSlotId("member49"), 100051);
    ASSERT_NE(Variable_FindNameEntry("member7"), nullptr);
    EXPECT_EQ(*Variable_FindNameEntry("member7"), 100009);
    EXPECT_EQ(Variable_FindNameEntry("never_seen"), nullptr);
}

TEST_F(VariableTest, BuiltInNamesAlwaysResolveToTheirIndex) {
    EXPECT_EQ(Variable_GetOrAddSlot("score"), 1);
    EXPECT_EQ(Variable_FindOrAddInstanceSlot("x"), 0);
    EXPECT_EQ(Variable_FindOrAddGlobal("score"), 1);
    for (int scope : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(Variable_FindSlot("x", scope), 0) << scope;
    EXPECT_EQ(Variable_GetSlotId("score"), -1);  // never entered in the name map
}

TEST_F(VariableTest, FindSlotOnlySearchesNamesInSomeScopes) {
    Variable_GetOrAddSlot("hp");
    struct Case {
        int scope;
        int32_t id;
    };
    const Case cases[] = {{0, 100000}, {1, 100000}, {2, 100000}, {3, -1}, {4, 100000}, {5, -1}, {-1, -1}};
    for (const Case& c : cases) EXPECT_EQ(Variable_FindSlot("hp", c.scope), c.id) << c.scope;
    EXPECT_EQ(Variable_FindSlot("missing", 0), -1);
}

TEST_F(VariableTest, NamesOfIds) {
    for (int i = 2; i < 300; ++i) Variable_BuiltIn_Add(("builtin" + std::to_string(i)).c_str(), NoGet, nullptr);
    Variable_GetOrAddSlot("hp");
    Variable_RegisterName("late", 100500);
    struct Case {
        int32_t id;
        const char* name;
    };
    const Case cases[] = {
        {0, "x"},
        {299, "builtin299"},
        {300, "<unknown built-in variable>"},
        {99999, "<unknown built-in variable>"},
        {-5, "<unknown built-in variable>"},
        {100000, "hp"},
        {100500, "late"},  // beyond the names array: found through the map by its id
        {100501, "<unknown variable>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Variable_GetName(c.id), c.name) << c.id;

    // Earlier code layouts name ids through the global variable names.
    ValueModel_Configure(ValueModelSettings{0, false, false});
    EXPECT_EQ(Variable_FindOrAddGlobal("g_first"), 100000);
    EXPECT_STREQ(Variable_GetName(100000), "g_first");
    EXPECT_STREQ(Variable_GetName(100001), "<unknown variable>");
}

TEST_F(VariableTest, GlobalNames) {
    EXPECT_EQ(Variable_FindGlobal("lives_left"), -1);
    EXPECT_EQ(Variable_FindOrAddGlobal("lives_left"), 100000);
    EXPECT_EQ(Variable_FindOrAddGlobal("level"), 100001);
    EXPECT_EQ(Variable_FindOrAddGlobal("lives_left"), 100000);
    EXPECT_EQ(Variable_FindGlobal("level"), 100001);
    EXPECT_STREQ(Variable_GetGlobalName(100001), "level");
    EXPECT_STREQ(Variable_GetGlobalName(100002), "<unknown variable>");
    EXPECT_STREQ(Variable_GetGlobalName(5), "<unknown variable>");
}

TEST_F(VariableTest, RegisteringANameAgainMovesItsId) {
    Variable_RegisterName("alias", 100100);
    Variable_RegisterName("alias", 100200);
    EXPECT_EQ(Variable_GetSlotId("alias"), 100200);
    EXPECT_EQ(g_VariableNames.slotMap->Count(), 1);
}

// A name record remembers one slot for both look-ups, so it may remember only one they agree on:
// a built-in name the game also entered under an id of its own reads as the built-in but is made
// as a struct member under its id, whichever look-up comes first and however often.
TEST_F(VariableTest, OneNameRecordAnswersMemberAndStructLookUpsAlike) {
    Variable_RegisterName("score", 100050);
    struct Case {
        const char* text;
        int32_t member;
        int32_t made;
    } cases[] = {{"x", 0, 0}, {"score", 1, 100050}, {"hp", 100000, 100000}};
    for (bool memberFirst : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (memberFirst ? " member first" : " struct first"));
            RefString* name = RefString_Create(c.text);
            for (int round = 0; round < 2; ++round) {
                if (memberFirst) {
                    EXPECT_EQ(Variable_MemberSlotOfRecord(name, true), c.member);
                }
                EXPECT_EQ(Variable_StructSlotOfRecord(name), c.made);
                EXPECT_EQ(Variable_MemberSlotOfRecord(name, true), c.member);
            }
            RefString_Release(name);
        }
    }
}

// Builds a code-locals table inside a small game-data image.
class CodeLocalsImage {
public:
    CodeLocalsImage() { bytes.resize(16, 0); }  // offset 0 means "no string", so keep data away from it
    uint32_t AddString(const char* s) {
        uint32_t at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), s, s + std::strlen(s) + 1);
        return at;
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    std::vector<uint8_t> bytes;
};

TEST_F(VariableTest, CodeLocalsAreReadAndDamageIsRefused) {
    CodeLocalsImage image;
    uint32_t create = image.AddString("gml_Object_obj_player_Create_0");
    uint32_t i = image.AddString("i");
    uint32_t tmp = image.AddString("tmp");
    uint32_t step = image.AddString("gml_Script_step");
    size_t table = image.bytes.size();
    image.U32(2);
    image.U32(2);
    image.U32(create);
    image.U32(0);
    image.U32(i);
    image.U32(0);
    image.U32(tmp);
    image.U32(0);
    image.U32(step);

    ASSERT_TRUE(FUNC_LoadCodeLocals(image.bytes.data(), image.bytes.size(), table));
    ASSERT_EQ(FUNC_GetCodeLocalsCount(), 2);
    const CodeLocals* first = FUNC_GetCodeLocals(0);
    EXPECT_STREQ(first->codeName, "gml_Object_obj_player_Create_0");
    ASSERT_EQ(first->localCount, 2);
    EXPECT_STREQ(first->localNames[0], "i");
    EXPECT_STREQ(first->localNames[1], "tmp");
    const CodeLocals* second = FUNC_FindCodeLocals("gml_Script_step");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->localCount, 0);
    EXPECT_EQ(FUNC_GetCodeLocals(2), nullptr);

    struct Damage {
        const char* what;
        size_t offset;  // word to overwrite, from the table start
        uint32_t value;
        size_t size;    // image size handed over (0: whole)
    };
    const Damage damages[] = {
        {"entry count beyond the data", 0, 0x10000000, 0},
        {"local count beyond the data", 4, 0xFFFFFFFF, 0},
        {"name offset outside the data", 8, 0x7FFFFFF0, 0},
        {"table cut short", 0, 2, table + 20},
        {"string without terminator", 8, 0, 0},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = image.bytes;
        uint32_t value = d.value;
        size_t size = d.size ? d.size : bad.size();
        if (std::strcmp(d.what, "string without terminator") == 0) {
            // The last string runs to the end of the data without its NUL.
            bad.push_back('z');
            size = bad.size();
            value = static_cast<uint32_t>(bad.size() - 1);
        }
        std::memcpy(bad.data() + table + d.offset, &value, 4);
        EXPECT_FALSE(FUNC_LoadCodeLocals(bad.data(), size, table)) << d.what;
        EXPECT_EQ(FUNC_GetCodeLocalsCount(), 0) << d.what;
    }
    EXPECT_FALSE(FUNC_LoadCodeLocals(image.bytes.data(), image.bytes.size(), image.bytes.size() - 2));
}

// Names that start inside one long text: each is a tail of the same text. Copying every name out
// on its own would take time and memory quadratic in the file's size.
TEST_F(VariableTest, CodeLocalsNamingTailsOfOneLongTextShareOneCopy) {
    constexpr size_t kRun = 200000;
    constexpr uint32_t kEntries = 20000;
    // The table first, then the long text, so that nothing after the text can end it.
    auto build = [&](bool terminated) {
        CodeLocalsImage image;
        const size_t table = image.bytes.size();
        const uint32_t run = static_cast<uint32_t>(table + 4 + 8 * kEntries + 8);
        image.U32(kEntries);
        for (uint32_t e = 0; e < kEntries; ++e) {
            image.U32(e == 0 ? 1 : 0);
            image.U32(run + 8 * e);
            if (e == 0) {
                image.U32(0);
                image.U32(static_cast<uint32_t>(run + kRun - 3));  // the last three letters
            }
        }
        EXPECT_EQ(image.bytes.size(), run);
        image.bytes.insert(image.bytes.end(), kRun, 'a');
        if (terminated) image.bytes.push_back(0);
        return image;
    };
    CodeLocalsImage image = build(true);
    ASSERT_TRUE(FUNC_LoadCodeLocals(image.bytes.data(), image.bytes.size(), 16));
    ASSERT_EQ(FUNC_GetCodeLocalsCount(), static_cast<int32_t>(kEntries));
    const CodeLocals* first = FUNC_GetCodeLocals(0);
    EXPECT_EQ(std::strlen(first->codeName), kRun);
    EXPECT_STREQ(first->localNames[0], "aaa");
    const CodeLocals* last = FUNC_GetCodeLocals(kEntries - 1);
    EXPECT_EQ(last->codeName, first->codeName + 8 * (kEntries - 1));
    EXPECT_EQ(first->localNames[0], first->codeName + kRun - 3);
    EXPECT_NE(first->codeName, reinterpret_cast<const char*>(image.bytes.data() + 16 + 4 + 8 * kEntries + 8));

    // Without the terminator every name runs off the end of the data.
    image = build(false);
    EXPECT_FALSE(FUNC_LoadCodeLocals(image.bytes.data(), image.bytes.size(), 16));
    EXPECT_EQ(FUNC_GetCodeLocalsCount(), 0);
}

}  // namespace
