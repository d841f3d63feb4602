/*
 * Checks the gain per output channel and the pitch that a source gets from its place, cone,
 * velocity and listener, against tables of worked numbers. Most tests build a scene, which makes
 * the speaker layout for one output format and holds a context and a source. They change fields on
 * these and then ask for the gains, which are worked out anew on each call, so one scene can be
 * moved and asked again. The tests of speaker maps, direction indices and the layout setting call
 * the layout code directly, with no source at all.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Spatialisation.h"

namespace {

// The square root of one half: two speakers sharing a sound equally at this gain add up to full
// power, 0.5 + 0.5 = 1.
constexpr float kHalfPower = 0.70710677f;

// The context, source and layout keep their defaults except where a test sets a field, so each
// test shows just the values its expected numbers rest on.
struct Scene {
    Scene(int32_t format = AL_FORMAT_STEREO16) : context(nullptr) { BuildSpeakerLayout(format, layout); }
    // The params start fresh on every call, so no gain is left over from an earlier position. The
    // source's own gain is passed as a separate argument beside the source.
    SourceParams Gains(bool panning = true)
    {
        SourceParams params;
        ComputeSourceGains(source, context, layout, source.gain, params, panning);
        return params;
    }
    void At(float x, float y, float z)
    {
        source.position[0] = x;
        source.position[1] = y;
        source.position[2] = z;
    }
    XQALContext context;
    XQALSource source;
    SpeakerLayout layout;
};

// Dividing by the gain at distance 1 leaves only the fall-off. With rolloff 2 at distance 5,
// inverse gives 1 / (1 + 2 x 4) = 0.111, linear 1 - 2 x 4/9 = 0.111 and exponent 5^-2 = 0.04. The
// scaled rows fit a further factor that reaches zero at the maximum distance: at 5 with rolloff 1,
// 0.2 x (5/9)^(5/10) = 0.149071.
TEST(XQALDistance, EachModelFollowsItsRatioTable)
{
    // From distance_reference.py: gain at 0.5, 2, 5, 10 and 20 over the gain at the reference
    // distance 1, maximum distance 10.
    struct Row {
        int32_t model;
        float rolloff;
        double ratio[5];
    } rows[] = {
        {AL_INVERSE_DISTANCE, 1, {1, 0.5, 0.2, 0.1, 0.05}},
        {AL_INVERSE_DISTANCE_CLAMPED, 1, {1, 0.5, 0.2, 0.1, 0.1}},
        {AL_LINEAR_DISTANCE, 1, {1, 0.888888889, 0.555555556, 0, 0}},
        {AL_LINEAR_DISTANCE_CLAMPED, 1, {1, 0.888888889, 0.555555556, 0, 0}},
        {AL_EXPONENT_DISTANCE, 1, {1, 0.5, 0.2, 0.1, 0.05}},
        {AL_EXPONENT_DISTANCE_CLAMPED, 1, {1, 0.5, 0.2, 0.1, 0.1}},
        {AL_INVERSE_DISTANCE_SCALED, 1, {1, 0.488359342, 0.149071198, 0, 0}},
        {AL_EXPONENT_DISTANCE_SCALED, 1, {1, 0.488359342, 0.149071198, 0, 0}},
        {AL_NONE, 1, {1, 1, 1, 1, 1}},
        {AL_INVERSE_DISTANCE, 2, {1, 0.333333333, 0.111111111, 0.0526315789, 0.0256410256}},
        {AL_INVERSE_DISTANCE_CLAMPED, 2, {1, 0.333333333, 0.111111111, 0.0526315789, 0.0526315789}},
        {AL_LINEAR_DISTANCE, 2, {1, 0.777777778, 0.111111111, 0, 0}},
        {AL_LINEAR_DISTANCE_CLAMPED, 2, {1, 0.777777778, 0.111111111, 0, 0}},
        {AL_EXPONENT_DISTANCE, 2, {1, 0.25, 0.04, 0.01, 0.0025}},
        {AL_EXPONENT_DISTANCE_CLAMPED, 2, {1, 0.25, 0.04, 0.01, 0.01}},
        {AL_INVERSE_DISTANCE_SCALED, 2, {1, 0.325572895, 0.0828173325, 0, 0}},
        {AL_EXPONENT_DISTANCE_SCALED, 2, {1, 0.244179671, 0.0298142397, 0, 0}},
    };
    // 0.5 lies inside the reference distance, where every row expects no boost. 20 lies past the
    // maximum, and is the only distance here that tells the clamped inverse and exponent models
    // from the unclamped ones.
    const float distances[] = {0.5f, 2.0f, 5.0f, 10.0f, 20.0f};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.model << std::dec << " rolloff " << row.rolloff);
        Scene scene;
        // A direct source is not panned: its gain goes whole to the first two channels, so
        // gains[0] is the distance gain with no pan factor in it.
        scene.source.direct = true;
        scene.source.distanceModel = row.model;
        scene.source.rolloffFactor = row.rolloff;
        scene.source.maxDistance = 10.0f;
        scene.At(0, 0, -1);
        const float atReference = scene.Gains().gains[0];
        for (int i = 0; i < 5; ++i) {
            scene.At(0, 0, -distances[i]);
            EXPECT_NEAR(scene.Gains().gains[0] / atReference, row.ratio[i], 2e-6) << distances[i];
        }
    }
}

// The order matters: the limits act on the source's gain, and the listener's gain scales the
// result afterwards. 0.008 is raised to 0.3, then halved to 0.15; with the listener applied first,
// the minimum would bring it back to 0.3.
TEST(XQALDistance, GainIsHeldBetweenTheSourcesLimitsAndScaledByTheListener)
{
    Scene scene;
    scene.source.direct = true;
    scene.source.gain = 0.8f;
    scene.source.minGain = 0.3f;
    scene.At(0, 0, -100);  // inverse clamped: 0.01 x 0.8, held up at 0.3
    scene.context.listener.gain = 0.5f;
    const SourceParams params = scene.Gains();
    EXPECT_FLOAT_EQ(params.gains[0], 0.15f);
    EXPECT_FLOAT_EQ(params.gains[1], 0.15f);
    // A direct source reaches the first two channels only, even when a minimum gain is set.
    EXPECT_EQ(params.gains[2], 0.0f);
    EXPECT_EQ(params.pitchMultiplier, 1.0f);
}

// The expected numbers put the two speakers at 90 degrees left and right, with the arc between
// them mapped onto a quarter circle. For 45 degrees right, (45 + 90) / 180 x 90 = 67.5 degrees, so
// left is cos 67.5 = 0.3827 and right is sin 67.5 = 0.9239. The arc behind mirrors the one ahead.
TEST(XQALPanning, StereoPanLawAroundTheListener)
{
    struct Row {
        float x, z;
        float left, right;
    } rows[] = {
        {0, -1, kHalfPower, kHalfPower},  // ahead
        {1, 0, 0.0f, 1.0f},               // right
        {-1, 0, 1.0f, 0.0f},              // left
        {0, 1, kHalfPower, kHalfPower},   // behind
        {1, -1, 0.38268343f, 0.92387953f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << "," << row.z);
        Scene scene;
        scene.source.distanceModel = AL_NONE;
        // The diagonal row has length 1.414, so directions are normalised to put every row at the
        // same distance of 3.
        const float length = std::sqrt(row.x * row.x + row.z * row.z);
        scene.At(row.x / length * 3, 0, row.z / length * 3);  // beyond the reference: w = 1
        const SourceParams params = scene.Gains();
        EXPECT_NEAR(params.gains[0], row.left, 1e-6f);
        EXPECT_NEAR(params.gains[1], row.right, 1e-6f);
    }
}

// Inside the reference distance the panned gain is blended with an even spread, by distance over
// reference. This keeps the sound from jumping between speakers as a source passes through the
// listener.
TEST(XQALPanning, NearTheListenerTheGainSpreadsEvenly)
{
    Scene quad(AL_FORMAT_QUAD16);
    quad.source.distanceModel = AL_NONE;
    const SourceParams atListener = quad.Gains();
    // The source is at the listener, so there is no direction to pan to. Each of the four speakers
    // gets 1 / sqrt(4) = 0.5, which keeps the total power at 1.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(atListener.gains[i], 0.5f) << i;

    // Half the reference distance to the right: half panned, half spread.
    quad.At(0.5f, 0, 0);
    const SourceParams half = quad.Gains();
    // The unpanned half of the gain times the even share of four speakers, 0.5 x 0.5 = 0.25. The
    // left speakers get just this, the right ones 0.5 x 0.7071 + 0.25 = 0.6036.
    const float spread = 0.5f * 0.5f;
    EXPECT_NEAR(half.gains[1], 0.5f * kHalfPower + spread, 1e-6f);  // front-right at 45 degrees
    EXPECT_NEAR(half.gains[3], 0.5f * kHalfPower + spread, 1e-6f);  // back-right at 135
    EXPECT_NEAR(half.gains[0], spread, 1e-6f);

    // Panning off: every channel gets the whole gain.
    const SourceParams flat = quad.Gains(false);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(flat.gains[i], 1.0f) << i;
}

// The source is hard left at distance 5, so a panned channel would depend on that direction. The
// low-frequency channel takes only the distance gain, 0.6 / 5 = 0.12.
TEST(XQALPanning, TheLowFrequencyChannelGetsEverySourceWhole)
{
    for (int32_t format : {AL_FORMAT_51CHN16, AL_FORMAT_61CHN32, AL_FORMAT_71CHN16}) {
        Scene scene(format);
        scene.source.gain = 0.6f;
        scene.At(-5, 0, 0);
        const SourceParams params = scene.Gains();
        EXPECT_EQ(scene.layout.speakerMap[3], kSpeakerLFE);
        EXPECT_FLOAT_EQ(params.gains[3], 0.6f / 5.0f) << std::hex << format;
    }
}

// The position in the map is the output channel, and the value there is the speaker that feeds it.
// The sample type in a format's name does not alter its map, so the rows mix 16-bit, 32-bit and
// float formats.
TEST(XQALPanning, SpeakerMapsAreInOutputOrder)
{
    struct Row {
        int32_t format;
        int32_t gainChannels;
        std::vector<int32_t> map;
    } rows[] = {
        {AL_FORMAT_MONO16, 1, {kSpeakerFrontCenter}},
        {AL_FORMAT_STEREO_FLOAT32, 2, {kSpeakerFrontLeft, kSpeakerFrontRight}},
        {AL_FORMAT_QUAD32, 4, {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight}},
        {AL_FORMAT_51CHN16, 6,
         {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLFE, kSpeakerBackLeft, kSpeakerBackRight}},
        {AL_FORMAT_61CHN16, 7,
         {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLFE, kSpeakerBackCenter,
          kSpeakerSideLeft, kSpeakerSideRight}},
        {AL_FORMAT_71CHN32, 8,
         {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLFE, kSpeakerBackLeft,
          kSpeakerBackRight, kSpeakerSideLeft, kSpeakerSideRight}},
    };
    for (const Row& row : rows) {
        SpeakerLayout layout;
        BuildSpeakerLayout(row.format, layout);
        EXPECT_EQ(layout.gainChannelCount, row.gainChannels);
        EXPECT_EQ(std::vector<int32_t>(layout.speakerMap, layout.speakerMap + row.map.size()), row.map)
            << std::hex << row.format;
        // Every direction is heard somewhere, at full power.
        for (int p = 0; p < kPanningSteps; p += 37) {
            // Power is the sum of the squared gains, so a sound keeps its loudness as it moves
            // between speakers.
            float power = 0;
            for (float g : layout.panning[p]) power += g * g;
            EXPECT_NEAR(power, 1.0f, 1e-5f) << p;
        }
    }
}

// The index runs clockwise from straight ahead, re pointing ahead and im to the right, at 128
// steps per quarter turn. Negative angles wrap to the upper half, so (0, -1) gives 384 and not
// -128. The zero vector has no angle and gives 0.
TEST(XQALPanning, IndexOfADirection)
{
    struct Row {
        float re, im;
        int32_t step;
    } rows[] = {{1, 0, 0}, {0, 1, 128}, {-1, 0, 256}, {0, -1, 384}, {1, 1, 64}, {1, -1, 448}, {0, 0, 0}, {-1, 1, 192}};
    for (const Row& row : rows) EXPECT_EQ(PanningIndex(row.re, row.im), row.step) << row.re << "," << row.im;
}

// A setting is a comma-separated list of speaker and angle, by short or long name, with spaces
// allowed around each part. A bad angle skips that entry, while an unknown name ends the parse.
TEST(XQALPanning, TheLayoutSettingMovesSpeakers)
{
    SpeakerLayout layout;
    testing::internal::CaptureStdout();
    BuildSpeakerLayout(AL_FORMAT_STEREO16, layout, " fl = -45 , front-right=45, fc=10");
    const std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, "");  // a speaker the layout lacks is ignored
    EXPECT_FLOAT_EQ(layout.panning[64][kSpeakerFrontRight], 1.0f);  // 45 degrees: on the speaker
    // Ahead is midway between -45 and 45, so the two speakers share it equally.
    EXPECT_NEAR(layout.panning[0][kSpeakerFrontLeft], kHalfPower, 1e-6f);

    testing::internal::CaptureStdout();
    // With fl moved to -10, straight ahead would lie much nearer to it than to the right speaker,
    // and its gain at step 0 would rise above half power.
    BuildSpeakerLayout(AL_FORMAT_STEREO16, layout, "fr=200, left=3, fl=-10");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid angle for speaker \"fr\": 200\nUnknown speaker for layout: \"left\"\n");
    // Both stay where they were: the parse ended before fl.
    EXPECT_NEAR(layout.panning[0][kSpeakerFrontLeft], kHalfPower, 1e-6f);
}

// The angle off the source's axis is compared with the cone angles as they stand, not with their
// halves. 135 degrees lies midway between 90 and 180, so the gain is 1 + (0.25 - 1) x 0.5 = 0.625.
// The direction (1, 0, -1) is not of unit length, so the result also depends on it being
// normalised.
TEST(XQALCone, OutsideTheInnerConeTheGainFallsToTheOuterGain)
{
    struct Row {
        float inner, outer, outerGain;
        float facing[3];
        float expected;
    } rows[] = {
        {360, 360, 0.0f, {0, 0, 1}, 1.0f},        // the default cone hears every direction
        {90, 180, 0.25f, {0, 0, -1}, 0.25f},      // facing away: 180 degrees off
        {90, 180, 0.25f, {1, 0, -1}, 0.625f},     // 135 degrees: half way
        {90, 180, 0.25f, {0, 0, 1}, 1.0f},        // facing the listener
        {30, 60, 0.5f, {1, 0, 0}, 0.5f},          // 90 degrees: beyond the outer cone
    };
    for (const Row& row : rows) {
        Scene scene;
        scene.source.direct = true;
        scene.source.distanceModel = AL_NONE;
        // The listener stays at the origin, so a source facing +z from here points straight at it.
        scene.At(0, 0, -2);
        scene.source.coneInnerAngle = row.inner;
        scene.source.coneOuterAngle = row.outer;
        scene.source.coneOuterGain = row.outerGain;
        std::copy(row.facing, row.facing + 3, scene.source.direction);
        EXPECT_NEAR(scene.Gains().gains[0], row.expected, 1e-6f) << row.inner << " " << row.outer;
    }
}

// The source sits at z = -10, so a positive z velocity closes the distance, as does a negative one
// for the listener. A source at 34.33 gives 343.3 / 308.97 = 1.111. The last row shows the limit:
// 1000 is held to 342.3, one below the speed of sound, so the divisor is 1 and never zero or
// negative.
TEST(XQALDoppler, PitchFollowsTheClosingSpeed)
{
    struct Row {
        float sourceVelocityZ, listenerVelocityZ, sourceFactor;
        float expected;
    } rows[] = {
        {34.33f, 0, 1, 343.3f / (343.3f - 34.33f)},  // approaching
        {-34.33f, 0, 1, 343.3f / (343.3f + 34.33f)},  // receding
        {0, -34.33f, 1, (343.3f + 34.33f) / 343.3f},  // the listener approaching
        {34.33f, 0, 0, 1.0f},                          // doppler off for this source
        {1000, 0, 1, 343.3f},                          // held below the speed of sound
    };
    for (const Row& row : rows) {
        Scene scene;
        scene.At(0, 0, -10);
        scene.source.velocity[2] = row.sourceVelocityZ;
        scene.context.listener.velocity[2] = row.listenerVelocityZ;
        scene.source.dopplerFactor = row.sourceFactor;
        EXPECT_NEAR(scene.Gains().pitchMultiplier, row.expected, 1e-4f) << row.sourceVelocityZ;
    }
}

// A source's position is turned into the listener's space before panning. Every position used here
// is at least the reference distance away, so no even spread blurs the result.
TEST(XQALListenerSpace, TheListenersOrientationTurnsTheScene)
{
    Scene scene;
    scene.source.distanceModel = AL_NONE;
    scene.At(10, 0, 5);
    // The listener at (10, 0, 0) looking down +z: the source is straight ahead.
    scene.context.listener.position[0] = 10;
    scene.context.listener.at[2] = 1;
    SourceParams params = scene.Gains();
    EXPECT_NEAR(params.gains[0], kHalfPower, 1e-6f);
    EXPECT_NEAR(params.gains[1], kHalfPower, 1e-6f);
    // Looking down +x instead, the source is on the right.
    scene.context.listener.at[2] = 0;
    // Looking along +x with y up, the listener has +z on the right.
    scene.context.listener.at[0] = 1;
    scene.context.listener.position[0] = 0;
    scene.At(0, 0, 5);
    params = scene.Gains();
    EXPECT_NEAR(params.gains[1], 1.0f, 1e-6f);
    // A relative source ignores the listener altogether.
    scene.source.relative = true;
    scene.At(-3, 0, 0);
    EXPECT_NEAR(scene.Gains().gains[0], 1.0f, 1e-6f);
}

}  // namespace
