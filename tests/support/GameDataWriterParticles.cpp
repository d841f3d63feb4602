/*
 * Builds three chunks from specs: PSEM, PSYS and EMBI. Each payload opens with a version word of 1
 * and a count; PSEM and PSYS follow with an offset table and their records, while EMBI stores its
 * entries inline. Prepare interns the names, Size gives the payload length, and Emit writes at
 * absolute image positions, looking up the text offsets of the interned names. Size and Emit spell
 * out the layout separately, so both have to change together.
 */
#include "GameDataWriterParticles.h"

#include <cstring>
#include <memory>

#include "GameDataWriter.h"
#include "GameDataWriterGraphics.h"

namespace mbtest {

namespace {

void PutF32(std::vector<uint8_t>& image, size_t at, float v) {
    uint32_t bits;
    // Copies the float's bit pattern, since PutU32 takes an integer and a plain cast would convert
    // the value.
    std::memcpy(&bits, &v, 4);
    PutU32(image, at, bits);
}

void PutI32(std::vector<uint8_t>& image, size_t at, int32_t v) { PutU32(image, at, static_cast<uint32_t>(v)); }

// The last field, stepNumber, sits at offset 232 and takes 4 bytes. Size and the stride in Emit
// both rely on this constant.
constexpr uint32_t kEmitterSize = 236;

class EmitterChunk : public ChunkBuilder {
public:
    explicit EmitterChunk(std::vector<ParticleEmitterSpec> e) : ChunkBuilder("PSEM"), m_e(std::move(e)) {}
    void Prepare(GameDataWriter& w) override {
        // Absent emitters have their names interned as well, although no record refers to them.
        for (const auto& e : m_e) w.Intern(e.name);
    }
    // An absent emitter still takes its table slot but no record: two emitters with one absent
    // need 8 + 8 + 236 = 252 bytes.
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 8 + 4 * static_cast<uint32_t>(m_e.size());
        for (const auto& e : m_e) size += e.present ? kEmitterSize : 0;
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        PutU32(image, at, 1);
        PutU32(image, at + 4, static_cast<uint32_t>(m_e.size()));
        uint32_t rec = at + 8 + 4 * static_cast<uint32_t>(m_e.size());
        for (size_t i = 0; i < m_e.size(); ++i) {
            const ParticleEmitterSpec& e = m_e[i];
            // Keeping a slot for absent emitters leaves the later ones at their list positions,
            // which matters because PSYS names emitters by index.
            PutU32(image, at + 8 + 4 * i, e.present ? rec : 0);
            if (!e.present) continue;
            PutU32(image, rec, w.TextOffset(e.name));
            PutU32(image, rec + 4, e.enabled);
            PutI32(image, rec + 8, e.mode);
            PutF32(image, rec + 12, e.number);
            PutU32(image, rec + 16, e.relative);
            PutF32(image, rec + 20, e.delayMin);
            PutF32(image, rec + 24, e.delayMax);
            PutI32(image, rec + 28, e.delayUnit);
            PutF32(image, rec + 32, e.intervalMin);
            PutF32(image, rec + 36, e.intervalMax);
            PutI32(image, rec + 40, e.intervalUnit);
            PutI32(image, rec + 44, e.distribution);
            PutI32(image, rec + 48, e.shape);
            PutF32(image, rec + 52, e.centreX);
            PutF32(image, rec + 56, e.centreY);
            PutF32(image, rec + 60, e.width);
            PutF32(image, rec + 64, e.height);
            // The word at offset 68 is not written here and keeps what the image already held; the
            // fields resume at 72.
            PutI32(image, rec + 72, e.sprite);
            PutI32(image, rec + 76, e.particleShape);
            PutF32(image, rec + 80, e.subimage);
            PutU32(image, rec + 84, e.animate);
            PutU32(image, rec + 88, e.stretch);
            PutU32(image, rec + 92, e.randomStart);
            for (int k = 0; k < 3; ++k) PutU32(image, rec + 96 + 4 * k, e.colours[k]);
            PutU32(image, rec + 108, e.additive);
            PutF32(image, rec + 112, e.lifeMin);
            PutF32(image, rec + 116, e.lifeMax);
            // The floats fill offsets 120 to 215, in the order given at the spec's declaration.
            // For example reals[15], the gravity direction with default 270, lands at 120 + 60 =
            // 180.
            for (int k = 0; k < 24; ++k) PutF32(image, rec + 120 + 4 * k, e.reals[k]);
            PutU32(image, rec + 216, e.orientRelative);
            PutI32(image, rec + 220, e.deathType);
            PutI32(image, rec + 224, e.deathNumber);
            PutI32(image, rec + 228, e.stepType);
            PutI32(image, rec + 232, e.stepNumber);
            rec += kEmitterSize;
        }
    }

private:
    std::vector<ParticleEmitterSpec> m_e;
};

class SystemChunk : public ChunkBuilder {
public:
    explicit SystemChunk(std::vector<ParticleSystemSpec> s) : ChunkBuilder("PSYS"), m_s(std::move(s)) {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& s : m_s) w.Intern(s.name);
    }
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 8 + 4 * static_cast<uint32_t>(m_s.size());
        // A system record is six words plus one word per emitter, so two emitters make 32 bytes.
        for (const auto& s : m_s) size += s.present ? 24 + 4 * static_cast<uint32_t>(s.emitters.size()) : 0;
        return size;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        PutU32(image, at, 1);
        PutU32(image, at + 4, static_cast<uint32_t>(m_s.size()));
        uint32_t rec = at + 8 + 4 * static_cast<uint32_t>(m_s.size());
        for (size_t i = 0; i < m_s.size(); ++i) {
            const ParticleSystemSpec& s = m_s[i];
            PutU32(image, at + 8 + 4 * i, s.present ? rec : 0);
            if (!s.present) continue;
            PutU32(image, rec, w.TextOffset(s.name));
            PutI32(image, rec + 4, s.originX);
            PutI32(image, rec + 8, s.originY);
            PutI32(image, rec + 12, s.drawOrder);
            PutU32(image, rec + 16, s.globalSpace);
            PutU32(image, rec + 20, static_cast<uint32_t>(s.emitters.size()));
            // The indices go out as given, with no check here against the number of PSEM records.
            for (size_t k = 0; k < s.emitters.size(); ++k) PutI32(image, rec + 24 + 4 * k, s.emitters[k]);
            // Records vary in length, so this step has to match the sum used in Size.
            rec += 24 + 4 * static_cast<uint32_t>(s.emitters.size());
        }
    }

