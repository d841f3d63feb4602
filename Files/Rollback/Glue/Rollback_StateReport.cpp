/*
 * Turns the bytes of a saved rollback state into console text: a summary, a full hex dump, or a
 * list of the differences between two states. Each report first rebuilds its states as detached
 * instances, held by a struct that frees them on scope exit, so the running room is not touched.
 * The comparison pairs instances by position and walks down through fields, variables, arrays and
 * objects, carrying a text path that names the place in each line it prints. Error suppression is
 * global state, set while bytes are read and while instances are compared, and put back
 * afterwards.
 */
#include "Files/Rollback/Glue/Rollback_StateReport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Rollback/Glue/Rollback_StateReader.h"
#include "Files/Sequence/AnimCurve_Class.h"

namespace {

// A report never raises: what it cannot read it says so, and game code does not see it.
class QuietErrors {
public:
    // Both old values are saved before the body sets the suppression, so guards can nest: an inner
    // one saves true and puts true back, and only the outermost one returns to the caller's
    // setting.
    QuietErrors() : m_suppressed(g_ErrorState.suppressed), m_flag(g_ErrorState.flag) { g_ErrorState.suppressed = true; }
    ~QuietErrors() {
        g_ErrorState.suppressed = m_suppressed;
        // Putting the flag back erases an error noted while the guard was alive, so a damaged
        // state leaves no trace in the error state that game code sees.
        g_ErrorState.flag = m_flag;
    }
    // A copy would write the saved values back a second time, possibly after an outer guard has
    // already restored its own.
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    bool m_suppressed;
    bool m_flag;
};

// A state read into detached instances, freed with it.
struct ReadState {
    uint64_t frame = 0;
    int32_t room = 0;
    std::vector<CInstance*> instances;
    // Stays false until the header and all the records have been read; the instances and the tail
    // are used only when it is true.
    bool ok = false;
    size_t tail = 0;  // where the input block starts
    // Runs after a failed read too, so instances that were already made are released. A copy of
    // this struct would free the same instances twice, which is why it is passed by pointer.
    ~ReadState() { RollbackState_FreeDetached(&instances); }
};

// Takes the parts in their stored order: 64-bit frame, 32-bit room, then the instance records. The
// records can only be found by reading what comes before them, so the order of these calls must
// follow the layout.
void Read(const uint8_t* bytes, int32_t length, ReadState* out) {
    QuietErrors quiet;
    // A negative length is taken as 0. Cast directly, -1 would become the largest size_t and the
    // reader's bounds checks would have nothing to stop at.
    RollbackByteReader in(bytes, length > 0 ? static_cast<size_t>(length) : 0);
    out->frame = in.U64();
    out->room = in.S32();
    // The first check keeps the record reader from starting on a header that was cut short; the
    // last one catches a reader that failed during the records.
    out->ok = in.Ok() && RollbackState_ReadDetachedInstances(in, &out->instances) && in.Ok();
    // The records have no stored end, so where the reader stops is the only way to know where the
    // input block begins.
    out->tail = in.Position();
}

// Bytes as "%02x " each, PER_LINE to a line (0: all on one), a line end after the last.
void LogHex(IConsole& log, const uint8_t* bytes, size_t count, size_t perLine) {
    std::string line;
    for (size_t k = 0; k < count; ++k) {
        // Two digits, the space and the terminator fill the four chars exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", bytes[k]);
        line += hex;
        // With 32 to a line, the first line goes out after k = 31. A perLine of 0 is tested first
        // because the remainder by zero is undefined.
        if (perLine != 0 && (k + 1) % perLine == 0) {
            log.Output("%s\n", line.c_str());
            line.clear();
        }
    }
    // Goes out even when the line is empty: 64 bytes at 32 to a line give two full lines and a
    // blank one, and a count of 0 gives one blank line.
    log.Output("%s\n", line.c_str());
}

// ---- The diff ----

bool FloatsDiffer(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }

// Pairs a printed label with a pointer to member, so one loop can compare a whole group of fields.
// A new float field needs only a new row in a table.
struct FloatField {
    const char* label;
    float CInstance::*field;
};
// Row order is the order of the output. The image and motion fields are two tables because blend
// and mask, which are not floats, are reported between them.
constexpr FloatField kImageFields[] = {
    {"i_sequencePos", &CInstance::sequencePos}, {"i_lastSequencePos", &CInstance::lastSequencePos},
    {"i_sequenceDir", &CInstance::sequenceDir}, {"i_imageindex", &CInstance::imageIndex},
    {"i_imagespeed", &CInstance::imageSpeed},   {"i_imagescalex", &CInstance::imageXScale},
    {"i_imagescaley", &CInstance::imageYScale}, {"i_imageangle", &CInstance::imageAngle},
    {"i_imagealpha", &CInstance::imageAlpha},
};
constexpr FloatField kMotionFields[] = {
    {"i_depth", &CInstance::depth},          {"i_x", &CInstance::x},
    {"i_y", &CInstance::y},                  {"i_xstart", &CInstance::xstart},
    {"i_ystart", &CInstance::ystart},        {"i_xprevious", &CInstance::xprevious},
    {"i_yprevious", &CInstance::yprevious},  {"i_direction", &CInstance::direction},
    {"i_speed", &CInstance::speed},          {"i_friction", &CInstance::friction},
    {"i_gravitydir", &CInstance::gravityDirection}, {"i_gravity", &CInstance::gravity},
    {"i_hspeed", &CInstance::hspeed},        {"i_vspeed", &CInstance::vspeed},
    {"i_bbox.left", &CInstance::bboxLeft},   {"i_bbox.right", &CInstance::bboxRight},
    {"i_bbox.top", &CInstance::bboxTop},     {"i_bbox.bottom", &CInstance::bboxBottom},
};
struct PathFloat {
    const char* label;
    float InstancePathState::*field;
};
struct PathInt {
    const char* label;
    int32_t InstancePathState::*field;
};
constexpr PathInt kPathInts[] = {{"pPath->i_pathindex", &InstancePathState::pathIndex},
                                 {"pPath->i_pathend", &InstancePathState::pathEndAction},
                                 {"pPath->i_timelineindex", &InstancePathState::timelineIndex}};
constexpr PathFloat kPathFloats[] = {
    {"pPath->i_pathposition", &InstancePathState::pathPosition},
    {"pPath->i_pathpositionprevious", &InstancePathState::pathPositionPrevious},
    {"pPath->i_pathspeed", &InstancePathState::pathSpeed},
    {"pPath->i_pathscale", &InstancePathState::pathScale},
    {"pPath->i_pathorientation", &InstancePathState::pathOrientation},
    {"pPath->i_pathxstart", &InstancePathState::pathXStart},
    {"pPath->i_pathystart", &InstancePathState::pathYStart},
    {"pPath->i_timelineprevposition", &InstancePathState::timelinePositionPrevious},
    {"pPath->i_timelineposition", &InstancePathState::timelinePosition},
    {"pPath->i_timelinespeed", &InstancePathState::timelineSpeed},
};

// Compares two states that must both outlive it, since it keeps addresses of their cells.
// Instances is the entry point: it sets the name that the other methods print. Matching values
// print nothing, so silence means that no difference was found.
class Diff {
public:
    explicit Diff(IConsole& log) : m_log(log) {}

