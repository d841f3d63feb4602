// Gamepads as a game meets them: devices attached and detached through the joystick host between
// frames, read through the gamepad built-ins with their constants, mapped through a database
// file beside the game.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Host/Joystick/Host_JoystickFake.h"
#include "support/ScriptGame.h"

using mbtest::N;
using mbtest::V;

namespace {

// Runs small script games against a fake joystick host and compares the debug lines they print
// with the expected ones. A callback before each frame attaches, changes or detaches fake devices,
// the game's step event reads them through the built-ins, and its async event reports arrivals and
// losses. Connections also reach a native listener that captures nothing, so it records them in
// this global list, which has to be emptied for each test. Pads attached as standard ones appear
// from slot 0, the others from slot 4.
std::vector<std::pair<int32_t, bool>> g_connections;

class GamepadGame : public testing::Test {
protected:
    // The host has to be in place before a game runs, because the game finds its devices through
    // it.
    void SetUp() override {
        Host_Joystick_Install(&joystick);
        g_connections.clear();
        Gamepad_SetConnectionListener([](int32_t slot, bool connected) { g_connections.emplace_back(slot, connected); });
    }
    // Both hooks are taken out while the fixture is still alive, since the host pointer refers to
    // its member.
    void TearDown() override {
        Gamepad_SetConnectionListener(nullptr);
        Host_Joystick_Install(nullptr);
    }
    FakeJoystick joystick;
};

TEST_F(GamepadGame, StandardPadConnectsReadsAndGoesAway) {
    mbtest::ScriptGame game;
    game.Step()
        .Call("c", "gamepad_is_connected", {N(0)})
        .Call("a", "gamepad_button_check", {N(0), N(0x8001)})
        .Call("p", "gamepad_button_check_pressed", {N(0), N(0x8001)})
        .Call("t", "gamepad_button_value", {N(0), N(0x8007)})
        .Call("y", "gamepad_axis_value", {N(0), N(0x8012)})
        .Call("d", "gamepad_get_description", {N(0)})
        .Call("g", "gamepad_get_guid", {N(0)})
        .ShowAll({V("c"), V("a"), V("p"), V("t"), V("y"), V("d"), V("g")});
    // The printed order below shows this event running after the step event of the same frame: the
    // pad already reads as connected when "discovered" appears.
    game.On(7, 75)
        .Read("m", "async_load")
        .Call("t", "ds_map_find_value", {V("m"), mbtest::S("event_type")})
        .Call("i", "ds_map_find_value", {V("m"), mbtest::S("pad_index")})
        .ShowAll({V("t"), V("i")});
    // Slot 99 lies beyond the 12 device slots and gives an error text, whereas an empty slot
    // inside the range gives "none".
    game.Create()
        .Call("n", "gamepad_get_device_count")
        .Call("s", "gamepad_is_supported")
        .Call("g", "gamepad_get_guid", {N(99)})
        .ShowAll({V("n"), V("s"), V("g")});
    // Frame 0 changes nothing, so the first step line shows an empty slot: zeroes and an empty
    // description, hence the two spaces before "none".
    auto plan = [&](int64_t frame) {
        if (frame == 1) {
            joystick.Attach(10, true);
            joystick.pads[10].buttons = 1 << 12;  // A
            joystick.pads[10].leftTrigger = 255;
            joystick.pads[10].leftY = 32767;      // up
        }
        // Only the buttons are let go. The trigger and stick keep their values, so this frame
        // still prints 1 and -1 for them.
        if (frame == 2) joystick.pads[10].buttons = 0;
        if (frame == 3) joystick.Detach(10);
    };
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(4).NoWindow().BeforeFrame(plan));
    // The stick pushed up to 32767 reads -1, because the vertical axis is inverted for standard
    // pads. "Pressed" is 1 in the frame where the button goes down.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> 12 1 device index out of range",
                                     "> 0 0 0 0 0  none",
                                     "> 1 1 1 1 -1 XInput STANDARD GAMEPAD none",
                                     "> gamepad discovered 0",
                                     "> 1 0 0 1 -1 XInput STANDARD GAMEPAD none",
                                     "> 0 0 0 0 0  none",
                                     "> gamepad lost 0",
                                 }));
    EXPECT_EQ(g_connections, (std::vector<std::pair<int32_t, bool>>{{0, true}, {0, false}}));
}

