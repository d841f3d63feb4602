// The ds_list built-ins.
#include "Files/Base/Console.h"
#include "Files/Function/Function_DsCommon.h"

namespace {

CDsList* List(int32_t argc, RValue* args, int32_t i, int32_t* index = nullptr) {
    return Ds_Arg(g_DsListPool, REFTYPE_DS_LIST, argc, args, i, index);
}

DS_BUILTIN(F_ListCreate) {
    DsMutexScope hold;
    const int32_t index = g_DsListPool.Alloc();
    g_DsListPool.Set(index, new CDsList());
    Ds_ResultRef(result, REFTYPE_DS_LIST, index);
}
DS_BUILTIN(F_ListDestroy) {
    // An empty slot inside the pool is accepted: destroying twice is harmless.
    const int32_t index = Ds_ArgIndexInRange(g_DsListPool, REFTYPE_DS_LIST, argc, args, 0);
    DsMutexScope hold;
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
DS_BUILTIN(F_ListSize) {
    if (CDsList* l = List(argc, args, 0)) Ds_ResultReal(result, l->count);
}
DS_BUILTIN(F_ListEmpty) {
    if (CDsList* l = List(argc, args, 0)) Ds_ResultReal(result, l->IsEmpty() ? 1 : 0);
}
DS_BUILTIN(F_ListAdd) {
    if (CDsList* l = List(argc, args, 0))
        for (int32_t i = 1; i < argc; ++i) l->Add(args[i]);
}
DS_BUILTIN(F_ListInsert) {
    if (CDsList* l = List(argc, args, 0)) l->Insert(Arg_GetInt32(argc, args, 1), args[2]);
}
DS_BUILTIN(F_ListSet) {
    int32_t index = -1;
    CDsList* l = List(argc, args, 0, &index);
    if (l == nullptr) return;
    const int32_t position = Arg_GetInt32(argc, args, 1);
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
    Ds_CopyOut(&result, args[2]);
}
DS_BUILTIN(F_ListSetPost) {
    CDsList* l = List(argc, args, 0);
    if (l == nullptr) return;
    // The slot's old content as stored, marks included.
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    l->Set(Arg_GetInt32(argc, args, 1), args[2], &result);
}
DS_BUILTIN(F_ListReplace) {
    if (CDsList* l = List(argc, args, 0)) l->Replace(Arg_GetInt32(argc, args, 1), args[2]);
}
DS_BUILTIN(F_ListDelete) {
    if (CDsList* l = List(argc, args, 0)) l->Delete(Arg_GetInt32(argc, args, 1));
}
DS_BUILTIN(F_ListFindIndex) {
    if (CDsList* l = List(argc, args, 0)) Ds_ResultReal(result, l->FindIndex(args[1]));
}
DS_BUILTIN(F_ListFindValue) {
    Ds_ResultUndefined(result);
    CDsList* l = List(argc, args, 0);
    if (RValue* item = l ? l->GetItem(Arg_GetInt32(argc, args, 1)) : nullptr) Ds_CopyOut(&result, *item);
}

void IsMarked(RValue& result, int32_t argc, RValue* args, uint32_t mark) {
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
        Ds_ResultReal(result, -1);
        return;
    }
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
    if ((args[1].kind & RVALUE_KIND_MASK) == VALUE_STRING && RValue_GetText(&args[1]) == nullptr) return;
    const bool legacy = argc == 3 && Arg_GetInt32(argc, args, 2) > 0;
    l->ReadFromString(Arg_GetString(argc, args, 1), legacy);
}

}  // namespace

void Function_DsList_Register() {
    Function_Add("ds_list_create", F_ListCreate, 0);
    Function_Add("ds_list_destroy", F_ListDestroy, 1);
    Function_Add("ds_list_clear", F_ListClear, 1);
    Function_Add("ds_list_copy", F_ListCopy, 2);
    Function_Add("ds_list_size", F_ListSize, 1);
    Function_Add("ds_list_empty", F_ListEmpty, 1);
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
