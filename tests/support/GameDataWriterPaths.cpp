/*
 * Builds the PATH and TMLN chunks, each a count, a table of image offsets and then the entries
 * packed back to back. Prepare interns the names of present items, Size computes the length, and
 * Emit writes the entries while a running cursor supplies the table offsets. An absent item keeps
 * its table slot with offset 0 and takes no further space, so the positions of later items do not
 * shift.
 */
#include "GameDataWriterPaths.h"

#include <cstring>
#include <memory>

#include "GameDataWriter.h"

namespace mbtest {

namespace {

// Overwrites four bytes in place in the host's byte order; the image must already reach at + 4,
// because nothing here grows it.
void Put(std::vector<uint8_t>& img, size_t at, uint32_t v) { std::memcpy(img.data() + at, &v, 4); }
void PutF(std::vector<uint8_t>& img, size_t at, float v) { std::memcpy(img.data() + at, &v, 4); }

class PathChunk : public ChunkBuilder {
public:
    explicit PathChunk(std::vector<PathSpec> paths) : ChunkBuilder("PATH"), m_paths(std::move(paths)) {}
    void Prepare(GameDataWriter& w) override {
        for (const PathSpec& p : m_paths)
            if (p.present) w.Intern(p.name);
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_paths.size());
        // Five header words and three floats per point: a path with 2 points takes 20 + 24 = 44
        // bytes.
        for (const PathSpec& p : m_paths)
            if (p.present) size += 20 + 12 * static_cast<uint32_t>(p.points.size());
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        Put(img, at, static_cast<uint32_t>(m_paths.size()));
        uint32_t e = at + 4 + 4 * static_cast<uint32_t>(m_paths.size());
        for (size_t i = 0; i < m_paths.size(); ++i) {
            const PathSpec& p = m_paths[i];
            Put(img, at + 4 + 4 * i, p.present ? e : 0);
            if (!p.present) continue;
            Put(img, e, w.TextOffsetOrZero(p.name));
            Put(img, e + 4, p.kind);
            Put(img, e + 8, p.closed ? 1 : 0);
            Put(img, e + 12, p.precision);
            Put(img, e + 16, static_cast<uint32_t>(p.points.size()));
            uint32_t q = e + 20;
            for (const PathPointSpec& pt : p.points) {
                PutF(img, q, pt.x);
                PutF(img, q + 4, pt.y);
                PutF(img, q + 8, pt.speed);
                q += 12;
            }
            // The next entry starts right after the last point, or right after the header when the
            // path has no points.
            e = q;
        }
    }

private:
    std::vector<PathSpec> m_paths;
};

// Each moment's event record (8 bytes) and action record (36 bytes) follow its timeline entry.
class TimelineChunk : public ChunkBuilder {
public:
    explicit TimelineChunk(std::vector<TimelineSpec> timelines)
        : ChunkBuilder("TMLN"), m_timelines(std::move(timelines)) {}
    void Prepare(GameDataWriter& w) override {
        for (const TimelineSpec& t : m_timelines)
            if (t.present) w.Intern(t.name);
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_timelines.size());
        // Each moment takes 52 bytes: an 8-byte step and offset pair, an 8-byte event record and a
        // 36-byte action record. Two moments make an entry of 8 + 104 = 112 bytes.
        for (const TimelineSpec& t : m_timelines)
            if (t.present) size += 8 + (8 + 8 + 36) * static_cast<uint32_t>(t.moments.size());
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        Put(img, at, static_cast<uint32_t>(m_timelines.size()));
        uint32_t e = at + 4 + 4 * static_cast<uint32_t>(m_timelines.size());
        for (size_t i = 0; i < m_timelines.size(); ++i) {
            const TimelineSpec& t = m_timelines[i];
            Put(img, at + 4 + 4 * i, t.present ? e : 0);
            if (!t.present) continue;
            const auto m = static_cast<uint32_t>(t.moments.size());
            Put(img, e, w.TextOffsetOrZero(t.name));
            Put(img, e + 4, m);
            // All the step and offset pairs come first, then the records. With two moments the
            // records start at e + 24 and e + 68, and the next timeline at e + 112.
            uint32_t record = e + 8 + 8 * m;
            for (uint32_t j = 0; j < m; ++j) {
                const TimelineMomentSpec& s = t.moments[j];
                const uint32_t action = record + 8;
                Put(img, e + 8 + 8 * j, static_cast<uint32_t>(s.step));
                // Without an event record only the offset becomes 0. The space is still reserved
                // and filled, so Size need not look at this flag or at the action flag.
                Put(img, e + 12 + 8 * j, s.eventRecord ? record : 0);
                Put(img, record, 0);
                Put(img, record + 4, s.action ? action : 0);
                // The code index is the last word of the action record; the 32 bytes before it are
                // not written here.
                Put(img, action + 32, static_cast<uint32_t>(s.code));
                record += 8 + 36;
            }
            e = record;
        }
    }

private:
    std::vector<TimelineSpec> m_timelines;
};

}  // namespace

// The specs are copied into the chunk, so the caller may change or drop its list afterwards; the
// same goes for timelines.
void AddPathChunk(GameDataWriter& writer, const std::vector<PathSpec>& paths) {
    writer.AddChunk(std::make_unique<PathChunk>(paths));
}

void AddTimelineChunk(GameDataWriter& writer, const std::vector<TimelineSpec>& timelines) {
    writer.AddChunk(std::make_unique<TimelineChunk>(timelines));
}

}  // namespace mbtest