TEST_F(GamepadGame, OtherDevicesGoThroughTheMappingFileOrKeepTheirRawLayout) {
    // The GUID prints as hex in byte order, 030000005e0400008e02000014010000. Bytes 12 and 13 are
    // the version, which the lookup must be able to ignore to find the line below.
    const uint8_t guid[16] = {3, 0, 0, 0, 0x5e, 4, 0, 0, 0x8e, 2, 0, 0, 0x14, 1, 0, 0};
    const uint8_t unknown[16] = {3, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0};
    // The database line leaves the device's version out, as most lines do.
    const std::string db = "# comment\r\n030000005e0400008e02000000000000,Mapped Pad,a:b1,leftx:a0,dpup:h0.1,"
                           "platform:Linux,\r\nbroken line\n";
    mbtest::ScriptGame game;
    // On slot 4 the constants pass through the mapping: a:b1 reads raw button 1, dpup:h0.1 tests
    // bit 1 of hat 0, and leftx:a0 reads 0.5. Slot 5 is read by raw numbers.
    game.Step()
        .Call("a", "gamepad_button_check", {N(4), N(0x8001)})
        .Call("u", "gamepad_button_check", {N(4), N(0x800D)})
        .Call("x", "gamepad_axis_value", {N(4), N(0x8011)})
        .Call("d", "gamepad_get_description", {N(4)})
        .Call("raw", "gamepad_button_value", {N(5), N(2)})
        .Call("h", "gamepad_hat_value", {N(5), N(0)})
        .Call("d5", "gamepad_get_description", {N(5)})
        .Call("g5", "gamepad_get_mapping", {N(5)})
        .ShowAll({V("a"), V("u"), V("x"), V("d"), V("raw"), V("h"), V("d5"), V("g5")})
        .Call("m", "gamepad_get_mapping", {N(4)})
        .Call("g", "gamepad_get_guid", {N(4)})
        .ShowAll({V("m"), V("g")});
    auto plan = [&](int64_t frame) {
        if (frame != 1) return;
        joystick.Attach(20, false, "Raw Pad", guid);
        joystick.raw[20] = HostRawState{{0.5f}, {0, 1}, {1}};
        joystick.Attach(21, false, "Unknown Stick", unknown);
        joystick.raw[21] = HostRawState{{}, {0, 0, 1}, {12}};
    };
    const mbtest::GameRunResult r = game.Run(
        mbtest::GameRunOptions().Frames(2).NoWindow().File("gamecontrollerdb.txt", db).BeforeFrame(plan));
    const std::vector<std::string> lines = r.DebugMessages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "> 1 1 0.50 Mapped Pad 1 12 Unknown Stick no mapping");
    // The mapping is composed afresh: the platform is in lower case, dpup comes before leftx
    // whatever the file's order, and the GUID is the database line's. The device's own GUID keeps
    // its version.
    EXPECT_EQ(lines[3], "> 030000005e0400008e02000000000000,Mapped Pad,platform:linux,a:b1,dpup:h0.1,leftx:a0, "
                        "030000005e0400008e02000014010000");
    // A bad line is logged and skipped without losing the mapping read before it.
    EXPECT_TRUE(r.Logged("Unable to parse mapping string - broken line"));
    EXPECT_TRUE(r.Logged("No gamepad mapping found for GUID 03000000010200000304000000000000"));
    EXPECT_EQ(g_connections, (std::vector<std::pair<int32_t, bool>>{{4, true}, {5, true}}));
}

TEST_F(GamepadGame, WithoutControllerSupportTheFirstReadWarnsOnce) {
    // Has to be set before the run, so that the game finds no support from its first frame on.
    joystick.available = false;
    mbtest::ScriptGame game;
    game.Step().Call("a", "gamepad_button_check", {N(0), N(0x8001)}).Call("s", "gamepad_is_supported").ShowAll({V("a"), V("s")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 0", "> 0 0"}));
    int warnings = 0;
    // Adds one for each log line that holds the text. Two frames read the pad, yet the count must
    // be one.
    for (const std::string& line : r.lines) warnings += line.find("Gamepad support disabled") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

}  // namespace
