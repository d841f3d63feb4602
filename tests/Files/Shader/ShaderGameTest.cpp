// Game shaders from the SHDR chunk through a whole run: GLSL ES texts built for OpenGL, uniforms
// set by game code, the frame they draw, and shaders that do not build.
#include <gtest/gtest.h>

#include "Files/Graphics_API/ShaderM.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterShaders.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"
#include "support/GraphicsFixture.h"

namespace {

// Builds small games in memory, runs them through RunGame and checks what their shader calls did.
// ShaderGame and BufferTintGame return the bytes of a data file whose one object draws through
// shader 0, and the tests judge a run by window pixels, debug messages, log lines or error
// dialogs. Tests that read pixels need a real OpenGL 3.3 device and skip without one, while the
// refusal tests run on FakeWindow and FakeGpu. The translation tests at the end run no game: they
// hand GLSL ES strings to GRShader_TranslateES and search the text that comes back.
const char* kVertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
varying vec4 v_vColour;
uniform mat4 kd_Matrices[5];
void main() {
    gl_Position = kd_Matrices[4] * vec4(in_Position, 1.0);
    v_vColour = in_Colour;
}
)";

// The output is u_tint alone and v_vColour is ignored, so the colour of a pixel shows whether the
// uniform arrived; the current draw colour cannot stand in for it.
const char* kTintFragment = R"(
precision mediump float;
varying vec4 v_vColour;
uniform vec4 u_tint;
void main() {
    gl_FragColor = u_tint;
}
)";

// A game whose one instance draws a square through shader 0 with a green tint, then a red square
// without a shader, and reports what it learns of shader 1.
std::vector<uint8_t> ShaderGame(const std::vector<mbtest::ShaderEntry>& shaders) {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = 64;
    w.Gen8().windowHeight = 48;
    // Arguments are pushed last first. The pushes 1, 0, 1, 0 and u before shader_set_uniform_f
    // therefore mean (u, 0, 1, 0, 1), an opaque green. The first rectangle is (0, 0, 9, 9) and the
    // second (20, 0, 29, 9), drawn after shader_reset with colour 255, which is red. The result of
    // shader_is_compiled stays on the stack below the format string and so becomes the second
    // argument of show_debug_message.
    const int draw = w.AddCode("gml_Object_obj_Draw_0", mbtest::AssembleOrFail(R"(
        push.i 0
        conv.i.v
        call.i shader_set 1
        popz.v
        push.s "u_tint"
        conv.s.v
        push.i 0
        conv.i.v
        call.i shader_get_uniform 2
        pop.v.v self $u$
        push.d 1
        conv.d.v
        push.d 0
        conv.d.v
        push.d 1
        conv.d.v
        push.d 0
        conv.d.v
        push.v self $u$
        call.i shader_set_uniform_f 5
        popz.v
        push.i 0
        conv.i.v
        push.d 9
        conv.d.v
        push.d 9
        conv.d.v
        push.d 0
        conv.d.v
        push.d 0
        conv.d.v
        call.i draw_rectangle 5
        popz.v
        push.i 0
        conv.i.v
        call.i shader_reset 1
        popz.v
        push.i 255
        conv.i.v
        call.i draw_set_colour 1
        popz.v
        push.i 0
        conv.i.v
        push.d 9
        conv.d.v
        push.d 29
        conv.d.v
        push.d 0
        conv.d.v
        push.d 20
        conv.d.v
        call.i draw_rectangle 5
        popz.v
        push.i 1
        conv.i.v
        call.i shader_is_compiled 1
        push.s "> compiled: {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        exit.i
    )", &w.Strings()));
    mbtest::ObjectSpec obj;
    obj.name = "obj";
    obj.events.push_back({8, 0, draw});
    mbtest::AddObjectChunk(w, {obj});
    mbtest::AddShaderChunk(w, shaders);
    mbtest::RoomSpec room;
    room.width = 64;
    room.height = 48;
    // The code sits in an object event, so the room needs an instance for it to run; the default
    // one is enough.
    room.instances.push_back(mbtest::RoomInstanceSpec{});
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

// Reads one pixel of the window (texture 0) and packs it as 0xBBGGRR, leaving the alpha byte out.
// The bytes 0, 255, 0 of a green pixel give 255 << 8, which is 0x00FF00. Outside a run there is no
// window to read, so the tests call it from BeforeFrame.
uint32_t WindowPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
}

TEST(ShaderGame, AGameShaderDrawsWithTheUniformsGameCodeGaveIt) {
    // The colours come from a real shader program, which a recording device cannot supply.
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ShaderEntry tint{.name = "sh_tint", .vertex = kVertex, .fragment = kTintFragment};
    // The fragment text uses an undeclared name and cannot compile. It is placed second, as shader
    // 1, which the game asks about but does not select, so the run carries on.
    mbtest::ShaderEntry broken{.name = "sh_broken", .vertex = kVertex, .fragment = "void main() { nonsense; }"};
    std::vector<uint32_t> seen;
    mbtest::GameRunResult r = mbtest::RunGame(ShaderGame({tint, broken}), mbtest::GameRunOptions().Frames(3).BeforeFrame(
        [&](int64_t frame) {
            // The callback runs before the frame it is given, so at frame 2 the window holds what
            // an earlier frame drew. The points lie inside the tinted square (x 0 to 9), inside
            // the plain one (x 20 to 29) and on bare ground.
            if (frame == 2) seen = {WindowPixel(4, 4), WindowPixel(24, 4), WindowPixel(40, 4)};
        }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x00FF00, 0x0000FF, 0x000000}));
    // Stops here when nothing was printed, because the next check indexes the first message.
    ASSERT_FALSE(r.DebugMessages().empty());
    EXPECT_EQ(r.DebugMessages()[0], "> compiled: 0");
    EXPECT_TRUE(r.Logged("Shader \"sh_broken\" does not build"));
}

