// The texture load manager: pages of dynamic groups read from page files (the save area before
// the game's own), queued requests stepped frame by frame, unloading, groups whose textures can
// never load, the status a group reports and the debug list of the groups.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../Sprite/SpriteFixture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Platform/JobManager.h"
#include "support/FileSandbox.h"
#include "support/ImageWriters.h"
#include "support/LoadProof.h"

namespace {

// Sets up all that a page load passes through: the readers for groups and pages, the load manager,
// running job workers and a sandbox with a game and a save folder. The manager's queues belong to
// no object, so they are reset before and after each test; at the end that happens while the job
// manager is still up.
class TextureLoadTest : public spritetest::PictureLoadTest {
protected:
    void SetUp() override {
        PictureLoadTest::SetUp();
        TextureGroup_RegisterChunkReader();
        Texture_RegisterChunkReader();
        TextureLoadManager::Reset();
        JobManager::Init(1);
        JobManager::StartWorkers();
    }
    void TearDown() override {
        TextureLoadManager::Reset();
        JobManager::Shutdown();
        GameData_UnregisterChunkReader(GameData_Tag("TXTR"));
        TextureGroup_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("TGIN"));
        PictureLoadTest::TearDown();
    }
    // A game whose group "Levels" (dynamic, files "tex/Levels_<n>.png") holds two pages that are
    // not stored in the game file.
    void LoadGame(int32_t groupTextures = 2) {
        // The count sets only how many ids the group lists; two pages are written whatever it is.
        // The default of 2 gives the list {0, 1}, one id for each page.
        std::vector<int32_t> textures;
        for (int32_t i = 0; i < groupTextures; ++i) textures.push_back(i);
        mbtest::AddTextureGroupChunk(W(), {{.name = "Levels", .directory = "tex", .extension = ".png", .loadType = 1,
                                            .textures = textures}});
        mbtest::AddTexturePages(W(),
                                {{.image = {}, .width = 8, .height = 4, .indexInGroup = 0},
                                 {.image = {}, .width = 8, .height = 4, .indexInGroup = 1}},
                                {{.w = 8, .h = 4, .page = 0}, {.w = 8, .h = 4, .page = 1}});
        // The image is kept in a member because the loaded page entries live inside this buffer,
        // which therefore has to outlast this function.
        m_image = W().Build();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(Load(m_image)) << Error();
    }
    static std::string Png(int32_t w, int32_t h) {
        const std::vector<uint8_t> png = mbtest::EncodePng(w, h, mbtest::GradientRgba(w, h, true));
        return std::string(png.begin(), png.end());
    }
    // Steps the manager until nothing is pending (or a generous number of frames has passed).
    static void RunFrames() {
        mbtest::WaitUntil(
            [] {
                // Each round plays one frame: the manager steps its requests, then the jobs meant
                // for the main thread get their turn. Leaving out either could keep a load from
                // finishing.
                TextureLoadManager::Update();
                JobManager::RunMainThreadJobs(1000);
                // Group and texture requests are counted apart, so both counts must reach zero
                // before the queue is idle.
                return TextureLoadManager::PendingTextureRequests() == 0 &&
                       TextureLoadManager::PendingGroupRequests() == 0;
            },
            mbtest::kLiveness, std::chrono::microseconds(200));
    }

    mbtest::FileSandbox m_files;
    std::vector<uint8_t> m_image;
};

TEST_F(TextureLoadTest, PageFileNamesFollowTheGroup) {
    LoadGame();
    const CTexture* e = Texture_Get(Texture_PageTexture(1), true);
    // The name is made of the group's directory and name, the page's index within the group and
    // the group's extension: "tex" + "Levels" + 1 + ".png".
    EXPECT_EQ(TextureLoadManager::PageFileName(e), "tex/Levels_1.png");
    CTexture bare;
    // Without a group the name falls back on the page index, with a fixed prefix and extension.
    bare.pageIndex = 4;
    EXPECT_EQ(TextureLoadManager::PageFileName(&bare), "texture_4.xqtex");
}

