// The ds_map built-ins. Every one holds the lock for its whole call: other threads fill event
// maps.
#include "Files/Function/Function_DsMap.h"

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_DsCommon.h"

namespace {

CDsMap* Map(int32_t argc, RValue* args, int32_t i, int32_t* index = nullptr) {
    return Ds_Arg(g_DsMapPool, REFTYPE_DS_MAP, argc, args, i, index);
}

// A value marked as naming a nested container.
RValue Marked(const RValue& v, uint32_t mark) {
    RValue m = v;
    m.kind = (m.kind & 0x0FFFFFFFu) | mark;
    return m;
}

DS_BUILTIN(F_MapCreate) {
    DsMutexScope hold;
    const int32_t buckets = argc == 1 ? Arg_GetInt32(argc, args, 0) : 256;
    const int32_t index = AllocDsMapIndex();
    g_DsMapPool.Set(index, new CDsMap(buckets));
    Ds_ResultRef(result, REFTYPE_DS_MAP, index);
}
DS_BUILTIN(F_MapClear) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) m->Clear();
}
DS_BUILTIN(F_MapCopy) {
    DsMutexScope hold;
    CDsMap* d = Map(argc, args, 0);
    CDsMap* s = Map(argc, args, 1);
    if (d && s) d->CopyFrom(s);
}
// The reads and writes that game code makes most, once the map is found: the built-ins' work and
// their answers in the loop (below) are the same.
void SizeOf(CDsMap* m, RValue*, RValue& result) { Ds_ResultReal(result, m->Size()); }
void EmptyOf(CDsMap* m, RValue*, RValue& result) { Ds_ResultReal(result, m->IsEmpty() ? 1 : 0); }
void AddTo(CDsMap* m, RValue* args, RValue& result) { Ds_ResultReal(result, m->Add(args[1], args[2]) ? 1 : 0); }
void SetIn(CDsMap* m, RValue* args, RValue&) { m->Set(args[1], args[2], nullptr); }
void ReplaceIn(CDsMap* m, RValue* args, RValue& result) {
    Ds_ResultReal(result, m->Replace(args[1], args[2]) ? 1 : 0);
}
void DeleteFrom(CDsMap* m, RValue* args, RValue&) { m->Delete(args[1]); }
void ExistsIn(CDsMap* m, RValue* args, RValue& result) { Ds_ResultReal(result, m->Exists(args[1]) ? 1 : 0); }
void FindValueIn(CDsMap* m, RValue* args, RValue& result) {
    if (DsMapNode* node = m->FindKey(args[1])) Ds_CopyOut(&result, node->value);
}

DS_BUILTIN(F_MapSize) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) SizeOf(m, args, result);
}
DS_BUILTIN(F_MapEmpty) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) EmptyOf(m, args, result);
}
DS_BUILTIN(F_MapAdd) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) AddTo(m, args, result);
}
DS_BUILTIN(F_MapSet) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) SetIn(m, args, result);
}
DS_BUILTIN(F_MapSetPre) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr) return;
    Ds_CopyOut(&result, args[2]);
    m->Set(args[1], args[2], nullptr);
}
DS_BUILTIN(F_MapSetPost) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr) return;
    Ds_ResultUndefined(result);
    m->Set(args[1], args[2], &result);
    // Game code never holds a marked value: its references would be miscounted.
    result.kind &= RVALUE_KIND_MASK;
}
DS_BUILTIN(F_MapAddList) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr || Ds_Arg(g_DsListPool, REFTYPE_DS_LIST, argc, args, 2) == nullptr) return;
    Ds_ResultReal(result, m->Add(args[1], Marked(args[2], DS_MARK_LIST)) ? 1 : 0);
}
DS_BUILTIN(F_MapAddMap) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr || Map(argc, args, 2) == nullptr) return;
    Ds_ResultReal(result, m->Add(args[1], Marked(args[2], DS_MARK_MAP)) ? 1 : 0);
}
DS_BUILTIN(F_MapReplace) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) ReplaceIn(m, args, result);
}
DS_BUILTIN(F_MapReplaceList) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr) return;
    if (!g_DsListPool.Holds(Arg_GetInt32(argc, args, 2))) {
        ReportRuntimeError("Invalid list index for value");
        return;
    }
    Ds_ResultReal(result, m->Replace(args[1], Marked(args[2], DS_MARK_LIST)) ? 1 : 0);
}
DS_BUILTIN(F_MapReplaceMap) {
    DsMutexScope hold;
    int32_t self = -1;
    CDsMap* m = Map(argc, args, 0, &self);
    if (m == nullptr) return;
    const int32_t nested = Arg_GetInt32(argc, args, 2);
    if (nested == self) {
        ReportRuntimeError("Unable to use same map for replace");
        return;
    }
    if (!g_DsMapPool.Holds(nested)) {
        ReportRuntimeError("Invalid map index for value");
        return;
    }
    Ds_ResultReal(result, m->Replace(args[1], Marked(args[2], DS_MARK_MAP)) ? 1 : 0);
}
DS_BUILTIN(F_MapDelete) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) DeleteFrom(m, args, result);
}
DS_BUILTIN(F_MapExists) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) ExistsIn(m, args, result);
}

