// The ds_list built-ins.
#include "Files/Base/Console.h"
#include "Files/Function/Function_DsCommon.h"

namespace {

// Serves the script calls on the lists of g_DsListPool: a wrapper resolves argument 0 to a
// CDsList, converts the position where there is one and calls the list's method. If no list comes
// back, the wrapper ends there. Common calls also have quick forms, which check everything before
// they touch the list and return false to leave the call to the built-in. Creating, destroying and
// clearing run under the lock that the containers share. List and map marks are extra bits in an
// item's kind, so code that compares a kind must allow for them.
CDsList* List(int32_t argc, RValue* args, int32_t i, int32_t* index = nullptr) {
    return Ds_Arg(g_DsListPool, REFTYPE_DS_LIST, argc, args, i, index);
}

DS_BUILTIN(F_ListCreate) {
    // One hold covers both reserving the slot and filling it, so another thread that takes the
    // lock can't find the index reserved but still empty.
    DsMutexScope hold;
    const int32_t index = g_DsListPool.Alloc();
    g_DsListPool.Set(index, new CDsList());
    Ds_ResultRef(result, REFTYPE_DS_LIST, index);
}
DS_BUILTIN(F_ListDestroy) {
    // An empty slot inside the pool is accepted: destroying twice is harmless.
    const int32_t index = Ds_ArgIndexInRange(g_DsListPool, REFTYPE_DS_LIST, argc, args, 0);
    DsMutexScope hold;
    // The list is looked up under the lock, not before it, so that two threads destroying the same
    // index can't both obtain the pointer. The slot is emptied before the delete, which keeps the
    // pool from pointing at a dead list.
    if (CDsList* list = g_DsListPool.Get(index)) {
        g_DsListPool.Clear(index);
        delete list;
    }
}
DS_BUILTIN(F_ListClear) {
    DsMutexScope hold;
    if (CDsList* l = List(argc, args, 0)) l->Clear();
}
DS_BUILTIN(F_ListCopy) {
    CDsList* d = List(argc, args, 0);
    CDsList* s = List(argc, args, 1);
    if (d && s) d->CopyFrom(s);
}
// The reads and writes that game code makes most, once the list (and the position) are found: the
// built-ins' work and their answers in the loop (below) are the same.
void SizeOf(CDsList* l, RValue& result) { Ds_ResultReal(result, l->count); }
void EmptyOf(CDsList* l, RValue& result) { Ds_ResultReal(result, l->IsEmpty() ? 1 : 0); }
// Values start at argument 1, after the list itself, and are appended in order: adding 5 and 6 to
// an empty list puts 5 at position 0 and 6 at position 1.
void AddTo(CDsList* l, int32_t argc, RValue* args) {
    for (int32_t i = 1; i < argc; ++i) l->Add(args[i]);
}
// Leaves the result untouched when there is no item at the position, so callers must pass one that
// is already undefined.
void FindValueAt(CDsList* l, int32_t position, RValue& result) {
    if (RValue* item = l->GetItem(position)) Ds_CopyOut(&result, *item);
}
void FindIndexOf(CDsList* l, const RValue& value, RValue& result) { Ds_ResultReal(result, l->FindIndex(value)); }

DS_BUILTIN(F_ListSize) {
    if (CDsList* l = List(argc, args, 0)) SizeOf(l, result);
}
DS_BUILTIN(F_ListEmpty) {
    if (CDsList* l = List(argc, args, 0)) EmptyOf(l, result);
}
DS_BUILTIN(F_ListAdd) {
    if (CDsList* l = List(argc, args, 0)) AddTo(l, argc, args);
}
DS_BUILTIN(F_ListInsert) {
    if (CDsList* l = List(argc, args, 0)) l->Insert(Arg_GetInt32(argc, args, 1), args[2]);
}
DS_BUILTIN(F_ListSet) {
    int32_t index = -1;
    CDsList* l = List(argc, args, 0, &index);
    if (l == nullptr) return;
    const int32_t position = Arg_GetInt32(argc, args, 1);
    // A negative position is logged and dropped, but one past the end goes on to Set, which may
    // grow the list. The pool index is fetched above only for this log line.
    if (position < 0) {
        MainLogConsole.Output("LIST %d index is negative (%d)\n", index, position);
        return;
    }
    l->Set(position, args[2], nullptr);
}
DS_BUILTIN(F_ListSetPre) {
    CDsList* l = List(argc, args, 0);
    if (l == nullptr) return;
    l->Set(Arg_GetInt32(argc, args, 1), args[2], nullptr);
    // Answers with the value passed in, not with what the slot held before; F_ListSetPost gives
    // the old content.
    Ds_CopyOut(&result, args[2]);
}
DS_BUILTIN(F_ListSetPost) {
    CDsList* l = List(argc, args, 0);
    if (l == nullptr) return;
    // The slot's old content as stored, marks included.
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    // Set writes the slot's former content into the result, which must therefore be a valid
    // undefined value beforehand in case nothing is written.
    l->Set(Arg_GetInt32(argc, args, 1), args[2], &result);
}
DS_BUILTIN(F_ListReplace) {
    if (CDsList* l = List(argc, args, 0)) l->Replace(Arg_GetInt32(argc, args, 1), args[2]);
}
DS_BUILTIN(F_ListDelete) {
    if (CDsList* l = List(argc, args, 0)) l->Delete(Arg_GetInt32(argc, args, 1));
}
DS_BUILTIN(F_ListFindIndex) {
    if (CDsList* l = List(argc, args, 0)) FindIndexOf(l, args[1], result);
}
DS_BUILTIN(F_ListFindValue) {
    Ds_ResultUndefined(result);
    if (CDsList* l = List(argc, args, 0)) FindValueAt(l, Arg_GetInt32(argc, args, 1), result);
}

void IsMarked(RValue& result, int32_t argc, RValue* args, uint32_t mark) {
    // Three outcomes are possible: undefined when the list or the item is missing, otherwise true
    // or false for the mark asked about.
    Ds_ResultUndefined(result);
    CDsList* l = List(argc, args, 0);
    if (RValue* item = l ? l->GetItem(Arg_GetInt32(argc, args, 1)) : nullptr) Ds_ResultBool(result, (item->kind & mark) != 0);
}
DS_BUILTIN(F_ListIsMap) { IsMarked(result, argc, args, DS_MARK_MAP); }
DS_BUILTIN(F_ListIsList) { IsMarked(result, argc, args, DS_MARK_LIST); }

void Mark(RValue& result, int32_t argc, RValue* args, uint32_t mark) {
    CDsList* l = List(argc, args, 0);
    if (l == nullptr) return;
    RValue* item = l->GetItem(Arg_GetInt32(argc, args, 1));
    if (item == nullptr) {
        // A missing item answers -1, while a missing list leaves the result as it came in.
        Ds_ResultReal(result, -1);
        return;
    }
    // The mark is added to the kind and the value itself stays unchanged. A mark set earlier is
    // not removed, so an item marked both ways answers true to both questions.
    item->kind |= mark;
    Ds_CopyOut(&result, *item);
}
DS_BUILTIN(F_ListMarkAsList) { Mark(result, argc, args, DS_MARK_LIST); }
DS_BUILTIN(F_ListMarkAsMap) { Mark(result, argc, args, DS_MARK_MAP); }

DS_BUILTIN(F_ListSort) {
    if (CDsList* l = List(argc, args, 0)) l->Sort(Arg_GetBool(argc, args, 1));
}
DS_BUILTIN(F_ListShuffle) {
    if (CDsList* l = List(argc, args, 0)) l->Shuffle();
}
DS_BUILTIN(F_ListWrite) {
    if (CDsList* l = List(argc, args, 0)) Ds_ResultAdoptText(result, l->WriteToString());
}
DS_BUILTIN(F_ListRead) {
    CDsList* l = List(argc, args, 0);
    if (l == nullptr) return;
    // A string value without text ends the call before the list is touched, so the old items stay.
    if ((args[1].kind & RVALUE_KIND_MASK) == VALUE_STRING && RValue_GetText(&args[1]) == nullptr) return;
    const bool legacy = argc == 3 && Arg_GetInt32(argc, args, 2) > 0;
    l->ReadFromString(Arg_GetString(argc, args, 1), legacy);
}

// The same work in the loop, for a live list and positions that need no conversion; a value added
// is a number or a string, and one looked for is a string (a number compared with an unset item
// reports).
CDsList* QuickList(const RValue* args, int32_t argc, int32_t least) {
    // The count is tested before args[0] is read, so a call without arguments gives null here and
    // falls to the built-in.
    return argc >= least ? Ds_Live(g_DsListPool, REFTYPE_DS_LIST, args[0]) : nullptr;
}
bool QuickSize(RValue* args, int32_t argc, CManagedObject*) {
    CDsList* l = argc == 1 ? QuickList(args, argc, 1) : nullptr;
    if (l == nullptr) return false;
    return Ds_QuickAnswer(args, 1, 1, [&](RValue& result) { SizeOf(l, result); });
}
bool QuickEmpty(RValue* args, int32_t argc, CManagedObject*) {
    CDsList* l = argc == 1 ? QuickList(args, argc, 1) : nullptr;
    if (l == nullptr) return false;
    return Ds_QuickAnswer(args, 1, 1, [&](RValue& result) { EmptyOf(l, result); });
}
// A list, a position that needs no conversion and a value stored as it is.
CDsList* QuickListAt(const RValue* args, int32_t argc, int32_t* position) {
    // The count comes first because it guards args[1] and args[2]. The position may have been
    // written even when null is returned, so callers must look at the list pointer before using
    // it.
    return argc == 3 && Ds_QuickStored(args[2]) && Ds_QuickIndex(args[1], position) ? QuickList(args, argc, 3) : nullptr;
}
bool QuickInsert(RValue* args, int32_t argc, CManagedObject*) {
    int32_t position = 0;
    CDsList* l = QuickListAt(args, argc, &position);
    if (l == nullptr) return false;
    // The position is passed on without a range test, just as F_ListInsert does, so both leave an
    // odd position to Insert. The value is released only after the insert has used it.
    return Ds_QuickAnswer(args, 3, 2, [&](RValue&) { l->Insert(position, args[2]); });
}
// A set inside the list or just past its end, and a replace inside it: anywhere else the built-in
// logs, reports or grows the list far.
bool QuickSetAt(RValue* args, int32_t argc, CManagedObject*) {
    int32_t position = 0;
    CDsList* l = QuickListAt(args, argc, &position);
    // With three items, positions 0 to 3 are handled here, 3 being an append; 4 and above go to
    // the built-in.
    if (l == nullptr || position < 0 || position > l->count) return false;
    return Ds_QuickAnswer(args, 3, 2, [&](RValue&) { l->Set(position, args[2], nullptr); });
}
bool QuickReplace(RValue* args, int32_t argc, CManagedObject*) {
    int32_t position = 0;
    CDsList* l = QuickListAt(args, argc, &position);
    // Unlike a set, a replace can't append: with three items only 0 to 2 are taken.
    if (l == nullptr || position < 0 || position >= l->count) return false;
    return Ds_QuickAnswer(args, 3, 2, [&](RValue&) { l->Replace(position, args[2]); });
}
bool QuickAdd(RValue* args, int32_t argc, CManagedObject*) {
    CDsList* l = QuickList(args, argc, 2);
    if (l == nullptr) return false;
    // Every value is checked before the first one is added. Declining halfway would let the
    // built-in run the whole call again and add the earlier values twice.
    for (int32_t i = 1; i < argc; ++i)
        if (!Ds_QuickStored(args[i])) return false;
    return Ds_QuickAnswer(args, argc, 1, [&](RValue&) { AddTo(l, argc, args); });
}
bool QuickFindValue(RValue* args, int32_t argc, CManagedObject*) {
    int32_t position = 0;
    CDsList* l = argc == 2 && Ds_QuickIndex(args[1], &position) ? QuickList(args, argc, 2) : nullptr;
    if (l == nullptr) return false;
    // A number or a string item is copied straight into the answer's place (the position holds
    // nothing to let go of).
    const RValue* item = l->GetItem(position);
    // A marked item fails this comparison because the mark is part of its kind, so it is copied by
    // FindValueAt instead. A missing item takes that path too and leaves the answer undefined.
    if (item != nullptr && (RValue_IsPlainKind(item->kind) || item->kind == VALUE_STRING)) {
        RValue_Copy(&args[1], item);
        return true;
    }
    return Ds_QuickAnswer(args, 2, 2, [&](RValue& result) { FindValueAt(l, position, result); });
}
bool QuickFindIndex(RValue* args, int32_t argc, CManagedObject*) {
    CDsList* l = argc == 2 && args[1].kind == VALUE_STRING ? QuickList(args, argc, 2) : nullptr;
    if (l == nullptr) return false;
    // The string looked for is argument 1, so it is released after the search and its place takes
    // the index found.
    return Ds_QuickAnswer(args, 2, 1, [&](RValue& result) { FindIndexOf(l, args[1], result); });
}
bool QuickDelete(RValue* args, int32_t argc, CManagedObject*) {
    int32_t position = 0;
    CDsList* l = argc == 2 && Ds_QuickIndex(args[1], &position) ? QuickList(args, argc, 2) : nullptr;
    if (l == nullptr) return false;
    return Ds_QuickAnswer(args, 2, 2, [&](RValue&) { l->Delete(position); });
}

}  // namespace

