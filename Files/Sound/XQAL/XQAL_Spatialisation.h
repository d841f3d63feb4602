// Speaker layouts and source spatialisation: each output device's speakers and panning table,
// and each playing source's gain on every output channel and doppler pitch, once per block.
#pragma once

#include <cstdint>

class XQALContext;
struct XQALSource;
struct SourceParams;

enum XQALSpeaker : int32_t {
    kSpeakerFrontLeft = 0,
    kSpeakerFrontRight = 1,
    kSpeakerFrontCenter = 2,
    kSpeakerLFE = 3,
    kSpeakerBackLeft = 4,
    kSpeakerBackRight = 5,
    kSpeakerBackCenter = 6,
    kSpeakerSideLeft = 7,
    kSpeakerSideRight = 8,
};

constexpr int32_t kPanningSteps = 512;

// Held by each output device; built once when it opens and fixed while it lives.
struct SpeakerLayout {
    int32_t gainChannelCount = 2;
    // Entry i: the speaker of output channel i (after the format update; in angle order before).
    int32_t speakerMap[9] = {};
    // Row p: the gain of each speaker for a sound arriving from azimuth step p.
    float panning[kPanningSteps][9] = {};
};

// Fills the speaker map (in angle order), the gain channel count and the panning table for a
// device format, then puts the map into output-channel order. layoutText is the "layout"
// setting (speaker = angle, ...); null or empty keeps the standard angles.
void BuildSpeakerLayout(int32_t format, SpeakerLayout& layout, const char* layoutText = nullptr);
// Rewrites the speaker map into the output-channel order of the format.
void SpeakerLayout_FormatUpdate(int32_t format, SpeakerLayout& layout);

// The parameters of one source for this block: distance, cone, gain limits and listener gain,
// then panning across the layout's speakers (or one gain everywhere for a direct source or when
// panning is off) and the doppler pitch factor.
void ComputeSourceGains(const XQALSource& source, const XQALContext& context, const SpeakerLayout& layout,
                        float gain, SourceParams& params, bool panning);
// The attenuation of a distance model at distance d, before gain and cone; exposed for tests.
double XQAL_DistanceAttenuation(int32_t model, double d, double referenceDistance, double maxDistance,
                                double rolloff);
// The azimuth step (0-511) of a listener-space direction given as (-z, x).
int32_t PanningIndex(float re, float im);
