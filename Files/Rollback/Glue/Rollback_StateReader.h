// Restoring a rollback state: the managed instances of the current room are put back as a state's
// records describe them (overwritten in place, made again, or taken out), and single values and
// detached instances are read for the preferences and the reports. Every count and length is
// checked against the bytes that are there; malformed bytes are reported as run-time errors and
// the read gives up (false), changing nothing more. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;
class CInstance;
class RollbackByteReader;

// Restores the instances from the records at the reader's position (s32 N, then the records).
// IDS holds the saved instance ids (count first) that the save returned, or is null for a state
// without them: every record then makes a new instance and references are read as ids.
// ID_COUNT is the number of ints at IDS. The frame that the state belongs to decides which
// instances waiting for a timed removal are left alone.
bool RollbackState_LoadInstances(RollbackByteReader& in, const int32_t* ids, int32_t idCount, int64_t frame);
// One value written on its own; OUT (holding nothing) receives it, undefined on failure.
// Pointers are refused: the bytes may come from another process.
bool RollbackState_ReadValue(RollbackByteReader& in, RValue* out);
// Reads the records at the reader's position into new instances that no room, list or table
// knows; instance references inside them come back as references by id. Free them with
// RollbackState_FreeDetached.
bool RollbackState_ReadDetachedInstances(RollbackByteReader& in, std::vector<CInstance*>* out);
void RollbackState_FreeDetached(std::vector<CInstance*>* instances);
