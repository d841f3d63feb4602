#include "Files/Sound/Assets/Audio_Sound.h"

#include <algorithm>
#include <cstring>

void CSound::SetKind(int32_t kind) {
    streamed = compressed = decompressOnLoad = 0;
    if (kind < SOUND_KIND_STREAMED_FILE) {
        // The older codes: any positive one plays through the Ogg layer.
        streamed = compressed = kind > 0 ? 1 : 0;
        return;
    }
    switch (kind) {
    case SOUND_KIND_STREAMED_FILE: streamed = compressed = 1; break;
    case SOUND_KIND_OGG_STREAMED: compressed = 1; break;
    case SOUND_KIND_OGG_DECODED: decompressOnLoad = 1; break;
    default: break;  // a WAVE image, and every later code
    }
}

uint32_t CSound::ImageLength() const {
    if (!audioImage) return 0;
    uint32_t length = 0;
    std::memcpy(&length, audioImage, 4);
    return length;
}

void CSound::SetLoopStart(double seconds) {
    double value = seconds > 0.0 ? seconds : 0.0;
    // A length not known yet (-1) holds the points at 0, never below.
    value = std::min(value, std::max(LoopEndOrLength(), 0.0));
    loopStart = value;
}

void CSound::SetLoopEnd(double seconds) {
    double value = seconds <= 0.0 ? 0.0 : std::max(seconds, loopStart);
    value = std::min(value, std::max(static_cast<double>(length), 0.0));
    loopEnd = value;
}
