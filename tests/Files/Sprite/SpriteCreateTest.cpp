// Sprites made, copied, merged, deleted and saved by game code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_AssetRequest.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "SpriteBuiltinsFixture.h"
#include "support/FileSandbox.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonLoad.h"
#include "SkeletonFixture.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "support/ImageWriters.h"
#include "support/LoadProof.h"
#include "Platform/JobManager.h"

namespace {

using fntest::Value;

class SpriteCreateTest : public spritetest::SpriteBuiltinsTest {
protected:
    // A w x h PNG in the save area whose pixels are red, opaque, except the bottom-left one,
    // which is blue.
    void WritePng(const char* name, int w, int h) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = 255;
            px[i + 3] = 255;
        }
        const size_t corner = static_cast<size_t>((h - 1) * w) * 4;
        px[corner] = 0;
        px[corner + 2] = 255;
        const std::vector<uint8_t> png = mbtest::EncodePng(w, h, px);
        std::filesystem::create_directories(box.Save());
        mbtest::FileSandbox::Write(box.Save() + name, std::string(png.begin(), png.end()));
    }
    int32_t IndexOf(const Value& ref) { return ref.v.v32; }
    // The image-loaded events posted so far, each as "id status", oldest first; then every
    // request goes.
    std::vector<std::string> ImageEvents() {
        Function_Data_Structures_Register();
        std::vector<std::string> out;
        for (AsyncRequest* r = AsyncRequest_Head(); r; r = r->next) {
            int32_t map = -1;
            if (r->eventCallback(r, r->userData, &map) == 60)
                out.push_back(S("ds_map_find_value", {map, "id"}) + " " + S("ds_map_find_value", {map, "status"}));
        }
        AsyncRequest_FreeAll();
        return out;
    }
    const CSprite& At(int32_t index) { return *Sprite_Data(index); }

    mbtest::FileSandbox box;
};

TEST_F(SpriteCreateTest, ImageFilesAreCutIntoFramesAndAFailedAddGivesItsIndexBack) {
    WritePng("strip.png", 96, 32);
    EXPECT_EQ(fntest::Show(Call("sprite_add", {"missing.png", 1, 0, 0, 0, 0})), "ref sprite -1");
    struct Case {
        int frames, count, width;
    } cases[] = {{3, 3, 32}, {0, 1, 96}, {5, 5, 19}, {2000000000, 96, 1}};
    for (const Case& c : cases) {
        const int32_t index = IndexOf(Call("sprite_add", {"strip.png", c.frames, 0, 0, 4, 5}));
        ASSERT_GE(index, 3) << c.frames;
        EXPECT_EQ(At(index).frameCount, c.count);
        EXPECT_EQ(At(index).width, c.width);
        EXPECT_EQ(At(index).height, 32);
        EXPECT_EQ(At(index).xorigin, 4);
        EXPECT_EQ(S("sprite_get_name", {index}), "'__newsprite" + std::to_string(index) + "'");
    }
    EXPECT_EQ(Sprite_Count(), 7);  // the failed add's slot went back: the first good one took 3
    const int32_t drawn = IndexOf(Call("sprite_add", {"strip.png", 3, 0, 0, 0, 0}));
    Call("draw_sprite", {drawn, 1, 0, 0});
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteCreateTest, SkeletonFilesLoadWithTheirAtlasAndPageImages) {
    std::filesystem::create_directories(box.Save() + "dir");
    WritePng("dir/hero.png", 32, 16);
    WritePng("hero.png", 32, 16);  // where a page named "../hero.png" would lead
    mbtest::FileSandbox::Write(box.Save() + "dir/hero.json", skeletontest::kJson);
    std::string atlas = skeletontest::kAtlas;
    atlas.replace(0, std::strlen("page.png"), "hero.png");
    mbtest::FileSandbox::Write(box.Save() + "dir/hero.atlas", atlas);
    // A page named outside the skeleton's folder is never read.
    atlas.replace(0, std::strlen("hero.png"), "../hero.png");
    mbtest::FileSandbox::Write(box.Save() + "dir/escape.json", skeletontest::kJson);
    mbtest::FileSandbox::Write(box.Save() + "dir/escape.atlas", atlas);

    const int32_t hero = IndexOf(Call("sprite_add", {"dir/hero.json", 1, 0, 0, 0, 0}));
    ASSERT_GE(hero, 3);
    ASSERT_EQ(At(hero).type, SPRITE_SKELETON);
    ASSERT_NE(At(hero).skeleton, nullptr);
    EXPECT_TRUE(At(hero).skeleton->IsValid());
    EXPECT_EQ(At(hero).skeleton->atlas.pages[0].width, 32);
    EXPECT_GE(At(hero).skeleton->GetAtlasPageTexture(0), 0);
    const int32_t escape = IndexOf(Call("sprite_add", {"dir/escape.json", 1, 0, 0, 0, 0}));
    ASSERT_GE(escape, 3);
    EXPECT_EQ(At(escape).skeleton->GetAtlasPageTexture(0), -1);
    EXPECT_EQ(fntest::Show(Call("sprite_add", {"dir/none.json", 1, 0, 0, 0, 0})), "ref sprite -1");
}

