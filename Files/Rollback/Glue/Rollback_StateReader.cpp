#include "Files/Rollback/Glue/Rollback_StateReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Rollback/Glue/Rollback_StateClasses.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Platform/Hash.h"

namespace {

// Flags that say where the instance stands in the room's lists, layers and tree: a restore keeps
// the instance's own, which its place still agrees with. So is the managed flag, which is its
// object's (binding a made instance sets it): a record without it would leave an instance in the
// room that no later restore knows.
constexpr uint32_t kPlaceFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE |
                                 INSTANCE_FLAG_IN_INACTIVE_LIST | INSTANCE_FLAG_OBJECT_CHANGE_PENDING |
                                 INSTANCE_FLAG_MANAGED;

// The slot of a member name. Records of one object repeat the same names state after state: the
// answers are kept in a small table, checked against the name they were given for and dropped
// whenever the name tables may give other answers.
int32_t SlotOfName(const char* name, size_t length) {
    struct Entry {
        const char* text;  // the name tables' own copy
        uint32_t length;
        uint32_t hash;
        int32_t slot;
        uint32_t generation;
    };
    static Entry cache[1024];
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < length; ++k) h = (h ^ static_cast<uint8_t>(name[k])) * 16777619u;
    Entry& e = cache[h & 1023];
    const uint32_t generation = g_VariableNames.slotGeneration;
    // Names are short: a loop of their own compares them sooner than a call would.
    auto same = [&] {
        for (size_t k = 0; k < length; ++k)
            if (e.text[k] != name[k]) return false;
        return true;
    };
    if (e.text != nullptr && e.generation == generation && e.hash == h && e.length == length && same()) return e.slot;
    const int32_t slot = Variable_GetOrAddSlot(name);
    const char* stable = slot >= 0 ? Variable_GetName(slot) : nullptr;
    if (stable != nullptr && std::strcmp(stable, name) == 0)
        e = Entry{stable, static_cast<uint32_t>(length), h, slot, generation};
    return slot;
}

// Puts a value that holds its own reference into a cell (whose flags stay), dropping what the
// cell held; the owner learns of the object or array it now holds.
void MoveInto(CManagedObject* owner, RValue* cell, RValue* value) {
    RValue old = *cell;
    cell->v64 = value->v64;
    cell->kind = value->kind;
    if (value->kind == VALUE_OBJECT && value->obj != nullptr) GC_WriteBarrier(owner, value->obj);
    if (value->kind == VALUE_ARRAY && value->arr != nullptr) GC_WriteBarrier(owner, value->arr->proxy);
    RValue_SetUndefined(value);
    RValue_Free(&old);
}

// Drops what a value read so far holds (a read that failed half-way).
void Drop(RValue* value) {
    RValue_Free(value);
    RValue_SetUndefined(value);
}

struct UnresolvedInstance {
    int32_t id;
    int32_t objectIndex;
};

class StateReader {
public:
    // IDS (count of them) map positions to instance ids; none reads references as ids.
    StateReader(RollbackByteReader& in, const int32_t* ids, int32_t count, bool detached)
        : m_in(in), m_ids(ids), m_idCount(ids != nullptr ? count : 0), m_detached(detached) {
        m_refs.Init(16);
    }

    bool Instance(CInstance* i, bool bind);
    bool Value(CManagedObject* owner, CManagedObject* container, RValue* out, int depth);
    const std::vector<UnresolvedInstance>& Unresolved() const { return m_unresolved; }
    // Reports bytes that end too soon or do not add up; false.
    bool Malformed() {
        ReportRuntimeError("Rollback state is damaged at byte %d (malformed input?).", static_cast<int32_t>(m_in.Position()));
        return false;
    }

private:
    bool Array(CManagedObject* owner, CManagedObject* container, RValue* out, int depth);
    bool Object(CManagedObject* owner, CManagedObject* container, RValue* out, int depth);
    bool InstanceObject(CManagedObject* owner, RValue* out);
    CManagedObject* NewObject(int32_t objectKind, uint8_t referenceKind);
    bool Enter(int32_t refId, CManagedObject* object);
    bool Members(CManagedObject* owner, CManagedObject* object, int depth, bool prune);
    void Prune(CManagedObject* object, size_t base);
    bool Curve(AnimationCurve* curve);
    AnimationCurveChannel* Channel();
    CurvePoint* Point();