    void Instances(int32_t j, const CInstance* a, const CInstance* b);

private:
    void Int(int32_t j, const char* label, int32_t a, int32_t b) {
        if (a != b) m_log.Output("Instance %d (%s) diff in %s: %d %d\n", j, m_name, label, a, b);
    }
    void Unsigned(int32_t j, const char* label, uint32_t a, uint32_t b) {
        if (a != b) m_log.Output("Instance %d (%s) diff in %s: %u %u\n", j, m_name, label, a, b);
    }
    void Float(int32_t j, const char* label, float a, float b) {
        if (FloatsDiffer(a, b))
            m_log.Output("Instance %d (%s) diff in %s: %f %f\n", j, m_name, label, static_cast<double>(a), static_cast<double>(b));
    }
    void Paths(int32_t j, const CInstance* a, const CInstance* b);
    void Members(int32_t j, const std::string& path, const PropertyMap* a, const PropertyMap* b);
    // TRACK: the values are cells of the states (not made for the comparison), so that a cell met
    // again through a shared object is compared once.
    void Values(int32_t j, const std::string& path, const RValue* a, const RValue* b, bool track = true);
    // A path grows by one piece per level: Members makes "varMap.grid", Arrays adds "[2]", and a
    // nested array adds "[0]", giving "varMap.grid[2][0]".
    void Arrays(int32_t j, const std::string& path, const RefArray* a, const RefArray* b);
    void Objects(int32_t j, const std::string& path, const CManagedObject* a, const CManagedObject* b);
    void Curves(int32_t j, const std::string& path, const AnimationCurve* a, const AnimationCurve* b);
    void Channels(int32_t j, const std::string& path, const AnimationCurveChannel* a, const AnimationCurveChannel* b);
    void Points(int32_t j, const std::string& path, const CurvePoint* a, const CurvePoint* b);
    void Texts(int32_t j, const std::string& path, const char* a, const char* b) {
        if (std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") != 0)
            m_log.Output("Instance %d (%s) diff in %s: %s %s\n", j, m_name, path.c_str(), a != nullptr ? a : "",
                         b != nullptr ? b : "");
    }

    IConsole& m_log;
    const char* m_name = "";
    // Holds cells of both states together and is not cleared between instances, so an object
    // shared by two instances is walked only for the first. It also ends the recursion when an
    // object refers back to itself.
    std::unordered_set<const RValue*> m_visited;
};

void Diff::Instances(int32_t j, const CInstance* a, const CInstance* b) {
    // The name comes from the first state. If the object index differs, the lines for this pair
    // still carry the first state's object name.
    m_name = Object_GetName(a->objectIndex);
    Unsigned(j, "m_Instflags", a->instanceFlags, b->instanceFlags);
    Int(j, "i_objectindex", a->objectIndex, b->objectIndex);
    Int(j, "i_spriteindex", a->spriteIndex, b->spriteIndex);
    for (const FloatField& f : kImageFields) Float(j, f.label, a->*f.field, b->*f.field);
    Unsigned(j, "i_imageblend", a->imageBlend, b->imageBlend);
    Int(j, "i_maskindex", a->maskIndex, b->maskIndex);
    for (const FloatField& f : kMotionFields) Float(j, f.label, a->*f.field, b->*f.field);
    // The persistent bit is also part of the flags compared above, so a change in it prints two
    // lines: one with the raw flags and one with 0 or 1.
    Int(j, "persistent", (a->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0,
        (b->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    // The label has no index, so each alarm that differs prints the same "timer[]" with its own
    // two values.
    for (int32_t k = 0; k < INSTANCE_ALARM_COUNT; ++k) Int(j, "timer[]", a->alarm[k], b->alarm[k]);
    Paths(j, a, b);
    Int(j, "m_nMouseOver", a->mouseOver, b->mouseOver);
    Float(j, "i_lastImageNumber", static_cast<float>(a->skeletonFrameCount), static_cast<float>(b->skeletonFrameCount));
    if (a->properties != nullptr && b->properties != nullptr)
        Members(j, "varMap", a->properties, b->properties);
    else if (a->properties != nullptr || b->properties != nullptr)
        m_log.Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", j,
                     a->properties != nullptr ? 1u : 0u, b->properties != nullptr ? 1u : 0u);
}

void Diff::Paths(int32_t j, const CInstance* a, const CInstance* b) {
    const InstancePathState* pa = a->pathState;
    const InstancePathState* pb = b->pathState;
    // No path state on either side counts as equal; having it on one side only is reported once,
    // as there are no fields to hold against each other.
    if (pa == nullptr && pb == nullptr) return;
    if (pa == nullptr || pb == nullptr) {
        m_log.Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", j, pa != nullptr ? 1 : 0,
                     pb != nullptr ? 1 : 0);
        return;
    }
    for (const PathInt& f : kPathInts) Int(j, f.label, pa->*f.field, pb->*f.field);
    for (const PathFloat& f : kPathFloats) Float(j, f.label, pa->*f.field, pb->*f.field);
}

// Walks both maps in slot order and pairs the first occupied slot of one with the first of the
// other, then the second with the second. Members are not looked up by key, so maps with the same
// members in another slot order are reported as differing variable ids.
void Diff::Members(int32_t j, const std::string& path, const PropertyMap* a, const PropertyMap* b) {
    // These are slot positions, not counts of members: empty slots are stepped over separately on
    // each side, so the two can drift apart.
    int sa = 0, sb = 0;
    const int ca = a->Capacity(), cb = b->Capacity();
    for (;;) {
        while (sa < ca && !a->IsOccupied(sa)) ++sa;
        while (sb < cb && !b->IsOccupied(sb)) ++sb;
        const bool moreA = sa < ca, moreB = sb < cb;
        if (!moreA && !moreB) return;
        // One map has run out before the other. With keys 5, 9 against 5, the first pass compares
        // both 5s and the second stops here with states 1 and 0.
        if (!moreA || !moreB) {
            m_log.Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", j,
                         moreA ? 1u : 0u, moreB ? 1u : 0u);
            return;
        }
        const int32_t ka = a->KeyAt(sa), kb = b->KeyAt(sb);
        // The name is that of the first state's key, also when the keys differ; the two ids in the
        // message tell which variables met.
        const std::string member = path + "." + Variable_GetName(ka);
        if (ka == kb)
            Values(j, member, a->ValueAt(sa), b->ValueAt(sb));
        else
            m_log.Output("Instance %d (%s) diff in variable ids %s: %d %d\n", j, m_name, member.c_str(), ka, kb);
        // Both sides advance even after a key mismatch, so the walk goes on with the next pair and
        // always ends.
        ++sa;
        ++sb;
    }
}

void Diff::Values(int32_t j, const std::string& path, const RValue* a, const RValue* b, bool track) {
    // The whole kind is compared, not just the masked part, so from here on the kind of one value
    // stands for both and the switch may read the same union member from each.
    if (a->kind != b->kind) {
        // Payloads of two kinds cannot be held against each other.
        m_log.Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", j, m_name, path.c_str(),
                     static_cast<int32_t>(a->kind), static_cast<int32_t>(b->kind));
        return;
    }
    // Marking comes before the descent. An object whose member refers to itself meets the same
    // cell again one level down and stops there.
    if (track) {
        const bool seenA = !m_visited.insert(a).second;
        const bool seenB = !m_visited.insert(b).second;
        if (seenA && seenB) return;
        // Only one side has been here before: the states share objects differently, for instance
        // one object held by two variables in one state and two separate objects in the other. The
        // contents are not followed further.
        if (seenA || seenB) {
            m_log.Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", j,
                         m_name, seenA ? 1u : 0u, seenB ? 1u : 0u);
            return;
        }
    }
    switch (a->kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: {
        // Reals are compared at float precision, so differences below it are not reported:
        // 16777216 and 16777217 both become 16777216. NaN on either side counts as a difference,
        // even against NaN.
        const float fa = static_cast<float>(a->val), fb = static_cast<float>(b->val);
        if (FloatsDiffer(fa, fb))
            m_log.Output("Instance %d (%s) diff in %s: %f %f\n", j, m_name, path.c_str(), static_cast<double>(fa),
                         static_cast<double>(fb));
        break;
    }
    // A bool keeps its payload in the real member, so it is read from val and shown as a whole
    // number.
    case VALUE_BOOL: Int(j, path.c_str(), static_cast<int32_t>(a->val), static_cast<int32_t>(b->val)); break;
    case VALUE_INT32: Int(j, path.c_str(), a->v32, b->v32); break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        if (a->v64 != b->v64)
            m_log.Output("Instance %d (%s) diff in %s: %lu %lu\n", j, m_name, path.c_str(),
                         static_cast<unsigned long>(a->v64), static_cast<unsigned long>(b->v64));
        break;
    // A null text is compared and printed as an empty one.
    case VALUE_STRING: Texts(j, path, RValue_GetText(a), RValue_GetText(b)); break;
    case VALUE_ARRAY: Arrays(j, path, a->arr, b->arr); break;
    case VALUE_OBJECT: Objects(j, path, a->obj, b->obj); break;
    // These kinds carry no payload to compare; equal kinds are enough.
    case VALUE_UNDEFINED:
    case VALUE_NULL: break;
    // Goes through the run-time error path, so a QuietErrors must be alive around the comparison;
    // LogDiff holds one for this.
    default: ReportRuntimeError("Type unknown\n"); break;
    }
}

