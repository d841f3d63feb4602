/*
 * Flattens live instances, or a single value, into a byte stream in which shared and cyclic
 * objects keep their identity. A save collects the room's eligible instances, gives each a
 * position, then writes one record apiece: fixed fields, an optional path block, then the
 * variables. Values and objects recurse into each other, and one StateWriter carries the RefID
 * numbering and the member stack through the whole run, so a state has to come from a single
 * writer. Unsupported kinds are reported and replaced by undefined, which keeps the layout
 * readable.
 */
#include "Files/Rollback/Glue/Rollback_StateWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Rollback/Glue/Rollback_StateClasses.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Platform/Hash.h"

namespace {

// These bits are cleared in the saved word whatever the live instance has, so states that differ
// only here hold equal flags.
constexpr uint32_t kNotWrittenFlags = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE;

// Asked before the kind word goes out, so a refused object leaves a bare undefined and not half an
// object.
bool Writable(int32_t objectKind) {
    switch (objectKind) {
    case OBJECT_KIND_STRUCT:
    case OBJECT_KIND_INSTANCE:
    case OBJECT_KIND_METHOD:
    case OBJECT_KIND_ANIMCURVE:
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
    case OBJECT_KIND_ANIMCURVE_POINT: return true;
    default: return false;
    }
}

// RefIDs run across all the records one writer produces: an array first met in one instance is
// only referred to from the next.
class StateWriter {
public:
    StateWriter(RollbackByteWriter& out, bool allowPointers) : m_out(out), m_allowPointers(allowPointers) {
        m_seen.Init(16);
    }

    // Instance references are written as positions among these from now on.
    void MapInstances(const std::vector<CInstance*>& instances) {
        m_positions.Init(static_cast<int>(instances.size()) * 2 + 16);
        for (size_t k = 0; k < instances.size(); ++k) m_positions.Insert(instances[k]->id, static_cast<int32_t>(k));
        m_mapping = !instances.empty();
    }

    void Instance(CInstance* i);
    // The owner is the instance whose record is being written, or null for a lone value; depth
    // counts the arrays and objects entered so far.
    void Value(CManagedObject* owner, const RValue& v, int depth);

private:
    void Object(CManagedObject* owner, CManagedObject* o, int depth);
    // The reference kind and RefID; true when the object was written before (or is the owner)
    // and no contents follow. FIRST is the kind of a first appearance.
    bool Reference(CManagedObject* owner, const void* identity, uint8_t first);
    void StructClass(CManagedObject* owner, CManagedObject* o, int depth);
    void Members(CManagedObject* owner, const CManagedObject* o, int depth);
    void Curve(const AnimationCurve* curve);
    void Channel(const AnimationCurveChannel* channel);
    void Point(const CurvePoint* point);
    void Refuse(const RValue& v);
    // A member's name and its zero byte.
    void Name(int32_t slot);