    RollbackByteReader& m_in;
    const int32_t* m_ids;
    int32_t m_idCount;
    bool m_detached;
    PlatformHashMap<int32_t, CManagedObject*> m_refs;
    std::vector<UnresolvedInstance> m_unresolved;
    // Slots of the members read into the objects being read, outermost first.
    std::vector<int32_t> m_slots;
};

bool ObjectIsManaged(int32_t objectIndex) {
    const CObjectDef* d = ObjectDef_Find(objectIndex);
    return d != nullptr && (d->flags & OBJECT_FLAG_MANAGED) != 0;
}

bool StateReader::Instance(CInstance* i, bool bind) {
    RollbackByteReader& in = m_in;
    RollbackRecordFixed fixed;
    if (!in.Raw(&fixed, sizeof fixed)) return Malformed();
    const uint32_t flags = fixed.flags;
    const uint32_t was = i->instanceFlags;
    if (m_detached) {
        i->instanceFlags = flags;
    } else {
        const uint32_t now = (flags & ~kPlaceFlags) | (was & kPlaceFlags);
        InstancesPending& pending = Instance_Pending();
        const uint32_t removedNow = now & INSTANCE_FLAG_REMOVED, removedBefore = was & INSTANCE_FLAG_REMOVED;
        if (removedBefore != removedNow) pending.markedCount = std::max(pending.markedCount + (removedNow ? 1 : -1), 0);
        const uint32_t timedNow = now & INSTANCE_FLAG_TIMED_REMOVAL, timedBefore = was & INSTANCE_FLAG_TIMED_REMOVAL;
        if (timedBefore != timedNow) Room_CountTimedRemoval(timedNow ? 1 : -1);
        i->instanceFlags = now;
    }
    // Only managed instances are saved: a record of any other object would put an instance in
    // the room that no later restore takes out again.
    if (bind && !m_detached && !ObjectIsManaged(fixed.objectIndex)) return Malformed();
    // Joining lists is for instances of the room; detached ones stay out of every list.
    if (bind) i->SetObject(fixed.objectIndex, !m_detached && (flags & INSTANCE_FLAG_DEACTIVATED) == 0);
    i->spriteIndex = fixed.spriteIndex;
    float* const image[9] = {&i->sequencePos, &i->lastSequencePos, &i->sequenceDir, &i->imageIndex, &i->imageSpeed,
                             &i->imageXScale, &i->imageYScale, &i->imageAngle, &i->imageAlpha};
    for (int k = 0; k < 9; ++k) *image[k] = fixed.image[k];
    i->imageBlend = fixed.imageBlend;
    i->maskIndex = fixed.maskIndex;
    float* const motion[18] = {&i->depth,     &i->x,        &i->y,         &i->xstart,   &i->ystart,
                               &i->xprevious, &i->yprevious, &i->direction, &i->speed,    &i->friction,
                               &i->gravityDirection, &i->gravity, &i->hspeed, &i->vspeed, &i->bboxLeft,
                               &i->bboxRight, &i->bboxTop,   &i->bboxBottom};
    for (int k = 0; k < 18; ++k) *motion[k] = fixed.motion[k];
    if (fixed.persistent > 0)
        i->instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    else
        i->instanceFlags &= ~INSTANCE_FLAG_PERSISTENT;
    std::memcpy(i->alarm, fixed.alarm, sizeof fixed.alarm);
    if (in.S32() > 0) {
        i->SetPathIndex(in.S32());
        i->SetPathPosition(in.F32());
        i->SetPathPositionPrevious(in.F32());
        i->SetPathSpeed(in.F32());
        i->SetPathScale(in.F32());
        i->SetPathOrientation(in.F32());
        i->SetPathEndAction(in.S32());
        i->SetPathXStart(in.F32());
        i->SetPathYStart(in.F32());
        i->SetTimelineIndex(in.S32());
        i->SetTimelinePositionPrevious(in.F32());
        i->SetTimelinePosition(in.F32());
        i->SetTimelineSpeed(in.F32());
    } else if (i->pathState != nullptr) {
        // The saved instance followed no path and ran no timeline: neither does the restored one.
        delete i->pathState;
        i->pathState = nullptr;
    }
    i->mouseOver = in.S16();
    i->skeletonFrameCount = Real_ToIntSaturated<int32_t>(in.F32());
    if (!in.Ok()) return Malformed();
    return Members(i, i, 0, !m_detached);
}

