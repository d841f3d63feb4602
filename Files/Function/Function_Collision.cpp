// Built-ins that ask what meets a shape or a placed instance, find instances without a collision
// test, test plain geometry, and query or act on one point of the room.
#include "Files/Function/Function_Collision.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_TilemapCollision.h"

namespace {

// An object asset reference carries the base asset tag itself, so tests for object targets compare
// with this value.
constexpr int32_t kRefTypeObject = REFTYPE_ASSET_BASE;

// A reference packs its type tag in the upper 32 bits of the payload and its index in the lower
// 32. The shift is done unsigned so that no sign bits are dragged in. Values that are not
// references give 0.
int32_t RefTagOf(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_REF ? static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32) : 0;
}
bool IsArray(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_ARRAY; }
// True only for a reference whose tag none of the collision tests can use. The kind is checked as
// well as the tag, so a plain number, whose tag reads as 0, is not judged by its tag alone.
bool RefersToOtherKind(const RValue& v) {
    const int32_t tag = RefTagOf(v);
    return (v.kind & RVALUE_KIND_MASK) == VALUE_REF && tag != REFTYPE_INSTANCE && tag != kRefTypeObject &&
           tag != REFTYPE_TILEMAP;
}
bool IsTilemap(const RValue& v) { return RefTagOf(v) == REFTYPE_TILEMAP; }
// Keeps the low half of the payload: a payload of (5 << 32) | 7 gives index 7.
int32_t RefIndexOf(const RValue& v) { return static_cast<int32_t>(static_cast<uint64_t>(v.v64) & 0xFFFFFFFFu); }

// Reads the value as a list of one argument, so an array element is converted by the same rules as
// a direct argument.
int32_t TargetOf(RValue* v) { return Arg_GetInt32(1, v, 0); }

// One target: a tilemap element, or an instance, object or -3 for the instance tests.
struct Target {
    bool tilemap;
    int32_t value;  // the element id, or the instance test's target
};
// The tilemap check has to come first, because the id inside a tilemap reference would otherwise
// be read as an instance or object number.
Target TargetFrom(RValue* v) { return IsTilemap(*v) ? Target{true, RefIndexOf(*v)} : Target{false, TargetOf(v)}; }

// What a single-hit form met: an instance, a tilemap element, or nothing.
struct Met {
    // At most one of the two outcomes is set. The separate tile flag decides, so the element id is
    // never tested to find out whether something was met.
    CInstance* instance = nullptr;
    int32_t tilemap = -1;
    bool tile = false;
    bool Any() const { return instance != nullptr || tile; }
};
Met MetTilemap(int32_t id) { return Met{nullptr, id, true}; }

// Nothing met is reported as the plain number -4, not as a reference, and the built-ins here that
// return a single instance share that answer.
void SetInstanceResult(RValue& result, const CInstance* i) {
    if (i != nullptr)
        Result_SetRef(result, REFTYPE_INSTANCE, i->id);
    else
        Result_SetReal(result, -4.0);
}

// Each target named by the argument (an array's elements in order, else the value itself) is
// handed to visit, until visit returns true. False after the wrong-handle error.
template <class Visit>
bool ForEachTarget(RValue* arg, const char* errorText, Visit visit) {
    if (IsArray(*arg)) {
        // No length is read: the walk ends at the first index for which Array_GetElementPtr gives
        // null, or when visit returns true.
        for (int32_t k = 0;; ++k) {
            RValue* e = Array_GetElementPtr(arg, k);
            if (e == nullptr || visit(TargetFrom(e))) break;
        }
        // An empty array also counts as success. Visit is then never called and the caller keeps
        // its initial "nothing" state.
        return true;
    }
    if (RefersToOtherKind(*arg)) {
        ReportRuntimeError(errorText, RefTagOf(*arg));
        return false;
    }
    visit(TargetFrom(arg));
    return true;
}

CManagedObject* Self(CInstance* self) { return self; }
// Leaving out the caller only makes sense if the caller is an instance. For any other kind of self
// the flag is dropped and the test runs without an exclusion.
bool NotMe(CInstance* self, bool notMe) { return notMe && Collision_AsInstance(Self(self)) != nullptr; }

void SetMetResult(RValue& result, const Met& m) {
    if (m.tile)
        Result_SetRef(result, REFTYPE_TILEMAP, m.tilemap);
    else
        SetInstanceResult(result, m.instance);
}

