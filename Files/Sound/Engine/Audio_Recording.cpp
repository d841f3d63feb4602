/*
 * Lists the audio inputs and records from them through a replaceable device source. StartRecording
 * turns an index in the name list into a recording id, opening the device if no recorder has it
 * yet; the other calls work by that id. A caller then asks RecordingAvailable for the waiting
 * bytes and fetches them with GetData until StopRecording closes the device and frees the id.
 * Pausing halts the captures but keeps devices and ids, so that resuming can start the same ones
 * again.
 */
#include "Files/Sound/Engine/Audio_Recording.h"

#include <cstdio>

#include "Files/Sound/XQAL/XQAL.h"
#include "Files/Sound/XQAL/XQAL_Device.h"

namespace {

class SystemCaptureDevices final : public AudioCaptureDevices {
public:
    std::vector<std::string> Names() override
    {
        std::vector<std::string> names;
        // The names come as one block, each ended by a zero, with an empty name at the end. For
        // "Mic" and "Line" the pointer moves on by 4, then 5, and stops. A null list gives no
        // names.
        const char* list = xqalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
        for (const char* p = list; p && *p; p += names.back().size() + 1) names.emplace_back(p);
        return names;
    }
    ALCdevice_struct* Open(const std::string& name) override
    {
        // 32,000 samples at 16,000 a second hold two seconds of sound.
        return xqalcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
    }
    bool Close(ALCdevice_struct* device) override { return xqalcCaptureCloseDevice(device); }
};

}  // namespace

AudioCaptureDevices& Audio_SystemCaptureDevices()
{
    static SystemCaptureDevices devices;
    return devices;
}

void AudioRecorders::RefreshNames()
{
    std::vector<std::string> names = m_devices->Names();
    // Indices stay as they were while the set of devices does not change.
    if (names != m_names) m_names = std::move(names);
}

int32_t AudioRecorders::RecorderCount()
{
    RefreshNames();
    return static_cast<int32_t>(m_names.size());
}

// The name handed out points into m_names and lasts only until a refresh finds a different list.
int32_t AudioRecorders::RecorderName(int32_t device, const char** out)
{
    if (!out) return 1;
    RefreshNames();
    if (device < 0 || device >= static_cast<int32_t>(m_names.size())) {
        std::printf("audio_get_recorder_info: device %d does not exist\n", device);
        return 1;
    }
    *out = m_names[static_cast<size_t>(device)].c_str();
    return 0;
}

// The pointer stays good until that id is erased, as other map entries can come and go without
// moving it.
AudioRecorder* AudioRecorders::Find(int32_t id)
{
    auto it = m_recorders.find(id);
    return it == m_recorders.end() ? nullptr : &it->second;
}

bool AudioRecorders::Start(AudioRecorder& r)
{
    if (r.capturing) std::printf("Error: Audio input device '%s' is already capturing\n", r.deviceName.c_str());
    if (r.device) {
        // Discards an error left by earlier calls, so that the test after the start does not pick
        // it up.
        xqalGetError();
        xqalcCaptureStart(r.device);
        if (xqalGetError() == AL_NO_ERROR) {
            r.capturing = true;
            return true;
        }
    }
    std::printf("Error: Unable to capture from audio input device '%s'\n", r.deviceName.c_str());
    return false;
}

bool AudioRecorders::Stop(AudioRecorder& r)
{
    if (!r.capturing) {
        std::printf("Error: Audio input device '%s' is not currently capturing\n", r.deviceName.c_str());
        return false;
    }
    // If closing fails, the recorder keeps its device and StopRecording keeps the id, so the stop
    // can be tried again.
    if (!m_devices->Close(r.device)) return false;
    r.device = nullptr;
    r.capturing = false;
    return true;
}

int32_t AudioRecorders::StartRecording(int32_t device)
{
    RefreshNames();
    if (device < 0 || device >= static_cast<int32_t>(m_names.size())) {
        std::printf("audio_start_recording: device %d does not exist\n", device);
        return -1;
    }
    const std::string& name = m_names[static_cast<size_t>(device)];
    int32_t id = -1;
    // A device that already has a recorder keeps its id and is not opened a second time.
    for (auto& [key, recorder] : m_recorders)
        if (recorder.deviceName == name) {
            id = key;
            break;
        }
    if (id < 0) {
        // If ids 0 to 2 are out and 1 is stopped before 0, the next new recorders get 1, 0 and
        // then 3.
        if (!m_freeIds.empty()) {
            id = m_freeIds.front();
            m_freeIds.pop_front();
        } else {
            id = m_nextId++;
        }
        AudioRecorder& r = m_recorders[id];
        r.deviceName = name;
        r.device = m_devices->Open(name);
        if (!r.device) {
            std::printf("Error: Unable to open audio input device '%s'\n", name.c_str());
            // The entry was made before the device opened, so a failure removes it and puts the id
            // back for reuse.
            m_recorders.erase(id);
            m_freeIds.push_back(id);
            return -1;
        }
    }
    // When only the start fails, the entry stays with its open device, and the next call for that
    // device tries the start again.
    return Start(m_recorders[id]) ? id : -1;
}

int32_t AudioRecorders::StopRecording(int32_t id)
{
    AudioRecorder* r = Find(id);
    if (!r || !Stop(*r)) return -1;
    m_recorders.erase(id);
    m_freeIds.push_back(id);
    return 0;
}

int32_t AudioRecorders::RecordingAvailable(int32_t id, int32_t* bytes)
{
    AudioRecorder* r = Find(id);
    if (!r || !r->capturing || !bytes) return 1;
    int32_t samples = 0;
    xqalcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &samples);
    *bytes = samples * 2;
    return 0;
}

int32_t AudioRecorders::GetData(int32_t id, void* destination, int32_t byteCount)
{
    AudioRecorder* r = Find(id);
    // An odd count would split a sample; 1600 bytes are requested as 800 samples.
    if (!r || !r->capturing || !destination || byteCount < 0 || byteCount % 2 != 0) return 1;
    xqalGetError();
    xqalcCaptureSamples(r->device, destination, byteCount / 2);
    return xqalCheckError("XQAL_InputGetData") == AL_NO_ERROR ? 0 : 1;
}

void AudioRecorders::PauseRecordings()
{
    // The devices stay open, so that resuming has something to start again.
    for (auto& [id, r] : m_recorders) {
        if (!r.capturing) continue;
        xqalcCaptureStop(r.device);
        r.capturing = false;
        // Only recorders that were capturing are noted, so resuming starts no others.
        m_paused.push_back(id);
    }
}

void AudioRecorders::ResumeRecordings()
{
    // Ids are looked up afresh; one that is gone or already capturing is passed over.
    for (int32_t id : m_paused)
        if (AudioRecorder* r = Find(id); r && !r->capturing) Start(*r);
    m_paused.clear();
}

// Also run by the destructor; a second call finds nothing left to close. Ids begin at 0 again.
void AudioRecorders::Shutdown()
{
    for (auto& [id, r] : m_recorders)
        if (r.device) m_devices->Close(r.device);
    m_recorders.clear();
    m_freeIds.clear();
    m_paused.clear();
    m_nextId = 0;
}
