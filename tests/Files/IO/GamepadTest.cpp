// Pad values and the mapping database: dead zones, thresholds, halves of axes, constants of
// game code, and mapping lines from the controller database's format, bad ones included.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Host/Joystick/Host_Joystick.h"
#include "support/FileSandbox.h"

namespace {

// Feeds raw arrays straight into a pad object, with no device behind it, then checks how game
// constants turn into button and axis numbers, and finally how mapping lines are parsed, composed
// and evaluated. Update stores a new set of values and the read methods apply dead zone, threshold
// and index flags to it. A parsed mapping belongs to the caller, who deletes it, while lines added
// from text go into a shared database that has to be emptied after use. KeyNumber and Compose turn
// parser results into numbers and strings that the tests can compare.
TEST(GamepadValues, DeadZoneThresholdAndHalves) {
    CGamepad pad(4, 2);
    pad.SetConnected(true);
    pad.m_deadZone = 0.2f;
    // What lies beyond the zone is stretched back to the full range: (0.6 - 0.2) / (1 - 0.2) =
    // 0.5, with the sign kept. A value exactly on the edge reads 0.
    struct Case {
        float raw;
        float read;
    } cases[] = {{0.1f, 0.0f}, {0.6f, 0.5f}, {-1.0f, -1.0f}, {-0.6f, -0.5f}, {0.2f, 0.0f}};
    for (const Case& c : cases) {
        const float axes[2] = {c.raw, 0.0f};
        pad.Update(nullptr, axes, nullptr);
        EXPECT_FLOAT_EQ(pad.AxisValue(0), c.read) << c.raw;
        EXPECT_FLOAT_EQ(pad.AxisValue(0 | GAMEPAD_INDEX_INVERT), -c.read) << c.raw;
        // The positive half read as a button: nothing for negative values or inside the zone.
        EXPECT_FLOAT_EQ(pad.ButtonValue(0 | GAMEPAD_INDEX_OTHER_KIND), c.raw > 0.2f ? c.raw : 0.0f);
        // The negative half comes back as a positive number. Read as a button, an axis outside the
        // zone is not rescaled: -0.6 gives 0.6 here but -0.5 as an axis.
        EXPECT_FLOAT_EQ(pad.ButtonValue(0 | GAMEPAD_INDEX_OTHER_KIND | GAMEPAD_INDEX_NEGATIVE),
                        c.raw < -0.2f ? -c.raw : 0.0f);
    }
    // With a zone of 1 the rescaling would divide by zero. Full deflection must still read as
    // full, and anything less as 0.
    pad.m_deadZone = 1.0f;
    const float full[2] = {-1.0f, 0.99f};
    pad.Update(nullptr, full, nullptr);
    EXPECT_FLOAT_EQ(pad.AxisValue(0), -1.0f);
    EXPECT_FLOAT_EQ(pad.AxisValue(1), 0.0f);
    // The pad has two axes, so indices past the end and below zero read 0.
    EXPECT_FLOAT_EQ(pad.AxisValue(7), 0.0f);
    EXPECT_FLOAT_EQ(pad.AxisValue(-3), 0.0f);

    // The default threshold of 0.5 is inclusive: 0.5 counts as down and 0.49 does not.
    const float trigger[4] = {0.5f, 0.49f, 0.7f, 0.0f};
    pad.Update(trigger, nullptr, nullptr);
    EXPECT_TRUE(pad.ButtonDown(0));
    EXPECT_FALSE(pad.ButtonDown(1));
    // Pressed and released compare the last two updates. Button 2 drops from 0.7 to 0.3, crossing
    // the threshold downwards, which makes it released.
    const float later[4] = {0.5f, 0.49f, 0.3f, 0.0f};
    pad.Update(later, nullptr, nullptr);
    EXPECT_TRUE(pad.ButtonReleased(2));
    EXPECT_FALSE(pad.ButtonPressed(2));
    EXPECT_FALSE(pad.ButtonDown(4));
    EXPECT_FALSE(pad.ButtonDown(-1));
    // A pad that goes away reads nothing.
    pad.SetConnected(false);
    // The last update had button 0 down, so these reads depend on the connection and not on the
    // stored values.
    EXPECT_EQ(pad.ButtonCount(), 0);
    EXPECT_FALSE(pad.ButtonDown(0));
}

// Slots 0 to 3 use the standard pad's numbers and slots 4 and 5 the mapping's, so 0x8001 is button
// 12 on the former and 0 on the latter.
TEST(GamepadValues, GameConstantsPerSlotKind) {
    EXPECT_EQ(Gamepad_MapButtonIndex(0, 0x8001), 12);
    EXPECT_EQ(Gamepad_MapButtonIndex(3, 0x800A), 4);
    // A constant that the standard layout lacks falls back to 0, though it has a number of its own
    // on slot 4.
    EXPECT_EQ(Gamepad_MapButtonIndex(0, 0x8020), 0);
    EXPECT_EQ(Gamepad_MapButtonIndex(4, 0x8001), 0);
    EXPECT_EQ(Gamepad_MapButtonIndex(4, 0x8020), 17);
    // A number outside the known constants passes through unchanged, which lets games use raw
    // indices.
    EXPECT_EQ(Gamepad_MapButtonIndex(4, 0x9000), 0x9000);
    EXPECT_EQ(Gamepad_MapButtonIndex(0, 7), 7);
    // Vertical axes carry the invert flag on standard slots. On slot 5 the same constant gives the
    // plain index.
    EXPECT_EQ(Gamepad_MapAxisIndex(0, 0x8012), 1 | GAMEPAD_INDEX_INVERT);
    EXPECT_EQ(Gamepad_MapAxisIndex(0, 0x8014), 3 | GAMEPAD_INDEX_INVERT);
    EXPECT_EQ(Gamepad_MapAxisIndex(5, 0x8012), 1);
    // 0x28 is binary 101000, so the lowest set bit is bit 3. Bit 16 alone gives 0, so a result of
    // 0 does not prove that bit 0 is set.
    EXPECT_EQ(Gamepad_LowestBit(0x28), 3);
    EXPECT_EQ(Gamepad_LowestBit(0x10000), 0);
}

// Gives -1 for a name outside the parser's key table, which the database test uses to skip fields
// that are not bindings.
int32_t KeyNumber(const std::string& name) {
    for (int32_t k = 0; k < MAPPING_KEY_COUNT; ++k)
        if (name == GamepadMapping_KeyName(k)) return k;
    return -1;
}

std::string Compose(const char* line) {
    GamepadMapping* m = GamepadMapping_Parse(line);
    const std::string text = m ? m->ComposeString() : "<none>";
    delete m;
    return text;
}

TEST(GamepadMappings, ParseAndComposeIncludingBadValues) {
    mbtest::LogCapture log;
    // Composing writes keys in a fixed order and drops signs and "~", so x:-a3 comes out as x:a3,
    // ahead of lefttrigger. A missing platform becomes linux and an unrecognised one Windows. A
    // field without a colon ends the parsing, which loses b:b1 after "stop". A GUID and a name
    // alone are not enough for a mapping.
    struct Case {
        const char* line;
        const char* composed;
    } cases[] = {
        {"g,n,a:b0,leftx:a0~,platform:Windows", "g,n,platform:Windows,a:b0,leftx:a0,"},
        {"g,n,platform:Plan9,b:b12,dpdown:h12.4", "g,n,platform:Windows,b:b12,dpdown:h12.4,"},
        {"g,n,a:b0,stop,b:b1", "g,n,platform:linux,a:b0,"},
        {"g,n,lefttrigger:+a10~,x:-a3,unknownkey:b5", "g,n,platform:linux,x:a3,lefttrigger:a10,"},
        // Short and malformed values leave their entry empty and read nothing past their end.
        {"g,n,a:a,b:h,x:h0,y:h0.,back:b,start:x5,guide:a1b,leftstick:+,rightstick:b99999999999", "g,n,platform:linux,"},
        {"g,n", "<none>"},
        {"onlyguid", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Compose(c.line), c.composed) << c.line;
    EXPECT_TRUE(log.Contains("Unable to parse gamepad mapping value - h0."));
}

TEST(GamepadMappings, ValuesFromRawInputs) {
    // In the calls below, key 13 is dpdown, 6 lefttrigger, 16 leftx and 0 is a.
    GamepadMapping* m = GamepadMapping_Parse("g,n,dpdown:h0.4,lefttrigger:+a2,leftx:-a0,+leftx:a1,a:b3");
    ASSERT_NE(m, nullptr);
    // Two hat directions at once: h0.4 has to test its own bit and not compare the whole value.
    const int32_t hats[1] = {4 | 1};
    const float buttons[4] = {0, 0, 0, 1};
    float axes[3] = {-0.5f, 0.25f, -0.3f};
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 13, axes, 3, buttons, 4, hats, 1), 1.0f);
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 6, axes, 3, buttons, 4, hats, 1), 0.0f);  // negative: not this half
    axes[2] = 0.4f;
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 6, axes, 3, buttons, 4, hats, 1), 0.4f);
    // leftx:-a0 counts for v <= 0 as 2(v + 1) - 1; above 0 the "+leftx" entry (a whole axis
    // scaled into 0..1) takes over.
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 16, axes, 3, buttons, 4, hats, 1), 0.0f);
    // Above 0 the -a0 half no longer applies, so the value comes from axis 1: (0.25 + 1) / 2 =
    // 0.625. Before, -0.5 gave 2(-0.5 + 1) - 1 = 0.
    axes[0] = 0.5f;
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 16, axes, 3, buttons, 4, hats, 1), 0.625f);
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 0, axes, 3, buttons, 4, hats, 1), 1.0f);
    // Indices beyond the device's arrays read 0.
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 0, axes, 3, buttons, 2, hats, 0), 0.0f);
    EXPECT_FLOAT_EQ(GamepadMapping_Value(*m, 13, axes, 3, buttons, 4, hats, 0), 0.0f);
    delete m;
}