// --- Lists ---

// The hits of a _list form in the order they were met.
struct HitEntry {
    CInstance* instance;  // null for a tilemap
    int32_t tilemap;
};
using HitEntries = std::vector<HitEntry>;

// Instance entries carry -1 as their tilemap id. FillList tells the two sorts of entry apart by
// the null instance pointer, not by this number.
void AddInstanceHits(HitEntries* out, const CollisionHits& hits) {
    for (CInstance* i : hits) out->push_back({i, -1});
}

// Where a tilemap hit sorts from: the element's own x and y when it can be found, else the point.
float TilemapDistance(int32_t id, float px, float py) {
    CRoom* room = Layer_GetTargetRoom();
    const CLayerElement* e = room != nullptr ? Layer_FindElement(room, id) : nullptr;
    // Squared distances are compared, so 0 is the smallest possible key. An element that is not
    // found, is not a tilemap, has no layer or has no cells therefore sorts ahead of anything
    // lying away from the point.
    if (e == nullptr || e->kind != kLayerElement_Tilemap || e->layer == nullptr) return 0.0f;
    const auto* map = static_cast<const CLayerTilemapElement*>(e);
    if (map->cells.empty()) return 0.0f;
    // No square root is taken, since only the order matters: a map at (30, 40) seen from (0, 0)
    // gets 900 + 1600 = 2500, on the same scale as the instance keys in FillList.
    return (map->x - px) * (map->x - px) + (map->y - py) * (map->y - py);
}

// Returns null after reporting the error. The list built-ins call this before any test and leave
// at once on null, so no hits are gathered without a place to put them.
CDsList* ListArg(int32_t argc, RValue* args, int32_t i) {
    const int32_t index = Arg_GetInt32(argc, args, i);
    CDsList* list = g_DsListPool.Get(index);
    if (list == nullptr) ReportRuntimeError("Data structure with index does not exist.");
    return list;
}

// Turns hits into reference values and adds them to the list. Nothing here clears the list first,
// so entries from earlier calls stay in front of the new ones.
void FillList(CDsList* list, const HitEntries& hits, bool ordered, float px, float py) {
    // Each hit becomes a pair of sort key and packed reference, so sorting moves small values and
    // needs no further look at the instances.
    std::vector<std::pair<float, int64_t>> order;
    order.reserve(hits.size());
    for (const HitEntry& h : hits) {
        if (h.instance == nullptr) {
            order.push_back({ordered ? TilemapDistance(h.tilemap, px, py) : 0.0f, RValue_MakeRefPayload(REFTYPE_TILEMAP, h.tilemap)});
            continue;
        }
        const CInstance* i = h.instance;
        order.push_back({(i->x - px) * (i->x - px) + (i->y - py) * (i->y - py), RValue_MakeRefPayload(REFTYPE_INSTANCE, i->id)});
    }
    // The comparison looks at the key alone and the sort is stable, so equal distances keep the
    // order in which they were met. Keys 25, 9, 25 become 9, 25, 25 with the earlier 25 still
    // ahead. Unordered lists skip this and keep the order of the hits.
    if (ordered)
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [d, payload] : order) {
        RValue v;
        v.v64 = payload;
        v.flags = 0;
        v.kind = VALUE_REF;
        list->Add(v);
    }
}

// --- Shape built-ins ---

enum class Shape { Point, Rectangle, Circle, Ellipse, Line };

// One form serves all shapes: two corners or end points plus a reference point. A point has both
// corners equal, and a circle is stored as the box around it.
struct ShapeArgs {
    float x1, y1, x2, y2;
    float px, py;  // the reference point of ordered lists
};

