// The particle system assets of the game file: PSEM holds emitter assets, each with its own
// particle type, and PSYS the system assets that list them. Every count, offset and index is
// checked against the chunk and the file; a damaged record refuses the load.
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/RealToInt.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// The last word ReadType takes starts at byte 232 and is four bytes long, so one check for 236
// bytes covers the reads of both ReadEmitter and ReadType.
constexpr uint32_t kEmitterRecordSize = 236;
// Five words and the emitter count at byte 20; the emitter indices follow from byte 24.
constexpr uint32_t kSystemRecordHead = 24;

// This table keeps a null slot for an empty list entry, because systems name emitters by their
// position in the list. The system table below drops empty entries instead.
std::vector<std::unique_ptr<CParticleEmitterAsset>> s_emitterAssets;
std::vector<std::unique_ptr<CParticleSystemAsset>> s_systemAssets;

// Copied bytewise because an offset taken from the file need not be aligned for a direct 32-bit
// read.
uint32_t U32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32At(const uint8_t* p) { return static_cast<int32_t>(U32At(p)); }
float F32At(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

std::unique_ptr<char[]> CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    return copy;
}

// Life bounds of the file are reals; what does not fit an int32 is held at its limit.
int32_t TruncateToInt(float v) { return Real_ToIntSaturated<int32_t>(v); }

// Offsets count from the start of the emitter record: the type's part begins at byte 72, after the
// fields ReadEmitter takes.
void ReadType(const uint8_t* r, CParticleType& t) {
    t.sprite = I32At(r + 72);
    t.shape = I32At(r + 76);
    t.subimage = TruncateToInt(F32At(r + 80));
    t.animate = U32At(r + 84) != 0;
    t.stretch = U32At(r + 88) != 0;
    t.randomStart = U32At(r + 92) != 0;
    t.colourMode = 2;
    float* alphas[3] = {&t.alpha1, &t.alpha2, &t.alpha3};
    for (int k = 0; k < 3; ++k) {
        // Each word carries alpha in its top byte and is also stored whole as the colour
        // parameter. A top byte of 128 gives an alpha of 128 / 255, about 0.502.
        const uint32_t word = U32At(r + 96 + 4 * k);
        t.colourParam[k] = word;
        *alphas[k] = static_cast<float>(word >> 24) / 255.0f;
    }
    t.additive = U32At(r + 108) != 0;
    t.lifeMin = TruncateToInt(F32At(r + 112));
    t.lifeMax = TruncateToInt(F32At(r + 116));
    // The order here is the order in the file: 24 floats from byte 120 up to 216, where
    // orientRelative follows. Moving an entry makes two fields swap their values.
    float* reals[] = {&t.scaleX,     &t.scaleY,      &t.sizeXMin,     &t.sizeXMax,      &t.sizeYMin,
                      &t.sizeYMax,   &t.sizeXIncr,   &t.sizeYIncr,    &t.sizeXWiggle,   &t.sizeYWiggle,
                      &t.speedMin,   &t.speedMax,    &t.speedIncr,    &t.speedWiggle,   &t.gravityAmount,
                      &t.gravityDir, &t.dirMin,      &t.dirMax,       &t.dirIncr,       &t.dirWiggle,
                      &t.orientMin,  &t.orientMax,   &t.orientIncr,   &t.orientWiggle};
    for (size_t k = 0; k < std::size(reals); ++k) *reals[k] = F32At(r + 120 + 4 * k);
    t.orientRelative = U32At(r + 216) != 0;
    t.deathType = I32At(r + 220);
    t.deathNumber = I32At(r + 224);
    t.stepType = I32At(r + 228);
    t.stepNumber = I32At(r + 232);
}

void ReadEmitter(const uint8_t* r, CParticleEmitterAsset& e) {
    e.enabled = U32At(r + 4) != 0;
    e.mode = I32At(r + 8);
    e.number = F32At(r + 12);
    e.relative = U32At(r + 16) != 0;
    e.delayMin = F32At(r + 20);
    e.delayMax = F32At(r + 24);
    e.delayUnit = I32At(r + 28);
    e.intervalMin = F32At(r + 32);
    e.intervalMax = F32At(r + 36);
    e.intervalUnit = I32At(r + 40);
    e.distribution = I32At(r + 44);
    e.shape = I32At(r + 48);
    // The file gives a centre and a full size, while the emitter keeps edges. A cx of 100 with a w
    // of 40 becomes xMin 80 and xMax 120.
    const float cx = F32At(r + 52), cy = F32At(r + 56), w = F32At(r + 60), h = F32At(r + 64);
    e.xMin = cx - w * 0.5f, e.xMax = cx + w * 0.5f;
    e.yMin = cy - h * 0.5f, e.yMax = cy + h * 0.5f;
}