TEST(GamepadMappings, LaterLinesWinAndOnlyThisPlatformMatches) {
    const std::string text =
        "030000005e0400008e02000000000000,First,a:b0\n"
        "030000005e0400008e02000000000000,Second,a:b1\n"
        "030000005e040000a102000000000000,Windows only,a:b0,platform:Windows\n";
    // The count covers all the lines that parse, including the repeated GUID and the one for
    // another platform.
    EXPECT_EQ(GamepadMapping_AddFromText(text.data(), text.size()), 3);
    const uint8_t pad[16] = {3, 0, 0, 0, 0x5e, 4, 0, 0, 0x8e, 2, 0, 0, 0, 0, 0, 0};
    const uint8_t windows[16] = {3, 0, 0, 0, 0x5e, 4, 0, 0, 0xa1, 2, 0, 0, 0, 0, 0, 0};
    ASSERT_NE(GamepadMapping_FindByGUID(pad), nullptr);
    EXPECT_EQ(GamepadMapping_FindByGUID(pad)->name, "Second");
    // This GUID equals the third line's byte for byte, so the platform is what rules it out.
    EXPECT_EQ(GamepadMapping_FindByGUID(windows), nullptr);
    // The database outlives the test, and mappings left in it could match devices in later ones.
    GamepadMapping_FreeAll();
}

