// Saving a rollback state: the managed instances of the current room and everything their
// variables reach, written in the state encoding (Rollback_StateFormat.h). Objects met twice are
// written once and referred to after, so sharing and cycles come back as they were. Main
// thread only, on the live objects.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;
class CInstance;
class RollbackByteWriter;

// Whether a save takes the instance: managed, neither removed nor waiting for a timed removal.
// (The walk that meets it passes over deactivated instances already.)
bool RollbackState_Takes(const CInstance* instance);
// The instances a save takes, in the order of the current room's active list.
void RollbackState_CollectInstances(std::vector<CInstance*>* out);

// Writes s32 N and the N instance records at the writer's end; ids receives N and then the ids in
// record order (the saved instance ids that are kept beside the state).
void RollbackState_SaveInstances(RollbackByteWriter& out, std::vector<int32_t>* ids);
// Writes the records of the given instances (an s32 count first), ids mapped as in a save of
// those instances.
void RollbackState_WriteInstances(RollbackByteWriter& out, const std::vector<CInstance*>& instances);
// One value on its own, with no instances to map and no owner (player preferences): a reference
// to an instance keeps its id. Pointers are refused (reported; written as undefined): the bytes
// may reach another process.
void RollbackState_WriteValue(RollbackByteWriter& out, const RValue& value);
