/*
 * Walks what the persistent instances' variables reach and warns of each instance reference found
 * whose id is not among the collected instances. Run gathers the ids, then Members passes each
 * occupied slot to Examine, which follows arrays and structs. One visited set serves the whole
 * run, so a container shared by two instances is examined once, under the first variable that
 * reaches it.
 */
#include "Files/Rollback/Glue/Rollback_RefCheck.h"

#include <unordered_set>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Rollback/Glue/Rollback_StateWriter.h"

namespace {

class RefCheck {
public:
    explicit RefCheck(IConsole& log) : m_log(log) {}

    void Run() {
        std::vector<CInstance*> instances;
        RollbackState_CollectInstances(&instances);
        // The ids must be complete before the first scan, or a reference to an instance later in
        // the list would be warned about.
        for (const CInstance* i : instances) m_roomIds.insert(i->id);
        for (CInstance* i : instances)
            if ((i->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0) Members(i, i);
    }

private:
    // Each set member of the object, under its own variable's name.
    void Members(const CManagedObject* owner, const CManagedObject* object) {
        if (const PropertyMap* map = object->properties)
            for (int s = 0; s < map->Capacity(); ++s)
                if (map->IsOccupied(s)) Examine(owner, map->KeyAt(s), *map->ValueAt(s));
    }

    void Examine(const CManagedObject* owner, int32_t variable, const RValue& v) {
        // The work list keeps deep structures off the call stack.
        std::vector<std::pair<int32_t, const RValue*>> pending{{variable, &v}};
        while (!pending.empty()) {
            const auto [name, value] = pending.back();
            pending.pop_back();
            switch (value->kind & RVALUE_KIND_MASK) {
            case VALUE_ARRAY: {
                const RefArray* array = value->arr;
                if (array == nullptr || array->proxy == owner || !m_visited.insert(array->proxy).second) break;
                // Items keep the array's variable name, and go in backwards so that item 0 comes
                // off first.
                for (int32_t k = array->length - 1; k >= 0; --k) pending.emplace_back(name, &array->items[k]);
                break;
            }
            case VALUE_OBJECT: {
                const CManagedObject* o = value->obj;
                // Instances are not entered: Run scans the persistent ones itself. The failed
                // insert also ends cycles, such as a struct that holds itself.
                if (o == nullptr || o->kind == OBJECT_KIND_INSTANCE || o == owner || !m_visited.insert(o).second) break;
                // Members go by their own names: for a struct in 'a' with a member 'b', a lost
                // reference is logged under 'b'.
                if (const PropertyMap* map = o->properties)
                    for (int s = map->Capacity() - 1; s >= 0; --s)
                        if (map->IsOccupied(s) && (map->ValueAt(s)->kind & RVALUE_KIND_MASK) != VALUE_UNSET)
                            pending.emplace_back(map->KeyAt(s), map->ValueAt(s));
                break;
            }
            // The high 32 bits are the type and the low 32 the id: 0x0000000300000007 splits into
            // type 3 and id 7.
            case VALUE_REF:
                // Only references to instances are lost: a state keeps the others with their type.
                if (static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32) == REFTYPE_INSTANCE &&
                    m_roomIds.count(static_cast<int32_t>(value->v64)) == 0)
                    m_log.Output("Warning! Object referenced in variable '%s' does not exist in the current room. Likely "
                                 "caused by creating the object in a different room. This reference will be replaced "
                                 "with 'undefined' in Rollback state.\n",
                                 Variable_GetName(name));
                break;
            default: break;
            }
        }
    }

    IConsole& m_log;
    std::unordered_set<int32_t> m_roomIds;
    std::unordered_set<const void*> m_visited;
};

}  // namespace

void RollbackRefCheck_Run(IConsole& log) { RefCheck(log).Run(); }
