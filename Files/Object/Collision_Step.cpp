#include "Files/Object/Collision_Step.h"

#include <vector>

#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

std::vector<CollisionPair> s_pairs;
int32_t s_pass = 0;
int32_t s_lastPairs = 0;
int32_t s_lastCollisions = 0;

bool HasCollisionEvent(const CInstance* a, const CInstance* b) {
    return a->objectDef != nullptr && a->objectDef->GetEvent(kEventType_Collision, b->objectIndex) != nullptr;
}

bool VisitCandidate(CInstance* other, void* context) {
    CInstance* first = static_cast<CInstance*>(context);
    if (other == first || other->collisionPass == s_pass) return true;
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
    CollisionTree* tree = g_CollisionTree;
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
    const bool solid = ((a->instanceFlags | b->instanceFlags) & INSTANCE_FLAG_SOLID) != 0;
    if (solid) {
        BackToPrevious(a);
        BackToPrevious(b);
    }
    const int32_t aObject = a->objectIndex, bObject = b->objectIndex;
    Event_Perform(a, b, kEventType_Collision, bObject);
    if (!StillThere(a, p.firstId) || !StillThere(b, p.secondId)) return;
    Event_Perform(b, a, kEventType_Collision, aObject);
    if (!solid || !StillThere(a, p.firstId) || !StillThere(b, p.secondId)) return;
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

}  // namespace

void HandleCollision() {
    s_pairs.clear();
    s_lastCollisions = 0;
    static std::vector<CInstance*> keep;
    keep.clear();
    if (g_CollisionTree != nullptr) CollectPairs(&keep);
    ++s_pass;
    CollisionEventList_Clear();
    for (CInstance* i : keep) CollisionEventList_PushFront(i);
    // Game code in the events may query the tree but never starts another step, so the buffer
    // stays as collected; each pair is copied out before its events run all the same.
    s_lastPairs = static_cast<int32_t>(s_pairs.size());
    for (size_t k = 0; k < s_pairs.size(); ++k) TestPair(CollisionPair(s_pairs[k]));
}

int32_t Collision_LastPairCount() { return s_lastPairs; }
int32_t Collision_LastCollisionCount() { return s_lastCollisions; }