// The controller database that the system's own controller support carries: every line parses,
// and composing it keeps every binding but the signs and inversion marks.
TEST(GamepadMappings, TheSystemsDatabaseParsesWhole) {
    ASSERT_TRUE(Host_Joystick()->Available());
    const std::string text = Host_Joystick()->BuiltinMappings();
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    // Capturing starts before the first line is parsed, so the check after the loop covers the
    // whole database.
    mbtest::LogCapture log;
    while (std::getline(lines, line)) {
        GamepadMapping* m = GamepadMapping_Parse(line.c_str());
        ASSERT_NE(m, nullptr) << line;
        EXPECT_EQ(m->platform, MAPPING_PLATFORM_LINUX) << line;
        // A key named twice keeps its last binding.
        std::map<std::string, std::string> wanted, got;
        std::istringstream fields(line);
        std::string field;
        // The GUID and the name (which may hold a colon) come first.
        for (int skip = 0; skip < 2; ++skip) std::getline(fields, field, ',');
        while (std::getline(fields, field, ',')) {
            const size_t colon = field.find(':');
            if (colon == std::string::npos) continue;
            std::string key = field.substr(0, colon), value = field.substr(colon + 1);
            // Leaves out fields that yield no binding: empty values and names outside the key
            // table.
            if (value.empty() || KeyNumber(key) < 0) continue;
            // Takes the marks off the expected value because the composed text does not carry
            // them: "+a2~" has to compare as "a2".
            for (char mark : {'+', '-', '~'}) value.erase(std::remove(value.begin(), value.end(), mark), value.end());
            wanted[key] = value;
        }
        std::istringstream composed(m->ComposeString());
        for (int skip = 0; skip < 2; ++skip) std::getline(composed, field, ',');
        while (std::getline(composed, field, ',')) {
            const size_t colon = field.find(':');
            // The platform is written in the same key and value form but is not a binding, so it
            // is kept out of the comparison.
            if (colon != std::string::npos && field.rfind("platform", 0) != 0) got[field.substr(0, colon)] = field.substr(colon + 1);
        }
        // Both sides are maps sorted by key, so the order of fields in the line does not matter.
        EXPECT_EQ(got, wanted) << line;
        delete m;
        ++count;
    }
    // An empty or tiny database would pass the loop without proving anything.
    EXPECT_GT(count, 100);
    EXPECT_FALSE(log.Contains("Unable to parse"));
    Host_Joystick_Shutdown();
}

}  // namespace