// The payload's record list: a count at 4 and that many file offsets from 8.
bool RecordList(const ChunkView& c, uint32_t* count) {
    if (!c.Has(0, 8)) return c.Fail("the record list does not fit");
    return c.List(4, count);
}

// Both tags are registered with this one function, so the chunk's own tag picks the loader.
bool ReadChunk(GameImage&, const ChunkView& c) {
    return c.Tag() == GameData_Tag("PSEM") ? PSEM_Load(c) : PSYS_Load(c);
}

}  // namespace

// Builds the emitters in a local table first and creates their types only after the last record
// has passed, so a failure part way leaves neither stray types nor a half-filled table.
bool PSEM_Load(const ChunkView& c) {
    uint32_t n = 0;
    if (!RecordList(c, &n)) return false;
    std::vector<std::unique_ptr<CParticleEmitterAsset>> assets(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = c.ListEntry(4, i);
        // A zero offset marks an empty entry; its slot stays null, so the later emitters keep
        // their indices.
        if (at == 0) continue;
        if (!c.FileHas(at, kEmitterRecordSize))
            return c.Fail("emitter asset %u at %u runs past the end of the file", i, at);
        const uint8_t* r = c.Image() + at;
        const char* name = nullptr;
        if (!c.String(U32At(r), &name, "emitter asset name")) return false;
        auto e = std::make_unique<CParticleEmitterAsset>();
        e->ownName = CopyText(name);
        // Points into the text owned by the same asset, so it stays valid just as long as the
        // asset does. Moving the unique_ptr into the table does not move the text.
        e->name = e->ownName.get();
        ReadEmitter(r, *e);
        ReadType(r, e->recipe);
        assets[i] = std::move(e);
    }
    // Only a whole chunk makes types: a damaged one leaves the table as it was.
    for (auto& e : assets) {
        if (!e) continue;
        // The type gets a copy of the recipe, and the recipe stays with the asset so that
        // ParticleAsset_RemakeTypes can build the type again.
        e->particleType = ParticleType_Create();
        *ParticleType_Get(e->particleType) = e->recipe;
    }
    s_emitterAssets = std::move(assets);
    return true;
}

// Fills a local table and swaps it in at the end, so a failed load keeps the previous systems.
// Emitter indices are stored as read; ParticleSystemAsset_Instantiate looks them up later, so this
// does not need PSEM to be loaded first.
bool PSYS_Load(const ChunkView& c) {
    uint32_t n = 0;
    if (!RecordList(c, &n)) return false;
    std::vector<std::unique_ptr<CParticleSystemAsset>> assets;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = c.ListEntry(4, i);
        if (at == 0) continue;
        if (!c.FileHas(at, kSystemRecordHead))
            return c.Fail("particle system asset %u at %u runs past the end of the file", i, at);
        const uint8_t* r = c.Image() + at;
        const int32_t m = I32At(r + 20);
        // The negative test comes before the cast, which would turn -1 into a huge count. The
        // product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
        // and pass.
        if (m < 0 || !c.FileHas(static_cast<uint64_t>(at) + kSystemRecordHead, static_cast<uint64_t>(m) * 4))
            return c.Fail("particle system asset %u lists %d emitters that do not fit in the file", i, m);
        const char* name = nullptr;
        if (!c.String(U32At(r), &name, "particle system asset name")) return false;
        auto a = std::make_unique<CParticleSystemAsset>();
        a->name = CopyText(name);
        a->originX = I32At(r + 4);
        a->originY = I32At(r + 8);
        a->drawOrder = I32At(r + 12);
        a->globalSpace = U32At(r + 16) != 0;
        // Taken before the push, so it equals the position in the table. As empty entries are
        // skipped, list entry 2 gets index 1 when entry 0 was empty.
        a->index = static_cast<int32_t>(assets.size());
        for (int32_t k = 0; k < m; ++k) a->AddEmitter(I32At(r + kSystemRecordHead + 4 * k));
        assets.push_back(std::move(a));
    }
    s_systemAssets = std::move(assets);
    return true;
}

int32_t ParticleAsset_Count() { return static_cast<int32_t>(s_systemAssets.size()); }

