// debug_event commands, the overlay switches, the collector's controls, the game's speed and the
// extension queries.
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "support/FileSandbox.h"

namespace {

using namespace fntest;

// Drives the debug, collector, speed and extension built-ins by name, then checks either the value
// they return or the global state they change. Much of that state outlives a single call: the
// error and collector flags, the overlay's settings, the target speed and the extension list.
// Tests therefore save and restore it, or reset it, around their calls. Results that are structs
// are read back through struct_get, so the checks see what a script would see.
class DebugTest : public BuiltinFixture {
protected:
    std::string Member(const Value& s, const char* name) { return S("struct_get", {s, name}); }
};

TEST_F(DebugTest, CommandsMatchByTheirPrefixAndSetTheSwitches) {
    // Each row points at the global its command should change, so one loop covers them all. Order
    // matters: opposite commands follow each other, so the second of a pair has to undo the first.
    const struct {
        const char* command;
        bool* flag;
        bool expected;
    } cases[] = {
        {"VMBadRefsIgnore", &g_VariableBadRefsIgnore, true},
        {"VMBadRefsCrash", &g_VariableBadRefsIgnore, false},
        {"MultithreadGCOff", &g_GC.freeingRequested, false},
        {"MultithreadGCOn", &g_GC.freeingRequested, true},
        {"BreakOnError", &g_ErrorState.breakOnError, true},
    };
    for (const auto& c : cases) {
        Call("debug_event", {c.command});
        EXPECT_EQ(*c.flag, c.expected) << c.command;
    }
    // Text after a known command is ignored, so this still counts as VMTraceOn.
    Call("debug_event", {"VMTraceOn and more"});
    EXPECT_TRUE(Debug_GetVMTrace());
    Call("debug_event", {"VMTraceOff"});
    EXPECT_FALSE(Debug_GetVMTrace());
    // The last row of the table left this set, and it would stay set for later tests in the
    // process.
    g_ErrorState.breakOnError = false;
    Call("debug_event", {"OutputDebugOn"});
    EXPECT_TRUE(Console_GetOutputDebugString());
    Call("debug_event", {"OutputDebugOff"});
    EXPECT_FALSE(Console_GetOutputDebugString());
    // An unknown command still returns a struct, only an empty one, so a caller can query the
    // result without checking its type.
    EXPECT_EQ(S("struct_names_count", {Call("debug_event", {"no such command"})}), "0");
}

TEST_F(DebugTest, CountsAndMemoryGoIntoTheStructAndTheLog) {
    mbtest::LogCapture log;
    // The second argument keeps the counts out of the log while the struct is still filled;
    // leaving it out, as further down, writes both.
    const Value quiet = Call("debug_event", {"ResourceCounts", Bool(true)});
    EXPECT_TRUE(mbtest::LogCapture::Lines().empty());
    EXPECT_EQ(Member(quiet, "timeSourceCount"), "0");
    // The highest index is -1 when there are no lists, since 0 would mean that one exists.
    EXPECT_EQ(Member(quiet, "listMaxIndex"), "-1");
    EXPECT_EQ(Member(quiet, "partTypeArrayAllocatedSize"), "0");
    Call("time_source_create", {1, 1, 0, 0});
    const Value loud = Call("debug_event", {"ResourceCounts"});
    EXPECT_EQ(Member(loud, "timeSourceCount"), "1");
    EXPECT_TRUE(log.Contains("Resource Counts"));
    EXPECT_TRUE(log.Contains("DS Lists: 0 (Max Index -1 Allocated Size 0)"));
    EXPECT_TRUE(log.Contains("Time Sources: 1"));
    const Value memory = Call("debug_event", {"DumpMemoryPlease", Bool(true)});
    EXPECT_NE(Member(memory, "totalUsed"), "undefined");
    // Read through v64 because the amount is held as a 64-bit integer, not as a double.
    EXPECT_GT(Call("struct_get", {Call("debug_event", {"GetUsedMem"}), "usedMem"}).v.v64, 0);
}

TEST_F(DebugTest, CrashNowEndsTheProcess) {
    // The call runs in a child process, so the crash doesn't take the test program with it. The
    // empty pattern accepts whatever the child printed.
    EXPECT_DEATH(Call("debug_event", {"CrashNow"}), "");
}

TEST_F(DebugTest, OverlaySwitches) {
    // Starts from default state, so the bits checked below come from these calls and not from an
    // earlier test.
    DebugOverlay_State() = DebugOverlayState{};
    Call("show_debug_overlay", {Bool(true)});
    EXPECT_EQ(DebugOverlay_State().collapsedFlags & DEBUG_OVERLAY_FPS_WINDOW, DEBUG_OVERLAY_FPS_WINDOW);
    // An explicit false clears the collapsed bit that the call with one argument had set.
    Call("show_debug_overlay", {Bool(true), Bool(false)});
    EXPECT_EQ(DebugOverlay_State().collapsedFlags & DEBUG_OVERLAY_FPS_WINDOW, 0u);
    // Undefined stands in for the second argument so that the later ones can be given. Both are
    // clamped: scale 10 becomes 4 and alpha 2 becomes 1, while scale 0.1 below rises to 0.5.
    Call("show_debug_overlay", {Bool(true), Undef(), 10, 2});
    EXPECT_EQ(DebugOverlay_State().scale, 4.0f);
    EXPECT_EQ(DebugOverlay_State().alpha, 1.0f);
    Call("show_debug_overlay", {Bool(true), Undef(), 0.1});
    EXPECT_EQ(DebugOverlay_State().scale, 0.5f);
    EXPECT_EQ(S("is_debug_overlay_open"), "true");
    // The log and the overlay share their open state, so hiding the log also ends what
    // is_debug_overlay_open reports.
    Call("show_debug_log", {Bool(false)});
    EXPECT_EQ(S("is_debug_overlay_open"), "false");
}

TEST_F(DebugTest, CollectorControls) {
    const bool enabled = g_GC.enabled;
    const int64_t target = g_GC.targetFrameTime;
    Call("gc_enable", {Bool(false)});
    EXPECT_EQ(S("gc_is_enabled"), "0");
    // Only a request is recorded, even with the collector disabled: the flag is still set after
    // the call returns. It is cleared next so that no forced collection is left pending.
    Call("gc_collect");
    EXPECT_TRUE(g_GC.forceRequested);
    g_GC.forceRequested = false;
    // A negative target is raised to 0, and the result comes back as an int64 rather than a plain
    // number.
    Call("gc_target_frame_time", {-5});
    EXPECT_EQ(S("gc_get_target_frame_time"), "int64 0");
    const Value stats = Call("gc_get_stats");
    EXPECT_EQ(S("array_length", {Call("struct_get", {stats, "num_objects_in_generation"})}), "5");
    EXPECT_EQ(Member(stats, "num_generations"), "5");
    g_GC.enabled = enabled;
    g_GC.targetFrameTime = target;
}

TEST_F(DebugTest, GameSpeedInBothUnits) {
    const double saved = FrameTimer_GetTargetFPS();
    // Type 0 is frames per second and type 1 microseconds per frame, so 60 reads back as 1000000 /
    // 60, about 16666.67.
    Call("game_set_speed", {60, 0});
    EXPECT_EQ(Call("game_get_speed", {1}).v.val, 1000000.0 / 60);
    // Whole microseconds lose the fraction: 1000000 / 16666 is about 60.0024, hence the tolerance.
    Call("game_set_speed", {16666, 1});
    EXPECT_NEAR(Call("game_get_speed", {0}).v.val, 60, 0.01);
    Call("game_set_speed", {30, 2});  // an unknown type changes nothing
    EXPECT_NEAR(Call("game_get_speed", {0}).v.val, 60, 0.01);
    // Zero microseconds gives a speed of 0 instead of the infinity a plain division would yield.
    Call("game_set_speed", {0, 1});
    EXPECT_EQ(S("game_get_speed", {0}), "0");
    EXPECT_EQ(Raises("game_set_speed", {-1, 0}), "game_set_speed() - game time can't run backwards");
    FrameTimer_SetTargetFPS(saved);
}

TEST_F(DebugTest, ExtensionQueries) {
    // Values are base64: "True", "true", "2.5", "text".
    auto package = [](const char* name, const char* version, std::vector<ExtensionOption> options) {
        auto p = std::make_unique<ExtensionPackage>();
        p->name = name;
        p->version = version;
        p->options = std::move(options);
        return p;
    };
    // The type decides how the decoded text is read: 0 as a boolean, 1 as a number, 2 as a string.
    auto option = [](const char* name, const char* value, int32_t type) {
        ExtensionOption o;
        o.name = name;
        o.value = value;
        o.type = type;
        return o;
    };
    ExtensionPackageList list;
    list.push_back(package("Pack", "1.2.3",
                           {option("yes", "VHJ1ZQ==", 0), option("lower", "dHJ1ZQ==", 0), option("ratio", "Mi41", 1),
                            option("name", "dGV4dA==", 2)}));
    list.push_back(package("Bare", "0", {}));
    // The list is moved into global state, so the test must free the packages at its end.
    Extension_SetPackages(std::move(list));
    EXPECT_EQ(S("extension_exists", {"Pack"}), "1");
    EXPECT_EQ(S("extension_exists", {"pack"}), "0");
    EXPECT_EQ(S("extension_get_version", {"Pack"}), "'1.2.3'");
    EXPECT_EQ(S("extension_get_version", {"None"}), "undefined");
    EXPECT_EQ(S("extension_get_option_value", {"Pack", "yes"}), "true");
    // Only "True" with a capital counts as true; the lower-case text decodes correctly but reads
    // as false.
    EXPECT_EQ(S("extension_get_option_value", {"Pack", "lower"}), "false");
    EXPECT_EQ(S("extension_get_option_value", {"Pack", "ratio"}), "2.5");
    EXPECT_EQ(S("extension_get_option_value", {"Pack", "name"}), "'text'");
    EXPECT_EQ(S("extension_get_option_value", {"Pack", "missing"}), "undefined");
    EXPECT_EQ(S("extension_get_option_count", {"Pack"}), "4");
    EXPECT_EQ(S("extension_get_option_names", {"Pack"}), "['yes', 'lower', 'ratio', 'name']");
    EXPECT_EQ(Member(Call("extension_get_options", {"Pack"}), "ratio"), "2.5");
    // A package without options gives an empty struct, while an unknown package gives undefined,
    // so scripts can tell the two apart.
    EXPECT_EQ(S("struct_names_count", {Call("extension_get_options", {"Bare"})}), "0");
    EXPECT_EQ(S("extension_get_options", {"None"}), "undefined");
    EXPECT_EQ(Raises("extension_get_option_value", {"Pack", "yes", 3}),
              "extension_get_option_value() - requires two arguments to be passed in");
    Extension_FreePackages();
}

}  // namespace
