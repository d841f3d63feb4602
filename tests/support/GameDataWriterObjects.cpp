/*
 * Builds the OBJT chunk from a list of object specs: a count, a table of image offsets, then one
 * variable-length entry for each present object. Prepare interns the names whose text offsets Emit
 * later looks up, Size works out the byte count, and Emit fills in the bytes. Size, Emit and
 * ObjectEntryOffset share FixedWords, ByType and EntrySize, so a layout change made in Emit has to
 * reach those helpers too, or the offsets and the chunk size drift apart.
 */
#include "support/GameDataWriterObjects.h"

#include <cstring>
#include <memory>

#include "support/GameDataWriter.h"

namespace mbtest {

namespace {

// Words of the entry before the event lists.
uint32_t FixedWords(const ObjectSpec& o, int version) {
    // Nine words run from the name to the mask. Version 6 adds nine physics words, version 9 three
    // more, and each point adds two floats: version 9 with 3 points gives 21 + 6 = 27 words, or
    // 108 bytes.
    if (version < 6) return 9;
    return (version >= 9 ? 21 : 18) + static_cast<uint32_t>(o.points.size()) * 2;
}

// The event lists by type: list k holds the events of type k (types 0 .. highest used).
std::vector<std::vector<ObjectEventSpec>> ByType(const ObjectSpec& o) {
    // The list index is the event type, so unused types below the highest one stay as empty lists:
    // events of types 0 and 3 give four lists, with 1 and 2 empty. Events of one type keep their
    // given order.
    std::vector<std::vector<ObjectEventSpec>> lists;
    for (const ObjectEventSpec& e : o.events) {
        // A negative type would become a huge index once cast to size_t.
        if (e.type < 0) continue;
        if (static_cast<size_t>(e.type) >= lists.size()) lists.resize(static_cast<size_t>(e.type) + 1);
        lists[static_cast<size_t>(e.type)].push_back(e);
    }
    return lists;
}

// Entry, then the type list, then per type: count, event offsets, and per event its 12-byte
// record followed by its 36-byte action record.
uint32_t EntrySize(const ObjectSpec& o, int version) {
    if (!o.present) return 0;
    uint32_t size = FixedWords(o, version) * 4;
    const auto lists = ByType(o);
    size += 4 + 4 * static_cast<uint32_t>(lists.size());
    // An empty list still costs its count word. One event of type 3 at version 5 takes 36 + 20 + 4
    // * 4 + 52 = 124 bytes.
    for (const auto& l : lists) size += 4 + static_cast<uint32_t>(l.size()) * (4 + 12 + 36);
    return size;
}

void PutF32(std::vector<uint8_t>& img, size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(img, at, bits);
}

class ObjtChunk : public ChunkBuilder {
public:
    explicit ObjtChunk(std::vector<ObjectSpec> objects) : ChunkBuilder("OBJT"), m_objects(std::move(objects)) {}