bool StateReader::Value(CManagedObject* owner, CManagedObject* container, RValue* out, int depth) {
    RValue_SetUndefined(out);
    RollbackByteReader& in = m_in;
    const uint32_t word = in.U32();
    if (!in.Ok()) return Malformed();
    if (word == kRollbackKindTypedRef) {
        out->v64 = static_cast<int64_t>(in.U64());
        out->kind = VALUE_REF;
        return in.Ok() || Malformed();
    }
    const uint32_t kind = word & RVALUE_KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out->val = in.F64();
        out->kind = kind;
        break;
    case VALUE_INT32:
        out->v64 = 0;
        out->v32 = in.S32();
        out->kind = kind;
        break;
    case VALUE_INT64:
        out->v64 = static_cast<int64_t>(in.U64());
        out->kind = kind;
        break;
    case VALUE_PTR:
        // Only a state of this process may hold a pointer: a value read on its own may come from
        // anywhere.
        if (m_ids == nullptr && !m_detached) {
            ReportRuntimeError("Invalid RValue in deserialisation.");
            return false;
        }
        out->v64 = static_cast<int64_t>(in.U64());
        out->kind = kind;
        break;
    case VALUE_STRING: {
        size_t length = 0;
        const char* text = in.Text(&length);
        if (!in.Ok()) return Malformed();
        out->str = RefString_Shared(text, length);
        out->kind = VALUE_STRING;
        return true;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: out->kind = kind; break;
    case VALUE_ARRAY:
        if (depth >= kRollbackMaxDepth) return Malformed();
        return Array(owner, container, out, depth);
    case VALUE_OBJECT:
        if (depth >= kRollbackMaxDepth) return Malformed();
        return Object(owner, container, out, depth);
    case VALUE_REF: {
        int32_t id = in.S32();
        if (!in.Ok()) return Malformed();
        if (m_idCount > 0) {
            if (id < 0 || id >= m_idCount) {
                ReportRuntimeError("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
                                   id, m_idCount - 1);
                // A position that names no saved instance names nothing: undefined.
                return true;
            }
            id = m_ids[id];
        }
        out->v64 = RValue_MakeRefPayload(REFTYPE_INSTANCE, id);
        out->kind = VALUE_REF;
        return true;
    }
    default: ReportRuntimeError("Invalid RValue in deserialisation."); return false;
    }
    return in.Ok() || Malformed();
}

bool StateReader::Enter(int32_t refId, CManagedObject* object) {
    if (m_refs.FindValue(refId) != nullptr) {
        ReportRuntimeError("RefID %d appears twice (malformed input?).", refId);
        return false;
    }
    m_refs.Insert(refId, object);
    return true;
}

bool StateReader::Array(CManagedObject* owner, CManagedObject* container, RValue* out, int depth) {
    RollbackByteReader& in = m_in;
    const uint8_t reference = in.U8();
    const int32_t refOrLength = in.S32();
    if (!in.Ok()) return Malformed();
    out->kind = VALUE_ARRAY;
    out->arr = nullptr;
    switch (reference) {
    case kRollbackRefNoArray:
        if (refOrLength != 0) return Malformed();
        return true;
    case kRollbackRefSeen: {
        CManagedObject** found = m_refs.FindValue(refOrLength);
        if (found == nullptr || (*found)->kind != OBJECT_KIND_ARRAY) {
            ReportRuntimeError("RefID %d has no object (malformed input?).", refOrLength);
            RValue_SetUndefined(out);
            return false;
        }
        RefArray* shared = static_cast<ArrayGCProxy*>(*found)->array;
        if (shared == nullptr) return Malformed();
        if (g_ArrayCopyOnWrite) ++shared->refCount;
        out->arr = shared;
        return true;
    }
    case kRollbackRefFirst: break;
    default:
        ReportRuntimeError("Invalid ReferenceKind %d (malformed input?).", reference);
        RValue_SetUndefined(out);
        return false;
    }
    RefArray* array = RefArray_Create();
    out->arr = array;
    if (container != nullptr) GC_WriteBarrier(container, array->proxy);
    if (!Enter(refOrLength, array->proxy)) {
        Drop(out);
        return false;
    }
    const int32_t count = in.Count(kRollbackValueMinBytes);
    if (!in.Ok()) {
        Drop(out);
        return Malformed();
    }
    RefArray_Resize(array, count);
    for (int32_t k = 0; k < count; ++k) {
        RValue item;
        if (!Value(owner, array->proxy, &item, depth + 1)) {
            Drop(out);
            return false;
        }
        MoveInto(array->proxy, &array->items[k], &item);
    }
    return true;
}