ShapeArgs ReadShape(Shape shape, int32_t argc, RValue* args) {
    ShapeArgs s{};
    if (shape == Shape::Point) {
        s.x1 = s.x2 = s.px = Arg_GetFloat(argc, args, 0);
        s.y1 = s.y2 = s.py = Arg_GetFloat(argc, args, 1);
    } else if (shape == Shape::Circle) {
        // A circle at (10, 20) with radius 5 becomes the box (5, 15) to (15, 25), with (10, 20)
        // kept as the reference point. This is why the run functions can treat circles and
        // ellipses alike.
        const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1), r = Arg_GetFloat(argc, args, 2);
        s = {x - r, y - r, x + r, y + r, x, y};
    } else {
        s.x1 = Arg_GetFloat(argc, args, 0), s.y1 = Arg_GetFloat(argc, args, 1);
        s.x2 = Arg_GetFloat(argc, args, 2), s.y2 = Arg_GetFloat(argc, args, 3);
        // Distances for a line are measured from its start, those for a rectangle or ellipse from
        // the middle: x from 10 to 30 gives 20.
        s.px = shape == Shape::Line ? s.x1 : (s.x1 + s.x2) / 2.0f;
        s.py = shape == Shape::Line ? s.y1 : (s.y1 + s.y2) / 2.0f;
    }
    return s;
}

// The target follows the shape's own numbers: two for a point, three for a circle, four for the
// rest. The precise flag, the flag that leaves out the caller, the list and the ordered flag come
// after it in that order, so callers use t + 1 to t + 4.
int32_t FirstTargetArg(Shape shape) { return shape == Shape::Point ? 2 : (shape == Shape::Circle ? 3 : 4); }

// With a null list the returned instance is the answer. With a list the hits are collected there
// and ShapeList ignores the return value.
CInstance* RunShape(Shape shape, CInstance* self, const ShapeArgs& s, int32_t target, bool precise, bool notMe, CollisionHits* list) {
    switch (shape) {
    case Shape::Point: return Command_CollisionPoint(self, s.x1, s.y1, target, precise, notMe, list);
    case Shape::Rectangle: return Command_CollisionRectangle(self, s.x1, s.y1, s.x2, s.y2, target, precise, notMe, list);
    case Shape::Circle:
    case Shape::Ellipse: return Command_CollisionEllipse(self, s.x1, s.y1, s.x2, s.y2, target, precise, notMe, list);
    case Shape::Line: return Command_CollisionLine(self, s.x1, s.y1, s.x2, s.y2, target, precise, notMe, list);
    }
    return nullptr;
}

// The tilemap counterpart of RunShape. It needs no caller, since a tilemap cannot be the calling
// instance, and the point test takes no precise flag.
bool RunShapeTile(Shape shape, const ShapeArgs& s, int32_t tilemap, bool precise) {
    switch (shape) {
    case Shape::Point: return Tilemap_PointPlace(s.x1, s.y1, tilemap, nullptr);
    case Shape::Rectangle: return Tilemap_CollisionRect(s.x1, s.y1, s.x2, s.y2, tilemap, nullptr, precise);
    case Shape::Circle:
    case Shape::Ellipse: return Tilemap_CollisionEllipse(s.x1, s.y1, s.x2, s.y2, tilemap, nullptr, precise);
    case Shape::Line: return Tilemap_CollisionLine(s.x1, s.y1, s.x2, s.y2, tilemap, nullptr, precise);
    }
    return false;
}

// The text takes the offending type tag as its %d, which ForEachTarget supplies. Circle and
// ellipse share the general wording in the default case.
const char* ErrorText(Shape shape, bool list) {
    switch (shape) {
    case Shape::Point:
        return list ? "collision_point_list being called with handle that isn't a tilemap, instance or object %d\n"
                    : "collision_point being called with handle that isn't a tilemap, instance or object %d\n";
    case Shape::Rectangle:
        return list ? "collision_rectangle_list being called with handle that isn't a tilemap, instance or object %d\n"
                    : "collision_rectangle being called with handle that isn't a tilemap, instance or object %d\n";
    case Shape::Line:
        return list ? "collision_line_list being called with handle that isn't a tilemap, instance or object %d\n"
                    : "collision_line being called with handle that isn't a tilemap, instance or object %d\n";
    default: return "Collision test being called with handle that isn't a tilemap, instance or object %d\n";
    }
}

void ShapeSingle(Shape shape, RValue& result, CInstance* self, int32_t argc, RValue* args) {
    // The answer for "nothing" is set first, so leaving early for lack of a target argument still
    // gives a defined result.
    Result_SetReal(result, -4.0);
    const ShapeArgs s = ReadShape(shape, argc, args);
    const int32_t t = FirstTargetArg(shape);
    const bool precise = Arg_GetBool(argc, args, t + 1), notMe = NotMe(self, Arg_GetBool(argc, args, t + 2));
    // This check must stay ahead of args[t], which is accessed directly and not through a reader
    // that is given argc.
    if (t >= argc) return;
    Met met;
    // Returning met.Any() stops the walk at the first target that is hit, so the order of an array
    // decides which hit is reported. Later targets are tested only while met is still empty.
    ForEachTarget(&args[t], ErrorText(shape, false), [&](const Target& target) {
        if (target.tilemap)
            met = RunShapeTile(shape, s, target.value, precise) ? MetTilemap(target.value) : Met{};
        else
            met.instance = RunShape(shape, self, s, target.value, precise, notMe, nullptr);
        return met.Any();
    });
    SetMetResult(result, met);
}