// A skeleton added with sprite_add_ext goes through its request's states one step at a time:
// texts parsed, page images read, decoded on workers when prefetching (else skipped), then built
// with one image event. Every job runs on this thread here, so each step shows.
class SkeletonRequestTest : public SpriteCreateTest {
protected:
    void SetUp() override {
        SpriteCreateTest::SetUp();
        AsyncRequest_FreeAll();
        TextureLoadManager::ResetAssetRequests();
        JobManager::Init(0);
        std::filesystem::create_directories(box.Save() + "dir");
        WritePng("dir/hero.png", 32, 16);
        Write("dir/hero.json", skeletontest::kJson);
        std::string atlas = skeletontest::kAtlas;
        atlas.replace(0, std::strlen("page.png"), "hero.png");
        Write("dir/hero.atlas", atlas);
        Sprite_InstallAssetBuilder();
    }
    void TearDown() override {
        JobManager::Shutdown();
        SpriteCreateTest::TearDown();
    }
    void Write(const std::string& name, const std::string& text) { mbtest::FileSandbox::Write(box.Save() + name, text); }
    // Starts the request for a new sprite and steps it to its end: the states it went through.
    std::vector<int32_t> Load(const char* name, bool prefetch, int32_t* sprite, bool deleteMidway = false) {
        *sprite = Sprite_AddEmpty();
        const int32_t id = Sprite_StartSkeletonRequest(name, *sprite, 1, 0, 0, prefetch);
        std::vector<int32_t> states;
        auto note = [&] {
            TextureLoadManagerLock hold;
            const AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
            const int32_t state = r ? r->state.load() : -1;
            if (states.empty() || states.back() != state) states.push_back(state);
        };
        // Steps until the request ends, however long the workers take on a busy machine.
        int step = 0;
        mbtest::WaitUntil([&] {
            if (TextureLoadManager::PendingAssetRequests() == 0) return true;
            note();
            if (deleteMidway && step++ == 2) Sprite_Delete(*sprite);
            JobManager::RunMainThreadJobs(1000000);
            note();
            TextureLoadManager::Update();
            return false;
        });
        return states;
    }
};

TEST_F(SkeletonRequestTest, PrefetchingDecodesThePagesOnWorkersAndTheOtherWaySkipsThat) {
    int32_t early = -1, late = -1;
    EXPECT_EQ(Load("dir/hero.json", true, &early), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Load("dir/HERO.JSON", false, &late), (std::vector<int32_t>{1, 2, 3, 6, 7}));
    for (int32_t index : {early, late}) {
        ASSERT_EQ(At(index).type, SPRITE_SKELETON) << index;
        EXPECT_EQ(At(index).frameCount, 0x7FFFFFFF);
        // Measured in the set-up pose: the body (-8..8) and the arm (16..24) across, 16 down.
        EXPECT_EQ(At(index).width, 32);
        EXPECT_EQ(At(index).height, 16);
        ASSERT_TRUE(At(index).skeleton->IsValid());
        EXPECT_GE(At(index).skeleton->GetAtlasPageTexture(0), 0);
        EXPECT_EQ(At(index).skeleton->atlas.pages[0].width, 32);
        EXPECT_EQ(At(index).skeleton->atlas.pages[0].height, 16);
    }
    EXPECT_EQ(ImageEvents(), (std::vector<std::string>{std::to_string(early) + " 0", std::to_string(late) + " 0"}));
}

