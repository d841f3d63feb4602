// The surface built-ins on the fake device: refusals and their messages, ids and formats, the
// application surface, the target stack kept balanced, pixels by format, and saving inside the
// save area whatever name game code gives.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"
#include "support/FileSandbox.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

using fntest::Value;

// Calls the surface built-ins by name, as game code would, and compares either the answer written
// out as text or the message of the raised error. Arguments and answers travel as script values,
// and this helper packs a surface id into the reference form the built-ins also accept. The
// fixture registers the functions afresh, pads missing arguments and can paint a surface's device
// pixels directly. Ids, the target stack and the error-suppression flag are shared state, so the
// tests put them back or TearDown clears them. The saving tests add a sandbox folder and read the
// files back.
Value SurfaceRef(int32_t id) { return Value(mbtest::Bits(VALUE_REF, RValue_MakeRefPayload(builtin_values::kRefSurface, id))); }

class SurfaceBuiltins : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        // Empties the function table first, so that it holds only what is registered below.
        Function_Free();
        Variable_InitNameTables(0, 8);  // game code counts as loaded: errors are raised
        Function_Surface_Register();
        Surface_ResetAll();
        Camera_Manager().Clear();
        Camera_Manager().SetSearchStart(0);
        // Binding a target works with cameras, so a default one stands ready before a test sets a
        // target.
        Camera_SetDefault(Camera_Manager().CreateCamera()->id);
    }
    // Unwinds from the top: targets first, then the surfaces they used, then cameras and tables,
    // and the graphics last, which the surfaces depend on.
    void TearDown() override {
        while (Surface_StackDepth() > 0) Surface_ResetTarget();
        Surface_FreeAll();
        Surface_ResetAll();
        Camera_Manager().Clear();
        Camera_SetDefault(-1);
        Function_Free();
        Variable_FreeNameTables();
        FakeGraphicsTest::TearDown();
    }

    // Calls a built-in as the interpreter does: missing registered arguments are undefined.
    Value Call(const char* name, std::vector<Value> args = {}) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        // An unknown name has already failed the test above; this only keeps the null entry from
        // being used.
        if (!entry) return Value();
        while (static_cast<int32_t>(args.size()) < entry->argumentCount) args.emplace_back();
        std::vector<RValue> raw;
        // The implementation wants a plain array, so the raw values are copied out. The wrappers
        // in args live until the function returns and so outlast the call.
        for (Value& v : args) raw.push_back(v.v);
        RValue result;
        // Starts as undefined, so a built-in that sets no answer shows up as "undefined", as
        // surface_free does.
        RValue_SetUndefined(&result);
        RunningBuiltinScope running(entry);
        entry->implementation(result, nullptr, nullptr, static_cast<int32_t>(raw.size()), raw.data());
        return Value(result);
    }
    std::string Shown(const char* name, std::vector<Value> args = {}) { return fntest::Show(Call(name, std::move(args))); }
    std::string Raised(const char* name, std::vector<Value> args = {}) {
        return fntest::RaisedMessage([&] { Call(name, args); });
    }
    int32_t Create(int32_t w, int32_t h, int32_t format = 6) {
        const Value v = Call("surface_create", {w, h, format});
        // A refusal may answer with a plain number such as 0. That is turned into -100, so it
        // cannot be taken for the id of a new surface.
        return (v.v.kind & RVALUE_KIND_MASK) == VALUE_REF ? v.v.v32 : -100;
    }
    // The surface's device pixels, written directly: bytes of the texture's own format.
    void Fill(int32_t id, const std::vector<uint8_t>& pixel) {
        // The texture must be prepared before its gpu handle can be used to find the pixels. They
        // are then replaced by width * height copies of the given bytes, with no padding between
        // rows.
        GRTexture* t = Texture_GetGPUTexture(Surface_GetTexture(id));
        ASSERT_TRUE(t && GR_Texture_Prepare(t, true, -1));
        std::vector<uint8_t>& px = gpu.textures[t->gpu].pixels;
        px.clear();
        for (int32_t i = 0; i < t->width * t->height; ++i) px.insert(px.end(), pixel.begin(), pixel.end());
    }
};