private:
    std::vector<ParticleSystemSpec> m_s;
};

class EmbeddedChunk : public ChunkBuilder {
public:
    explicit EmbeddedChunk(std::vector<EmbeddedImageSpec> i) : ChunkBuilder("EMBI"), m_i(std::move(i)) {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& i : m_i) w.Intern(i.name);
    }
    // Entries are a fixed 8 bytes with no offset table and no way to mark one absent.
    uint32_t Size(const GameDataWriter&) const override { return 8 + 8 * static_cast<uint32_t>(m_i.size()); }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        PutU32(image, at, 1);
        PutU32(image, at + 4, static_cast<uint32_t>(m_i.size()));
        for (size_t k = 0; k < m_i.size(); ++k) {
            PutU32(image, at + 8 + 8 * k, w.TextOffset(m_i[k].name));
            // The spec holds an index but the file holds the entry's offset, so it is resolved
            // here rather than when the image is added. Entry 1 has its name at payload offset 16
            // and this word at 20.
            PutU32(image, at + 12 + 8 * k, TpagEntryOffset(w, m_i[k].tpag));
        }
    }

private:
    std::vector<EmbeddedImageSpec> m_i;
};

}  // namespace

// The chunk keeps its own copy of the specs, so changing the caller's vector after this call does
// not affect the output. The two functions below work the same way.
void AddParticleEmitterChunk(GameDataWriter& w, const std::vector<ParticleEmitterSpec>& emitters) {
    w.AddChunk(std::make_unique<EmitterChunk>(emitters));
}

void AddParticleSystemChunk(GameDataWriter& w, const std::vector<ParticleSystemSpec>& systems) {
    w.AddChunk(std::make_unique<SystemChunk>(systems));
}

void AddEmbeddedImageChunk(GameDataWriter& w, const std::vector<EmbeddedImageSpec>& images) {
    w.AddChunk(std::make_unique<EmbeddedChunk>(images));
}

}  // namespace mbtest
