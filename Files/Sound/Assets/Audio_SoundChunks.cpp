#include "Files/Sound/Assets/Audio_SoundChunks.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"

namespace {

// Bounded reads over the whole file, for entries reached through absolute offsets. Unlike the
// chunk view's own checks they record no load error: damage here costs a sound, not the game.
class EntryReader {
public:
    explicit EntryReader(const ChunkView& c) : m_c(c) {
        // The last NUL of the file: a text at an offset at or before it ends inside the file.
        m_lastNul = c.ImageSize();
        for (size_t i = c.ImageSize(); i-- > 0;)
            if (c.Image()[i] == 0) {
                m_lastNul = i;
                break;
            }
    }
    bool Has(uint64_t at, uint64_t n) const { return m_c.FileHas(at, n); }
    uint32_t U32(uint64_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, m_c.Image() + at, 4);
        return v;
    }
    float F32(uint64_t at) const {
        float v = 0;
        std::memcpy(&v, m_c.Image() + at, 4);
        return v;
    }
    // The text at a file offset; null for 0 or one that does not end inside the file.
    const char* Text(uint32_t at) const {
        if (at == 0 || m_lastNul == m_c.ImageSize() || at > m_lastNul) return nullptr;
        return reinterpret_cast<const char*>(m_c.Image() + at);
    }
    const uint8_t* At(uint64_t at) const { return m_c.Image() + at; }

private:
    const ChunkView& m_c;
    size_t m_lastNul;
};

// The list at the start of the payload: a count and that many offsets inside the chunk.
bool ReadList(const ChunkView& c, const char* what, uint32_t* count) {
    uint32_t n = 0;
    if (c.Length() < 4) {
        MainLogConsole.Output("Chunk %s: too short for its count; no %s is read\n", c.Name(), what);
        return false;
    }
    std::memcpy(&n, c.Payload(), 4);
    if (uint64_t{n} * 4 > c.Length() - 4) {
        MainLogConsole.Output("Chunk %s: its list of %u entries runs past the end of the chunk; no %s is read\n",
                              c.Name(), n, what);
        return false;
    }
    *count = n;
    return true;
}

uint32_t ListEntry(const ChunkView& c, uint32_t i) {
    uint32_t v = 0;
    std::memcpy(&v, c.Payload() + 4 + 4 * size_t{i}, 4);
    return v;
}

constexpr uint32_t kSoundEntrySize = 36;

// The placeholder that an absent or damaged entry becomes, so that later sounds keep their index.
SoundEntryDescription Placeholder() {
    SoundEntryDescription unused;
    unused.name = "unused";
    unused.kind = SOUND_KIND_OGG_STREAMED;
    unused.gain = 1.0f;
    unused.groupId = -1;
    unused.audioFileIndex = -1;
    return unused;
}

// Fills the description of a present entry; null when it is whole, else what is damaged.
const char* ReadSoundEntry(const EntryReader& r, uint32_t at, SoundEntryDescription* d, std::string* path) {
    if (!r.Has(at, kSoundEntrySize)) return "its record lies outside the file";
    d->name = r.Text(r.U32(at));
    if (!d->name) return "its name lies outside the file";
    d->kind = static_cast<int32_t>(r.U32(uint64_t{at} + 4));
    d->gain = r.F32(uint64_t{at} + 20);
    d->groupId = static_cast<int32_t>(r.U32(uint64_t{at} + 28));
    d->audioFileIndex = static_cast<int32_t>(r.U32(uint64_t{at} + 32));
    if (d->kind == SOUND_KIND_STREAMED_FILE) {
        const char* file = r.Text(r.U32(uint64_t{at} + 12));
        if (!file) return "its file name lies outside the file";
        LoadSave_BundlePath(*path, file);
        d->filePath = path->c_str();
    }
    return nullptr;
}

bool Skip(GameImage&, const ChunkView&) { return true; }

void ResetSounds() { Audio_Sounds().FreeAll(); }

}  // namespace

bool SOND_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!ReadList(c, "sound", &count)) return true;
    const EntryReader r(c);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = ListEntry(c, i);
        SoundEntryDescription entry = Placeholder();
        std::string path;
        if (at != 0) {
            SoundEntryDescription read;
            if (const char* damage = ReadSoundEntry(r, at, &read, &path)) {
                MainLogConsole.Output("Chunk SOND: sound %u at %u is damaged (%s); it is left unused\n", i, at, damage);
            } else {
                entry = read;
            }
        }
        Audio_RegisterSound(entry);
    }
    return true;
}

bool AGRP_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!ReadList(c, "audio group", &count)) return true;
    const EntryReader r(c);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = ListEntry(c, i);
        if (at == 0) continue;
        const char* name = r.Has(at, 4) ? r.Text(r.U32(at)) : nullptr;
        if (!name) {
            // It still takes its id: the sounds name their groups by the ids that follow.
            MainLogConsole.Output("Chunk AGRP: audio group %u at %u is damaged (its name lies outside the file); "
                                  "it keeps its id without a name\n", i, at);
            name = "";
        }
        Audio_RegisterGroup(name);
    }
    return true;
}

bool AUDO_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!ReadList(c, "audio entry", &count)) return true;
    const EntryReader r(c);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = ListEntry(c, i);
        const uint8_t* entry = nullptr;
        if (at != 0) {
            if (!r.Has(at, 4) || !r.Has(uint64_t{at} + 4, r.U32(at)))
                MainLogConsole.Output("Chunk AUDO: audio entry %u at %u runs past the end of the file; its sound gets no "
                                      "data\n", i, at);
            else
                entry = r.At(at);
        }
        Audio_AttachAudioImage(0, static_cast<int32_t>(i), entry);
    }
    return true;
}

void Audio_RegisterChunkReaders(bool audioEnabled) {
    const auto reader = [audioEnabled](ChunkReaderFn read) { return audioEnabled ? read : Skip; };
    GameData_RegisterChunkReader(GameData_Tag("SOND"), reader([](GameImage&, const ChunkView& c) { return SOND_Load(c); }),
                                 ResetSounds);
    GameData_RegisterChunkReader(GameData_Tag("AGRP"), reader([](GameImage&, const ChunkView& c) { return AGRP_Load(c); }));
    GameData_RegisterChunkReader(GameData_Tag("AUDO"), reader([](GameImage&, const ChunkView& c) { return AUDO_Load(c); }));
}

void Audio_UnregisterChunkReaders() {
    GameData_UnregisterChunkReader(GameData_Tag("SOND"));
    GameData_UnregisterChunkReader(GameData_Tag("AGRP"));
    GameData_UnregisterChunkReader(GameData_Tag("AUDO"));
}
