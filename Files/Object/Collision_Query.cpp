/*
 * Answers game code's questions about what lies at a point, in a shape or where an instance would
 * stand. Commands describe the question in a Query, which is run either by walking instance lists
 * or by searching the collision tree; Consider judges the candidates in both cases. Without a list
 * the first hit ends the query and is returned; with one, hits are gathered there and the return
 * value is null. A tree search needs its target indexed and dirty boxes refreshed beforehand, and
 * self is moved to a trial position only after that.
 */
#include "Files/Object/Collision_Query.h"

#include <algorithm>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"

namespace {

enum class Shape { Point, Rectangle, Ellipse, Line, Place, PlaceEmpty, PlaceFree };

// One query: the target, the shape and where hits go. Passed to the tree's callback, so that a
// query started from game code inside another cannot disturb it.
struct Query {
    Shape shape;
    // Either -3 for everything, an instance id from INSTANCE_ID_BASE up, or an object index from
    // 0, which also matches instances of child objects.
    int32_t target;
    // Corners or end points as the caller gave them, in any order. The place shapes do not read
    // them: they test self at its trial position.
    float x1, y1, x2, y2;
    bool precise;
    CInstance* me;  // skipped (not-me, or the instance being placed)
    CollisionHits* list;
    // Stays null when a list is given, even if there were hits.
    CInstance* found = nullptr;

    bool Test(CInstance* c) const {
        switch (shape) {
        case Shape::Point: return c->CollisionPoint(x1, y1, precise);
        case Shape::Rectangle: return c->CollisionRectangle(x1, y1, x2, y2, precise);
        case Shape::Ellipse: return c->CollisionEllipse(x1, y1, x2, y2, precise);
        case Shape::Line: return c->CollisionLine(x1, y1, x2, y2, precise);
        case Shape::PlaceFree:
            // Something that is not solid cannot block; a solid instance goes on to the same test
            // as Place.
            if ((c->instanceFlags & INSTANCE_FLAG_SOLID) == 0) return false;
            [[fallthrough]];
        case Shape::Place:
        case Shape::PlaceEmpty: return Collision_Instance(c, me, false);
        }
        return false;
    }

