// One Ogg Vorbis stream being decoded, from a file (through the engine's file services, or the C
// library when none are installed) or from a sound's compressed bytes in memory.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <string>

// What a channel or a sync-group track needs of the sound it plays, copied when the play starts
// so that nothing points back into a sound record that may go away meanwhile.
struct OggSoundRef {
    std::string name;
    std::string fileName;          // set for a sound streamed from its own file
    const uint8_t* data = nullptr;  // otherwise its compressed bytes
    uint32_t length = 0;
    bool FromFile() const { return !fileName.empty() || !data; }
};

// The text of a libvorbisfile return code.
const char* VorbisErrorText(int32_t code);

class OggSource {
public:
    OggSource() = default;
    ~OggSource() { Clear(); }
    OggSource(const OggSource&) = delete;
    OggSource& operator=(const OggSource&) = delete;

    enum class Open { Ok, NoFile, BadStream };
    // Opens the sound's stream; on BadStream the decoder's code is in *code.
    Open OpenSound(const OggSoundRef& sound, int32_t* code);
    void Clear();
    bool IsOpen() const { return m_open; }

    int32_t Channels() const { return m_channels; }
    int32_t Rate() const { return m_rate; }
    // 16-bit little-endian samples; bytes read, 0 at the end, a negative code on an error.
    long Read(void* into, int32_t bytes);
    int32_t PcmSeek(int64_t frame) { return ov_pcm_seek(&m_file, frame); }
    int64_t PcmTell() { return ov_pcm_tell(&m_file); }
    int64_t PcmTotal() { return ov_pcm_total(&m_file, -1); }
    // Milliseconds, as whole numbers.
    int64_t TimeTotalMs();
    int32_t TimeSeekMs(int64_t ms) { return ov_time_seek(&m_file, static_cast<double>(ms) / 1000.0); }
    int32_t SeekToEnd();

private:
    OggVorbis_File m_file{};
    bool m_open = false;
    // The data source: a file handle or a reader over memory.
    void* m_handle = nullptr;
    bool m_fromServices = false;
    const uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    int32_t m_channels = 0;
    int32_t m_rate = 0;

    friend struct OggSourceCallbacks;
};