CParticleSystemAsset* ParticleAsset_Get(int32_t index) {
    if (index < 0 || index >= ParticleAsset_Count()) return nullptr;
    return s_systemAssets[static_cast<size_t>(index)].get();
}

int32_t ParticleEmitterAsset_Count() { return static_cast<int32_t>(s_emitterAssets.size()); }

// Returns null both for an index out of range and for an empty slot, so callers need the null
// check even with an index below the count.
CParticleEmitterAsset* ParticleEmitterAsset_Get(int32_t index) {
    if (index < 0 || index >= ParticleEmitterAsset_Count()) return nullptr;
    return s_emitterAssets[static_cast<size_t>(index)].get();
}

int32_t ParticleSystemAsset_New() {
    auto a = std::make_unique<CParticleSystemAsset>();
    // Set before the push, when the count is still the position the new asset will take.
    a->index = ParticleAsset_Count();
    s_systemAssets.push_back(std::move(a));
    return ParticleAsset_Count() - 1;
}

void ParticleAsset_FreeAll() {
    s_emitterAssets.clear();
    s_systemAssets.clear();
}

// Gives each emitter asset a fresh type filled from its recipe and stores the new index.
// Instantiation copies that index, so systems made earlier keep the one they were given.
void ParticleAsset_RemakeTypes() {
    for (auto& e : s_emitterAssets) {
        if (!e) continue;
        e->particleType = ParticleType_Create();
        *ParticleType_Get(e->particleType) = e->recipe;
    }
}

int32_t ParticleAsset_Find(const char* name) {
    if (name == nullptr) return -1;
    for (const auto& a : s_systemAssets)
        if (a && a->name && std::strcmp(a->name.get(), name) == 0) return a->index;
    return -1;
}

// Creates a live system from an asset and starts its emitters. Returns the system's index, or -1
// when the asset does not exist or no system could be made.
int32_t ParticleSystemAsset_Instantiate(int32_t asset, int32_t layerId, bool persistent,
                                        CLayerParticleElement* element) {
    const CParticleSystemAsset* a = ParticleAsset_Get(asset);
    if (a == nullptr) return -1;
    // With an element the system is allocated for that element and layerId goes unused.
    const int32_t system = element != nullptr ? ParticleSystem_Alloc(-1, persistent, element)
                                              : ParticleSystem_Create(layerId, persistent);
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    s->assetIndex = asset;
    s->oldToNew = a->drawOrder == 0;
    s->globalSpace = a->globalSpace;
    // Walked backwards: the system's emitter 0 is the asset's last.
    for (int32_t k = a->EmitterCount() - 1; k >= 0; --k) {
        const CParticleEmitterAsset* from = ParticleEmitterAsset_Get(a->EmitterAt(k));
        // Missing emitters are passed over without leaving a gap, so the live emitter's index
        // comes from ParticleEmitter_Create and not from k.
        if (from == nullptr) continue;
        const int32_t index = ParticleEmitter_Create(system);
        CEmitter* e = ParticleEmitter_Get(system, index);
        e->name = from->name;
        e->enabled = from->enabled, e->mode = from->mode, e->number = from->number, e->relative = from->relative;
        e->distribution = from->distribution, e->shape = from->shape;
        e->xMin = from->xMin, e->xMax = from->xMax, e->yMin = from->yMin, e->yMax = from->yMax;
        e->particleType = from->particleType;
        // The delay is set before the start decision below, which reads delayCurrent.
        ParticleEmitter_SetDelay(system, index, static_cast<float>(from->delayMin), static_cast<float>(from->delayMax),
                                 from->delayUnit);
        ParticleEmitter_SetInterval(system, index, static_cast<float>(from->intervalMin),
                                    static_cast<float>(from->intervalMax), from->intervalUnit);
        // A disabled emitter is still fully set up, but neither streams nor bursts here.
        if (!e->enabled) continue;
        // Mode 0 starts a stream whatever the delay; the other modes burst at once only when no
        // delay is left to wait for.
        if (e->mode == 0) ParticleEmitter_SetStream(system, index, e->particleType, e->number);
        else if (e->delayCurrent <= 0.0) ParticleEmitter_Burst(system, index, e->particleType, e->number);
    }
    return system;
}

void Particle_RegisterChunkReader() {
    // The release function goes with PSEM alone because it already clears both tables.
    GameData_RegisterChunkReader(GameData_Tag("PSEM"), ReadChunk, ParticleAsset_FreeAll);
    GameData_RegisterChunkReader(GameData_Tag("PSYS"), ReadChunk, nullptr);
}
