/*
 * Builds the effect objects that game code holds and keeps them in step with the engine effects
 * made from them. AudioEffectStruct_Create picks the class, the constructor fills m_params from
 * the init struct or the defaults, and a per-kind member table ties property names to accessors.
 * Member writes end in SetParam, which limits and stores the value and passes it to each id in
 * m_engineIds. CreateEngineEffect adds to that list; RemoveEngineId and the destructor take
 * effects down again. The EQ holds eight band structs and records which band effects belong to
 * which placement.
 */
#include "Files/Sound/Structs/AudioEffectStruct.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Structs/AudioStructs_Engine.h"

namespace {

// ---- Members ----

AudioEffectStruct* Self(CManagedObject* self) {
    // The kind is checked before the cast: an accessor called on another sort of object, or on
    // null, gets null here and returns without touching its result.
    return self && self->kind == OBJECT_KIND_AUDIO_EFFECT ? static_cast<AudioEffectStruct*>(self) : nullptr;
}

const RValue* SetterValue(int argc, RValue** args) {
    static const RValue kUndefined = [] {
        RValue v;
        RValue_SetUndefined(&v);
        return v;
    }();
    return argc >= 1 && args && args[0] ? args[0] : &kUndefined;
}

double ToNumber(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == VALUE_REAL ? v->val : RValue_ToReal(v); }

void GetType(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = Self(self);
    if (!e) return;
    RValue_Free(&result);
    result.v64 = 0;
    result.v32 = e->Kind();
    result.flags = 0;
    result.kind = VALUE_INT32;
}

void GetBypass(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = Self(self);
    if (!e) return;
    RValue_Free(&result);
    result.val = e->Param(0) != 0.0 ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void SetBypass(CManagedObject* self, CManagedObject*, RValue&, int argc, RValue** args) {
    if (AudioEffectStruct* e = Self(self)) e->SetParam(0, RValue_ToBool(SetterValue(argc, args)) ? 1.0 : 0.0);
}

template <int Index>
void GetParam(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = Self(self);
    if (!e) return;
    RValue_Free(&result);
    RValue_SetReal(&result, e->Param(Index));
}

template <int Index>
void SetParamMember(CManagedObject* self, CManagedObject*, RValue&, int argc, RValue** args) {
    AudioEffectStruct* e = Self(self);
    if (!e) return;
    // Written values are single precision, as the engine's parameters are.
    e->SetParam(Index, static_cast<float>(ToNumber(SetterValue(argc, args))));
}

template <int Band>
void GetBand(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    AudioEffectStruct* e = Self(self);
    // The kind check has to precede the downcast, since m_bands exists in EQEffectStruct alone.
    if (!e || e->Kind() != AudioEffectKind_EQ) return;
    AudioEffectStruct* band = static_cast<EQEffectStruct*>(e)->Band(Band);
    RValue_Free(&result);
    if (!band) return RValue_SetUndefined(&result);
    result.obj = band;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Members looks these up by parameter index, so a kind can have at most eight parameters, counting
// bypass at index 0. Entry 0 is not used there, because bypass has its own accessors.
constexpr PropertyAccessorFn kParamGetters[] = {GetParam<0>, GetParam<1>, GetParam<2>, GetParam<3>,
                                                GetParam<4>, GetParam<5>, GetParam<6>, GetParam<7>};
constexpr PropertyAccessorFn kParamSetters[] = {SetParamMember<0>, SetParamMember<1>, SetParamMember<2>,
                                                SetParamMember<3>, SetParamMember<4>, SetParamMember<5>,
                                                SetParamMember<6>, SetParamMember<7>};

// A name's position is its band index, so the order has to agree with kBandGetters and
// kBandDefaults. The EQ constructor looks up the same names in the init struct.
const char* const kBandNames[EQEffectStruct::kBands] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
constexpr PropertyAccessorFn kBandGetters[EQEffectStruct::kBands] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                                                     GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

const char* const kClassNames[AudioEffectKind_Count] = {
    "BitcrusherEffect", "DelayEffect",   "GainEffect",     "HPF2Effect",    "LPF2Effect", "Reverb1Effect",
    "TremoloEffect",    "PeakEQEffect",  "HiShelfEffect",  "LoShelfEffect", "EQEffect",   "CompressorEffect"};
const char* const kPrototypeNames[AudioEffectKind_Count] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",   "GainEffectPrototype",    "HPF2EffectPrototype",
    "LPF2EffectPrototype",       "Reverb1EffectPrototype", "TremoloEffectPrototype", "PeakEQEffectPrototype",
    "HiShelfEffectPrototype",    "LoShelfEffectPrototype", "EQEffectPrototype",      "CompressorEffectPrototype"};

CManagedObject* g_prototypes[AudioEffectKind_Count] = {};

// "type", "bypass", then the kind's parameters after bypass (or, for the EQ, its bands).
const std::vector<BuiltinStructMember>& Members(int32_t kind) {
    // Built once and constant afterwards, so the data pointer the constructor hands to
    // InitBuiltinStruct stays valid while the program runs. A kind with four parameters gets five
    // members: type, bypass and parameters 1 to 3. The EQ gets ten: type, bypass and its eight
    // bands.
    static const std::array<std::vector<BuiltinStructMember>, AudioEffectKind_Count> tables = [] {
        std::array<std::vector<BuiltinStructMember>, AudioEffectKind_Count> all;
        for (int32_t k = 0; k < AudioEffectKind_Count; ++k) {
            std::vector<BuiltinStructMember>& m = all[static_cast<size_t>(k)];
            m.push_back({"type", GetType, nullptr});
            m.push_back({"bypass", GetBypass, SetBypass});
            if (k == AudioEffectKind_EQ) {
                for (int32_t b = 0; b < EQEffectStruct::kBands; ++b) m.push_back({kBandNames[b], kBandGetters[b], nullptr});
                continue;
            }
            const EffectParamTable params = AudioEffect_Params(k);
            for (int32_t i = 1; i < params.count; ++i) m.push_back({params.descs[i].name, kParamGetters[i], kParamSetters[i]});
        }
        return all;
    }();
    return tables[static_cast<size_t>(kind)];
}

bool IsFilterKind(int32_t kind) {
    return kind == AudioEffectKind_HPF2 || kind == AudioEffectKind_LPF2 || kind == AudioEffectKind_PeakEQ ||
           kind == AudioEffectKind_HiShelf || kind == AudioEffectKind_LoShelf;
}

// dB to a linear gain; 0 while audio is off (which a gain's minimum then lifts).
double DbToLinear(double db) { return AudioStructs_Buses() ? Audio_DbToLinear(db) : 0.0; }

struct LiveEffectStructs {
    std::mutex lock;
    std::vector<AudioEffectStruct*> structs;
};
LiveEffectStructs& Live() {
    static LiveEffectStructs* live = new LiveEffectStructs;  // outlives every struct, whenever they die
    return *live;
}

// A struct that was never added is simply not found; adding is a separate call that no constructor
// here makes.
void LiveEffectStructs_Remove(const AudioEffectStruct* effect) {
    std::lock_guard<std::mutex> hold(Live().lock);
    std::vector<AudioEffectStruct*>& v = Live().structs;
    const auto it = std::find(v.begin(), v.end(), effect);
    if (it != v.end()) v.erase(it);
}

}  // namespace

// ---- The struct ----

AudioEffectStruct::AudioEffectStruct(int32_t kind, CManagedObject* init) : AudioEffectStruct(kind, init, false) {
    // The delegated constructor has already sized m_params, which SetParam writes into. No engine
    // ids exist yet, so these calls just limit and store.
    const EffectParamTable params = GetParamDescriptors();
    for (int32_t i = 0; i < params.count; ++i) SetParam(i, InitialValue(init, i));
}

// The unnamed bool selects this overload; neither it nor init is read. The kind indexes the tables
// below unchecked, so it must be in range, as AudioEffectStruct_Create ensures.
AudioEffectStruct::AudioEffectStruct(int32_t kind, CManagedObject*, bool) : CManagedObject(0, VALUE_UNSET), m_kind(kind) {
    const EffectParamTable params = GetParamDescriptors();
    m_params.resize(static_cast<size_t>(params.count));
    for (int32_t i = 0; i < params.count; ++i) m_params[static_cast<size_t>(i)] = params.descs[i].def;
    ManagedObject_Register(this, OBJECT_KIND_AUDIO_EFFECT);
    const std::vector<BuiltinStructMember>& members = Members(kind);
    InitBuiltinStruct(this, &g_prototypes[kind], kClassNames[kind], kPrototypeNames[kind], members.data(),
                      static_cast<int>(members.size()));
}

// On the collector's freeing thread DestroyEngineEffect queues the ids for the main thread. For an
// EQ this body runs after ~EQEffectStruct, so the band effects are given up before the EQ's own.
AudioEffectStruct::~AudioEffectStruct() {
    for (uint32_t id : m_engineIds) DestroyEngineEffect(id);
    LiveEffectStructs_Remove(this);
}

// The base class has to finish with the object before it is deleted, and callers must not touch
// the struct after either form of free.
void AudioEffectStruct::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    delete this;
}