void ShapeList(Shape shape, RValue& result, CInstance* self, int32_t argc, RValue* args) {
    const int32_t t = FirstTargetArg(shape);
    CDsList* list = ListArg(argc, args, t + 3);
    if (list == nullptr) return;
    const bool ordered = Arg_GetBool(argc, args, t + 4);
    const ShapeArgs s = ReadShape(shape, argc, args);
    const bool precise = Arg_GetBool(argc, args, t + 1), notMe = NotMe(self, Arg_GetBool(argc, args, t + 2));
    // Hits are gathered apart from the script's list so that results from several targets can be
    // sorted together before they are added.
    HitEntries hits;
    if (t < argc)
        ForEachTarget(&args[t], ErrorText(shape, true), [&](const Target& target) {
            if (target.tilemap) {
                if (RunShapeTile(shape, s, target.value, precise)) hits.push_back({nullptr, target.value});
                // Always false, here and below, so every target of an array is tested instead of
                // stopping at the first hit.
                return false;
            }
            // A fresh collection is used for each target and nothing removes duplicates, so an
            // instance met through two targets is listed and counted twice.
            CollisionHits found;
            RunShape(shape, self, s, target.value, precise, notMe, &found);
            AddInstanceHits(&hits, found);
            return false;
        });
    FillList(list, hits, ordered, s.px, s.py);
    // The result counts the hits of this call, not the size of the list. After a wrong handle
    // error hits is empty, so nothing is added and the result is 0.
    Result_SetReal(result, static_cast<double>(hits.size()));
}

// Making the shape a template parameter gives each shape its own function with the common built-in
// signature, so kRows can hold it as a plain function pointer.
template <Shape S>
FUNCTION_BUILTIN(F_ShapeSingle) {
    ShapeSingle(S, result, self, argc, args);
}
template <Shape S>
FUNCTION_BUILTIN(F_ShapeList) {
    ShapeList(S, result, self, argc, args);
}

// --- Placement built-ins ---

// The first target met by self placed at (x, y); nothing also after the error.
Met PlaceMeeting(CInstance* self, float x, float y, RValue* arg) {
    Met met;
    ForEachTarget(arg, "Collision test being called with handle that isn't a tilemap, instance or object %d\n", [&](const Target& target) {
        if (target.tilemap)
            met = Tilemap_InstancePlace(Collision_AsInstance(self), x, y, target.value, nullptr) ? MetTilemap(target.value) : Met{};
        else
            met.instance = Command_InstancePlace(self, x, y, target.value, nullptr);
        return met.Any();
    });
    return met;
}

// -1 and -2 given as plain numbers name the caller and the other instance.
void ReplaceSelfOther(RValue* arg, CInstance* self, CInstance* other) {
    // Only a plain number is replaced. References and arrays pass through unchanged, so -1 or -2
    // inside an array is not translated here.
    if ((arg->kind & RVALUE_KIND_MASK) != VALUE_REAL) return;
    int32_t t = TargetOf(arg);
    if (t == -1 && self != nullptr) t = self->id;
    if (t == -2 && Collision_AsInstance(other) != nullptr) t = other->id;
    // The argument itself is overwritten, so the target test that follows reads the replaced
    // number. With a caller whose id is 100005, an argument of -1 becomes 100005.
    arg->val = t;
}