QuickCallFn DsList_QuickCallOf(BuiltinFn implementation) {
    // The match is by function address. The set forms that return a value are not listed, since
    // QuickSetAt answers undefined and would lose it; they get null and run as ordinary calls.
    if (implementation == F_ListSize) return QuickSize;
    if (implementation == F_ListEmpty) return QuickEmpty;
    if (implementation == F_ListAdd) return QuickAdd;
    if (implementation == F_ListInsert) return QuickInsert;
    if (implementation == F_ListSet) return QuickSetAt;
    if (implementation == F_ListReplace) return QuickReplace;
    if (implementation == F_ListFindValue) return QuickFindValue;
    if (implementation == F_ListFindIndex) return QuickFindIndex;
    if (implementation == F_ListDelete) return QuickDelete;
    return nullptr;
}

void Function_DsList_Register() {
    Function_Add("ds_list_create", F_ListCreate, 0);
    Function_Add("ds_list_destroy", F_ListDestroy, 1);
    Function_Add("ds_list_clear", F_ListClear, 1);
    Function_Add("ds_list_copy", F_ListCopy, 2);
    Function_Add("ds_list_size", F_ListSize, 1);
    Function_Add("ds_list_empty", F_ListEmpty, 1);
    // The open count of -1 lets a script add several values in one call, which AddTo and QuickAdd
    // both loop over.
    Function_Add("ds_list_add", F_ListAdd, -1);
    Function_Add("ds_list_insert", F_ListInsert, 3);
    Function_Add("ds_list_replace", F_ListReplace, 3);
    Function_Add("ds_list_delete", F_ListDelete, 2);
    Function_Add("ds_list_find_index", F_ListFindIndex, 2);
    Function_Add("ds_list_find_value", F_ListFindValue, 2);
    Function_Add("ds_list_is_map", F_ListIsMap, 2);
    Function_Add("ds_list_is_list", F_ListIsList, 2);
    Function_Add("ds_list_mark_as_list", F_ListMarkAsList, 2);
    Function_Add("ds_list_mark_as_map", F_ListMarkAsMap, 2);
    Function_Add("ds_list_sort", F_ListSort, 2);
    Function_Add("ds_list_shuffle", F_ListShuffle, 1);
    Function_Add("ds_list_write", F_ListWrite, 1);
    Function_Add("ds_list_read", F_ListRead, 2);
    Function_Add("ds_list_set", F_ListSet, 3);
    Function_Add("ds_list_set_pre", F_ListSetPre, 3);
    Function_Add("ds_list_set_post", F_ListSetPost, 3);
}
