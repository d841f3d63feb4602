// Filters on room layers through whole runs: an inverting filter over everything drawn so far or
// over its own layer alone, its parameters from the description and the room, read back from the
// window; and the pool of temporary surfaces the filters draw through.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Host/Gpu/Host_Gpu.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterEffects.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterShaders.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

using mbtest::RoomLayerSpec;

const char* kVertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform mat4 kd_Matrices[5];
void main() {
    gl_Position = kd_Matrices[4] * vec4(in_Position, 1.0);
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";

// Inverts premultiplied colour, so that it serves both modes of a filter.
const char* kInvert = R"(
precision mediump float;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform sampler2D kd_BaseTexture;
void main() {
    vec4 c = texture2D(kd_BaseTexture, v_vTexcoord);
    gl_FragColor = vec4(c.a - c.rgb, c.a);
}
)";

// Paints what it covers with the colour parameter, where anything was drawn.
const char* kPaint = R"(
precision mediump float;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform sampler2D kd_BaseTexture;
uniform vec4 g_Colour;
uniform vec2 kd_pSurfaceDimensions;
void main() {
    vec4 c = texture2D(kd_BaseTexture, v_vTexcoord);
    gl_FragColor = kd_pSurfaceDimensions == vec2(64.0, 16.0) ? vec4(g_Colour.rgb * c.a, c.a) : vec4(1.0);
}
)";

// White where the sampler parameter shows a texture whose size uniform says 8 x 8, else black.
const char* kStamp = R"(
precision mediump float;
varying vec2 v_vTexcoord;
uniform sampler2D g_Tex;
uniform vec2 g_TexDimensions;
uniform vec2 g_TexTexelSize;
void main() {
    bool sized = g_TexDimensions == vec2(8.0, 8.0) && g_TexTexelSize == vec2(0.125, 0.125);
    gl_FragColor = vec4(texture2D(g_Tex, vec2(0.5)).rgb * (sized ? 1.0 : 0.0), 1.0);
}
)";

std::vector<uint8_t> WhiteSquare() {
    std::vector<uint8_t> rgba(8 * 8 * 4, 255);
    return mbtest::EncodePng(8, 8, rgba);
}

RoomLayerSpec SpriteLayer(const char* name, int32_t id, int32_t depth, int32_t x, uint32_t colour) {
    RoomLayerSpec l;
    l.name = name, l.id = id, l.depth = depth, l.type = 3;
    l.sprites = {{.name = name, .sprite = 0, .x = x, .y = 2, .colour = colour}};
    return l;
}

struct EffectGame {
    std::vector<RoomLayerSpec> layers;
    std::vector<mbtest::EffectEntry> descriptions;
};

// A 64 x 16 room on a black ground: red, green and blue 8 x 8 squares at x = 0, 16 and 32 on
// the layers "Back", "Middle" and "Front", from the deepest, plus the layers given.
std::vector<uint8_t> BuildEffectGame(const EffectGame& g) {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = 64;
    w.Gen8().windowHeight = 16;
    mbtest::AddTexturePages(w, {{.image = WhiteSquare(), .width = 8, .height = 8}},
                            {{.x = 0, .y = 0, .w = 8, .h = 8, .targetW = 8, .targetH = 8, .fullW = 8, .fullH = 8}});
    mbtest::AddSpriteChunk(w, {{.name = "spr", .width = 8, .height = 8, .right = 7, .bottom = 7, .frames = {0}}});
    mbtest::AddShaderChunk(w, {{.name = "_filter_invert_shader", .vertex = kVertex, .fragment = kInvert},
                               {.name = "paint_shader", .vertex = kVertex, .fragment = kPaint},
                               {.name = "stamp_shader", .vertex = kVertex, .fragment = kStamp}});
    if (!g.descriptions.empty()) mbtest::AddEffectChunk(w, g.descriptions);
    mbtest::AddObjectChunk(w, {});
    mbtest::RoomSpec room;
    room.width = 64;
    room.height = 16;
    room.formatVersion = 2;
    room.layers = {SpriteLayer("Back", 1, 300, 0, 0xFF0000FF), SpriteLayer("Middle", 2, 200, 16, 0xFF00FF00),
                   SpriteLayer("Front", 3, 100, 32, 0xFFFF0000)};
    room.layers.insert(room.layers.end(), g.layers.begin(), g.layers.end());
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

uint32_t WindowPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
}

