// The room's collision tree and the instance lists around it: which instances are indexed, when
// their entries move, and how a query's target is brought into the tree.
#include <algorithm>
#include <cstdint>

#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {
// The tree of the current room; null until something needs it.
CollisionTree* g_CollisionTree = nullptr;
// Instance flags that keep an instance out of the tree (removed, deactivated, already in it,
// timed removal; a rollback session adds the managed flag).
uint32_t CollisionTree_SkipMask = INSTANCE_FLAGS_NOT_LIVE | INSTANCE_FLAG_IN_COLLISION_TREE;
// A rollback session is running.
bool CollisionTree_RollbackActive = false;
}  // namespace

CollisionTree* CollisionTree_Current() { return g_CollisionTree; }
void CollisionTree_Drop() {
    delete g_CollisionTree;
    g_CollisionTree = nullptr;
}
bool CollisionTree_IsRollbackActive() { return CollisionTree_RollbackActive; }

void CollisionTree_SetRollbackActive(bool on) {
    CollisionTree_RollbackActive = on;
    if (on)
        CollisionTree_SkipMask |= INSTANCE_FLAG_MANAGED;
    else
        CollisionTree_SkipMask &= ~INSTANCE_FLAG_MANAGED;
    CollisionTree_Rebuild(true);
}

