/*
 * Works out how loud a source is in each output channel and how far Doppler shifts its pitch.
 * BuildSpeakerLayout comes first: it turns a device format, and optional text with other speaker
 * angles, into a channel map and a table of speaker gains per direction. ComputeSourceGains then
 * moves a source into listener space, applies distance and cone, and picks a table row through
 * PanningIndex. StepAzimuth undoes the mapping of PanningIndex, so the two must change together or
 * sounds come from the wrong direction.
 */
#include "Files/Sound/XQAL/XQAL_Spatialisation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/XQAL/XQAL_Context.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Angles are measured from straight ahead, negative to the left and positive to the right, within
// -180 to 180.
struct SpeakerAngle {
    int32_t speaker;
    double degrees;
};

// The standard layouts in angle order; LFE is appended after them and takes no part in panning.
struct LayoutInfo {
    // Leaves out the LFE channel: 5.1 has a count of 5 with lfe set, which gives six output
    // channels.
    int32_t count;
    SpeakerAngle speakers[8];
    bool lfe;
};

bool FormatLayout(int32_t format, LayoutInfo& out)
{
    switch (format) {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_MONO_FLOAT32: out = {1, {{kSpeakerFrontCenter, 0}}, false}; return true;
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    // Placed at the far sides, so the front arc spans 180 degrees and a source straight ahead gets
    // cos 45 = 0.707 in both channels.
    case AL_FORMAT_STEREO_FLOAT32: out = {2, {{kSpeakerFrontLeft, -90}, {kSpeakerFrontRight, 90}}, false}; return true;
    case AL_FORMAT_QUAD8:
    case AL_FORMAT_QUAD16:
    case AL_FORMAT_QUAD32:
        out = {4, {{kSpeakerBackLeft, -135}, {kSpeakerFrontLeft, -45}, {kSpeakerFrontRight, 45}, {kSpeakerBackRight, 135}},
               false};
        return true;
    case AL_FORMAT_51CHN8:
    case AL_FORMAT_51CHN16:
    case AL_FORMAT_51CHN32:
        out = {5,
               {{kSpeakerBackLeft, -110}, {kSpeakerFrontLeft, -30}, {kSpeakerFrontCenter, 0}, {kSpeakerFrontRight, 30},
                {kSpeakerBackRight, 110}},
               true};
        return true;
    case AL_FORMAT_61CHN8:
    case AL_FORMAT_61CHN16:
    case AL_FORMAT_61CHN32:
        out = {6,
               {{kSpeakerSideLeft, -90}, {kSpeakerFrontLeft, -30}, {kSpeakerFrontCenter, 0}, {kSpeakerFrontRight, 30},
                {kSpeakerSideRight, 90}, {kSpeakerBackCenter, 180}},
               true};
        return true;
    case AL_FORMAT_71CHN8:
    case AL_FORMAT_71CHN16:
    case AL_FORMAT_71CHN32:
        out = {7,
               {{kSpeakerBackLeft, -150}, {kSpeakerSideLeft, -90}, {kSpeakerFrontLeft, -30}, {kSpeakerFrontCenter, 0},
                {kSpeakerFrontRight, 30}, {kSpeakerSideRight, 90}, {kSpeakerBackRight, 150}},
               true};
        return true;
    default: return false;
    }
}

int32_t SpeakerByName(const char* name)
{
    static const struct {
        const char* longName;
        const char* shortName;
        int32_t speaker;
    } kNames[] = {
        {"front-left", "fl", kSpeakerFrontLeft},   {"front-right", "fr", kSpeakerFrontRight},
        {"front-center", "fc", kSpeakerFrontCenter}, {"back-left", "bl", kSpeakerBackLeft},
        {"back-right", "br", kSpeakerBackRight},   {"back-center", "bc", kSpeakerBackCenter},
        {"side-left", "sl", kSpeakerSideLeft},     {"side-right", "sr", kSpeakerSideRight},
    };
    for (const auto& entry : kNames)
        if (std::strcmp(name, entry.longName) == 0 || std::strcmp(name, entry.shortName) == 0) return entry.speaker;
    // Matching is exact and case-sensitive. LFE has no name in the table, so text that mentions it
    // counts as unknown.
    return -1;
}

