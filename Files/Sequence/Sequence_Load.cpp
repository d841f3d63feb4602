/*
 * Builds sequences from the "SEQN" chunk in two stages. While the chunk is read, Sequence_Load
 * walks its list and gives each record its own reader, whose cursor only moves forward; the order
 * of reads in these functions is therefore the record layout and cannot be rearranged. A failed
 * read returns false or null through every caller and ends the whole load. Once scripts can be
 * looked up, Sequence_BindEventFunctions turns the stored function indices and names into methods
 * on the sequences and moment keys.
 */
#include "Files/Sequence/Sequence_Load.h"

#include <cstring>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/AnimCurve_Load.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// Sub-tracks nest no deeper than this: a deeper tree is damage, and the reader recurses.
constexpr int kMaxTrackDepth = 64;
// Five fields of 4 bytes: frame, length, stretch, a skipped word and the channel count. It is the
// least a key can take, and serves as the lower bound when a key count is read.
constexpr uint64_t kKeyHeaderSize = 20;
// Eight fields of 4 bytes: type name, name, sub-type, traits, evaluate-once flag and three counts.
// Change it together with the reads in LoadTrack.
constexpr uint64_t kTrackHeadSize = 32;

struct TrackName {
    const char* name;
    int32_t type;
};
const TrackName kTrackNames[] = {
    {"RealTrack", TRACK_REAL},           {"GraphicTrack", TRACK_GRAPHIC},
    {"InstanceTrack", TRACK_INSTANCE},   {"ParticleTrack", TRACK_PARTICLE},
    {"ColourTrack", TRACK_COLOUR},       {"SpriteFramesTrack", TRACK_SPRITE_FRAMES},
    {"SequenceTrack", TRACK_SEQUENCE},   {"AudioTrack", TRACK_AUDIO},
    {"TextTrack", TRACK_TEXT},           {"GroupTrack", TRACK_GROUP},
    {"ClipMaskTrack", TRACK_CLIP_MASK},  {"ClipMask_Mask", TRACK_CLIP_MASK_MASK},
    {"ClipMask_Subject", TRACK_CLIP_MASK_SUBJECT}, {"StringTrack", TRACK_STRING},
    {"BoolTrack", TRACK_BOOL},           {"AudioEffectTrack", TRACK_AUDIO_EFFECT},
};

// The first two characters are skipped whatever they are, so "XXTextTrack" matches "TextTrack";
// the length test keeps the skip inside the string. A result of 0 means unknown, and LoadTrack
// refuses such a track.
int32_t TrackTypeOf(const char* typeName) {
    if (typeName == nullptr || std::strlen(typeName) < 2) return 0;
    for (const TrackName& t : kTrackNames)
        if (std::strcmp(typeName + 2, t.name) == 0) return t.type;
    return 0;
}

// The keyframe header; the frame and length of message and moment keys are written back into
// the image, snapped to the sequence's end and zeroed, as the keys are stored.
struct KeyHeader {
    float frame = 0, length = 0;
    bool stretch = false;
    int32_t channels = 0;
};

bool ReadKeyHeader(SeqReader& r, KeyHeader* h, uint64_t minEntrySize, const float* snapToLength) {
    // Taken before the reads move the cursor. The writes below rely on frame and length being the
    // first two fields, at this offset and 4 bytes on.
    const uint64_t at = r.At();
    int32_t stretch = 0;
    if (!r.F32(&h->frame, "keyframe frame") || !r.F32(&h->length, "keyframe length") ||
        !r.I32(&stretch, "keyframe stretch") || !r.Skip(4, "keyframe header") ||
        !r.Count(&h->channels, minEntrySize, "keyframe channel count"))
        return false;
    h->stretch = stretch != 0;
    // Message and moment keys pass the sequence length here, while track keys pass null and keep
    // their frame and length as read.
    if (snapToLength != nullptr) {
        const float length = *snapToLength;
        // In a sequence 60 long, a frame of 59.9999 becomes exactly 60, so that tests for equality
        // with the end, as in FindKeyframeRange, can match it.
        if (h->frame < length && h->frame > length - 0.0002f) {
            h->frame = length;
            std::memcpy(r.Chunk().Image() + at, &h->frame, 4);
        }
        // With no length a key's end equals its frame, which makes it a single point for the range
        // search.
        h->length = 0;
        std::memcpy(r.Chunk().Image() + at + 4, &h->length, 4);
    }
    return true;
}

char* CopyText(const char* text) { return SeqProperty_CopyString(text); }

