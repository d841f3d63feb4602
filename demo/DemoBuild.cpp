#include "demo/DemoBuild.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterEffects.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterPaths.h"
#include "support/GameDataWriterParticles.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameDataWriterSounds.h"
#include "support/GameDataWriterShaders.h"
#include "support/ImageWriters.h"

namespace {

#include "demo/DemoSkeleton.inc"


struct Entry {
    std::string name;
    std::string text;
};

std::vector<Entry> SplitEntries(const std::string& source) {
    std::vector<Entry> entries;
    std::istringstream in(source);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(".entry ", 0) == 0) {
            entries.push_back({line.substr(7), ""});
            while (!entries.back().name.empty() && isspace(static_cast<unsigned char>(entries.back().name.back())))
                entries.back().name.pop_back();
        } else if (!entries.empty()) {
            entries.back().text += line + "\n";
        }
    }
    return entries;
}

// The event named in an entry name ("Create_0" -> type 0, subtype 0).
bool EventOf(const std::string& event, int32_t* type) {
    static const std::map<std::string, int32_t> types = {
        {"Create", 0}, {"Destroy", 1}, {"Alarm", 2}, {"Step", 3}, {"Collision", 4}, {"Other", 7}, {"Draw", 8}};
    auto it = types.find(event);
    if (it == types.end()) return false;
    *type = it->second;
    return true;
}

// A 16 x 16 panel: a gold frame four pixels wide (its outer pixel darker) round a navy field.
// Drawn stretched as a nine-slice, the frame keeps its width and only the field grows.
std::vector<uint8_t> PanelImage() {
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int edge = std::min(std::min(x, y), std::min(15 - x, 15 - y));
            static const uint8_t kRim[3] = {150, 110, 30}, kGold[3] = {230, 180, 60}, kNavy[3] = {30, 40, 90};
            const uint8_t* c = edge == 0 ? kRim : edge < 4 ? kGold : kNavy;
            uint8_t* p = &rgba[(y * 16 + x) * 4];
            std::copy(c, c + 3, p);
            p[3] = 255;
        }
    return rgba;
}

// A 64 x 16 texture page of four 16 x 16 frames: a coin turning through four colours, each a
// filled disc with a darker rim.
void AddCoinSprite(mbtest::GameDataWriter& w) {
    static const uint8_t kColours[4][3] = {{255, 200, 0}, {255, 120, 0}, {0, 200, 255}, {120, 255, 80}};
    std::vector<uint8_t> rgba(64 * 16 * 4, 0);
    for (int f = 0; f < 4; ++f)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
                if (d > 15 * 15) continue;
                uint8_t* p = &rgba[(y * 64 + f * 16 + x) * 4];
                const int shade = d > 12 * 12 ? 2 : 1;
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(kColours[f][k] / shade);
                p[3] = 255;
            }
    std::vector<mbtest::TpagSpec> entries;
    for (int16_t f = 0; f < 4; ++f) entries.push_back({.x = static_cast<int16_t>(16 * f), .w = 16, .h = 16});
    // The whole page once more: the tileset of the main room's tilemap.
    entries.push_back({.x = 0, .w = 64, .h = 16});
    // The dancer's page (made by scripts/make_demo_skeleton.py) is the second page, entry 5.
    entries.push_back({.x = 0, .w = kDancerPageWidth, .h = kDancerPageHeight, .page = 1});
    // The panel's page is the third, entry 6.
    entries.push_back({.x = 0, .w = 16, .h = 16, .page = 2});
    mbtest::AddTexturePages(w,
                            {{.image = mbtest::EncodePng(64, 16, rgba), .width = 64, .height = 16},
                             {.image = std::vector<uint8_t>(std::begin(kDancerPng), std::end(kDancerPng)),
                              .width = kDancerPageWidth, .height = kDancerPageHeight},
                             {.image = mbtest::EncodePng(16, 16, PanelImage()), .width = 16, .height = 16}},
                            entries);
    const std::vector<uint8_t> dancer =
        mbtest::SkeletonBlock(3, kDancerJson, kDancerAtlas, {{kDancerPageWidth, kDancerPageHeight}});
    mbtest::AddSpriteChunk(w, {{.name = "spr_coin", .width = 16, .height = 16, .right = 15, .bottom = 15,
                                .xorigin = 8, .yorigin = 8, .frames = {0, 1, 2, 3}},
                               {.name = "spr_dancer", .width = 64, .height = 64, .collisionKind = 0, .frames = {5},
                                .version = 3, .type = 2, .speed = 60, .speedType = 0, .body = dancer},
                               // Four pixels of each side keep their size, every part stretches.
                               {.name = "spr_panel", .width = 16, .height = 16, .right = 15, .bottom = 15,
                                .frames = {6}, .version = 3, .nineSlice = {4, 4, 4, 4, 1, 0, 0, 0, 0, 0}}});
    // Tiles 1 to 3 are coin frames 1 to 3 (tile 0 is the empty tile).
    mbtest::AddBackgroundChunk(w, {{.name = "ts_coins", .tpag = 4, .tileWidth = 16, .tileHeight = 16, .columns = 4,
                                    .tileCount = 4, .tileIds = {0, 1, 2, 3}}});
}

