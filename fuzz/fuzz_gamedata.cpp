// Fuzz target: the game data file. Both loader passes over the bytes (the FORM walk, every chunk
// reader the runner registers, the linking of the code and its verification), then every room's
// layers copied as entering the room copies them. Whatever the bytes, the loader accepts or
// refuses the file without reading or writing outside it, hanging or allocating without bound,
// and the teardown of a game gives back everything the load took.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Language/Language_Manager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Sequence/AnimCurve_Load.h"
#include "Files/Tags/TagManager.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sound/Assets/Audio_SoundChunks.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "demo/DemoBuild.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterEffects.h"
#include "support/GameDataWriterSequences.h"
#include "support/ImageWriters.h"
#include "support/WriterFailure.h"

namespace {

void Inc(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) { RValue_SetReal(&r, args[0].val + 1); }

// Every room's layers copied as entering the room copies them, which decodes their tilemaps.
void CopyRoomLayers() {
    for (const CRoom* definition : Room_Tables().definitions) {
        if (definition == nullptr) continue;
        CRoom live;
        Room_CopyLayers(&live, definition);
    }
}

// The runner's teardown of a game, as far as the load made anything.
void TearDownGame(GameImage* image) {
    Room_FreeTables();
    Object_FreeEventLists();
    Object_FreeAll();
    Sprite_FreeAll();
    Background_FreeAll();
    TextureGroup_FreeAll();
    Texture_FreeAll();
    Font_Reset();
    Text_Shutdown();
    Path_FreeAll();
    Timeline_FreeTables();
    Shader_FreeAll();
    Language_Reset();
    SequenceTable_Free();
    AnimCurveTable_Free();
    TagManager::FreeAll();
    Audio_Sounds().FreeAll();
    ParticleAsset_FreeAll();
    Particle_DestroyAll();
    Code_UnloadGame();
    GameImage_Free(image);
    GameData_ClearLoadError();
    fuzz::ForgetLoadedGame();
}

// A vector block without page entries around a payload of one square in one frame.
std::vector<uint8_t> VectorBody() {
    std::vector<uint8_t> body = {6, 0, 0, 0};
    mbtest::VectorPayloadSpec drawing;
    drawing.shapes = {{0xFF0000FFu, {0, 0, 200, 0, 200, 200}, {0, 1, 2}}};
    drawing.frames = {{mbtest::VectorEntrySpec{}}};
    drawing.bounds[1] = drawing.bounds[3] = 200;
    const std::vector<uint8_t> payload = mbtest::VectorPayload(drawing);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

void WriteSeeds(const fuzz::Seeds& seeds) {
    using namespace mbtest;
    {
        // A script calling a built-in, globals, instance variables, a method reference, code locals.
        GameDataWriter w;
        w.Gen8().roomOrder = {0, 1};
        const int f = w.AddCode("qel_Script_f", AssembleOrFail("push.d 41\nconv.d.v\ncall.i test_inc 1\nret.v",
                                                               &w.Strings()), 4);
        w.AddScript("qel_Script_f", f);
        const int g = w.AddCode("qel_Script_g", AssembleOrFail("push.d 7\npop.v.d global $lives_left$\n"
                                                               "push.g.v $lives_left$\nret.v", &w.Strings()));
        w.AddScript("qel_Script_g", g);
        w.AddCode("refs", AssembleOrFail("push.v self $hp$\npush.v self $x$\npush.v self $hp$\n"
                                         "pushref fn:test_inc\npopz.v\nret.v", &w.Strings()));
        w.AddCodeLocals("qel_Script_f", {"a", "b"});
        seeds.Add("game", w.Build());
    }
    {
        GameDataWriter old;
        old.Gen8().bytecodeVersion = 14;
        old.AddCode("old", AssembleOrFail("push.v self $points$\ncall.i test_inc 1\nret.v", &old.Strings()));
        old.Options().oldLayout = true;
        seeds.Add("old", old.Build());
    }
    {
        GameDataWriter opt;
        opt.Options().constants = {{"@@SleepMargin", "3"}, {"@@DrawColour", "0xFF"}, {"k", "v"}};
        opt.AddRawChunk("TPAG", {0, 0, 0, 0});
        opt.AddRawChunk("FEAT", {0, 0, 0, 0});
        seeds.Add("options", opt.Build());
    }
    {
        // A whole game with objects and rooms.
        std::ifstream in(MB_DEMO_SOURCE);
        std::stringstream source;
        source << in.rdbuf();
        std::vector<uint8_t> demo;
        std::string error;
        if (!Demo_Build(source.str(), &demo, &error)) mbtest::Writer_Fail("the demo does not build: " + error);
        seeds.Add("demo", demo);
    }
    {
        // Texture pages in every stored format, sprites with masks and nine-slices, backgrounds,
        // fonts and texture groups.
        const std::vector<uint8_t> rgba = GradientRgba(12, 8, true);
        std::vector<uint8_t> grey(12 * 8, 90);
        const std::vector<std::vector<uint8_t>> images = {
            EncodePng(12, 8, rgba), EncodeQoif(12, 8, rgba), EncodeQoz2(EncodeQoif(12, 8, rgba)),
            EncodeJpeg(12, 8, 1, grey),
            EncodeGif(4, 2, {0, 0, 0, 255, 255, 255},
                      {{.width = 4, .height = 2, .indices = {0, 1, 0, 1, 1, 0, 1, 0}, .controls = {{1, 0}}}})};
        GameDataWriter pictures;
        std::vector<TexturePageSpec> pages;
        for (const auto& img : images) pages.push_back({.image = img, .width = 12, .height = 8});
        AddTexturePages(pictures, pages, {{.w = 12, .h = 8, .page = 0}, {.x = 2, .w = 8, .h = 8, .page = 1}});
        AddTextureGroupChunk(pictures, {{.name = "Default", .textures = {0, 1}, .sprites = {0}},
                                        {.name = "Dyn", .directory = "d", .extension = ".png", .loadType = 1}});
        const auto mask = MaskFromRows(std::vector<std::string>(8, "..####..####"));
        AddSpriteChunk(pictures, {{.name = "spr", .width = 12, .height = 8, .frames = {0, 1}, .masks = {mask, mask}},
                                  {.name = "spr_v3", .width = 8, .height = 8, .frames = {1}, .version = 3,
                                   .nineSlice = {1, 1, 1, 1, 1, 0, 1, 2, 3, 4}},
                                  {.name = "spr_vec", .version = 1, .type = 1, .body = VectorBody()}});
        AddBackgroundChunk(pictures, {{.name = "ts", .tpag = 0, .tileWidth = 4, .tileHeight = 4, .columns = 3,
                                       .tileCount = 2, .tileIds = {0, 1}}});
        AddFontChunk(pictures, {{.name = "fnt", .tpag = 1,
                                 .glyphs = {{.ch = 'A', .w = 4, .h = 8, .shift = 5, .kerning = {{'A', -1}}}}}});
        seeds.Add("pictures", pictures.Build());
    }
    {
        // Curves and a sequence with keys of several kinds, nested tracks and an embedded curve.
        GameDataWriter w;
        CurveSpec curve{.name = "curve"};
        curve.channels = {{.name = "x", .type = 2, .iterations = 4, .points = {{0, 0, 0, 0, 0.1f, 1}, {1, 1, -0.1f, 0, 0, 0}}}};
        AddCurveChunk(w, {curve, CurveSpec{.present = false}});
        SequenceSpec s{.name = "seq"};
        s.messages = {{.frame = 5, .channels = {{W(0), W(1), T("msg")}}}};
        SeqTrackSpec real{.typeName = "KDRealTrack", .name = "rotation", .interpolation = 1};
        real.keys = {{.channels = {{W(0), F(1), W(1), W(0), C({{.name = "c", .points = {{0, 0}, {1, 1}}}})}}}};
        SeqTrackSpec text{.typeName = "KDTextTrack", .name = "text"};
        text.keys = {{.frame = 3, .channels = {{W(0), T("hello"), W(1), W(0x101), W(-1)}}}};
        SeqTrackSpec group{.typeName = "KDGroupTrack", .keyBlock = false};
        group.modifiers = {{W(0), W(0)}, {W(1)}};
        group.children = {real, text};
        s.tracks = {group, {.typeName = "KDGraphicTrack", .keys = {{.channels = {{W(0), W(0)}}}}}};
        s.events = {{3, "nothing"}};
        s.moments = {{.frame = 7, .channels = {{W(0), W(1), T("fn")}}}};
        AddSequenceChunk(w, {s});
        seeds.Add("sequences", w.Build());
    }
    {
        // Effect descriptions: parameters of every type, a skipped entry and text that is no JSON.
        GameDataWriter w;
        AddEffectChunk(w, {{.name = "wave", .json = R"({"name":"wave","type":"filter","parameters":[
                               {"name":"a","type":"float","elements":4,"defaults":[1,2],"min":[0],"max":3},
                               {"name":"b","type":"int","elements":1,"default":3},
                               {"name":"c","type":"bool","elements":1,"arraysize":2,"defaults":[true]},
                               {"name":"d","type":"sampler","elements":1,"default":"spr","options":"repeat|filter"},
                               7]})"},
                           {.name = "gone", .json = "{}", .entryOffset = 0u},
                           {.name = "bad", .json = "{\"name\":"}});
        seeds.Add("effects", w.Build());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    // The readers of every chunk the runner reads.
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
    Tags_RegisterChunkReader();
    Path_RegisterChunkReader();
    Timeline_RegisterChunkReader();
    Shader_RegisterChunkReader();
    EffectsManager::RegisterChunkReader();
    Sprite_RegisterChunkReader();
    Background_RegisterChunkReader();
    Font_RegisterChunkReader();
    TextureGroup_RegisterChunkReader();
    Texture_RegisterChunkReader();
    Language_RegisterChunkReader();
    AnimCurve_RegisterChunkReader();
    Sequence_RegisterChunkReader();
    Audio_RegisterChunkReaders(true);
    Particle_RegisterChunkReader();
    // The linking looks the code's function names up among the built-ins.
    InitQELFunctions();
    Function_Add("test_inc", Inc, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RunCollected([data, size] {
        // Linking patches the image, so the loader gets a writable copy of exactly the input.
        std::vector<uint8_t> bytes(data, data + size);
        GameData_ClearLoadError();
        GameImage image;
        GameImage_Wrap(bytes.data(), bytes.size(), &image);
        if (Code_Load(image)) {
            Runner_TakeCodePassResults(image);
            if (LoadGameData(image)) CopyRoomLayers();
        }
        TearDownGame(&image);
        ValueModel_Configure(ValueModelSettings{});
    });
    return 0;
}
