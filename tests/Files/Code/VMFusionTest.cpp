// The choice of fused forms at preparation: the list of forms names, for each fused form, the
// sequence of single forms it runs as one, and one matcher walks the prepared code with it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/VMBuffer.h"
#include "support/Assembler.h"

namespace {

// The single forms under their plain names, as the list writes them.
namespace names {
#define VM_FORM(name) [[maybe_unused]] constexpr uint8_t name = VMIN_##name;
#define VM_FUSED(name, ...)
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FUSED
#undef VM_FORM
}  // namespace names

struct Row {
    uint8_t form;
    std::vector<uint8_t> singles;
};

// The sequences of each line of the list: one, or two where places take a form of either kind.
const std::vector<std::vector<Row>>& Lines() {
    static const std::vector<std::vector<Row>> lines = [] {
        const struct {
            uint8_t form;
            std::vector<uint16_t> places;
        } written[] = {
#define VM_FORM(name)
#define VM_KINDS(first, second) static_cast<uint16_t>((first) | (second) << 8)
#define VM_FUSED(name, ...) {VMIN_##name, [] { using namespace names; return std::vector<uint16_t>{__VA_ARGS__}; }()},
#include "Files/Code/Interpreter/VM_InlineForms.h"
#undef VM_FUSED
#undef VM_KINDS
#undef VM_FORM
        };
        std::vector<std::vector<Row>> out;
        for (const auto& line : written) {
            Row first{line.form, {}}, second{line.form, {}};
            bool kinds = false;
            for (uint16_t place : line.places) {
                first.singles.push_back(static_cast<uint8_t>(place & 0xFF));
                second.singles.push_back(static_cast<uint8_t>(place > 0xFF ? place >> 8 : place));
                kinds = kinds || place > 0xFF;
            }
            out.push_back(kinds ? std::vector<Row>{first, second} : std::vector<Row>{first});
        }
        return out;
    }();
    return lines;
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const std::vector<Row>& line : Lines()) rows.insert(rows.end(), line.begin(), line.end());
    return rows;
}

std::vector<uint8_t> Choose(std::vector<uint8_t> ops) {
    ops.push_back(VMIN_END);  // as preparation lays them out: the end follows the last
    VM_ChooseFusedForms(ops.data(), static_cast<int32_t>(ops.size()) - 1);
    ops.pop_back();
    return ops;
}

std::string Names(const std::vector<uint8_t>& ops) {
    std::string text;
    for (uint8_t op : ops) text += std::string(text.empty() ? "" : " ") + VMInlineOp_Name(op);
    return text;
}

// Each fused form is chosen for its own sequence and for no shorter one (a sequence that the end
// of the code cuts short): no row hides another, and none names a fused form among its singles,
// which the matcher would never see. The instructions after the first keep the forms they get
// on their own.
TEST(VMFusionTest, EveryFusedFormIsChosenForItsWholeSequenceOnly) {
    std::set<uint8_t> fused;
    for (const std::vector<Row>& line : Lines()) EXPECT_TRUE(fused.insert(line[0].form).second) << VMInlineOp_Name(line[0].form);
    ASSERT_GT(fused.size(), 10u);
    for (const Row& row : Rows()) {
        SCOPED_TRACE(VMInlineOp_Name(row.form));
        ASSERT_GE(row.singles.size(), 2u);
        for (uint8_t single : row.singles) EXPECT_EQ(fused.count(single), 0u) << VMInlineOp_Name(single);
        const std::vector<uint8_t> chosen = Choose(row.singles);
        EXPECT_EQ(chosen[0], row.form);
        const std::vector<uint8_t> rest = Choose({row.singles.begin() + 1, row.singles.end()});
        EXPECT_EQ(Names({chosen.begin() + 1, chosen.end()}), Names(rest));
        const std::vector<uint8_t> cut = Choose({row.singles.begin(), row.singles.end() - 1});
        EXPECT_NE(cut[0], row.form);
    }
}

