/*
 * Builds the sound, audio group and audio data chunks of a game data image, and whole audio group
 * files and RIFF WAVE images as byte vectors. The three chunk classes share one layout: a count,
 * one offset per list position, then the present entries in order. Size and Emit walk the same
 * list with the same rules, so a change to an entry's layout must be made in both.
 * MakeAudioGroupFile drives AudioChunk directly, without a writer's build, while MakeWave grows
 * its image by appending.
 */
#include "GameDataWriterSounds.h"

#include <cstring>
#include <memory>

#include "GameDataWriter.h"

namespace mbtest {

namespace {

// Overwrites four bytes in the host's byte order; the image must already reach at + 4, as nothing
// here grows it. Copying avoids any alignment demand on the address.
void Put(std::vector<uint8_t>& img, size_t at, uint32_t v) { std::memcpy(img.data() + at, &v, 4); }
void PutF(std::vector<uint8_t>& img, size_t at, float v) { std::memcpy(img.data() + at, &v, 4); }

// Nine 4-byte fields, the last at +32 in Emit.
constexpr uint32_t kSoundEntry = 36;

class SoundChunk : public ChunkBuilder {
public:
    explicit SoundChunk(std::vector<SoundSpec> sounds) : ChunkBuilder("SOND"), m_sounds(std::move(sounds)) {}
    void Prepare(GameDataWriter& w) override {
        for (const SoundSpec& s : m_sounds)
            if (s.present) {
                w.Intern(s.name);
                w.Intern(s.fileName);
            }
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_sounds.size());
        for (const SoundSpec& s : m_sounds) size += s.present ? kSoundEntry : 0;
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        Put(img, at, static_cast<uint32_t>(m_sounds.size()));
        uint32_t e = at + 4 + 4 * static_cast<uint32_t>(m_sounds.size());
        for (size_t i = 0; i < m_sounds.size(); ++i) {
            const SoundSpec& s = m_sounds[i];
            // The slot is written for absent sounds too, so an index into the list stays the
            // sound's position; e moves on only for present ones.
            Put(img, at + 4 + 4 * i, s.present ? e : 0);
            if (!s.present) continue;
            Put(img, e, w.TextOffsetOrZero(s.name));
            Put(img, e + 4, s.kind);
            Put(img, e + 8, 0);
            Put(img, e + 12, w.TextOffsetOrZero(s.fileName));
            Put(img, e + 16, 0);
            PutF(img, e + 20, s.gain);
            Put(img, e + 24, 0);
            // Negative values keep their two's complement bits: -1 is written as 0xFFFFFFFF.
            Put(img, e + 28, static_cast<uint32_t>(s.group));
            Put(img, e + 32, static_cast<uint32_t>(s.audioFileIndex));
            e += kSoundEntry;
        }
    }

private:
    std::vector<SoundSpec> m_sounds;
};

class AudioGroupChunk : public ChunkBuilder {
public:
    explicit AudioGroupChunk(std::vector<AudioGroupSpec> groups) : ChunkBuilder("AGRP"), m_groups(std::move(groups)) {}
    void Prepare(GameDataWriter& w) override {
        for (const AudioGroupSpec& g : m_groups)
            if (g.present) w.Intern(g.name);
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_groups.size());
        // A present group's entry is just its name offset, hence 4 bytes.
        for (const AudioGroupSpec& g : m_groups) size += g.present ? 4 : 0;
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        Put(img, at, static_cast<uint32_t>(m_groups.size()));
        uint32_t e = at + 4 + 4 * static_cast<uint32_t>(m_groups.size());
        for (size_t i = 0; i < m_groups.size(); ++i) {
            Put(img, at + 4 + 4 * i, m_groups[i].present ? e : 0);
            if (!m_groups[i].present) continue;
            Put(img, e, w.TextOffsetOrZero(m_groups[i].name));
            e += 4;
        }
    }

private:
    std::vector<AudioGroupSpec> m_groups;
};