bool StateReader::InstanceObject(CManagedObject* owner, RValue* out) {
    const int32_t id = m_in.S32();
    const int32_t objectIndex = m_in.S32();
    if (!m_in.Ok()) return Malformed();
    if (m_detached) {
        // A report compares instances by id; the room's instances have nothing to do with it.
        out->v64 = RValue_MakeRefPayload(REFTYPE_INSTANCE, id);
        out->kind = VALUE_REF;
        return true;
    }
    CManagedObject* found = id == -1 ? owner : Instance_Find(id);
    if (found == nullptr) {
        m_unresolved.push_back({id, objectIndex});
        return true;
    }
    out->obj = found;
    out->kind = VALUE_OBJECT;
    return true;
}

bool StateReader::Object(CManagedObject* owner, CManagedObject* container, RValue* out, int depth) {
    RollbackByteReader& in = m_in;
    const int32_t isNull = in.S32();
    if (!in.Ok()) return Malformed();
    if (isNull > 0) {
        out->obj = nullptr;
        out->kind = VALUE_OBJECT;
        return true;
    }
    const int32_t objectKind = in.S32();
    if (!in.Ok()) return Malformed();
    if (objectKind == OBJECT_KIND_INSTANCE) return InstanceObject(owner, out);
    const uint8_t reference = in.U8();
    const int32_t refId = in.S32();
    if (!in.Ok()) return Malformed();
    switch (reference) {
    case kRollbackRefSeen: {
        CManagedObject** found = m_refs.FindValue(refId);
        if (found == nullptr || (*found)->kind != objectKind) {
            ReportRuntimeError("RefID %d has no object (malformed input?).", refId);
            return false;
        }
        out->obj = *found;
        out->kind = VALUE_OBJECT;
        return true;
    }
    case kRollbackRefOwner:
        // The writer writes instances by id, never as the owner; nothing else can be the owner.
        ReportRuntimeError("Invalid ReferenceKind %d (malformed input?).", reference);
        return false;
    case kRollbackRefFirst: break;
    case kRollbackRefFirstClassed:
        if (objectKind == OBJECT_KIND_STRUCT) break;
        [[fallthrough]];
    default: ReportRuntimeError("Invalid ReferenceKind %d (malformed input?).", reference); return false;
    }
    CManagedObject* object = NewObject(objectKind, reference);
    if (object == nullptr) return false;
    if (container != nullptr) GC_WriteBarrier(container, object);
    out->obj = object;
    out->kind = VALUE_OBJECT;
    if (!Enter(refId, object)) return false;
    // The contents of the object, read now that it can be referred to.
    switch (objectKind) {
    case OBJECT_KIND_STRUCT:
        if (reference == kRollbackRefFirstClassed) {
            const int32_t code = in.S32();
            RValue prototype;
            RValue_SetUndefined(&prototype);
            if (code == kRollbackProtoWritten) {
                if (!Object(owner, object, &prototype, depth + 1)) return false;
                if (prototype.kind != VALUE_OBJECT || prototype.obj == nullptr) return Malformed();
            }
            const char* name = in.Text();
            if (!in.Ok()) return Malformed();
            RollbackState_SetStructClass(object, code, code == kRollbackProtoWritten ? prototype.obj : nullptr, name);
        }
        break;
    case OBJECT_KIND_METHOD: {
        auto* method = static_cast<CMethodObject*>(object);
        RValue_Free(&method->boundSelf);
        RValue_SetUnset(&method->boundSelf);
        if (in.S32() > 0) {
            RValue self;
            if (!Value(owner, method, &self, depth + 1)) return false;
            MoveInto(method, &method->boundSelf, &self);
        }
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
        if (!Curve(static_cast<AnimationCurve*>(object))) return false;
        break;
    default: break;
    }
    if (!in.Ok()) return Malformed();
    return Members(owner, object, depth + 1, false);
}

CManagedObject* StateReader::NewObject(int32_t objectKind, uint8_t referenceKind) {
    switch (objectKind) {
    case OBJECT_KIND_STRUCT:
        return referenceKind == kRollbackRefFirstClassed ? RollbackState_NewBareStruct() : RollbackState_NewPlainStruct();
    case OBJECT_KIND_METHOD: {
        const int32_t function = m_in.S32();
        if (!m_in.Ok()) {
            Malformed();
            return nullptr;
        }
        if (CMethodObject* method = RollbackState_NewMethod(function)) return method;
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
        if (AnimationCurve* curve = AnimCurve_New()) return curve;
        break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL: {
        AnimationCurveChannel* channel = Channel();
        if (channel == nullptr) Malformed();
        return channel;
    }
    case OBJECT_KIND_ANIMCURVE_POINT: {
        CurvePoint* point = Point();
        if (point == nullptr) Malformed();
        return point;
    }
    default: break;
    }
    ReportRuntimeError("No idea how to create OBJECT_KIND=%d.", objectKind);
    return nullptr;
}

bool StateReader::Curve(AnimationCurve* curve) {
    size_t length = 0;
    const char* name = m_in.Text(&length);
    const int32_t count = m_in.Count(4 + 3 * 4);
    curve->loadedFromData = m_in.S32() > 0;
    if (!m_in.Ok()) return Malformed();
    curve->SetName(name);
    std::vector<AnimationCurveChannel*> channels;
    channels.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        AnimationCurveChannel* channel = Channel();
        if (channel == nullptr) return Malformed();
        GC_WriteBarrier(curve, channel);
        channels.push_back(channel);
    }
    curve->SetChannels(std::move(channels));
    return true;
}

AnimationCurveChannel* StateReader::Channel() {
    const char* name = m_in.Text();
    const int32_t type = m_in.S32();
    const int32_t iterations = m_in.S32();
    const int32_t count = m_in.Count(6 * 4);
    if (!m_in.Ok()) return nullptr;
    auto* channel = new AnimationCurveChannel();
    channel->SetName(name);
    channel->SetType(type);
    channel->SetIterations(iterations);
    std::vector<CurvePoint*> points;
    points.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        CurvePoint* point = Point();
        if (point == nullptr) break;
        GC_WriteBarrier(channel, point);
        points.push_back(point);
    }
    channel->SetPoints(std::move(points));
    return m_in.Ok() ? channel : nullptr;
}

