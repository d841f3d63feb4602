// Debug references ("dbgref"): places in the game's data that the debug views' controls read
// and write every frame. A reference holds its root struct or instance weakly: once the root is
// gone it simply cannot be evaluated. References are never removed.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Code/Values/RValue.h"

struct json_object;
class WeakRef;

constexpr int32_t DBGREF_NO_INDEX = INT32_MIN;  // the whole variable
constexpr uint32_t DBGREF_TAG = 0x4000002;

struct DbgRefNode {
    DbgRefNode* base = nullptr;
    DbgRefNode* indexNode = nullptr;
    WeakRef* root = nullptr;
    int32_t memberSlot = -1;
    int32_t fixedIndex = DBGREF_NO_INDEX;
    std::string label;

    // False, out undefined, when the place cannot be reached.
    bool Get(RValue* out) const;
    bool Set(const RValue& value) const;
    bool WriteJson(json_object* object) const;
    bool ReadJson(const char* key, json_object* value) const;
};

// Each returns the new reference's number (-1 when a reference named does not exist).
int32_t DbgRef_CreateMember(const char* name, CManagedObject* root, int32_t slot, int32_t fixedIndex);
int32_t DbgRef_CreateMemberByRef(const char* name, CManagedObject* root, int32_t slot, int32_t indexRef);
int32_t DbgRef_CreateElement(int32_t base, int32_t fixedIndex);
int32_t DbgRef_CreateChildMember(int32_t base, int32_t slot, int32_t fixedIndex);
int32_t DbgRef_CreateElementByRef(int32_t base, int32_t indexRef);

// The reference of a number, null when it names none.
DbgRefNode* DbgRef_Get(int32_t index);
int32_t DbgRef_Count();
int32_t DbgRef_Capacity();
// Empties the table at the end of a game: the roots' weak holds go with the game's objects.
void DbgRef_Reset();