TEST_F(TextureLoadTest, UnqueuedGroupLoadReadsPageFilesAndTheSaveAreaCopyWins) {
    LoadGame();
    m_files.Write(m_files.Game() + "tex/Levels_0.png", Png(8, 4));
    m_files.Write(m_files.Game() + "tex/Levels_1.png", Png(8, 4));
    // The save copy has another size than the game's own file, so the width tells which of the two
    // was read.
    m_files.Write(m_files.Save() + "tex/Levels_1.png", Png(16, 2));
    // With the last argument false the load is done when the call returns, so no frames are run
    // before the checks. The name is matched without regard to letter case.
    ASSERT_TRUE(TextureLoadManager::LoadGroup("levels", false, false));
    EXPECT_EQ(TextureGroup_Get(0)->loaded, 1);
    const CTexture* first = Texture_Get(Texture_PageTexture(0), true);
    const CTexture* second = Texture_Get(Texture_PageTexture(1), true);
    ASSERT_NE(first->texture, nullptr);
    EXPECT_EQ(first->width, 8);
    EXPECT_EQ(second->width, 16);  // from the save area
    // The texel size follows the file that was read: 1 / 2 = 0.5, where the 4 rows of the page
    // record would give 0.25.
    EXPECT_FLOAT_EQ(second->texelHeight, 0.5f);

    // Unloading frees the textures but keeps their slots; the next use loads them again.
    ASSERT_TRUE(TextureLoadManager::UnloadGroup(0));
    EXPECT_EQ(TextureGroup_Get(0)->loaded, 0);
    EXPECT_TRUE(Texture_IsValid(Texture_PageTexture(0)));
    EXPECT_EQ(Texture_Get(Texture_PageTexture(0), true)->texture, nullptr);
    // The page files are still on disk, so an unqueued request brings the freed texture back at
    // once and returns true.
    EXPECT_TRUE(TextureLoadManager::RequestTexture(Texture_PageTexture(0), false));
}

TEST_F(TextureLoadTest, QueuedLoadTakesSeveralFramesAndFilesOneRequestPerTexture) {
    LoadGame();
    m_files.Write(m_files.Game() + "tex/Levels_0.png", Png(8, 4));
    m_files.Write(m_files.Game() + "tex/Levels_1.png", Png(8, 4));
    const int32_t id = Texture_PageTexture(0);
    // False from a queued request means the texture is not ready yet. Asking again gives the same
    // answer but files nothing new, so the count stays at 1.
    EXPECT_FALSE(TextureLoadManager::RequestTexture(id, true));
    EXPECT_FALSE(TextureLoadManager::RequestTexture(id, true));
    EXPECT_EQ(TextureLoadManager::PendingTextureRequests(), 1);
    EXPECT_EQ(Texture_Get(id, true)->texture, nullptr);
    RunFrames();
    EXPECT_EQ(TextureLoadManager::PendingTextureRequests(), 0);
    EXPECT_NE(Texture_Get(id, true)->texture, nullptr);
    EXPECT_FALSE(Texture_Get(id, true)->borrowed);

    // Page 1 is not loaded yet, so the group still has work to do. Here true means the request was
    // filed, unlike RequestTexture, where it means the texture is ready.
    EXPECT_TRUE(TextureLoadManager::LoadGroup(0, true, true));  // queued: filed
    EXPECT_FALSE(TextureLoadManager::LoadGroup(0, true, true));  // already pending
    RunFrames();
    EXPECT_EQ(TextureGroup_Get(0)->loaded, 1);
}

TEST_F(TextureLoadTest, MissingAndDamagedPageFilesFailTheGroupInsteadOfWaiting) {
    LoadGame();
    // The file starts with a correct PNG signature and then breaks off, so it is the decoding that
    // fails. Page 1 gets no file, which covers the other way to fail.
    m_files.Write(m_files.Game() + "tex/Levels_0.png", "\x89PNG\r\n\x1a\n truncated");
    EXPECT_FALSE(TextureLoadManager::LoadGroup(0, false, false));
    const TextureGroup* g = TextureGroup_Get(0);
    EXPECT_EQ(g->failed, 1);
    EXPECT_EQ(Texture_Get(Texture_PageTexture(1), true)->loadFailed, -1);  // no file at all
    // A failed page is not read again on every draw.
    EXPECT_FALSE(Texture_Prepare(Texture_PageTexture(1)));
    // An empty queue shows that preparing the failed page did not file a new request.
    EXPECT_EQ(TextureLoadManager::PendingTextureRequests(), 0);
}

TEST_F(TextureLoadTest, GroupNamingATextureThatCanNeverLoadEndsInFailure) {
    LoadGame();
    // The group lists an id past the table: it can neither load nor fail.
    TextureGroup_Get(0)->textures.push_back(TextureTable_Count() + 5);
    // Both real pages get good files, so the stray id alone keeps the group from completing.
    m_files.Write(m_files.Game() + "tex/Levels_0.png", Png(8, 4));
    m_files.Write(m_files.Game() + "tex/Levels_1.png", Png(8, 4));
    EXPECT_FALSE(TextureLoadManager::LoadGroup(0, false, false));
    // The same load, now queued, is accepted, since filing it does not depend on how it will end.
    // The frames below must then drop it instead of leaving it pending for good.
    EXPECT_TRUE(TextureLoadManager::LoadGroup(0, false, true));
    RunFrames();
    EXPECT_EQ(TextureLoadManager::PendingGroupRequests(), 0);
}