    // True when the walk or search goes on.
    bool Consider(CInstance* c) {
        // The cheap checks run before the shape test. With a null me nothing is skipped.
        if (c == me || !c->IsLive() || !Test(c)) return true;
        if (list == nullptr) {
            found = c;
            return false;
        }
        list->push_back(c);
        return true;
    }
};

// Needed for tree searches, where entries of different objects lie together. For target 5, an
// instance of object 7 passes if object 7 is a child of 5.
bool Accepts(int32_t target, const CInstance* c) {
    if (target == -3) return true;
    if (target >= INSTANCE_ID_BASE) return c->id == target;
    return c->objectIndex == target || (c->objectDef != nullptr && c->objectDef->IsChildOf(target));
}

bool VisitTree(CInstance* c, void* context) {
    auto* q = static_cast<Query*>(context);
    if (c->kind != OBJECT_KIND_INSTANCE || !Accepts(q->target, c)) return true;
    if (q->shape == Shape::PlaceEmpty || q->shape == Shape::PlaceFree) {
        // Skips by id, on top of the pointer test in Consider. me must not be null for these two
        // shapes; PlaceClear's callers see to that.
        if (c->id == q->me->id) return true;
    }
    return q->Consider(c);
}

// Negative targets other than -3 match no branch and find nothing.
CInstance* Walk(Query& q) {
    if (Object_Room().Current() == nullptr) return nullptr;
    if (q.target == -3) {
        if (!g_ActiveInstances.present) return nullptr;
        for (CInstance* c = g_ActiveInstances.first; c != nullptr; c = c->nextActive)
            if (!q.Consider(c)) break;
    } else if (q.target >= INSTANCE_ID_BASE) {
        if (CInstance* c = Instance_Find(q.target)) q.Consider(c);
    } else if (q.target >= 0) {
        const CObjectDef* d = ObjectDef_Find(q.target);
        if (d == nullptr) return nullptr;
        for (CObjectInstanceNode* n = d->allInstances.head; n != nullptr && n->instance != nullptr; n = n->next)
            if (!q.Consider(n->instance)) break;
    }
    return q.found;
}

CInstance* NotMe(CManagedObject* self, bool notMe) { return notMe ? Collision_AsInstance(self) : nullptr; }

// Moves self to a trial position and puts back its position and box when it goes, so that the
// tree entry still matches the box it was stored with.
class TrialPlacement {
public:
    TrialPlacement(CInstance* i, float x, float y, bool keepBox) : m_i(i), m_keepBox(keepBox) {
        // Done before anything is saved, so the box put back later is an up-to-date one.
        if (keepBox) i->RefreshForCollision();
        m_x = i->x, m_y = i->y;
        m_l = i->bboxLeft, m_t = i->bboxTop, m_r = i->bboxRight, m_b = i->bboxBottom;
        m_dirty = (i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0;
        i->SetPosition(x, y);
        if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
    }
    ~TrialPlacement() {
        // Goes before the box and flag are restored, because moving the instance may mark its box
        // dirty again. Without keepBox the position alone is put back.
        m_i->SetPosition(m_x, m_y);
        if (!m_keepBox) return;
        m_i->bboxLeft = m_l, m_i->bboxTop = m_t, m_i->bboxRight = m_r, m_i->bboxBottom = m_b;
        if (!m_dirty) m_i->instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }
    TrialPlacement(const TrialPlacement&) = delete;
    TrialPlacement& operator=(const TrialPlacement&) = delete;

private:
    CInstance* m_i;
    bool m_keepBox;
    float m_x, m_y, m_l, m_t, m_r, m_b;
    bool m_dirty;
};

// Rectangle and line: through the tree when it serves the target.
CInstance* TreeOrWalk(Query& q) {
    if (Object_Room().Current() == nullptr) return nullptr;
    // -1 means there is nothing to find, 2 that the tree does not serve this target, 1 that it
    // does. An object with 3 instances under a root level of 5 gives 2 and is walked.
    const int32_t how = CollisionTree_IndexObject(q.target, nullptr);
    if (how == -1) return nullptr;
    if (how == 2) return Walk(q);
    // Follows the indexing and precedes the search, so that entries of moved instances are in
    // place when the tree is read.
    CollisionTree_UpdateDirty();
    const CollisionTree* tree = CollisionTree_Get();
    if (q.shape == Shape::Line)
        tree->SearchLine(q.x1, q.y1, q.x2, q.y2, VisitTree, &q);
    else
        tree->Search({std::min(q.x1, q.x2), std::min(q.y1, q.y2), std::max(q.x1, q.x2), std::max(q.y1, q.y2)}, VisitTree, &q);
    return q.found;
}

CInstance* SelfOrReport(CManagedObject* self) {
    CInstance* me = Collision_AsInstance(self);
    if (me == nullptr) ReportRuntimeError("current self is not an instance");
    return me;
}

// place_empty and place_free: true when nothing of the kind meets self at (x, y).
bool PlaceClear(CInstance* me, float x, float y, Shape shape) {
    // Must come before the trial: if self is waiting for a refresh, doing it afterwards could
    // store its entry under the trial box.
    CollisionTree_UpdateDirty();
    TrialPlacement trial(me, x, y, true);
    Query q{shape, -3, 0, 0, 0, 0, false, me, nullptr};
    // self's box is the one at the trial position here, so the search covers where it would stand.
    CollisionTree_Get()->Search(Instance_CollisionRect(me), VisitTree, &q);
    return q.found == nullptr;
}

}  // namespace

CInstance* Collision_AsInstance(CManagedObject* self) {
    return (self != nullptr && self->kind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(self) : nullptr;
}

CInstance* Command_CollisionPoint(CManagedObject* self, float x, float y, int32_t target, bool precise, bool notMe,
                                  CollisionHits* list) {
    CInstance* me = NotMe(self, notMe);
    // self is skipped anyway, so a query for self alone has no possible hit.
    if (me != nullptr && target == me->id) return nullptr;
    Query q{Shape::Point, target, x, y, x, y, precise, me, list};
    return Walk(q);
}

CInstance* Command_CollisionEllipse(CManagedObject* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notMe, CollisionHits* list) {
    CInstance* me = NotMe(self, notMe);
    if (me != nullptr && target == me->id) return nullptr;
    Query q{Shape::Ellipse, target, x1, y1, x2, y2, precise, me, list};
    // Like the point query, this one walks the lists and does not index the target.
    return Walk(q);
}

CInstance* Command_CollisionRectangle(CManagedObject* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notMe, CollisionHits* list) {
    CInstance* me = NotMe(self, notMe);
    if (me != nullptr && target == me->id) return nullptr;
    Query q{Shape::Rectangle, target, x1, y1, x2, y2, precise, me, list};
    return TreeOrWalk(q);
}

CInstance* Command_CollisionLine(CManagedObject* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notMe, CollisionHits* list) {
    CInstance* me = NotMe(self, notMe);
    if (me != nullptr && target == me->id) return nullptr;
    Query q{Shape::Line, target, x1, y1, x2, y2, precise, me, list};
    return TreeOrWalk(q);
}

CInstance* Command_InstancePosition(float x, float y, int32_t target, CollisionHits* list) {
    Query q{Shape::Point, target, x, y, x, y, true, nullptr, list};
    return Walk(q);
}

// The list has to be null: with one, the result would be null even on a hit.
bool Command_PositionMeeting(float x, float y, int32_t target) { return Command_InstancePosition(x, y, target, nullptr) != nullptr; }

// Tests self at (x, y) against the target and puts it back on return.
CInstance* Command_InstancePlace(CManagedObject* self, float x, float y, int32_t target, CollisionHits* list) {
    CInstance* me = SelfOrReport(self);
    if (me == nullptr || Object_Room().Current() == nullptr) return nullptr;
    const int32_t how = CollisionTree_IndexObject(target, nullptr);
    if (how == -1) return nullptr;
    Query q{Shape::Place, target, x, y, x, y, false, me, list};
    if (how == 2) {
        // No tree search follows, so self's box need not be kept. Target -3 does not reach this
        // branch, as CollisionTree_IndexObject answers 1 for it.
        TrialPlacement trial(me, x, y, false);
        q.shape = Shape::Place;
        // A walk recomputes out-of-date boxes first.
        if (target >= INSTANCE_ID_BASE) {
            CInstance* c = Instance_Find(target);
            if (c != nullptr) {
                c->RefreshForCollision();
                q.Consider(c);
            }
            return q.found;
        }
        const CObjectDef* d = target >= 0 ? ObjectDef_Find(target) : nullptr;
        for (CObjectInstanceNode* n = d != nullptr ? d->allInstances.head : nullptr; n != nullptr && n->instance != nullptr;
             n = n->next) {
            n->instance->RefreshForCollision();
            if (!q.Consider(n->instance)) break;
        }
        return q.found;
    }
    CollisionTree_UpdateDirty();
    // Lives until the return, so self is still at the trial position while VisitTree tests the
    // candidates.
    TrialPlacement trial(me, x, y, true);
    CollisionTree_Get()->Search(Instance_CollisionRect(me), VisitTree, &q);
    return q.found;
}

bool Command_PlaceMeeting(CManagedObject* self, int32_t target, float x, float y) {
    // Checked here as well, so that the error is reported once and Command_InstancePlace is not
    // entered.
    if (Collision_AsInstance(self) == nullptr) {
        ReportRuntimeError("current self is not an instance");
        return false;
    }
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Command_PlaceEmpty(CManagedObject* self, float x, float y) {
    CInstance* me = SelfOrReport(self);
    // With no instance or no room there is nothing to meet, so the place counts as empty.
    if (me == nullptr || Object_Room().Current() == nullptr) return true;
    // Any object may be in the way, so all are indexed. The first such call in a room does the
    // work; later ones return at once while CollisionTreeMode is set.
    CollisionTree_IndexObject(-3, nullptr);
    return PlaceClear(me, x, y, Shape::PlaceEmpty);
}

bool Command_PlaceFree(CManagedObject* self, float x, float y) {
    CInstance* me = SelfOrReport(self);
    if (me == nullptr || Object_Room().Current() == nullptr) return true;
    // During a rollback session managed instances are kept out of the tree, so a search would miss
    // them; the active list is walked instead.
    if (CollisionTree_RollbackActive) {
        TrialPlacement trial(me, x, y, false);
        for (CInstance* c = g_ActiveInstances.present ? g_ActiveInstances.first : nullptr; c != nullptr; c = c->nextActive)
            if ((c->instanceFlags & INSTANCE_FLAG_SOLID) != 0 && Collision_Instance(c, me, true)) return false;
        return true;
    }
    // No indexing is asked for: CInstance::UpdateCollisionTree does not turn a solid instance away
    // for having an unindexed object.
    return PlaceClear(me, x, y, Shape::PlaceFree);
}
