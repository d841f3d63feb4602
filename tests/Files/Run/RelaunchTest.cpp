// Starting another runner: launch parameters split into arguments without any shell reading
// them, the new runner's folder, and the host's start of a program in a folder of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Run/World/Run_Relaunch.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Host/Memory/Host_SharedMemory.h"
#include "Host/Process/Host_Process.h"
#include "support/FileSandbox.h"
#include "support/LoadProof.h"

namespace {

using Args = std::vector<std::string>;

TEST(Relaunch, LaunchParametersSplitAtBlanksOutsideQuotes) {
    struct Case {
        const char* text;
        Args args;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"-game other.win", {"-game", "other.win"}},
        {"  -game\t other.win  ", {"-game", "other.win"}},
        {"-game \"my games/a b.win\" -exit x", {"-game", "my games/a b.win", "-exit", "x"}},
        {"\"\" x", {"", "x"}},
        {"$HOME `id` ;rm *", {"$HOME", "`id`", ";rm", "*"}},
        {"a\"b c\"d", {"ab cd"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Runner_SplitLaunchParameters(c.text), c.args) << c.text;
}

TEST(Relaunch, TheNewFolderFollowsTheCurrentOne) {
    struct Case {
        const char* current;
        const char* given;
        const char* folder;
    };
    const Case cases[] = {
        {"/home/u/game", "", "/home/u/game"},
        {"/home/u/game", "/levels", "/home/u/game/levels"},
        {"/home/u/game", "levels", "/home/u/game/levels"},
        {"/home/u/game/", "/levels", "/home/u/game/levels"},
        {"/home/u/game/", "levels", "/home/u/game/levels"},
        {"", "levels", "levels"},
    };
    for (const Case& c : cases) EXPECT_EQ(Runner_RelaunchFolder(c.current, c.given), c.folder) << c.current << " + " << c.given;
}

int WaitForChild(int pid) {
    int code = -1;
    mbtest::WaitUntil([&] { return Host_Process_ChildEnded(pid, &code); });
    return code;
}

// The arguments reach the program as they are, and it runs in the folder asked for.
TEST(Relaunch, SpawnedProgramsGetTheirArgumentsAndFolderVerbatim) {
    mbtest::FileSandbox box;
    int error = -1;
    const int pid = Host_Process_Spawn(
        "/bin/sh", {"sh", "-c", "pwd > out.txt; for a in \"$@\"; do echo \"[$a]\" >> out.txt; done; exit 3", "sh",
                    "a b", "$HOME", "*", "; rm -rf x"},
        box.Work(), &error);
    ASSERT_GT(pid, 0) << error;
    EXPECT_EQ(WaitForChild(pid), 3);
    std::string folder = box.Work();
    folder.pop_back();
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Work() + "out.txt"), folder + "\n[a b]\n[$HOME]\n[*]\n[; rm -rf x]\n");