// The channel must be set in DATA before this call, because it is the key under which the map
// files it.
void Enter(KeyframeChannelMap* map, SequenceKeyframeData* data) {
    // A later entry for the same channel replaces the earlier one.
    if (map->Contains(data->channel)) map->Delete(data->channel);
    map->Insert(data->channel, data);
}

// Takes MAP over in either case, so the caller must not touch it afterwards: the store has it on
// success, otherwise it is deleted. The result is true even for a dropped key, which does not stop
// the load.
bool InsertInto(SequenceKeyframeStore* store, const KeyHeader& h, KeyframeChannelMap* map) {
    if (store != nullptr && store->InsertKeyframe(h.frame, h.length, h.stretch, map)) return true;
    delete map;  // a key at a frame already taken is dropped; its data goes to the collector
    return true;
}

bool LoadMessageKeys(SeqReader& r, Sequence* s) {
    int32_t count = 0;
    if (!r.Count(&count, kKeyHeaderSize, "message keyframe count")) return false;
    for (int32_t i = 0; i < count; ++i) {
        KeyHeader h;
        // 8 is the smallest channel entry, a channel number and a name count with no names after
        // it. The snap uses the sequence's length, which must have been read by now.
        if (!ReadKeyHeader(r, &h, 8, &s->length)) return false;
        auto* map = new KeyframeChannelMap(1);
        for (int32_t c = 0; c < h.channels; ++c) {
            int32_t channel = 0, names = 0;
            if (!r.I32(&channel, "message channel") || !r.Count(&names, 4, "message count")) {
                delete map;
                return false;
            }
            auto* data = new SequenceKeyframeData(KEYFRAME_MESSAGE);
            data->channel = channel;
            data->events = names > 0 ? static_cast<char**>(Memory_AllocChecked(sizeof(char*) * static_cast<size_t>(names))) : nullptr;
            // All slots are nulled and the count is set before the first name is read, so a read
            // that fails half way leaves no slot with an undefined pointer.
            for (int32_t k = 0; k < names; ++k) data->events[k] = nullptr;
            data->eventCount = names;
            Enter(map, data);
            for (int32_t k = 0; k < names; ++k) {
                const char* name = nullptr;
                if (!r.String(&name, "message name")) {
                    delete map;
                    return false;
                }
                data->events[k] = CopyText(name);
            }
        }
        InsertInto(s->messageEventKeyframes, h, map);
    }
    return true;
}

bool LoadMomentKeys(SeqReader& r, Sequence* s) {
    int32_t count = 0;
    if (!r.Count(&count, kKeyHeaderSize, "moment keyframe count")) return false;
    for (int32_t i = 0; i < count; ++i) {
        KeyHeader h;
        if (!ReadKeyHeader(r, &h, 8, &s->length)) return false;
        auto* map = new KeyframeChannelMap(1);
        for (int32_t c = 0; c < h.channels; ++c) {
            int32_t channel = 0, names = 0;
            const char* name = nullptr;
            // The number works as a flag here: above 0 one name follows, otherwise none does and
            // name stays null.
            if (!r.I32(&channel, "moment channel") || !r.I32(&names, "moment count") ||
                (names > 0 && !r.String(&name, "moment function name"))) {
                delete map;
                return false;
            }
            auto* data = new SequenceKeyframeData(KEYFRAME_MOMENT);
            data->channel = channel;
            // The name stays as text until BindSequence looks it up. It has to be a copy of its
            // own, because it is freed there.
            data->pendingFunction = CopyText(name);
            Enter(map, data);
        }
        InsertInto(s->momentKeyframes, h, map);
    }
    return true;
}

