// Screenshots and PNG files: what the current target holds reaches the file, cut to the target,
// with full alpha; refusals are reported and write nothing; a PNG that cannot be written whole
// leaves the name as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "support/FileSandbox.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

// Paints known pixels straight into the fake device's textures, saves them through the screenshot
// command or the screen_save built-in, and reads the PNG back from a sandbox folder. SetUp
// registers the built-ins and makes a default camera before a test binds a surface; TearDown first
// empties the target stack, then frees the surfaces and the rest. The last test leaves the fixture
// out and writes PNG files directly, while a guard object caps the size a file may reach.
class Screenshot : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        Function_Free();
        Variable_InitNameTables(0, 8);
        Function_Graphic_Register();
        Surface_ResetAll();
        Camera_Manager().Clear();
        Camera_SetDefault(Camera_Manager().CreateCamera()->id);
    }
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
    void Fill(GRTexture* t, const std::vector<uint8_t>& pixel) {
        // Preparing comes first because t->gpu is the key used on the next line. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(t && GR_Texture_Prepare(t, true, -1));
        std::vector<uint8_t>& px = gpu.textures[t->gpu].pixels;
        px.clear();
        for (int32_t i = 0; i < t->width * t->height; ++i) px.insert(px.end(), pixel.begin(), pixel.end());
    }
    static std::string Raised(const std::function<void()>& f) { return fntest::RaisedMessage(f); }
    std::string ScreenSave(const char* name) {
        int32_t index = -1;
        // EXPECT and not ASSERT, because an ASSERT cannot return from a function that has a
        // result.
        EXPECT_TRUE(Function_Find("screen_save", &index));
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        fntest::Value arg(name);
        RValue result;
        RValue_SetUndefined(&result);
        RunningBuiltinScope running(entry);
        entry->implementation(result, nullptr, nullptr, 1, &arg.v);
        return fntest::Show(fntest::Value(result));
    }

    mbtest::FileSandbox sandbox;
};

TEST_F(Screenshot, TheFrameIsSavedWithFullAlphaAndTheBuiltInSaysSo) {
    // The alpha painted here is 0, so the 255 found in the file can only come from the save.
    Fill(GR_D3D_FrameTexture(), {9, 8, 7, 0});
    EXPECT_EQ(ScreenSave("frame.png"), "1");
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> px = mbtest::ReadPngFile(sandbox.Save() + "frame.png", &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    ASSERT_FALSE(px.empty());
    // Looks at the last pixel, which shows that the picture was filled to its end.
    EXPECT_EQ(std::vector<uint8_t>(px.end() - 4, px.end()), (std::vector<uint8_t>{9, 8, 7, 255}));
}

TEST_F(Screenshot, ABoundSmallerSurfaceIsReadOnlyAsFarAsItGoes) {
    // The surface is smaller than the 320 x 240 frame, so a save that took its size from the frame
    // would give the wrong width and height.
    const int32_t s = Surface_Create(8, 6, -1, 6);
    Fill(Texture_GetGPUTexture(Surface_GetTexture(s)), {1, 2, 3, 4});
    ASSERT_TRUE(Surface_SetTarget(0, s));
    ASSERT_TRUE(Command_ScreenShot("small.png"));
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> px = mbtest::ReadPngFile(sandbox.Save() + "small.png", &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 255}));
}

TEST_F(Screenshot, RefusalsAreReportedAndWriteNothing) {
    EXPECT_EQ(Raised([] { Command_ScreenShot(""); }), "Trying to save screen to empty image file name.");
    EXPECT_EQ(Raised([this] { ScreenSave(""); }), "Trying to save screen to empty image file name.");
    // Format 14 is the one the message names surface_rgba16float; its pixels do not fit the 8-bit
    // picture.
    const int32_t s = Surface_Create(8, 8, -1, 14);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(Raised([] { Command_ScreenShot("wide.png"); }),
              "Command_ScreenShot() trying to save screen from surface with unsupported format surface_rgba16float");
    EXPECT_FALSE(std::filesystem::exists(sandbox.Save() + "wide.png"));
    // With errors suppressed the same refusal comes back as the answer 0. The flag is global, so
    // it must be cleared again for later tests.
    g_ErrorState.suppressed = true;
    EXPECT_EQ(ScreenSave("wide.png"), "0");
    g_ErrorState.suppressed = false;
}

// The process may write no file larger than this while the guard lives; writes past it fail
// (instead of raising the signal) as they do on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, since the signal's default action would end the whole
        // test process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so the signal is still ignored for as long as the low limit
        // holds.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(PngFiles, AWriteThatFailsPartWayLeavesTheOldFileAndNoLeftovers) {
    mbtest::FileSandbox box;
    const uint8_t small[4] = {10, 20, 30, 255};
    ASSERT_TRUE(write_png_file("shot.png", small, 1, 1));
    const std::string before = mbtest::FileSandbox::Read(box.Save() + "shot.png");
    // Noise does not compress: the picture is far larger than the limit.
    std::vector<uint8_t> noise(256 * 256 * 4);
    // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps by definition,
    // and the top byte is taken because the low bits of such a generator repeat quickly.
    uint32_t seed = 12345;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    bool written = true;
    {
        // 256 * 256 * 4 = 262144 bytes of noise meet a limit of 4096. The block ends right after
        // the write, so the checks below run without the limit.
        FileSizeLimit limit(4096);
        written = write_png_file("shot.png", noise.data(), 256, 256);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "shot.png"), before);
    for (const auto& e : std::filesystem::directory_iterator(box.Save()))
        EXPECT_EQ(e.path().filename(), "shot.png") << "a left-over file: " << e.path();

    // The same call succeeds once the limit is gone, so the size was the cause of the failure and
    // the old file can still be replaced.
    ASSERT_TRUE(write_png_file("shot.png", noise.data(), 256, 256));
    int32_t w = 0, h = 0;
    // The noise has random alpha and comes back unchanged: this writer keeps alpha, and the full
    // alpha of a screenshot is set elsewhere.
    EXPECT_EQ(mbtest::ReadPngFile(box.Save() + "shot.png", &w, &h), noise);
}

}  // namespace
