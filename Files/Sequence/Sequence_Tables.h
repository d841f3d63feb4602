// The global tables of sequences and animation curves: slots by index, the first free slot
// reused, capacity doubling from 1. A slot holds a plain pointer; the object itself belongs to
// the collector and stays alive while the object container holds it.
#pragma once

#include <cstdint>
#include <vector>

class Sequence;
class AnimationCurve;

struct SequenceTableRecord {
    Sequence** sequences = nullptr;
    int32_t count = 0;  // occupied slots
    int32_t capacity = 0;
};
struct AnimCurveTableRecord {
    AnimationCurve** curves = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
extern SequenceTableRecord SequenceTable;
extern AnimCurveTableRecord AnimCurveTable;

// A new sequence in the first free slot, its index set, held by the object container; null
// when memory ran out.
Sequence* Sequence_New();
// Empties the slot holding the sequence and lets the container go of it; a sequence in no slot
// changes nothing.
void Sequence_Free(Sequence* sequence);
Sequence* Sequence_Get(int32_t index);
bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);
Sequence* Sequence_FindByName(const char* name);
int32_t Sequence_FindIndexByName(const char* name);
bool Sequence_TableContains(const Sequence* sequence);
void Sequence_ListIndices(std::vector<int32_t>& out);
// Lets go of every sequence (game end).
void SequenceTable_Free();

AnimationCurve* AnimCurve_New();
void AnimCurve_Free(AnimationCurve* curve);
AnimationCurve* AnimCurve_Get(int32_t index);
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
AnimationCurve* AnimCurve_FindByName(const char* name);
int32_t AnimCurve_FindIndexByName(const char* name);
bool AnimCurveTable_Contains(const AnimationCurve* curve);
void AnimCurve_ListIndices(std::vector<int32_t>& out);
// Makes sure the table has slot INDEX (growing it with empty slots) and puts the curve there;
// false when the slot is taken or memory ran out. The curve chunk places its curves this way.
bool AnimCurve_Place(AnimationCurve* curve, int32_t index);
void AnimCurveTable_Free();