// Entries start on 4-byte boundaries, as the other lists of the file do.
class AudioChunk : public ChunkBuilder {
public:
    explicit AudioChunk(std::vector<AudioEntrySpec> entries) : ChunkBuilder("AUDO"), m_entries(std::move(entries)) {}
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
    static uint32_t Padded(size_t n) { return static_cast<uint32_t>((n + 3) & ~size_t{3}); }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_entries.size());
        for (const AudioEntrySpec& a : m_entries) size += a.present ? 4 + Padded(a.image.size()) : 0;
        return size;
    }
    void Emit(GameDataWriter&, std::vector<uint8_t>& img, uint32_t at) override {
        Put(img, at, static_cast<uint32_t>(m_entries.size()));
        uint32_t e = at + 4 + 4 * static_cast<uint32_t>(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const AudioEntrySpec& a = m_entries[i];
            Put(img, at + 4 + 4 * i, a.present ? e : 0);
            if (!a.present) continue;
            // The length field holds the true size without padding: a 5-byte image is written as
            // length 5 and takes 4 + 8 = 12 bytes of the chunk.
            Put(img, e, static_cast<uint32_t>(a.image.size()));
            // An empty vector's data() may be null, which memcpy must not be given even for zero
            // bytes. Padding bytes are not written here and keep what the image already held.
            if (!a.image.empty()) std::memcpy(img.data() + e + 4, a.image.data(), a.image.size());
            e += 4 + Padded(a.image.size());
        }
    }

private:
    std::vector<AudioEntrySpec> m_entries;
};

// Shifts the bytes out low first, so the result is little-endian on any host.
void Append32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The id must have at least four characters; just the first four are used. A given lengthField
// changes the number written and nothing else: all of the body still follows, and the pad byte
// depends on the body's real size. The pad is not counted in the length.
void AppendChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body,
                 std::optional<uint32_t> lengthField = {}) {
    out.insert(out.end(), id, id + 4);
    Append32(out, lengthField.value_or(static_cast<uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) out.push_back(0);
}

}  // namespace

void AddSoundChunk(GameDataWriter& writer, const std::vector<SoundSpec>& sounds) {
    writer.AddChunk(std::make_unique<SoundChunk>(sounds));
}

void AddAudioGroupChunk(GameDataWriter& writer, const std::vector<AudioGroupSpec>& groups) {
    writer.AddChunk(std::make_unique<AudioGroupChunk>(groups));
}

void AddAudioChunk(GameDataWriter& writer, const std::vector<AudioEntrySpec>& entries) {
    writer.AddChunk(std::make_unique<AudioChunk>(entries));
}

std::vector<uint8_t> MakeAudioGroupFile(const std::vector<AudioEntrySpec>& entries) {
    AudioChunk chunk(entries);
    // Size ignores its writer and Emit does not name its own, since audio entries hold no texts;
    // this one just fills the parameter.
    GameDataWriter unused;
    const uint32_t size = chunk.Size(unused);
    // 16 bytes are the two chunk headers, each an id and a length. Zero filling also supplies the
    // padding after each image.
    std::vector<uint8_t> file(16 + size, 0);
    std::memcpy(file.data(), "FORM", 4);
    // The outer length counts the inner header and its body, but not the outer header itself.
    Put(file, 4, 8 + size);
    std::memcpy(file.data() + 8, "AUDO", 4);
    Put(file, 12, size);
    // Emit writes offsets relative to the start of the vector, so passing 16 makes them file
    // offsets: with one entry, its slot holds 16 + 4 + 4 = 24.
    chunk.Emit(unused, file, 16);
    return file;
}

std::vector<uint8_t> MakeWave(const WaveSpec& wave) {
    std::vector<uint8_t> fmt;
    Append16(fmt, wave.formatTag);
    Append16(fmt, wave.channels);
    Append32(fmt, wave.rate);
    // Bytes per sample frame: 2 channels of 16 bits give 4. The division drops a remainder, so 12
    // bits count as 1 byte.
    const uint16_t block = static_cast<uint16_t>(wave.channels * (wave.bits / 8));
    // Bytes per second: the default 22050 Hz, mono, 16-bit gives 44100.
    Append32(fmt, wave.rate * block);
    Append16(fmt, block);
    Append16(fmt, wave.bits);
    fmt.resize(fmt.size() + wave.fmtExtra, 0);

    std::vector<uint8_t> body;
    body.insert(body.end(), {'W', 'A', 'V', 'E'});
    // With data first, the chunks of chunksBeforeData still come after "fmt " and so end up behind
    // the data.
    if (wave.dataBeforeFmt) AppendChunk(body, "data", wave.samples, wave.dataLengthField);
    AppendChunk(body, "fmt ", fmt);
    for (const auto& [id, bytes] : wave.chunksBeforeData) AppendChunk(body, id.c_str(), bytes);
    if (!wave.dataBeforeFmt) AppendChunk(body, "data", wave.samples, wave.dataLengthField);

    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // Taken from the real body, "WAVE" included, even when dataLengthField overrides the inner
    // length. A default wave without samples gives 4 + 24 + 8 = 36.
    Append32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> S16Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    // The cast keeps the bit pattern: -2 becomes 0xFFFE, stored as FE FF.
    for (int16_t s : samples) Append16(out, static_cast<uint16_t>(s));
    return out;
}

}  // namespace mbtest