// One channel entry of a track's key, after its channel number.
bool LoadChannelEntry(SeqReader& r, int32_t kind, SequenceKeyframeData* d) {
    // The channel number has been read by the caller. Each case must consume exactly the fields of
    // its kind, or the next entry would be read from the wrong place.
    switch (kind) {
    case KEYFRAME_GRAPHIC:
    case KEYFRAME_INSTANCE:
    case KEYFRAME_PARTICLE:
    case KEYFRAME_SEQUENCE: return r.I32(&d->index, "keyframe index");
    case KEYFRAME_SPRITE_FRAMES: return r.I32(&d->imageIndex, "keyframe image index");
    case KEYFRAME_BOOL: {
        int32_t v = 0;
        if (!r.I32(&v, "keyframe value")) return false;
        // Only the low byte decides: 1 gives true, but 256 has a low byte of 0 and gives false.
        d->flag = (v & 0xFF) != 0;
        return true;
    }
    case KEYFRAME_STRING: {
        const char* text = nullptr;
        if (!r.String(&text, "keyframe text")) return false;
        d->text = CopyText(text);
        return true;
    }
    case KEYFRAME_AUDIO:
        return r.I32(&d->soundIndex, "keyframe sound") && r.I32(&d->emitterIndex, "keyframe emitter") &&
               r.I32(&d->playbackMode, "keyframe playback mode");
    case KEYFRAME_TEXT: {
        const char* text = nullptr;
        int32_t wrap = 0;
        if (!r.String(&text, "keyframe text") || !r.I32(&wrap, "keyframe wrap") ||
            !r.I32(&d->alignment, "keyframe alignment") || !r.I32(&d->fontIndex, "keyframe font"))
            return false;
        d->text = CopyText(text);
        // Wrapping is on for exactly 1; any other number, 2 included, turns it off.
        d->wrap = wrap == 1;
        return true;
    }
    default: {  // colour, real, audio effect
        bool read = kind == KEYFRAME_COLOUR ? r.I32(&d->colour, "keyframe colour") : r.F32(&d->value, "keyframe value");
        // The flag and the index are both present whichever of them is used. A flag other than 0
        // means that a whole curve record follows at the cursor and has to be read before the next
        // channel.
        if (!read || !r.I32(&d->embeddedCurveFlag, "keyframe curve flag") || !r.I32(&d->curveIndex, "keyframe curve index"))
            return false;
        if (d->embeddedCurveFlag != 0) {
            d->embeddedCurve = AnimCurve_LoadEmbedded(r, false);
            if (d->embeddedCurve == nullptr) return false;
            // Tells the collector about the new reference from the key data to the curve, so it
            // comes after the pointer is stored.
            GC_WriteBarrier(d, d->embeddedCurve);
        }
        return true;
    }
    }
}

// Counts the 4-byte channel number too: audio has three more fields, making 16, and text four
// more, making 20. An embedded curve comes on top, so these are lower bounds and not exact sizes.
uint64_t EntrySize(int32_t kind) {
    switch (kind) {
    case KEYFRAME_AUDIO:
    case KEYFRAME_COLOUR:
    case KEYFRAME_REAL:
    case KEYFRAME_AUDIO_EFFECT: return 16;
    case KEYFRAME_TEXT: return 20;
    default: return 8;
    }
}

bool LoadTrackKeys(SeqReader& r, SequenceTrack* t) {
    // A track without a store of its own has no key block in the record, so nothing is read and
    // the cursor stays where it is.
    const int32_t kind = t->keyframes != nullptr ? t->keyframes->dataKind : 0;
    if (kind == 0) return true;
    // Rounds the cursor up to a multiple of 4: 13 becomes 16, and 16 stays 16.
    const uint64_t aligned = (r.At() + 3) & ~uint64_t{3};
    if (!r.Skip(aligned - r.At(), "keyframe block")) return false;
    // This may be null. The keys are still read, because the cursor has to get past them to
    // whatever follows, and InsertInto then drops them.
    SequenceKeyframeStore* store = t->EffectiveKeyframeStore();
    // Parameter tracks alone carry this extra word ahead of the key count.
    if (t->IsParamTrack() && !r.I32(&t->interpolation, "track interpolation")) return false;
    int32_t count = 0;
    if (!r.Count(&count, kKeyHeaderSize, "keyframe count")) return false;
    for (int32_t i = 0; i < count; ++i) {
        KeyHeader h;
        if (!ReadKeyHeader(r, &h, EntrySize(kind), nullptr)) return false;
        auto* map = new KeyframeChannelMap(1);
        // Gathered while the entries are read, since InsertInto takes the map over and may delete
        // it before the curves are reported to the store.
        std::vector<AnimationCurve*> named;
        for (int32_t c = 0; c < h.channels; ++c) {
            auto* data = new SequenceKeyframeData(kind);
            if (!r.I32(&data->channel, "keyframe channel") || !LoadChannelEntry(r, kind, data)) {
                delete map;
                return false;
            }
            if (kind == KEYFRAME_REAL && data->NamedCurve() != nullptr) named.push_back(data->NamedCurve());
            Enter(map, data);
        }
        InsertInto(store, h, map);
        // The curves a real track's keys name stay with the store that holds the keys.
        if (store != nullptr)
            for (AnimationCurve* curve : named) GC_WriteBarrier(store, curve);
    }
    return true;
}