    void Prepare(GameDataWriter& w) override {
        for (const ObjectSpec& o : m_objects)
            if (o.present) w.Intern(o.name);
    }

    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_objects.size());
        for (const ObjectSpec& o : m_objects) size += EntrySize(o, w.m_gen8.bytecodeVersion);
        return size;
    }

    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const int version = w.Gen8().bytecodeVersion;
        PutU32(img, at, static_cast<uint32_t>(m_objects.size()));
        uint32_t p = at + 4 + 4 * static_cast<uint32_t>(m_objects.size());
        for (size_t i = 0; i < m_objects.size(); ++i) {
            const ObjectSpec& o = m_objects[i];
            PutU32(img, at + 4 + 4 * i, o.present ? p : 0);
            if (!o.present) continue;
            const uint32_t e = p;
            // Indices of -1 are stored as 0xFFFFFFFF by these casts.
            const uint32_t words[9] = {w.TextOffsetOrZero(o.name),    static_cast<uint32_t>(o.sprite),
                                       o.visible ? 1u : 0u,           o.managed ? 1u : 0u,
                                       o.solid ? 1u : 0u,             static_cast<uint32_t>(o.depth),
                                       o.persistent ? 1u : 0u,        static_cast<uint32_t>(o.parent),
                                       static_cast<uint32_t>(o.mask)};
            for (uint32_t k = 0; k < 9; ++k) PutU32(img, e + 4 * k, words[k]);
            if (version >= 6) {
                PutU32(img, e + 36, o.physics ? 1 : 0);
                PutU32(img, e + 40, o.sensor ? 1 : 0);
                PutU32(img, e + 44, static_cast<uint32_t>(o.shape));
                PutF32(img, e + 48, o.density);
                PutF32(img, e + 52, o.restitution);
                PutU32(img, e + 56, static_cast<uint32_t>(o.group));
                PutF32(img, e + 60, o.linearDamping);
                PutF32(img, e + 64, o.angularDamping);
                // The point count comes before the version 9 words, while the points come after
                // them, so the points start at 72 or 84 depending on the version.
                PutU32(img, e + 68, static_cast<uint32_t>(o.points.size()));
                uint32_t q = e + 72;
                if (version >= 9) {
                    PutF32(img, e + 72, o.friction);
                    PutU32(img, e + 76, o.awake ? 1 : 0);
                    PutU32(img, e + 80, o.kinematic ? 1 : 0);
                    q = e + 84;
                }
                for (const auto& [px, py] : o.points) {
                    PutF32(img, q, px);
                    PutF32(img, q + 4, py);
                    q += 8;
                }
            }
            uint32_t t = e + FixedWords(o, version) * 4;
            const auto lists = ByType(o);
            PutU32(img, t, static_cast<uint32_t>(lists.size()));
            // The first list begins right behind the type table; l then moves from list to list.
            uint32_t l = t + 4 + 4 * static_cast<uint32_t>(lists.size());
            for (size_t k = 0; k < lists.size(); ++k) {
                PutU32(img, t + 4 + 4 * static_cast<uint32_t>(k), l);
                const auto& events = lists[k];
                PutU32(img, l, static_cast<uint32_t>(events.size()));
                uint32_t r = l + 4 + 4 * static_cast<uint32_t>(events.size());
                for (size_t j = 0; j < events.size(); ++j) {
                    PutU32(img, l + 4 + 4 * static_cast<uint32_t>(j), r);
                    PutU32(img, r, events[j].subtype);
                    PutU32(img, r + 4, 0);
                    // Each event points at a single action, which lies directly behind its 12-byte
                    // record.
                    PutU32(img, r + 8, r + 12);
                    for (uint32_t z = 0; z < 32; z += 4) PutU32(img, r + 12 + z, 0);
                    // The code index is the last word of the 36-byte action record; the 32 bytes
                    // before it are zeroed.
                    PutU32(img, r + 12 + 32, static_cast<uint32_t>(events[j].code));
                    r += 12 + 36;
                }
                // r now stands past the last action, or just past the count word when the list is
                // empty, which is where the next list starts.
                l = r;
            }
            p = e + EntrySize(o, version);
        }
    }

private:
    std::vector<ObjectSpec> m_objects;
};

}  // namespace

void AddObjectChunk(GameDataWriter& writer, const std::vector<ObjectSpec>& objects) {
    writer.AddChunk(std::make_unique<ObjtChunk>(objects));
}

// The result counts from the payload start, whereas the offsets Emit stores count from the image
// start. Two objects at version 5, the first without events, put index 1 at 4 + 8 + 40 = 52. An
// index past the end gives the total payload size, and bytecodeVersion must match the writer's for
// the result to fit the built image.
uint32_t ObjectEntryOffset(const std::vector<ObjectSpec>& objects, size_t index, int bytecodeVersion) {
    uint32_t p = 4 + 4 * static_cast<uint32_t>(objects.size());
    for (size_t i = 0; i < index && i < objects.size(); ++i) p += EntrySize(objects[i], bytecodeVersion);
    return p;
}

}  // namespace mbtest
