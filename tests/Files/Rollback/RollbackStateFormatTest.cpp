// The bytes of a saved state: the record layout, the value encoding with its references, and the
// values a state refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"
#include "support/RaisedError.h"

namespace {

using namespace rbtest;

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The bytes from AT on, as many as EXPECTED has.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    // A range past the end gives an empty vector, so comparing it with a non-empty expectation
    // fails instead of reading beyond the buffer.
    if (at + count > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// Copies four bytes in the machine's own byte order. With fewer than four bytes left it returns 0,
// so an expected 0 does not by itself prove that the field is there.
int32_t S32At(const std::vector<uint8_t>& bytes, size_t at) {
    int32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Where the first record's member count lies: after N and the fixed fields of a record without a
// path block.
constexpr size_t kFirstMemberCount = 4 + 190;

// The object's only variable is a struct, so this state shows a member record with a second member
// record nested inside it.
TEST(RollbackStateFormat, AMemberHoldingAPlainStructIsTheWorkedExample) {
    RollbackGame game;
    game.Add("obj_hp").Create().Call("hp", "json_parse", {S("{\"hp\":3}")});
    game.Place(0);
    Saved saved;
    game.Run(1, [&](int64_t frame) {
        if (frame == 0) saved = SaveNow();
    });
    // The id list begins with the number of instances, followed by their ids: one instance,
    // 100001.
    ASSERT_EQ(saved.ids, (std::vector<int32_t>{1, 100001}));
    EXPECT_EQ(S32At(saved.bytes, 0), 1);
    // kFirstMemberCount counts 190 fixed bytes per record, which holds only without a path block.
    // This field has to be 0 before the offsets below mean anything.
    EXPECT_EQ(S32At(saved.bytes, 4 + 180), 0) << "no path block";
    ASSERT_EQ(S32At(saved.bytes, kFirstMemberCount), 1);
    // Begins with the name "hp" and its terminator, then kind 6 for the struct in four bytes. Near
    // the end come the struct's member count of 1, the inner "hp", kind 0 for a real, and 3.0 as a
    // little-endian double, whose last two bytes are 08 40.
    const std::vector<uint8_t> expected =
        Bytes({0x68, 0x70, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x68, 0x70, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x40});
    EXPECT_EQ(Slice(saved.bytes, kFirstMemberCount + 4, expected.size()), expected);
    // Nothing may follow the last member: 194 + 4 + 39 gives 237 bytes for the whole section.
    EXPECT_EQ(saved.bytes.size(), kFirstMemberCount + 4 + expected.size());
}

TEST(RollbackStateFormat, ARoomWithoutManagedInstancesSavesNothingButTheCount) {
    RollbackGame game;
    game.Add("obj_free", false);
    game.Place(0);
    Saved saved;
    game.Run(1, [&](int64_t frame) {
        if (frame == 0) saved = SaveNow();
    });
    EXPECT_EQ(saved.ids, (std::vector<int32_t>{0}));
    EXPECT_EQ(saved.bytes, Bytes({0, 0, 0, 0}));
}

// Values are written one by one, outside the saving of instances, and the results are compared
// after the run. The same RValue is reused, so each case sets both the payload and the kind before
// it writes.
TEST(RollbackStateFormat, SingleValuesAndTheValuesAStateRefuses) {
    RollbackGame game;
    game.Add("obj_any").Create().Call("hp", "json_parse", {S("{\"hp\":3}")});
    game.Place(0);
    std::vector<std::vector<uint8_t>> written;
    std::vector<std::string> raised;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        RValue v;
        // A reference to an instance keeps its id when no instances are mapped.
        v.v64 = RValue_MakeRefPayload(REFTYPE_INSTANCE, 100001);
        v.flags = 0;
        v.kind = VALUE_REF;
        written.push_back(ValueBytes(v));
        // Any other reference keeps its type.
        v.v64 = RValue_MakeRefPayload(REFTYPE_ASSET_BASE + 1, 3);
        written.push_back(ValueBytes(v));
        // A string without text.
        v.str = nullptr;
        v.kind = VALUE_STRING;
        written.push_back(ValueBytes(v));
        // A value without an array.
        v.arr = nullptr;
        v.kind = VALUE_ARRAY;
        written.push_back(ValueBytes(v));
        // A pointer cannot travel on its own, nor can a vector value.
        v.ptr = &v;
        v.kind = VALUE_PTR;
        // Raised returns the text of the error that the write raises; the kind number and name in
        // it are checked below.
        raised.push_back(mbtest::Raised([&] { ValueBytes(v); }));
        v.v64 = 0;
        v.kind = VALUE_VEC3;
        raised.push_back(mbtest::Raised([&] { ValueBytes(v); }));
        // With errors suppressed the write has to complete and still leave a readable value. The
        // flag is global, so it is cleared again right after this one call.
        g_ErrorState.suppressed = true;
        written.push_back(ValueBytes(v));
        g_ErrorState.suppressed = false;
    });
    ASSERT_EQ(written.size(), 5u);
    // Kind 15 in four bytes, then the id: 100001 is 0x186A1, stored low byte first as A1 86 01 00.
    EXPECT_EQ(written[0], Bytes({15, 0, 0, 0, 0xA1, 0x86, 0x01, 0x00}));
    // For a reference that is not to an instance, the top byte of the kind word is 0x40, and the
    // type follows the index 3 as four more bytes.
    EXPECT_EQ(written[1], Bytes({15, 0, 0, 0x40, 3, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(written[2], Bytes({1, 0, 0, 0, 4, 0}));
    EXPECT_EQ(written[3], Bytes({2, 0, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(written[4], Bytes({5, 0, 0, 0})) << "an unsupported kind is written as undefined";
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_NE(raised[0].find("Can't serialize RValue with kind=3 (ptr)."), std::string::npos) << raised[0];
    EXPECT_NE(raised[1].find("Can't serialize RValue with kind=4 (vec3)."), std::string::npos) << raised[1];
}

// The keeper holds one reference of each sort: to itself, which the state holds, to an unmanaged
// instance, which it does not, and to an object asset, which is no instance at all. Only the
// second may be lost over a save and restore.
TEST(RollbackStateFormat, ReferencesToInstancesTheStateDoesNotHoldAreWrittenAsUndefined) {
    RollbackGame game;
    rbtest::GameObject& keeper = game.Add("obj_keeper");
    keeper.Create()
        .Call("mine", "instance_find", {N(0), N(0)})
        .Call("free", "instance_find", {N(1), N(0)})
        .Raw("pushref 0:1\n" + Set("asset"));
    game.Add("obj_free", false);
    game.Place(0);
    game.Place(1);
    // The lost reference is shown through typeof, so the message says "undefined" as a type name.
    // Step recomputes it each frame, after any restore made in the callback of that frame.
    keeper.Step()
        .Raw("push.v self $free$\ncall.i typeof 1\n" + Set("t"))
        .ShowAll({V("mine"), V("t"), V("asset")});
    Saved saved;
    mbtest::GameRunResult r = game.Run(2, [&](int64_t frame) {
        if (frame == 0) saved = SaveNow();
        if (frame == 1) {
            // A failed ASSERT leaves only this callback; the game run itself goes on.
            ASSERT_TRUE(Restore(saved));
        }
    });
    ASSERT_EQ(r.DebugMessages().size(), 2u);
    // Message 0 comes from the step before the restore and is printed only to help when this
    // fails; message 1 shows the restored values.
    EXPECT_EQ(r.DebugMessages()[1], "> ref instance 100001 undefined ref object 1") << r.DebugMessages()[0];
}

}  // namespace