    EXPECT_EQ(Host_Process_Spawn(box.Work() + "no_such_program", {"x"}, "", &error), -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(Host_Process_Spawn("/bin/sh", {"sh", "-c", "exit 0"}, box.Work() + "no_such_folder", &error), -1);
    EXPECT_EQ(error, ENOENT);
    int code = 0;
    EXPECT_FALSE(Host_Process_ChildEnded(-1, &code));
}

// The block as another runner reads it: every field at its byte offset, holding its default.
TEST(SharedRunnerBlock, LayoutAndDefaults) {
    const SharedRunnerBlock block = SharedRunnerBlock_Defaults();
    uint8_t bytes[136];
    std::memcpy(bytes, &block, sizeof bytes);
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    struct Field {
        size_t offset;
        int32_t value;
    };
    const Field words[] = {{0, 640}, {4, 480}, {8, 640}, {12, 480}, {16, 0},  {20, 0},  {24, -1}, {28, -1},
                           {32, 0},  {36, 0},  {40, 0},  {44, 0},   {48, -1}, {52, -1}, {56, -1}, {60, -1},
                           {80, 0},  {88, 0}};
    for (const Field& f : words) EXPECT_EQ(i32(f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(bytes[64], 1);  // focus
    for (size_t at : {65, 66, 67, 84}) EXPECT_EQ(bytes[at], 0) << "offset " << at;
    for (size_t at = 68; at < 72; ++at) EXPECT_EQ(bytes[at], 0);
    for (size_t at = 72; at < 80; ++at) EXPECT_EQ(bytes[at], 0);
    for (size_t at = 92; at < 136; ++at) EXPECT_EQ(bytes[at], 0);
}

// The placement record sits at the end of the block in the layout of the Windows one: length,
// flags, show, the minimised and maximised corners, then the rectangle.
TEST(SharedRunnerBlock, ThePlacementKeepsTheWindowsRecordsLayout) {
    SharedRunnerBlock block = SharedRunnerBlock_Defaults();
    SharedRunnerPlacement p{};
    p.length = 44;
    p.show = kPlacementShowMaximized;
    p.minimizedX = -1;
    p.maximizedY = -2;
    p.left = 10;
    p.bottom = 40;
    SharedRunnerBlock_SetPlacement(block, p);
    uint8_t bytes[136];
    std::memcpy(bytes, &block, sizeof bytes);
    const struct {
        size_t offset;
        int32_t value;
    } fields[] = {{92, 44}, {96, 0}, {100, 3}, {104, -1}, {116, -2}, {120, 10}, {132, 40}};
    for (const auto& f : fields) {
        int32_t v;
        std::memcpy(&v, bytes + f.offset, 4);
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    const SharedRunnerPlacement back = SharedRunnerBlock_GetPlacement(block);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

// A block handed to a child by descriptor is the same memory there; a descriptor that is not
// open, or a file too short for the block, is refused instead of faulting on first touch.
TEST(SharedRunnerBlock, SharedMemoryIsSeenByTheChildAndBadDescriptorsAreRefused) {
    int fd = -1, error = 0;
    auto* mine = static_cast<uint8_t*>(Host_SharedMemory_Create(136, &fd, &error));
    ASSERT_NE(mine, nullptr) << error;
    mbtest::FileSandbox box;
    const std::string script = "printf 'AB' | dd of=/proc/self/fd/" + std::to_string(fd) +
                               " bs=1 seek=90 conv=notrunc 2>/dev/null";
    int spawnError = 0;
    const int pid = Host_Process_Spawn("/bin/sh", {"sh", "-c", script}, "", &spawnError);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForChild(pid), 0);
    EXPECT_EQ(mine[90], 'A');
    EXPECT_EQ(mine[91], 'B');

    EXPECT_EQ(Host_SharedMemory_MapInherited(-1, 136, &error), nullptr);
    EXPECT_EQ(Host_SharedMemory_MapInherited(1 << 20, 136, &error), nullptr);
    EXPECT_EQ(error, EBADF);
    mbtest::FileSandbox::Write(box.Work() + "short", "0123456789");
    const int shortFd = ::open((box.Work() + "short").c_str(), O_RDWR);
    ASSERT_GE(shortFd, 0);
    EXPECT_EQ(Host_SharedMemory_MapInherited(shortFd, 136, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    ::close(shortFd);
    EXPECT_NE(Host_SharedMemory_MapInherited(fd, 136, &error), nullptr);
}

// The hand-over's wait ends when the child draws (its present count moves), when it fails, and
// when it shows nothing within the limit; the exported name is the descriptor in hexadecimal.
TEST(SharedRunnerBlock, TheOldRunnersWaitEndsOnPresentFailureOrTimeout) {
    ASSERT_TRUE(SharedRunnerBlock_Map());
    ASSERT_TRUE(SharedRunnerBlock_Available());
    EXPECT_TRUE(SharedRunnerBlock_Fresh());
    SharedRunnerBlock_ExportHandle();
    const char* name = std::getenv(kSharedRunnerBlockVariable);
    ASSERT_NE(name, nullptr);
    const std::string handle = name;
    EXPECT_EQ(handle.find_first_not_of("0123456789ABCDEF"), std::string::npos) << handle;

    // The child bumps the present count's low byte, as the new runner's first present would.
    const int32_t before = SharedRunnerBlock_PresentCount();
    char bumped[8];
    std::snprintf(bumped, sizeof bumped, "\\%03o", static_cast<unsigned>((before + 1) & 0xff));
    const std::string present = std::string("sleep 0.1; printf '") + bumped + "' | dd of=/proc/self/fd/$((0x$" +
                                kSharedRunnerBlockVariable + ")) bs=1 seek=88 conv=notrunc 2>/dev/null; exec sleep 600";
    // The children outlive every wait by far, and the waits' limit is far beyond what a loaded
    // machine takes: a wait that ended before its limit ended on the event.
    const auto limit = std::chrono::milliseconds(mbtest::kLiveness);
    const auto halfLimit = limit / 2;
    int error = 0;
    auto start = std::chrono::steady_clock::now();
    int pid = Host_Process_Spawn("/bin/sh", {"sh", "-c", present}, "", &error);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Runner_AwaitNewRunner(pid, before, static_cast<int>(limit.count())));
    EXPECT_NE(SharedRunnerBlock_PresentCount(), before);
    EXPECT_LT(std::chrono::steady_clock::now() - start, halfLimit);
    ::kill(pid, SIGKILL);
    WaitForChild(pid);

    start = std::chrono::steady_clock::now();
    pid = Host_Process_Spawn("/bin/sh", {"sh", "-c", "sleep 0.1; exit 1"}, "", &error);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(Runner_AwaitNewRunner(pid, SharedRunnerBlock_PresentCount(), static_cast<int>(limit.count())));
    EXPECT_LT(std::chrono::steady_clock::now() - start, halfLimit);

    pid = Host_Process_Spawn("/bin/sh", {"sh", "-c", "exit 0"}, "", &error);
    EXPECT_TRUE(Runner_AwaitNewRunner(pid, SharedRunnerBlock_PresentCount(), static_cast<int>(limit.count())));

    pid = Host_Process_Spawn("/bin/sh", {"sh", "-c", "exec sleep 600"}, "", &error);
    EXPECT_FALSE(Runner_AwaitNewRunner(pid, SharedRunnerBlock_PresentCount(), 200));
    ::kill(pid, SIGKILL);
    WaitForChild(pid);
    SharedRunnerBlock_ClearHandle();
    EXPECT_EQ(std::getenv(kSharedRunnerBlockVariable), nullptr);
}

}  // namespace