// Narrows the range in place and writes a terminator at its new end, so end must point at a
// writable character.
void Trim(char*& begin, char*& end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    *end = '\0';
}

// Replaces the angles of the layout's speakers from "name = degrees, ..." and sorts them again.
void ApplyLayoutText(const char* key, const char* layoutText, LayoutInfo& layout)
{
    char text[256];
    // A private copy is needed because Trim writes into the text. Anything past 255 characters is
    // cut off.
    std::snprintf(text, sizeof text, "%s", layoutText);
    char* cursor = text;
    while (*cursor) {
        char* entryEnd = std::strchr(cursor, ',');
        char* next = entryEnd ? entryEnd + 1 : cursor + std::strlen(cursor);
        // The last entry has no comma, so it ends at the terminator and next points there too,
        // which ends the loop.
        if (!entryEnd) entryEnd = next;
        char* equals = std::find(cursor, entryEnd, '=');
        char* nameBegin = cursor;
        char* nameEnd = equals;
        char* valueBegin = equals < entryEnd ? equals + 1 : entryEnd;
        char* valueEnd = entryEnd;
        // Trimming overwrites the comma and the equals sign with terminators, which is why next
        // and both ranges are found beforehand. The entry "fl = -45 ," leaves "fl" and "-45".
        Trim(valueBegin, valueEnd);
        Trim(nameBegin, nameEnd);
        const int32_t speaker = SpeakerByName(nameBegin);
        if (speaker < 0) {
            std::printf("Unknown speaker for %s: \"%s\"\n", key, nameBegin);
            // An unknown name ends the parsing, but entries before it stay applied and the sort
            // below still runs. A bad angle only skips its own entry.
            break;
        }
        const long angle = std::strtol(valueBegin, nullptr, 10);
        if (angle < -180 || angle > 180) {
            std::printf("Invalid angle for speaker \"%s\": %ld\n", nameBegin, angle);
        } else {
            // A known speaker that this layout does not have matches nothing and is silently
            // ignored.
            for (int32_t i = 0; i < layout.count; ++i)
                if (layout.speakers[i].speaker == speaker) layout.speakers[i].degrees = static_cast<double>(angle);
        }
        cursor = next;
    }
    // FillPanningTable looks for the pair of neighbours around a direction, so changed angles must
    // be back in ascending order.
    std::stable_sort(layout.speakers, layout.speakers + layout.count,
                     [](const SpeakerAngle& a, const SpeakerAngle& b) { return a.degrees < b.degrees; });
}

// Turns a step from 0 to 511 into radians from -pi up to pi, with 128 steps per quadrant: 64 is 45
// degrees, 128 is 90, 256 is -180 and 448 is -45. Steps are not equal angles: 32 gives
// atan(32/96), about 18.4 degrees.
double StepAzimuth(int32_t p)
{
    const double q = p;
    if (p < 128) return std::atan(q / (128 - q));
    if (p < 256) return kPi / 2 + std::atan((q - 128) / (256 - q));
    if (p < 384) return std::atan((q - 256) / (384 - q)) - kPi;
    return std::atan((q - 384) / (512 - q)) - kPi / 2;
}

