// The parameter kind of a parameter track: what it drives, told by the track's name.
#pragma once

#include <cstdint>

enum SequenceParamKind : int32_t {
    PARAM_NONE = 0,
    PARAM_GAIN = 5,
    PARAM_PITCH = 6,
    PARAM_FALLOFF = 7,
    PARAM_ROTATION = 8,
    PARAM_BLEND_ADD = 9,
    PARAM_BLEND_MULTIPLY = 10,
    PARAM_MASK = 12,
    PARAM_SUBJECT = 13,
    PARAM_POSITION = 14,
    PARAM_SCALE = 15,
    PARAM_ORIGIN = 16,
    PARAM_IMAGE_SPEED = 17,
    PARAM_IMAGE_INDEX = 18,
    PARAM_FRAME_SIZE = 20,
    PARAM_CHARACTER_SPACING = 21,
    PARAM_LINE_SPACING = 22,
    PARAM_PARAGRAPH_SPACING = 23,
    PARAM_TEXT_THICKNESS = 24,
    PARAM_TEXT_CORE_COLOUR = 25,
    PARAM_TEXT_GLOW_START = 26,
    PARAM_TEXT_GLOW_END = 27,
    PARAM_TEXT_GLOW_COLOUR = 28,
    PARAM_TEXT_OUTLINE_DIST = 29,
    PARAM_TEXT_OUTLINE_COLOUR = 30,
    PARAM_TEXT_SHADOW_SOFTNESS = 31,
    PARAM_TEXT_SHADOW_OFFSET = 32,
    PARAM_TEXT_SHADOW_COLOUR = 33,
    PARAM_AUDIO_BUS = 34,
    PARAM_AUDIO_BITCRUSHER = 35,
    PARAM_AUDIO_TREMOLO = 45,
};

// The kind a track named NAME drives: the first name of the table that matches, in any letter
// case; 0 for none.
int32_t SequenceParamKind_FromName(const char* name);

// The audio engine's effect kind that an audio-effect track's sub-type names; -1, after the
// run-time error, for a sub-type that names none.
int32_t AudioEffectKindFromTrackSubType(int32_t subType);
