// The GPU-state built-ins: what each setter requests and each getter reads back, their messages,
// the state stack, the state map, and a requested state reaching the device.
#include <cstdint>
#include <string>
#include <vector>

#include "GraphicsBuiltinFixture.h"
#include "BuiltinCall.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

using fntest::Array;
using fntest::Bool;
using fntest::Value;

class GpuStateTest : public fntest::GraphicsBuiltinTest {
protected:
    // Every requested render and sampler state word, and the drawing depth.
    static std::vector<int64_t> Snapshot() {
        // The order is fixed: render states, then one block of sampler states per stage, then the
        // depth. A test that edits single entries computes its index from this order.
        std::vector<int64_t> s;
        for (int32_t i = 0; i < kRenderStateCount; ++i) s.push_back(RenderStateManager::GetRenderState(i));
        for (int32_t stage = 0; stage < kTextureStages; ++stage)
            for (int32_t k = 0; k < kSamplerStateCount; ++k) s.push_back(RenderStateManager::GetSamplerState(stage, k));
        // The depth is scaled by 1000 so that three decimals survive the conversion to an integer.
        s.push_back(static_cast<int64_t>(Graphics_GetDepth() * 1000));
        return s;
    }
    // A built-in called with run-time errors suppressed: its result as it stands after the error.
    static std::string Suppressed(const char* name, std::vector<RValue> args, bool* error = nullptr) {
        // The text names the type as well, as in "real -1" or "undefined", so a preset real can be
        // told from no value.
        const mbtest::BuiltinResult r = mbtest::CallBuiltin(name, std::move(args));
        if (error) *error = r.error;
        return r.text;
    }
};

