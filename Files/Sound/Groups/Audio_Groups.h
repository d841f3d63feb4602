// Audio groups loaded and unloaded on demand: the engine's side (the load on a loader thread, the
// unload that waits for the group's voices, the per-frame group tick with its notices, gain and
// queries) and the front end's side (reading "audiogroup<id>.dat" beside the game, the list of
// group files waiting to be taken in, and the "audiogroup_load" event). Main thread only, except
// the loader threads, which only make their group's engine buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sound/Engine/Audio_AsyncEvents.h"

// ---- Engine side ----

// Starts loading the group from a group file's contents (a memory-manager block the group takes
// over, or frees when it refuses). False for group 0, and when the group does not exist, has no
// sounds or is not Unloaded.
bool Audio_GroupStartLoad(int32_t groupId, uint8_t* data, int32_t size);
// False for group 0 and for a group that is not Loaded; otherwise the group's voices are stopped
// and it waits in Unloading for them to end.
bool Audio_GroupUnload(int32_t groupId);
// Once per frame: Loading groups whose loader finished become Loaded, Unloading groups without an
// active voice become Unloaded.
void Audio_GroupsTick();

bool Audio_GroupIsLoaded(int32_t groupId);  // group 0 always
bool Audio_GroupIsLoading(int32_t groupId);
const char* Audio_GroupName(int32_t groupId);  // "" when there is no such group
float Audio_GroupGetGain(int32_t groupId);     // 1 when there is no such group
// 100 for group 0 and a Loaded group, the percent done for a Loading one, else 0.
double Audio_GroupLoadProgress(int32_t groupId);
int32_t Audio_GroupCount();
// The ids of the game sounds of the group, in sound-table order.
std::vector<int32_t> Audio_GroupSoundIds(int32_t groupId);
// A gain below 0 is 0; a time of 0 or less sets it at once, else it fades linearly.
void Audio_GroupSetGain(int32_t groupId, float gain, int32_t milliseconds);
void Audio_GroupStopAll(int32_t groupId);

// Notices for the front end: the next group that finished loading (-1 when none), and the next
// group file block released by an unload (null when none; the caller frees it).
int32_t Audio_GroupPopLoaded();
uint8_t* Audio_GroupPopReleased();

// The end of the engine: loaders are joined, every group goes back to Unloaded with its data
// released and nothing waiting.
void Audio_GroupsShutdown();

// ---- Front end ----

// audio_group_load's work: reads the group's file and takes it in at once. False for group 0, an
// id not below the group count, a group not Unloaded (logged) or a file that cannot be read.
bool AudioGroup_Load(int32_t groupId);
// Takes in every group file read and waiting: a file that is damaged is refused with a message
// and its group stays Unloaded.
void AudioGroup_ProcessPending();
// The front end's part of a frame: the waiting group files, then an "audiogroup_load" event for
// each group that finished loading, then the blocks released by unloads are freed.
void AudioGroup_ProcessEvents();

// A frame's whole group work after the engine's tick: the group tick, then the front end's part.
// Nothing without an engine.
void Audio_GroupsFrame();
