// The walk of an event pass over the instances that handle an event: object by object in the
// order of the per-event object list, each object's direct instances in list order.
#pragma once

#include <cstdint>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"

// Instances that are not live, or were made after the pass took its number, sit the pass out.
inline bool Event_SkipsInstance(const CInstance* instance, int64_t pass) {
    return (instance->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) != 0 || instance->createStep > pass;
}

// Calls f for every instance the pass must see. The next node is taken before f runs, so the
// current instance may leave the list; the list's length is read again for each object.
template <class F>
void WalkEventInstances(int32_t type, int32_t subtype, int64_t pass, F&& f) {
    for (int32_t i = 0; i < Object_EventListCount(type, subtype); ++i) {
        CObjectDef* def = ObjectDef_Find(Object_EventListObjects(type, subtype)[i]);
        if (def == nullptr) continue;
        for (CObjectInstanceNode* node = def->directInstances.head; node != nullptr && node->instance != nullptr;) {
            CObjectInstanceNode* next = node->next;
            CInstance* instance = node->instance;
            if (!Event_SkipsInstance(instance, pass)) f(instance);
            node = next;
        }
    }
}
