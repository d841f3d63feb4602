/*
 * Builds the table of functions through which native extension libraries call back into the
 * runner. Extension_FillInterface clears the table and stores one entry per slot. The entries are
 * mostly small adapters that cast the library's handle types to the engine's, replace or refuse
 * null input, and pass the call on. Most are wrapped in Guard, which keeps an exception for the
 * library's caller and returns a neutral value. The sprite entries depend on hooks installed
 * through Extension_SetSpriteDownload, and option texts are cached in the option records, so that
 * the pointers handed out stay valid.
 */
#include "Files/Extension/Extension_Interface.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>

#include "Files/Base/Console.h"
#include "Files/Base/Paths.h"
#include "Files/Base/TextCoding.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Networking/Networking_Http.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Support/Support_DsEngineCalls.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// ---- Errors never cross library code ----
//
// A runner function the library calls may raise a run-time error (a wrong argument kind, a bad
// index, ReportRuntimeError itself). It is caught here and kept until the library has returned
// (Extension_Call.h); the library gets a neutral value meanwhile.
template <auto F>
struct Guard;

// Takes the function itself as a template argument, so every wrapped function gets its own static
// Call with the same parameters. Call is therefore a plain function pointer that fits a table slot
// without any context.
template <typename R, typename... A, R (*F)(A...)>
struct Guard<F> {
    static R Call(A... a) noexcept {
        try {
            return F(a...);
        } catch (...) {
            // The exception has to be captured inside the handler, while it is still the current
            // one. The library then gets R{}: false, 0 or a null pointer. A text getter that
            // raised thus returns null, not its own fallback text.
            Extension_KeepError(std::current_exception());
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }
};

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// Callers need only one null test: a null value and a value of another kind both give null. The
// mask removes the bits of kind that do not tell the type.
CManagedObject* StructOf(const RValue* value) {
    return value != nullptr && (value->kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? value->obj : nullptr;
}

// ---- Logging, messages and memory (slots 0 to 7) ----

void LogGeneral(const char* format, ...) {
    // Longer messages are cut: vsnprintf writes at most 1031 characters and the terminator.
    char text[1032];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    // The finished text goes through "%s", because a percent sign left in it would otherwise be
    // read as a format a second time.
    MainLogConsole.Output("%s", text);
}

// Formats in two passes so that no length limit applies: the first only measures, the second
// writes into a string of that size.
void LogOutput(const char* format, ...) {
    va_list args, measure;
    va_start(args, format);
    // vsnprintf uses up the list it is given, so the measuring pass needs a copy and args stays
    // fresh for the second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format != nullptr ? format : "", measure);
    va_end(measure);
    // For "%d" with 42 the length is 2: the string holds two characters and the second pass is
    // told 3, so its terminator falls on the string's own. A formatting error gives a negative
    // length and leaves the text empty.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    SecondLogConsole.Output("%s", text.c_str());
}

void SlotMessageBox(const char* text) { ShowMessageBox(text != nullptr ? text : ""); }

// Has its own catch because Guard matches only fixed parameter lists and cannot forward a variable
// one. The message is cut to 1023 characters.
void RaiseError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    try {
        ReportRuntimeError("%s", text);
    } catch (...) {
        // Returning normally lets the library's code run on to its end; the error reaches game
        // code only after that.
        Extension_KeepError(std::current_exception());
    }
}

void* SlotAlloc(size_t size) { return Memory_AllocChecked(size); }
void* SlotReAlloc(void* block, size_t size) { return MemoryManager::ReAlloc(block, size); }
void SlotFree(void* block) { MemoryManager::Free(block); }
// The copy is a new block that belongs to the caller; null gives null and allocates nothing.
char* Duplicate(const char* text) { return text != nullptr ? MemoryManager::DuplicateString(text) : nullptr; }

// ---- Arguments (slots 8 to 16, 93) ----

// A position outside the arguments reads as unset, which every getter refuses.
template <typename R, R (*Get)(int32_t, RValue*, int32_t)>
R Argument(RValue* args, int32_t index) {
    // A negative index becomes position 0 of zero arguments, so the getter finds nothing there. An
    // index that is too large is passed on with the true count: with two arguments, index 2
    // arrives as position 2 of 2 and is outside as well.
    return Get(index >= 0 ? Extension_ArgumentCountFor(args) : 0, args, index >= 0 ? index : 0);
}

// Returns the address of the argument itself, not a copy, so what the library does through it acts
// on the value it was called with.
RValue* ArgStruct(RValue* args, int32_t index) {
    const int32_t count = Extension_ArgumentCountFor(args);
    RValue* value = args != nullptr && index >= 0 && index < count ? &args[index] : nullptr;
    if (value != nullptr && (value->kind & RVALUE_KIND_MASK) == VALUE_OBJECT) return value;
    // The message counts from one, so a wrong value at index 0 is reported as argument 1.
    ReportRuntimeError("%s argument %d incorrect type (%s) expecting a struct (object)", Function_GetRunningName(),
                       index + 1, value != nullptr ? RValue_GetKindName(value) : "unset");
    return nullptr;
}

// ---- Values (slots 17 to 29, 71, 98) ----

bool ToBool(const RValue* v) { return RValue_ToBool(v); }
// A real is read straight from the value; other kinds take the conversion, whose errors Guard
// catches.
double AsReal(const RValue* v) { return (v->kind & RVALUE_KIND_MASK) == VALUE_REAL ? v->val : RValue_ToReal(v); }
int64_t ToPtr(const RValue* v) { return RValue_ToPtr(v); }
int64_t ToInt64(const RValue* v) { return RValue_ToInt64(v); }
int32_t ToInt32(const RValue* v) { return RValue_ToInt32(v); }
uint32_t SlotHash(const RValue* v) { return RValue_Hash32(v); }

void Assign(RValue* target, const RValue* source, CInstance* owner, int32_t index) {
    // The library's "no index" is the engine's.
    Variable_Assign(target, source, AsObject(owner), index == static_cast<int32_t>(0x80000000u) ? ARRAY_INDEX_NONE : index);
}

bool GetElement(RValue* result, RValue* array, CInstance* self, int32_t index, bool writing, bool grow) {
    return Array_GetElement(result, array, AsObject(self), index, writing, grow);
}

void SlotCopy(RValue* target, const RValue* source) { RValue_Assign(target, source); }
uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

// Frees what the value held first, then marks it undefined, so that a later read or free does not
// meet the released content.
void SlotClear(RValue* v) {
    RValue_Free(v);
    RValue_SetUndefined(v);
}

void SetString(RValue* v, const char* text) { RValue_SetString(v, text != nullptr ? text : ""); }

void SetRealArray(RValue* v, int32_t count, const double* reals) {
    // The old content must go before the union member is overwritten, or its reference would be
    // lost.
    RValue_Free(v);
    RefArray* array = RefArray_Create();
    array->owner = g_CurrentArrayOwner;
    // The array is attached to the value before it is filled, so each early return below still
    // leaves a proper array that the value owns. A count of zero or null reals gives an empty one.
    v->arr = array;
    v->flags = 0;
    v->kind = VALUE_ARRAY;
    if (count <= 0 || reals == nullptr) return;
    // RefArray_Grow is given the highest index needed, not the length: three reals pass 2. If it
    // fails, nothing is written.
    if (!RefArray_Grow(array, count - 1)) return;
    for (int32_t i = 0; i < count; ++i) RValue_SetReal(&array->items[i], reals[i]);
}

const char* KindName(const RValue* v) { return RValue_GetKindName(v); }

// The result -1 means "not an array" and so differs from 0, the length of an empty one.
int32_t ArrayLength(const RValue* v) {
    return v != nullptr && (v->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && v->arr != nullptr ? v->arr->length : -1;
}

// ---- Functions of the game (slots 30, 32) ----

int32_t FindFunctionIndex(const char* name) { return Script_FindFunctionIndex(name); }
bool FindFunction(const char* name, int32_t* index) { return Function_Find(name, index); }

// ---- HTTP and sprites from the web (slots 33 to 38) ----

void HttpGet(const char* url, XQHttpCompletion completion, XQHttpCleanup cleanup, void* context) {
    // The library's callback types are the engine's under other names, so they are only cast. The
    // request the library receives in them is an AsyncRequest behind the XQHttpRequest pointer,
    // which SpriteComplete and SpriteCleanup cast back.
    Http_Get(url, reinterpret_cast<AsyncEventCallback>(completion), reinterpret_cast<AsyncCleanupCallback>(cleanup),
             context);
}

void HttpPost(const char* url, const char* body, XQHttpCompletion completion, XQHttpCleanup cleanup, void* context) {
    // A null body is sent as an empty text, whereas HttpRequestSlot passes its body on as it is.
    Http_Post(url, body != nullptr ? body : "", reinterpret_cast<AsyncEventCallback>(completion),
              reinterpret_cast<AsyncCleanupCallback>(cleanup), context);
}

// A body size below zero means the body is a text of its own length, as the request itself reads it.
void HttpRequestSlot(const char* url, const char* method, const char* headers, const void* body,
                     XQHttpCompletion completion, XQHttpCleanup cleanup, void* context, int32_t bodySize) {
    Http_Request(url, method, headers, static_cast<const uint8_t*>(body), bodySize,
                 reinterpret_cast<AsyncEventCallback>(completion), reinterpret_cast<AsyncCleanupCallback>(cleanup),
                 context, false);
}

// Keeps the hooks in a local static, built on first use, so they can be installed during start-up
// whatever the order of other static objects. The reference lets Extension_SetSpriteDownload
// replace them in place.
ExtensionSpriteDownload& SpriteDownload() {
    static ExtensionSpriteDownload download;
    return download;
}

void* SpriteBegin(int32_t* sprite, int32_t xOrigin, int32_t yOrigin, int32_t frames, int32_t flags) {
    // Without a begin hook the library gets sprite -1 and a null context. SpriteComplete takes
    // that null context as the sign that nothing was begun.
    if (SpriteDownload().begin == nullptr) {
        if (sprite != nullptr) *sprite = -1;
        return nullptr;
    }
    // The hook writes to a local that starts at -1, so it always has a valid place to write, even
    // when the library passed null for sprite.
    int32_t index = -1;
    void* context = SpriteDownload().begin(&index, xOrigin, yOrigin, frames, flags);
    if (sprite != nullptr) *sprite = index;
    return context;
}

int32_t SpriteComplete(XQHttpRequest* request, void* context, int32_t* map) {
    // Both outputs report failure here: the map becomes -1 and so does the returned value.
    if (SpriteDownload().complete == nullptr || context == nullptr) {
        if (map != nullptr) *map = -1;
        return -1;
    }
    return SpriteDownload().complete(reinterpret_cast<AsyncRequest*>(request), context, map);
}

void SpriteCleanup(XQHttpRequest* request) {
    // A request without userData carries nothing for the hook to release, so it is passed over.
    if (SpriteDownload().cleanup != nullptr && request != nullptr &&
        reinterpret_cast<AsyncRequest*>(request)->userData != nullptr)
        SpriteDownload().cleanup(reinterpret_cast<AsyncRequest*>(request));
}

// ---- Time and locks (slots 39 to 44) ----

int64_t SlotTime() { return Timing_Time(); }
// Caps the wait at 3000000, so a request for 10000000 sleeps only 3000000; smaller values go
// through unchanged.
void SlotSleep(int64_t micros) { Timing_Sleep(micros > 3000000 ? 3000000 : micros, false); }

// The mutex is recursive, so a thread that already holds the lock may enter it again. It must then
// leave as many times as it entered, on that same thread.
XQLock* LockCreate() { return reinterpret_cast<XQLock*>(new std::recursive_mutex()); }
void LockDestroy(XQLock* lock) { delete reinterpret_cast<std::recursive_mutex*>(lock); }
// A null lock is ignored here and in LockLeave, so a library whose lock was never created runs on
// without locking.
void LockEnter(XQLock* lock) {
    if (lock != nullptr) reinterpret_cast<std::recursive_mutex*>(lock)->lock();
}
void LockLeave(XQLock* lock) {
    if (lock != nullptr) reinterpret_cast<std::recursive_mutex*>(lock)->unlock();
}

// ---- Asynchronous events, maps and lists (slots 45 to 50, 56 to 60, 66, 72 to 74) ----

void PostEvent(int32_t map, int32_t subtype) { PostAsyncEvent(map, subtype); }
void PostEventWithBuffer(int32_t map, int32_t buffer, int32_t subtype) { PostAsyncEventWithBuffer(map, buffer, subtype); }
bool MapAddReal(int32_t map, const char* key, double value) { return key != nullptr && DsMapAddNumber(map, key, value); }
bool MapAddString(int32_t map, const char* key, const char* value) {
    return key != nullptr && DsMapAddString(map, key, value);
}

// Adds the value under a copy of the key unless the key is there; false without a map or key.
bool MapAdd(int32_t index, const char* key, const RValue& value) {
    if (key == nullptr) return false;
    // Held from the lookup to the end of the insertion, so that the map found cannot be removed by
    // another holder of this lock in between.
    DsMutexScope hold;
    CDsMap* map = FindDsMap(index);
    if (map == nullptr) return false;
    RValue k;
    k.flags = 0;
    RValue_InitString(&k, key);
    const bool added = map->Add(k, value);
    // The entry has its own copy of the key, so the temporary one must be freed whether or not the
    // value was added.
    RValue_Free(&k);
    return added;
}

// Builds the value by hand; it holds a plain number and so needs no free afterwards. The result is
// false for a null key, an unknown map or a key already present.
bool MapAddInt64(int32_t map, const char* key, int64_t value) {
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return MapAdd(map, key, v);
}

void MapAddBool(int32_t map, const char* key, bool value) {
    RValue v;
    // A bool is stored as the real 1.0 or 0.0 and only its kind marks it as a bool, which is why
    // OptionReal can read both kinds from the same member.
    v.val = value ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    MapAdd(map, key, v);
}

void MapAddValue(int32_t map, const char* key, const RValue* value) {
    if (value != nullptr) MapAdd(map, key, *value);
}

void MapDestroy(int32_t map) { DestroyDsMap(map); }
int32_t ListCreate() { return DsList_Create(); }
// Unlike the adders above, which refuse a null key, this one files the list under the empty key.
void MapAddList(int32_t map, const char* key, int32_t list) { DsMap_AddList(map, key != nullptr ? key : "", list); }
void ListAddMap(int32_t list, int32_t map) { DsList_AddMap(list, map); }
void MapClear(int32_t map) { DsMap_Clear(map); }
void ListClear(int32_t list) { DsList_Clear(list); }
void ListAddInt64(int32_t list, int64_t value) { DsList_AddInt64(list, value); }

// ---- Buffers (slots 51 to 53, 85 to 87) ----

bool BufferCopyOut(int32_t index, void** block, int32_t* size) {
    // The lock covers the lookup and the copy, so the buffer cannot be resized or deleted by
    // another holder of the mutex while its bytes are read.
    CMutexLock hold(BufferMutex());
    IBuffer* buffer = Buffer_GetLocked(index);
    if (buffer == nullptr) return false;
    // Never copies beyond the allocation: a used size of 100 in a buffer of 64 copies 64. An empty
    // buffer still succeeds, with a null block and size 0.
    const int32_t used = buffer->m_usedSize > 0 ? std::min(buffer->m_usedSize, buffer->m_size) : 0;
    void* copy = nullptr;
    if (used > 0) {
        // The caller owns this block and gives it back through the table's Memory_Free, which
        // leads to the same memory manager.
        copy = MemoryManager::AllocChecked(static_cast<size_t>(used), __FILE__, __LINE__, false);
        std::memcpy(copy, buffer->m_data, static_cast<size_t>(used));
    }
    // A caller that wants only the size may pass null for block; the copy is then freed at once,
    // as nobody else could free it.
    if (block != nullptr) *block = copy;
    else MemoryManager::Free(copy);
    if (size != nullptr) *size = used;
    return true;
}

int32_t BufferCopyIn(int32_t index, int32_t offset, const void* data, int32_t size, bool grow, bool wrap) {
    // Nothing to copy counts as a failure and gives -1, the same answer as an unknown buffer.
    if (data == nullptr || size <= 0) return -1;
    CMutexLock hold(BufferMutex());
    IBuffer* buffer = Buffer_GetLocked(index);
    if (buffer == nullptr) return -1;
    return CopyMemoryToBuffer(buffer, static_cast<const uint8_t*>(data), size, 0, size, offset, grow, wrap, false);
}

int32_t BufferCreate(int32_t size, int32_t type, int32_t alignment) { return CreateBufferOfType(size, type, alignment); }
XQBuffer* BufferGet(int32_t index) { return reinterpret_cast<XQBuffer*>(Buffer_Get(index)); }
int32_t BufferCursor(XQBuffer* buffer) {
    return buffer != nullptr ? reinterpret_cast<IBuffer*>(buffer)->m_cursor : 0;
}
// Hands out the buffer's own memory, not a copy as BufferCopyOut does, so the pointer is good only
// while the buffer keeps that memory.
void* BufferData(XQBuffer* buffer) { return buffer != nullptr ? reinterpret_cast<IBuffer*>(buffer)->m_data : nullptr; }

// ---- Files and paths (slots 61 to 65, 67 to 70, 81 to 84, 88) ----

bool BundleFileExists(const char* name) { return name != nullptr && LoadSave_BundleFileExists(name); }

// The resolved path into the caller's buffer, which must hold it whole.
bool PathInto(int (*resolve)(std::string&, const char*), char* out, size_t size, const char* name) {
    // Emptied first, so that after any failure the caller's buffer still holds a terminated text.
    if (out != nullptr && size > 0) out[0] = '\0';
    std::string path;
    if (name == nullptr || resolve(path, name) != 0 || path.empty()) return false;
    // The size has to exceed the path's length to leave room for the terminator: a path of 10
    // characters needs 11. A path that does not fit is refused, not cut.
    if (out == nullptr || path.size() >= size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool BundlePathOk(char* out, size_t size, const char* name) { return PathInto(LoadSave_BundlePath, out, size, name); }
bool SavePathOk(char* out, size_t size, const char* name) { return PathInto(LoadSave_SavePath, out, size, name); }

// The name is first resolved to its place in the save area, and a name that does not resolve
// counts as a missing file.
bool SaveFileExists(const char* name) {
    std::string path;
    return name != nullptr && LoadSave_SavePath(path, name) == 0 && !path.empty() && LoadSave_FileExists(path.c_str());
}

bool EncodeBase64(const void* data, size_t length, char* out, size_t size) {
    // Each started group of 3 bytes becomes 4 characters, and the test asks for 4 more to hold the
    // terminator. For 4 bytes, (4 + 2) / 3 is 2 groups, so size must be at least 12. The check for
    // size < 4 comes first because size / 4 - 1 would otherwise wrap around to a huge number.
    if (out == nullptr || size < 4 || size / 4 - 1 < (length + 2) / 3) return false;
    // Null data is accepted only together with length 0.
    if (data == nullptr && length > 0) return false;
    base64_encode(data, length, out, size);
    return true;
}

// Adds the path only when no listed prefix covers it yet, so repeated calls do not lengthen the
// list. ReadAdd, by contrast, adds without looking.
void AddPrefix(PermittedPaths list, const char* path) {
    if (path != nullptr && !PermittedPathList_HasPrefixFor(list, path)) PermittedPathList_Add(list, path, true);
}
void AddExact(PermittedPaths list, const char* path) {
    if (path != nullptr && !PermittedPathList_Matches(list, path)) PermittedPathList_Add(list, path, false);
}
void ReadAddPrefix(const char* path) { AddPrefix(PermittedPaths::Readable, path); }
void ReadAddExact(const char* path) { AddExact(PermittedPaths::Readable, path); }
void WriteAddPrefix(const char* path) { AddPrefix(PermittedPaths::Writable, path); }
void WriteAddExact(const char* path) { AddExact(PermittedPaths::Writable, path); }
bool ReadHasPrefixFor(const char* path) { return PermittedPathList_HasPrefixFor(PermittedPaths::Readable, path); }
bool WriteAllows(const char* path) { return PermittedPathList_Matches(PermittedPaths::Writable, path); }
void ReadAdd(const char* path, bool prefix) { PermittedPathList_Add(PermittedPaths::Readable, path, prefix); }
bool DirectoryExists(const char* path) { return path != nullptr && Directory_Exists(path); }

const char* SavePrePend() {
    // The text stays where it is for as long as the save area does not change.
    static std::string prefix;
    const std::string now = Win32_GetSavePrePend();
    // Assigning may move the characters, so it is done only on a real change; a pointer handed out
    // earlier is good until then.
    if (now != prefix) prefix = now;
    return prefix.c_str();
}

// ---- Structs (slots 75 to 80, 89 to 92) ----

void StructCreate(RValue* out) {
    // Releases what the target held, so it must already be an initialised value, not raw memory.
    RValue_Free(out);
    out->obj = Struct_NewPlain();
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

// A target that is no struct, or a null name, is passed over silently here and in the adders
// below; the library gets no error and no result to test.
void StructAddBool(RValue* target, const char* name, bool value) {
    if (CManagedObject* o = StructOf(target); o != nullptr && name != nullptr) Struct_SetBool(o, name, value);
}
void StructAddReal(RValue* target, const char* name, double value) {
    if (CManagedObject* o = StructOf(target); o != nullptr && name != nullptr) Struct_SetReal(o, name, value);
}
void StructAddInt(RValue* target, const char* name, int32_t value) {
    if (CManagedObject* o = StructOf(target); o != nullptr && name != nullptr) Struct_SetInt(o, name, value, 0);
}
void StructAddValue(RValue* target, const char* name, const RValue* value) {
    if (CManagedObject* o = StructOf(target); o != nullptr && name != nullptr && value != nullptr)
        Struct_SetValue(o, name, value, 0);
}
void StructAddString(RValue* target, const char* name, const char* text) {
    // A null text still adds the member, as an empty text, whereas StructAddValue skips a null
    // value altogether.
    if (CManagedObject* o = StructOf(target); o != nullptr && name != nullptr) Struct_SetString(o, name, text != nullptr ? text : "");
}
void StructAddInt64(RValue* target, const char* name, int64_t value) {
    if (CManagedObject* o = StructOf(target); o != nullptr && name != nullptr) Struct_SetInt64(o, name, value);
}

RValue* StructMember(RValue* target, const char* name) {
    CManagedObject* o = StructOf(target);
    if (o == nullptr || name == nullptr) return nullptr;
    const int32_t* slot = Variable_FindNameEntry(name);
    // A name without a slot number gives null and leaves the struct untouched.
    if (slot == nullptr || *slot == -1) return nullptr;
    // The slot number belongs to the name, not to this struct, so a result other than null does
    // not prove that the struct had the member before the call.
    return o->FindOrAddSlot(*slot);
}

// On entry *count is the room in names, on return the number stored, while the result is the full
// number of members. With 5 members and room for 3, it stores 3 and returns 5. Passing null for
// names stores nothing and still returns 5, which lets a library size its array first.
int32_t StructMemberNames(RValue* target, const char** names, int32_t* count) {
    CManagedObject* o = StructOf(target);
    const PropertyMap* map = o != nullptr ? o->properties : nullptr;
    const int32_t room = count != nullptr && names != nullptr ? *count : 0;
    int32_t stored = 0;
    // Walks every position of the map, since occupied ones may have gaps between them. The names
    // come in the map's order.
    for (int i = 0; map != nullptr && i < map->Capacity(); ++i) {
        if (!map->IsOccupied(i) || stored >= room) continue;
        names[stored++] = Variable_GetName(map->KeyAt(i));
    }
    if (count != nullptr) *count = stored;
    return map != nullptr ? map->Count() : 0;
}

// ---- Extension options and game information (slots 94 to 97, 99) ----

void OptionGet(RValue* result, const char* extension, const char* option) {
    if (result != nullptr) Extension_GetOptionValueByName(result, extension, option);
}

// Gives the option record itself, which OptionString needs to keep its text there. The name must
// match exactly, and the first of several equal names wins.
ExtensionOption* FindOption(const char* extension, const char* option) {
    ExtensionPackage* p = Extension_Package(Extension_FindByName(extension));
    if (p == nullptr || option == nullptr) return nullptr;
    for (ExtensionOption& o : p->options)
        if (ExtensionText_Is(o.name, option)) return &o;
    return nullptr;
}

const char* OptionString(const char* extension, const char* option) {
    ExtensionOption* o = FindOption(extension, option);
    if (o == nullptr) return "undefined";
    // Only the first request converts the value; later ones return the same pointer. If the
    // conversion raises, nothing is kept and the next request tries again.
    if (!o->text) {
        RValue value;
        RValue_SetUndefined(&value);
        Extension_GetOptionValueByName(&value, extension, option);
        // The text form game code would see, kept with the option for as long as it lives.
        const char* text = Arg_GetString(1, &value, 0);
        // The copy has to be made before the value is freed, because the text may belong to the
        // value.
        o->text = std::string(text != nullptr ? text : "");
        RValue_Free(&value);
    }
    return o->text->c_str();
}

double OptionReal(const char* extension, const char* option) {
    RValue value;
    // Starts as undefined, so an option that yields no value falls to the default case and reads
    // as 0.0.
    RValue_SetUndefined(&value);
    Extension_GetOptionValueByName(&value, extension, option);
    double real = 0.0;
    switch (value.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: real = value.val; break;
    // Reads the number at the start of the text: "12.5px" gives 12.5, and a text without a leading
    // number gives 0.
    case VALUE_STRING: real = std::strtod(RValue_GetText(&value) != nullptr ? RValue_GetText(&value) : "", nullptr); break;
    default: break;
    }
    RValue_Free(&value);
    return real;
}

// The comparison is needed because the masked result 0x10000 does not fit in eight bits; cast
// directly to uint8_t it would become 0.
uint8_t FlagBit16() { return (GameData_Loaded().header.infoFlags & 0x10000u) != 0 ? 1 : 0; }

// Tells two cases apart: "undefined" for an unknown extension, and an empty text for a package
// that declares no version.
const char* VersionText(const char* extension) {
    const ExtensionPackage* p = Extension_Package(Extension_FindByName(extension));
    if (p == nullptr) return "undefined";
    return p->version ? p->version->c_str() : "";
}

// The table carries the address of this byte, so all libraries given the table share it, and
// static storage keeps that address valid.
uint8_t g_libraryFlag = 0;

}  // namespace

// The sprite functions look the hooks up at each call, so this may run after a table has been
// filled and still takes effect there.
void Extension_SetSpriteDownload(const ExtensionSpriteDownload& download) { SpriteDownload() = download; }

ExtensionCallbacks Extension_Callbacks() {
    // The members are filled by position, so this order must follow their declaration in
    // ExtensionCallbacks.
    return ExtensionCallbacks{&Guard<PostEvent>::Call, &CreateDsMap, &Guard<MapAddReal>::Call,
                              &Guard<MapAddString>::Call};
}

void Extension_FillInterface(XQRunnerInterface* t) {
    *t = XQRunnerInterface{};
    // The two log functions and RaiseError take variable arguments, which Guard cannot wrap, so
    // they are stored directly.
    t->Log_GeneralPrintf = LogGeneral;
    t->Log_OutputPrintf = LogOutput;
    t->ShowMessageBox = Guard<SlotMessageBox>::Call;
    t->ReportRuntimeError = RaiseError;
    t->Memory_AllocChecked = Guard<SlotAlloc>::Call;
    t->Memory_ReAlloc = Guard<SlotReAlloc>::Call;
    t->Memory_Free = Guard<SlotFree>::Call;
    t->String_Duplicate = Guard<Duplicate>::Call;
    // Two layers work together for the argument getters: Argument limits the index to what the
    // library was handed, and Guard catches the error a getter raises for a bad one.
    t->Arg_GetBool = Guard<Argument<bool, Arg_GetBool>>::Call;
    t->Arg_GetFloat = Guard<Argument<float, Arg_GetFloat>>::Call;
    t->Arg_GetReal = Guard<Argument<double, Arg_GetReal>>::Call;
    t->Arg_GetInt32 = Guard<Argument<int32_t, Arg_GetInt32>>::Call;
    t->Arg_GetUInt32 = Guard<Argument<uint32_t, Arg_GetUInt32>>::Call;
    t->Arg_GetInt64 = Guard<Argument<int64_t, Arg_GetInt64>>::Call;
    t->Arg_GetPtr = Guard<Argument<void*, Arg_GetPtr>>::Call;
    t->Arg_GetNumberOrPtr = Guard<Argument<int64_t, Arg_GetNumberOrPtr>>::Call;
    t->Arg_GetString = Guard<Argument<const char*, Arg_GetString>>::Call;
    t->RValue_ToBool = Guard<ToBool>::Call;
    t->RValue_AsReal = Guard<AsReal>::Call;
    t->RValue_ToPtr = Guard<ToPtr>::Call;
    t->RValue_ToInt64 = Guard<ToInt64>::Call;
    t->RValue_ToInt32 = Guard<ToInt32>::Call;
    t->RValue_Hash = Guard<SlotHash>::Call;
    t->Variable_Assign = Guard<Assign>::Call;
    t->Array_GetElement = Guard<GetElement>::Call;
    t->RValue_Copy = Guard<SlotCopy>::Call;
    t->RValue_GetKind = Guard<KindOf>::Call;
    t->RValue_Clear = Guard<SlotClear>::Call;
    t->RValue_SetString = Guard<SetString>::Call;
    t->RValue_SetRealArray = Guard<SetRealArray>::Call;
    t->Script_FindFunctionIndex = Guard<FindFunctionIndex>::Call;
    // Stays null and keeps its place, so that the slots after it do not shift for libraries that
    // find them by position.
    t->reserved31 = nullptr;
    t->Function_Find = Guard<FindFunction>::Call;
    t->Http_Get = Guard<HttpGet>::Call;
    t->Http_Post = Guard<HttpPost>::Call;
    t->Http_Request = Guard<HttpRequestSlot>::Call;
    t->SpriteDownload_Complete = Guard<SpriteComplete>::Call;
    t->SpriteDownload_Cleanup = Guard<SpriteCleanup>::Call;
    t->SpriteDownload_Begin = Guard<SpriteBegin>::Call;
    t->Timing_Time = Guard<SlotTime>::Call;
    t->Timing_Sleep = Guard<SlotSleep>::Call;
    t->Lock_Create = Guard<LockCreate>::Call;
    t->Lock_Destroy = Guard<LockDestroy>::Call;
    t->Lock_Enter = Guard<LockEnter>::Call;
    t->Lock_Leave = Guard<LockLeave>::Call;
    t->PostAsyncEvent = Guard<PostEvent>::Call;
    t->PostAsyncEventWithBuffer = Guard<PostEventWithBuffer>::Call;
    t->CreateDsMap = &CreateDsMap;
    t->DsMapAddReal = Guard<MapAddReal>::Call;
    t->DsMapAddString = Guard<MapAddString>::Call;
    t->DsMapAddInt64 = Guard<MapAddInt64>::Call;
    t->Buffer_CopyOut = Guard<BufferCopyOut>::Call;
    t->Buffer_CopyIn = Guard<BufferCopyIn>::Call;
    t->Buffer_Create = Guard<BufferCreate>::Call;
    // This slot and the next hold addresses of data, not functions, so a library sees the current
    // value at each read.
    t->libraryFlag = &g_libraryFlag;
    t->asyncRequestIdCounter = reinterpret_cast<int32_t*>(AsyncRequest_IdCounter());
    t->DsListCreate = Guard<ListCreate>::Call;
    t->DsMapAddList = Guard<MapAddList>::Call;
    t->DsListAddMap = Guard<ListAddMap>::Call;
    t->DsMapClear = Guard<MapClear>::Call;
    t->DsListClear = Guard<ListClear>::Call;
    t->LoadSave_BundleFileExists = Guard<BundleFileExists>::Call;
    t->LoadSave_BundlePathOk = Guard<BundlePathOk>::Call;
    t->LoadSave_SaveFileExists = Guard<SaveFileExists>::Call;
    t->LoadSave_SavePathOk = Guard<SavePathOk>::Call;
    t->Base64_EncodeChecked = Guard<EncodeBase64>::Call;
    t->DsListAddInt64 = Guard<ListAddInt64>::Call;
    t->ReadList_AddPrefix = Guard<ReadAddPrefix>::Call;
    t->ReadList_AddExact = Guard<ReadAddExact>::Call;
    t->WriteList_AddPrefix = Guard<WriteAddPrefix>::Call;
    t->WriteList_AddExact = Guard<WriteAddExact>::Call;
    t->RValue_GetKindName = Guard<KindName>::Call;
    t->DsMapAddBool = Guard<MapAddBool>::Call;
    t->DsMapAddValue = Guard<MapAddValue>::Call;
    t->DsMapDestroyLocked = Guard<MapDestroy>::Call;
    t->Struct_CreateEmpty = Guard<StructCreate>::Call;
    t->Struct_AddBool = Guard<StructAddBool>::Call;
    t->Struct_AddReal = Guard<StructAddReal>::Call;
    t->Struct_AddInt = Guard<StructAddInt>::Call;
    t->Struct_AddValue = Guard<StructAddValue>::Call;
    t->Struct_AddString = Guard<StructAddString>::Call;
    t->ReadList_HasPrefixFor = Guard<ReadHasPrefixFor>::Call;
    t->WriteList_Allows = Guard<WriteAllows>::Call;
    t->ReadList_Add = Guard<ReadAdd>::Call;
    t->Directory_Exists = Guard<DirectoryExists>::Call;
    t->Buffer_Get = Guard<BufferGet>::Call;
    t->Buffer_GetCursor = Guard<BufferCursor>::Call;
    t->Buffer_GetData = Guard<BufferData>::Call;
    t->Win32_GetSavePrePend = Guard<SavePrePend>::Call;
    // Shares its function with Struct_AddInt, so a change to StructAddInt affects both slots.
    t->Struct_AddInt32 = Guard<StructAddInt>::Call;
    t->Struct_AddInt64 = Guard<StructAddInt64>::Call;
    t->Struct_GetMember = Guard<StructMember>::Call;
    t->Struct_GetMemberNames = Guard<StructMemberNames>::Call;
    t->Arg_GetStruct = Guard<ArgStruct>::Call;
    t->ExtensionOption_Get = Guard<OptionGet>::Call;
    t->ExtensionOption_GetString = Guard<OptionString>::Call;
    t->ExtensionOption_GetReal = Guard<OptionReal>::Call;
    t->GameInfo_GetFlagBit16 = Guard<FlagBit16>::Call;
    t->RValue_ArrayLength = Guard<ArrayLength>::Call;
    t->Extension_GetVersionText = Guard<VersionText>::Call;
}