TEST_F(SurfaceBuiltins, CreateRefusesBadSizesAndFormatsAndNeverReusesIds) {
    struct Case {
        std::vector<Value> args;
        const char* message;
    };
    // The first two rows give no format; the missing argument is passed as undefined, and the size
    // is what gets refused.
    const Case refusals[] = {
        {{0, 16}, "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {{16, -3}, "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {{64, 64, 7}, "Surface can't be created with format 7"},
        {{64, 64, 16}, "Surface can't be created with format 16"},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(Raised("surface_create", c.args), c.message);
        // The refusal is run a second time with errors suppressed, because only then does the call
        // return and show its answer.
        g_ErrorState.suppressed = true;
        EXPECT_EQ(Shown("surface_create", c.args), "0") << c.message;
        g_ErrorState.suppressed = false;
    }
    // The first surface is freed before the third is made, and the third still gets an id above
    // the second: a freed id is not handed out again.
    const int32_t a = Create(16, 16), b = Create(16, 16);
    EXPECT_NE(a, b);
    EXPECT_EQ(Shown("surface_free", {SurfaceRef(a)}), "undefined");
    EXPECT_GT(Create(8, 8), b);
    EXPECT_EQ(Shown("surface_get_format", {Create(4, 4, 14)}), "14");
    EXPECT_EQ(Raised("surface_create_ext", {1, 1, 1}), "surface_create_ext() not supported");
    g_ErrorState.suppressed = true;
    // Here the suppressed answer is -1, while a refused surface_create above answers 0.
    EXPECT_EQ(Shown("surface_create_ext", {1, 1, 1}), "-1");
    g_ErrorState.suppressed = false;
}

TEST_F(SurfaceBuiltins, SizesBeyondTheDeviceAreRefusedBeforeAnyMemoryIsTaken) {
    gpu.caps.maxTextureSize = 1024;
    // The limit is changed first and the graphics started again after it, so that the smaller size
    // takes effect.
    StartGraphics(320, 240);
    EXPECT_EQ(Raised("surface_create", {1025, 16}),
              "Can't create a 1025 x 16 surface: the largest this device supports is 1024 x 1024");
    g_ErrorState.suppressed = true;
    // The product of these sides does not fit in 32 bits, so the sides must be compared with the
    // limit before they are multiplied. The answer is a reference to -1, unlike the plain 0 for a
    // size of zero.
    EXPECT_EQ(Shown("surface_create", {INT_MAX, INT_MAX}), "ref surface -1");
    g_ErrorState.suppressed = false;
    const int32_t s = Create(64, 32);
    EXPECT_EQ(Raised("surface_resize", {SurfaceRef(s), 2048, 16}), "Invalid surface dimensions");
    EXPECT_EQ(Surface_GetWidth(s), 64);  // the refused resize left it whole
    // One surface is counted, so the refused requests left no entry behind.
    EXPECT_EQ(Surface_Count(), 1);
}

TEST_F(SurfaceBuiltins, ResizeKeepsTheFormatAndItsLimitsAndRefusals) {
    // Format 10 is not the default, so a resize that fell back to the default would show.
    const int32_t s = Create(32, 32, 10);
    EXPECT_EQ(Shown("surface_resize", {SurfaceRef(s), 64, 48}), "1");
    EXPECT_EQ(Shown("surface_get_format", {SurfaceRef(s)}), "10");
    EXPECT_EQ(Shown("surface_get_width", {SurfaceRef(s)}), "64");
    // 8192 is the largest side accepted here, and 8193 just below is the first one refused.
    EXPECT_EQ(Shown("surface_resize", {SurfaceRef(s), 8192, 8192}), "1");
    EXPECT_EQ(Raised("surface_resize", {SurfaceRef(s), 8193, 16}), "Invalid surface dimensions");
    EXPECT_EQ(Raised("surface_resize", {SurfaceRef(s), 16, 0}), "Invalid surface dimensions");
    EXPECT_EQ(Raised("surface_resize", {SurfaceRef(99), 16, 16}), "Surface does not exist");
    // While the surface is the current target it may be neither resized nor freed; the reset
    // further down lifts both refusals.
    ASSERT_EQ(Shown("surface_set_target", {SurfaceRef(s)}), "1");
    EXPECT_EQ(Raised("surface_resize", {SurfaceRef(s), 16, 16}),
              "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.");
    EXPECT_EQ(Raised("surface_free", {SurfaceRef(s)}),
              "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
              "surface stack.");
    EXPECT_EQ(Shown("surface_reset_target"), "1");
    EXPECT_EQ(Shown("surface_exists", {SurfaceRef(s)}), "1");
    Call("surface_free", {SurfaceRef(s)});
    EXPECT_EQ(Shown("surface_exists", {SurfaceRef(s)}), "0");
}

TEST_F(SurfaceBuiltins, TheApplicationSurfaceTakesANewSizeOnlyWhenTheRendererAppliesIt) {
    ASSERT_GE(Surface_CreateApplicationSurface(100, 80), 0);
    const Value app = SurfaceRef(ApplicationSurfaceId);
    // The answer is 1 although the width stays 100: the request is only noted, and a later step
    // outside this call applies it.
    EXPECT_EQ(Shown("surface_resize", {app, 1280, 720}), "1");
    EXPECT_EQ(Shown("surface_get_width", {app}), "100");
    EXPECT_TRUE(AppSurface_Settings().resizePending);
    EXPECT_EQ(AppSurface_Settings().pendingWidth, 1280);
    EXPECT_EQ(AppSurface_Settings().pendingHeight, 720);
    // The settings are global, so the pending size is wiped here or a later test would inherit it.
    AppSurface_Settings() = AppSurfaceSettings{};
    Call("surface_free", {app});
    // Freeing the application surface is passed over without an error, and it lives on.
    EXPECT_TRUE(Surface_Exists(ApplicationSurfaceId));
}

TEST_F(SurfaceBuiltins, ExistsAndTheGettersNeverReport) {
    const int32_t s = Create(8, 4);
    // The same number as the real surface but another kind of reference, so a match on the number
    // alone is not enough.
    const Value otherRef(mbtest::Bits(VALUE_REF, RValue_MakeRefPayload(builtin_values::kRefSprite, s)));
    struct Case {
        const char* name;
        Value arg;
        const char* shown;
    };
    // A plain number is accepted in place of a reference. For an unknown surface the getters
    // answer differently: -1 for the width, 0 for the format and a 64-bit -1 for the texture.
    const Case cases[] = {
        {"surface_exists", Value(), "0"},
        {"surface_exists", otherRef, "0"},
        {"surface_exists", Value(s), "1"},
        {"surface_exists", SurfaceRef(s), "1"},
        {"surface_exists", Value(-1), "0"},
        {"surface_get_width", Value(77), "-1"},
        {"surface_get_height", SurfaceRef(s), "4"},
        {"surface_get_format", Value(77), "0"},
        {"surface_get_texture", Value(77), "int64 -1"},
        {"surface_get_target_ext", Value(4), "-1"},
        {"surface_get_target_ext", Value(-1), "-1"},
        {"surface_free", Value(-1), "undefined"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Each case runs twice, once for the message and once for the answer. That works because
        // none of these calls changes what the next one reads.
        EXPECT_EQ(Raised(c.name, {c.arg}), "") << c.name << " " << fntest::Show(c.arg);
        EXPECT_EQ(Shown(c.name, {c.arg}), c.shown) << c.name << " " << fntest::Show(c.arg);
    }
    EXPECT_EQ(Shown("surface_get_texture", {SurfaceRef(s)}), "int64 " + std::to_string(Surface_GetTexture(s)));
}

TEST_F(SurfaceBuiltins, TargetsAndCopiesLeaveTheStackAsTheyFoundIt) {
    const int32_t a = Create(16, 16), b = Create(16, 16), c = Create(8, 8);
    // Slot 1 is bound on its own before the main target, so the checks after the copies can tell
    // whether both bindings came back.
    EXPECT_EQ(Shown("surface_set_target_ext", {1, SurfaceRef(c)}), "1");
    EXPECT_EQ(Shown("surface_get_target_ext", {1}), std::to_string(c));
    EXPECT_EQ(Shown("surface_set_target", {SurfaceRef(a)}), "1");
    EXPECT_EQ(Shown("surface_get_target"), std::to_string(a));
    const int32_t depth = Surface_StackDepth();
    Fill(b, {10, 20, 30, 0});
    // The first copy covers pixels 2 to 5 of the 8 x 8 surface and the second starts at 6 and is
    // cut off at its edge. So (3, 3) tests the first, (7, 7) the second, and (0, 0) is touched by
    // neither.
    Call("surface_copy_part", {SurfaceRef(c), 2, 2, SurfaceRef(b), 0, 0, 4, 4});
    Call("surface_copy", {SurfaceRef(c), 6, 6, SurfaceRef(b)});
    EXPECT_EQ(Surface_StackDepth(), depth);
    EXPECT_EQ(Shown("surface_get_target"), std::to_string(a));
    EXPECT_EQ(Shown("surface_get_target_ext", {1}), std::to_string(c));
    // Without blending the source's alpha of 0 replaces the destination's pixel whole.
    EXPECT_EQ(Shown("surface_getpixel_ext", {SurfaceRef(c), 3, 3}), std::to_string(0x1E140A));
    // The bytes 10, 20, 30 with red lowest make 0x1E140A; the alpha of 0 adds nothing on top.
    EXPECT_EQ(Shown("surface_getpixel_ext", {SurfaceRef(c), 7, 7}), std::to_string(0x1E140A));
    EXPECT_EQ(Shown("surface_getpixel_ext", {SurfaceRef(c), 0, 0}), "0");
    EXPECT_EQ(Raised("surface_copy", {SurfaceRef(c), 0, 0, SurfaceRef(99)}), "Trying to use non-existing surface.");
    EXPECT_EQ(Shown("surface_reset_target"), "1");
    EXPECT_EQ(Raised("surface_reset_target"), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    EXPECT_EQ(Raised("surface_set_target", {SurfaceRef(99)}), "Trying to set a surface target that does not exist.");
    // The failed set just above pushed nothing, so the stack is still empty.
    EXPECT_EQ(Surface_StackDepth(), 0);
    // The stack is empty, but the surface is still bound to slot 1, and that alone is enough to
    // refuse the free.
    EXPECT_EQ(Raised("surface_free", {SurfaceRef(c)}),
              "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
              "surface stack.");
    // A display reset frees a surface bound to an extra slot alone: it is unbound, nothing popped.
    Surface_FreeAll();
    EXPECT_EQ(Shown("surface_get_target_ext", {1}), "-1");
}

TEST_F(SurfaceBuiltins, PixelsComeBackByTheSurfacesFormat) {
    const int32_t rgba = Create(4, 4, 6), r32 = Create(4, 4, 10), rgba16 = Create(4, 4, 14);
    Fill(rgba, {0x11, 0x22, 0x33, 0x80});
    float half = 0.5f;
    std::vector<uint8_t> f32(4);
    std::memcpy(f32.data(), &half, 4);
    Fill(r32, f32);
    // Each half float is stored low byte first: 0x3C00 is 1 and 0x3800 is 0.5.
    Fill(rgba16, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3C});  // 1, 0.5, 0, 1 as halves
    // The four bytes are read with red lowest, so 11 22 33 80 becomes 0x80332211. The plain form
    // below drops the alpha byte.
    EXPECT_EQ(Shown("surface_getpixel_ext", {SurfaceRef(rgba), 1, 1}), std::to_string(0x80332211u));
    EXPECT_EQ(Shown("surface_getpixel", {SurfaceRef(rgba), 1, 1}), std::to_string(0x332211));
    // Float formats answer with an array. The single-channel surface fills the missing channels
    // with 0, and the form without alpha gives three numbers instead of four.
    EXPECT_EQ(Shown("surface_getpixel_ext", {SurfaceRef(r32), 0, 3}), "[0.5, 0, 0, 0]");
    EXPECT_EQ(Shown("surface_getpixel", {SurfaceRef(rgba16), 2, 2}), "[1, 0.5, 0]");
    // Column 4 is one past the last of a 4-wide surface. Off the surface the answer is 0 without
    // an error, even for a row so large that row times width would overflow.
    EXPECT_EQ(Shown("surface_getpixel", {SurfaceRef(rgba), 4, 0}), "0");
    EXPECT_EQ(Shown("surface_getpixel", {SurfaceRef(rgba), -1, INT_MAX}), "0");
    EXPECT_EQ(Raised("surface_getpixel", {SurfaceRef(99), 0, 0}), "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltins, DrawingLooksTheSurfaceUpAndDrawsItsTexture) {
    const int32_t s = Create(32, 16);
    Call("draw_surface_ext", {SurfaceRef(s), 10, 20, 2, 1, 0, 0xFFFFFF, 1});
    Call("draw_surface_stretched", {SurfaceRef(s), 0, 0, 64, 64});
    Call("draw_surface_part_ext", {SurfaceRef(s), 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1});
    Call("draw_surface_general", {SurfaceRef(s), 0, 0, 8, 8, 0, 0, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1});
    const auto draws = TakeDraws();
    ASSERT_FALSE(draws.empty());
    size_t vertices = 0;
    for (const auto& d : draws) {
        EXPECT_EQ(d.texture0, Texture_GetGPUTexture(Surface_GetTexture(s))->gpu);
        // The batch may join several calls into one draw, so vertices are added up and draws are
        // not counted: four rectangles of 6 vertices make 24.
        vertices += static_cast<size_t>(d.draw.count);
    }
    EXPECT_EQ(vertices, 6u * 4);
    // One list of fifteen arguments, as many as draw_surface_general takes, serves all seven
    // names; the missing surface in first place is what they report.
    for (const char* name : {"draw_surface", "draw_surface_ext", "draw_surface_part", "draw_surface_part_ext",
                             "draw_surface_general", "draw_surface_stretched", "draw_surface_stretched_ext"})
        EXPECT_EQ(Raised(name, {SurfaceRef(99), 0, 0, 1, 1, 0, 0, 1, 1, 0xFFFFFF, 1, 0, 0, 0, 1}),
                  "Trying to use non-existing surface.")
            << name;
    // No room: the tiled forms have nothing to cover and say nothing.
    ASSERT_EQ(Run_Room, nullptr);
    // Surface 99 does not exist here either, yet nothing is raised, so the missing room is noticed
    // before the surface is looked up.
    EXPECT_EQ(Raised("draw_surface_tiled", {SurfaceRef(99), 0, 0}), "");
    EXPECT_TRUE(TakeDraws().empty());
}

TEST_F(SurfaceBuiltins, DepthAndCornerIdSwitches) {
    EXPECT_EQ(Shown("surface_get_depth_disable"), "0");
    Call("surface_depth_disable", {true});
    EXPECT_EQ(Shown("surface_get_depth_disable"), "1");
    // The switch is read when a surface is created: this one gets no depth, and the one made after
    // switching back does.
    const int32_t flat = Create(8, 8);
    EXPECT_EQ(Texture_GetGPUTexture(Surface_GetTexture(flat))->flags & kTexFlag_Depth, 0u);
    Call("surface_depth_disable", {false});
    const int32_t deep = Create(8, 8);
    EXPECT_NE(Texture_GetGPUTexture(Surface_GetTexture(deep))->flags & kTexFlag_Depth, 0u);
    Call("shader_enable_corner_id", {true});
    EXPECT_TRUE(Graphics_GetCornerIdMode());
    // Switched off again because the mode is global and changes the corner colours of later
    // drawing.
    Call("shader_enable_corner_id", {false});
    EXPECT_FALSE(Graphics_GetCornerIdMode());
}

// Adds the sandbox for the tests that touch the disk. As a member it exists before SetUp runs and
// goes only after TearDown.
class SurfaceSaving : public SurfaceBuiltins {
protected:
    mbtest::FileSandbox sandbox;
};

TEST_F(SurfaceSaving, SavesWriteAPngOfTheSurfaceOrOfThePartOnIt) {
    const int32_t s = Create(6, 4);
    Fill(s, {200, 100, 50, 255});
    // The backslash counts as a folder separator, and the missing folder is created: the file is
    // found under shots/whole.png.
    EXPECT_EQ(Shown("surface_save", {SurfaceRef(s), "shots\\whole.png"}), "1");
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px = mbtest::ReadPngFile(sandbox.Save() + "shots/whole.png", &w, &h);
    ASSERT_EQ(px.size(), 6u * 4 * 4);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{200, 100, 50, 255}));

    // A rectangle reaching past the surface is cut to it; one wholly off it writes nothing.
    EXPECT_EQ(Shown("surface_save_part", {SurfaceRef(s), "part.png", 4, -2, INT_MAX, 5}), "1");
    // Across, 4 to the edge at 6 leaves 2 columns. Down, -2 + 5 = 3 ends at row 3 and the rows
    // above 0 are cut, which leaves 3. The width of INT_MAX also checks that adding it to 4 does
    // not overflow.
    px = mbtest::ReadPngFile(sandbox.Save() + "part.png", &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 3);
    // Column 10 lies beyond the width of 6, and the next call has a negative width. Both answer 0
    // and raise nothing.
    EXPECT_EQ(Shown("surface_save_part", {SurfaceRef(s), "off.png", 10, 0, 4, 4}), "0");
    EXPECT_EQ(Shown("surface_save_part", {SurfaceRef(s), "none.png", 0, 0, -4, 4}), "0");
    EXPECT_FALSE(std::filesystem::exists(sandbox.Save() + "off.png"));

    // Format 14 is refused by both forms, each naming itself in the message, and no file is left
    // behind.
    const int32_t wide = Create(4, 4, 14);
    EXPECT_EQ(Raised("surface_save", {SurfaceRef(wide), "wide.png"}),
              "F_SurfaceSave: surface format is surface_rgba16float but must be surface_rgba8unorm");
    EXPECT_EQ(Raised("surface_save_part", {SurfaceRef(wide), "wide.png", 0, 0, 1, 1}),
              "F_SurfaceSavePart: surface format is surface_rgba16float but must be surface_rgba8unorm");
    EXPECT_EQ(Raised("surface_save", {SurfaceRef(99), "x.png"}), "Trying to use non-existing surface.");
    EXPECT_FALSE(std::filesystem::exists(sandbox.Save() + "wide.png"));
}

TEST_F(SurfaceSaving, HostileNamesNeverWriteOutsideTheSaveArea) {
    const int32_t s = Create(2, 2);
    Fill(s, {1, 2, 3, 255});
    const std::string outside = sandbox.root + "/outside";
    // The folder has to exist, or a write that went astray would fail for want of a folder and the
    // test would pass for the wrong reason.
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(sandbox.Save());
    // One link leads to a folder outside. The other stands for a file that does not exist yet, so
    // a write that followed it would create that file outside.
    std::filesystem::create_symlink(outside, sandbox.Save() + "link");
    std::filesystem::create_symlink(outside + "/g.png", sandbox.Save() + "g.png");
    // These reach outside by climbing with either kind of slash, by a full path, through the
    // linked folder, by climbing from that folder, and through the linked file. The empty name is
    // the plain refusal.
    const std::string names[] = {
        "../../outside/a.png",
        "sub/../../../outside/b.png",
        outside + "/c.png",
        "..\\..\\outside\\d.png",
        "link/e.png",
        "link/../../../outside/f.png",
        "g.png",
        "",
    };
    for (const std::string& name : names) {
        // A refusal may raise an error, which would end the call before it gave an answer, so
        // errors are held back for this one call.
        g_ErrorState.suppressed = true;
        const std::string shown = Shown("surface_save", {SurfaceRef(s), name});
        g_ErrorState.suppressed = false;
        // Checked after each name, so a failure points at the name that caused it.
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << name;
        if (shown == "1") {
            // A name the area could take in is written inside it.
            bool found = false;
            for (const auto& e : std::filesystem::recursive_directory_iterator(sandbox.Save()))
                found = found || e.path().extension() == ".png";
            EXPECT_TRUE(found) << name;
        } else {
            // Whatever is not a success must be a clear 0, and not undefined or another value.
            EXPECT_EQ(shown, "0") << name;
        }
    }
    // The loop accepts either answer as long as nothing lands outside; here the linked folder is
    // pinned down as a refusal.
    EXPECT_EQ(Shown("surface_save", {SurfaceRef(s), "link/e.png"}), "0");
}

}  // namespace
