/*
 * Writes animation curves and sequences into a test game data image, as the chunks ACRV and SEQN
 * or as a single sequence record. Curves have a size that follows from their counts, so CurveChunk
 * writes them straight into the image. Sequences nest and contain padding that depends on their
 * file position, so SeqEmitter builds each one in a byte list that is then copied into place.
 * Texts must be interned before a record is written with real offsets; measuring a record does
 * without them. Counts that a test overrides change just the written word, while sizes and loops
 * keep using the real contents.
 */
#include "GameDataWriterSequences.h"

#include <cstring>
#include <memory>

#include "GameDataWriter.h"

namespace mbtest {

namespace {

// Overwrites four bytes in place, in the host's byte order. The image has to be large enough
// already, since nothing here grows it.
void Put(std::vector<uint8_t>& img, size_t at, uint32_t v) { std::memcpy(img.data() + at, &v, 4); }
void PutF(std::vector<uint8_t>& img, size_t at, float v) { std::memcpy(img.data() + at, &v, 4); }

// Uses the real number of points, not the claimed one. One channel with two points takes 12 + 16 +
// 2 * 24 = 76 bytes.
uint32_t CurveSize(const CurveSpec& c) {
    uint32_t size = 12;  // name, unread word, channel count
    for (const CurveChannelSpec& ch : c.channels) size += 16 + 24 * static_cast<uint32_t>(ch.points.size());
    return size;
}

class CurveChunk : public ChunkBuilder {
public:
    CurveChunk(std::vector<CurveSpec> curves, CurveChunkDamage damage)
        : ChunkBuilder("ACRV"), m_curves(std::move(curves)), m_damage(damage) {}
    void Prepare(GameDataWriter& w) override {
        for (const CurveSpec& c : m_curves) {
            if (!c.present) continue;
            w.Intern(c.name);
            for (const CurveChannelSpec& ch : c.channels) w.Intern(ch.name);
        }
    }
    // Two leading words and one table slot per curve, absent ones included; only present curves
    // add a record.
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 8 + 4 * static_cast<uint32_t>(m_curves.size());
        for (const CurveSpec& c : m_curves)
            if (c.present) size += CurveSize(c);
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const auto n = static_cast<uint32_t>(m_curves.size());
        Put(img, at, 1);
        // A false count leaves the layout alone: the table still has n slots and the records still
        // start after them.
        Put(img, at + 4, m_damage.curveCountWritten.value_or(n));
        uint32_t e = at + 8 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const CurveSpec& c = m_curves[i];
            uint32_t offset = c.present ? e : 0;
            // Replaces the first slot even if that curve is absent. The record itself is still
            // written at e, so the later curves stay where they would be.
            if (i == 0 && m_damage.firstOffsetWritten) offset = *m_damage.firstOffsetWritten;
            Put(img, at + 8 + 4 * i, offset);
            if (!c.present) continue;
            Put(img, e, w.TextOffsetOrZero(c.name));
            Put(img, e + 4, 0);
            // A claimed count of -1 is stored as 0xFFFFFFFF; the loop below still writes the
            // channels that exist.
            Put(img, e + 8, static_cast<uint32_t>(c.channelCountWritten.value_or(static_cast<int32_t>(c.channels.size()))));
            uint32_t q = e + 12;
            for (const CurveChannelSpec& ch : c.channels) {
                Put(img, q, w.TextOffsetOrZero(ch.name));
                Put(img, q + 4, static_cast<uint32_t>(ch.type));
                Put(img, q + 8, static_cast<uint32_t>(ch.iterations));
                Put(img, q + 12,
                    static_cast<uint32_t>(ch.pointCountWritten.value_or(static_cast<int32_t>(ch.points.size()))));
                q += 16;
                for (const CurvePointSpec& p : ch.points) {
                    const float fields[] = {p.posx, p.value, p.inX, p.inY, p.outX, p.outY};
                    for (float f : fields) {
                        PutF(img, q, f);
                        q += 4;
                    }
                }
            }
            // The next curve starts where the last point ended, so the records are packed without
            // gaps.
            e = q;
        }
    }

private:
    std::vector<CurveSpec> m_curves;
    CurveChunkDamage m_damage;
};

}  // namespace

namespace {

// Records written field by field into a growing byte list whose file offset is known, so that
// the keyframe blocks can be aligned from the start of the file.
class SeqEmitter {
public:
    // MEASURE: only the size is wanted, before the texts have their places.
    SeqEmitter(const GameDataWriter& w, uint32_t base, bool measure = false) : m_w(w), m_base(base), m_measure(measure) {}
    std::vector<uint8_t> bytes;