// A fountain of glowing sparks: one stream emitter of flares thrown up and pulled back down,
// yellow turning red as they fade.
void AddFountain(mbtest::GameDataWriter& w) {
    mbtest::ParticleEmitterSpec e{.name = "fountain", .mode = 0, .number = 2};
    e.width = 6, e.height = 2;
    e.particleShape = 8;
    e.colours[0] = 0xFF00FFFF, e.colours[1] = 0xC00080FF, e.colours[2] = 0x000000FF;
    e.additive = true;
    e.lifeMin = 40, e.lifeMax = 60;
    const float reals[24] = {1, 1, 0.15f, 0.3f, 0.15f, 0.3f, -0.002f, -0.002f, 0, 0, 1, 2.5f, 0, 0,
                             0.05f, 270, 70, 110, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(reals), std::end(reals), e.reals);
    mbtest::AddParticleEmitterChunk(w, {e});
    mbtest::AddParticleSystemChunk(w, {{.name = "ps_fountain", .emitters = {0}}});
}

// A coin that glides to and fro along the front layer: a sequence whose graphic track shows the
// turning coin and whose position track carries it 160 pixels right over two seconds, played
// ping-pong.
void AddGlideSequence(mbtest::GameDataWriter& w) {
    using mbtest::F;
    using mbtest::W;
    mbtest::SequenceSpec glide{.name = "seq_glide", .loopmode = 2, .playbackSpeed = 60, .playbackSpeedType = 0,
                               .length = 120};
    mbtest::SeqTrackSpec position{.typeName = "KDRealTrack", .name = "position", .subType = 14, .interpolation = 1};
    position.keys = {{.frame = 0, .channels = {{W(0), F(0), W(0), W(-1)}, {W(1), F(0), W(0), W(-1)}}},
                     {.frame = 119, .channels = {{W(0), F(160), W(0), W(-1)}, {W(1), F(0), W(0), W(-1)}}}};
    mbtest::SeqTrackSpec coin{.typeName = "KDGraphicTrack", .name = "coin"};
    coin.keys = {{.frame = 0, .length = 120, .channels = {{W(0), W(0)}}}};
    coin.children = {position};
    glide.tracks = {coin};
    mbtest::AddSequenceChunk(w, {glide});
}

// The bobber's curve: a smooth rise and fall over its unit of time.
void AddBobCurve(mbtest::GameDataWriter& w) {
    mbtest::CurveSpec bob{.name = "ac_bob"};
    bob.channels = {{.name = "height", .type = 1, .points = {{0, 0}, {0.5f, 1}, {1, 0}}}};
    mbtest::AddCurveChunk(w, {bob});
}

