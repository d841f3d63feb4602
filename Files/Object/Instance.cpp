#include "Files/Object/Instance.h"

#include <algorithm>
#include <cmath>

#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"

#include "Files/Code/Code_WeakRef.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Load.h"

CInstance::CInstance(int32_t instanceId, int32_t objectIndex_)
    : CManagedObject(GameStructSlotCount, VALUE_UNSET),
      id(instanceId),
      objectIndex(objectIndex_),
      objectDef(ObjectDef_Find(objectIndex_)),
      instanceFlags(0),
      nextActive(nullptr) {
    ManagedObject_Register(this, OBJECT_KIND_INSTANCE);
    g_InstanceRegistry.Insert(id, this);
    // Every ancestor's list holds the instance too, so that a walk of an object's list meets the
    // instances of its descendants.
    for (CObjectDef* d = objectDef; d != nullptr; d = d->parent) d->AddInstance(this);
    ObjectContainer_Add(this);
}

CInstance::~CInstance() { Unlink(); }

void CInstance::Unlink() {
    if (g_InstanceRegistry.Find(id) == this) g_InstanceRegistry.Remove(id);
    // The engine's waiting lists must never keep a pointer to a dead instance.
    CollisionTree_RemoveInstance(this);
    DepthChangedInstances.erase(std::remove(DepthChangedInstances.begin(), DepthChangedInstances.end(), this),
                                DepthChangedInstances.end());
    if ((instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) Layer_RemoveInstance(Room_FindLayer(Run_Room, layerId), this);
    delete pathState;
    pathState = nullptr;
    for (CObjectDef* d = objectDef; d != nullptr; d = d->parent) d->RemoveInstance(this);
    objectDef = nullptr;
}

void CInstance::Free(bool keepMap) {
    ReleaseWeakRefs();
    FreeProperties(keepMap, nullptr);
    delete this;
}

void CInstance::FreeDeferred(bool keepMap, DecRefList* list) {
    FreeProperties(keepMap, list);
    delete this;
}

CInstance* Instance_Find(int32_t instanceId) {
    if (instanceId < 0) return nullptr;
    CManagedObject* o = g_InstanceRegistry.Find(instanceId);
    return (o != nullptr && o->kind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(o) : nullptr;
}

bool CollisionTreeMode = false;
std::vector<CInstance*> CollisionDirtyInstances;

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Computed motion values this close to an integer are taken as that integer, so that a
// direction of 90 gives an hspeed of exactly 0.
double Snap(double v) {
    const double n = std::nearbyint(v);
    return std::fabs(v - n) < 1e-4 ? n : v;
}
}  // namespace

void CInstance::SetPosition(float newX, float newY) {
    if (newX == x && newY == y) return;
    x = newX;
    y = newY;
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::UpdateDirectionSpeed() {
    double d;
    if (hspeed != 0.0f) {
        d = std::atan2(static_cast<double>(vspeed), static_cast<double>(hspeed)) / kDegToRad;
        d = d <= 0.0 ? -d : 360.0 - d;
    } else {
        d = vspeed > 0.0f ? 270.0 : (vspeed < 0.0f ? 90.0 : 0.0);
    }
    direction = static_cast<float>(std::fmod(Snap(d), 360.0));
    speed = static_cast<float>(Snap(std::sqrt(static_cast<double>(hspeed) * hspeed + static_cast<double>(vspeed) * vspeed)));
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::UpdateHVSpeed() {
    const double r = static_cast<double>(direction) * kDegToRad;
    hspeed = static_cast<float>(Snap(static_cast<double>(speed) * std::cos(r)));
    vspeed = static_cast<float>(Snap(-static_cast<double>(speed) * std::sin(r)));
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::MarkCollisionDirty() {
    const bool collides = (instanceFlags & INSTANCE_FLAG_SOLID) != 0 ||
                          (objectDef != nullptr && (objectDef->flags & (OBJECT_FLAG_COLLISION_EVENTS | OBJECT_FLAG_INDEXED)) != 0);
    if (!collides && !CollisionTreeMode) return;
    if (std::find(CollisionDirtyInstances.begin(), CollisionDirtyInstances.end(), this) == CollisionDirtyInstances.end())
        CollisionDirtyInstances.push_back(this);
}

void CInstance::RefreshPlainDrawFlag() {
    if (imageXScale == 1.0f && imageYScale == 1.0f && imageAngle == 0.0f && imageBlend == 0xFFFFFF && imageAlpha == 1.0f)
        instanceFlags |= INSTANCE_FLAG_PLAIN_DRAW;
    else
        instanceFlags &= ~INSTANCE_FLAG_PLAIN_DRAW;
}

void CInstance::SetSpriteIndex(int32_t sprite) {
    spriteIndex = sprite;
    skeletonFrameCount = 0;
    instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

int32_t CInstance::GetImageNumber() const {
    const CSprite* s = Sprite_Data(spriteIndex);
    return s != nullptr ? s->frameCount : 0;
}

InstancePathState* CInstance::EnsurePathState() {
    if (pathState == nullptr) pathState = new InstancePathState();
    return pathState;
}

void CInstance::SetPathPosition(float value) {
    EnsurePathState()->pathPosition = std::clamp(value, 0.0f, 1.0f);
}

void CInstance::SetPathPositionPrevious(float value) {
    EnsurePathState()->pathPositionPrevious = std::clamp(value, 0.0f, 1.0f);
}

void Compute_BoundingBox(CInstance* instance, bool force) {
    if (instance == nullptr) return;
    if (!force && (instance->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) == 0) return;
    instance->instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    const CSprite* s = Sprite_Data(instance->maskIndex >= 0 ? instance->maskIndex : instance->spriteIndex);
    if (s == nullptr) {
        const int32_t px = static_cast<int32_t>(std::nearbyint(instance->x));
        const int32_t py = static_cast<int32_t>(std::nearbyint(instance->y));
        instance->bboxLeft = instance->bboxRight = px;
        instance->bboxTop = instance->bboxBottom = py;
        return;
    }
    // Corners of the sprite's box around the origin, scaled and rotated, then placed at the position.
    const double sx = instance->imageXScale, sy = instance->imageYScale;
    const double l = (s->bboxLeft - s->xorigin) * sx, r = (s->bboxRight + 1 - s->xorigin) * sx;
    const double t = (s->bboxTop - s->yorigin) * sy, b = (s->bboxBottom + 1 - s->yorigin) * sy;
    const double a = -static_cast<double>(instance->imageAngle) * kDegToRad;
    const double c = std::cos(a), sn = std::sin(a);
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const double px : {l, r})
        for (const double py : {t, b}) {
            const double rx = px * c - py * sn, ry = px * sn + py * c;
            minX = std::min(minX, rx);
            maxX = std::max(maxX, rx);
            minY = std::min(minY, ry);
            maxY = std::max(maxY, ry);
        }
    instance->bboxLeft = static_cast<int32_t>(std::floor(instance->x + minX));
    instance->bboxTop = static_cast<int32_t>(std::floor(instance->y + minY));
    instance->bboxRight = static_cast<int32_t>(std::ceil(instance->x + maxX)) - 1;
    instance->bboxBottom = static_cast<int32_t>(std::ceil(instance->y + maxY)) - 1;
}

void CollisionTree_RemoveInstance(CInstance* instance) {
    if (instance == nullptr) return;
    instance->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    CollisionDirtyInstances.erase(std::remove(CollisionDirtyInstances.begin(), CollisionDirtyInstances.end(), instance),
                                  CollisionDirtyInstances.end());
}
