/*
 * Reads animation curves from the game data, either as a whole chunk or as single records embedded
 * in others. Both ways share LoadChannels, which builds the channels and points of a curve that
 * already exists. Every read is checked, and the first failure ends the load.
 */
#include "Files/Sequence/AnimCurve_Load.h"

#include <vector>

#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Tables.h"

namespace {

// The six floats of a point at 4 bytes each; Count is given this size along with the point count.
constexpr uint64_t kPointSize = 24;
constexpr uint64_t kChannelHeaderSize = 16;

bool LoadChannels(SeqReader& r, AnimationCurve* curve) {
    int32_t channelCount = 0;
    if (!r.Skip(4, "curve header") || !r.Count(&channelCount, kChannelHeaderSize, "curve channel count")) return false;
    std::vector<AnimationCurveChannel*> channels;
    for (int32_t i = 0; i < channelCount; ++i) {
        const char* name = nullptr;
        int32_t type = 0, iterations = 0, pointCount = 0;
        if (!r.String(&name, "curve channel name") || !r.I32(&type, "curve channel type") ||
            !r.I32(&iterations, "curve channel iterations") || !r.Count(&pointCount, kPointSize, "curve point count"))
            return false;
        // Tested before the channel or its points are allocated, so an excessive count costs no
        // memory.
        if (AnimCurve_SampleCount(type, iterations, static_cast<size_t>(pointCount)) > kAnimCurveMostSamples)
            return r.Chunk().Fail("curve channel of %d points at %d iterations makes more than %lld samples", pointCount,
                                  iterations, static_cast<long long>(kAnimCurveMostSamples));
        auto* channel = new AnimationCurveChannel();
        channel->SetName(name);
        // Set directly instead of through the setters: a new channel has no samples to empty, and
        // one MarkChanged covers all its settings.
        channel->type = type;
        channel->iterations = iterations;
        channel->MarkChanged();
        for (int32_t j = 0; j < pointCount; ++j) {
            auto* point = new CurvePoint();
            float* fields[] = {&point->posx, &point->value, &point->inHandleX,
                               &point->inHandleY, &point->outHandleX, &point->outHandleY};
            for (float* f : fields)
                if (!r.F32(f, "curve point")) return false;
            // Taken after the channel's own stamp, so the points count as newer until the first
            // Resample.
            point->MarkChanged();
            channel->points.push_back(point);
            GC_WriteBarrier(channel, point);
        }
        channels.push_back(channel);
        GC_WriteBarrier(curve, channel);
    }
    // The channels are handed over once all have been read; a damaged record leaves the curve's
    // list as it was.
    curve->channels = std::move(channels);
    curve->MarkChanged();
    return true;
}

}  // namespace

AnimationCurve* AnimCurve_LoadEmbedded(SeqReader& reader, bool registerCurve) {
    AnimationCurve* curve = registerCurve ? AnimCurve_New() : new AnimationCurve();
    if (curve == nullptr) {
        reader.Chunk().Fail("no room for an embedded curve");
        return nullptr;
    }
    if (!LoadChannels(reader, curve)) {
        // Used for registered and unregistered curves alike, so the caller gets either a complete
        // curve or null.
        AnimCurve_Free(curve);
        return nullptr;
    }
    return curve;
}

bool AnimCurve_Load(const ChunkView& c) {
    if (c.Length() == 0) return true;
    uint32_t count;
    if (!c.Has(0, 4) || !c.List(4, &count)) return c.Fail("the curve list lies outside the chunk");
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = c.ListEntry(4, i);
        // A zero offset leaves slot i empty; the curves after it keep their own indices.
        if (offset == 0) continue;
        if (!c.InChunk(offset, 4)) return c.Fail("curve %u at %u lies outside the chunk", i, offset);
        SeqReader r(c, offset);
        const char* name = nullptr;
        if (!r.String(&name, "curve name")) return false;
        auto* curve = new AnimationCurve();
        curve->SetName(name);
        curve->loadedFromData = true;
        // The slot is the curve's place in the list, so that every index the data names finds it.
        if (!AnimCurve_Place(curve, static_cast<int32_t>(i))) return c.Fail("curve %u: its slot is taken", i);
        if (!LoadChannels(r, curve)) return false;
    }
    return true;
}

void AnimCurve_RegisterChunkReader() {
    GameData_RegisterChunkReader(
        GameData_Tag("ACRV"), [](GameImage&, const ChunkView& c) { return AnimCurve_Load(c); },
        [] {
            // One reset covers the three tables, starting with the curves.
            AnimCurveTable_Free();
            SequenceTable_Free();
            SequenceInstanceTable_Free();
        });
}
