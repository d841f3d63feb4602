// The asynchronous event kinds that audio posts to game code, in one table for every part of
// the audio subsystem that posts one.
#pragma once

#include <cstdint>

constexpr int32_t kAsyncAudioGroupLoad = 72;
constexpr int32_t kAsyncAudioRecording = 73;
constexpr int32_t kAsyncAudioPlayQueue = 74;
constexpr int32_t kAsyncAudioSystemStatus = 75;
constexpr int32_t kAsyncAudioPlayback = 80;