FUNCTION_BUILTIN(F_PlaceFree) {
    Result_SetReal(result, Command_PlaceFree(self, Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1)) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PlaceEmpty) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    // With exactly three arguments the question narrows to the given target, and the answer is the
    // inverse of PlaceMeeting. A wrong handle is reported, meets nothing and so gives 1.
    if (argc == 3) {
        Result_SetReal(result, !PlaceMeeting(self, x, y, &args[2]).Any() ? 1.0 : 0.0);
        return;
    }
    Result_SetReal(result, Command_PlaceEmpty(self, x, y) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PlaceMeeting) {
    Result_SetReal(result, 0.0);
    if (argc < 3) return;
    // This has to run before PlaceMeeting, which reads the target from the same argument slot.
    ReplaceSelfOther(&args[2], self, other);
    Result_SetReal(result, PlaceMeeting(self, Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), &args[2]).Any() ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_InstancePlace) {
    Result_SetReal(result, -4.0);
    if (argc < 3) return;
    SetMetResult(result, PlaceMeeting(self, Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), &args[2]));
}

// Works like ShapeList, but tests the caller's own shape placed at (x, y). That position is also
// the reference point for ordering.
FUNCTION_BUILTIN(F_InstancePlaceList) {
    CDsList* list = ListArg(argc, args, 3);
    if (list == nullptr) return;
    const bool ordered = Arg_GetBool(argc, args, 4);
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    HitEntries hits;
    if (argc > 2)
        ForEachTarget(&args[2], "instance_place_list being called with handle that isn't a tilemap, instance or object %d\n",
                      [&](const Target& target) {
                          if (target.tilemap) {
                              if (Tilemap_InstancePlace(Collision_AsInstance(self), x, y, target.value, nullptr))
                                  hits.push_back({nullptr, target.value});
                              return false;
                          }
                          CollisionHits found;
                          Command_InstancePlace(self, x, y, target.value, &found);
                          AddInstanceHits(&hits, found);
                          return false;
                      });
    FillList(list, hits, ordered, x, y);
    Result_SetReal(result, static_cast<double>(hits.size()));
}

FUNCTION_BUILTIN(F_InstancePosition) {
    Result_SetReal(result, -4.0);
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    if (argc < 3) return;
    Met met;
    // Unlike instance_place this tests a bare point, so the caller's shape and position play no
    // part.
    ForEachTarget(&args[2], "instance_position being called with handle that isn't a tilemap, instance or object %d\n",
                  [&](const Target& target) {
                      if (target.tilemap)
                          met = Tilemap_PointPlace(x, y, target.value, nullptr) ? MetTilemap(target.value) : Met{};
                      else
                          met.instance = Command_InstancePosition(x, y, target.value, nullptr);
                      return met.Any();
                  });
    SetMetResult(result, met);
}

FUNCTION_BUILTIN(F_InstancePositionList) {
    CDsList* list = ListArg(argc, args, 3);
    if (list == nullptr) return;
    const bool ordered = Arg_GetBool(argc, args, 4);
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    HitEntries hits;
    if (argc > 2)
        ForEachTarget(&args[2], "instance_position_list being called with handle that isn't a tilemap, instance or object %d\n",
                      [&](const Target& target) {
                          if (target.tilemap) {
                              if (Tilemap_PointPlace(x, y, target.value, nullptr)) hits.push_back({nullptr, target.value});
                              return false;
                          }
                          CollisionHits found;
                          Command_InstancePosition(x, y, target.value, &found);
                          AddInstanceHits(&hits, found);
                          return false;
                      });
    FillList(list, hits, ordered, x, y);
    Result_SetReal(result, static_cast<double>(hits.size()));
}

// --- Instance queries ---

bool Live(const CManagedObject* o) {
    return o != nullptr && o->kind == OBJECT_KIND_INSTANCE && static_cast<const CInstance*>(o)->IsLive();
}

FUNCTION_BUILTIN(F_InstanceFind) {
    const int32_t target = Arg_GetInt32(argc, args, 0), n = Arg_GetInt32(argc, args, 1);
    Result_SetReal(result, -4.0);
    InstanceIterator it;
    it.Begin(target, self, other);
    // Starting at -1 makes n zero-based and means a negative n matches nothing. Only live
    // instances advance the counter: among live, dead, live, live, n = 2 picks the fourth object,
    // as the dead one is skipped before the increment.
    int32_t counter = -1;
    for (CManagedObject* o; (o = it.Current()) != nullptr; it.Next())
        if (Live(o) && ++counter == n) {
            SetInstanceResult(result, static_cast<CInstance*>(o));
            return;
        }
}