void Diff::Arrays(int32_t j, const std::string& path, const RefArray* a, const RefArray* b) {
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
        m_log.Output("Instance %d (%s) diff in %s arrays: %d %d\n", j, m_name, path.c_str(), a != nullptr ? 1 : 0,
                     b != nullptr ? 1 : 0);
        return;
    }
    // Arrays of different lengths are reported by length alone, without comparing the items they
    // have in common.
    if (a->length != b->length) {
        m_log.Output("Instance %d (%s) diff in %s array lengths: %d %d\n", j, m_name, path.c_str(), a->length, b->length);
        return;
    }
    for (int32_t k = 0; k < a->length; ++k)
        Values(j, path + "[" + std::to_string(k) + "]", &a->items[k], &b->items[k]);
}

// A method's bound self as the report compares it: an instance by its id, another object as
// itself, none as undefined.
RValue BoundSelfForReport(const RValue& bound) {
    RValue v;
    RValue_SetUndefined(&v);
    // An unbound method yields undefined. Two unbound ones then match, while bound against unbound
    // shows up as a difference in kind.
    if ((bound.kind & RVALUE_KIND_MASK) == VALUE_UNSET) return v;
    if (bound.kind == VALUE_OBJECT && bound.obj != nullptr && bound.obj->kind == OBJECT_KIND_INSTANCE) {
        // Using the id keeps the comparison from walking into the whole instance through each
        // method bound to it. Two selves with id 100005 are equal here, whatever their variables
        // hold.
        v.val = AsInstance(bound.obj)->id;
        v.kind = VALUE_REAL;
        return v;
    }
    v = bound;
    return v;
}