// Each way a skeleton request can end short of a sprite gives its one event, and none waits for
// ever: a missing or damaged text, an atlas without pages, a page image found nowhere or named
// outside the folder, and a sprite deleted meanwhile.
TEST_F(SkeletonRequestTest, EveryEndingPostsOneEventWithItsStatus) {
    Write("dir/lone.json", skeletontest::kJson);  // no lone.atlas
    Write("dir/bad.json", "{ not json");
    Write("dir/bad.atlas", skeletontest::kAtlas);
    Write("dir/bare.json", R"({"skeleton": {}, "bones": [{"name": "root"}]})");
    Write("dir/bare.atlas", "\n\n");
    std::string atlas = skeletontest::kAtlas;
    Write("dir/nopage.json", skeletontest::kJson);
    Write("dir/nopage.atlas", atlas);  // page.png is nowhere
    WritePng("hero.png", 32, 16);      // what "../hero.png" would reach
    atlas.replace(0, std::strlen("page.png"), "../hero.png");
    Write("dir/escape.json", skeletontest::kJson);
    Write("dir/escape.atlas", atlas);
    struct Case {
        const char* name;
        bool deleteMidway;
        int32_t status;
        bool pageTexture;
    } cases[] = {
        {"dir/lone.json", false, -4, false},   {"dir/bad.json", false, -4, false},
        // The skeleton kit refuses an atlas without pages as damaged text.
        {"dir/bare.json", false, -4, false},   {"dir/nopage.json", false, 0, false},
        {"dir/escape.json", false, 0, false},  {"dir/hero.json", true, -2, false},
    };
    for (const Case& c : cases) {
        int32_t sprite = -1;
        Load(c.name, true, &sprite, c.deleteMidway);
        EXPECT_EQ(TextureLoadManager::PendingAssetRequests(), 0) << c.name;
        EXPECT_EQ(ImageEvents(), (std::vector<std::string>{std::to_string(sprite) + " " + std::to_string(c.status)}))
            << c.name;
        const CSprite* s = Sprite_Data(sprite);
        if (c.status == 0) {
            ASSERT_TRUE(s && s->skeleton) << c.name;
            EXPECT_EQ(s->skeleton->GetAtlasPageTexture(0) >= 0, c.pageTexture) << c.name;
        } else if (s != nullptr) {
            EXPECT_EQ(s->type, SPRITE_BITMAP) << c.name;
        }
    }
}

// sprite_add_ext of a ".json" file is a request like the rest: the sprite is empty until a later
// step of the texture load manager builds it.
TEST_F(SkeletonRequestTest, TheBuiltInFilesARequest) {
    const int32_t later = IndexOf(Call("sprite_add_ext", {"dir/hero.json", 0, 0, 0, false}));
    EXPECT_EQ(At(later).type, SPRITE_BITMAP);
    mbtest::WaitUntil([] {
        JobManager::RunMainThreadJobs(1000000);
        TextureLoadManager::Update();
        return TextureLoadManager::PendingAssetRequests() == 0;
    });
    EXPECT_EQ(At(later).type, SPRITE_SKELETON);
    EXPECT_EQ(ImageEvents(), (std::vector<std::string>{std::to_string(later) + " 0"}));
}

