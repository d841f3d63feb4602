// The instance operations behind the instance built-ins and the sequence player: creation with
// its events, destruction, change of object, counting and finding. Each works on the current room
// and runs the events it implies at once, inside the event that called it.
#pragma once

#include <cstdint>

class CInstance;
class CManagedObject;

// Creation: PreCreate, the struct's members (when given), Create, then the created flag. Null
// without a room; an object index that names no object is reported and makes nothing. An owner
// (a sequence instance) marks the instance as the sequence's.
CInstance* Command_CreateInstanceDepth(int32_t objectIndex, float x, float y, int32_t depth, CManagedObject* owner,
                                       CManagedObject* variables);
// An unknown layer id (or no room) is a log line only.
CInstance* Command_CreateInstanceLayer(int32_t objectIndex, float x, float y, int32_t layerId, CManagedObject* owner,
                                       CManagedObject* variables);
// The first layer whose name matches without regard to case; none is a run-time error.
CInstance* Command_CreateInstanceLayerName(int32_t objectIndex, float x, float y, const char* layerName,
                                           CManagedObject* variables);
// At the object's own depth, no struct.
CInstance* Command_CreateInstance(int32_t objectIndex, float x, float y);
// Copies the struct's own members into the instance's variables. A method bound to the struct
// arrives as a copy bound to the instance; the struct itself is left as it was.
void Command_CopyStructVariables(CInstance* instance, CManagedObject* variables);

// Destroy and Clean Up once, then marked for the removal pass.
void Command_InstanceDestroy(CManagedObject* instance);
// Into another object; with events the old object's Destroy and Clean Up run first and the new
// one's PreCreate and Create after.
void Command_InstanceChange(CManagedObject* instance, int32_t objectIndex, bool performEvents);
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents);
void Command_SetSprite(CInstance* instance, int32_t spriteIndex);

// Live instances that the target (-3 all, an id, an object with its descendants) names, those
// changed into the object and those activated this step included.
int32_t Command_InstanceNumber(int32_t target);
// The live instance of -3 or of an object nearest to or furthest from (x, y); the first in list
// order wins a tie. Null for an id or when none.
CInstance* Command_InstanceNearest(float x, float y, int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, int32_t target);

// Turns self's motion away from what blocks it (solid instances, or every instance when all is
// set). A self standing in an obstacle goes back to its previous position first. The simple form
// negates hspeed, vspeed or both from three trial points; the advanced form sweeps the directions
// either side in steps of 10 degrees and mirrors the motion about the free gap it finds.
void Command_MoveBounce(CManagedObject* self, bool advanced, bool all);
