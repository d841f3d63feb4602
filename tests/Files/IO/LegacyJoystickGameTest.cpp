// The classic joystick events: directions and buttons of the first two joysticks performed as
// Mouse event subtypes, and no joystick read in a game without such events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Joystick/Host_Joystick.h"
#include "support/ScriptGame.h"

namespace {

// Two raw devices with fixed states; counts the reads.
class TwoSticks final : public HostJoystick {
public:
    bool Available() override { return true; }
    bool DevicesChanged() override { return false; }
    std::vector<HostJoystickDevice> Devices() override {
        HostJoystickDevice a, b;
        a.id = 1;
        b.id = 2;
        return {a, b};
    }
    bool ReadPad(int64_t, HostPadState*) override { return false; }
    bool ReadRaw(int64_t id, HostRawState* out) override {
        ++reads;
        *out = id == 1 ? first : second;
        return true;
    }
    void SetRumble(int64_t, uint16_t, uint16_t) override {}
    std::string BuiltinMappings() override { return ""; }
    HostRawState first, second;
    int reads = 0;
};

class LegacyJoystickGame : public testing::Test {
protected:
    void SetUp() override { Host_Joystick_Install(&sticks); }
    void TearDown() override { Host_Joystick_Install(nullptr); }
    TwoSticks sticks;
};

TEST_F(LegacyJoystickGame, DirectionsAndButtonsBecomeMouseSubtypes) {
    sticks.first.axes = {-1.0f, 0.0f};           // left, centred vertically
    sticks.first.buttons = {0, 1, 0, 0, 0, 0, 0, 0, 1};  // button 2; a ninth has no event
    sticks.second.axes = {0.3f, 1.0f};           // inside the dead band; down
    sticks.second.buttons = {1};
    mbtest::ScriptGame game;
    const struct {
        uint32_t subtype;
        const char* text;
    } events[] = {{16, "j1 left"}, {17, "j1 right"}, {18, "j1 up"}, {19, "j1 down"}, {21, "j1 b1"}, {22, "j1 b2"},
                  {28, "j1 b8"},   {31, "j2 left"},  {32, "j2 right"}, {34, "j2 down"}, {36, "j2 b1"}, {43, "j2 b8"}};
    for (const auto& e : events) game.On(6, e.subtype).Say(e.text);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(1));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> j1 left", "> j1 b2", "> j2 down", "> j2 b1"}));
}

TEST_F(LegacyJoystickGame, AGameWithoutJoystickEventsNeverReadsThem) {
    sticks.first.buttons = {1};
    mbtest::ScriptGame game;
    game.On(6, 4).Say("left pressed");  // a mouse event, but no joystick one
    game.Step().Say("step");
    game.Run(mbtest::GameRunOptions().NoWindow().Frames(3));
    // The gamepad layer reads the devices too: the joystick pass must add no reads of its own.
    const int gamepadReads = sticks.reads;
    sticks.reads = 0;
    game.On(6, 21).Say("j1 b1");
    game.Run(mbtest::GameRunOptions().NoWindow().Frames(3));
    EXPECT_EQ(sticks.reads, gamepadReads + 3 * 2);
}

}  // namespace
