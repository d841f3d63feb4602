// The SDL joystick host against a virtual device of SDL's own: it is found when attached, read in
// its raw layout, and gone when detached.
#include <gtest/gtest.h>

#include <SDL.h>

#include "Host/Joystick/Host_Joystick.h"

namespace {

TEST(SdlJoystick, VirtualDeviceComesIsReadAndGoes) {
    HostJoystick* host = Host_Joystick();
    ASSERT_TRUE(host->Available());
    // Takes up changes that are already pending, so that the true answer after attaching can be
    // put down to the new device.
    host->DevicesChanged();
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = 2;
    desc.nbuttons = 3;
    desc.nhats = 1;
    desc.name = "Morrowbox Test Stick";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* handle = SDL_JoystickOpen(index);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(host->DevicesChanged());
    int64_t id = -1;
    for (const HostJoystickDevice& d : host->Devices())
        if (d.name == "Morrowbox Test Stick") id = d.id;
    ASSERT_GE(id, 0);

    SDL_JoystickSetVirtualAxis(handle, 0, 32767);
    SDL_JoystickSetVirtualAxis(handle, 1, -32768);
    SDL_JoystickSetVirtualButton(handle, 2, 1);
    SDL_JoystickSetVirtualHat(handle, 0, SDL_HAT_RIGHTDOWN);
    // The virtual values set above reach the joystick's readable state only with this update.
    SDL_JoystickUpdate();
    HostRawState raw;
    ASSERT_TRUE(host->ReadRaw(id, &raw));
    ASSERT_EQ(raw.axes.size(), 2u);
    // Both ends must come out exact although the raw range is lopsided: dividing 32767 by 32768
    // would give about 0.99997, which EXPECT_FLOAT_EQ rejects.
    EXPECT_FLOAT_EQ(raw.axes[0], 1.0f);
    EXPECT_FLOAT_EQ(raw.axes[1], -1.0f);
    EXPECT_EQ(raw.buttons, (std::vector<uint8_t>{0, 0, 1}));
    // SDL's right (2) and down (4) bits are both kept, giving 6 for the diagonal.
    EXPECT_EQ(raw.hats, (std::vector<uint8_t>{2 | 4}));

    SDL_JoystickClose(handle);
    SDL_JoystickDetachVirtual(index);
    EXPECT_TRUE(host->DevicesChanged());
    EXPECT_TRUE(host->Devices().empty() || host->Devices().back().name != "Morrowbox Test Stick");
    // The id found earlier must stop working once its device is gone, rather than return the last
    // state.
    EXPECT_FALSE(host->ReadRaw(id, &raw));
    Host_Joystick_Shutdown();
}

}  // namespace
