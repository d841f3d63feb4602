// Recording through capture devices whose input the test supplies: the recorder table, its ids,
// the data read back, and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <set>
#include <thread>

#include "Files/Sound/Engine/Audio_Recording.h"
#include "Files/Sound/XQAL/XQAL_Capture.h"
#include "Files/Sound/XQAL/XQAL_Device.h"
#include "support/LoadProof.h"

namespace {

// A microphone with a fixed run of 16 kHz mono float samples, delivered once the test says so
// (the capture thread reads them; until recording starts it would keep silence).
class FakeMicrophone final : public HostAudioCapture {
public:
    explicit FakeMicrophone(std::vector<float> samples) : m_samples(std::move(samples)) {}
    // Publishes the whole run at once. The samples stay unchanged after construction, so this
    // atomic count is what the test thread hands over to the reading thread.
    void Speak() { m_spoken.store(m_samples.size()); }
    HostAudioFormat Format() const override { return {16000, 1, 4}; }
    bool Start() override { return true; }
    void Stop() override {}
    // Counts bytes, not samples: 0 until Speak is called, then 800 samples of 4 bytes give 3200,
    // falling as Read moves m_read on.
    uint32_t Available() override { return static_cast<uint32_t>((m_spoken.load() - m_read) * 4); }
    uint32_t Read(void* out, uint32_t bytes) override
    {
        // Rounds down to whole samples and to what has been spoken, so a request for 10 bytes
        // copies 2 samples and returns 8.
        const uint32_t n = std::min(bytes, Available()) / 4;
        std::memcpy(out, m_samples.data() + m_read, n * 4);
        m_read += n;
        return n * 4;
    }

private:
    std::vector<float> m_samples;
    std::atomic<size_t> m_spoken{0};
    // A plain integer is enough because just Available and Read touch it, and the test itself
    // calls neither.
    size_t m_read = 0;
};

// Stands in for the machine's capture devices. Each successful Open builds a new device around a
// new FakeMicrophone, and the test reaches that microphone through mics.
class FakeDevices final : public AudioCaptureDevices {
public:
    std::vector<std::string> Names() override { return names; }
    ALCdevice_struct* Open(const std::string& name) override
    {
        // Leaves before a microphone is made, so a broken name adds nothing to mics and starts no
        // stdout capture.
        if (broken.count(name)) return nullptr;
        std::vector<float> samples(800);
        // A ramp from 0.0 to 0.799: neighbouring samples differ, so a lost, repeated or shifted
        // sample shows up, and no value reaches full scale.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 1000.0f;
        auto mic = std::make_unique<FakeMicrophone>(samples);
        // The raw pointer has to be taken before the move, which leaves mic empty. The device owns
        // the microphone from then on, so the pointer is good only as long as the device.
        mics.push_back(mic.get());
        auto* device = new ALCdevice_capture(std::move(mic));
        // Whatever opening prints is swallowed. GoogleTest allows one stdout capture at a time, so
        // a StartRecording that gets this far must not be wrapped in Stdout.
        testing::internal::CaptureStdout();
        const bool opened = device->CaptureOpen(16000, 32000);
        testing::internal::GetCapturedStdout();
        if (!opened) {
            delete device;
            return nullptr;
        }
        return device;
    }
    bool Close(ALCdevice_struct* device) override { return xqalcCaptureCloseDevice(device); }
    std::vector<std::string> names;
    std::set<std::string> broken;
    std::vector<FakeMicrophone*> mics;
};

// Returns what the action printed. Calls must not be nested, nor wrap code that captures stdout
// itself.
std::string Stdout(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// Polls, because the samples arrive through a capture thread at its own pace. The result is the
// last count read, which can be larger than want.
int32_t WaitForBytes(AudioRecorders& recorders, int32_t id, int32_t want)
{
    int32_t bytes = 0;
    mbtest::WaitUntil([&] { return recorders.RecordingAvailable(id, &bytes) == 0 && bytes >= want; });
    return bytes;
}

}  // namespace

TEST(AudioRecordingTest, WithNoCaptureDeviceNothingRecords)
{
    FakeDevices devices;
    AudioRecorders recorders(&devices);
    EXPECT_EQ(recorders.RecorderCount(), 0);
    int32_t id = 0;
    // The id starts at 0, a valid id, so the -1 checked below must have come from the call.
    EXPECT_EQ(Stdout([&] { id = recorders.StartRecording(0); }), "audio_start_recording: device 0 does not exist\n");
    EXPECT_EQ(id, -1);
    const char* name = nullptr;
    EXPECT_EQ(Stdout([&] { EXPECT_EQ(recorders.RecorderName(0, &name), 1); }),
              "audio_get_recorder_info: device 0 does not exist\n");
    EXPECT_EQ(recorders.RecordingActive(), 0);
}

TEST(AudioRecordingTest, ARecordingDeliversTheMicrophonesSamplesAndItsIdIsReused)
{
    FakeDevices devices;
    devices.names = {"mic A", "mic B"};
    AudioRecorders recorders(&devices);
    EXPECT_EQ(recorders.RecorderCount(), 2);
    const char* name = nullptr;
    ASSERT_EQ(recorders.RecorderName(1, &name), 0);
    EXPECT_STREQ(name, "mic B");

    EXPECT_EQ(recorders.StartRecording(0), 0);
    int32_t again = -1;
    // Starting a device that is already capturing prints an error but still returns the id of the
    // running recording. The variable starts at -1 so that 0 is known to be the answer.
    EXPECT_EQ(Stdout([&] { again = recorders.StartRecording(0); }),
              "Error: Audio input device 'mic A' is already capturing\n");
    EXPECT_EQ(again, 0);
    devices.mics.back()->Speak();
    // The 800 float samples come out as 16-bit ones, 2 bytes each, hence 1600 bytes from 3200.
    ASSERT_EQ(WaitForBytes(recorders, 0, 1600), 1600);
    std::vector<int16_t> samples(800);
    EXPECT_EQ(recorders.GetData(0, samples.data(), 3), 1);  // an odd byte count reads nothing
    // The refused read took nothing away: all 1600 bytes are still there, starting with sample 0.
    EXPECT_EQ(recorders.GetData(0, samples.data(), 1600), 0);
    // The expected conversion scales by 32767 and cuts off the fraction: sample 100 is 0.1, which
    // gives 3276.7 and so 3276.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], static_cast<int16_t>(static_cast<float>(i) / 1000.0f * 32767.0f)) << i;
    EXPECT_EQ(recorders.RecordingActive(), 1);

    EXPECT_EQ(recorders.StopRecording(0), 0);
    EXPECT_EQ(recorders.StopRecording(0), -1);
    int32_t bytes = 0;
    EXPECT_EQ(recorders.RecordingAvailable(0, &bytes), 1);
    // Ids belong to recordings, not to devices: device 1 gets the id 0 that was just given up, and
    // device 0 then gets 1.
    EXPECT_EQ(recorders.StartRecording(1), 0);
    EXPECT_EQ(recorders.StartRecording(0), 1);
    EXPECT_EQ(recorders.RecordingActive(), 2);
}

TEST(AudioRecordingTest, PausedRecordingsResumeOnTheDevicesTheyHad)
{
    FakeDevices devices;
    devices.names = {"mic A"};
    AudioRecorders recorders(&devices);
    ASSERT_EQ(recorders.StartRecording(0), 0);
    recorders.PauseRecordings();
    int32_t bytes = 0;
    // While paused, the recording answers as if it did not exist, although its id is kept for the
    // resume.
    EXPECT_EQ(recorders.RecordingAvailable(0, &bytes), 1);
    recorders.ResumeRecordings();
    // Taking the last microphone opened is right whether or not resuming opens the device a second
    // time.
    devices.mics.back()->Speak();
    // The wait is content with 2 bytes, yet 1600 are expected, because Speak releases all 800
    // samples in one step.
    EXPECT_EQ(WaitForBytes(recorders, 0, 2), 1600);
}

TEST(AudioRecordingTest, ADeviceThatWillNotOpenLeavesNoRecorder)
{
    FakeDevices devices;
    devices.names = {"broken mic"};
    devices.broken.insert("broken mic");
    AudioRecorders recorders(&devices);
    int32_t id = 0;
    // Wrapping this start in Stdout works because Open returns for a broken name before its own
    // capture begins.
    EXPECT_EQ(Stdout([&] { id = recorders.StartRecording(0); }),
              "Error: Unable to open audio input device 'broken mic'\n");
    EXPECT_EQ(id, -1);
    int32_t bytes = 0;
    // Id 0 would have been the first one given out. Both calls fail on it, so the failed start
    // left no entry behind.
    EXPECT_EQ(recorders.RecordingAvailable(0, &bytes), 1);
    EXPECT_EQ(recorders.StopRecording(0), -1);
}