void Diff::Objects(int32_t j, const std::string& path, const CManagedObject* a, const CManagedObject* b) {
    if (a == nullptr && b == nullptr) return;
    if (a == nullptr || b == nullptr) {
        m_log.Output("Instance %d (%s) diff in %s ojbs: %d %d\n", j, m_name, path.c_str(), a != nullptr ? 1 : 0,
                     b != nullptr ? 1 : 0);
        return;
    }
    // The kinds must match before the switch, because it casts both objects to the class that the
    // first one's kind names.
    if (a->kind != b->kind) {
        m_log.Output("Instance %d (%s) diff in %s kind: %u %u\n", j, m_name, path.c_str(), static_cast<uint32_t>(a->kind),
                     static_cast<uint32_t>(b->kind));
        return;
    }
    switch (a->kind) {
    case OBJECT_KIND_METHOD: {
        const RValue selfA = BoundSelfForReport(static_cast<const CMethodObject*>(a)->boundSelf);
        const RValue selfB = BoundSelfForReport(static_cast<const CMethodObject*>(b)->boundSelf);
        // Not tracked, because both values are locals: a later call may place its own at the same
        // addresses, which would then pass for cells already seen. Real cells further down are
        // tracked as usual.
        Values(j, path, &selfA, &selfB, false);
        break;
    }
    case OBJECT_KIND_ANIMCURVE:
        Curves(j, path, static_cast<const AnimationCurve*>(a), static_cast<const AnimationCurve*>(b));
        break;
    case OBJECT_KIND_ANIMCURVE_CHANNEL:
        Channels(j, path, static_cast<const AnimationCurveChannel*>(a), static_cast<const AnimationCurveChannel*>(b));
        break;
    case OBJECT_KIND_ANIMCURVE_POINT:
        Points(j, path, static_cast<const CurvePoint*>(a), static_cast<const CurvePoint*>(b));
        break;
    // Other kinds have no fields of their own compared here; their variables are still compared
    // below, as for every kind.
    default: break;
    }
    if (a->properties != nullptr && b->properties != nullptr)
        Members(j, path + ".varMap", a->properties, b->properties);
    else if (a->properties != nullptr || b->properties != nullptr)
        m_log.Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", j, m_name, path.c_str(),
                     a->properties != nullptr ? 1u : 0u, b->properties != nullptr ? 1u : 0u);
}