namespace {

CInstance* s_eventListFirst = nullptr;

constexpr uint32_t kObjectCollides = OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED;

CollisionRect Ordered(float l, float t, float r, float b) {
    return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// Puts an instance found by an on-demand indexing into the tree.
void IndexInstance(CInstance* i) {
    if ((i->instanceFlags & CollisionTree_SkipMask) != 0) return;
    if (i->GetCollisionSprite() == nullptr) return;
    if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
    CollisionTree_Get()->Insert(Instance_CollisionRect(i), i, nullptr, 0);
    i->instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

void IndexAllObjects() {
    const int32_t n = Object_Count();
    for (int32_t k = 0; k < n; ++k) {
        CObjectDef* d = ObjectDef_Find(k);
        if (d == nullptr || (d->flags & kObjectCollides) != 0) continue;
        d->flags |= OBJECT_FLAG_INDEXED;
        if (d->directInstances.count == 0 && d->allInstances.count == 0) continue;
        for (CObjectInstanceNode* n2 = d->directInstances.head; n2 != nullptr && n2->instance != nullptr; n2 = n2->next)
            IndexInstance(n2->instance);
    }
}

}  // namespace

CollisionTree* CollisionTree_Get() {
    if (g_CollisionTree == nullptr) g_CollisionTree = new CollisionTree();
    return g_CollisionTree;
}

CollisionRect Instance_CollisionRect(const CInstance* i) { return Ordered(i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom); }

void CInstance::UpdateCollisionTree(float oldLeft, float oldTop, float oldRight, float oldBottom) {
    const bool inTree = (instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
    if (!inTree && (instanceFlags & INSTANCE_FLAGS_NOT_LIVE) != 0) return;
    const CObjectDef* d = objectDef;
    if (d == nullptr || (d->flags & OBJECT_FLAG_TREE_ON_REBUILD) == 0) return;
    if (!CollisionTreeMode && (d->flags & kObjectCollides) == 0 && (instanceFlags & INSTANCE_FLAG_SOLID) == 0) return;
    if ((instanceFlags & INSTANCE_FLAG_MANAGED) != 0 && CollisionTree_RollbackActive) return;
    CollisionTree* tree = CollisionTree_Get();
    // A box refreshed by a shape test inside a search: the entry moves at the next refresh, so
    // that the search walks a tree that does not change under it.
    if (tree->Searching()) {
        MarkCollisionDirty();
        return;
    }
    if (inTree) tree->RemoveAnywhere(Ordered(oldLeft, oldTop, oldRight, oldBottom), this);
    tree->Insert(Instance_CollisionRect(this), this, nullptr, 0);
    instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

void CInstance::LinkCollisionEventList() {
    if (objectDef != nullptr && (objectDef->flags & OBJECT_FLAG_COLLISION_EVENTS) != 0) CollisionEventList_PushFront(this);
}

// --- The collision-event list ---

CInstance* CollisionEventList_First() { return s_eventListFirst; }

bool CollisionEventList_Contains(const CInstance* instance) { return instance->onCollisionEventList; }

void CollisionEventList_Unlink(CInstance* i) {
    if (!i->onCollisionEventList) return;
    if (i->collisionEventPrev != nullptr)
        i->collisionEventPrev->collisionEventNext = i->collisionEventNext;
    else
        s_eventListFirst = i->collisionEventNext;
    if (i->collisionEventNext != nullptr) i->collisionEventNext->collisionEventPrev = i->collisionEventPrev;
    i->collisionEventNext = i->collisionEventPrev = nullptr;
    i->onCollisionEventList = false;
}

void CollisionEventList_PushFront(CInstance* i) {
    if (s_eventListFirst == i) return;
    CollisionEventList_Unlink(i);
    i->collisionEventNext = s_eventListFirst;
    if (s_eventListFirst != nullptr) s_eventListFirst->collisionEventPrev = i;
    s_eventListFirst = i;
    i->onCollisionEventList = true;
}

void CollisionEventList_Clear() {
    while (s_eventListFirst != nullptr) CollisionEventList_Unlink(s_eventListFirst);
}

// --- Tree upkeep ---

void CollisionTree_UpdateDirty() {
    std::vector<CInstance*> pending;
    pending.swap(CollisionDirtyInstances);
    for (CInstance* i : pending) {
        i->refreshIndex = -1;
        if ((i->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) == 0) Compute_BoundingBox(i, true);
    }
    // Recomputing a box queues nothing, so the list stays empty; the storage is kept.
    pending.clear();
    if (CollisionDirtyInstances.empty()) CollisionDirtyInstances.swap(pending);
}

void CollisionTree_RemoveInstance(CInstance* instance) {
    if (instance == nullptr) return;
    if (g_CollisionTree != nullptr && (instance->instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0)
        g_CollisionTree->RemoveAnywhere(Instance_CollisionRect(instance), instance);
    instance->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    CollisionEventList_Unlink(instance);
    if (!instance->InRefreshList()) return;
    // Swapped with the last entry: refreshing does not depend on the order.
    const size_t at = static_cast<size_t>(instance->refreshIndex);
    CInstance* last = CollisionDirtyInstances.back();
    CollisionDirtyInstances[at] = last;
    last->refreshIndex = static_cast<int32_t>(at);
    CollisionDirtyInstances.pop_back();
    instance->refreshIndex = -1;
}

void CollisionTree_Reset() {
    delete g_CollisionTree;
    g_CollisionTree = new CollisionTree();
    // The next room indexes every object again only when a query asks for all of them.
    CollisionTreeMode = false;
    for (CInstance* i : CollisionDirtyInstances) i->refreshIndex = -1;
    CollisionDirtyInstances.clear();
    CollisionEventList_Clear();
}

void CollisionTree_Rebuild(bool clearFlags) {
    delete g_CollisionTree;
    g_CollisionTree = new CollisionTree();
    if (Object_Room().Current() == nullptr) return;
    if (clearFlags) {
        const int32_t n = Object_Count();
        for (int32_t k = 0; k < n; ++k)
            if (CObjectDef* d = ObjectDef_Find(k)) d->flags &= ~OBJECT_FLAG_INDEXED;
    }
    for (CInstance* i = Object_Room().FirstActive(); i != nullptr; i = i->nextActive) {
        i->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        i->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        i->MarkCollisionDirty();
        if ((i->instanceFlags & CollisionTree_SkipMask) != 0) continue;
        if (i->objectDef != nullptr && (i->objectDef->flags & OBJECT_FLAG_TREE_ON_REBUILD) != 0) Compute_BoundingBox(i, true);
    }
    for (CInstance* i = Object_Room().FirstInactive(); i != nullptr; i = i->nextActive)
        i->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
}

int32_t CollisionTree_IndexObject(int32_t target, CObjectDef** object) {
    CObjectDef* d = target >= 0 && target < INSTANCE_ID_BASE ? ObjectDef_Find(target) : nullptr;
    if (object != nullptr) *object = d;
    if (target >= INSTANCE_ID_BASE) return 2;
    if (CollisionTree_RollbackActive && d != nullptr && (d->flags & OBJECT_FLAG_MANAGED) != 0) return 2;
    if (target == -3) {
        if (CollisionTreeMode) return 1;
        CollisionTreeMode = true;
        IndexAllObjects();
        CollisionTree_Get();
        return 1;
    }
    if (d == nullptr) return -1;
    if (d->allInstances.count == 0) return -1;
    if (d->allInstances.count < CollisionTree_Get()->RootLevel()) return 2;
    if ((d->flags & kObjectCollides) != 0 || CollisionTreeMode) return 1;
    d->SetIndexedInTree();
    for (CObjectInstanceNode* n = d->allInstances.head; n != nullptr && n->instance != nullptr; n = n->next) IndexInstance(n->instance);
    return 1;
}