FUNCTION_BUILTIN(F_InstanceExists) {
    Result_SetReal(result, 0.0);
    if (argc < 1) return;
    const RValue& v = args[0];
    const int32_t kind = v.kind & RVALUE_KIND_MASK;
    // Values that cannot name an instance or object answer 0 here, before Arg_GetInt32 would try
    // to read a number from them.
    if (RefersToOtherKind(v) || kind == VALUE_UNDEFINED || kind == VALUE_ARRAY) return;
    InstanceIterator it;
    it.Begin(Arg_GetInt32(argc, args, 0), self, other);
    for (CManagedObject* o; (o = it.Current()) != nullptr; it.Next())
        if (Live(o)) {
            Result_SetReal(result, 1.0);
            return;
        }
}

FUNCTION_BUILTIN(F_InstanceNumber) {
    const int32_t target = Arg_GetInt32(argc, args, 0);
    // The caller and the other instance are at most one each, so they are checked directly without
    // starting an iterator.
    if (target == -1 || target == -2) {
        Result_SetReal(result, Live(target == -1 ? self : other) ? 1.0 : 0.0);
        return;
    }
    int32_t n = 0;
    InstanceIterator it;
    it.Begin(target, self, other);
    for (CManagedObject* o; (o = it.Current()) != nullptr; it.Next())
        if (Live(o)) ++n;
    Result_SetReal(result, n);
}

// One scan serves both built-ins. The caller is not left out, so an instance searching for its own
// object can find itself.
void NearestOrFurthest(RValue& result, int32_t argc, RValue* args, bool furthest) {
    Result_SetReal(result, -4.0);
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    const int32_t target = Arg_GetInt32(argc, args, 2);
    // Only -3 or an object index goes on to the search. A single instance id, -1 or -2 gives -4.
    if (Run_Room == nullptr || target >= INSTANCE_ID_BASE || target == -1 || target == -2) return;
    // Squared distances are never negative, so -1 lets even an instance exactly at the point win
    // the furthest search, while FLT_MAX does the same job for the nearest.
    float best = furthest ? -1.0f : FLT_MAX;
    CInstance* found = nullptr;
    auto consider = [&](CInstance* i) {
        if (!i->IsLive()) return;
        const float d = (i->x - x) * (i->x - x) + (i->y - y) * (i->y - y);
        // The comparison is strict, so on a tie the instance met first is kept. From (0, 0),
        // instances at (3, 4) and (6, 8) score 25 and 100: the first is nearest, the second
        // furthest.
        if (furthest ? d > best : d < best) {
            best = d;
            found = i;
        }
    };
    if (target == -3) {
        for (CInstance* i = g_ActiveInstances.present ? g_ActiveInstances.first : nullptr; i != nullptr; i = i->nextActive) consider(i);
    } else if (const CObjectDef* d = ObjectDef_Find(target)) {
        for (CObjectInstanceNode* n = d->allInstances.head; n != nullptr && n->instance != nullptr; n = n->next) consider(n->instance);
    }
    SetInstanceResult(result, found);
}

FUNCTION_BUILTIN(F_InstanceNearest) { NearestOrFurthest(result, argc, args, false); }
FUNCTION_BUILTIN(F_InstanceFurthest) { NearestOrFurthest(result, argc, args, true); }

// --- Position queries and actions ---

FUNCTION_BUILTIN(F_PositionEmpty) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    // Target -3 takes in every instance, and the null list asks for a single hit, which is enough
    // to tell that the point is occupied.
    Result_SetReal(result, Command_InstancePosition(x, y, -3, nullptr) == nullptr ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PositionMeeting) {
    Result_SetReal(result, 0.0);
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    if (argc < 3 || Run_Room == nullptr) return;
    auto test = [&](RValue* v) {
        if (RefersToOtherKind(*v))
            ReportRuntimeError("position_meeting being called with handle that isn't a tilemap, instance or object %d\n", RefTagOf(*v));
        if (IsTilemap(*v)) return Tilemap_PointPlace(x, y, RefIndexOf(*v), nullptr);
        // The replacement for -1 and -2 works on a local copy, so arguments are not altered, and
        // it applies to array elements as well as to a single value.
        int32_t t = TargetOf(v);
        if (t == -1 && self != nullptr) t = self->id;
        if (t == -2 && Collision_AsInstance(other) != nullptr) t = other->id;
        return Command_PositionMeeting(x, y, t);
    };
    bool hit = false;
    if (IsArray(args[2])) {
        // The loop ends on the first hit or at the first null element, so an empty array gives 0.
        for (int32_t k = 0; !hit; ++k) {
            RValue* e = Array_GetElementPtr(&args[2], k);
            if (e == nullptr) break;
            hit = test(e);
        }
    } else {
        hit = test(&args[2]);
    }
    Result_SetReal(result, hit ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PositionDestroy) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    Command_PositionDestroy(x, y);
}

