// Recording from the computer's audio inputs: the list of capture device names, and the
// recorders, one per device that records, keyed by a recording id that is reused oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ALCdevice_struct;

// Where capture devices come from: the engine's device layer, or a test's own.
class AudioCaptureDevices {
public:
    virtual ~AudioCaptureDevices() = default;
    virtual std::vector<std::string> Names() = 0;
    // A device capturing 16 kHz mono 16-bit samples into a ring of 32,000; null when it cannot open.
    virtual ALCdevice_struct* Open(const std::string& name) = 0;
    // Stops and closes the device.
    virtual bool Close(ALCdevice_struct* device) = 0;
};

// The engine's device layer.
AudioCaptureDevices& Audio_SystemCaptureDevices();

struct AudioRecorder {
    std::string deviceName;
    ALCdevice_struct* device = nullptr;
    bool capturing = false;
};

class AudioRecorders {
public:
    explicit AudioRecorders(AudioCaptureDevices* devices) : m_devices(devices ? devices : &Audio_SystemCaptureDevices()) {}
    ~AudioRecorders() { Shutdown(); }
    AudioRecorders(const AudioRecorders&) = delete;
    AudioRecorders& operator=(const AudioRecorders&) = delete;

    int32_t RecorderCount();
    int32_t RecorderCountCached() const { return static_cast<int32_t>(m_names.size()); }
    // 0 with *out the name; 1 when out is null or there is no such device.
    int32_t RecorderName(int32_t device, const char** out);
    int32_t StartRecording(int32_t device);
    int32_t StopRecording(int32_t id);
    // 0 with *bytes the captured bytes waiting; 1 when the id records nothing or out is null.
    int32_t RecordingAvailable(int32_t id, int32_t* bytes);
    // 0 after copying byteCount bytes of samples; 1 on any refusal.
    int32_t GetData(int32_t id, void* destination, int32_t byteCount);
    // Recorder entries plus ids waiting for reuse: every id below it has been handed out.
    int32_t RecordingActive() const { return static_cast<int32_t>(m_recorders.size() + m_freeIds.size()); }
    void PauseRecordings();
    void ResumeRecordings();
    void Shutdown();

private:
    void RefreshNames();
    bool Start(AudioRecorder& r);
    bool Stop(AudioRecorder& r);
    AudioRecorder* Find(int32_t id);

    AudioCaptureDevices* m_devices;
    std::vector<std::string> m_names;
    std::map<int32_t, AudioRecorder> m_recorders;
    std::deque<int32_t> m_freeIds;
    int32_t m_nextId = 0;
    std::vector<int32_t> m_paused;
};
