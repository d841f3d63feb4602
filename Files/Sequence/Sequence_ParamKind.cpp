/*
 * Turns names and numbers of parameter tracks into kinds. A track's name is looked up in one
 * constant table that lists names in order, several of them sharing a kind. An audio-effect
 * sub-type, itself one of those kinds, is then mapped to the number the audio engine uses. Neither
 * function keeps state.
 */
#include "Files/Sequence/Sequence_ParamKind.h"

#include <strings.h>

#include "Files/Code/Values/Code_Error.h"

namespace {

struct KindName {
    const char* name;
    // A plain integer rather than the enum, because the audio effects between the bitcrusher and
    // the tremolo (36 to 44) have no enumerator.
    int32_t kind;
};

// In the order the names are tried.
const KindName kNames[] = {
    {"position", PARAM_POSITION},
    {"scale", PARAM_SCALE},
    {"gain", PARAM_GAIN},
    {"pitch", PARAM_PITCH},
    {"falloff", PARAM_FALLOFF},
    {"rotation", PARAM_ROTATION},
    {"blend_add", PARAM_BLEND_ADD},
    {"blend_multiply", PARAM_BLEND_MULTIPLY},
    {"mask", PARAM_MASK},
    {"subject", PARAM_SUBJECT},
    {"origin", PARAM_ORIGIN},
    {"image_speed", PARAM_IMAGE_SPEED},
    {"image_index", PARAM_IMAGE_INDEX},
    {"image_angle", PARAM_ROTATION},
    {"image_blend", PARAM_BLEND_MULTIPLY},
    {"frameSize", PARAM_FRAME_SIZE},
    {"characterSpacing", PARAM_CHARACTER_SPACING},
    {"lineSpacing", PARAM_LINE_SPACING},
    {"paragraphSpacing", PARAM_PARAGRAPH_SPACING},
    {"frame_size", PARAM_FRAME_SIZE},
    {"character_spacing", PARAM_CHARACTER_SPACING},
    {"line_spacing", PARAM_LINE_SPACING},
    {"paragraph_spacing", PARAM_PARAGRAPH_SPACING},
    {"texteffect_thickness", PARAM_TEXT_THICKNESS},
    {"texteffect_coreColour", PARAM_TEXT_CORE_COLOUR},
    {"texteffect_glowStart", PARAM_TEXT_GLOW_START},
    {"texteffect_glowEnd", PARAM_TEXT_GLOW_END},
    {"texteffect_glowColour", PARAM_TEXT_GLOW_COLOUR},
    {"texteffect_outlineDist", PARAM_TEXT_OUTLINE_DIST},
    {"texteffect_outlineColour", PARAM_TEXT_OUTLINE_COLOUR},
    {"textEffect_shadowSoftness", PARAM_TEXT_SHADOW_SOFTNESS},
    {"textEffect_shadowOffset", PARAM_TEXT_SHADOW_OFFSET},
    {"textEffect_shadowColour", PARAM_TEXT_SHADOW_COLOUR},
    {"audioEffect_bus", PARAM_AUDIO_BUS},
    {"audioEffect_bitcrusher", 35},
    {"audioEffect_compressor", 36},
    {"audioEffect_delay", 37},
    {"audioEffect_gain", 38},
    {"audioEffect_hishelf", 39},
    {"audioEffect_hpf2", 40},
    {"audioEffect_loshelf", 41},
    {"audioEffect_lpf2", 42},
    {"audioEffect_peakeq", 43},
    {"audioEffect_reverb1", 44},
    {"audioEffect_tremolo", 45},
};

}  // namespace

// A linear scan that ignores letter case but not underscores, which is why both "frameSize" and
// "frame_size" are listed, each giving 20. A null or empty name gives PARAM_NONE without a scan.
int32_t SequenceParamKind_FromName(const char* name) {
    if (name == nullptr || name[0] == '\0') return PARAM_NONE;
    for (const KindName& k : kNames)
        if (strcasecmp(name, k.name) == 0) return k.kind;
    return PARAM_NONE;
}

// Maps by position: sub-type 35 is entry 0 and gives 0, 36 gives 11, 38 gives 2 and 45 gives 6. An
// effect added to the name table needs an entry at the matching place here.
int32_t AudioEffectKindFromTrackSubType(int32_t subType) {
    // The sub-types run through the effect names alphabetically; the engine numbers them its own way.
    static constexpr int32_t kKinds[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
    // Keeps the index below within 0 to 10. PARAM_AUDIO_BUS (34) is refused too, as a bus is not
    // an effect.
    if (subType < PARAM_AUDIO_BITCRUSHER || subType > PARAM_AUDIO_TREMOLO) {
        ReportRuntimeError("Unsupported audio effect track type");
        return -1;
    }
    return kKinds[subType - PARAM_AUDIO_BITCRUSHER];
}