// A filter that makes its layer sway like a flag: each row is pushed sideways by a sine wave that
// runs down the layer with time. Declared with its strength as a parameter, which the room's
// layer record sets.
void AddWaveFilter(mbtest::GameDataWriter& w) {
    const char* vertex = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
uniform mat4 kd_Matrices[5];
void main() {
    gl_Position = kd_Matrices[4] * vec4(in_Position, 1.0);
    v_vTexcoord = in_TextureCoord;
}
)";
    const char* fragment = R"(
precision mediump float;
varying vec2 v_vTexcoord;
uniform sampler2D kd_BaseTexture;
uniform float kd_vTime;
uniform vec2 kd_pSurfaceTexelSize;
uniform float g_Strength;
void main() {
    vec2 uv = v_vTexcoord;
    uv.x += sin(uv.y * 40.0 + kd_vTime * 4.0) * g_Strength * kd_pSurfaceTexelSize.x;
    gl_FragColor = texture2D(kd_BaseTexture, uv);
}
)";
    mbtest::AddShaderChunk(w, {{.name = "wave_shader", .vertex = vertex, .fragment = fragment}});
    mbtest::AddEffectChunk(w, {{.name = "wave", .json = R"({"name":"wave","displayname":"Wave","type":"filter",
        "parameters":[{"name":"g_Strength","displayname":"Strength","type":"float","elements":1,"default":4}]})"}});
}

// The main room's layers: a row of coins along the top as a tiled background, a tilemap of coin
// tiles, a big coin as a sprite element and a fountain of sparks in front of everything, swaying
// through the wave filter, and the instances between.
std::vector<mbtest::RoomLayerSpec> MainRoomLayers() {
    mbtest::RoomLayerSpec back{.name = "Background", .id = 1, .type = 1, .depth = 200};
    back.background.sprite = 0;
    back.background.htiled = true;
    mbtest::RoomLayerSpec tiles{.name = "Tiles", .id = 2, .type = 4, .depth = 100, .x = 400, .y = 160};
    tiles.tileset = 0;
    tiles.tilesWide = 15;
    tiles.tilesHigh = 2;
    std::vector<uint32_t> cells;
    for (uint32_t k = 0; k < 30; ++k) cells.push_back(1 + k % 3);
    tiles.codedCells = mbtest::EncodeTileRuns(cells);
    mbtest::RoomLayerSpec instances{.name = "Instances", .id = 3, .type = 2, .depth = 0};
    instances.instanceIds = {100002, 100003};
    mbtest::RoomLayerSpec front{.name = "Front", .id = 4, .type = 3, .depth = -100};
    front.sprites.push_back({.name = "big_coin", .sprite = 0, .x = 560, .y = 100, .scaleX = 2.0f, .scaleY = 2.0f,
                             .imageSpeed = 0.0f});
    front.particles.push_back({.name = "fountain", .asset = 0, .x = 480, .y = 330});
    front.sequences.push_back({.name = "glide", .sprite = 0, .x = 40, .y = 300});
    front.effect = "wave";
    front.params = {{0, "g_Strength", "6"}};
    return {back, tiles, instances, front};
}

// The coin chime (sound 0, in group 0), from the WAVE file that demo/make_sounds.py wrote at
// build time. The music is no asset: the game streams it from its file.
bool AddSounds(mbtest::GameDataWriter& w, std::string* errorOut) {
    const std::string path = std::string(MB_DEMO_SOUNDS_DIR) + "/snd_coin.wav";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *errorOut = "cannot read the demo sound " + path;
        return false;
    }
    mbtest::AddSoundChunk(w, {{.name = "snd_coin", .kind = 101, .audioFileIndex = 0}});
    mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    mbtest::AddAudioChunk(w, {{.image = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})}});
    return true;
}

}  // namespace

