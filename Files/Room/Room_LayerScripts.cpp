/*
 * Stores and runs the begin and end scripts of layers. LayerScript_Set writes a script number into
 * the layer's own field, or puts a method in the table behind Held and writes kLayerScriptMethod
 * into the field. Reading goes through HeldMethod, which wants the marker and the table entry to
 * agree. Field and table therefore have to change together, and LayerScript_Forget has to drop a
 * layer's methods while its id and fields are still readable.
 */
#include "Files/Room/Room_LayerScripts.h"

#include <unordered_map>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace {

struct HeldScripts {
    RValue begin{}, end{};
};

std::unordered_map<int32_t, HeldScripts>& Held() {
    static std::unordered_map<int32_t, HeldScripts> table;
    return table;
}

bool IsMethod(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr && v.obj->kind == OBJECT_KIND_METHOD;
}

// Called through kHolder. A method kept by this table alone would otherwise look unreachable to
// the collector.
void QueueHeld(int32_t) {
    for (auto& [id, h] : Held())
        for (const RValue* v : {&h.begin, &h.end})
            if (IsMethod(*v)) GC_QueueForMark(v->obj, true);
}

void ForgetHeld() {
    for (auto& [id, h] : Held()) {
        RValue_Free(&h.begin);
        RValue_Free(&h.end);
    }
    Held().clear();
}

const GCRootHolder kHolder{QueueHeld, ForgetHeld};

// Lets go of the method a layer held in that slot.
void DropHeld(int32_t layerId, bool end) {
    auto it = Held().find(layerId);
    if (it == Held().end()) return;
    RValue& slot = end ? it->second.end : it->second.begin;
    RValue_Free(&slot);
    // Undefined makes the test below see an empty slot. The entry stays while the other slot still
    // holds a method.
    RValue_SetUndefined(&slot);
    if (!IsMethod(it->second.begin) && !IsMethod(it->second.end)) Held().erase(it);
}

// The result points into the table, so it is good only until that entry is dropped. Null covers a
// number, no script, and a marker without an entry.
const RValue* HeldMethod(const CLayer* layer, bool end) {
    if ((end ? layer->endScript : layer->beginScript) != kLayerScriptMethod) return nullptr;
    auto it = Held().find(layer->id);
    if (it == Held().end()) return nullptr;
    const RValue& v = end ? it->second.end : it->second.begin;
    return IsMethod(v) ? &v : nullptr;
}

}  // namespace

CInstance* LayerScript_Instance() { return static_cast<CInstance*>(g_GC.layerScriptInstance); }

CInstance* LayerScript_EnsureInstance() {
    if (g_GC.layerScriptInstance == nullptr) g_GC.layerScriptInstance = CInstance::Create(0.0f, 0.0f, 0, -1, false);
    return LayerScript_Instance();
}

void LayerScript_ForgetInstance() { g_GC.layerScriptInstance = nullptr; }

void LayerScript_Forget(const CLayer* layer) {
    if (layer->beginScript == kLayerScriptMethod) DropHeld(layer->id, false);
    if (layer->endScript == kLayerScriptMethod) DropHeld(layer->id, true);
}

void LayerScript_Reset() {
    // The collector let go of the instance and the methods when the last game ended.
    g_GC.layerScriptInstance = nullptr;
    Held().clear();
}

void LayerScript_Set(CLayer* layer, bool end, const RValue& value) {
    // Checked ahead of the null test, so a bad reference is dealt with even when there is no
    // layer.
    Script_CheckReference(value, end ? "layer_script_end" : "layer_script_begin");
    if (layer == nullptr) return;
    // The old method goes first, so a number that replaces it leaves no entry behind.
    DropHeld(layer->id, end);
    int32_t& field = end ? layer->endScript : layer->beginScript;
    if (IsMethod(value)) {
        GC_AddRootHolder(&kHolder);
        HeldScripts& h = Held()[layer->id];
        RValue& slot = end ? h.end : h.begin;
        RValue_Copy(&slot, &value);
        field = kLayerScriptMethod;
    } else {
        RValue copy = value;
        field = Arg_GetInt32(1, &copy, 0);
        // A number below -1 would read back as "a method is held".
        if (field < -1) field = -1;
    }
    if (LayerScript_Has(layer, end)) LayerScript_EnsureInstance();
}

void LayerScript_Get(const CLayer* layer, bool end, RValue* out) {
    if (const RValue* m = HeldMethod(layer, end)) {
        RValue_Copy(out, m);
        return;
    }
    const int32_t n = end ? layer->endScript : layer->beginScript;
    // A marker with no method behind it reads as none.
    RValue_SetReal(out, n == kLayerScriptMethod ? -1.0 : static_cast<double>(n));
}

bool LayerScript_Has(const CLayer* layer, bool end) {
    // The marker is negative, so the number test alone would miss a held method.
    return HeldMethod(layer, end) != nullptr || (end ? layer->endScript : layer->beginScript) >= 0;
}

void LayerScript_Run(const CLayer* layer, bool end, int32_t subtype) {
    const int32_t index = end ? layer->endScript : layer->beginScript;
    if (index == -1) return;
    const RValue* method = HeldMethod(layer, end);
    // A marker whose method is gone must not reach Script_Perform as an index.
    if (method == nullptr && index < 0) return;
    CurrentEventScope scope(kEventType_Draw, subtype, layer->id);
    RValue result;
    RValue_SetUndefined(&result);
    if (method != nullptr) {
        // The method may drop the layer's hold on itself: the call keeps its own reference.
        RValue held;
        RValue_Copy(&held, method);
        // A method runs on the camera manager's script instance, a script number on the shared
        // layer instance.
        CManagedObject* self = g_CameraManager.GetScriptInstance();
        Method_Call(self, self, &result, static_cast<CMethodObject*>(held.obj), 0, nullptr);
        RValue_Free(&held);
    } else {
        CInstance* self = LayerScript_EnsureInstance();
        const int32_t layerId = layer->id;
        self->instanceFlags |= INSTANCE_FLAG_ON_LAYER;
        self->layerId = layerId;
        // The shared instance counts as being on the layer just for this call. A destructor undoes
        // it, so that also happens when Script_Perform is left by an exception.
        struct Clear {
            CInstance* i;
            ~Clear() {
                i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
                i->layerId = -1;
            }
        } clear{self};
        Script_Perform(index, self, self, 0, &result, nullptr);
    }
    RValue_Free(&result);
}