TEST(ShaderGame, SelectingAShaderThatDidNotBuildReportsItsStageAndDrawsNothing) {
    // With the fakes this test needs no graphics device. The broken shader is now shader 0, the
    // one the Draw code selects.
    FakeWindow window;
    FakeGpu gpu;
    // The marked word occurs in the fragment text and not in kVertex, which is why the dialog has
    // to name the fragment stage.
    gpu.failingSource = "nonsense";
    mbtest::ShaderEntry broken{.name = "sh_broken", .vertex = kVertex, .fragment = "void main() { nonsense; }"};
    mbtest::GameRunResult r =
        mbtest::RunGame(ShaderGame({broken}), mbtest::GameRunOptions().Frames(2).Window(&window).Gpu(&gpu));
    ASSERT_FALSE(r.dialogs.empty());
    EXPECT_NE(r.dialogs[0].find("FATAL ERROR in Fragment Shader compilation"), std::string::npos) << r.dialogs[0];
    EXPECT_NE(r.dialogs[0].find("sh_broken"), std::string::npos);
}

// A game that fills a 20-byte buffer with the floats 9, 0, 0, 1, 1 and draws a square through
// shader 0 with the tint read from the buffer's bytes 4 to 19: blue.
std::vector<uint8_t> BufferTintGame(const mbtest::ShaderEntry& shader) {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = 64;
    w.Gen8().windowHeight = 48;
    mbtest::Script draw;
    // The buffer is created in the Draw code and deleted at its end, so repeated frames do not
    // pile up buffers.
    draw.Call("b", "buffer_create", {mbtest::N(20), mbtest::N(0), mbtest::N(1)});
    const double floats[5] = {9, 0, 0, 1, 1};
    // Float i goes to byte 4 * i. The leading 9 is a decoy: if the offset were ignored, the tint
    // would be 9, 0, 0, 1 and the square red instead of blue.
    for (int i = 0; i < 5; ++i) draw.Call("", "buffer_poke", {mbtest::V("b"), mbtest::N(4 * i), mbtest::N(8), mbtest::N(floats[i])});
    // The uniform call passes offset 4 and a count of 4 floats, so it reads up to byte 4 + 4 * 4 =
    // 20, exactly the end of the buffer. Calls with an empty first string drop their result; "u"
    // and "b" name variables that later calls read.
    draw.Call("", "shader_set", {mbtest::N(0)})
        .Call("u", "shader_get_uniform", {mbtest::N(0), mbtest::S("u_tint")})
        .Call("", "shader_set_uniform_f_buffer", {mbtest::V("u"), mbtest::V("b"), mbtest::N(4), mbtest::N(4)})
        .Call("", "draw_rectangle", {mbtest::N(0), mbtest::N(0), mbtest::N(9), mbtest::N(9), mbtest::N(0)})
        .Call("", "shader_reset")
        .Call("", "buffer_delete", {mbtest::V("b")});
    const int code = w.AddCode("gml_Object_obj_Draw_0", mbtest::AssembleOrFail(draw.Asm(), &w.Strings()));
    mbtest::ObjectSpec obj;
    obj.name = "obj";
    obj.events.push_back({8, 0, code});
    mbtest::AddObjectChunk(w, {obj});
    mbtest::AddShaderChunk(w, {shader});
    mbtest::RoomSpec room;
    room.width = 64;
    room.height = 48;
    room.instances.push_back(mbtest::RoomInstanceSpec{});
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

TEST(ShaderGame, AUniformTakesItsFloatsFromABuffer) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ShaderEntry tint;
    tint.name = "sh_tint";
    tint.vertex = kVertex;
    tint.fragment = kTintFragment;
    uint32_t seen = 0;
    mbtest::GameRunResult r = mbtest::RunGame(BufferTintGame(tint), mbtest::GameRunOptions().Frames(3).BeforeFrame(
        [&](int64_t frame) {
            if (frame == 2) seen = WindowPixel(4, 4);
        }));
    EXPECT_EQ(r.exitCode, 0);
    // In the 0xBBGGRR order of WindowPixel this is blue, the tint 0, 0, 1, 1.
    EXPECT_EQ(seen, 0xFF0000u);
}