// Fills one row per direction, indexed by speaker and not by output channel, so reordering the
// channel map later does not disturb it. At most two speakers sound per row, and their squared
// gains add up to 1.
void FillPanningTable(const LayoutInfo& layout, SpeakerLayout& out)
{
    std::memset(out.panning, 0, sizeof out.panning);
    const int32_t n = layout.count;
    double angles[8];
    for (int32_t i = 0; i < n; ++i) angles[i] = layout.speakers[i].degrees * kPi / 180.0;
    for (int32_t p = 0; p < kPanningSteps; ++p) {
        float* row = out.panning[p];
        if (n == 1) {
            row[layout.speakers[0].speaker] = 1.0f;
            continue;
        }
        double azimuth = StepAzimuth(p);
        bool placed = false;
        for (int32_t s = 0; s + 1 < n && !placed; ++s) {
            // The interval is half open, so a direction exactly on a speaker belongs to one pair
            // only. Two speakers at the same angle form an empty interval, which keeps the
            // division below from dividing by zero.
            if (angles[s] <= azimuth && azimuth < angles[s + 1]) {
                const double alpha = kPi / 2 * (azimuth - angles[s]) / (angles[s + 1] - angles[s]);
                row[layout.speakers[s].speaker] = static_cast<float>(std::cos(alpha));
                row[layout.speakers[s + 1].speaker] = static_cast<float>(std::sin(alpha));
                placed = true;
            }
        }
        if (placed) continue;
        // What is left lies in the arc behind the listener, from the last speaker round to the
        // first. For quad, -180 becomes 180, halfway between 135 and 225, so both back speakers
        // get 0.707.
        if (azimuth < angles[0]) azimuth += 2 * kPi;
        const double alpha = kPi / 2 * (azimuth - angles[n - 1]) / (angles[0] + 2 * kPi - angles[n - 1]);
        row[layout.speakers[n - 1].speaker] = static_cast<float>(std::cos(alpha));
        row[layout.speakers[0].speaker] = static_cast<float>(std::sin(alpha));
    }
}

struct Vec3 {
    double x, y, z;
};
Vec3 Load(const float v[3]) { return {v[0], v[1], v[2]}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Normalised(const Vec3& v)
{
    const double length = std::sqrt(Dot(v, v));
    // Zero length, and NaN as well, gives the zero vector instead of a division by zero.
    if (!(length > 0.0)) return {0, 0, 0};
    return {v.x / length, v.y / length, v.z / length};
}

// Full gain inside the inner angle, outerGain beyond the outer, and a straight line between: inner
// 60, outer 120, outerGain 0.5 and angle 90 give 0.75.
double ConeGain(double angle, double inner, double outer, double outerGain)
{
    if (angle > outer) return outerGain;
    if (angle >= inner && outer > inner) return 1.0 + (angle - inner) / (outer - inner) * (outerGain - 1.0);
    return 1.0;
}

// Keeps the Doppler divisor s - k * v above zero. With a limit of 343, a speed of 400 becomes 342
// and -400 becomes -342.
double ClampVelocity(double v, double limit)
{
    if (v >= limit) return limit - 1.0;
    if (v <= -limit) return 1.0 - limit;
    return v;
}

}  // namespace

void BuildSpeakerLayout(int32_t format, SpeakerLayout& out, const char* layoutText)
{
    LayoutInfo layout{};
    if (!FormatLayout(format, layout)) {
        std::memset(out.panning, 0, sizeof out.panning);
        return;
    }
    // A mono layout has a single speaker that takes everything, so angles would change nothing.
    if (layout.count > 1 && layoutText && *layoutText) ApplyLayoutText("layout", layoutText, layout);
    for (int32_t& entry : out.speakerMap) entry = 0;
    // The map starts in angle order; the format update at the end puts layouts of four or more
    // channels into device order.
    for (int32_t i = 0; i < layout.count; ++i) out.speakerMap[i] = layout.speakers[i].speaker;
    out.gainChannelCount = layout.count;
    if (layout.lfe) out.speakerMap[out.gainChannelCount++] = kSpeakerLFE;
    FillPanningTable(layout, out);
    SpeakerLayout_FormatUpdate(format, out);
}

// Rewrites only the channel order. The panning table and the channel count stay as they are.
void SpeakerLayout_FormatUpdate(int32_t format, SpeakerLayout& layout)
{
    static const int32_t kQuad[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight};
    static const int32_t k51[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter,
                                  kSpeakerLFE,       kSpeakerBackLeft,   kSpeakerBackRight};
    static const int32_t k61[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLFE,
                                  kSpeakerBackCenter, kSpeakerSideLeft,  kSpeakerSideRight};
    static const int32_t k71[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCenter, kSpeakerLFE,
                                  kSpeakerBackLeft,  kSpeakerBackRight,  kSpeakerSideLeft,    kSpeakerSideRight};
    const int32_t* order = nullptr;
    int32_t count = 0;
    switch (FormatChannels(format)) {
    case 4: order = kQuad, count = 4; break;
    case 6: order = k51, count = 6; break;
    case 7: order = k61, count = 7; break;
    case 8: order = k71, count = 8; break;
    default: return;  // mono and stereo are already in output order
    }
    for (int32_t i = 0; i < count; ++i) layout.speakerMap[i] = order[i];
}