// The longest sequence that starts at an instruction wins, whatever the order of the list; a
// sequence with another operand kind or a store of another kind is left to the shorter ones.
TEST(VMFusionTest, TheLongestSequenceWinsAndOverlapsKeepTheirOwnForms) {
    using namespace names;
    const struct {
        std::vector<uint8_t> singles;
        const char* chosen;
    } cases[] = {
        {{PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL, B}, "LKE_ADD_ST_B KE_ADD ADD_VI POP_LOCAL B"},
        {{PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL}, "LKE_ADD_ST KE_ADD ADD_VI POP_LOCAL"},
        {{PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_GLOBAL}, "PUSH_LOCAL KE_ADD ADD_VI POP_GLOBAL"},
        {{PUSH_LOCAL, PUSH_W4, ADD_VI, POP_LOCAL}, "PUSH_LOCAL PUSH_W4 ADD_VI POP_LOCAL"},
        {{PUSH_LOCAL, PUSH_IMM, MOD_VI, PUSH_IMM, ADD_VI, POP_LOCAL}, "LKE_MOD PUSH_IMM MOD_VI KE_ADD ADD_VI POP_LOCAL"},
        {{PUSH_ARG, POP_LOCAL, PUSH_ARG, POP_GLOBAL}, "ARG_TO_LOCAL POP_LOCAL PUSH_ARG POP_GLOBAL"},
        // two pushes of locals join as one where the second heads no form of its own, and give
        // way where it does; pushes in a row pair up from the last
        {{PUSH_LOCAL, PUSH_LOCAL, PUSH_IMM, SHL_VI, XOR_VV}, "LL_PUSH PUSH_LOCAL PUSH_IMM SHL_VI XOR_VV"},
        {{PUSH_LOCAL, PUSH_LOCAL, ADD_VV, POP_LOCAL}, "LL_PUSH PUSH_LOCAL ADD_VV_ST POP_LOCAL"},
        {{PUSH_LOCAL, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM}, "PUSH_LOCAL LOCAL_INDEX_PUSH_ELEM CONV_V_I PUSH_LOCAL_ELEM"},
        {{PUSH_LOCAL, PUSH_LOCAL, CONV_V_I, PUSH_HOLDER}, "LL_PUSH PUSH_LOCAL CONV_V_I PUSH_HOLDER"},
        {{PUSH_LOCAL, PUSH_LOCAL, PUSH_LOCAL, CALL_SCRIPT}, "PUSH_LOCAL LL_PUSH PUSH_LOCAL CALL_SCRIPT"},
        {{PUSH_LOCAL, PUSH_LOCAL, PUSH_LOCAL, PUSH_LOCAL, CALL_SCRIPT},
         "LL_PUSH PUSH_LOCAL LL_PUSH PUSH_LOCAL CALL_SCRIPT"},
        // a loop's test, and the statements of its body after it
        {{PUSH_LOCAL, PUSH_LOCAL, SET_VV, BF, PUSH_LOCAL, PUSH_LOCAL, REM_VV},
         "LL_CMP_BF PUSH_LOCAL SET_VV_BF BF LL_PUSH PUSH_LOCAL REM_VV"},
        {{PUSH_LOCAL, PUSH_LOCAL, SET_VV, BF, PUSH_LOCAL, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM},
         "LL_CMP_BF PUSH_LOCAL SET_VV_BF BF PUSH_LOCAL LOCAL_INDEX_PUSH_ELEM CONV_V_I PUSH_LOCAL_ELEM"},
        {{PUSH_LOCAL, PUSH_LOCAL, SET_VV, BF, PUSH_LOCAL, PUSH_IMM, ADD_VI, POP_LOCAL},
         "LL_CMP_BF PUSH_LOCAL SET_VV_BF BF LKE_ADD_ST KE_ADD ADD_VI POP_LOCAL"},
        // members and elements read through locals
        {{PUSH_LOCAL, PUSH_HOLDER, PUSH_IMM, ADD_VI, PUSH_LOCAL, POP_HOLDER},
         "LOCAL_MEMBER_PUSH PUSH_HOLDER KE_ADD ADD_VI PUSH_LOCAL POP_HOLDER"},
        {{PUSH_LOCAL, CONV_V_I, PUSH_SELF_ELEM, PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM, POP_LOCAL},
         "SELF_INDEX_PUSH_ELEM CONV_V_I PUSH_SELF_ELEM LOCAL_INDEX_ELEM_TO_LOCAL CONV_V_I PUSH_LOCAL_ELEM POP_LOCAL"},
        {{PUSH_LOCAL, CONV_V_I, PUSH_LOCAL_ELEM, POP_GLOBAL}, "LOCAL_INDEX_PUSH_ELEM CONV_V_I PUSH_LOCAL_ELEM POP_GLOBAL"},
        // comparisons with their branch, and those of another kind or branch left alone
        {{PUSH_LOCAL, PUSH_IMM, SET_VI, BF, SET_VV, BT}, "LKE_CMP_BF KE_CMP_BF SET_VI BF SET_VV BT"},
        {{PUSH_ARG, PUSH_IMM, SET_VI, BF}, "PUSH_ARG KE_CMP_BF SET_VI BF"},
        {{PUSH_IMM, SET_VD, BF}, "PUSH_IMM SET_VD BF"},
        // a switch's cases, and a copy tested by a bf, which is no case
        {{DUP_V, PUSH_IMM, SET_VI, BT, DUP_V, PUSH_W4, SET_VI, BT},
         "DUP_K_CMP_BT PUSH_IMM SET_VI BT DUP_V PUSH_W4 SET_VI BT"},
        // the same form takes a case of either kind, but not a constant of one kind compared as
        // the other
        {{DUP_V, PUSH_STRING, SET_VS, BT, DUP_V, PUSH_IMM, SET_VI, BT},
         "DUP_K_CMP_BT PUSH_STRING SET_VS BT DUP_K_CMP_BT PUSH_IMM SET_VI BT"},
        {{DUP_V, PUSH_STRING, SET_VI, BT, DUP_V, PUSH_IMM, SET_VS, BT},
         "DUP_V PUSH_STRING SET_VI BT DUP_V PUSH_IMM SET_VS BT"},
        {{DUP_V, PUSH_IMM, SET_VI, BF}, "DUP_V KE_CMP_BF SET_VI BF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Names(Choose(c.singles)), c.chosen);
}

// Code assembled and prepared as a game's code is, for a look at the forms it was given.
struct PreparedCode {
    explicit PreparedCode(const char* source) : program(mbtest::AssembleOrFail(source, &strings)) {
        buffer.bytecode = program.bytes.data();
        buffer.length = static_cast<int32_t>(program.bytes.size());
        buffer.uncached = true;
        prepared = buffer.PrepareEntry(0);
    }
    mbtest::AsmStringList strings;
    mbtest::AsmProgram program;
    VMBuffer buffer;
    bool prepared = false;
};

// Preparation runs the matcher over real code: a comparison with its branch, a constant with its
// operator; the instruction after each keeps its own form for code that jumps to it.
TEST(VMFusionTest, PreparationGivesCodeItsFusedForms) {
    PreparedCode code(
        "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\nset.v.v lt\nbf out\npush.d 3\nconv.d.v\npush.e 4\nadd.i.v\n"
        "ret.v\nout: push.d 5\nconv.d.v\nret.v\n");
    ASSERT_TRUE(code.prepared) << code.buffer.error;
    const VMBuffer& buffer = code.buffer;
    std::vector<uint8_t> forms(buffer.inlineOps, buffer.inlineOps + 14);
    EXPECT_EQ(Names(forms),
              "PUSH_W8 CONV_D_V PUSH_W8 CONV_D_V SET_VV_BF BF PUSH_W8 CONV_D_V KE_ADD ADD_VI RET_V PUSH_W8 CONV_D_V RET_V");
    // A taken branch finds its target's form through the word before the forms: from any
    // instruction's address it must lead to that instruction's entry of the offset table.
    intptr_t tableFromCode = 0;
    std::memcpy(&tableFromCode, buffer.inlineOps - sizeof tableFromCode, sizeof tableFromCode);
    for (int32_t at = 0; at <= buffer.length; at += 4) {
        int32_t entry = 0;
        std::memcpy(&entry, reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(buffer.bytecode + at) + tableFromCode),
                    sizeof entry);
        EXPECT_EQ(entry, buffer.offsets[at >> 2]) << at;
    }
}

// A switch's case form runs equality tests only: a copy compared in another mode keeps its
// single forms.
TEST(VMFusionTest, OnlyEqualityTestsOfACopyAreASwitchsCases) {
    PreparedCode code(
        "push.d 1\nconv.d.v\ndup.v 0\npush.e 1\nset.i.v eq\nbt out\ndup.v 0\npush.e 2\nset.i.v ne\nbt out\n"
        "dup.v 0\npush.e 3\nset.i.v lt\nbt out\ndup.v 0\npush.e 4\nset.i.v eq\nbt out\nout: ret.v\n");
    ASSERT_TRUE(code.prepared) << code.buffer.error;
    const VMBuffer& buffer = code.buffer;
    std::vector<uint8_t> heads;
    for (int i = 2; i < 18; i += 4) heads.push_back(buffer.inlineOps[i]);
    EXPECT_EQ(Names(heads), "DUP_K_CMP_BT DUP_V DUP_V DUP_K_CMP_BT");
}

}  // namespace