// Pixels of the squares (rows 2 .. 9), of a fourth place (x = 48 .. 55) and of the bare ground, as
// 0xBBGGRR, read after the second frame; then those of the extra places. Without a result to fill,
// the game must end well.
std::vector<uint32_t> Frame(const EffectGame& g, mbtest::GameRunResult* result = nullptr,
                            const std::vector<std::pair<int32_t, int32_t>>& extra = {}) {
    std::vector<uint32_t> seen;
    mbtest::GameRunResult r = mbtest::RunGame(BuildEffectGame(g), mbtest::GameRunOptions().Frames(3).BeforeFrame([&](int64_t frame) {
        if (frame != 2) return;
        seen = {WindowPixel(4, 3), WindowPixel(20, 3), WindowPixel(36, 3), WindowPixel(52, 3), WindowPixel(60, 3)};
        for (const auto& [x, y] : extra) seen.push_back(WindowPixel(x, y));
    }));
    if (result != nullptr) *result = r;
    else EXPECT_EQ(r.exitCode, 0);
    return seen;
}

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0, kWhite = 0xFFFFFF;
constexpr uint32_t kCyan = 0xFFFF00, kMagenta = 0xFF00FF;

RoomLayerSpec EffectLayer(const char* name, int32_t depth, const char* effect, int32_t type = 6) {
    RoomLayerSpec l;
    l.name = name, l.id = 9, l.depth = depth, l.type = type;
    l.effect = effect;
    return l;
}

TEST(LayerEffectGame, AWholeTargetFilterChangesWhatWasDrawnBeforeItsLayerOnly) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    struct Case {
        const char* what;
        EffectGame game;
        std::vector<uint32_t> expected;
    };
    RoomLayerSpec middle = SpriteLayer("Middle", 2, 200, 16, 0xFF00FF00);
    middle.effect = "_filter_invert";
    RoomLayerSpec disabled = EffectLayer("Fx", 150, "_filter_invert");
    disabled.effectEnabled = false;
    const Case cases[] = {
        {"an effect layer between Middle and Front", {{EffectLayer("Fx", 150, "_filter_invert")}}, {kCyan, kMagenta, kBlue, kWhite, kWhite}},
        {"an effect layer behind everything", {{EffectLayer("Fx", 400, "_filter_invert")}}, {kRed, kGreen, kBlue, kWhite, kWhite}},
        {"a layer named for its filter", {{EffectLayer("filter_invert", 150, "", 5)}}, {kCyan, kMagenta, kBlue, kWhite, kWhite}},
        {"a layer named like no filter", {{EffectLayer("invert", 150, "", 5)}}, {kRed, kGreen, kBlue, kBlack, kBlack}},
        {"a disabled effect", {{disabled}}, {kRed, kGreen, kBlue, kBlack, kBlack}},
        {"a filter whose shader is missing", {{EffectLayer("Fx", 150, "_filter_none")}}, {kRed, kGreen, kBlue, kBlack, kBlack}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Frame(c.game), c.expected);
    }
}

TEST(LayerEffectGame, ASingleLayerFilterChangesItsOwnLayerAlone) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    // The layer record of an ordinary layer keeps its filter to that layer: a green square at
    // x = 48 between Middle and Front is inverted, in its own place, and nothing behind it is.
    EffectGame g;
    g.layers = {SpriteLayer("Own", 4, 150, 48, 0xFF00FF00)};
    g.layers[0].effect = "_filter_invert";
    EXPECT_EQ(Frame(g, nullptr, {{52, 13}, {44, 3}}),
              (std::vector<uint32_t>{kRed, kGreen, kBlue, kMagenta, kBlack, kBlack, kBlack}));
}

TEST(LayerEffectGame, ParametersComeFromTheDescriptionAndTheRoomRecord) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    const std::string paint = R"({"name":"paint","type":"filter","parameters":[
        {"name":"g_Colour","type":"float","elements":4,"defaults":[0,0,1,1]}]})";
    EffectGame byDefault;
    byDefault.descriptions = {{.name = "paint", .json = paint}};
    byDefault.layers = {EffectLayer("Fx", 150, "paint")};
    EXPECT_EQ(Frame(byDefault), (std::vector<uint32_t>{kBlue, kBlue, kBlue, kBlue, kBlue}));
    EffectGame fromRoom = byDefault;
    fromRoom.layers[0].params = {{1, "g_Colour", "#FF00FF00"}};
    EXPECT_EQ(Frame(fromRoom), (std::vector<uint32_t>{kGreen, kGreen, kBlue, kGreen, kGreen}));
}

