/*
 * Resolves a named member by asking an object, then each prototype in turn, and stops at the first
 * value that is set.
 */
#include "Files/Code/JS_Object.h"

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"

uint32_t JS_GetProperty(CManagedObject* object, RValue* out, const char* name) {
    RValue_SetUnset(out);
    int32_t slotId = Variable_GetSlotId(name);
    // Bounded walk: a prototype cycle must not hang the runner.
    for (int hops = 0; object && hops < 100000; object = object->prototype, ++hops) {
        if (object->getOwnProperty) {
            object->getOwnProperty(object, out, name);
            if (out->kind != VALUE_UNSET) return out->kind;
            continue;
        }
        // Without a slot id only the cell lookups are skipped; a prototype further up may still
        // answer through getOwnProperty.
        if (slotId < 0) continue;
        const RValue* cell = object->SlotCell(slotId);
        if (!cell && object->properties) cell = object->properties->Find(slotId);
        if (cell && cell->kind != VALUE_UNSET) {
            *out = *cell;
            return out->kind;
        }
    }
    return VALUE_UNSET;
}