CurvePoint* StateReader::Point() {
    float f[6];
    for (float& v : f) v = m_in.F32();
    if (!m_in.Ok()) return nullptr;
    auto* point = new CurvePoint();
    point->posx = f[0];
    point->value = f[1];
    point->inHandleX = f[2];
    point->inHandleY = f[3];
    point->outHandleX = f[4];
    point->outHandleY = f[5];
    return point;
}

bool StateReader::Members(CManagedObject* owner, CManagedObject* object, int depth, bool prune) {
    const int32_t count = m_in.Count(kRollbackMemberMinBytes);
    if (!m_in.Ok()) return Malformed();
    const size_t base = m_slots.size();
    for (int32_t k = 0; k < count; ++k) {
        size_t length = 0;
        const char* name = m_in.Text(&length);
        if (!m_in.Ok()) return Malformed();
        RValue value;
        if (!Value(owner, object, &value, depth)) {
            m_slots.resize(base);
            return false;
        }
        const int32_t slot = SlotOfName(name, length);
        RValue* cell = slot >= 0 ? object->FindOrAddSlot(slot) : nullptr;
        if (cell == nullptr) {
            Drop(&value);
            continue;
        }
        MoveInto(object, cell, &value);
        m_slots.push_back(slot);
    }
    if (prune) Prune(object, base);
    m_slots.resize(base);
    return true;
}

