/*
 * Delivers microphone audio to callers as 16 kHz mono 16-bit samples. A thread started by
 * CaptureOpen runs Poll about every 10 ms; Poll reads packets from the host, converts them and
 * writes the result to the ring, which CaptureSamples empties on the caller's thread. Of these
 * parts only the ring has a lock, so the host, the converter and the scratch areas belong to the
 * thread until CaptureClose has joined it. The xqalc functions wrap this for callers, and a static
 * buffer holds the list of device names.
 */
#include "Files/Sound/XQAL/XQAL_Capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/RealToInt.h"


namespace {

constexpr int32_t kCaptureRate = 16000;
constexpr int32_t kDeviceListBytes = 1024;

// Names of the capture devices, each ended by a zero byte, the list by an empty name.
char g_captureDeviceList[kDeviceListBytes];

void BuildCaptureDeviceList()
{
    // The zeros left after the last copied name serve as the closing empty name. The buffer is
    // reused, so a pointer handed out earlier sees the new contents.
    std::memset(g_captureDeviceList, 0, sizeof g_captureDeviceList);
    const std::vector<std::string> names = Host_AudioDevice_CaptureNames();
    size_t used = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t length = names[i].size() + 1;
        // The closing empty name needs its byte too.
        if (used + length + 1 > sizeof g_captureDeviceList) {
            std::printf("out of space for device string %d\n", static_cast<int>(i));
            break;
        }
        std::memcpy(g_captureDeviceList + used, names[i].c_str(), length);
        used += length;
    }
}

int16_t ToSample(float value)
{
    const float scaled = value * 32767.0f;
    return Real_ToIntSaturated<int16_t>(scaled);
}

}  // namespace

// With one byte always free, a smaller ring could hold nothing, and a capacity of zero would make
// the index calculations divide by zero.
CaptureRing::CaptureRing(uint32_t capacity) : m_bytes(std::max<uint32_t>(capacity, 2)) {}

uint32_t CaptureRing::Readable()
{
    CMutexLock hold(m_lock);
    const uint32_t c = static_cast<uint32_t>(m_bytes.size());
    return (c + m_write - m_read) % c;
}

uint32_t CaptureRing::Free()
{
    CMutexLock hold(m_lock);
    const uint32_t c = static_cast<uint32_t>(m_bytes.size());
    // Adding c first keeps the unsigned result from wrapping: c 10, write 2 and read 7 give 4 free
    // bytes, which with the 5 readable ones make 9.
    return (c + m_read - m_write - 1) % c;
}

// Takes only what fits and returns that number; bytes not yet read are never overwritten.
uint32_t CaptureRing::Write(const void* data, uint32_t length)
{
    CMutexLock hold(m_lock);
    const uint32_t c = static_cast<uint32_t>(m_bytes.size());
    const uint32_t n = std::min(length, (c + m_read - m_write - 1) % c);
    const auto* in = static_cast<const uint8_t*>(data);
    // The copy splits at the end of the storage: c 10, write 8 and n 5 put 2 bytes at the end and
    // 3 at the start. Without a wrap the second part has length zero.
    const uint32_t first = std::min(n, c - m_write);
    std::memcpy(m_bytes.data() + m_write, in, first);
    std::memcpy(m_bytes.data(), in + first, n - first);
    m_write = (m_write + n) % c;
    return n;
}

uint32_t CaptureRing::Read(void* out, uint32_t length)
{
    CMutexLock hold(m_lock);
    const uint32_t c = static_cast<uint32_t>(m_bytes.size());
    const uint32_t n = std::min(length, (c + m_write - m_read) % c);
    auto* bytes = static_cast<uint8_t*>(out);
    const uint32_t first = std::min(n, c - m_read);
    std::memcpy(bytes, m_bytes.data() + m_read, first);
    std::memcpy(bytes + first, m_bytes.data(), n - first);
    m_read = (m_read + n) % c;
    return n;
}

