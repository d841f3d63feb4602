#include "Files/Object/Collision_Step.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

std::vector<CollisionPair> s_pairs;
int32_t s_pass = 0;
int32_t s_lastPairs = 0;
int32_t s_lastCollisions = 0;

bool HasCollisionEvent(const CInstance* a, const CInstance* b) {
    return a->objectDef != nullptr && a->objectDef->GetEvent(kEventType_Collision, b->objectIndex) != nullptr;
}

bool IsManaged(const CInstance* i) { return (i->instanceFlags & INSTANCE_FLAG_MANAGED) != 0; }

bool VisitCandidate(CInstance* other, void* context) {
    CInstance* first = static_cast<CInstance*>(context);
    if (other == first || other->collisionPass == s_pass) return true;
    // While a rollback game runs, pairs with a managed instance belong to the rollback pass alone.
    if (CollisionTree_IsRollbackActive() && (IsManaged(first) || IsManaged(other))) return true;
    if (HasCollisionEvent(first, other) || HasCollisionEvent(other, first))
        s_pairs.push_back({first, other, first->id, other->id});
    return true;
}

// Still in the world: found under its id. Compares pointers only, so a freed instance is never read.
bool StillThere(const CInstance* i, int32_t id) { return Instance_Find(id) == i; }

bool AnimatedPrecise(const CInstance* i) {
    if (!i->GetPrecise()) return false;
    const CSprite* s = i->GetCollisionSprite();
    return s != nullptr && s->frameCount > 1;
}

void BackToPrevious(CInstance* i) {
    i->SetPosition(i->xprevious, i->yprevious);
    if (InstancePathState* st = i->pathState; st != nullptr && st->pathIndex >= 0) st->pathPosition = st->pathPositionPrevious;
}

void CollectPairs(std::vector<CInstance*>* keep) {
    CollisionTree* tree = CollisionTree_Current();
    CollisionTree_UpdateDirty();
    for (CInstance* c = CollisionEventList_First(); c != nullptr;) {
        CInstance* next = c->collisionEventNext;
        if ((c->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) != 0) {
            CollisionEventList_Unlink(c);
            c = next;
            continue;
        }
        tree->Search(Instance_CollisionRect(c), VisitCandidate, c);
        CollisionEventList_Unlink(c);
        if (AnimatedPrecise(c)) keep->push_back(c);
        c->collisionPass = s_pass;
        c = next;
    }
}

// The solid rule and both Collision events of a pair that overlaps.
void CollidePair(CInstance* a, CInstance* b, int32_t aId, int32_t bId) {
    const bool solid = ((a->instanceFlags | b->instanceFlags) & INSTANCE_FLAG_SOLID) != 0;
    if (solid) {
        BackToPrevious(a);
        BackToPrevious(b);
    }
    const int32_t aObject = a->objectIndex, bObject = b->objectIndex;
    Event_Perform(a, b, kEventType_Collision, bObject);
    if (!StillThere(a, aId) || !StillThere(b, bId)) return;
    Event_Perform(b, a, kEventType_Collision, aObject);
    if (!solid || !StillThere(a, aId) || !StillThere(b, bId)) return;
    // The move again takes the path step that going back undid.
    a->AdvancePath();
    b->AdvancePath();
    a->SetPosition(a->x + a->hspeed, a->y + a->vspeed);
    b->SetPosition(b->x + b->hspeed, b->y + b->vspeed);
    if (Collision_Instance(a, b, true)) {
        BackToPrevious(a);
        BackToPrevious(b);
    }
}

// Boxes are refreshed before each overlap test: the events and moves of earlier pairs may have
// moved either instance.
void TestPair(const CollisionPair& p) {
    CInstance* a = p.first;
    CInstance* b = p.second;
    if (!StillThere(a, p.firstId) || !StillThere(b, p.secondId)) return;
    if (!Collision_Instance(a, b, true)) return;
    if (((a->instanceFlags | b->instanceFlags) & INSTANCE_FLAG_DEACTIVATED) != 0) return;
    ++s_lastCollisions;
    b->LinkCollisionEventList();
    CollidePair(a, b, p.firstId, p.secondId);
}

constexpr uint32_t kNotTaking = INSTANCE_FLAGS_NOT_LIVE;

std::vector<CInstance*> LiveInstancesOf(const CObjectDef* d) {
    std::vector<CInstance*> out;
    for (const CObjectInstanceNode* n = d->directInstances.head; n != nullptr && n->instance != nullptr; n = n->next)
        if ((n->instance->instanceFlags & kNotTaking) == 0) out.push_back(n->instance);
    return out;
}

// Managed instances are kept out of the tree while a rollback game runs (the tree's history is
// not part of the rolled-back state): every pair of objects with a Collision event, one of them
// managed, is tested instance by instance. Each unordered pair of objects, and of instances, is
// tested once.
void RollbackPass() {
    std::vector<std::pair<int32_t, int32_t>> objectPairs = Object_CollisionPairs();
    for (auto& [a, b] : objectPairs)
        if (a > b) std::swap(a, b);
    std::sort(objectPairs.begin(), objectPairs.end());
    objectPairs.erase(std::unique(objectPairs.begin(), objectPairs.end()), objectPairs.end());
    for (const auto& [a, b] : objectPairs) {
        const CObjectDef* da = ObjectDef_Find(a);
        const CObjectDef* db = ObjectDef_Find(b);
        if (da == nullptr || db == nullptr) continue;
        if (((da->flags | db->flags) & OBJECT_FLAG_MANAGED) == 0) continue;
        const std::vector<CInstance*> es = LiveInstancesOf(da);
        const std::vector<CInstance*> fs = a == b ? es : LiveInstancesOf(db);
        std::vector<int32_t> eIds, fIds;
        for (CInstance* e : es) eIds.push_back(e->id);
        for (CInstance* f : fs) fIds.push_back(f->id);
        for (size_t x = 0; x < es.size(); ++x) {
            for (size_t y = a == b ? x + 1 : 0; y < fs.size(); ++y) {
                CInstance* e = es[x];
                CInstance* f = fs[y];
                if (!StillThere(e, eIds[x]) || !StillThere(f, fIds[y])) continue;
                if (((e->instanceFlags | f->instanceFlags) & kNotTaking) != 0) continue;
                if (!Collision_Instance(e, f, true)) continue;
                ++s_lastCollisions;
                CollidePair(e, f, eIds[x], fIds[y]);
            }
        }
    }
}

}  // namespace

void HandleCollision() {
    s_pairs.clear();
    s_lastCollisions = 0;
    static std::vector<CInstance*> keep;
    keep.clear();
    if (CollisionTree_Current() != nullptr) CollectPairs(&keep);
    ++s_pass;
    CollisionEventList_Clear();
    for (CInstance* i : keep) CollisionEventList_PushFront(i);
    // Game code in the events may query the tree but never starts another step, so the buffer
    // stays as collected; each pair is copied out before its events run all the same.
    s_lastPairs = static_cast<int32_t>(s_pairs.size());
    for (size_t k = 0; k < s_pairs.size(); ++k) TestPair(CollisionPair(s_pairs[k]));
    if (CollisionTree_IsRollbackActive()) RollbackPass();
}

int32_t Collision_LastPairCount() { return s_lastPairs; }
int32_t Collision_LastCollisionCount() { return s_lastCollisions; }
