/*
 * Keeps a table of numbered references to places in game data and reads or writes the value behind
 * each. A reference either starts at a weakly held root object and a member slot, or hangs from a
 * base reference that is evaluated first, so a read walks the chain to its root. An index is fixed
 * or comes from another reference, read at that moment. The label doubles as the JSON key, which
 * ties copied values back to their places.
 */
#include "Files/Debug/Overlay/DbgRef.h"

#include <json-c/json.h>

#include <memory>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Support/Values/Support_Json.h"
#include "Files/Variable/Interpreter/Variable_Access.h"

namespace {

// Nodes point at each other by raw address, so each has its own allocation: growing the vector
// moves the pointers to the nodes, not the nodes themselves.
struct Table {
    std::vector<std::unique_ptr<DbgRefNode>> slots;  // the capacity; empty slots are null
    int32_t count = 0;
};
Table s_table;

int32_t Add(std::unique_ptr<DbgRefNode> node) {
    for (int32_t i = 0; i < s_table.count; ++i)
        if (!s_table.slots[static_cast<size_t>(i)]) {
            s_table.slots[static_cast<size_t>(i)] = std::move(node);
            return i;
        }
    if (s_table.count >= static_cast<int32_t>(s_table.slots.size())) {
        // From empty the capacity becomes 15, then 22, then 33; it ends above count each time, so
        // the slot written next exists.
        const int32_t grown = (s_table.count < 11 ? 10 : s_table.count) * 3 / 2;
        s_table.slots.resize(static_cast<size_t>(grown));
    }
    s_table.slots[static_cast<size_t>(s_table.count)] = std::move(node);
    return s_table.count++;
}

std::string WithIndex(const std::string& label, int32_t index) {
    return index >= 0 ? label + "@" + std::to_string(index) : label;
}

// A weak hold on the root that itself lives for the rest of the run.
WeakRef* HoldWeakly(CManagedObject* root) {
    if (root == nullptr) return nullptr;
    auto* ref = new WeakRef();
    ref->SetTarget(root);
    WeakRef_Register(root, ref);
    // References keep only a raw pointer to the weak hold, so the container has to keep it alive.
    ObjectContainer_Add(ref);
    return ref;
}

bool IsArray(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_ARRAY; }
bool IsStruct(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr; }

bool Element(RValue* array, int32_t index, RValue* out) {
    if (index == DBGREF_NO_INDEX) {
        RValue_Copy(out, array);
        return true;
    }
    RValue* element = Array_GetElementPtr(array, index);
    if (element == nullptr) return false;
    RValue_Copy(out, element);
    return true;
}

}  // namespace

// Without a base the value comes from the root's member. With one, the base is evaluated
// recursively and its value decides: an array gives an element, a struct gives a member when no
// index reference is set, and anything else fails.
bool DbgRefNode::Get(RValue* out) const {
    RValue_SetUndefined(out);
    if (base == nullptr) {
        int32_t index = fixedIndex;
        RValue i;
        if (indexNode != nullptr && indexNode->Get(&i)) {
            index = RValue_ToInt32(&i);
            RValue_Free(&i);
        }
        if (root == nullptr || root->target == nullptr) return false;
        RValue value;
        RValue_SetUndefined(&value);
        if (!Variable_GetValue(root->target, memberSlot, index, &value)) {
            RValue_Free(&value);
            return false;
        }
        *out = value;
        return true;
    }
    RValue held;
    if (!base->Get(&held)) return false;
    bool ok = false;
    if (indexNode != nullptr) {
        RValue i;
        if (IsArray(held) && indexNode->Get(&i)) {
            ok = Element(&held, RValue_ToInt32(&i), out);
            RValue_Free(&i);
        }
    } else if (IsArray(held)) {
        ok = Element(&held, fixedIndex, out);
    } else if (IsStruct(held)) {
        RValue value;
        RValue_SetUndefined(&value);
        ok = Variable_GetValue(held.obj, memberSlot, fixedIndex, &value);
        if (ok) *out = value;
        else RValue_Free(&value);
    }
    RValue_Free(&held);
    return ok;
}

