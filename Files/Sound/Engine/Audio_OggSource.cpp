/*
 * Decodes one Ogg Vorbis sound to 16-bit samples through vorbisfile, from a file or from bytes in
 * memory. Opening picks a callback table, and vorbisfile then fetches its data through it, with
 * the source object as its context. File access goes through the installed filesystem functions or
 * else the C library, and that choice holds until the source is cleared. Reads and seeks need a
 * successful open first; opening again clears what was open before.
 */
#include "Files/Sound/Engine/Audio_OggSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/Engine/Audio_Services.h"

// Returns a fixed string for every code, never null, so callers can print it directly.
const char* VorbisErrorText(int32_t code)
{
    switch (code) {
    case -1: return "The call returned a 'false' status.";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)";
    case -128: return "A read from media returned an error.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -131: return "Invalid argument value.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -134: return "Vorbis version mismatch.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -138: return "Bitstream is not seekable.";
    default: return "Unknown return/error code.";
    }
}

// Plain static functions, as vorbisfile takes C function pointers; self is the OggSource passed to
// ov_open_callbacks.
struct OggSourceCallbacks {
    // ---- files, through the engine's services when installed ----
    static size_t FileRead(void* into, size_t size, size_t count, void* self)
    {
        auto* s = static_cast<OggSource*>(self);
        const XQALFilesystemFunctions& files = XQAL_FilesystemFunctions();
        // The handle belongs to whichever side opened it, so m_fromServices decides here, not what
        // is installed now.
        if (s->m_fromServices) return files.read(into, size, count, s->m_handle);
        return std::fread(into, size, count, static_cast<FILE*>(s->m_handle));
    }
    static int FileSeek(void* self, ogg_int64_t offset, int origin)
    {
        auto* s = static_cast<OggSource*>(self);
        if (s->m_fromServices) return XQAL_FilesystemFunctions().seek(s->m_handle, offset, origin);
        return fseeko(static_cast<FILE*>(s->m_handle), offset, origin);
    }
    static long FileTell(void* self)
    {
        auto* s = static_cast<OggSource*>(self);
        if (s->m_fromServices) return static_cast<long>(XQAL_FilesystemFunctions().tell(s->m_handle));
        return static_cast<long>(ftello(static_cast<FILE*>(s->m_handle)));
    }

    // ---- memory ----
    static size_t MemoryRead(void* into, size_t size, size_t count, void* self)
    {
        auto* s = static_cast<OggSource*>(self);
        // Guards the division below.
        if (size == 0) return 0;
        const size_t left = s->m_length - s->m_position;
        // Copies whole items only, as fread does: with 10 bytes left, 5 items of 4 bytes give 2
        // items, and the last 2 bytes stay unread.
        const size_t n = std::min(left / size, count) * size;
        if (n == 0) return 0;
        std::memcpy(into, s->m_data + s->m_position, n);
        s->m_position += static_cast<uint32_t>(n);
        return n / size;
    }
    static int MemorySeek(void* self, ogg_int64_t offset, int origin)
    {
        auto* s = static_cast<OggSource*>(self);
        int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? s->m_position : s->m_length;
        const int64_t target = base + offset;
        // The position just past the last byte is allowed, and vorbisfile seeks there to learn the
        // length. A target outside the data moves to the end and fails, so a read after it gets
        // nothing.
        if (target < 0 || target > static_cast<int64_t>(s->m_length)) {
            s->m_position = s->m_length;
            return -1;
        }
        s->m_position = static_cast<uint32_t>(target);
        return 0;
    }
    static long MemoryTell(void* self) { return static_cast<long>(static_cast<OggSource*>(self)->m_position); }
};

namespace {

// The file is closed by the source itself, once, whether or not the decoder opened.
const ov_callbacks kFileCallbacks = {OggSourceCallbacks::FileRead, OggSourceCallbacks::FileSeek, nullptr,
                                     OggSourceCallbacks::FileTell};
const ov_callbacks kMemoryCallbacks = {OggSourceCallbacks::MemoryRead, OggSourceCallbacks::MemorySeek, nullptr,
                                       OggSourceCallbacks::MemoryTell};

}  // namespace

OggSource::Open OggSource::OpenSound(const OggSoundRef& sound, int32_t* code)
{
    Clear();
    *code = 0;
    const ov_callbacks* callbacks = &kMemoryCallbacks;
    if (sound.FromFile()) {
        const XQALFilesystemFunctions& files = XQAL_FilesystemFunctions();
        m_fromServices = files.open != nullptr;
        m_handle = m_fromServices ? files.open(sound.fileName.c_str()) : std::fopen(sound.fileName.c_str(), "rb");
        if (!m_handle) return Open::NoFile;
        callbacks = &kFileCallbacks;
    } else {
        // Only the pointer is kept, so the bytes must outlive the open source.
        m_data = sound.data;
        m_length = sound.length;
        m_position = 0;
    }
    // vorbisfile keeps this pointer for its callbacks, so the object must stay at its address
    // while open.
    const int result = ov_open_callbacks(this, &m_file, nullptr, 0, *callbacks);
    if (result < 0) {
        *code = result;
        // m_open is still false here, so this closes the file handle and skips ov_clear.
        Clear();
        return Open::BadStream;
    }
    m_open = true;
    const vorbis_info* info = ov_info(&m_file, -1);
    // Without stream info the channels are 0, and DecodeBuffer then returns 0 at once.
    m_channels = info ? info->channels : 0;
    m_rate = info ? static_cast<int32_t>(info->rate) : 0;
    return Open::Ok;
}

// The decoder goes before the handle it reads through. The reset fields make a repeated call
// harmless.
void OggSource::Clear()
{
    if (m_open) ov_clear(&m_file);
    m_open = false;
    if (m_handle) {
        if (m_fromServices) {
            XQAL_FilesystemFunctions().close(m_handle);
        } else {
            std::fclose(static_cast<FILE*>(m_handle));
        }
    }
    m_handle = nullptr;
    m_data = nullptr;
    m_length = m_position = 0;
    m_channels = m_rate = 0;
}

// Asks for little-endian, signed 16-bit samples. The result is the bytes read, 0 at the end or a
// negative code. One call may give less than asked, which is why DecodeBuffer loops.
long OggSource::Read(void* into, int32_t bytes)
{
    if (!m_open) return OV_EINVAL;
    int section = 0;
    return ov_read(&m_file, static_cast<char*>(into), bytes, 0, 2, 1, &section);
}

int64_t OggSource::TimeTotalMs()
{
    const double seconds = ov_time_total(&m_file, -1);
    // A negative value is an error code and is passed on unscaled: -131 stays -131, while 1.5 s
    // becomes 1500.
    return seconds < 0 ? Real_ToIntSaturated<int64_t>(seconds) : Real_ToIntSaturated<int64_t>(seconds * 1000.0);
}

int32_t OggSource::SeekToEnd()
{
    // A raw seek to the last byte still leaves the last page's samples to decode; the end in
    // samples leaves none.
    const int64_t frames = ov_pcm_total(&m_file, -1);
    // Falls back to the raw seek when the total is unknown or the sample seek fails. 0 means
    // success.
    if (frames >= 0 && ov_pcm_seek(&m_file, frames) == 0) return 0;
    const int64_t end = ov_raw_total(&m_file, -1);
    return end < 0 ? static_cast<int32_t>(end) : ov_raw_seek(&m_file, end);
}