// sprite_add_ext files an asset load request: the sprite is empty until a later step of the
// texture load manager builds it from the image its worker read and decoded, and each request ends
// with one image event. A sprite deleted meanwhile, an undecodable file and a negative frame count
// (taken as one frame) end as they should.
TEST_F(SpriteCreateTest, LaterLoadsAreBuiltByALaterStepAndReportTheirOutcome) {
    JobManager::Init(1);
    JobManager::StartWorkers();
    struct Workers {
        ~Workers() { JobManager::Shutdown(); }
    } workers;
    WritePng("later.png", 8, 4);
    mbtest::FileSandbox::Write(box.Save() + "bad.png", "not an image");
    EXPECT_EQ(fntest::Show(Call("sprite_add_ext", {"missing.png", 1, 0, 0, false})), "ref sprite -1");
    const int32_t later = IndexOf(Call("sprite_add_ext", {"later.png", 0, 2, 1, true}));
    const int32_t bad = IndexOf(Call("sprite_add_ext", {"bad.png", 1, 0, 0, false}));
    const int32_t gone = IndexOf(Call("sprite_add_ext", {"later.png", 1, 0, 0, false}));
    const int32_t negative = IndexOf(Call("sprite_add_ext", {"later.png", -3, 0, 0, false}));
    ASSERT_EQ(later, 3);
    EXPECT_EQ(At(later).frameCount, 0) << "nothing is built before the manager's step";
    EXPECT_EQ(S("sprite_delete", {gone}), "1");
    EXPECT_EQ(ImageEvents(), (std::vector<std::string>{"-1 -3"}));

    mbtest::WaitUntil([] {
        JobManager::RunMainThreadJobs(1000);
        TextureLoadManager::Update();
        return TextureLoadManager::PendingAssetRequests() == 0;
    });
    ASSERT_EQ(TextureLoadManager::PendingAssetRequests(), 0);
    EXPECT_EQ(At(later).frameCount, 1);
    EXPECT_EQ(At(later).width, 8);
    EXPECT_EQ(At(later).xorigin, 2);
    EXPECT_EQ(At(negative).frameCount, 1);
    std::vector<std::string> events = ImageEvents();
    std::sort(events.begin(), events.end());
    std::vector<std::string> expected = {std::to_string(later) + " 0", std::to_string(bad) + " -5",
                                         std::to_string(gone) + " -2", std::to_string(negative) + " 0"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
}

// The engine's raw texture image: its two 24-bit size fields at bytes 7 and 10, the pixels from
// byte 16. One frame whatever the frame count asked, kept as it is; a file that holds fewer
// pixels than its size fields give is refused.
TEST_F(SpriteCreateTest, RawTextureImagesLoadAsOneFrameAndShortOnesAreRefused) {
    auto raw = [&](const char* name, int32_t w, int32_t h, size_t pixelBytes) {
        std::string file(16 + pixelBytes, '\0');
        const uint8_t header[16] = {0x13, 0xAB, 0xA1, 0x5C, 9, 9, 9,
                                    static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                                    static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16)};
        std::memcpy(file.data(), header, 16);
        // Opaque green, but the pixel at (1, 0) transparent.
        for (size_t i = 0; i + 4 <= pixelBytes; i += 4) file[16 + i + 1] = file[16 + i + 3] = '\xFF';
        if (pixelBytes >= 8) file[16 + 4 + 3] = 0;
        std::filesystem::create_directories(box.Save());
        mbtest::FileSandbox::Write(box.Save() + name, file);
    };
    raw("pic.raw", 3, 2, 3 * 2 * 4);
    raw("short.raw", 3, 2, 3 * 2 * 4 - 1);
    raw("huge.raw", 0xFFFFFF, 0xFFFFFF, 64);
    raw("header.raw", 3, 2, 0);
    mbtest::FileSandbox::Write(box.Save() + "cut.raw", std::string("\x13\xAB\xA1\x5C\x00\x00\x00\x03", 8));
    mbtest::LogCapture log;

    const int32_t index = IndexOf(Call("sprite_add", {"pic.raw", 4, 1, 1, 2, 1}));
    ASSERT_EQ(index, 3);
    const CSprite& s = At(index);
    EXPECT_EQ(s.frameCount, 1);
    EXPECT_EQ(s.width, 3);
    EXPECT_EQ(s.height, 2);
    EXPECT_EQ(s.xorigin, 2);
    EXPECT_TRUE(s.preload);
    EXPECT_FALSE(s.HasBitmaps()) << "the frame lives in its own texture";
    ASSERT_EQ(s.frameEntries.size(), 1u);
    EXPECT_TRUE(s.ownsEntries);
    const std::unique_ptr<CBitmap32> back = s.GenerateBitmapDataForFrame(0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Pixel(0, 0), 0xFF00FF00u) << "taken as it is: no background removed";
    EXPECT_EQ(back->Pixel(1, 0) >> 24, 0u);
    EXPECT_EQ(back->Pixel(2, 1), 0xFF00FF00u);

    for (const char* damaged : {"short.raw", "huge.raw", "header.raw", "cut.raw"}) {
        EXPECT_EQ(fntest::Show(Call("sprite_add", {damaged, 1, 0, 0, 0, 0})), "ref sprite -1") << damaged;
        EXPECT_TRUE(log.Contains(std::string("Raw texture image ") + damaged)) << damaged;
    }
    EXPECT_EQ(Sprite_Count(), 4);
    // Replacing with a damaged one leaves the sprite as it was.
    EXPECT_EQ(S("sprite_replace", {index, "short.raw", 1, 0, 0, 0, 0}), "0");
    EXPECT_EQ(At(index).width, 3);
}