void Diff::Curves(int32_t j, const std::string& path, const AnimationCurve* a, const AnimationCurve* b) {
    Texts(j, path, a->name, b->name);
    const int32_t na = static_cast<int32_t>(a->channels.size()), nb = static_cast<int32_t>(b->channels.size());
    // The channel count, the loaded flag and the name share one path, so only the values and their
    // order tell these lines apart.
    Int(j, path.c_str(), na, nb);
    Int(j, path.c_str(), a->loadedFromData ? 1 : 0, b->loadedFromData ? 1 : 0);
    // The differing count has just been printed; pairing channels by index would need equal
    // lengths.
    if (na != nb) return;
    for (int32_t k = 0; k < na; ++k) {
        const AnimationCurveChannel* ca = a->channels[static_cast<size_t>(k)];
        const AnimationCurveChannel* cb = b->channels[static_cast<size_t>(k)];
        // Channels are compared directly rather than through Values, so they bypass the visited
        // set. That cannot loop, since a channel leads only to points and a point only to floats.
        if (ca != nullptr && cb != nullptr) Channels(j, path + ".channels[" + std::to_string(k) + "]", ca, cb);
    }
}

void Diff::Channels(int32_t j, const std::string& path, const AnimationCurveChannel* a, const AnimationCurveChannel* b) {
    Texts(j, path, a->name, b->name);
    Int(j, path.c_str(), a->type, b->type);
    Int(j, path.c_str(), a->iterations, b->iterations);
    const int32_t na = static_cast<int32_t>(a->points.size()), nb = static_cast<int32_t>(b->points.size());
    Int(j, path.c_str(), na, nb);
    // As with channels, points are paired by index, which needs equal counts.
    if (na != nb) return;
    for (int32_t k = 0; k < na; ++k) {
        const CurvePoint* pa = a->points[static_cast<size_t>(k)];
        const CurvePoint* pb = b->points[static_cast<size_t>(k)];
        if (pa != nullptr && pb != nullptr) Points(j, path + ".points[" + std::to_string(k) + "]", pa, pb);
    }
}