// Members the object gained after the state was saved go: the restored object holds what the
// saved one held and nothing else.
void StateReader::Prune(CManagedObject* object, size_t base) {
    const size_t read = m_slots.size() - base;
    PropertyMap* map = object->properties;
    const bool extraInMap = map != nullptr && static_cast<size_t>(map->Count()) > read;
    if (!extraInMap && object->slots == nullptr) return;
    std::sort(m_slots.begin() + static_cast<std::ptrdiff_t>(base), m_slots.end());
    auto wasRead = [&](int32_t slot) {
        return std::binary_search(m_slots.begin() + static_cast<std::ptrdiff_t>(base), m_slots.end(), slot);
    };
    if (object->slots != nullptr)
        for (uint32_t s = 0; s < object->slotCapacity; ++s)
            if (!wasRead(static_cast<int32_t>(s)) && object->slots[s].kind != VALUE_UNSET) {
                RValue_Free(&object->slots[s]);
                RValue_SetUnset(&object->slots[s]);
            }
    if (!extraInMap) return;
    std::vector<int32_t> gone;
    for (int s = 0; s < map->Capacity(); ++s)
        if (map->IsOccupied(s) && !wasRead(map->KeyAt(s))) gone.push_back(map->KeyAt(s));
    for (int32_t key : gone) map->RemoveAt(map->FindSlot(key));
}

// The id list beside a state: its count, then that many ids.
bool ValidIdList(const int32_t* ids, int32_t idCount) { return ids != nullptr && idCount >= 1 && ids[0] == idCount - 1; }

// What the walk over the room found: the saved instances by their position, and those to go.
struct RoomMatch {
    std::vector<CInstance*> byPosition;
    std::vector<CInstance*> leaving;
};

RoomMatch MatchRoom(const int32_t* ids, int32_t count, int64_t frame) {
    RoomMatch match;
    match.byPosition.assign(static_cast<size_t>(count), nullptr);
    PlatformHashMap<int32_t, int32_t> positions(count * 2 + 16);
    for (int32_t k = 0; k < count; ++k) positions.Insert(ids[k], k);
    CRoom* room = Run_Room;
    if (room == nullptr) return match;
    for (RoomInstanceList* list : {&room->active, &room->inactive}) {
        for (CInstance* i = list->first; i != nullptr; i = i->nextActive) {
            const uint32_t flags = i->instanceFlags;
            if ((flags & INSTANCE_FLAG_MANAGED) == 0) continue;
            if (const int32_t* at = positions.FindValue(i->id)) {
                // Deactivated since the save: it comes back as it was, active.
                if ((flags & INSTANCE_FLAG_DEACTIVATED) != 0) i->Activate();
                match.byPosition[static_cast<size_t>(*at)] = i;
                continue;
            }
            if ((flags & INSTANCE_FLAG_DEACTIVATED) != 0) continue;
            if ((flags & INSTANCE_FLAG_TIMED_REMOVAL) != 0 && i->removeStep <= frame) continue;
            match.leaving.push_back(i);
        }
    }
    return match;
}

// A managed instance that the state does not hold goes: its Clean Up event, and the removal
// pass takes it out. Its Destroy event does not run: in the saved frame it never existed.
void TakeOut(const std::vector<CInstance*>& leaving) {
    for (CInstance* i : leaving) {
        const int32_t id = i->id;
        if (Instance_Find(id) != i) continue;
        if (ManagedChange_State().guard > 0 && i->objectDef != nullptr && (i->objectDef->flags & OBJECT_FLAG_MANAGED) != 0)
            ReportRuntimeError("%s", kManagedDestroyRefused);
        if ((i->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED)) != 0) continue;
        Event_Perform(i, i, kEventType_CleanUp, 0);
        if (Instance_Find(id) != i || (i->instanceFlags & INSTANCE_FLAG_REMOVED) != 0) continue;
        i->instanceFlags |= INSTANCE_FLAG_REMOVED;
        ++Instance_Pending().markedCount;
    }
}

// The instances made for a load go again, without events, unless the load kept them: no game
// code has seen them, and a half-read one must not stay in the room. A damaged state's report
// may leave the load by an exception.
class MadeInstances {
public:
    explicit MadeInstances(size_t count) : targets(count, nullptr), made(count, false) {}
    ~MadeInstances() {
        if (kept) return;
        for (size_t k = 0; k < targets.size(); ++k) {
            CInstance* i = targets[k];
            if (!made[k] || i == nullptr || (i->instanceFlags & INSTANCE_FLAG_REMOVED) != 0) continue;
            i->instanceFlags |= INSTANCE_FLAG_REMOVED;
            ++Instance_Pending().markedCount;
        }
    }
    MadeInstances(const MadeInstances&) = delete;
    MadeInstances& operator=(const MadeInstances&) = delete;

