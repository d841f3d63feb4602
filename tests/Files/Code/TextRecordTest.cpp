// String records: the hash they remember (which maps file a text key under), the room that hash
// shares with a remembered member slot, and records whose blocks are used again once freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Variable.h"
#include "Files/Support/Base/Support_CRC.h"
#include "VMProgramFixture.h"

namespace {

using namespace vmprog;

class TextRecordTest : public VMProgramTest {};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A text's hash is that of its bytes up to the first zero byte, whatever made its record (joins
// of every length, constants, texts with other bytes), and the record remembers it.
TEST_F(TextRecordTest, RecordsRememberTheHashOfTheirText) {
    const std::string k40(40, 'k');
    struct Case {
        std::string source;
        std::string text;
    } cases[] = {
        {"push.s \"ka\"\npush.s \"lo\"\nadd.s.s", "kalo"},
        {"push.s \"ka\"\nconv.s.v\npush.s \"shi\"\nconv.s.v\nadd.v.v\nconv.v.s", "kashi"},
        {"push.s \"ka\"\npush.s \"lo\"\nadd.s.s\npush.s \"qu\"\nadd.s.s", "kaloqu"},
        {"push.s \"abcdefgh\"\npush.s \"ijklmnopq\"\nadd.s.s", "abcdefghijklmnopq"},
        {"push.s \"k\"\npush.s " + Quoted(k40) + "\nadd.s.s", "k" + k40},
        {"push.s \"caf\"\npush.s \"\xC3\xA9\"\nadd.s.s", "caf\xC3\xA9"},
        {"push.s \"x\"\npush.s \"\"\nadd.s.s", "x"},
        {"push.s \"\"", ""},
        {"push.i 1234\nconv.i.s", "1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RValue result = Run(c.source + "\nret.s");
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        EXPECT_EQ(std::string(result.str->text, static_cast<size_t>(result.str->length)), c.text);
        EXPECT_EQ(RefString_TextHash(result.str), CRC32_StringOrNull(c.text.c_str()));
        uint32_t hash = 0;
        EXPECT_TRUE(RefString_RecallHash(result.str, &hash));
        EXPECT_EQ(hash, CRC32_StringOrNull(c.text.c_str()));
        RValue_Free(&result);
    }
    RefString* withZero = RefString_CreateN("ab\0cd", 5);
    EXPECT_EQ(RefString_TextHash(withZero), CRC32_String("ab"));
    RefString_Release(withZero);
}

// A record remembers either a member slot or its hash: a slot found later wins the room, and a
// hash asked for later leaves the slot where it is.
TEST_F(TextRecordTest, HashAndMemberSlotShareTheirRoom) {
    RefString* hashedFirst = RefString_Create("hp");
    const uint32_t hash = CRC32_String("hp");
    EXPECT_EQ(RefString_TextHash(hashedFirst), hash);
    const int32_t slot = Variable_MemberSlotOfRecord(hashedFirst, true);
    ASSERT_GE(slot, 0);
    uint32_t recalled = 0;
    EXPECT_FALSE(RefString_RecallHash(hashedFirst, &recalled));
    EXPECT_EQ(RefString_TextHash(hashedFirst), hash);
    EXPECT_EQ(Variable_MemberSlotOfRecord(hashedFirst, false), slot);

    RefString* slotFirst = RefString_Create("hp");
    EXPECT_EQ(Variable_MemberSlotOfRecord(slotFirst, true), slot);
    EXPECT_EQ(RefString_TextHash(slotFirst), hash);
    EXPECT_EQ(slotFirst->nameSlot, slot);
    EXPECT_EQ(Variable_MemberSlotOfRecord(slotFirst, false), slot);

    // Once the name tables forget their slots, the stale stamp still keeps the hash out.
    Variable_ForgetFoundSlots();
    EXPECT_FALSE(RefString_RecallHash(slotFirst, &recalled));
    EXPECT_EQ(RefString_TextHash(slotFirst), hash);
    RefString_Release(hashedFirst);
    RefString_Release(slotFirst);
}

// Blocks of freed records come back for new ones; a record still held never does, whatever the
// sizes on either side of a block's class.
TEST_F(TextRecordTest, HeldRecordsKeepTheirTextsWhileFreedBlocksComeBack) {
    std::vector<RefString*> held;
    std::vector<std::string> texts;
    for (size_t length = 0; length < 300; length += 7) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i + length) % 26);
        RefString* kept = RefString_CreateN(text.data(), text.size());
        RefString* shared = RefString_AddRef(kept);
        for (int round = 0; round < 3; ++round) {
            RefString* passing = RefString_CreateN(text.data(), text.size());
            std::memset(passing->text, '#', text.size());
            RefString_Release(passing);
        }
        RefString_Release(shared);  // still held once
        held.push_back(kept);
        texts.push_back(text);
    }
    std::vector<RefString*> fresh;
    for (int i = 0; i < 400; ++i) {
        RefString* s = RefString_Alloc(static_cast<size_t>(i % 250));
        std::memset(s->text, '#', static_cast<size_t>(s->length));
        fresh.push_back(s);
    }
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(std::string(held[i]->text, static_cast<size_t>(held[i]->length)), texts[i]);
        EXPECT_EQ(held[i]->text[held[i]->length], '\0');
        EXPECT_EQ(mbtest::References(held[i]), 1);
        RefString_Release(held[i]);
    }
    for (RefString* s : fresh) RefString_Release(s);
}

// A string value without a record (which some engine paths hand over) joins as an empty text,
// alone or with another: never a read through the missing record.
TEST_F(TextRecordTest, JoinsOfTextsWithoutARecord) {
    RValue none{};
    none.kind = VALUE_STRING;
    const std::string a = Value(none), b = Value(none);
    RValue both = Run(a + "\n" + b + "\nadd.v.v\nret.v");
    ASSERT_EQ(both.kind, static_cast<uint32_t>(VALUE_STRING));
    ASSERT_NE(both.str, nullptr);
    EXPECT_EQ(both.str->length, 0);
    RValue_Free(&both);
    RValue one = Run(a + "\npush.s \"ab\"\nconv.s.v\nadd.v.v\nret.v");
    ASSERT_EQ(one.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(one.str->text, "ab");
    RValue_Free(&one);
}

}  // namespace