void Diff::Points(int32_t j, const std::string& path, const CurvePoint* a, const CurvePoint* b) {
    // All six floats print under the same path, in the order of this list.
    for (float CurvePoint::*f : {&CurvePoint::posx, &CurvePoint::value, &CurvePoint::inHandleX, &CurvePoint::inHandleY,
                                 &CurvePoint::outHandleX, &CurvePoint::outHandleY})
        Float(j, path.c_str(), a->*f, b->*f);
}

}  // namespace

// The heading, frame, room and size are printed before the read result is looked at, so a damaged
// state still shows them.
void RollbackState_LogSummary(IConsole& log, const uint8_t* bytes, int32_t length) {
    ReadState state;
    Read(bytes, length, &state);
    log.Output("** state summary **\n");
    log.Output("current frame: %d, current room: %d\n", static_cast<int32_t>(state.frame), state.room);
    log.Output("size: %d bytes\n\n", length);
    // Must come before anything that uses the tail, which marks the start of the input block only
    // after a complete read.
    if (!state.ok) {
        log.Output("the instances could not be read: the state is damaged\n");
        return;
    }
    log.Output("number of instances: %d\n", static_cast<int32_t>(state.instances.size()));
    for (const CInstance* i : state.instances)
        log.Output("- %s, x: %4f, y: %4f\n", Object_GetName(i->objectIndex), static_cast<double>(i->x),
                   static_cast<double>(i->y));
    log.Output("\n");
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    // The min keeps the unsigned subtraction from wrapping. With 5000 bytes and the records ending
    // at 900, the rest is 4100.
    const size_t rest = total - std::min(total, state.tail);
    // The random state takes the last kRollbackRandomStateBytes and the input block is what lies
    // between it and the records. If the rest is shorter than that, the input counts as empty.
    const size_t input = rest >= kRollbackRandomStateBytes ? rest - kRollbackRandomStateBytes : 0;
    log.Output("\ninput data:\n");
    LogHex(log, bytes + state.tail, input, 0);
    // Without this the copy below would read past the end of the state.
    if (rest < kRollbackRandomStateBytes) return;
    RandomState random;
    // Copied out rather than cast in place, because the position in the bytes need not be aligned
    // for the struct. The struct must not be larger than kRollbackRandomStateBytes.
    std::memcpy(&random, bytes + state.tail + input, sizeof random);
    log.Output("random state:\n");
    log.Output("seed: %d\n", static_cast<int32_t>(random.seed));
    log.Output("index: %d\n", static_cast<int32_t>(random.index));
    std::string words = "state: ";
    for (uint32_t w : random.words) {
        char hex[16];
        // Four digits is a minimum, not a limit: 0x1f prints as "001f" and 0x12345678 with all
        // eight digits. With the space and terminator that is ten chars at most.
        std::snprintf(hex, sizeof hex, "%04x ", w);
        words += hex;
    }
    log.Output("%s\n", words.c_str());
}

