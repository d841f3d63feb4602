// Packing the local input of a rollback game into bytes and reading a player's bytes back as the
// struct of rollback_get_input, against worked examples of the packed layout. The checks run
// inside a running game (its value model and input state), between two frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/IO/IO_Main.h"
#include "Files/Rollback/Glue/Rollback_Input.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "RollbackGameFixture.h"

namespace {

using Definition = std::vector<std::pair<std::string, double>>;

// Runs the check inside a one-frame game with a fresh input state; a definition given as JSON
// is made by game code first.
void InGame(const std::function<void()>& check, const std::string& definition = "") {
    rbtest::RollbackGame game;
    mbtest::Script& create = game.Add("obj_any", false).Create();
    if (!definition.empty())
        create.Call("d", "json_parse", {mbtest::S(definition)}).Call("", "rollback_define_input", {mbtest::V("d")});
    game.Place(0);
    bool ran = false;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        if (definition.empty()) RollbackInput_Forget();
        IO_FrameState = IOInputState{};
        check();
        RollbackInput_Forget();
        ran = true;
    });
    EXPECT_TRUE(ran);
}

void Define(const Definition& members) {
    CManagedObject* d = Struct_NewPlain();
    for (const auto& [label, code] : members) Struct_SetReal(d, label.c_str(), code);
    RollbackInput_Define(d);
}

std::vector<uint8_t> Pack() {
    int32_t size = 0;
    const uint8_t* bytes = RollbackInput_PackLocal(&size);
    return std::vector<uint8_t>(bytes, bytes + size);
}

double Member(CManagedObject* o, const char* name) {
    RValue v;
    RValue_SetUnset(&v);
    if (!Variable_GetValue(o, Variable_GetOrAddSlot(name), ARRAY_INDEX_NONE, &v)) return -12345;
    const double d = RValue_ToReal(&v);
    RValue_Free(&v);
    return d;
}

// Player 0's synchronised input of a frame, as the session would hand it over.
CManagedObject* Decode(const std::vector<uint8_t>& bytes) {
    RollbackInput_Allocate(1);
    int32_t size = 0;
    uint8_t* flat = RollbackInput_FlatCurrent(&size);
    EXPECT_EQ(static_cast<size_t>(size), bytes.size());
    for (size_t k = 0; k < bytes.size() && k < static_cast<size_t>(size); ++k) flat[k] = bytes[k];
    RollbackInput_Distribute();
    return RollbackInput_BuildStruct(0, false);
}

TEST(RollbackInput, TheDefaultDefinitionPacksTheWorkedExample) {
    InGame([] {
        RollbackInput_SetDefault();
        EXPECT_EQ(RollbackInput_Size(), 2);
        IO_FrameState.keyDown[37] = 1;  // left
        IO_FrameState.keyDown[68] = 1;  // d
        EXPECT_EQ(Pack(), (std::vector<uint8_t>{0x82, 0x00}));
        IO_FrameState.keyDown[90] = 1;  // z: the last bit of byte 1
        EXPECT_EQ(Pack(), (std::vector<uint8_t>{0x82, 0x08}));
    });
}

TEST(RollbackInput, WideValuesGoMostSignificantBitFirst) {
    InGame([] {
        // A 9-bit axis then the wheel flag: the axis takes bits 0..8, the flag bit 1 of byte 1.
        Define({{"ax", 32785}, {"wheel", 40964}});
        EXPECT_EQ(RollbackInput_Size(), 2);
        IO_FrameState.wheelUp[0] = 1;
        EXPECT_EQ(Pack(), (std::vector<uint8_t>{0x00, 0x02}));
        // A key in place of the flag sorts first: bit 0 of byte 0.
        Define({{"ax", 32785}, {"k", 65}});
        IO_FrameState.keyDown[65] = 1;
        EXPECT_EQ(Pack(), (std::vector<uint8_t>{0x01, 0x00}));
        // Window positions keep their low 14 bits: 16384 packs as 0, -1 as 16383.
        Define({{"mx", 40962}});
        IO_MouseX = 16384;
        EXPECT_EQ(Pack(), (std::vector<uint8_t>{0x00, 0x00}));
        IO_MouseX = -1;
        EXPECT_EQ(Pack(), (std::vector<uint8_t>{0xFF, 0x3F}));
        IO_MouseX = 0;
    });
}

TEST(RollbackInput, AValueReadsBackAsPacked) {
    InGame([] {
        // An axis (9 bits), an analog trigger (8 bits) and the room x (32 bits), in code order:
        // analog 0x8007 at 0, axis 0x8011 at 8, room x 0xA000 at 17.
        Define({{"ax", 32785}, {"trig", 32775}, {"rx", 40960}});
        EXPECT_EQ(RollbackInput_Size(), 7);
        std::vector<uint8_t> bytes(7, 0);
        auto put = [&](int32_t at, uint32_t value, int32_t width) {
            for (int32_t k = 0; k < width; ++k, ++at)
                if ((value >> (width - 1 - k)) & 1u) bytes[static_cast<size_t>(at / 8)] |= static_cast<uint8_t>(1u << (at % 8));
        };
        put(0, 125, 8);                       // half pressed
        put(8, 250, 9);                       // the centre
        put(17, static_cast<uint32_t>(-37), 32);  // left of the room
        CManagedObject* in = Decode(bytes);
        EXPECT_DOUBLE_EQ(Member(in, "trig"), 0.5);
        EXPECT_DOUBLE_EQ(Member(in, "ax"), 0.0);
        EXPECT_DOUBLE_EQ(Member(in, "rx"), -37.0);
        // Nothing packed: no pad connected reads as axis -1 and trigger 0.
        CManagedObject* none = Decode(std::vector<uint8_t>(7, 0));
        EXPECT_DOUBLE_EQ(Member(none, "ax"), -1.0);
        EXPECT_DOUBLE_EQ(Member(none, "trig"), 0.0);
    });
}

TEST(RollbackInput, ALabelOfTwoKeysIsPressedWhenEitherGoesDown) {
    InGame([] {
        ASSERT_EQ(RollbackInput_Size(), 1);
        // Frame 1: a held; frame 2: a and b held. "fire_pressed" fires again for b.
        CManagedObject* first = Decode({0x01});
        EXPECT_DOUBLE_EQ(Member(first, "fire"), 1.0);
        EXPECT_DOUBLE_EQ(Member(first, "fire_pressed"), 1.0);
        CManagedObject* second = Decode({0x03});
        EXPECT_DOUBLE_EQ(Member(second, "fire"), 1.0);
        EXPECT_DOUBLE_EQ(Member(second, "fire_pressed"), 1.0);
        CManagedObject* third = Decode({0x02});
        EXPECT_DOUBLE_EQ(Member(third, "fire_pressed"), 0.0);
        EXPECT_DOUBLE_EQ(Member(third, "fire_released"), 1.0);
    }, "{\"fire\":[65,66]}");
}

TEST(RollbackInput, ADefinitionBeyondWhatAnInputHoldsIsRefusedAndTheOldOneKept) {
    InGame([] {
        Define({{"k", 65}});
        // Two room positions and 200 keys take 33 bytes, more than the 30 an input holds.
        Definition wide = {{"a", 40960}, {"b", 40961}};
        for (int k = 0; k < 200; ++k) wide.push_back({"k" + std::to_string(k), 6 + k});
        EXPECT_ANY_THROW(Define(wide));
        EXPECT_EQ(RollbackInput_Size(), 1);
        EXPECT_EQ(RollbackInput_Entries().size(), 1u);
    });
}

}  // namespace
