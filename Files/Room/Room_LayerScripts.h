// The begin and end scripts of layers and the shared instance they run on. A script number sits
// in the layer record itself; a method value is held here, keyed by the layer's id, and kept alive
// for the collector.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"

struct CLayer;
class CInstance;

// The layer field value that stands for "a method held in the script table".
constexpr int32_t kLayerScriptMethod = -2;

// Checks the value as a script ("<name> :: invalid script reference" otherwise) and stores it as
// the layer's begin (or end) script. Makes the layer-script instance when the value names a script.
void LayerScript_Set(CLayer* layer, bool end, const RValue& value);
// A copy of the stored value: the method, or the script number as a real (-1 for none).
void LayerScript_Get(const CLayer* layer, bool end, RValue* out);
// True for a method, or a script number of 0 or more.
bool LayerScript_Has(const CLayer* layer, bool end);
// Runs the layer's begin or end script for a pass of that Draw subtype, with event_type 8,
// event_number the subtype and event_object the layer id.
void LayerScript_Run(const CLayer* layer, bool end, int32_t subtype);

// The instance layer scripts run on; null until some layer got a script (it marks that the event
// passes must visit every layer).
CInstance* LayerScript_Instance();
CInstance* LayerScript_EnsureInstance();
// Forgets the instance as the room ends (the collector reclaims it); the next layer that gets a
// script makes another.
void LayerScript_ForgetInstance();
// Lets go of the methods a layer record held, as the record goes back to its pool.
void LayerScript_Forget(const CLayer* layer);
// Forgets the instance and every held method, as a new game starts.
void LayerScript_Reset();