// Reads one track in record order: head, modifiers, owned curves, sub-tracks by recursion, then
// its own keys. Null at any level makes the parents return null as well.
SequenceTrack* LoadTrack(SeqReader& r, int depth) {
    const ChunkView& c = r.Chunk();
    // Top-level tracks start at depth 0, so depth 64 still loads and 65 is refused before anything
    // of it is read.
    if (depth > kMaxTrackDepth) {
        c.Fail("tracks nest deeper than %d", kMaxTrackDepth);
        return nullptr;
    }
    if (!r.Has(kTrackHeadSize)) {
        r.Fail("track record");
        return nullptr;
    }
    const char* typeName = nullptr;
    const char* name = nullptr;
    int32_t subType = 0, traits = 0, once = 0, modifierCount = 0, resourceCount = 0, childCount = 0;
    if (!r.String(&typeName, "track type name")) return nullptr;
    const int32_t type = TrackTypeOf(typeName);
    if (type == 0) {
        c.Fail("track type \"%s\" is unknown", typeName != nullptr ? typeName : "");
        return nullptr;
    }
    if (!r.String(&name, "track name") || !r.I32(&subType, "track sub-type") || !r.I32(&traits, "track traits") ||
        !r.I32(&once, "track evaluate-once flag") || !r.Count(&modifierCount, 4, "track modifier count") ||
        !r.Count(&resourceCount, 4, "track resource count") || !r.Count(&childCount, kTrackHeadSize, "sub-track count"))
        return nullptr;
    auto* t = new SequenceTrack(type);
    t->SetName(name);
    t->subType = subType;
    t->traits = traits;
    t->evaluateOnce = once != 0;
    for (int32_t i = 0; i < modifierCount; ++i) {
        int32_t kind = 0;
        if (!r.I32(&kind, "track modifier")) return nullptr;
        // Only a linked modifier has a second word, the id. Kinds not handled here are passed over
        // after their one word.
        if (kind == TRACK_MODIFIER_LINKED) {
            int32_t id = 0;
            if (!r.I32(&id, "linked track id")) return nullptr;
            t->SetModifier(new LinkedTrackModifier(id));
        } else if (kind == TRACK_MODIFIER_HIDDEN || kind == TRACK_MODIFIER_DISABLED) {
            t->SetModifier(new SequenceTrackModifier(kind));
        }
    }
    for (int32_t i = 0; i < resourceCount; ++i) {
        const char* resource = nullptr;
        if (!r.String(&resource, "track resource type")) return nullptr;
        // A resource of another type is passed over with just its type name consumed.
        if (resource == nullptr || std::strcmp(resource, "KDAnimCurve") != 0) continue;
        AnimationCurve* curve = AnimCurve_LoadEmbedded(r, true);
        if (curve == nullptr) return nullptr;
        t->AddOwnedCurve(curve);
    }
    for (int32_t i = 0; i < childCount; ++i) {
        SequenceTrack* child = LoadTrack(r, depth + 1);
        if (child == nullptr) return nullptr;
        t->AddTrack(child);
    }
    // The keys stand after all the sub-tracks in the record, so this read has to come last.
    return LoadTrackKeys(r, t) ? t : nullptr;
}

}  // namespace

bool Sequence_LoadFromData(Sequence* s, SeqReader& r) {
    const char* name = nullptr;
    int32_t xorigin = 0, yorigin = 0, trackCount = 0, eventCount = 0;
    if (!r.String(&name, "sequence name") || !r.I32(&s->loopmode, "sequence loop mode") ||
        !r.F32(&s->playbackSpeed, "sequence playback speed") || !r.I32(&s->playbackSpeedType, "sequence speed type") ||
        !r.F32(&s->length, "sequence length") || !r.I32(&xorigin, "sequence x origin") ||
        !r.I32(&yorigin, "sequence y origin") || !r.F32(&s->volume, "sequence volume"))
        return false;
    s->SetName(name);
    s->xorigin = static_cast<float>(xorigin);
    s->yorigin = static_cast<float>(yorigin);
    // Must follow the read of the length above, because message keys are snapped to it.
    if (!LoadMessageKeys(r, s)) return false;
    if (!r.Count(&trackCount, kTrackHeadSize, "track count")) return false;
    for (int32_t i = 0; i < trackCount; ++i) {
        SequenceTrack* t = LoadTrack(r, 0);
        if (t == nullptr) return false;
        s->AddTrack(t);
    }
    if (!r.Count(&eventCount, 8, "event function count")) return false;
    s->eventFunctionCount = 0;
    for (int32_t i = 0; i < eventCount; ++i) {
        int32_t event = 0;
        const char* function = nullptr;
        if (!r.I32(&event, "event number") || !r.String(&function, "event function name")) return false;
        if (function == nullptr || function[0] == '\0') continue;
        // Counts each entry that names a function, even if it is not stored below. Of three
        // entries, one with an empty name and one with an unknown function, the count is 2 and the
        // map gets one.
        ++s->eventFunctionCount;
        int32_t index = -1;
        // The name is resolved at once, so the function must already be known when this chunk is
        // read; an unknown one is left out without failing the load.
        if (event != -1 && Function_Find(function, &index)) s->eventFunctions.Insert(event, index);
    }
    return LoadMomentKeys(r, s);
}

