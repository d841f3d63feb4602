/*
 * Answers what a target number or instance id names by asking the current world, which start-up
 * can replace. An empty world stands in until then, so the world pointer is never null and callers
 * need no check.
 */
#include "Files/Variable/Interpreter/Variable_Targets.h"

#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_WeakRef.h"

namespace {

// The world before start-up hands its own down: no room, no objects, no instances.
class EmptyWorld final : public IInstanceWorld {
public:
    CInstanceBase* Find(int32_t) override { return nullptr; }
    const char* ObjectName(int32_t) override { return nullptr; }
    bool RoomPresent() override { return false; }
    void VisitActive(InstanceVisitor, void*) override {}
    bool VisitObject(int32_t, uint32_t, InstanceVisitor, void*) override { return false; }
    // Self, other and global need no instance lists, so they resolve even here; other targets name
    // nothing.
    CManagedObject* FirstOfTarget(int32_t target, CManagedObject* self, CManagedObject* other, bool) override {
        if (target == TARGET_SELF) return self;
        if (target == TARGET_OTHER) return other;
        if (target == TARGET_GLOBAL) return GlobalObject;
        return nullptr;
    }
};

EmptyWorld s_emptyWorld;
IInstanceWorld* s_world = &s_emptyWorld;

// Returning false ends the walk, so the first instance met is the one kept.
bool TakeFirst(void* user, CManagedObject* instance, bool) {
    *static_cast<CManagedObject**>(user) = instance;
    return false;
}

}  // namespace

IInstanceWorld* Targets_SetWorld(IInstanceWorld* world) {
    IInstanceWorld* previous = s_world == &s_emptyWorld ? nullptr : s_world;
    s_world = world != nullptr ? world : &s_emptyWorld;
    return previous;
}

IInstanceWorld& Targets_World() { return *s_world; }

CInstanceBase* Targets_Find(int32_t id) {
    const IdHashTable* registry = s_world->Registry();
    if (registry == nullptr) return s_world->Find(id);
    if (id < 0) return nullptr;
    CManagedObject* found = registry->Find(id);
    // The registry yields plain managed objects, so the kind is checked before the downcast.
    return found != nullptr && found->kind == OBJECT_KIND_INSTANCE ? AsInstance(found) : nullptr;
}

CInstanceBase* Targets_FirstLiveOfObject(int32_t objectIndex) {
    // Stays null when the object does not exist or the walk meets no instance.
    CManagedObject* found = nullptr;
    s_world->VisitObject(objectIndex, OBJECT_WALK_ALL_LIVE, TakeFirst, &found);
    return static_cast<CInstanceBase*>(found);
}

const char* Targets_ObjectName(int32_t objectIndex) {
    const char* name = s_world->ObjectName(objectIndex);
    return name != nullptr ? name : "<undefined>";
}