void AudioEffectStruct::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

// A member that is absent or reads back as unset leaves the default. The cast turns 0.1 into about
// 0.1000000015, as a member write would. Range limits are left to SetParam, to which the
// constructors pass the result.
double AudioEffectStruct::InitialValue(CManagedObject* init, int32_t index) const {
    const EffectParamDesc& desc = GetParamDescriptors().descs[index];
    double x = desc.def;
    if (init && JS_HasProperty(init, desc.name)) {
        RValue v;
        RValue_SetUnset(&v);
        JS_Get(init, &v, desc.name);
        if ((v.kind & RVALUE_KIND_MASK) != VALUE_UNSET) x = ToNumber(&v);
        RValue_Free(&v);
    }
    return static_cast<float>(x);
}

void AudioEffectStruct::SetParam(int32_t index, double value) {
    const EffectParamTable params = GetParamDescriptors();
    if (index < 0 || index >= params.count) return;
    const EffectParamDesc& desc = params.descs[index];
    double v;
    // At a device rate of 44100 the ceiling is 22050, or the descriptor's maximum if that is
    // lower.
    if (index == 1 && IsFilterKind(m_kind)) {
        // Above half the device's rate a filter has nothing to work on.
        v = AudioEffect_Clamp(value, desc.min, std::min(desc.max, Audio_GetDeviceSampleRate() * 0.5));
    } else {
        v = AudioEffect_Clamp(value, desc);
        // Flooring follows the clamp: with a range of 1 to 8, 9.7 becomes 8 and 3.9 becomes 3.
        if (desc.integer) v = std::floor(v);
    }
    // Stored before the check for an engine, so a value set while audio is off is kept and used by
    // the next CreateEngineEffect.
    m_params[static_cast<size_t>(index)] = v;
    AudioBusManager* buses = AudioStructs_Buses();
    if (!buses) return;
    for (uint32_t id : m_engineIds) Audio_EffectSetParam(*buses, id, index, v);
}