// Maps a direction, re to the front and im to the right, to a table row without trigonometry. The
// share of im gives 0 to 128 within a quadrant, which is then mirrored for back and left: (1, -1)
// gives 64, then 512 - 64 = 448, the row for -45 degrees.
int32_t PanningIndex(float re, float im)
{
    const float s = std::fabs(re) + std::fabs(im);
    int32_t p = s > 0.0f ? Real_ToIntSaturated<int32_t>(128.0f * std::fabs(im) / s + 0.5f) : 0;
    if (re < 0.0f) p = 256 - p;
    if (im < 0.0f) p = 512 - p;
    // A direction just left of straight ahead rounds to 0 and is mirrored to 512, which has to
    // wrap to row 0.
    return ((p % 512) + 512) % 512;
}

double XQAL_DistanceAttenuation(int32_t model, double d, double ref, double max, double rolloff)
{
    // The clamped and scaled models use this distance, held between ref and max; the plain ones
    // use d itself.
    const double dc = std::min(max, std::max(ref, d));
    auto inverse = [&](double distance) {
        const double denominator = (distance - ref) * rolloff + ref;
        // Ref 1, rolloff 1 and distance 4 give 0.25. Closer than ref, a large rolloff can push the
        // denominator to zero or below, and then there is no attenuation.
        return ref <= 0.0 || denominator <= 0.0 ? 1.0 : ref / denominator;
    };
    auto linear = [&](double distance) {
        // Can fall below zero when rolloff exceeds 1: ref 1, max 11, rolloff 2 at distance 11
        // gives -1. ComputeSourceGains lifts that to the source's minimum gain.
        return ref == max ? 1.0 : 1.0 - (std::min(max, distance) - ref) * rolloff / (max - ref);
    };
    auto exponent = [&](double distance) {
        return distance <= 0.0 || ref <= 0.0 ? 1.0 : std::pow(distance / ref, -rolloff);
    };
    // Fades from 1 at ref to 0 at max, so a scaled model ends in silence. Its callers rule out ref
    // >= max first, which would divide by zero.
    auto scale = [&]() { return std::pow((max - dc) / (max - ref), dc / max); };
    switch (model) {
    case AL_INVERSE_DISTANCE: return inverse(d);
    case AL_INVERSE_DISTANCE_CLAMPED: return ref > max ? 1.0 : inverse(dc);
    case AL_LINEAR_DISTANCE: return linear(d);
    case AL_LINEAR_DISTANCE_CLAMPED: return ref > max ? 1.0 : linear(dc);
    case AL_EXPONENT_DISTANCE: return exponent(d);
    case AL_EXPONENT_DISTANCE_CLAMPED: return ref > max ? 1.0 : exponent(dc);
    case AL_INVERSE_DISTANCE_SCALED: {
        const double denominator = (dc - ref) * rolloff + ref;
        if (ref >= max || ref <= 0.0 || denominator <= 0.0) return 1.0;
        return scale() * ref / denominator;
    }
    case AL_EXPONENT_DISTANCE_SCALED:
        if (ref >= max || ref <= 0.0) return 1.0;
        return scale() * std::pow(dc / ref, -rolloff);
    default: return 1.0;
    }
}

