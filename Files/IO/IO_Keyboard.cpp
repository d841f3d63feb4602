/*
 * Turns the input state of the frame into keyboard and mouse events for the instances whose
 * objects have them. HandleKeyboard and HandleMouse read IO_FrameState and translate each key or
 * button into event subtypes, which the Event_Perform functions pass to a walk over the matching
 * instances. The overlay capture must be set before they run, because each returns at once while
 * its device is taken. HandleMouse also refreshes the shared room position that the hit tests
 * under the cursor and the enter and leave tests rely on.
 */
#include "Files/IO/IO_Keyboard.h"

#include <cstring>

#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventWalk.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Graphics/Graphics_WindowM.h"

namespace {
// Any key held, pressed, released, set only by replayed input; cleared with the keyboard.
uint8_t IO_AnyKeyFlags[3] = {0, 0, 0};
// The room position of the mouse device, refreshed at the start of every mouse phase.
int32_t IO_RoomMouseX = 0, IO_RoomMouseY = 0;
// Whether the debug overlay takes the keyboard or the mouse this frame (the phases then rest).
bool IO_OverlayWantsKeyboard = false, IO_OverlayWantsMouse = false;
}  // namespace

void IO_SetOverlayCapture(bool keyboard, bool mouse) {
    IO_OverlayWantsKeyboard = keyboard;
    IO_OverlayWantsMouse = mouse;
}

void IO_ClearAnyKeyFlags() { std::memset(IO_AnyKeyFlags, 0, sizeof IO_AnyKeyFlags); }
// The size comes from the array, because out is a plain pointer here and its own sizeof would be
// that of a pointer.
void IO_GetAnyKeyFlags(uint8_t out[3]) { std::memcpy(out, IO_AnyKeyFlags, sizeof IO_AnyKeyFlags); }
void IO_SetAnyKeyFlags(const uint8_t flags[3]) { std::memcpy(IO_AnyKeyFlags, flags, sizeof IO_AnyKeyFlags); }

namespace {

constexpr int32_t kMouseEnter = 10;
constexpr int32_t kMouseLeave = 11;

void PerformOnListed(int32_t type, int32_t subtype) {
    // With no listed object the call ends before a pass number is taken, which keeps the many
    // calls per frame cheap.
    if (Object_EventListCount(type, subtype) == 0) return;
    const int64_t pass = Run_TakePassNumber();
    WalkEventInstances(type, subtype, pass, [&](CInstance* i) { Run_PerformEvent(i, i, type, subtype); });
}

// Tests against the position stored by HandleMouse, so a call from elsewhere sees the point of the
// last mouse phase.
bool UnderMouse(CInstance* instance) {
    return Instance_CollisionPoint(instance, static_cast<float>(IO_RoomMouseX), static_cast<float>(IO_RoomMouseY), true);
}

}  // namespace

void Event_PerformKeyboard(int32_t subtype) { PerformOnListed(kEventType_Keyboard, subtype); }
void Event_PerformKeyPress(int32_t subtype) { PerformOnListed(kEventType_KeyPress, subtype); }
void Event_PerformKeyRelease(int32_t subtype) { PerformOnListed(kEventType_KeyRelease, subtype); }
void Event_PerformMouse(int32_t subtype) { PerformOnListed(kEventType_Mouse, subtype); }

void Event_PerformMouseUnderCursor(int32_t subtype) {
    if (Object_EventListCount(kEventType_Mouse, subtype) == 0) return;
    const int64_t pass = Run_TakePassNumber();
    WalkEventInstances(kEventType_Mouse, subtype, pass, [&](CInstance* i) {
        // Tested just before each instance's own event, so whatever earlier events of this walk
        // moved is taken into account.
        if (UnderMouse(i)) Run_PerformEvent(i, i, kEventType_Mouse, subtype);
    });
}