TEST_F(GpuStateTest, SettersRequestStatesThatTheGettersReadBack) {
    struct Case {
        const char* setter;
        std::vector<Value> args;
        const char* getter;
        std::vector<Value> getterArgs;
        const char* expected;
    };
    // The rows share one state and run in order, so the checks after the loop depend on them.
    // Switches become 0 or 1 (5 and 0.7 read back as 1), while the alpha reference 300 is not
    // clamped. Blend equations are read back in another numbering than they are set in: 2 gives 4,
    // 3 gives 1, 5 gives 2, and the unknown 9 gives 0. A third array value for
    // gpu_set_blendmode_ext is ignored, and its two factors are written to alpha too, which is why
    // the source alpha reads 9.
    const std::vector<Case> cases = {
        {"gpu_set_zfunc", {3}, "gpu_get_zfunc", {}, "3"},
        {"gpu_set_cullmode", {2}, "gpu_get_cullmode", {}, "2"},
        {"gpu_set_blendenable", {0}, "gpu_get_blendenable", {}, "0"},
        {"gpu_set_ztestenable", {5}, "gpu_get_ztestenable", {}, "1"},
        {"gpu_set_zwriteenable", {Bool(false)}, "gpu_get_zwriteenable", {}, "0"},
        {"gpu_set_alphatestenable", {0.7}, "gpu_get_alphatestenable", {}, "1"},
        {"gpu_set_alphatestref", {300}, "gpu_get_alphatestref", {}, "300"},
        {"gpu_set_depth", {20000}, "gpu_get_depth", {}, "20000"},
        {"gpu_set_colorwriteenable", {1, 0, 1, 0}, "gpu_get_colourwriteenable", {}, "[1, 0, 1, 0]"},
        {"gpu_set_colourwriteenable", {Array({0, 7, 1, 1})}, "gpu_get_colorwriteenable", {}, "[0, 1, 1, 1]"},
        {"gpu_set_blendequation", {2}, "gpu_get_blendequation", {}, "4"},
        {"gpu_set_blendequation", {9}, "gpu_get_blendequation", {}, "0"},
        {"gpu_set_blendequation_sepalpha", {3, 5}, "gpu_get_blendequation_sepalpha", {}, "[1, 2]"},
        {"gpu_set_blendmode_ext", {Array({4, 3, 99})}, "gpu_get_blendmode_ext", {}, "[4, 3]"},
        {"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2}, "gpu_get_blendmode_ext_sepalpha", {}, "[5, 6, 2, 2]"},
        {"gpu_set_blendmode_ext_sepalpha", {Array({1, 2, 3, 4})}, "gpu_get_blendmode_destalpha", {}, "4"},
        {"gpu_set_blendmode_ext", {9, 10}, "gpu_get_blendmode_srcalpha", {}, "9"},
        {"gpu_set_tex_mip_bias", {-0.5}, "gpu_get_tex_mip_bias", {}, "-0.5"},
        {"gpu_set_tex_min_mip_ext", {3, 2}, "gpu_get_tex_min_mip_ext", {3}, "2"},
        {"gpu_set_tex_max_mip", {4.25}, "gpu_get_tex_max_mip_ext", {6}, "4.25"},
        {"gpu_set_tex_max_aniso_ext", {1, 4}, "gpu_get_tex_max_aniso_ext", {1}, "4"},
        {"gpu_set_texfilter", {Bool(false)}, "gpu_get_tex_filter", {}, "0"},
        {"gpu_set_tex_filter_ext", {2, Bool(true)}, "gpu_get_texfilter_ext", {2}, "1"},
        {"gpu_set_texrepeat", {Bool(true)}, "gpu_get_tex_repeat", {}, "1"},
        {"gpu_set_tex_repeat_ext", {5, Bool(false)}, "gpu_get_texrepeat_ext", {5}, "0"},
        {"gpu_set_tex_mip_filter", {2}, "gpu_get_tex_mip_filter", {}, "2"},
        {"gpu_set_tex_mip_filter_ext", {4, 0}, "gpu_get_tex_mip_filter_ext", {4}, "0"},
        {"gpu_set_tex_mip_enable_ext", {7, 1}, "gpu_get_tex_mip_enable_ext", {7}, "1"},
        {"gpu_set_tex_mip_enable", {0}, "gpu_get_tex_mip_enable", {}, "0"},
    };
    for (const Case& c : cases) {
        // Setters answer -1 on success as well, so the result alone proves nothing; the getter and
        // the empty log do.
        EXPECT_EQ(S(c.setter, c.args), "-1") << c.setter;
        EXPECT_EQ(S(c.getter, c.getterArgs), c.expected) << c.setter << " then " << c.getter;
    }
    // The stage forms leave the other stages alone; the plain forms reach all eight.
    EXPECT_EQ(S("gpu_get_tex_min_mip_ext", {2}), "0");
    // Only stage 1 was given 4, so the plain getter still answers 16.
    EXPECT_EQ(S("gpu_get_tex_max_aniso"), "16");
    EXPECT_EQ(S("gpu_get_tex_max_mip_ext", {0}), "4.25");
    // Stage 1 got false from the plain setter, and the later true for stage 2 did not touch it.
    EXPECT_EQ(S("gpu_get_tex_filter_ext", {1}), "0");
    EXPECT_EQ(Logged(), "");
}

TEST_F(GpuStateTest, FogSetsItsColourStartAndEndOnlyWhenSwitchedOn) {
    EXPECT_EQ(S("gpu_get_fog"), "[0, 0, 0, 1]");
    // With fog off, the colour, start and end passed along are dropped and the initial values
    // stay.
    Call("gpu_set_fog", {Bool(false), 255, 10, 100});
    EXPECT_EQ(S("gpu_get_fog"), "[0, 0, 0, 1]");
    Call("gpu_set_fog", {Bool(true), 0x0000FF, 10, 100.5});
    EXPECT_EQ(S("gpu_get_fog", {1}), "[1, 4278190335, 10, 100.5]") << "colour 0xFF0000FF; arguments ignored";
    // The array form follows the same rule: the first value switches fog off, and the other three
    // remain from the call before.
    Call("gpu_set_fog", {Array({0, 0x00FF00, 1, 2})});
    EXPECT_EQ(S("gpu_get_fog"), "[0, 4278190335, 10, 100.5]");
}

TEST_F(GpuStateTest, BlendModesReadBackAsTheModeThatWroteThem) {
    struct Case {
        int32_t mode;
        const char* factors;    // src, dest, src alpha, dest alpha
        const char* equations;  // colour, alpha
        const char* readBack;
    };
    // Modes 1 and 5 write the same factors and differ only in their equations, so reading a mode
    // back has to compare both. Mode 7 is unknown and acts as mode 0.
    const Case cases[] = {
        {0, "[5, 6, 5, 6]", "[0, 0]", "0"}, {1, "[5, 2, 5, 2]", "[0, 0]", "1"}, {2, "[5, 4, 5, 4]", "[0, 0]", "2"},
        {3, "[1, 4, 1, 4]", "[0, 0]", "3"}, {4, "[2, 2, 2, 2]", "[3, 3]", "4"}, {5, "[5, 2, 5, 2]", "[2, 2]", "5"},
        {7, "[5, 6, 5, 6]", "[0, 0]", "0"},
    };
    for (const Case& c : cases) {
        // The 9s are factors that no mode in the table writes, so a factor left unwritten by
        // gpu_set_blendmode would show.
        Call("gpu_set_blendmode_ext_sepalpha", {9, 9, 9, 9});  // sets separate alpha on
        EXPECT_EQ(S("gpu_set_blendmode", {c.mode}), "-1");
        EXPECT_EQ(S("gpu_get_blendmode_ext_sepalpha"), c.factors) << c.mode;
        EXPECT_EQ(S("gpu_get_blendequation_sepalpha"), c.equations) << c.mode;
        // A mode gives colour and alpha the same factors and also turns separate alpha off again.
        EXPECT_EQ(RenderStateManager::GetRenderState(kRS_SepAlphaEnable), 0);
        EXPECT_EQ(S("gpu_get_blendmode"), c.readBack) << c.mode;
    }
    // Factors and equations that no mode writes read back as -1.
    Call("gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2});
    // The colour factors are those of mode 0, but the alpha factors 2 and 2 are not.
    EXPECT_EQ(S("gpu_get_blendmode"), "-1");
    Call("gpu_set_blendmode", {0});
    // The factors are mode 0's here, and the alpha equation alone spoils the match.
    Call("gpu_set_blendequation_sepalpha", {1, 5});
    EXPECT_EQ(S("gpu_get_blendmode"), "-1");
    Call("gpu_set_blendmode_ext", {2, 2});
    Call("gpu_set_blendequation", {1});
    EXPECT_EQ(S("gpu_get_blendmode"), "-1") << "mode 4's factors with addition";
}

TEST_F(GpuStateTest, WrongCountsAndArraysReportAndChangeNothing) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // The texts are compared whole, including the places where the message names another spelling
    // than the one called: gpu_set_colorwriteenable reports as gpu_set_colourwriteenable, and the
    // separate-alpha equation setter as gpu_set_blendequation. A single argument to gpu_set_fog is
    // taken as its array form, so a plain 1 is reported as an invalid array. The four-value blend
    // setter refuses an array of five, unlike gpu_set_blendmode_ext, which accepts extra values.
    const std::vector<Case> cases = {
        {"gpu_set_zfunc", {1, 2}, "gpu_set_zfunc() - should be passed a single parameter"},
        {"gpu_set_blendenable", {1, 2},
         "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
        {"gpu_set_alphatestref", {1, 2},
         "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {"gpu_set_depth", {1, 2}, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"},
        {"gpu_set_fog", {1, 2}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {Array({1, 255, 10})}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_fog", {1}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext", {Array({1})}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext", {1, 2, 3}, "gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext_sepalpha", {Array({1, 2, 3, 4, 5})},
         "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {"gpu_set_colorwriteenable", {1, 1}, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_blendequation_sepalpha", {1, 2, 3}, "gpu_set_blendequation() - should be passed two parameters"},
        {"gpu_set_blendmode", {1, 2}, "gpu_set_blendmode() - should be passed a single parameter"},
        {"gpu_set_tex_filter_ext", {1, 2, 3},
         "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {"gpu_set_tex_max_aniso", {1, 2}, "gpu_set_texmaxaniso() - should be passed a single parameter"},
        {"gpu_get_zfunc", {1}, "gpu_get_zfunc() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_tex_mip_bias", {1}, "gpu_get_texmipbias() - shouldn't take any parameters"},
        {"gpu_get_tex_max_mip_ext", {1, 2}, "gpu_get_texmaxmip_ext() - should take stage index"},
        {"gpu_get_texrepeat_ext", {1, 2}, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
        {"gpu_set_state", {1, 2}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {999}, "gpu_set_state() - ds_map index is invalid"},
        {"gpu_set_zfunc", {"many"}, "gpu_set_zfunc argument 1 incorrect type (string) expecting a Number (XQTI32)"},
    };
    // One snapshot around the whole table is enough: a row that wrote part of its values before
    // reporting would leave a difference at the end.
    const std::vector<int64_t> before = Snapshot();
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(GpuStateTest, ResultsKeepTheirPresetWhenAnErrorIsSuppressed) {
    using mbtest::Real;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* result;
        bool error;
    };
    // The preset differs between getters: gpu_get_zfunc and the filter getter keep 0, the mip
    // getters shown keep -1. A caller therefore can't take -1 as the general sign of a bad stage.
    // The push comes before the pop, so the stack is balanced again and the snapshot below still
    // matches.
    const std::vector<Case> cases = {
        {"gpu_set_zfunc", {}, "real -1", true},
        {"gpu_get_blendmode", {Real(1)}, "real -1", true},
        {"gpu_get_zfunc", {Real(1)}, "real 0", true},
        {"gpu_get_tex_max_mip_ext", {}, "real -1", true},
        // A stage outside 0-7 is no error: nothing changes and getters keep their preset.
        {"gpu_get_tex_filter_ext", {Real(8)}, "real 0", false},
        {"gpu_get_tex_max_mip_ext", {Real(8)}, "real -1", false},
        {"gpu_get_tex_mip_enable_ext", {Real(-1)}, "real -1", false},
        {"gpu_set_tex_filter_ext", {Real(8), Real(0)}, "real -1", false},
        {"gpu_push_state", {}, "undefined", false},
        {"gpu_pop_state", {}, "undefined", false},
    };
    const std::vector<int64_t> before = Snapshot();
    for (const Case& c : cases) {
        bool error = false;
        EXPECT_EQ(Suppressed(c.name, c.args, &error), c.result) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_EQ(Snapshot(), before);
    // A stage out of range is passed over without a line in the log.
    EXPECT_EQ(Logged(), "");
}

TEST_F(GpuStateTest, AnisotropyOutsideOneToSixteenIsLoggedAndIgnored) {
    const std::vector<int64_t> before = Snapshot();
    EXPECT_EQ(S("gpu_set_tex_max_aniso", {0}), "-1");
    EXPECT_EQ(S("gpu_set_tex_max_aniso", {17}), "-1");
    EXPECT_EQ(S("gpu_set_tex_max_aniso_ext", {9, 0}), "-1") << "the value is tested before the stage";
    // Here the value is good and only the stage is out of range, which is ignored silently. Four
    // calls thus leave three log lines.
    EXPECT_EQ(S("gpu_set_tex_max_aniso_ext", {9, 4}), "-1");
    EXPECT_EQ(Snapshot(), before);
    // The stage form logs the plain setter's name too.
    const std::string line = "gpu_set_tex_max_aniso() - value must be between 1 and 16\n";
    EXPECT_EQ(Logged(), line + line + line);
    // 1 is the lower bound and is accepted; the plain form carries it as far as stage 7.
    Call("gpu_set_tex_max_aniso", {1});
    EXPECT_EQ(S("gpu_get_tex_max_aniso_ext", {7}), "1");
}

TEST_F(GpuStateTest, TheStateStackRestoresInReverseOrderAndAnUnbalancedPopChangesNothing) {
    // Each level gets its own render state and its own sampler state, so a pop that restored the
    // wrong level or only one kind of state would show. The stack holds 31 levels: the pushes for
    // 0 to 30 succeed, and the one for 31 is logged and dropped.
    for (int32_t i = 0; i < 32; ++i) {
        Call("gpu_set_alphatestref", {i});
        Call("gpu_set_tex_mip_bias_ext", {3, i / 4.0});
        Call("gpu_push_state");
    }
    EXPECT_EQ(Logged(), "GPU state stack has run out of space\n");
    // Starts at 30 because the states of 31 were never saved. The bias is i / 4, so the first pop
    // must bring back 7.5.
    for (int32_t i = 30; i >= 0; --i) {
        Call("gpu_pop_state");
        ASSERT_EQ(S("gpu_get_alphatestref"), std::to_string(i));
        ASSERT_EQ(Show(Call("gpu_get_tex_mip_bias_ext", {3})), Show(Value(i / 4.0)));
    }
    // Reading the log empties it, so this covers just the 31 pops, none of which may complain.
    EXPECT_EQ(Logged(), "");
    // A mask that differs from the popped states makes a stray restore visible in the snapshot.
    Call("gpu_set_colorwriteenable", {1, 1, 0, 1});
    const std::vector<int64_t> before = Snapshot();
    Call("gpu_pop_state");
    EXPECT_EQ(Logged(), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(Snapshot(), before) << "the states stay as they were, not all zeros";
}

TEST_F(GpuStateTest, AStateMapRestoresEveryStateItHolds) {
    // The argument is ignored. The result is the index of a new ds_map, given as a plain real.
    const Value saved = Call("gpu_get_state", {1});
    const int32_t index = static_cast<int32_t>(saved.v.val);
    ASSERT_EQ(saved.v.kind, VALUE_REAL);
    CDsMap* map = FindDsMap(index);
    ASSERT_NE(map, nullptr);
    // The count is exact, so adding a state to the map or removing one means changing this number.
    EXPECT_EQ(map->Size(), 98);
    const std::vector<int64_t> before = Snapshot();

    // Changes render states, fog, a single stage and all stages, so the map has something of each
    // kind to undo.
    Call("gpu_set_blendmode", {3});
    Call("gpu_set_fog", {1, 0x123456, 2.5, 7.25});
    Call("gpu_set_tex_min_mip_ext", {7, 1.5});
    Call("gpu_set_tex_filter", {Bool(false)});
    Call("gpu_set_colorwriteenable", {0, 0, 0, 1});
    Call("gpu_set_zfunc", {8});
    EXPECT_EQ(S("gpu_set_state", {saved}), "-1");
    std::vector<int64_t> after = Snapshot();
    EXPECT_EQ(after, before);

    // The map's own values: float states as floats, the rest as unsigned integers.
    Call("gpu_set_fog", {1, 0x123456, 2.5, 7.25});
    Call("gpu_set_tex_min_mip_ext", {7, 1.5});
    const Value second = Call("gpu_get_state");
    CDsMap* m2 = FindDsMap(static_cast<int32_t>(second.v.val));
    ASSERT_NE(m2, nullptr);
    // Follows the found entry without a null test, so it serves only for keys that the map holds.
    // Absent keys go to FindKey directly, as at the end.
    auto at = [&](const char* key) { return fntest::Show(m2->FindKey(Value(key).v)->value); };
    // 0xFF123456: the colour as passed, with full alpha above it.
    EXPECT_EQ(at("fogcolor"), "4279383126");
    EXPECT_EQ(at("fogstart"), "2.5");
    EXPECT_EQ(at("mipmip7"), "1.5");
    EXPECT_EQ(at("mipmip6"), "0");
    EXPECT_EQ(at("maxmip0"), "16");
    // The key for this state is spelled "mipmip" plus the stage, and a map made by hand has to use
    // that spelling.
    EXPECT_EQ(m2->FindKey(Value("minmip0").v), nullptr);
}

TEST_F(GpuStateTest, AHandMadeMapSetsOnlyTheStatesItNames) {
    const int32_t index = CreateDsMap(0);
    CDsMap* map = FindDsMap(index);
    ASSERT_NE(map, nullptr);
    // The value is the number when the text is null; the "fogstart" entry passes a text, which
    // supplies 12.5 in place of its 0.
    map->AddTextKey("zfunc", 3, nullptr);
    map->AddTextKey("maxaniso2", 8, nullptr);
    map->AddTextKey("magfilter", 0, nullptr);         // no stage number: stage 0
    map->AddTextKey("mipbias 5", 1.5, nullptr);       // blanks before the number
    map->AddTextKey("mipenable4294967296", 0, nullptr);  // a stage that would wrap to 0
    map->AddTextKey("ZFUNC", 1, nullptr);             // keys are case-sensitive
    map->AddTextKey("fogstart", 0, "12.5");           // a numeric string converts
    map->Add(Value(4).v, Value(1).v);                 // a number names no state

    // Starts from the present state and changes five entries. Everything else must stay equal,
    // which is how the ignored keys are tested: "ZFUNC" would have turned the 3 into 1, and
    // 4294967296 is 2 to the 32nd, which cut to 32 bits would hit stage 0.
    std::vector<int64_t> expected = Snapshot();
    expected[kRS_ZFunc] = 3;
    // Float states are held as the bits of a 32-bit float, so the expected word is the bit pattern
    // and not 12.
    expected[kRS_FogStart] = 0x41480000;  // 12.5f
    // Repeats the layout of Snapshot and must change with it: state k of stage 2 lies at
    // kRenderStateCount + 2 * kSamplerStateCount + k.
    auto sampler = [](int32_t stage, int32_t state) { return kRenderStateCount + stage * kSamplerStateCount + state; };
    expected[sampler(2, kSS_MaxAniso)] = 8;
    expected[sampler(0, kSS_MagFilter)] = 0;
    expected[sampler(5, kSS_MipBias)] = 0x3FC00000;  // 1.5f
    EXPECT_EQ(S("gpu_set_state", {index}), "-1");
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(GpuStateTest, RequestedStatesReachTheDeviceAtTheNextDraw) {
    // The four factors all differ, so a swap of source with destination or of colour with alpha
    // would show at the device.
    Call("gpu_set_blendmode_ext_sepalpha", {2, 6, 1, 7});
    Call("gpu_set_blendequation_sepalpha", {5, 4});
    Call("gpu_set_colorwriteenable", {1, 0, 0, 1});
    Call("gpu_set_ztestenable", {Bool(true)});
    Call("gpu_set_zwriteenable", {Bool(false)});
    Call("gpu_set_zfunc", {7});
    Call("gpu_set_cullmode", {0});
    // Throws away draws recorded earlier, so that the count below is of this one batch.
    TakeDraws();
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    const std::vector<FakeGpu::DrawCall> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    const FakeGpu::DrawCall& d = draws[0];
    // Factors reach the device with the numbers the game passed, whereas the equations are
    // translated: 5 arrives as 2, and 4 stays 4.
    EXPECT_EQ(d.blend.srcColour, 2);
    EXPECT_EQ(d.blend.dstColour, 6);
    EXPECT_EQ(d.blend.srcAlpha, 1);
    EXPECT_EQ(d.blend.dstAlpha, 7);
    EXPECT_EQ(d.blend.opColour, 2) << "subtract";
    EXPECT_EQ(d.blend.opAlpha, 4) << "minimum";
    // One bit per channel with red lowest: red 1 plus alpha 8 is 9.
    EXPECT_EQ(d.blend.writeMask, 9);
    EXPECT_TRUE(d.depth.depthEnable);
    EXPECT_FALSE(d.depth.depthWrite);
    EXPECT_EQ(d.depth.depthFunc, 7);
    // The game's 0 arrives as 1, so the cull numbering of the device is not the script's.
    EXPECT_EQ(d.raster.cull, 1) << "no culling";
}

TEST_F(GpuStateTest, RequestedSamplerStatesReachTheDeviceForADrawnTexture) {
    const uint8_t pixels[4 * 4 * 4] = {};
    GRTexture* texture = GR_Texture_CreateFromPixels(pixels, sizeof pixels, 4, 4, nullptr, 6);
    ASSERT_NE(texture, nullptr);
    Call("gpu_set_tex_filter", {Bool(false)});
    Call("gpu_set_tex_repeat", {Bool(true)});
    Call("gpu_set_tex_mip_bias_ext", {0, -1.5});
    Call("gpu_set_tex_max_aniso", {4});
    // The setters only record requests; drawing with the texture is what carries the sampler
    // states over, so the description may be read only after this.
    GR_Batch_AllocVertices(kPrim_TriangleList, texture, kVertexFormat_Textured, 3);
    ASSERT_EQ(TakeDraws().size(), 1u);
    // The texture is drawn on stage 0, the stage that was given the bias above.
    const HostGpuSamplerDesc& s = gpu.samplers[0];
    EXPECT_FALSE(s.magLinear);
    EXPECT_FALSE(s.minLinear);
    // Repeat and clamp are opposites: repeat set to true must arrive as clamp false on both axes.
    EXPECT_FALSE(s.clampU);
    EXPECT_FALSE(s.clampV);
    // -1.5 has an exact float form, so plain equality is enough.
    EXPECT_EQ(s.lodBias, -1.5f);
    EXPECT_EQ(s.maxAnisotropy, 4);
    GR_Texture_Free(texture);
}

}  // namespace