TEST(ShaderGame, ABufferUniformOutsideItsBufferIsRefused) {
    struct Case {
        double buffer, offset, count;
        const char* message;
    };
    // The buffer made first holds 16 bytes; 99 names none.
    const Case cases[] = {
        {99, 0, 1, "Illegal Buffer Index 99"},
        {0, -4, 1, "Illegal Buffer Offset -4"},
        {0, 4, 4, "Illegal Buffer Count 4. Trying to read outside of the buffer."},
        {0, 0, 0, "Illegal Buffer Count 0. Trying to read outside of the buffer."},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh game, so the 16-byte buffer has index 0 every time and one case's
        // error cannot affect the next. The uniform handle is -1, which shows that the buffer is
        // checked even when there is no uniform to write.
        mbtest::ScriptGame game;
        game.Create()
            .Call("", "buffer_create", {mbtest::N(16), mbtest::N(0), mbtest::N(1)})
            // Three floats from byte 4 fit exactly.
            .Call("", "shader_set_uniform_f_buffer", {mbtest::N(-1), mbtest::N(0), mbtest::N(4), mbtest::N(3)})
            .Say("fits")
            .Call("", "shader_set_uniform_f_buffer", {mbtest::N(-1), mbtest::N(c.buffer), mbtest::N(c.offset), mbtest::N(c.count)})
            .Say("not reached");
        FakeWindow window;
        FakeGpu gpu;
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Window(&window).Gpu(&gpu));
        // The list has to match exactly: "fits" proves that the valid call let the script go on,
        // and the absence of a second message proves that the bad call stopped it.
        EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{"> fits"}) << c.message;
        ASSERT_FALSE(r.dialogs.empty()) << c.message;
        EXPECT_NE(r.dialogs[0].find(c.message), std::string::npos) << r.dialogs[0];
    }
}

TEST(ShaderTranslation, EsTextsBecomeCoreTexts) {
    // The flag is true for a vertex text and false for a fragment text. It decides what varying
    // becomes: out in the first, in in the second.
    const std::string v = GRShader_TranslateES("#version 100\nattribute vec3 a;\nvarying vec2 uv;\n"
                                               "void main(){ gl_Position = texture2D(s, uv).xxxx; }",
                                               true);
    // A reverse search limited to position 0 is a prefix test. The version line has to come first
    // in a GLSL text, so the old one must be gone and not merely preceded by the new one.
    EXPECT_EQ(v.rfind("#version 330 core\n", 0), 0u);
    EXPECT_NE(v.find("in vec3 a;"), std::string::npos);
    EXPECT_NE(v.find("out vec2 uv;"), std::string::npos);
    EXPECT_NE(v.find("texture(s, uv)"), std::string::npos);
    EXPECT_EQ(v.find("#version 100"), std::string::npos);
    const std::string f = GRShader_TranslateES("varying vec2 uv; void main(){ gl_FragColor = vec4(uv, 0, 1); }", false);
    EXPECT_NE(f.find("in vec2 uv;"), std::string::npos);
    // The built-in output is replaced by a declared variable, so both the declaration and the
    // renamed assignment must be present.
    EXPECT_NE(f.find("out vec4 mb_FragColor;"), std::string::npos);
    EXPECT_NE(f.find("mb_FragColor = vec4"), std::string::npos);
    EXPECT_EQ(f.find("texture2D_"), std::string::npos);
}

// Only whole words are renamed: a name inside a longer one, or followed by a digit or '_', stays.
TEST(ShaderTranslation, RenamesWholeWordsOnly) {
    struct Case {
        const char* source;
        const char* kept;     // must be in the result
        const char* renamed;  // must not be in the result (empty: nothing)
    };
    const Case cases[] = {
        {"vec4 c = texture2DLod(s, uv, 0.0);", "textureLod(s", "texture2DLod"},
        {"vec4 c = mytexture2D(s); vec4 d = texture2D_x;", "mytexture2D(s); vec4 d = texture2D_x;", ""},
        {"float varying2 = 1.0; varying vec2 uv;", "float varying2 = 1.0; in vec2 uv;", "varying vec2"},
        {"void main(){ gl_FragData[0] = vec4(1); }", "mb_FragData[0] = vec4(1)", "gl_FragData"},
        {"  #version 100\nvoid main(){}", "\nvoid main(){}", "#version 100"},
    };
    for (const Case& c : cases) {
        // All rows are translated as fragment texts, which is why varying turns into in here.
        const std::string out = GRShader_TranslateES(c.source, false);
        EXPECT_NE(out.find(c.kept), std::string::npos) << c.source << " -> " << out;
        // An empty string is found at position 0 of any text, so searching for it would make the
        // row fail.
        if (*c.renamed) {
            EXPECT_EQ(out.find(c.renamed), std::string::npos) << c.source << " -> " << out;
        }
    }
    // The declared array has four elements although the source writes just one of them.
    EXPECT_NE(GRShader_TranslateES("gl_FragData[1] = c;", false).find("out vec4 mb_FragData[4];"), std::string::npos);
}

}  // namespace