void HandleKeyboard() {
    if (IO_OverlayWantsKeyboard) return;
    // A replayed press also counts as a held key, matching the rule for real keys below.
    bool anyKey = IO_AnyKeyFlags[0] || IO_AnyKeyFlags[1];
    bool anyPress = IO_AnyKeyFlags[1] != 0;
    bool anyRelease = IO_AnyKeyFlags[2] != 0;
    const IOInputState& f = IO_FrameState;
    // Subtypes 0 and 1 stand for no key and any key in the calls after the loop, so the key codes
    // start above them.
    for (int32_t k = 8; k < IO_KEY_COUNT; ++k) {
        // A key pressed and let go within one frame may no longer be down, yet it still gets its
        // Keyboard event.
        if (f.keyDown[k] || f.keyPressed[k]) {
            anyKey = true;
            Event_PerformKeyboard(k);
            if (f.keyPressed[k]) {
                anyPress = true;
                Event_PerformKeyPress(k);
            }
        }
        if (f.keyReleased[k]) {
            anyRelease = true;
            Event_PerformKeyRelease(k);
        }
    }
    // Exactly one of the two subtypes is performed in each group: 1 if some key qualified,
    // otherwise 0.
    Event_PerformKeyboard(anyKey ? 1 : 0);
    Event_PerformKeyPress(anyPress ? 1 : 0);
    Event_PerformKeyRelease(anyRelease ? 1 : 0);
}

void HandleMouse() {
    if (IO_OverlayWantsMouse) return;
    // Gestures come before the mouse events of the frame, and rest with them while the overlay has
    // the mouse.
    Gesture_Process();
    GR_Window_MouseToRoom(IO_FrameState.deviceX[0], IO_FrameState.deviceY[0], &IO_RoomMouseX, &IO_RoomMouseY);
    const IOInputState& f = IO_FrameState;
    for (int32_t b = 0; b < 3; ++b) {
        if (f.mousePressed[0][b] != 1) continue;
        // Button 1, for example, performs 5 under the cursor, then 12 and 54 wherever the mouse
        // is. Subtype 12 is shared, so two buttons pressed in one frame perform it twice.
        Event_PerformMouseUnderCursor(4 + b);
        Event_PerformMouse(12);
        Event_PerformMouse(53 + b);
    }
    bool anyHeld = false;
    for (int32_t b = 0; b < 3; ++b) {
        // A press counts as held, so a click shorter than a frame still gets one held event and
        // suppresses the no-button event below.
        if (f.mouseDown[0][b] != 1 && f.mousePressed[0][b] != 1) continue;
        anyHeld = true;
        Event_PerformMouseUnderCursor(b);
        Event_PerformMouse(50 + b);
    }
    if (!anyHeld) Event_PerformMouseUnderCursor(3);
    for (int32_t b = 0; b < 3; ++b) {
        if (f.mouseReleased[0][b] != 1) continue;
        Event_PerformMouseUnderCursor(7 + b);
        Event_PerformMouse(13);
        Event_PerformMouse(56 + b);
    }
    HandleMouseEnterLeave();
    if (f.wheelUp[0]) Event_PerformMouse(60);
    if (f.wheelDown[0]) Event_PerformMouse(61);
}

// Works in two stages: every listed instance is tested first, and only then are events performed,
// so an event that moves instances cannot alter the test results of this frame.
void HandleMouseEnterLeave() {
    const int64_t s = Run_TakePassNumber();
    // The stamp marks an instance as tested, so one whose object has both events is tested once.
    auto test = [&](CInstance* i) {
        if (i->createStep >= s) return;
        i->createStep = s;
        const int16_t c = UnderMouse(i) ? 1 : 2;
        // The low two bits hold the present state, 1 over and 2 outside; the next two hold which
        // of them changed. Going from outside to over gives ((2 ^ 1) << 2) + 1 = 13, leaving gives
        // 14, and staying over gives 1.
        i->mouseOver = static_cast<int16_t>((((i->mouseOver & 3) ^ c) << 2) + c);
    };
    const int64_t all = INT64_MAX;
    WalkEventInstances(kEventType_Mouse, kMouseEnter, all, test);
    WalkEventInstances(kEventType_Mouse, kMouseLeave, all, test);
    const int64_t s2 = Run_TakePassNumber();
    WalkEventInstances(kEventType_Mouse, kMouseEnter, s2, [](CInstance* i) {
        // Bit 4 says the over state changed and bit 1 that it holds now, so 13 performs the enter
        // event and a resting 1 does not.
        if ((i->mouseOver & 4) && (i->mouseOver & 1)) Run_PerformEvent(i, i, kEventType_Mouse, kMouseEnter);
    });
    const int64_t s3 = Run_TakePassNumber();
    WalkEventInstances(kEventType_Mouse, kMouseLeave, s3, [](CInstance* i) {
        if ((i->mouseOver & 8) && (i->mouseOver & 2)) Run_PerformEvent(i, i, kEventType_Mouse, kMouseLeave);
    });
}