    RollbackByteWriter& m_out;
    bool m_allowPointers;
    // Keyed by address, an object's own or an array's proxy, giving the RefID of its first
    // appearance.
    PlatformHashMap<const void*, int32_t> m_seen;
    int32_t m_nextRef = 0;
    PlatformHashMap<int32_t, int32_t> m_positions;
    bool m_mapping = false;
    // Members of the objects being written, outermost first: each object's own sit above the
    // size it found.
    std::vector<std::pair<int32_t, const RValue*>> m_members;
    // The names of the slots met last, with their lengths: every record names the same few.
    struct NameEntry {
        int32_t slot = -1;
        uint32_t length = 0;
        const char* text = nullptr;
    };
    NameEntry m_names[64];
};

void StateWriter::Name(int32_t slot) {
    // Slots 64 apart share an entry: slot 69 maps to 5 and evicts slot 5, which is simply looked
    // up again next time.
    NameEntry& e = m_names[static_cast<uint32_t>(slot) & 63u];
    if (e.slot != slot) {
        e.text = Variable_GetName(slot);
        e.length = e.text != nullptr ? static_cast<uint32_t>(std::strlen(e.text)) : 0;
        e.slot = slot;
    }
    if (e.text == nullptr) return m_out.Text(nullptr);
    // The extra byte copies the terminating zero along with the name.
    m_out.Raw(e.text, e.length + 1);
}

void StateWriter::Instance(CInstance* i) {
    // The box must be brought up to date before the motion floats below copy its four edges, or
    // the record would hold stale ones.
    if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, true);
    RollbackByteWriter& w = m_out;
    w.Reserve(w.Size() + kRollbackRecordMinBytes + kRollbackPathBlockBytes);
    RollbackRecordFixed fixed;
    fixed.flags = i->instanceFlags & ~kNotWrittenFlags;
    fixed.objectIndex = i->objectIndex;
    fixed.spriteIndex = i->spriteIndex;
    // The order of these floats is the record's layout, and the copy takes its size from this
    // array, so both must change together with the record's field.
    const float image[9] = {i->sequencePos, i->lastSequencePos, i->sequenceDir, i->imageIndex, i->imageSpeed,
                            i->imageXScale, i->imageYScale, i->imageAngle, i->imageAlpha};
    std::memcpy(fixed.image, image, sizeof image);
    fixed.imageBlend = i->imageBlend;
    fixed.maskIndex = i->maskIndex;
    const float motion[18] = {i->depth,     i->x,        i->y,       i->xstart,   i->ystart,          i->xprevious,
                              i->yprevious, i->direction, i->speed,  i->friction, i->gravityDirection, i->gravity,
                              i->hspeed,    i->vspeed,   i->bboxLeft, i->bboxRight, i->bboxTop,        i->bboxBottom};
    std::memcpy(fixed.motion, motion, sizeof motion);
    fixed.persistent = (i->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0;
    std::memcpy(fixed.alarm, i->alarm, sizeof fixed.alarm);
    w.Raw(&fixed, sizeof fixed);
    // The leading 1 or 0 tells a reader whether the path block follows.
    if (const InstancePathState* p = i->pathState) {
        w.S32(1);
        w.S32(p->pathIndex);
        for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation})
            w.F32(f);
        w.S32(p->pathEndAction);
        w.F32(p->pathXStart);
        w.F32(p->pathYStart);
        w.S32(p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed}) w.F32(f);
    } else {
        w.S32(0);
    }
    w.S16(i->mouseOver);
    w.F32(static_cast<float>(i->skeletonFrameCount));
    // The instance is its own owner here, so a variable holding the instance itself is written as
    // -1 and not as its id.
    Members(i, i, 0);
}

// Writes a complete value after the report, so the member or array count already in the stream
// still holds.
void StateWriter::Refuse(const RValue& v) {
    ReportRuntimeError("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(v.kind), RValue_GetKindName(&v));
    m_out.U32(VALUE_UNDEFINED);
}

void StateWriter::Value(CManagedObject* owner, const RValue& v, int depth) {
    RollbackByteWriter& w = m_out;
    // The switch looks at the masked kind, while most cases write the whole word, so bits outside
    // the mask are kept in the stream.
    const uint32_t kind = v.kind & RVALUE_KIND_MASK;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        w.U32(v.kind);
        w.F64(v.val);
        return;
    case VALUE_STRING:
        w.U32(v.kind);
        w.Text(RValue_GetText(&v));
        return;
    case VALUE_INT32:
        w.U32(v.kind);
        w.S32(v.v32);
        return;
    case VALUE_INT64:
        w.U32(v.kind);
        w.U64(static_cast<uint64_t>(v.v64));
        return;
    case VALUE_PTR:
        if (!m_allowPointers) return Refuse(v);
        w.U32(v.kind);
        w.U64(static_cast<uint64_t>(v.v64));
        return;
    case VALUE_UNDEFINED:
    case VALUE_NULL: w.U32(v.kind); return;
    case VALUE_REF: {
        // The upper half is the reference type and the lower half the index: 0x0000000500000007
        // gives tag 5 and index 7.
        const int32_t tag = static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32);
        const int32_t index = static_cast<int32_t>(v.v64);
        // Other references keep all 64 bits and take a kind of their own, since an instance
        // reference is followed by only 32.
        if (tag != REFTYPE_INSTANCE) {
            w.U32(kRollbackKindTypedRef);
            w.U64(static_cast<uint64_t>(v.v64));
            return;
        }
        if (!m_mapping) {
            w.U32(v.kind);
            w.S32(index);
            return;
        }
        // A reference to an instance the state does not hold cannot come back: undefined.
        if (const int32_t* position = m_positions.FindValue(index)) {
            w.U32(v.kind);
            w.S32(*position);
        } else {
            w.U32(VALUE_UNDEFINED);
        }
        return;
    }
    case VALUE_ARRAY:
        // Bounds the recursion. The test precedes the kind word, so the value that is too deep
        // becomes a lone undefined and its siblings are still written.
        if (depth >= kRollbackMaxDepth) {
            ReportRuntimeError("Can't serialize arrays and structs nested deeper than %d levels.", kRollbackMaxDepth);
            w.U32(VALUE_UNDEFINED);
            return;
        }
        w.U32(v.kind);
        if (v.arr == nullptr) {
            w.U8(kRollbackRefNoArray);
            w.S32(0);
            return;
        }
        // The array gets its RefID before its items are written, so an array that contains itself
        // meets its own number instead of recursing.
        if (Reference(owner, v.arr->proxy, kRollbackRefFirst)) return;
        w.S32(v.arr->length);
        for (int32_t k = 0; k < v.arr->length; ++k) Value(owner, v.arr->items[k], depth + 1);
        return;
    case VALUE_OBJECT:
        // A null object passes this test and is left to Object, which has a marker for it.
        if (v.obj != nullptr && !Writable(v.obj->kind)) {
            ReportRuntimeError("Can't serialize OBJECT_KIND=%d.", v.obj->kind);
            w.U32(VALUE_UNDEFINED);
            return;
        }
        if (depth >= kRollbackMaxDepth) {
            ReportRuntimeError("Can't serialize arrays and structs nested deeper than %d levels.", kRollbackMaxDepth);
            w.U32(VALUE_UNDEFINED);
            return;
        }
        w.U32(v.kind);
        Object(owner, v.obj, depth);
        return;
    default: return Refuse(v);
    }
}