double AudioEffectStruct::Param(int32_t index) const {
    return index >= 0 && index < ParamCount() ? m_params[static_cast<size_t>(index)] : 0.0;
}

// The wide return type can hold any uint32_t id as well as -1. The id is remembered so that later
// SetParam calls and the destructor reach the effect.
int64_t AudioEffectStruct::CreateEngineEffect() {
    AudioBusManager* buses = AudioStructs_Buses();
    if (!buses) return -1;
    const uint32_t id = Audio_EffectCreate(*buses, m_kind, m_params);
    if (id == AudioBusManager::kNoEffect) return -1;
    m_engineIds.push_back(id);
    return id;
}

// The id leaves the list before the effect is destroyed, so SetParam stops sending to it and a
// second call with the same id returns false.
bool AudioEffectStruct::RemoveEngineId(uint32_t id) {
    const auto it = std::find(m_engineIds.begin(), m_engineIds.end(), id);
    if (it == m_engineIds.end()) return false;
    m_engineIds.erase(it);
    DestroyEngineEffect(id);
    return true;
}

void AudioEffectStruct::DestroyEngineEffect(uint32_t id) { AudioStructs_DestroyEffect(id); }

// ---- The EQ ----

namespace {

struct BandDefaults {
    int32_t kind;
    double frequency;
    double q;          // 0: the descriptor's default
    double gainDb;     // without an init struct
    bool hasGain;
};

// Rows are in band order. Band 1, for instance, is a LoShelf at 200: its q of 0 leaves the
// descriptor's default in place, and its 12 dB goes through DbToLinear.
constexpr BandDefaults kBandDefaults[EQEffectStruct::kBands] = {
    {AudioEffectKind_HPF2, 10, 1, 0, false},      {AudioEffectKind_LoShelf, 200, 0, 12, true},
    {AudioEffectKind_PeakEQ, 500, 0, -24, true},   {AudioEffectKind_PeakEQ, 1000, 0, 0, true},
    {AudioEffectKind_PeakEQ, 2000, 0, 0, true},    {AudioEffectKind_PeakEQ, 3000, 0, 0, true},
    {AudioEffectKind_HiShelf, 5000, 0, 18, true},  {AudioEffectKind_LPF2, 20000, 1, 0, false},
};

// The init struct's member of that name when it holds a struct, else null.
CManagedObject* BandInit(CManagedObject* init, const char* name) {
    if (!init) return nullptr;
    RValue v;
    RValue_SetUnset(&v);
    JS_Get(init, &v, name);
    CManagedObject* band = (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? v.obj : nullptr;
    RValue_Free(&v);
    return band;
}

}  // namespace

EQEffectStruct::EQEffectStruct(CManagedObject* init) : AudioEffectStruct(AudioEffectKind_EQ, init, true) {
    SetParam(0, InitialValue(init, 0));
    for (int32_t b = 0; b < kBands; ++b) {
        const BandDefaults& d = kBandDefaults[b];
        CManagedObject* bandInit = BandInit(init, kBandNames[b]);
        AudioEffectStruct* band = AudioEffectStruct_Create(d.kind, bandInit);
        m_bands[b] = band;
        if (!band) continue;
        GC_WriteBarrier(this, band);
        // A band with its own init struct takes its values from that struct and the descriptors;
        // the table then supplies nothing but the kind.
        if (bandInit) continue;
        band->SetParam(1, d.frequency);
        if (d.q > 0) band->SetParam(2, d.q);
        // With an init struct that lacks this band the gain is 1, neither boost nor cut; with no
        // init at all the table's dB value applies. So eq1 starts at -24 dB in a default EQ, but
        // at 1.0 in one made from a struct without eq1.
        if (d.hasGain) band->SetParam(3, init ? 1.0 : DbToLinear(d.gainDb));
    }
}

// A band's own destructor may give up the same id too. Effect ids are never reused, so the second
// attempt finds nothing.
EQEffectStruct::~EQEffectStruct() {
    // The bands may be gone already in this collection: their placements' effects go by id.
    for (const Placement& p : m_placements)
        for (int64_t id : p.bandIds)
            if (id >= 0) DestroyEngineEffect(static_cast<uint32_t>(id));
}

// Queueing the bands keeps them alive as long as the EQ is; one reachable through m_bands alone
// would otherwise be collected while the EQ still uses it.
bool EQEffectStruct::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    for (AudioEffectStruct* band : m_bands)
        if (band) GC_QueueForMark(band, false);
    return true;
}

