/*
 * Serialises a list of shaders into one SHDR chunk: a count, one offset per list position, then a
 * record for each present shader. Prepare interns the texts, Size totals the bytes, and Emit fills
 * the image, finding each text's offset by the string itself. Size and Emit must agree on the
 * layout and on which entries take room.
 */
#include "GameDataWriterShaders.h"

#include <memory>

#include "GameDataWriter.h"

namespace mbtest {

namespace {

// The fixed part is eleven 32-bit fields, the attribute count last at +40; three attributes make
// 44 + 12 = 56 bytes.
uint32_t EntrySize(const ShaderEntry& s) { return s.present ? 44 + 4 * static_cast<uint32_t>(s.attributes.size()) : 0; }

class ShaderChunk : public ChunkBuilder {
public:
    explicit ShaderChunk(std::vector<ShaderEntry> shaders) : ChunkBuilder("SHDR"), m_shaders(std::move(shaders)) {}

    void Prepare(GameDataWriter& w) override {
        for (const ShaderEntry& s : m_shaders) {
            if (!s.present) continue;
            for (const std::string* t : {&s.name, &s.vertex, &s.fragment, &s.vertexMessage, &s.pixelMessage})
                if (!t->empty()) w.Intern(*t);
            for (const std::string& a : s.attributes) w.Intern(a);
        }
    }

    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_shaders.size());
        for (const ShaderEntry& s : m_shaders) size += EntrySize(s);
        return size;
    }

    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        PutU32(image, at, static_cast<uint32_t>(m_shaders.size()));
        uint32_t pos = at + 4 + 4 * static_cast<uint32_t>(m_shaders.size());
        for (size_t i = 0; i < m_shaders.size(); ++i) {
            const ShaderEntry& s = m_shaders[i];
            // An absent shader keeps its slot with offset 0, so later shaders keep their index.
            // With three shaders and at = 100 the first record starts at 116.
            PutU32(image, at + 4 + 4 * i, s.present ? pos : 0);
            if (!s.present) continue;
            PutU32(image, pos, w.TextOffset(s.name));
            PutU32(image, pos + 4, static_cast<uint32_t>(s.kind));
            PutU32(image, pos + 8, w.TextOffsetOrZero(s.vertex));
            PutU32(image, pos + 12, w.TextOffsetOrZero(s.fragment));
            // Covers +16 to +28, between the fragment text and the vertex message.
            for (uint32_t k = 2; k < 6; ++k) PutU32(image, pos + 8 + 4 * k, 0);
            PutU32(image, pos + 32, w.TextOffsetOrZero(s.vertexMessage));
            PutU32(image, pos + 36, w.TextOffsetOrZero(s.pixelMessage));
            PutU32(image, pos + 40, static_cast<uint32_t>(s.attributes.size()));
            for (size_t k = 0; k < s.attributes.size(); ++k) PutU32(image, pos + 44 + 4 * k, w.TextOffset(s.attributes[k]));
            pos += EntrySize(s);
        }
    }

private:
    std::vector<ShaderEntry> m_shaders;
};

}  // namespace

void AddShaderChunk(GameDataWriter& writer, const std::vector<ShaderEntry>& shaders) {
    writer.AddChunk(std::make_unique<ShaderChunk>(shaders));
}

}  // namespace mbtest