// A root or struct member is set through the variable calls, an array element in place, and a
// whole-value reference passes the write to its base. If list holds an array, an element reference
// made on it with index -1 replaces list itself.
bool DbgRefNode::Set(const RValue& value) const {
    RValue copy;
    if (base == nullptr) {
        if (root == nullptr || root->target == nullptr) return false;
        int32_t index = fixedIndex;
        RValue i;
        if (indexNode != nullptr && indexNode->Get(&i)) {
            index = RValue_ToInt32(&i);
            RValue_Free(&i);
        }
        // The setter takes a non-const pointer, so it gets a copy and the caller's value is left
        // alone.
        RValue_Copy(&copy, &value);
        const bool ok = Variable_SetValue(root->target, memberSlot, index, &copy);
        RValue_Free(&copy);
        return ok;
    }
    RValue held;
    if (!base->Get(&held)) return false;
    bool ok = false;
    int32_t index = fixedIndex;
    // Stays false only when there is an index reference and it cannot be read; no branch below
    // writes then.
    bool indexed = indexNode == nullptr;
    if (indexNode != nullptr) {
        RValue i;
        if (indexNode->Get(&i)) {
            index = RValue_ToInt32(&i);
            indexed = true;
            RValue_Free(&i);
        }
    }
    if (indexed && IsArray(held) && index != DBGREF_NO_INDEX && index >= 0) {
        // The array is shared with the variable that holds it: the element changes in place.
        Array_SetElement(&held, &value, nullptr, index);
        ok = true;
    } else if (indexNode == nullptr && IsStruct(held)) {
        RValue_Copy(&copy, &value);
        ok = Variable_SetValue(held.obj, memberSlot, fixedIndex, &copy);
        RValue_Free(&copy);
    } else if (indexed && index == DBGREF_NO_INDEX) {
        // The whole value of a reference with a base: the base's own place takes it.
        ok = base->Set(value);
    }
    RValue_Free(&held);
    return ok;
}

bool DbgRefNode::WriteJson(json_object* object) const {
    RValue value;
    if (object == nullptr || !Get(&value)) return false;
    json_object* node = RValueToJson(label.c_str(), &value);
    RValue_Free(&value);
    // The object takes ownership of node, so it is not released here. A second value under the
    // same label replaces the first.
    json_object_object_add(object, label.c_str(), node);
    return true;
}

bool DbgRefNode::ReadJson(const char* key, json_object* value) const {
    if (key == nullptr || label != key) return false;
    RValue converted;
    RValue_SetUndefined(&converted);
    RValueFromJson(&converted, key, value);
    const bool ok = Set(converted);
    RValue_Free(&converted);
    return ok;
}

int32_t DbgRef_CreateMember(const char* name, CManagedObject* root, int32_t slot, int32_t fixedIndex) {
    auto node = std::make_unique<DbgRefNode>();
    node->root = HoldWeakly(root);
    node->memberSlot = slot;
    // Any negative index means the whole variable. For a member named hp, -1 gives the label hp
    // and 2 gives hp@2.
    node->fixedIndex = fixedIndex < 0 ? DBGREF_NO_INDEX : fixedIndex;
    node->label = WithIndex(name != nullptr ? name : "", fixedIndex);
    return Add(std::move(node));
}

int32_t DbgRef_CreateMemberByRef(const char* name, CManagedObject* root, int32_t slot, int32_t indexRef) {
    // Looked up before the root is held, so an unknown number leaves no weak hold behind.
    DbgRefNode* index = DbgRef_Get(indexRef);
    if (index == nullptr) return -1;
    auto node = std::make_unique<DbgRefNode>();
    node->root = HoldWeakly(root);
    node->memberSlot = slot;
    node->indexNode = index;
    node->label = std::string(name != nullptr ? name : "") + "@" + index->label;
    return Add(std::move(node));
}

int32_t DbgRef_CreateElement(int32_t base, int32_t fixedIndex) {
    DbgRefNode* b = DbgRef_Get(base);
    if (b == nullptr) return -1;
    auto node = std::make_unique<DbgRefNode>();
    node->base = b;
    node->fixedIndex = fixedIndex < 0 ? DBGREF_NO_INDEX : fixedIndex;
    node->label = WithIndex(b->label, fixedIndex);
    return Add(std::move(node));
}

int32_t DbgRef_CreateChildMember(int32_t base, int32_t slot, int32_t fixedIndex) {
    DbgRefNode* b = DbgRef_Get(base);
    if (b == nullptr) return -1;
    auto node = std::make_unique<DbgRefNode>();
    node->base = b;
    node->memberSlot = slot;
    node->fixedIndex = fixedIndex < 0 ? DBGREF_NO_INDEX : fixedIndex;
    node->label = WithIndex(b->label, fixedIndex);
    return Add(std::move(node));
}

int32_t DbgRef_CreateElementByRef(int32_t base, int32_t indexRef) {
    DbgRefNode* b = DbgRef_Get(base);
    DbgRefNode* index = DbgRef_Get(indexRef);
    if (b == nullptr || index == nullptr) return -1;
    auto node = std::make_unique<DbgRefNode>();
    node->base = b;
    node->indexNode = index;
    // The label names the index reference, not its current value: list indexed by i stays list@i
    // while i changes, and so does its JSON key.
    node->label = b->label + "@" + index->label;
    return Add(std::move(node));
}

// The table keeps ownership; the pointer is good until DbgRef_Reset.
DbgRefNode* DbgRef_Get(int32_t index) {
    if (index < 0 || index >= s_table.count) return nullptr;
    return s_table.slots[static_cast<size_t>(index)].get();
}
int32_t DbgRef_Count() { return s_table.count; }
int32_t DbgRef_Capacity() { return static_cast<int32_t>(s_table.slots.size()); }
// Destroys the nodes, so raw pointers to them, such as those in debug view controls, must not be
// used afterwards.
void DbgRef_Reset() {
    s_table.slots.clear();
    s_table.count = 0;
}