TEST_F(TextureLoadTest, UnknownGroupsAndDefaultGroupsAreRefusedOrLeftAlone) {
    LoadGame();
    EXPECT_FALSE(TextureLoadManager::LoadGroup(7, false, false));
    EXPECT_FALSE(TextureLoadManager::LoadGroup("nothing", false, false));
    EXPECT_FALSE(TextureLoadManager::UnloadGroup(7));
    // With load type 0 the group is not a dynamic one. Loading it succeeds with nothing to do, as
    // no page files were written that could be read, and unloading it is refused.
    TextureGroup_Get(0)->loadType = 0;
    EXPECT_TRUE(TextureLoadManager::LoadGroup(0, false, false));
    EXPECT_FALSE(TextureLoadManager::UnloadGroup(0));
}

TEST_F(TextureLoadTest, AGroupReportsWhetherItIsUnloadedLoadingOrLoaded) {
    LoadGame();
    m_files.Write(m_files.Game() + "tex/Levels_0.png", Png(8, 4));
    m_files.Write(m_files.Game() + "tex/Levels_1.png", Png(8, 4));
    using TextureLoadManager::GetGroupStatus;
    EXPECT_EQ(GetGroupStatus(0), TEXTUREGROUP_UNLOADED);
    // The game has one group, so 1 and -1 are the nearest indices outside the table on either
    // side.
    EXPECT_EQ(GetGroupStatus(1), TEXTUREGROUP_NONE);
    EXPECT_EQ(GetGroupStatus(-1), TEXTUREGROUP_NONE);
    // The load is queued so that the loading state can be seen before any frame has run.
    ASSERT_TRUE(TextureLoadManager::LoadGroup(0, false, true));
    EXPECT_EQ(GetGroupStatus(0), TEXTUREGROUP_LOADING);
    RunFrames();
    // Resident, but nothing drew its pages yet: loaded, not fetched.
    EXPECT_EQ(GetGroupStatus(0), TEXTUREGROUP_LOADED);
    // Nothing is drawn in this test, so the mark is set by hand. The unload below has to lead back
    // to unloaded even with the mark set.
    TextureGroup_Get(0)->fetched = 1;
    EXPECT_EQ(GetGroupStatus(0), TEXTUREGROUP_FETCHED);
    ASSERT_TRUE(TextureLoadManager::UnloadGroup(0));
    EXPECT_EQ(GetGroupStatus(0), TEXTUREGROUP_UNLOADED);
}

// The debug list, drawn with text whose characters are 10 pixels wide and lines 15 high.
struct DrawnText {
    // Positions are compared exactly, which works because the expected ones are whole numbers that
    // a float holds without rounding.
    float x, y;
    std::string text;
    bool operator==(const DrawnText& o) const { return x == o.x && y == o.y && text == o.text; }
};
// Filled by the drawing callback, which captures nothing and so needs a global to write to. It has
// to be cleared before each use.
std::vector<DrawnText> g_drawn;

TEST_F(TextureLoadTest, TheDebugListShowsEveryGroupButTheInternalOnesWithItsStatus) {
    const std::string wide(30, 'w');
    // The internal group gets the longest name, 6 + 30 = 36 characters, so that it alone decides
    // the column width. "Default" has no load type and therefore shows as loaded.
    mbtest::AddTextureGroupChunk(W(), {{.name = "Default"},
                                       {.name = "__XQ__" + wide},
                                       {.name = "Levels", .loadType = 1, .textures = {0}}});
    mbtest::AddTexturePages(W(), {{.image = {}, .width = 8, .height = 4, .indexInGroup = 0}}, {{.w = 8, .h = 4}});
    m_image = W().Build();
    ASSERT_TRUE(Load(m_image)) << Error();
    DebugTextDrawer text;
    text.lineHeight = 15.0f;
    text.width = [](const char* t) { return static_cast<int32_t>(std::strlen(t)) * 10; };
    text.drawOutlined = [](float x, float y, uint32_t outline, uint32_t colour, const char* t) {
        EXPECT_EQ(outline, 0xFF000000u);
        EXPECT_EQ(colour, 0xFFFFFFFFu);
        g_drawn.push_back({x, y, t});
        // The returned width is 2 more than the measured one. The expected column counts the
        // measured 360 pixels only.
        return static_cast<int32_t>(std::strlen(t)) * 10 + 2;
    };
    g_drawn.clear();
    TextureGroup_DrawDebugInfo(text);
    // The widest name sets the status column, the internal group's too: 10 + 36 x 10 + 20.
    const float status = 390.0f;
    // The title is at 100, the headings two lines lower at 100 + 2 x 15 = 130, and each listed
    // group one line further. The internal group leaves no gap: "Levels" follows "Default"
    // directly at 160.
    EXPECT_EQ(g_drawn, (std::vector<DrawnText>{{10, 100, "Texture Group Info"},
                                               {10, 130, "Name:"},
                                               {status, 130, "Status:"},
                                               {10, 145, "Default"},
                                               {status, 145, "Loaded"},
                                               {10, 160, "Levels"},
                                               {status, 160, "Unloaded"}}));
}

}  // namespace