TEST_F(SpriteCreateTest, AStripWithoutPixelsSaysSoAndChangesNothing) {
    mbtest::LogCapture log;
    CSprite& s = *Sprite_Data(0);
    s.LoadStrip(nullptr, 0, 0, 1, false, false, COLLISION_BOX, 0, 0);
    EXPECT_TRUE(log.Contains("CSprite::LoadStrip :: Unable to load sprite data"));
    EXPECT_EQ(s.frameCount, 4);
    EXPECT_EQ(s.frameEntries.size(), 4u);
}

TEST_F(SpriteCreateTest, RemovingTheBackgroundClearsTheBottomLeftColourOnly) {
    WritePng("corner.png", 4, 4);
    const int32_t kept = IndexOf(Call("sprite_add", {"corner.png", 1, 0, 0, 0, 0}));
    const int32_t cleared = IndexOf(Call("sprite_add", {"corner.png", 1, 1, 0, 0, 0}));
    EXPECT_EQ(At(kept).bitmaps[0]->Pixel(0, 3) >> 24, 255u);
    EXPECT_EQ(At(cleared).bitmaps[0]->Pixel(0, 3) >> 24, 0u);
    EXPECT_EQ(At(cleared).bitmaps[0]->Pixel(1, 3), 0xFFFF0000u);
}

TEST_F(SpriteCreateTest, ReplacingKeepsTheIndexAndNameAndSurfacesMakeOneFrameSprites) {
    WritePng("wide.png", 12, 6);
    EXPECT_EQ(S("sprite_replace", {0, "missing.png", 1, 0, 0, 0, 0}), "0");
    EXPECT_EQ(At(0).frameCount, 4);
    EXPECT_EQ(S("sprite_replace", {0, "wide.png", 2, 0, 0, 3, 3}), "1");
    EXPECT_EQ(At(0).frameCount, 2);
    EXPECT_EQ(At(0).width, 6);
    EXPECT_EQ(At(0).index, 0);

    const int32_t surface = Surface_Create(8, 8, -1, 6);
    ASSERT_GE(surface, 0);
    const int32_t made = IndexOf(Call("sprite_create_from_surface", {surface, 1, 2, 5, 4, 0, 0, 1, 1}));
    EXPECT_EQ(At(made).frameCount, 1);
    EXPECT_EQ(At(made).width, 5);
    EXPECT_EQ(At(made).height, 4);
    // A surface that does not exist gives nothing to capture: the new sprite stays empty.
    const int32_t empty = IndexOf(Call("sprite_create_from_surface", {surface + 99, 0, 0, 5, 5, 0, 0, 0, 0}));
    EXPECT_EQ(empty, made + 1);
    EXPECT_EQ(At(empty).frameCount, 0);
    Surface_Free(surface, true);
}