    void Word(uint32_t v) { Append(&v, 4); }
    void Float(float v) { Append(&v, 4); }
    // A text takes one word in either mode, so measuring with zeros gives the same length as the
    // real record. Outside measuring, a text that is not empty must have been interned.
    void Text(const std::string& t) { Word(t.empty() || m_measure ? 0 : m_w.TextOffset(t)); }
    // Pads to a multiple of 4 counted from the start of the file, not of the record: base 6 with
    // 40 bytes written is position 46 and gets two zeros. Everything else written here comes in
    // whole words, so an aligned base needs no padding.
    void Align() {
        while ((m_base + bytes.size()) % 4 != 0) bytes.push_back(0);
    }
    // The embedded form has no name word, unlike a record of the curve chunk; the fields before it
    // supply any text it needs.
    void Curve(const std::vector<CurveChannelSpec>& channels) {
        Word(0);
        Word(static_cast<uint32_t>(channels.size()));
        for (const CurveChannelSpec& ch : channels) {
            Text(ch.name);
            Word(static_cast<uint32_t>(ch.type));
            Word(static_cast<uint32_t>(ch.iterations));
            Word(static_cast<uint32_t>(ch.pointCountWritten.value_or(static_cast<int32_t>(ch.points.size()))));
            for (const CurvePointSpec& p : ch.points)
                for (float f : {p.posx, p.value, p.inX, p.inY, p.outX, p.outY}) Float(f);
        }
    }
    // Writes the fields back to back without a count or a tag for their kind, so the caller's list
    // must already have the order the record calls for.
    void Fields(const std::vector<SeqField>& fields) {
        for (const SeqField& f : fields) {
            switch (f.kind) {
            case SeqField::kWord: Word(f.word); break;
            case SeqField::kFloat: Float(f.number); break;
            case SeqField::kText: Text(f.text); break;
            case SeqField::kCurve: Curve(f.curve); break;
            }
        }
    }
    // An empty list is still one zero word. The number of keys is always the real one; just the
    // channel count within a key can be overridden.
    void Keys(const std::vector<SeqKeySpec>& keys) {
        Word(static_cast<uint32_t>(keys.size()));
        for (const SeqKeySpec& k : keys) {
            Float(k.frame);
            Float(k.length);
            Word(k.stretch ? 1 : 0);
            Word(0);
            Word(static_cast<uint32_t>(k.channelCountWritten.value_or(static_cast<int32_t>(k.channels.size()))));
            for (const auto& entry : k.channels) Fields(entry);
        }
    }
    // Writes the three counts together before any of their entries, then recurses into the
    // children. A parent's own keys therefore come after the complete records of all its
    // descendants.
    void Track(const SeqTrackSpec& t) {
        Text(t.typeName);
        Text(t.name);
        Word(static_cast<uint32_t>(t.subType));
        Word(static_cast<uint32_t>(t.traits));
        Word(t.evaluateOnce ? 1 : 0);
        Word(static_cast<uint32_t>(t.modifiers.size()));
        Word(static_cast<uint32_t>(t.resources.size()));
        Word(static_cast<uint32_t>(t.childCountWritten.value_or(static_cast<int32_t>(t.children.size()))));
        for (const auto& m : t.modifiers) Fields(m);
        for (const auto& r : t.resources) Fields(r);
        for (const SeqTrackSpec& child : t.children) Track(child);
        // Without a key block the record ends here, with neither padding nor a zero key count.
        if (!t.keyBlock) return;
        Align();
        // The word exists only for values other than -1; otherwise the key count directly follows
        // the padding.
        if (t.interpolation != -1) Word(static_cast<uint32_t>(t.interpolation));
        Keys(t.keys);
    }
    // The order of these calls is the record's layout: header, messages, tracks, events, moments.
    // Interning may go in another order, because texts are looked up by content.
    void Sequence(const SequenceSpec& s) {
        Text(s.name);
        Word(static_cast<uint32_t>(s.loopmode));
        Float(s.playbackSpeed);
        Word(static_cast<uint32_t>(s.playbackSpeedType));
        Float(s.length);
        Word(static_cast<uint32_t>(s.xorigin));
        Word(static_cast<uint32_t>(s.yorigin));
        Float(s.volume);
        Keys(s.messages);
        Word(static_cast<uint32_t>(s.trackCountWritten.value_or(static_cast<int32_t>(s.tracks.size()))));
        for (const SeqTrackSpec& t : s.tracks) Track(t);
        Word(static_cast<uint32_t>(s.events.size()));
        for (const auto& [event, name] : s.events) {
            Word(static_cast<uint32_t>(event));
            Text(name);
        }
        Keys(s.moments);
    }

private:
    void Append(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    const GameDataWriter& m_w;
    uint32_t m_base;
    bool m_measure;
};

void InternFields(GameDataWriter& w, const std::vector<SeqField>& fields);
void InternCurve(GameDataWriter& w, const std::vector<CurveChannelSpec>& channels) {
    for (const CurveChannelSpec& ch : channels) w.Intern(ch.name);
}
// Must cover both kinds of field that write text. The empty text is skipped here, as
// SeqEmitter::Text writes 0 for it without a lookup.
void InternFields(GameDataWriter& w, const std::vector<SeqField>& fields) {
    for (const SeqField& f : fields) {
        if (f.kind == SeqField::kText && !f.text.empty()) w.Intern(f.text);
        if (f.kind == SeqField::kCurve) InternCurve(w, f.curve);
    }
}
void InternKeys(GameDataWriter& w, const std::vector<SeqKeySpec>& keys) {
    for (const SeqKeySpec& k : keys)
        for (const auto& entry : k.channels) InternFields(w, entry);
}
// Follows the same tree as SeqEmitter::Track, including the children. Keys are interned even when
// the track has no key block.
void InternTrack(GameDataWriter& w, const SeqTrackSpec& t) {
    w.Intern(t.typeName);
    w.Intern(t.name);
    for (const auto& m : t.modifiers) InternFields(w, m);
    for (const auto& r : t.resources) InternFields(w, r);
    for (const SeqTrackSpec& c : t.children) InternTrack(w, c);
    InternKeys(w, t.keys);
}

// Counts nested tracks too: one track with two children gives 3.
uint32_t CountTracks(const std::vector<SeqTrackSpec>& tracks) {
    uint32_t n = 0;
    for (const SeqTrackSpec& t : tracks) n += 1 + CountTracks(t.children);
    return n;
}

class SequenceChunk : public ChunkBuilder {
public:
    explicit SequenceChunk(std::vector<SequenceSpec> sequences) : ChunkBuilder("SEQN"), m_sequences(std::move(sequences)) {}
    void Prepare(GameDataWriter& w) override {
        for (const SequenceSpec& s : m_sequences)
            if (s.present) InternSequenceRecord(w, s);
    }
    // An upper bound, since each record's size includes room for padding that may not be needed.
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t size = 8 + 4 * static_cast<uint32_t>(m_sequences.size());
        for (const SequenceSpec& s : m_sequences)
            if (s.present) size += SequenceRecordSize(w, s);
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const auto n = static_cast<uint32_t>(m_sequences.size());
        Put(img, at, 1);
        Put(img, at + 4, n);
        uint32_t e = at + 8 + 4 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const SequenceSpec& s = m_sequences[i];
            Put(img, at + 8 + 4 * i, s.present ? e : 0);
            if (!s.present) continue;
            // Passing e as the base makes the padding right for the place the bytes are copied to.
            SeqEmitter emit(w, e);
            emit.Sequence(s);
            std::memcpy(img.data() + e, emit.bytes.data(), emit.bytes.size());
            // Advances by the bytes written, not by the reserved size, so any unused reserve
            // gathers at the end of the chunk.
            e += static_cast<uint32_t>(emit.bytes.size());
        }
    }

private:
    std::vector<SequenceSpec> m_sequences;
};

}  // namespace