// Overwrites the gains and the pitch multiplier in params. The incoming gain is multiplied in
// before the source's gain limits apply, so those limits cap the product.
void ComputeSourceGains(const XQALSource& source, const XQALContext& context, const SpeakerLayout& layout,
                        float gain, SourceParams& params, bool panning)
{
    const XQALListener& listener = context.listener;
    Vec3 p = Load(source.position), velocity = Load(source.velocity), direction = Load(source.direction);
    Vec3 listenerVelocity{0, 0, 0};
    // A relative source is already given in listener space, so it skips the transform and the
    // listener's own velocity counts as zero.
    if (!source.relative) {
        const Vec3 at = Normalised(Load(listener.at));
        const Vec3 up = Normalised(Load(listener.up));
        const Vec3 right = Normalised(Cross(at, up));
        // Listener space has x to the right, y up and the view along -z. Velocities and directions
        // are only rotated; the position is also moved by the listener's.
        auto toListenerSpace = [&](const Vec3& v) { return Vec3{Dot(v, right), Dot(v, up), -Dot(v, at)}; };
        const Vec3 lp = Load(listener.position);
        p = toListenerSpace({p.x - lp.x, p.y - lp.y, p.z - lp.z});
        velocity = toListenerSpace(velocity);
        direction = toListenerSpace(direction);
        listenerVelocity = toListenerSpace(Load(listener.velocity));
    }
    const double d = std::sqrt(Dot(p, p));
    const Vec3 toListener = Normalised({-p.x, -p.y, -p.z});
    direction = Normalised(direction);

    const double ref = source.referenceDistance;
    double a = XQAL_DistanceAttenuation(source.distanceModel, d, ref, source.maxDistance, source.rolloffFactor);
    a *= gain;
    // Rounding can put the dot product of two unit vectors slightly past 1, where acos returns
    // NaN.
    const double cosine = std::clamp(Dot(toListener, direction), -1.0, 1.0);
    const double angle = std::acos(cosine) * 180.0 / kPi;
    const double c = ConeGain(angle, source.coneInnerAngle, source.coneOuterAngle, source.coneOuterGain);
    // The listener gain comes after the limits, so a listener gain of 0 silences even a source
    // with a minimum gain. If the minimum exceeds the maximum, the minimum wins.
    const double g = std::max<double>(source.minGain, std::min<double>(source.maxGain, a * c)) * listener.gain;
    const float gf = static_cast<float>(g);
    const int32_t channels = std::min(layout.gainChannelCount, 9);

    for (float& channelGain : params.gains) channelGain = 0.0f;
    // Direct sources skip panning and Doppler, but distance and cone are already part of their
    // gain.
    if (source.direct) {
        params.pitchMultiplier = 1.0f;
        for (int32_t i = 0; i < channels; ++i) params.gains[i] = gf;
        return;
    }

    const double k = static_cast<double>(source.dopplerFactor) * listener.dopplerFactor;
    // Besides switching Doppler off, this avoids dividing by k below.
    if (k == 0.0) {
        params.pitchMultiplier = 1.0f;
    } else {
        const double s = static_cast<double>(listener.speedOfSound) * listener.dopplerVelocity;
        const double limit = s / k;
        // Positive means moving towards the listener, which raises the pitch: with s 343, k 1 and
        // a still listener, 34.3 gives 343 / 308.7, about 1.11.
        const double vs = ClampVelocity(Dot(velocity, toListener), limit);
        const double vl = ClampVelocity(Dot(listenerVelocity, toListener), limit);
        params.pitchMultiplier = static_cast<float>((s - k * vl) / (s - k * vs));
    }

    double x = p.x, z = p.z;
    // Inside the reference distance the vector stays shorter than 1, so a source coming close
    // loses its direction gradually instead of jumping between speakers.
    const double scaleBy = std::max(ref, d);
    if (scaleBy > 0.0) x /= scaleBy, z /= scaleBy;
    const int32_t step = PanningIndex(static_cast<float>(-z), static_cast<float>(x));
    const double w = std::sqrt(x * x + z * z);
    // The part without horizontal direction goes evenly to the panned channels. A source right at
    // the listener or straight above has w 0, and with four channels each gets 0.5, which keeps
    // the total power at 1.
    const double spread = (1.0 - w) / std::sqrt(static_cast<double>(layout.gainChannelCount));
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t speaker = layout.speakerMap[i];
        if (speaker == kSpeakerLFE || !panning)
            params.gains[i] = gf;
        else
            params.gains[i] = static_cast<float>(g * (w * layout.panning[step][speaker] + spread));
    }
}
