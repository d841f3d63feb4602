// The listener as the engine keeps it, written to the playback library once per tick.
#pragma once

class AudioBufferEngine;

struct ListenerState {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float at[3] = {0, 0, -1};
    float up[3] = {0, 0, 1};
    float gain = 1.0f;

    void SetPosition(float x, float y, float z);
    void SetVelocity(float x, float y, float z);
    void SetOrientation(float atX, float atY, float atZ, float upX, float upY, float upZ);
    // Stored, and written to the context at once when there is one.
    void SetGain(float g, AudioBufferEngine* engine);
    float Gain() const { return gain; }
};

// Writes position, velocity and orientation to the context; each error is logged with its code.
void Listener_Apply(const ListenerState& listener, AudioBufferEngine& engine);
