// The audio front end: stands between the game (the audio built-ins, the loader, the frame step)
// and the audio engine. It starts the engine with the runner's services and the joins to the
// game's sound tables, turns what the engine reports into asynchronous events once per frame,
// and holds the front end's own registries. With "-noaudio" no engine is started and every entry
// does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/Engine/Audio_AsyncEvents.h"
#include "Files/Sound/Engine/Audio_Engine.h"

struct ListenerState;

// How the front end starts the engine. Tests take the null device in manual mode with a clock of
// their own; the runner takes the system's output.
struct AudioInterfaceOptions {
    bool enabled = true;
    const XQALDeviceOptions* device = nullptr;
    HostAudioClock* clock = nullptr;
};

// The play request of the four play built-ins.
struct PlaySoundParams {
    int32_t mode = 0;  // 0 plain, 1 at a position, 2 on an emitter
    int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0;  // seconds; -1: none given
    double pitch = 1.0;
    uint32_t listenerMask = 1;
    float x = 0, y = 0, z = 0;
    float falloffRef = 0.0f;
    float falloffMax = 0.0f;
    float falloffFac = 1.0f;
    int32_t emitter = -1;
};

// The audio debug bits of the debug overlay's flags word.
constexpr uint32_t kAudioDebugOverlay = 0x40000000u;
constexpr uint32_t kAudioDebugView = 0x10u;
constexpr uint32_t kAudioDebugSyncText = 0x20u;

// Starts the engine when enabled: the service tables, the engine, the buffers of group 0.
void AudioInterface_Init(const AudioInterfaceOptions& options);
// Stops the engine and lets go of the joins; audio is disabled afterwards.
void AudioInterface_Quit();
void AudioInterface_Suspend();
void AudioInterface_Resume();
// The per-frame pump: the engine's tick, then the events of ended voices and used-up queue
// buffers, in that order.
void AudioInterface_ProcessEvents();
// Posts the system-status event: "available" while the engine runs, else "unavailable".
void AudioInterface_PostSystemStatus();

// The running engine, or null when audio is disabled.
AudioEngine* AudioInterface_Engine();
inline bool Audio_Disabled() { return AudioInterface_Engine() == nullptr; }
// Listener 0; null when audio is disabled.
ListenerState* AudioInterface_Listener();
// Sets listener 0's gain (negative taken as 0) and applies it to the mixer at once.
void AudioInterface_SetMasterGain(double gain);

// Plays a request; the voice's instance id, or -1.
int32_t AudioInterface_PlaySound(const PlaySoundParams& params);

// The streamed files already found on disk, by sound id.
void AudioInterface_AddKnownStream(int32_t soundId, const std::string& path);
void AudioInterface_RemoveKnownStream(int32_t soundId);
bool AudioInterface_IsKnownStream(int32_t soundId);

// The debug switches: the audio view of the overlay on or off, and the sync-group text for a group
// (-1: off). Each leaves every other debug bit cleared; nothing when audio is disabled.
void AudioInterface_SetDebugView(bool on);
void AudioInterface_SetSyncDebugText(int32_t group);
// The engine's source list for the debug view; false (and nothing) without a running engine.
bool AudioInterface_GetSourceInfo(std::vector<AudioSourceInfo>* out);