TEST_F(SpriteCreateTest, DeletedSpritesAreGoneForEveryLaterCall) {
    EXPECT_EQ(S("sprite_delete", {0}), "1");
    EXPECT_EQ(S("sprite_exists", {0}), "0");
    EXPECT_EQ(Raises("sprite_delete", {0}), "sprite_delete argument 1 invalid reference to (sprite) - requested 0 max is 3");
    EXPECT_EQ(Raises("draw_sprite", {0, 0, 0, 0}), "draw_sprite argument 1 invalid reference to (sprite) - requested 0 max is 3");
}

TEST_F(SpriteCreateTest, DuplicatesReadTheirFramesBackAndCanThenBeEdited) {
    EXPECT_EQ(Raises("sprite_duplicate", {2}), "sprite_duplicate: not supported for skeleton based sprites");
    EXPECT_EQ(Raises("sprite_duplicate", {1}), "sprite_duplicate: not supported for vector sprites");
    const int32_t surface = Surface_Create(8, 8, -1, 6);
    ASSERT_GE(surface, 0);
    EXPECT_EQ(Raises("sprite_add_from_surface", {0, surface, 0, 0, 8, 8, 0, 0}),
              "sprite_add_from_surface() requires the destination sprite to have been duplicated");

    const int32_t copy = IndexOf(Call("sprite_duplicate", {0}));
    ASSERT_EQ(copy, 3);
    EXPECT_EQ(S("sprite_get_name", {copy}), "'__newsprite3'");
    ASSERT_EQ(At(copy).bitmaps.size(), 4u);
    for (int f = 0; f < 4; ++f) EXPECT_EQ(At(copy).bitmaps[f]->Pixel(5, 5) & 0xFF, 60u * f) << f;
    EXPECT_EQ(Raises("sprite_add_from_surface", {copy, surface, 0, 0, 8, 8, 0, 0}), "");
    EXPECT_EQ(S("sprite_get_number", {copy}), "5");
    EXPECT_EQ(At(copy).bitmaps[4]->GetWidth(), 16);  // the new frame takes the sprite's size
    Surface_Free(surface, true);
}

TEST_F(SpriteCreateTest, ReadBackOfAScaledRegionSamplesFromItsOffsetsPhase) {
    // A 4 x 1 region (greys 10, 20, 30, 40) drawn 6 wide, trimmed one page pixel in: its offset
    // lands half a target pixel in, and the samples follow from there.
    std::vector<uint8_t> px(4 * 4, 255);
    for (int x = 0; x < 4; ++x) px[x * 4] = px[x * 4 + 1] = px[x * 4 + 2] = static_cast<uint8_t>(10 * (x + 1));
    const int32_t texture = Texture_CreateFromPixels(4, 1, px.data(), static_cast<int32_t>(px.size()), 6);
    TexturePageEntry entry{0, 0, 4, 1, 1, 0, 6, 1, 4, 1, static_cast<int16_t>(texture)};
    CSprite s;
    s.frameEntries.push_back(&entry);
    s.frameCount = 1;
    s.width = 6;
    const std::unique_ptr<CBitmap32> b = s.GenerateBitmapDataForFrame(0);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->GetWidth(), 6);
    std::vector<uint32_t> greys;
    for (int c = 0; c < 6; ++c) greys.push_back(b->Pixel(c, 0) & 0xFF);
    EXPECT_EQ(greys, (std::vector<uint32_t>{10, 20, 20, 30, 40, 40}));
    s.frameEntries.clear();
    Texture_Free(texture);
}