void StateWriter::Object(CManagedObject* owner, CManagedObject* o, int depth) {
    RollbackByteWriter& w = m_out;
    // The first word is 1 for null and 0 when a kind and contents follow.
    if (o == nullptr) {
        w.S32(1);
        return;
    }
    w.S32(0);
    w.S32(o->kind);
    // Another instance is named by id and object index only; its variables are not followed from
    // here. This id is not mapped to a position, unlike the one in a reference value.
    if (o->kind == OBJECT_KIND_INSTANCE) {
        const CInstanceBase* i = AsInstance(o);
        w.S32(o == owner ? -1 : i->id);
        w.S32(i->objectIndex);
        return;
    }
    // The separate first-appearance marker tells a reader that a prototype code and class name
    // come before the members.
    if (o->kind == OBJECT_KIND_STRUCT && !RollbackState_IsPlainStruct(o)) {
        if (Reference(owner, o, kRollbackRefFirstClassed)) return;
        StructClass(owner, o, depth);
    } else if (Reference(owner, o, kRollbackRefFirst)) {
        return;
    }
    switch (o->kind) {
    case OBJECT_KIND_METHOD: {
        const auto* method = static_cast<const CMethodObject*>(o);
        w.S32(RollbackState_MethodFunctionIndex(method));
        // An unset self is only a 0; otherwise the 1 is followed by a full value, which may itself
        // refer back to objects already written.
        if ((method->boundSelf.kind & RVALUE_KIND_MASK) != VALUE_UNSET) {
            w.S32(1);
            Value(owner, method->boundSelf, depth + 1);
        } else {
            w.S32(0);
        }
        break;
    }
    case OBJECT_KIND_ANIMCURVE: Curve(static_cast<const AnimationCurve*>(o)); break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL: Channel(static_cast<const AnimationCurveChannel*>(o)); break;
    case OBJECT_KIND_ANIMCURVE_POINT: Point(static_cast<const CurvePoint*>(o)); break;
    default: break;
    }
    // Members follow the part specific to the kind and sit one level deeper: a struct held by an
    // instance variable is at depth 0, its members at 1.
    Members(owner, o, depth + 1);
}

bool StateWriter::Reference(CManagedObject* owner, const void* identity, uint8_t first) {
    RollbackByteWriter& w = m_out;
    if (identity == owner) {
        w.U8(kRollbackRefOwner);
        return true;
    }
    if (const int32_t* ref = m_seen.FindValue(identity)) {
        w.U8(kRollbackRefSeen);
        w.S32(*ref);
        return true;
    }
    w.U8(first);
    w.S32(m_nextRef);
    // Numbers follow the order of first appearance: 0, 1, 2. For a struct that holds itself the
    // stream has first 0, then seen 0 inside its members.
    m_seen.Insert(identity, m_nextRef++);
    return false;
}

void StateWriter::StructClass(CManagedObject* owner, CManagedObject* o, int depth) {
    const int32_t code = RollbackState_PrototypeCode(o);
    m_out.S32(code);
    // The prototype goes through Object too, so a second struct sharing it writes only a
    // reference.
    if (code == kRollbackProtoWritten) Object(owner, o->prototype, depth + 1);
    m_out.Text(o->ClassName() != nullptr ? o->ClassName() : "");
}