TEST(LayerEffectGame, SamplerParametersBindASpritesTextureAndSize) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    auto stamp = [](const std::string& sprite) {
        EffectGame g;
        g.descriptions = {{.name = "stamp", .json = R"({"name":"stamp","type":"filter","parameters":[
            {"name":"g_Tex","type":"sampler","elements":1,"default":")" + sprite + R"("}]})"}};
        g.layers = {EffectLayer("Fx", 150, "stamp")};
        return g;
    };
    EXPECT_EQ(Frame(stamp("spr")), (std::vector<uint32_t>{kWhite, kWhite, kBlue, kWhite, kWhite}));
    // A sprite name that names no sprite is reported when the filter is applied.
    mbtest::GameRunResult r;
    Frame(stamp("spr_missing"), &r);
    EXPECT_TRUE(r.Logged("argument 1 invalid reference to (sprite) - requested -1 max is 1"));
}

TEST(LayerEffectGame, ATemporarySurfaceOutlivesItsReleaseByTwoFrames) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    int32_t first = -1, again = -1, other = -1;
    std::vector<bool> alive;
    mbtest::RunGame(BuildEffectGame({}), mbtest::GameRunOptions().Frames(6).BeforeFrame([&](int64_t frame) {
        if (frame == 1) {
            first = EffectsManager::AcquireTempSurface(32, 32);
            EffectsManager::ReleaseTempSurface(first);
        }
        if (frame == 2) {
            again = EffectsManager::AcquireTempSurface(32, 32);
            other = EffectsManager::AcquireTempSurface(16, 16);
            EffectsManager::ReleaseTempSurface(again);
            EffectsManager::ReleaseTempSurface(other);
        }
        if (frame >= 3) alive.push_back(Surface_Exists(first));
    }));
    EXPECT_GE(first, 0);
    EXPECT_EQ(again, first);
    EXPECT_NE(other, first);
    // Taken again and released before frame 2's step; kept by the steps of frames 2 and 3, freed
    // by frame 4's.
    EXPECT_EQ(alive, (std::vector<bool>{true, true, false}));
}

// The host's clock starts at its first step and advances with the frames (16,666 us each at the
// game's 60 frames a second); an invisible layer's host is not stepped.
TEST(LayerEffectGame, AFilterHostsClockRunsWhileItsLayerIsShown) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    for (const bool visible : {true, false}) {
        SCOPED_TRACE(visible ? "visible" : "invisible");
        EffectGame g;
        g.layers = {EffectLayer("Fx", 150, "_filter_invert")};
        g.layers[0].visible = visible;
        std::vector<int64_t> elapsed;
        int32_t layers = 0;
        mbtest::RunGame(BuildEffectGame(g), mbtest::GameRunOptions().Frames(4).BeforeFrame([&](int64_t frame) {
            const CLayer* layer = Room_FindLayerByName(Run_Room, "Fx");
            if (frame < 1 || layer == nullptr || layer->effectObject == nullptr) return;
            const auto* fx = static_cast<const FXObject*>(layer->effectObject);
            elapsed.push_back(static_cast<const FilterHost*>(fx->host)->elapsed);
            layers = static_cast<int32_t>(Run_Room->fxLayers.size());
        }));
        EXPECT_EQ(layers, 1);
        EXPECT_EQ(elapsed, visible ? (std::vector<int64_t>{0, 16666, 33332}) : (std::vector<int64_t>{0, 0, 0}));
    }
}

TEST(LayerEffectGame, FloatParametersRampWithTheirPeriod) {
    struct Case {
        double value;
        float period;
        double t, expected;
    } cases[] = {{2, 1, 0.25, 0.5}, {2, 1, 0.5, 0}, {-2, 1, 0.25, -0.5}, {2, 0, 0.25, 2}, {0, 1, 0.25, 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(EffectParameter_Modulate(c.value, c.period, c.t), c.expected);
}

}  // namespace