bool Sequence_Load(const ChunkView& c) {
    if (c.Length() == 0) return true;
    uint32_t count = 0;
    // The list starts 4 bytes into the chunk; the word before it is only required to be present.
    if (!c.Has(0, 4) || !c.List(4, &count)) return c.Fail("the sequence list lies outside the chunk");
    for (uint32_t i = 0; i < count; ++i) {
        Sequence* s = Sequence_New();
        if (s == nullptr) return c.Fail("no room for sequence %u", i);
        // A sequence's index must equal its place in the list, entry 3 becoming sequence 3, so the
        // load is refused when the table hands out a different slot.
        if (s->index != static_cast<int32_t>(i)) return c.Fail("sequence %u: its slot is taken", i);
        s->loadedFromData = true;
        const uint32_t offset = c.ListEntry(4, i);
        // An empty entry still keeps the sequence just made, which holds the slot so that later
        // entries keep their indices.
        if (offset == 0) continue;
        if (!c.InChunk(offset, 4)) return c.Fail("sequence %u at %u lies outside the chunk", i, offset);
        SeqReader r(c, offset);
        if (!Sequence_LoadFromData(s, r)) return false;
    }
    return true;
}

namespace {

// The unbound method of a script function (index 100000 and up), or null.
CMethodObject* MethodFor(int32_t functionIndex) {
    if (functionIndex < FUNCTION_INDEX_SCRIPT_BASE) return nullptr;
    // Taking off the base gives the script number: 100003 is script 3. Lower indices were turned
    // away above and get no method.
    CScript* script = Script_Get(functionIndex - FUNCTION_INDEX_SCRIPT_BASE);
    return script != nullptr ? Method_CreateForScript(script, nullptr) : nullptr;
}

void BindMember(CManagedObject* owner, const char* member, CMethodObject* method) {
    // With no method to bind, the member keeps whatever value it had.
    if (method == nullptr) return;
    Struct_SetObject(owner, member, method, 0);
}

void BindSequence(Sequence* s) {
    for (const auto& slot : s->eventFunctions)
        if (slot.key >= SEQUENCE_EVENT_CREATE && slot.key <= SEQUENCE_EVENT_ASYNC_SYSTEM)
            BindMember(s, kSequenceEventMembers[slot.key], MethodFor(slot.value));
    SequenceKeyframeStore* moments = s->momentKeyframes;
    for (int32_t k = 0; moments != nullptr && k < moments->count; ++k) {
        SequenceKeyframeData* data = moments->keys[k]->FirstChannel();
        if (data == nullptr || data->pendingFunction == nullptr) continue;
        int32_t index = -1;
        if (Function_Find(data->pendingFunction, &index)) BindMember(data, "event", MethodFor(index));
        // The name is given up whether or not a function was found, and the null makes a second
        // pass skip this key.
        MemoryManager::Free(data->pendingFunction);
        data->pendingFunction = nullptr;
    }
}

}  // namespace

void Sequence_BindEventFunctions() {
    // Walks the whole capacity, since unused slots may lie between used ones and hold null.
    for (int32_t i = 0; i < SequenceTable.capacity; ++i)
        if (Sequence* s = SequenceTable.sequences[i]) BindSequence(s);
}

// Has to run before the game data is read, or there is no reader in place for the chunk.
void Sequence_RegisterChunkReader() {
    Sprite_SetSequenceBlockReader(&SpriteSequence_LoadBlock);
    Sprite_SetSequenceHeadLookup(&SpriteSequence_HeadForImage);
    GameData_RegisterChunkReader(GameData_Tag("SEQN"), [](GameImage&, const ChunkView& c) { return Sequence_Load(c); });
}