bool Demo_Build(const std::string& source, std::vector<uint8_t>* image, std::string* errorOut) {
    mbtest::GameDataWriter w;
    w.Gen8().fileName = "demo";
    w.Gen8().projectName = "MorrowboxDemo";
    w.Gen8().gameSpeed = 60.0f;
    w.Gen8().lastInstanceId = 100009;  // the last id the main room places

    const std::vector<std::string> objectNames = {"obj_greeter", "obj_counter", "obj_player", "obj_walker", "obj_ball",
                                                  "obj_wall",    "obj_lab",     "obj_floor",  "obj_coin",   "obj_block",
                                                  "obj_dancer",  "obj_bobber"};
    std::vector<mbtest::ObjectSpec> objects;
    for (const std::string& name : objectNames) {
        mbtest::ObjectSpec o;
        o.name = name;
        objects.push_back(o);
    }
    std::map<std::string, int32_t> roomCode;

    for (const Entry& e : SplitEntries(source)) {
        mbtest::AsmProgram program;
        std::string error;
        if (!mbtest::Assemble(e.text, w.Strings(), &program, &error)) {
            *errorOut = e.name + ": " + error;
            return false;
        }
        const int code = w.AddCode(e.name, program);
        const std::string objectPrefix = "gml_Object_";
        const std::string roomPrefix = "gml_RoomCC_";
        if (e.name.rfind(roomPrefix, 0) == 0) {
            roomCode[e.name.substr(roomPrefix.size())] = code;
            continue;
        }
        if (e.name.rfind("qel_Script_", 0) == 0) {
            w.AddScript(e.name, code);
            continue;
        }
        // gml_Object_<object>_<Event>_<subtype>: the object name may hold '_' itself.
        const std::string rest = e.name.rfind(objectPrefix, 0) == 0 ? e.name.substr(objectPrefix.size()) : "";
        const size_t subAt = rest.rfind('_');
        const size_t eventAt = subAt == std::string::npos || subAt == 0 ? std::string::npos : rest.rfind('_', subAt - 1);
        const std::string subtype = subAt == std::string::npos ? "" : rest.substr(subAt + 1);
        const bool numeric = !subtype.empty() && subtype.size() < 9 &&
                             subtype.find_first_not_of("0123456789") == std::string::npos;
        int32_t type = 0;
        bool placed = false;
        if (numeric && eventAt != std::string::npos && EventOf(rest.substr(eventAt + 1, subAt - eventAt - 1), &type)) {
            const std::string object = rest.substr(0, eventAt);
            for (size_t i = 0; i < objectNames.size(); ++i)
                if (objectNames[i] == object) {
                    objects[i].events.push_back(
                        {.type = type, .subtype = static_cast<uint32_t>(std::stoul(subtype)), .code = code});
                    placed = true;
                }
        }
        if (!placed) {
            *errorOut = e.name + " names no room and no object event of the demo";
            return false;
        }
    }
    objects[2].sprite = 0;  // the player is the turning coin
    objects[3].sprite = 0;  // so are the walker, the ball and the walls it bounces between
    objects[4].sprite = 0;
    objects[5].sprite = 0;
    objects[5].solid = true;
    // The physics room's bodies: a static floor, bouncing coins (circles round the coin's centre)
    // and blocks (16 x 16 boxes from the sprite's corner) that stack.
    for (size_t k = 7; k <= 9; ++k) {
        objects[k].sprite = 0;
        objects[k].physics = true;
        objects[k].friction = 0.4f;
        objects[k].linearDamping = objects[k].angularDamping = 0.0f;
    }
    objects[7].shape = 2;
    objects[7].density = 0.0f;
    objects[7].points = {{0, 0}, {600, 0}, {600, 16}, {0, 16}};
    objects[8].shape = 0;
    objects[8].density = 0.5f;
    objects[8].restitution = 0.7f;
    objects[8].points = {{8, 8}, {8, 8}};
    objects[9].shape = 2;
    objects[9].density = 1.0f;
    objects[9].restitution = 0.05f;
    objects[9].points = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    objects[10].sprite = 1;  // the dancing skeleton
    objects[11].sprite = 0;  // the bobber rides its animation curve
    AddCoinSprite(w);
    AddFountain(w);
    AddGlideSequence(w);
    AddBobCurve(w);
    if (!AddSounds(w, errorOut)) return false;
    AddWaveFilter(w);
    mbtest::AddObjectChunk(w, objects);

    mbtest::RoomSpec intro;
    intro.name = "rm_intro";
    intro.speed = 60;
    intro.colour = 0x402010;  // dark blue
    intro.creationCode = roomCode.count("rm_intro") ? roomCode["rm_intro"] : -1;
    intro.instances.push_back({.x = 32, .y = 48, .object = 0, .id = 100001});
    mbtest::RoomSpec main;
    main.name = "rm_main";
    main.speed = 60;
    main.colour = 0x103020;  // dark green
    main.creationCode = roomCode.count("rm_main") ? roomCode["rm_main"] : -1;
    main.instances.push_back({.x = 320, .y = 240, .object = 1, .id = 100002});
    main.instances.push_back({.x = 100, .y = 100, .object = 2, .id = 100003});
    // The walker's loop, in the main room's upper right, clear of what the other objects draw.
    main.instances.push_back({.x = 500, .y = 120, .object = 3, .id = 100004});
    main.instances.push_back({.x = 200, .y = 400, .object = 4, .id = 100005});
    main.instances.push_back({.x = 100, .y = 400, .object = 5, .id = 100006});
    main.instances.push_back({.x = 300, .y = 400, .object = 5, .id = 100007});
    // The dancer stands in the free space right of the bar, its feet at (380, 100).
    main.instances.push_back({.x = 380, .y = 100, .object = 10, .id = 100008});
    // The bobber rises and falls at the left edge, over the glide's path.
    main.instances.push_back({.x = 40, .y = 260, .object = 11, .id = 100009});
    main.formatVersion = 2;
    main.layers = MainRoomLayers();
    mbtest::RoomSpec lab;
    lab.name = "rm_physics";
    lab.speed = 60;
    lab.colour = 0x302010;
    lab.creationCode = roomCode.count("rm_physics") ? roomCode["rm_physics"] : -1;
    lab.physics = true;
    lab.pixToMeters = 0.05f;
    lab.gravityY = 10.0f;
    int32_t id = 100010;
    lab.instances.push_back({.x = 0, .y = 0, .object = 6, .id = id++});
    lab.instances.push_back({.x = 20, .y = 440, .object = 7, .id = id++});
    for (int k = 0; k < 6; ++k)  // a column of blocks that settles into a stack
        lab.instances.push_back({.x = 150, .y = 420 - 18 * k, .object = 9, .id = id++});
    for (int k = 0; k < 5; ++k)  // blocks dropped from higher up, a little to the side each
        lab.instances.push_back({.x = 300 + 6 * k, .y = 100 - 40 * k, .object = 9, .id = id++});
    for (int k = 0; k < 6; ++k)  // coins that bounce
        lab.instances.push_back({.x = 420 + 30 * k, .y = 60 + 25 * k, .object = 8, .id = id++});
    w.Gen8().lastInstanceId = static_cast<uint32_t>(id - 1);
    mbtest::AddRoomChunk(w, {intro, main, lab});
    mbtest::PathSpec loop{.name = "pth_loop", .kind = 1, .closed = true, .precision = 4};
    loop.points = {{440, 110, 100}, {580, 110, 100}, {580, 230, 100}, {440, 230, 100}};
    mbtest::AddPathChunk(w, {loop});
    w.Gen8().roomOrder = {0, 1, 2};

    *image = w.Build();
    return true;
}