void ToArray(RValue& result, int32_t argc, RValue* args, bool keys) {
    DsMutexScope hold;
    Ds_ResultUndefined(result);
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr) return;
    int32_t at = 0;
    if (argc >= 2) {
        if ((args[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
            ReportRuntimeError("expected array got %s\n", RValue_GetKindName(&args[1]));
            return;
        }
        RValue_Assign(&result, &args[1]);
        at = result.arr ? result.arr->length : 0;
    } else {
        RValue_Free(&result);
        result.arr = RefArray_Create();
        result.flags = 0;
        result.kind = VALUE_ARRAY;
    }
    for (DsMapNode* node = m->First(); node; node = m->Next(node)) {
        RValue element = keys ? node->key : node->value;
        element.kind &= RVALUE_KIND_MASK;
        Variable_Assign(&result, &element, nullptr, at++);
    }
}
DS_BUILTIN(F_MapKeysToArray) { ToArray(result, argc, args, true); }
DS_BUILTIN(F_MapValuesToArray) { ToArray(result, argc, args, false); }

DS_BUILTIN(F_MapFindValue) {
    DsMutexScope hold;
    Ds_ResultUndefined(result);
    if (CDsMap* m = Map(argc, args, 0)) FindValueIn(m, args, result);
}

void IsMarked(RValue& result, int32_t argc, RValue* args, uint32_t mark) {
    DsMutexScope hold;
    Ds_ResultUndefined(result);
    CDsMap* m = Map(argc, args, 0);
    if (DsMapNode* node = m ? m->FindKey(args[1]) : nullptr) Ds_ResultBool(result, (node->value.kind & mark) != 0);
}
DS_BUILTIN(F_MapIsMap) { IsMarked(result, argc, args, DS_MARK_MAP); }
DS_BUILTIN(F_MapIsList) { IsMarked(result, argc, args, DS_MARK_LIST); }

void KeyResult(RValue& result, const DsMapNode* node) {
    Ds_ResultUndefined(result);
    if (node) Ds_CopyOut(&result, node->key);
}
DS_BUILTIN(F_MapFindPrevious) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    KeyResult(result, m ? m->FindPreviousKey(args[1]) : nullptr);
}
DS_BUILTIN(F_MapFindNext) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    KeyResult(result, m ? m->FindNextKey(args[1]) : nullptr);
}
DS_BUILTIN(F_MapFindFirst) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    KeyResult(result, m ? m->First() : nullptr);
}
DS_BUILTIN(F_MapFindLast) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    KeyResult(result, m ? m->Last() : nullptr);
}
DS_BUILTIN(F_MapWrite) {
    DsMutexScope hold;
    if (CDsMap* m = Map(argc, args, 0)) Ds_ResultAdoptText(result, m->WriteToString());
}
DS_BUILTIN(F_MapRead) {
    DsMutexScope hold;
    CDsMap* m = Map(argc, args, 0);
    if (m == nullptr) return;
    const char* text = Arg_GetString(argc, args, 1);
    if (argc == 3) Arg_GetInt32(argc, args, 2);  // read for its errors; maps have one text layout per version
    m->ReadFromString(text);
}

// The same work in the loop, for a live map on the main thread with nobody else in the lock, a
// key that needs no conversion and, for a store, a number or a string. A map that may hold an
// unset key is left to the built-in: comparing one with a number reports.
template <void (*kWork)(CDsMap*, RValue*, RValue&), int32_t kArgs>
[[gnu::noinline]] bool MapQuickGeneral(RValue* args, int32_t argc, CManagedObject*) {
    if (argc != kArgs || (kArgs >= 2 && !Ds_QuickKey(args[1])) || (kArgs >= 3 && !Ds_QuickStored(args[2])))
        return false;
    DsQuickHold hold;
    CDsMap* m = hold ? Ds_Live(g_DsMapPool, REFTYPE_DS_MAP, args[0]) : nullptr;
    if (m == nullptr || m->MayHoldUnsetKey()) return false;
    return Ds_QuickAnswer(args, kArgs, 1, [&](RValue& result) { kWork(m, args, result); });
}