    std::vector<CInstance*> targets;
    std::vector<bool> made;
    bool kept = false;
};

// An instance for a saved id that the room no longer holds, under that id when it is free.
CInstance* Remake(int32_t id) {
    CInstance* i = Room_CreateInstance(0.0f, 0.0f, Object_GetInternalIndex());
    if (i != nullptr && id >= INSTANCE_ID_BASE && Instance_Find(id) == nullptr) i->SetId(id, true);
    return i;
}

// The layer that the instance's layer id names holds its element again.
void ResyncLayer(CInstance* i) {
    CRoom* room = Run_Room;
    if (room == nullptr || i->layerId == -1) return;
    CLayer* wanted = Room_FindLayer(room, i->layerId);
    if (wanted == nullptr) return;
    CLayerInstanceElement** element = room->instanceElementMap.FindValue(i->id);
    if (element != nullptr && *element != nullptr && (*element)->layer == wanted) return;
    Layer_RemoveInstanceFromRoom(room, i);
    Layer_AddInstance(room, wanted, i);
}

void ReportUnresolved(const std::vector<UnresolvedInstance>& unresolved) {
    for (const UnresolvedInstance& u : unresolved)
        ReportRuntimeError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", u.id,
                           u.objectIndex, Object_GetName(u.objectIndex));
}

}  // namespace

bool RollbackState_LoadInstances(RollbackByteReader& in, const int32_t* ids, int32_t idCount, int64_t frame) {
    if (ids != nullptr && !ValidIdList(ids, idCount)) {
        ReportRuntimeError("Rollback state's instance list is damaged (malformed input?).");
        return false;
    }
    const int32_t saved = ids != nullptr ? ids[0] : 0;
    const bool mapped = saved > 0;
    StateReader reader(in, mapped ? ids + 1 : nullptr, saved, false);
    const int32_t count = in.Count(kRollbackRecordMinBytes);
    if (!in.Ok() || (ids != nullptr && count != saved)) return reader.Malformed();
    RoomMatch match = MatchRoom(ids != nullptr ? ids + 1 : nullptr, saved, frame);
    TakeOut(match.leaving);
    // Every instance the records name exists before the first record is read, so that a
    // reference to a later one finds it.
    MadeInstances made(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        CInstance* i = ids != nullptr ? match.byPosition[static_cast<size_t>(k)] : nullptr;
        if (i == nullptr) {
            i = Remake(ids != nullptr ? ids[k + 1] : -1);
            if (i == nullptr) return false;
            made.made[static_cast<size_t>(k)] = true;
        }
        made.targets[static_cast<size_t>(k)] = i;
    }
    for (int32_t k = 0; k < count; ++k) {
        CInstance* i = made.targets[static_cast<size_t>(k)];
        if (!reader.Instance(i, made.made[static_cast<size_t>(k)])) return false;
        if (!made.made[static_cast<size_t>(k)]) ResyncLayer(i);
    }
    made.kept = true;
    ReportUnresolved(reader.Unresolved());
    return true;
}

bool RollbackState_ReadValue(RollbackByteReader& in, RValue* out) {
    StateReader reader(in, nullptr, 0, false);
    if (reader.Value(nullptr, nullptr, out, 0)) {
        ReportUnresolved(reader.Unresolved());
        return true;
    }
    RValue_Free(out);
    RValue_SetUndefined(out);
    return false;
}

bool RollbackState_ReadDetachedInstances(RollbackByteReader& in, std::vector<CInstance*>* out) {
    out->clear();
    const int32_t count = in.Count(kRollbackRecordMinBytes);
    StateReader reader(in, nullptr, 0, true);
    if (!in.Ok()) return reader.Malformed();
    for (int32_t k = 0; k < count; ++k) {
        CInstance* i = CInstance::Create(0.0f, 0.0f, 0, Object_GetInternalIndex(), false);
        out->push_back(i);
        if (!reader.Instance(i, true)) return false;
    }
    return true;
}

void RollbackState_FreeDetached(std::vector<CInstance*>* instances) {
    for (CInstance* i : *instances) i->Delete(true);
    instances->clear();
}
