/*
 * Maps a kind number to a concrete effect and builds it in shared ownership. Callers enter through
 * Audio_MakeEffect, which runs Make and turns a failed allocation into the same empty pointer that
 * an unknown kind gives. The two cases look alike to a caller, who has to test the result before
 * use.
 */
#include "Files/Sound/Effects/EffectFactory.h"

#include <new>

#include "Files/Sound/Effects/BitcrusherEffect.h"
#include "Files/Sound/Effects/CompressorEffect.h"
#include "Files/Sound/Effects/DelayEffect.h"
#include "Files/Sound/Effects/EQEffect.h"
#include "Files/Sound/Effects/FilterEffects.h"
#include "Files/Sound/Effects/GainEffect.h"
#include "Files/Sound/Effects/Reverb1Effect.h"
#include "Files/Sound/Effects/TremoloEffect.h"

namespace {

// The delay, compressor and filters take the format because their constructors derive a line
// length or coefficients from the sample rate. A new kind needs its own case here, or it comes
// back empty.
std::shared_ptr<AudioEffect> Make(int32_t kind, std::span<const double> v, const DeviceFormat& format) {
    switch (kind) {
        case AudioEffectKind_Bitcrusher: return std::make_shared<BitcrusherEffect>(v);
        case AudioEffectKind_Delay: return std::make_shared<DelayEffect>(v, format);
        case AudioEffectKind_Gain: return std::make_shared<GainEffect>(v);
        case AudioEffectKind_HPF2: return std::make_shared<HPF2Effect>(v, format);
        case AudioEffectKind_LPF2: return std::make_shared<LPF2Effect>(v, format);
        case AudioEffectKind_Reverb1: return std::make_shared<Reverb1Effect>(v);
        case AudioEffectKind_Tremolo: return std::make_shared<TremoloEffect>(v, format);
        case AudioEffectKind_PeakEQ: return std::make_shared<PeakEQEffect>(v, format);
        case AudioEffectKind_HiShelf: return std::make_shared<HiShelfEffect>(v, format);
        case AudioEffectKind_LoShelf: return std::make_shared<LoShelfEffect>(v, format);
        case AudioEffectKind_EQ: return std::make_shared<EQEffect>(v);
        case AudioEffectKind_Compressor: return std::make_shared<CompressorEffect>(v, format);
        default: return {};
    }
}

}  // namespace

std::shared_ptr<AudioEffect> Audio_MakeEffect(int32_t kind, std::span<const double> values, const DeviceFormat& format) {
    // Constructors allocate too, as the delay does for its line, so the guard covers more than the
    // object itself. Other exceptions pass through.
    try {
        return Make(kind, values, format);
    } catch (const std::bad_alloc&) {
        // The allocator has reported the size it could not get.
        return {};
    }
}