void AddCurveChunk(GameDataWriter& writer, const std::vector<CurveSpec>& curves, const CurveChunkDamage& damage) {
    writer.AddChunk(std::make_unique<CurveChunk>(curves, damage));
}

void AddSequenceChunk(GameDataWriter& writer, const std::vector<SequenceSpec>& sequences) {
    writer.AddChunk(std::make_unique<SequenceChunk>(sequences));
}

void InternSequenceRecord(GameDataWriter& w, const SequenceSpec& s) {
    w.Intern(s.name);
    InternKeys(w, s.messages);
    InternKeys(w, s.moments);
    for (const SeqTrackSpec& t : s.tracks) InternTrack(w, t);
    for (const auto& e : s.events) w.Intern(e.second);
}

// Can be called before texts have offsets. At base 0 the measuring run adds no padding, so the
// allowance covers it: three tracks, nested or not, add 9 bytes to the measured length.
uint32_t SequenceRecordSize(const GameDataWriter& w, const SequenceSpec& s) {
    // Written once at offset 0 to learn the size; alignment can only add 3 bytes a track.
    SeqEmitter e(w, 0, true);
    e.Sequence(s);
    return static_cast<uint32_t>(e.bytes.size()) + 3 * CountTracks(s.tracks);
}

// The position must be the final one, as the same sequence can differ in length elsewhere: with a
// key block, a start at offset 2 needs two padding bytes that a start at 0 does not.
std::vector<uint8_t> SequenceRecordBytes(const GameDataWriter& w, const SequenceSpec& s, uint32_t at) {
    SeqEmitter e(w, at);
    e.Sequence(s);
    return e.bytes;
}

}  // namespace mbtest