// The EQ's engine effect comes first because each band effect is attached to it by id. An id from
// the base call also means there are buses, so the pointer fetched below is used unchecked.
int64_t EQEffectStruct::CreateEngineEffect() {
    const int64_t id = AudioEffectStruct::CreateEngineEffect();
    if (id < 0) return id;
    Placement placement{static_cast<uint32_t>(id), {}};
    AudioBusManager* buses = AudioStructs_Buses();
    for (int32_t b = 0; b < kBands; ++b) {
        // The band remembers this id as well, so a write to its members reaches every placement:
        // an EQ placed twice has two placements, and each band up to two ids. -1 marks a band with
        // no engine effect.
        placement.bandIds[b] = m_bands[b] ? m_bands[b]->CreateEngineEffect() : -1;
        if (placement.bandIds[b] >= 0)
            Audio_EQSetBand(*buses, placement.eqId, b, static_cast<uint32_t>(placement.bandIds[b]));
    }
    m_placements.push_back(placement);
    return id;
}

bool EQEffectStruct::RemoveEngineId(uint32_t id) {
    // The base call checks that the id is this struct's and destroys the EQ effect; the band
    // effects follow.
    if (!AudioEffectStruct::RemoveEngineId(id)) return false;
    const auto it = std::find_if(m_placements.begin(), m_placements.end(), [id](const Placement& p) { return p.eqId == id; });
    if (it == m_placements.end()) return true;
    // Without this the band effects of every placement would stay registered until the bands
    // themselves were collected.
    for (int32_t b = 0; b < kBands; ++b)
        if (m_bands[b] && it->bandIds[b] >= 0) m_bands[b]->RemoveEngineId(static_cast<uint32_t>(it->bandIds[b]));
    m_placements.erase(it);
    return true;
}

// ---- Making and finding ----

AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, CManagedObject* init) {
    // The constructors index their tables by kind without a check, so this test has to come first.
    if (kind < 0 || kind >= AudioEffectKind_Count) return nullptr;
    if (kind == AudioEffectKind_EQ) return new EQEffectStruct(init);
    return new AudioEffectStruct(kind, init);
}

// Duplicates are not filtered and the destructor removes a single entry, so a struct must be added
// once.
void LiveEffectStructs_Add(AudioEffectStruct* effect) {
    if (!effect) return;
    std::lock_guard<std::mutex> hold(Live().lock);
    Live().structs.push_back(effect);
}

// Pointers are compared and never dereferenced, so the argument may point to a struct that is
// already gone.
bool LiveEffectStructs_Contains(const AudioEffectStruct* effect) {
    std::lock_guard<std::mutex> hold(Live().lock);
    const std::vector<AudioEffectStruct*>& v = Live().structs;
    return std::find(v.begin(), v.end(), effect) != v.end();
}

int32_t Audio_GetDeviceSampleRate() {
    AudioEngine* engine = Audio_Engine();
    return engine ? engine->CurrentDeviceFormat().sampleRate : 0;
}
