// The engine's options for a test that drives the mix itself: the null device only, in manual
// mode, on the test's clock, every mixed block handed to the test's recorder.
#pragma once

#include "Files/Sound/Engine/Audio_Engine.h"
#include "XQALFixture.h"

inline AudioEngineOptions ManualEngineOptions(XQALDeviceOptions& device, ManualClock& clock, BlockRecorder& sink)
{
    device.nullOnly = true;
    device.manual = true;
    device.clock = &clock;
    device.sink = &sink;
    AudioEngineOptions options;
    options.device = &device;
    options.clock = &clock;
    return options;
}