// Gathers the set members from the slot array and the property map, sorts them by slot, then
// writes the count and each name with its value.
void StateWriter::Members(CManagedObject* owner, const CManagedObject* o, int depth) {
    const size_t base = m_members.size();
    auto take = [this](int32_t slot, const RValue* value) {
        // Unset values are dropped before counting, so the count matches the pairs written.
        if ((value->kind & RVALUE_KIND_MASK) != VALUE_UNSET) m_members.emplace_back(slot, value);
    };
    if (o->slots != nullptr)
        for (uint32_t s = 0; s < o->slotCapacity; ++s) take(static_cast<int32_t>(s), &o->slots[s]);
    if (const PropertyMap* map = o->properties)
        for (int s = 0; s < map->Capacity(); ++s)
            if (map->IsOccupied(s)) take(map->KeyAt(s), map->ValueAt(s));
    // Map order depends on the map's layout; sorting by slot makes equal members give equal order.
    // Only the part from base on is sorted, as entries below belong to outer objects still being
    // written.
    std::sort(m_members.begin() + static_cast<std::ptrdiff_t>(base), m_members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t count = m_members.size() - base;
    m_out.S32(static_cast<int32_t>(count));
    // Values written below may add members of their own above these: read by index.
    for (size_t k = base; k < base + count; ++k) {
        // Copied, not referenced: a nested object may grow the vector and move its storage while
        // this value is written.
        const auto member = m_members[k];
        Name(member.first);
        Value(owner, *member.second, depth);
    }
    // Drops this object's entries so the caller's indices stay valid. If an outer object holds
    // entries 0 to 2, a nested one with two members uses 3 and 4 and leaves the size at 3.
    m_members.resize(base);
}

void StateWriter::Curve(const AnimationCurve* curve) {
    m_out.Text(curve->name != nullptr ? curve->name : "");
    m_out.S32(static_cast<int32_t>(curve->channels.size()));
    m_out.S32(curve->loadedFromData ? 1 : 0);
    // Channels and their points are written inline here, without RefIDs or members of their own.
    for (const AnimationCurveChannel* c : curve->channels) Channel(c);
}

void StateWriter::Channel(const AnimationCurveChannel* channel) {
    if (channel == nullptr) {
        // A missing channel comes back as an empty one.
        m_out.Text("");
        m_out.S32(ANIMCURVE_LINEAR);
        m_out.S32(16);
        m_out.S32(0);
        return;
    }
    m_out.Text(channel->name != nullptr ? channel->name : "");
    m_out.S32(channel->type);
    m_out.S32(channel->iterations);
    m_out.S32(static_cast<int32_t>(channel->points.size()));
    for (const CurvePoint* p : channel->points) Point(p);
}

void StateWriter::Point(const CurvePoint* point) {
    if (point == nullptr) {
        // Six zeros stand for the six floats of a point, so the point count written earlier stays
        // true.
        for (int k = 0; k < 6; ++k) m_out.F32(0.0f);
        return;
    }
    for (float f : {point->posx, point->value, point->inHandleX, point->inHandleY, point->outHandleX, point->outHandleY})
        m_out.F32(f);
}

}  // namespace

bool RollbackState_Takes(const CInstance* instance) {
    const uint32_t flags = instance->instanceFlags;
    return (flags & INSTANCE_FLAG_MANAGED) != 0 &&
           (flags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_TIMED_REMOVAL)) == 0;
}

void RollbackState_CollectInstances(std::vector<CInstance*>* out) {
    out->clear();
    // Without a current room the list stays empty, and a save then writes a count of 0.
    if (Run_Room == nullptr) return;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
        if (RollbackState_Takes(i)) out->push_back(i);
}

void RollbackState_WriteInstances(RollbackByteWriter& out, const std::vector<CInstance*>& instances) {
    StateWriter writer(out, true);
    // All positions must be known before the first record, because an early instance may refer to
    // a later one.
    writer.MapInstances(instances);
    out.S32(static_cast<int32_t>(instances.size()));
    for (CInstance* i : instances) writer.Instance(i);
}

void RollbackState_SaveInstances(RollbackByteWriter& out, std::vector<int32_t>* ids) {
    // Static so that its storage is reused from save to save; the collection clears it first.
    static std::vector<CInstance*> instances;
    RollbackState_CollectInstances(&instances);
    ids->clear();
    ids->reserve(instances.size() + 1);
    // The count comes first, so the id of record k is at k + 1: instances 7 and 9 give 2, 7, 9.
    ids->push_back(static_cast<int32_t>(instances.size()));
    for (CInstance* i : instances) ids->push_back(i->id);
    RollbackState_WriteInstances(out, instances);
}

void RollbackState_WriteValue(RollbackByteWriter& out, const RValue& value) {
    StateWriter writer(out, false);
    writer.Value(nullptr, value, 0);
}