FUNCTION_BUILTIN(F_PositionChange) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1);
    const int32_t object = Arg_GetInt32(argc, args, 2);
    const bool perform = Arg_GetBool(argc, args, 3);
    Command_PositionChange(x, y, object, perform);
}

// --- Geometry ---

bool PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
    const double abx = x2 - x1, aby = y2 - y1, acx = x3 - x1, acy = y3 - y1, apx = px - x1, apy = py - y1;
    const double bb = abx * abx + aby * aby, cc = acx * acx + acy * acy, bc = abx * acx + aby * acy;
    const double pb = apx * abx + apy * aby, pc = apx * acx + apy * acy;
    const double den = bb * cc - bc * bc;
    // Collinear vertices: no point is inside (the weights would divide by zero).
    if (den == 0.0) return false;
    const double inv = 1.0 / den;
    const double wc = (bb * pc - pb * bc) * inv;
    if (wc < 0.0) return false;
    const double wb = (pb * cc - pc * bc) * inv;
    // The sum must stay below 1, so the edge between vertices 2 and 3 is outside while the two
    // edges at vertex 1 count as inside. In the triangle above, (2, 2) has weights 0.5 and 0.5 and
    // is rejected.
    return wb >= 0.0 && wb + wc < 1.0;
}

FUNCTION_BUILTIN(F_PointInRectangle) {
    float a[6];
    for (int k = 0; k < 6; ++k) a[k] = Arg_GetFloat(argc, args, k);
    // Borders count as inside. The corners are not reordered, so the smaller x and y must come
    // first.
    Result_SetReal(result, (a[2] <= a[0] && a[0] <= a[4] && a[3] <= a[1] && a[1] <= a[5]) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PointInTriangle) {
    double a[8];
    for (int k = 0; k < 8; ++k) a[k] = Arg_GetReal(argc, args, k);
    Result_SetReal(result, PointInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PointInCircle) {
    float a[5];
    for (int k = 0; k < 5; ++k) a[k] = Arg_GetFloat(argc, args, k);
    // The true distance is compared, not its square, so a negative radius contains nothing. For
    // (3, 4) around (0, 0) with radius 5 the distance is 5, and the border counts as inside.
    const float d = std::sqrt((a[0] - a[2]) * (a[0] - a[2]) + (a[1] - a[3]) * (a[1] - a[3]));
    Result_SetReal(result, d <= a[4] ? 1.0 : 0.0);
}

// 1 inside, 2 overlapping, 0 apart; closed rectangles.
int RectInRect(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2) {
    if (sx1 > sx2) std::swap(sx1, sx2);
    if (sy1 > sy2) std::swap(sy1, sy2);
    if (dx1 > dx2) std::swap(dx1, dx2);
    if (dy1 > dy2) std::swap(dy1, dy2);
    // Only the first rectangle lying within the second gives 1. The reverse case falls through to
    // 2: a first rectangle from 0 to 10 around a second from 2 to 5 is an overlap.
    if (sx1 >= dx1 && sx2 <= dx2 && sy1 >= dy1 && sy2 <= dy2) return 1;
    return (sx1 <= dx2 && dx1 <= sx2 && sy1 <= dy2 && dy1 <= sy2) ? 2 : 0;
}

FUNCTION_BUILTIN(F_RectangleInRectangle) {
    float a[8];
    for (int k = 0; k < 8; ++k) a[k] = Arg_GetFloat(argc, args, k);
    Result_SetReal(result, RectInRect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

// First counts the rectangle's corners inside the triangle. If there are none, it looks for an
// axis along which the two shapes are separated, which also covers crossing edges and a triangle
// wholly within the rectangle.
FUNCTION_BUILTIN(F_RectangleInTriangle) {
    double a[10];
    for (int k = 0; k < 10; ++k) a[k] = Arg_GetReal(argc, args, k);
    const double cx[4] = {a[0], a[2], a[2], a[0]}, cy[4] = {a[1], a[1], a[3], a[3]};
    int inside = 0;
    for (int k = 0; k < 4; ++k) inside += PointInTriangle(cx[k], cy[k], a[4], a[5], a[6], a[7], a[8], a[9]) ? 1 : 0;
    if (inside > 0) {
        Result_SetReal(result, inside == 4 ? 1.0 : 2.0);
        return;
    }
    const float tx[3] = {float(a[4]), float(a[6]), float(a[8])}, ty[3] = {float(a[5]), float(a[7]), float(a[9])};
    // The directions tested are the rectangle's two side normals and the normal of each triangle
    // edge. Two convex shapes are apart exactly when their projections onto one of these do not
    // overlap.
    const float axes[5][2] = {{0, 1}, {1, 0}, {-(ty[1] - ty[0]), tx[1] - tx[0]}, {-(ty[2] - ty[1]), tx[2] - tx[1]}, {-(ty[0] - ty[2]), tx[0] - tx[2]}};
    for (const auto& ax : axes) {
        float tmin = FLT_MAX, tmax = -FLT_MAX, rmin = FLT_MAX, rmax = -FLT_MAX;
        for (int k = 0; k < 3; ++k) {
            const float p = tx[k] * ax[0] + ty[k] * ax[1];
            tmin = std::min(tmin, p), tmax = std::max(tmax, p);
        }
        for (int k = 0; k < 4; ++k) {
            const float p = float(cx[k]) * ax[0] + float(cy[k]) * ax[1];
            rmin = std::min(rmin, p), rmax = std::max(rmax, p);
        }
        // Projections that merely touch count as apart. With triangle (0, 0), (4, 0), (0, 4) and
        // rectangle (3, 3) to (5, 5), the axis (-4, -4) gives -16 to 0 against -40 to -24, so the
        // result is 0.
        if (tmin >= rmax || rmin >= tmax) {
            Result_SetReal(result, 0.0);
            return;
        }
    }
    Result_SetReal(result, 2.0);
}

FUNCTION_BUILTIN(F_RectangleInCircle) {
    float a[7];
    for (int k = 0; k < 7; ++k) a[k] = Arg_GetFloat(argc, args, k);
    const float cx = a[4], cy = a[5], r2 = a[6] * a[6];
    // Clamping the centre to the rectangle gives the rectangle's point nearest to the circle. This
    // needs the smaller x and y to be passed first.
    const float nx = std::min(a[2], std::max(a[0], cx)), ny = std::min(a[3], std::max(a[1], cy));
    if ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) > r2) {
        Result_SetReal(result, 0.0);
        return;
    }
    bool all = true;
    // If the four corners are within the circle, the whole rectangle is. Rectangle (0, 0) to (2,
    // 2) around centre (1, 1) has corners at squared distance 2: radius 2 gives 1, radius 1 gives
    // 2.
    for (const float x : {a[0], a[2]})
        for (const float y : {a[1], a[3]}) all = all && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2;
    Result_SetReal(result, all ? 1.0 : 2.0);
}

// Each row holds the script name, the function and the argument count for registration. A list
// form registers two more than its single form, for the list and the ordered flag.
const FunctionRow kRows[] = {
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"collision_point", F_ShapeSingle<Shape::Point>, 5},
    {"collision_point_list", F_ShapeList<Shape::Point>, 7},
    {"collision_rectangle", F_ShapeSingle<Shape::Rectangle>, 7},
    {"collision_rectangle_list", F_ShapeList<Shape::Rectangle>, 9},
    {"collision_circle", F_ShapeSingle<Shape::Circle>, 6},
    {"collision_circle_list", F_ShapeList<Shape::Circle>, 8},
    {"collision_ellipse", F_ShapeSingle<Shape::Ellipse>, 7},
    {"collision_ellipse_list", F_ShapeList<Shape::Ellipse>, 9},
    {"collision_line", F_ShapeSingle<Shape::Line>, 7},
    {"collision_line_list", F_ShapeList<Shape::Line>, 9},
    {"instance_position", F_InstancePosition, 3},
    // Five arguments are read: the ordered flag is one past the registered count.
    {"instance_position_list", F_InstancePositionList, 5},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
};

}  // namespace

// The table and its functions are local to this source file, so this call is what makes them
// reachable by name.
void Function_Collision_Register() { Function_AddRows(kRows); }