// Most calls name their key by a string whose very record a node holds (a literal, a name kept in
// an array): the node is then one probe away, with nothing hashed or compared. Such a call is
// answered below with no call out at all, so that it costs what a table access costs. The node
// holds the key's record too, so the argument's reference to it is never the last one.
enum class OnRecord { Exists, FindValue, Add, Set, Replace };

void SetReal(RValue* cell, double d) {
    cell->val = d;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
}

// The release of an argument string that may hold the last reference: a record to destroy once
// the lock is let go of, or null.
[[gnu::always_inline]] inline RefString* Dropped(RefString* s) {
    if (s == nullptr) return nullptr;
    if (s->refCount == 1) return s;
    --s->refCount;
    return nullptr;
}

// A store over the value of the node (a number or a string over a number or a string, as
// Ds_Overwrite makes it): the argument's reference moves into the cell. False, nothing changed,
// for a node whose key the store would change or a cell that holds anything else.
[[gnu::always_inline]] inline bool StoreOnRecord(DsMapNode* node, RValue* args, RefString** dropped) {
    RValue* cell = &node->value;
    if (node->key.flags != args[1].flags || !(RValue_IsPlainKind(cell->kind) || cell->kind == VALUE_STRING))
        return false;
    if (cell->kind == VALUE_STRING) *dropped = Dropped(cell->str);
    // In halves: the loop has just pushed the value that way, and a 16-byte load of it would wait
    // for both stores.
    RValue_CopyBits(cell, &args[2]);
    return true;
}

// The answer for a node found by the key's record, written in the last argument's place; false,
// nothing changed, when the built-in's own way must give it.
template <OnRecord kOp>
[[gnu::always_inline]] inline bool AnswerOnRecord(DsMapNode* node, RValue* args, RefString** dropped) {
    if constexpr (kOp == OnRecord::Exists) {
        SetReal(&args[1], 1);
    } else if constexpr (kOp == OnRecord::FindValue) {
        const RValue& value = node->value;
        if (!(RValue_IsPlainKind(value.kind) || value.kind == VALUE_STRING)) return false;
        args[1] = value;
        if (value.kind == VALUE_STRING && value.str != nullptr) ++value.str->refCount;
    } else if constexpr (kOp == OnRecord::Add) {
        // The key is there: nothing is added, and the value goes as the call lets go of it.
        if (args[2].kind == VALUE_STRING) *dropped = Dropped(args[2].str);
        SetReal(&args[2], 0);
    } else {
        if (!StoreOnRecord(node, args, dropped)) return false;
        if constexpr (kOp == OnRecord::Set)
            RValue_SetUndefined(&args[2]);
        else
            SetReal(&args[2], 1);
    }
    return true;
}

// A call the record did not answer, the lock held: the general answer, then the lock let go of,
// so that a key made anew (a record no node holds) does not pay for the lock twice.
template <void (*kWork)(CDsMap*, RValue*, RValue&), int32_t kArgs>
[[gnu::noinline]] bool AnswerHeldThenLeave(CDsMap* m, RValue* args) {
    const bool answered = m != nullptr && !m->MayHoldUnsetKey() &&
                          Ds_QuickAnswer(args, kArgs, 1, [&](RValue& result) { kWork(m, args, result); });
    g_DsMutex.UnlockMain();
    return answered;
}

[[gnu::noinline]] bool DestroyAnswered(RefString* s) {
    RefString_Destroy(s);
    return true;
}