void CaptureConverter::SetInput(int32_t rate, int32_t channels, int32_t bytesPerSample)
{
    // Input frames per output sample, with 14 fraction bits: 48000 Hz gives 3 * 16384 = 49152. A
    // step of zero would make Convert repeat one frame until the output is full.
    m_step = static_cast<uint32_t>(static_cast<double>(rate) / kCaptureRate * 16384.0);
    if (m_step == 0) m_step = 1;
    m_channels = channels;
    m_bytes = bytesPerSample;
    m_position = 0;
}

// Picks the input frame at or before each output position, without interpolation. At 48000 Hz a
// packet of 8 frames yields frames 0, 3 and 6; the position ends at 9, so 1 carries over and the
// next packet starts at its frame 1, which keeps the spacing even.
int32_t CaptureConverter::Convert(const void* input, int32_t frames, int16_t* out, int32_t outCapacity)
{
    const auto* bytes = static_cast<const uint8_t*>(input);
    const size_t frameBytes = static_cast<size_t>(m_channels) * m_bytes;
    int32_t written = 0;
    while (written < outCapacity) {
        const uint64_t index = m_position >> 14;
        if (index >= static_cast<uint64_t>(frames)) break;
        const uint8_t* frame = bytes + index * frameBytes;
        if (m_bytes == 4) {
            float left, right;
            std::memcpy(&left, frame, 4);
            if (m_channels == 2) {
                std::memcpy(&right, frame + 4, 4);
                const float mixed = (left * 32767.0f + right * 32767.0f) * 0.5f;
                out[written] = Real_ToIntSaturated<int16_t>(mixed);
            } else {
                out[written] = ToSample(left);
            }
        } else {
            int16_t left, right;
            std::memcpy(&left, frame, 2);
            if (m_channels == 2) {
                std::memcpy(&right, frame + 2, 2);
                out[written] = static_cast<int16_t>((left + right) / 2);
            } else {
                out[written] = left;
            }
        }
        ++written;
        m_position += m_step;
    }
    const uint64_t consumed = static_cast<uint64_t>(frames) << 14;
    // A position short of the packet's end means the output filled up first. The remaining frames
    // are then skipped, which is why Poll sizes its pieces with MaxInputFrames.
    m_position = m_position >= consumed ? m_position - consumed : 0;
    return written;
}

int32_t CaptureConverter::MaxInputFrames(int32_t outCapacity) const
{
    const uint64_t frames = (static_cast<uint64_t>(outCapacity - 1) * m_step) >> 14;
    return static_cast<int32_t>(std::clamp<uint64_t>(frames, 1, INT32_MAX));
}

ALCdevice_capture::ALCdevice_capture(std::unique_ptr<HostAudioCapture> host) : m_host(std::move(host)) {}

ALCdevice_capture::~ALCdevice_capture() { CaptureClose(); }

bool ALCdevice_capture::CaptureOpen(int32_t rate, int32_t bufferBytes)
{
    if (!m_host) return false;
    const HostAudioFormat f = m_host->Format();
    // Convert treats any width but 4 as 16-bit and any channel count but 2 as mono, so other
    // formats have to be turned away here.
    if ((f.channels != 1 && f.channels != 2) || (f.bytesPerSample != 2 && f.bytesPerSample != 4)) {
        std::printf("Unhandled input format : %d channels, %d bits per sample\n", f.channels, f.bytesPerSample * 8);
        return false;
    }
    std::printf("Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n", f.frequency,
                f.channels, f.bytesPerSample * 8);
    m_converter.SetInput(f.frequency, f.channels, f.bytesPerSample);
    frequency = rate;
    if (!m_host->Start()) return false;
    // A request of 32000 bytes gives 64000, just under two seconds of 16 kHz mono. The ring and
    // the converter must be ready before the thread starts, since Poll uses both.
    m_ring = std::make_unique<CaptureRing>(static_cast<uint32_t>(std::max(bufferBytes, 1)) * 2);
    m_thread.SetPassSelf(false);
    m_threadStarted = m_thread.Start(&ThreadMain, this);
    return m_threadStarted;
}

