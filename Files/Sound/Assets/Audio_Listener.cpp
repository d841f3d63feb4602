/*
 * Stores the listener's state and writes it to the playback library. The position, velocity and
 * orientation setters only store, so their values wait for the next Listener_Apply. Gain goes out
 * from SetGain alone, so one set without an engine reaches the library only through a later
 * SetGain call.
 */
#include "Files/Sound/Assets/Audio_Listener.h"

#include "Files/Base/Console.h"
#include "Files/Sound/Assets/Audio_BufferEngine.h"

void ListenerState::SetPosition(float x, float y, float z) {
    position[0] = x;
    position[1] = y;
    position[2] = z;
}

void ListenerState::SetVelocity(float x, float y, float z) {
    velocity[0] = x;
    velocity[1] = y;
    velocity[2] = z;
}

void ListenerState::SetOrientation(float atX, float atY, float atZ, float upX, float upY, float upZ) {
    at[0] = atX;
    at[1] = atY;
    at[2] = atZ;
    up[0] = upX;
    up[1] = upY;
    up[2] = upZ;
}

void ListenerState::SetGain(float g, AudioBufferEngine* engine) {
    gain = g;
    if (engine) engine->Listenerf(SoundAl::kGain, g);
}

void Listener_Apply(const ListenerState& listener, AudioBufferEngine& engine) {
    const float* p = listener.position;
    engine.Listener3f(SoundAl::kPosition, p[0], p[1], p[2]);
    // Reading the error word clears it, so one write's code is not reported against the next.
    if (const int32_t error = engine.GetError()) MainLogConsole.Output("Error setting listener position %d\n", error);
    const float* v = listener.velocity;
    engine.Listener3f(SoundAl::kVelocity, v[0], v[1], v[2]);
    if (const int32_t error = engine.GetError()) MainLogConsole.Output("Error setting listener velocity %d\n", error);
    // One call takes both vectors, at before up: the defaults go out as 0, 0, -1, 0, 0, 1.
    const float orientation[6] = {listener.at[0], listener.at[1], listener.at[2],
                                  listener.up[0], listener.up[1], listener.up[2]};
    engine.Listenerfv(SoundAl::kOrientation, orientation);
    if (const int32_t error = engine.GetError()) MainLogConsole.Output("Error setting listener orientation %d\n", error);
}
