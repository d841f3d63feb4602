/*
 * Adds a FEDS chunk to a writer: the word 1, an entry count, a list of record offsets, then
 * records of two text offsets. Prepare interns both texts so that Emit can look up their offsets.
 * An override replaces one written word and leaves the layout as it is.
 */
#include "GameDataWriterEffects.h"

#include <memory>

#include "GameDataWriter.h"

namespace mbtest {

namespace {

class EffectChunk : public ChunkBuilder {
public:
    EffectChunk(std::vector<EffectEntry> entries, std::optional<int32_t> count)
        : ChunkBuilder("FEDS"), m_entries(std::move(entries)), m_count(count) {}

    void Prepare(GameDataWriter& w) override {
        for (const EffectEntry& e : m_entries) {
            w.Intern(e.name);
            w.Intern(e.json);
        }
    }

    uint32_t Size(const GameDataWriter&) const override { return 8 + 12 * static_cast<uint32_t>(m_entries.size()); }

    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        const uint32_t n = static_cast<uint32_t>(m_entries.size());
        PutU32(image, at, 1);
        PutU32(image, at + 4, static_cast<uint32_t>(m_count.value_or(static_cast<int32_t>(n))));
        for (uint32_t i = 0; i < n; ++i) {
            const EffectEntry& e = m_entries[i];
            // Records start after the whole offset list. With at = 100 and two entries, the list
            // is at 108 and the records at 116 and 124, ending at 132.
            const uint32_t record = at + 8 + 4 * n + 8 * i;
            PutU32(image, at + 8 + 4 * i, e.entryOffset.value_or(record));
            PutU32(image, record, e.nameOffset.value_or(w.TextOffset(e.name)));
            PutU32(image, record + 4, e.jsonOffset.value_or(w.TextOffset(e.json)));
        }
    }

private:
    std::vector<EffectEntry> m_entries;
    std::optional<int32_t> m_count;
};

}  // namespace

void AddEffectChunk(GameDataWriter& writer, const std::vector<EffectEntry>& entries, std::optional<int32_t> countOverride) {
    writer.AddChunk(std::make_unique<EffectChunk>(entries, countOverride));
}

}  // namespace mbtest