void RollbackState_LogDump(IConsole& log, const uint8_t* bytes, int32_t length) {
    log.Output("--------------------------\n");
    RollbackState_LogSummary(log, bytes, length);
    log.Output("\n");
    // Dumps the whole state, header included, at 32 bytes to a line, and does so even when the
    // summary found it damaged.
    LogHex(log, bytes, length > 0 ? static_cast<size_t>(length) : 0, 32);
    log.Output("\n--------------------------\n");
}

void RollbackState_LogDiff(IConsole& log, const uint8_t* base, int32_t baseLength, const uint8_t* rolledBack,
                           int32_t rolledBackLength) {
    log.Output("============= Diff =============\n");
    // Only bytes that both states have can be compared; the max turns a negative length into an
    // empty range.
    const int32_t shorter = std::max(std::min(baseLength, rolledBackLength), 0);
    int32_t at = 0;
    while (at < shorter && base[at] == rolledBack[at]) ++at;
    // Printed in every case. If no shared byte differs, the position is the shorter length, so two
    // identical states of 40 bytes show 40.
    log.Output("Diff at byte position %d\n", at);
    // Declared at function level so that the detached instances outlive the Diff below, which
    // keeps pointers to their cells.
    ReadState a, b;
    Read(base, baseLength, &a);
    Read(rolledBack, rolledBackLength, &b);
    if (a.frame != b.frame)
        log.Output("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(a.frame),
                   static_cast<unsigned long long>(b.frame));
    if (baseLength != rolledBackLength) log.Output("Diff in state len: base: %d rollback: %d\n", baseLength, rolledBackLength);
    // Both states must be complete and hold equally many instances before they are paired;
    // otherwise only the reason is printed.
    if (!a.ok || !b.ok) {
        log.Output("Diff stopped: a state could not be read\n");
    } else if (a.instances.size() != b.instances.size()) {
        log.Output("Diff in number of instances: %d != %d\n", static_cast<int32_t>(a.instances.size()),
                   static_cast<int32_t>(b.instances.size()));
    } else {
        // The guards inside Read have already ended, so the comparison needs its own.
        QuietErrors quiet;
        Diff diff(log);
        // Instances are paired by their place in the state, not by id. One Diff serves all pairs
        // so that objects shared between instances are recognised.
        for (size_t j = 0; j < a.instances.size(); ++j) diff.Instances(static_cast<int32_t>(j), a.instances[j], b.instances[j]);
    }
    log.Output("=========== End Diff ===========\n");
}
