// The mixer: turns the playing sources into one block of output for the device, then moves
// them on by the frames just mixed.
#pragma once

#include <cstdint>

class ALCdevice_struct;
struct XQALSource;

// Mixes one block (device format, interleaved). With panning off every output channel gets the
// source's whole gain and blocks start at their target gains.
void MixDevice(ALCdevice_struct* device, void* output, int32_t frames, bool panning);
// Moves every playing source's cursor on by a block, walks loops and queues, stops the sources
// whose data ended and reports them.
void AdvanceSources(ALCdevice_struct* device, int32_t frames);
// Before the first block of a device that replaced a lost one: skips the sources over the time
// no device played. Never waits: what is not yet owed is simply not skipped.
void MixClock_CatchUp(ALCdevice_struct* device, int32_t frames);
// The 18.14 fixed-point step of a source's cursor per output frame.
uint32_t XQAL_SourceStep(const XQALSource& source, int32_t deviceFrequency);
// Reads up to frames of the source's data, resampled by step, as floats in one plane per
// channel (channel c from out + c x frames); the frames produced. The source's own cursor does
// not move. Null for buffer shapes without a reader.
using XQALSampleReader = int32_t (*)(const XQALSource& source, float* out, int32_t frames, uint32_t step);
XQALSampleReader XQAL_ChooseReader(int32_t channels, int32_t bytesPerSample);