// The thread uses m_host without a lock, so it is joined before the host is stopped and released.
// The cleared flag and pointer let the destructor call this again without effect; the ring stays
// readable.
void ALCdevice_capture::CaptureClose()
{
    if (m_threadStarted) {
        m_thread.RequestStop();
        m_thread.Join();
        m_threadStarted = false;
    }
    if (m_host) m_host->Stop();
    m_host.reset();
}

void ALCdevice_capture::Poll()
{
    if (!m_host || !m_ring) return;
    const HostAudioFormat f = m_host->Format();
    const uint32_t frameBytes = static_cast<uint32_t>(f.channels * f.bytesPerSample);
    // Big packets go through the scratch area a piece at a time, each piece no more than the
    // output area takes once converted: nothing is dropped.
    const uint32_t piece = std::min<uint32_t>(sizeof m_scratch / frameBytes,
                                              static_cast<uint32_t>(m_converter.MaxInputFrames(kOutputSamples))) *
                           frameBytes;
    while (m_host->Available() >= frameBytes) {
        const uint32_t got = m_host->Read(m_scratch, piece);
        if (got < frameBytes) break;
        // While capture is off, packets are still drained and enter the ring as silence, so a
        // later start does not deliver sound the host had been holding back.
        if (!m_capturing.load(std::memory_order_relaxed)) std::memset(m_scratch, 0, got);
        const int32_t frames = static_cast<int32_t>(got / frameBytes);
        const int32_t samples = m_converter.Convert(m_scratch, frames, m_output, kOutputSamples);
        m_ring->Write(m_output, static_cast<uint32_t>(samples) * 2);
    }
}

int64_t ALCdevice_capture::ThreadMain(void* argument)
{
    auto* self = static_cast<ALCdevice_capture*>(argument);
    while (!self->m_thread.IsStopRequested()) {
        self->Poll();
        CThread::Sleep(10);
    }
    return 0;
}

void ALCdevice_capture::CaptureSamples(void* buffer, int32_t count)
{
    // A sample is two bytes. When the ring holds fewer than count, the rest of buffer is not
    // written, so callers can ask AvailableSamples first.
    if (m_ring && buffer && count > 0) m_ring->Read(buffer, static_cast<uint32_t>(count) * 2);
}

int32_t ALCdevice_capture::AvailableSamples() { return m_ring ? static_cast<int32_t>(m_ring->Readable() / 2) : 0; }

const char* xqalcGetString(ALCdevice_struct* device, int32_t parameter)
{
    if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
        if (device) {
            std::printf("ZIVizaVu xqalcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        BuildCaptureDeviceList();
        return g_captureDeviceList;
    }
    if (parameter == ALC_DEVICE_SPECIFIER) return device ? "ZIVizaVU Device" : nullptr;
    return nullptr;
}

ALCdevice_struct* xqalcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize)
{
    if (!name) return nullptr;
    std::string error;
    std::unique_ptr<HostAudioCapture> host = Host_AudioDevice_OpenCapture(name, &error);
    if (!host) {
        std::printf("could not find device %s\n", name);
        return nullptr;
    }
    // The device owns the host from here on, so deleting it after a failed open also stops and
    // releases the host.
    auto* device = new ALCdevice_capture(std::move(host));
    if (!device->CaptureOpen(kCaptureRate, 32000)) {
        delete device;
        return nullptr;
    }
    return device;
}

// The pointer is dead after this call, so no other thread may still be reading samples from the
// device.
bool xqalcCaptureCloseDevice(ALCdevice_struct* device)
{
    if (!device) return false;
    device->CaptureStop();
    device->CaptureClose();
    delete device;
    return true;
}

void xqalcCaptureStart(ALCdevice_struct* device)
{
    if (device) device->CaptureStart();
}

void xqalcCaptureStop(ALCdevice_struct* device)
{
    if (device) device->CaptureStop();
}

void xqalcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t count)
{
    if (device) device->CaptureSamples(buffer, count);
}