TEST_F(SpriteCreateTest, AlphaFromASpriteTakesTheSmallerOfAlphaAndGrey) {
    EXPECT_EQ(Raises("sprite_set_alpha_from_sprite", {0, 0}),
              "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    const int32_t copy = IndexOf(Call("sprite_duplicate", {0}));
    const int32_t mask = IndexOf(Call("sprite_duplicate", {0}));
    Call("sprite_set_alpha_from_sprite", {copy, mask});
    // Frame f of the mask is grey 60 f: black for frame 0, so frame 0 becomes transparent.
    for (int f = 0; f < 4; ++f) EXPECT_EQ(At(copy).bitmaps[f]->Pixel(3, 3) >> 24, 60u * f) << f;
    EXPECT_EQ(Raises("sprite_set_alpha_from_sprite", {copy, 1}),
              "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from "
              "is a vector sprite");
}

TEST_F(SpriteCreateTest, MergingResizesTheSourceFramesAndRefusesGameFileSprites) {
    WritePng("big.png", 64, 64);
    const int32_t big = IndexOf(Call("sprite_add", {"big.png", 1, 0, 0, 0, 0}));
    EXPECT_EQ(Raises("sprite_merge", {0, big}),
              "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    EXPECT_EQ(Raises("sprite_merge", {1, big}),
              "sprite_merge: not supported for vector sprites - destination sprite is a vector sprite");
    EXPECT_EQ(Raises("sprite_assign", {big, 2}),
              "sprite_assign: not supported for skeleton based sprites - source sprite is a skeleton sprite");
    const int32_t copy = IndexOf(Call("sprite_duplicate", {0}));
    Call("sprite_merge", {copy, big});
    EXPECT_EQ(At(copy).frameCount, 5);
    EXPECT_EQ(At(copy).bitmaps[4]->GetWidth(), 16);
    EXPECT_EQ(At(copy).bitmaps[4]->Pixel(0, 0), 0xFFFF0000u);
    Call("sprite_assign", {big, copy});
    EXPECT_EQ(At(big).frameCount, 5);
    EXPECT_EQ(S("sprite_get_name", {big}), "'__newsprite" + std::to_string(big) + "'");
}

TEST_F(SpriteCreateTest, FramesAreSavedAsPngFilesInsideTheSaveAreaOnly) {
    const int32_t copy = IndexOf(Call("sprite_duplicate", {0}));
    Call("sprite_save", {copy, 99, "far.png"});
    Call("sprite_save", {0, 0, "paged.png"});  // frames on pages hold no bitmaps
    EXPECT_FALSE(std::filesystem::exists(box.Save() + "far.png"));
    EXPECT_FALSE(std::filesystem::exists(box.Save() + "paged.png"));
    Call("sprite_save", {copy, 2, "frame.png"});
    Call("sprite_save_strip", {copy, "strip.png"});
    Call("sprite_save", {copy, 2, "../../escape.png"});
    EXPECT_FALSE(std::filesystem::exists(box.root + "/escape.png"));
    EXPECT_FALSE(std::filesystem::exists(box.root + "/data/escape.png"));
    const int32_t frame = IndexOf(Call("sprite_add", {"frame.png", 1, 0, 0, 0, 0}));
    const int32_t strip = IndexOf(Call("sprite_add", {"strip.png", 4, 0, 0, 0, 0}));
    ASSERT_GE(frame, 0);
    ASSERT_GE(strip, 0);
    EXPECT_EQ(At(frame).bitmaps[0]->Pixel(1, 1), 0xFF787878u);
    EXPECT_EQ(At(strip).frameCount, 4);
    EXPECT_EQ(At(strip).bitmaps[3]->Pixel(1, 1), 0xFFB4B4B4u);
}

TEST_F(SpriteCreateTest, CollisionMaskKindSetsThePreciseFlagAndTheShape) {
    WritePng("solid.png", 8, 8);
    const int32_t s = IndexOf(Call("sprite_add", {"solid.png", 1, 0, 0, 0, 0}));
    Call("sprite_collision_mask", {s, 0, 2, 0, 0, 7, 7, 1, 0});
    EXPECT_EQ(At(s).collisionKind, COLLISION_BOX);
    Call("sprite_collision_mask", {s, 0, 2, 0, 0, 7, 7, 2, 0});
    EXPECT_EQ(At(s).collisionKind, COLLISION_PRECISE);
    ASSERT_NE(At(s).GetMaskBits(0), nullptr);
    EXPECT_FALSE(At(s).MaskBitAt(0, 0, At(s).GetMaskBits(0)));  // outside the ellipse
    EXPECT_TRUE(At(s).MaskBitAt(4, 4, At(s).GetMaskBits(0)));
    EXPECT_EQ(Raises("sprite_collision_mask", {1, 0, 2, 0, 0, 7, 7, 2, 0}),
              "sprite_collision_mask: not supported for vector sprites");
}

}  // namespace