template <OnRecord kOp, void (*kWork)(CDsMap*, RValue*, RValue&), int32_t kArgs>
bool MapQuick(RValue* args, int32_t argc, CManagedObject*) {
    if (argc != kArgs) return MapQuickGeneral<kWork, kArgs>(args, argc, nullptr);
    // The map and the key are read before the lock, as copies the lock's fence leaves alone:
    // read through args after it, they would be loaded and their kinds told apart again.
    const RValue map = args[0];
    const RValue keyValue = args[1];
    RefString* const key = keyValue.str;
    // (While another thread shares strings, counts change as the general release changes them.)
    if (keyValue.kind == VALUE_STRING && key != nullptr && (kArgs < 3 || Ds_QuickStored(args[2])) &&
        !Strings_SharedNow() && g_DsMutex.TryLockMain()) {
        CDsMap* m = Ds_Live(g_DsMapPool, REFTYPE_DS_MAP, map);
        DsMapNode* node = m != nullptr ? m->FindByRecord(keyValue) : nullptr;
        RefString* dropped = nullptr;
        if (node != nullptr && AnswerOnRecord<kOp>(node, args, &dropped)) {
            --key->refCount;
            g_DsMutex.UnlockMain();
            return dropped == nullptr || DestroyAnswered(dropped);
        }
        return AnswerHeldThenLeave<kWork, kArgs>(m, args);
    }
    return MapQuickGeneral<kWork, kArgs>(args, argc, nullptr);
}

}  // namespace

QuickCallFn DsMap_QuickCallOf(BuiltinFn implementation) {
    static constexpr struct {
        BuiltinFn builtin;
        QuickCallFn quick;
    } kQuick[] = {
        {F_MapSize, MapQuickGeneral<SizeOf, 1>},
        {F_MapEmpty, MapQuickGeneral<EmptyOf, 1>},
        {F_MapAdd, MapQuick<OnRecord::Add, AddTo, 3>},
        {F_MapSet, MapQuick<OnRecord::Set, SetIn, 3>},
        {F_MapReplace, MapQuick<OnRecord::Replace, ReplaceIn, 3>},
        {F_MapDelete, MapQuickGeneral<DeleteFrom, 2>},
        {F_MapExists, MapQuick<OnRecord::Exists, ExistsIn, 2>},
        {F_MapFindValue, MapQuick<OnRecord::FindValue, FindValueIn, 2>},
    };
    for (const auto& entry : kQuick)
        if (entry.builtin == implementation) return entry.quick;
    return nullptr;
}

void DsMap_DestroyBuiltin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DsMutexScope hold;
    // An empty slot inside the pool is accepted: destroying twice is harmless.
    const int32_t index = Ds_ArgIndexInRange(g_DsMapPool, REFTYPE_DS_MAP, argc, args, 0);
    if (CDsMap* map = g_DsMapPool.Get(index)) {
        g_DsMapPool.Clear(index);
        delete map;
    }
}

void Function_DsMap_Register() {
    Function_Add("ds_map_create", F_MapCreate, 0);
    Function_Add("ds_map_destroy", DsMap_DestroyBuiltin, 1);
    Function_Add("ds_map_clear", F_MapClear, 1);
    Function_Add("ds_map_copy", F_MapCopy, 2);
    Function_Add("ds_map_size", F_MapSize, 1);
    Function_Add("ds_map_empty", F_MapEmpty, 1);
    Function_Add("ds_map_add", F_MapAdd, 3);
    Function_Add("ds_map_set", F_MapSet, 3);
    Function_Add("ds_map_set_pre", F_MapSetPre, 3);
    Function_Add("ds_map_set_post", F_MapSetPost, 3);
    Function_Add("ds_map_add_list", F_MapAddList, 3);
    Function_Add("ds_map_add_map", F_MapAddMap, 3);
    Function_Add("ds_map_replace", F_MapReplace, 3);
    Function_Add("ds_map_replace_list", F_MapReplaceList, 3);
    Function_Add("ds_map_replace_map", F_MapReplaceMap, 3);
    Function_Add("ds_map_delete", F_MapDelete, 2);
    Function_Add("ds_map_exists", F_MapExists, 2);
    Function_Add("ds_map_keys_to_array", F_MapKeysToArray, -1);
    Function_Add("ds_map_values_to_array", F_MapValuesToArray, -1);
    Function_Add("ds_map_find_value", F_MapFindValue, 2);
    Function_Add("ds_map_is_map", F_MapIsMap, 2);
    Function_Add("ds_map_is_list", F_MapIsList, 2);
    Function_Add("ds_map_find_previous", F_MapFindPrevious, 2);
    Function_Add("ds_map_find_next", F_MapFindNext, 2);
    Function_Add("ds_map_find_first", F_MapFindFirst, 1);
    Function_Add("ds_map_find_last", F_MapFindLast, 1);
    Function_Add("ds_map_write", F_MapWrite, 1);
    Function_Add("ds_map_read", F_MapRead, 2);
    DsMapSecure_Register();
}
