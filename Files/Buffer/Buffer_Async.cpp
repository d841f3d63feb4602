/*
 * Saves buffers to files and loads them back through AsyncRequest objects. Queue copies a save's
 * bytes at once, while a load takes a reference on its buffer; BufferAsync_Work does the file
 * access and marks the request complete, and BufferAsync_Event, the default callback, returns the
 * references and builds the result map. While a group is open, group-mode items gather in g_group
 * until BufferAsync_GroupEnd sends them as one request, either all saves or all loads.
 */
#include "Files/Buffer/Buffer_Async.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kSaveLoadEvent = 72;

// At most one of the two lists holds items, because Queue refuses to mix them. The lists own their
// items through raw pointers until a request takes them over, so overwriting this state frees
// nothing.
struct GroupState {
    bool open = false;
    std::string name;
    BufferAsyncItem* pendingSaves = nullptr;
    BufferAsyncItem* pendingLoads = nullptr;
};
GroupState g_group;

int32_t CountItems(const BufferAsyncItem* items) {
    int32_t n = 0;
    for (; items != nullptr; items = items->next) ++n;
    return n;
}

// Relative unless it starts with a drive ("C:\", "C:/"), a separator or "\\?\".
bool IsRelative(const std::string& name) {
    if (name.size() < 3) return true;
    if (name[1] == ':' && (name[2] == '\\' || name[2] == '/')) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    return name.compare(0, 4, "\\\\?\\") != 0;
}

// An absolute name, an empty base or a request without a group name leaves the name as it is;
// otherwise "default" and "a.sav" give "default/a.sav".
std::string InGroup(const std::string& base, const std::string& name, bool noGroupDirectory) {
    if (IsRelative(name) && !base.empty() && !noGroupDirectory) return base + "/" + name;
    return name;
}

// The file's bytes from the first place that has it: the save area, then the game's files, under
// the group path; then the same for the bare name. Null when none can be read.
uint8_t* ReadForLoad(const std::string& path, const std::string& name, int32_t* length) {
    std::string resolved;
    for (const std::string* candidate : {&path, &name}) {
        LoadSave_SavePath(resolved, candidate->c_str());
        // A file present in the save area ends the search even if reading it fails, whereas a
        // failed read from the game's files goes on to the next candidate. The caller frees the
        // returned bytes with MEM_FREE.
        if (!resolved.empty() && LoadSave_FileExists(resolved.c_str())) return LoadSave_ReadFile(resolved.c_str(), length);
        LoadSave_BundlePath(resolved, candidate->c_str());
        if (resolved.empty()) continue;
        if (uint8_t* bytes = LoadSave_ReadFile(resolved.c_str(), length)) return bytes;
    }
    return nullptr;
}

void CopyIntoBuffer(const BufferAsyncItem& item, const uint8_t* bytes, int32_t length) {
    IBuffer* b = Buffer_Get(item.bufferId);
    if (b == nullptr || length <= 0) return;
    // A negative size means the whole file, and a larger size is cut to the file's length. The
    // 64-bit type keeps p + count from overflowing.
    int64_t count = item.size < 0 ? length : (item.size < length ? item.size : length);
    const int64_t p = item.offset > 0 ? item.offset : 0;
    if (b->m_type == BUFFER_GROW) {
        // A growing buffer is enlarged to fit, but a range past the maximum is dropped whole
        // rather than shortened. The size is tested again after Resize, so the copy runs only if
        // the room is really there.
        if (p + count > kBufferMaxSize) return;
        if (b->m_size < p + count) b->Resize(static_cast<int32_t>(p + count));
        if (b->m_size < p + count) return;
    } else {
        if (b->m_size < 1 || p >= b->m_size) return;
        // Other types keep their size and take what fits: 100 bytes at offset 10 of a 64-byte
        // buffer become 54.
        if (count > b->m_size - p) count = b->m_size - p;
    }
    std::memcpy(b->m_data + p, bytes, static_cast<size_t>(count));
    b->MarkUsed(p + count);
}

// Balances the one Buffer_AddRef that Queue makes for each load item, so it must run exactly once
// per item, either from BufferAsync_Event or from DropLoadItems.
void ReleaseLoadReference(int32_t id) {
    if (id < 0 || id >= Buffer_Capacity()) {
        MainLogConsole.Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", id);
    } else if (!Buffer_Release(id)) {
        MainLogConsole.Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", id);
    }
}

// The items of a load that will not run give back the references their buffers took.
void DropLoadItems(BufferAsyncItem* items) {
    for (BufferAsyncItem* i = items; i != nullptr; i = i->next) ReleaseLoadReference(i->bufferId);
    BufferAsyncItem_FreeList(items);
}

// Returns the request's id or -1. An item that joins an open group also gives -1, so that value
// alone does not mean failure.
int32_t Queue(bool save, int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
              AsyncEventCallback callback, void* userPointer, void* userData, bool groupMode, const char* groupName) {
    if (groupMode && (save ? g_group.pendingLoads : g_group.pendingSaves) != nullptr) {
        ReportRuntimeError("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* b = Buffer_Get(bufferId);
    if (b == nullptr) {
        ReportRuntimeError("Illegal Buffer Index %d", bufferId);
        return -1;
    }
    auto* item = new BufferAsyncItem;
    item->bufferId = bufferId;
    item->fileName = fileName ? fileName : "";
    item->userPointer = userPointer;
    if (save) {
        const int32_t used = b->m_usedSize;
        const int32_t d = offset < 0 ? 0 : (offset > used ? used : offset);
        // Clamps the range to the used bytes: with 100 used, offset 90 and size 50 save 10 bytes,
        // and offset 120 saves none. The bytes are copied now, so later changes to the buffer do
        // not reach the file.
        const int32_t n = (size < 0 || static_cast<int64_t>(d) + size > used) ? used - d : size;
        if (n > 0) {
            item->bytes = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(n)));
            std::memcpy(item->bytes, b->m_data + d, static_cast<size_t>(n));
        }
        item->size = n;
        item->offset = d;
    } else {
        // The reference is held until the load has finished or is dropped. Size and offset stay
        // unclamped because the file's length is not known yet; CopyIntoBuffer fits them.
        Buffer_AddRef(bufferId);
        item->size = size;
        item->offset = offset;
    }
    const char* name = groupName ? groupName : "default";
    if (!groupMode) return StartBufferAsyncRequest(save, item, name, false, callback, userData, false);
    BufferAsyncItem*& pending = save ? g_group.pendingSaves : g_group.pendingLoads;
    // Items go in at the front, so a group is processed newest first; where two items write the
    // same place, the one queued first has the last word.
    item->next = pending;
    pending = item;
    // The callback and userData of an item in an open group are not kept; BufferAsync_GroupEnd
    // starts the request with neither.
    if (g_group.open) return -1;
    // The list head is passed by value, so clearing g_group inside the call does not lose the
    // items.
    return StartBufferAsyncRequest(save, pending, name, false, callback, userData, true);
}

}  // namespace

void BufferAsyncItem_FreeList(BufferAsyncItem* items) {
    while (items != nullptr) {
        BufferAsyncItem* next = items->next;
        MEM_FREE(items->bytes);
        delete items;
        items = next;
    }
}

// Takes ownership of the list. An empty group name turns the group directory off, so file names
// are then used as given.
BufferAsyncRequest::BufferAsyncRequest(bool save, BufferAsyncItem* list, const char* group, bool groupEnd,
                                       AsyncEventCallback callback, void* data)
    : AsyncRequest(nullptr, 0, callback ? callback : BufferAsync_Event, nullptr, nullptr, false),
      items(list),
      groupName(group ? group : ""),
      isSave(save),
      fromGroupEnd(groupEnd),
      noGroupDirectory(group == nullptr || group[0] == '\0'),
      requestUserData(data) {
    pollCallback = BufferAsync_Work;
}

// Frees the items only; the buffer references of a load must have been given back before.
BufferAsyncRequest::~BufferAsyncRequest() { BufferAsyncItem_FreeList(items); }

int32_t QueueBufferSave(int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
                        AsyncEventCallback callback, void* userPointer, void* userData, bool groupMode,
                        const char* groupName) {
    return Queue(true, bufferId, fileName, offset, size, callback, userPointer, userData, groupMode, groupName);
}

int32_t QueueBufferLoad(int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
                        AsyncEventCallback callback, void* userPointer, void* userData, bool groupMode,
                        const char* groupName) {
    return Queue(false, bufferId, fileName, offset, size, callback, userPointer, userData, groupMode, groupName);
}

int32_t StartBufferAsyncRequest(bool isSave, BufferAsyncItem* items, const char* groupName, bool fromGroupEnd,
                                AsyncEventCallback callback, void* userData, bool resetPending) {
    // Ownership has moved to this call, so the lists are cleared without freeing. This comes
    // before the checks below, since a refused load frees its items and g_group must not still
    // point at them.
    if (resetPending) {
        g_group.pendingSaves = nullptr;
        g_group.pendingLoads = nullptr;
    }
    const int32_t count = CountItems(items);
    // A single load may come from the game's files, but in a group of two or more one such file
    // refuses the whole group. The items are dropped before the error is reported, so their
    // references are returned in any case.
    if (!isSave && count > 1) {
        for (const BufferAsyncItem* i = items; i != nullptr; i = i->next) {
            MainLogConsole.Output("LOAD: checking file %s\n", i->fileName.c_str());
            if (LoadSave_BundleFileExists(i->fileName.c_str())) {
                MainLogConsole.Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
                DropLoadItems(items);
                ReportRuntimeError("Do not mix buffer loads from bundle and savedata in one group.");
                return -1;
            }
        }
    }
    if (!isSave) MainLogConsole.Output("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
    auto* request = new BufferAsyncRequest(isSave, items, groupName, fromGroupEnd, callback, userData);
    return request->id;
}

void BufferAsync_Work(AsyncRequest* base) {
    // A finished request is not run twice. The acquire pairs with the release store at the end, so
    // whoever sees ASYNC_COMPLETE this way also sees the status and the loaded bytes.
    if (base->state.load(std::memory_order_acquire) == ASYNC_COMPLETE) return;
    auto* r = static_cast<BufferAsyncRequest*>(base);
    if (r->isSave) {
        std::string root;
        if (!r->groupName.empty()) LoadSave_SavePath(root, r->groupName.c_str());
        for (BufferAsyncItem* i = r->items; i != nullptr; i = i->next) {
            const std::string path = InGroup(root, i->fileName, r->noGroupDirectory);
            // One failed file clears the status for the whole request, but the remaining files are
            // still written.
            if (!LoadSave_WriteFile(path.c_str(), i->bytes, static_cast<size_t>(i->size > 0 ? i->size : 0))) {
                r->bufferStatus = 0;
            }
        }
    } else {
        for (BufferAsyncItem* i = r->items; i != nullptr; i = i->next) {
            if (i->skip) continue;
            // Uses the plain group name, unlike the save branch, because ReadForLoad resolves the
            // path against both places itself.
            const std::string path = InGroup(r->groupName, i->fileName, r->noGroupDirectory);
            int32_t length = 0;
            uint8_t* bytes = ReadForLoad(path, i->fileName, &length);
            if (bytes == nullptr) {
                r->bufferStatus = 0;
                continue;
            }
            // The status tells only whether files could be read; a copy that is shortened or
            // dropped does not change it.
            CopyIntoBuffer(*i, bytes, length);
            MEM_FREE(bytes);
        }
    }
    r->state.store(ASYNC_COMPLETE, std::memory_order_release);
}

int32_t BufferAsync_Event(AsyncRequest* base, void*, int32_t* map) {
    auto* r = static_cast<BufferAsyncRequest*>(base);
    if (!r->isSave) {
        // Skipped items are included, since they took a reference when queued too.
        for (BufferAsyncItem* i = r->items; i != nullptr; i = i->next) ReleaseLoadReference(i->bufferId);
    }
    *map = CreateDsMap(3, "id", static_cast<double>(r->id), nullptr, "status", static_cast<double>(r->bufferStatus),
                       nullptr, "error", 0.0, nullptr);
    return kSaveLoadEvent;
}

bool BufferAsync_GroupOpen() { return g_group.open; }

void BufferAsync_GroupBegin(const char* name) {
    if (g_group.open) {
        ReportRuntimeError("only one buffer group at a time");
        return;
    }
    // The name becomes a directory in the file paths, so separators are refused. The checks come
    // before g_group changes, so a refused name opens nothing.
    if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
        ReportRuntimeError("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_group.open = true;
    g_group.name = name;
}

int32_t BufferAsync_GroupEnd() {
    if (!g_group.open) {
        ReportRuntimeError("no matching buffer_group_begin");
        return -1;
    }
    const bool save = g_group.pendingLoads == nullptr;
    BufferAsyncItem* list = save ? g_group.pendingSaves : g_group.pendingLoads;
    if (list == nullptr) {
        ReportRuntimeError("no content in group to save");
        return -1;
    }
    // A copy, because clearing g_group.name below would otherwise empty the string handed to the
    // request.
    const std::string name = g_group.name;
    // The group closes whatever the start gives, also when it raises its error.
    g_group.open = false;
    g_group.name.clear();
    return StartBufferAsyncRequest(save, list, name.c_str(), true, nullptr, nullptr, true);
}

void BufferAsync_Reset() {
    // Only waiting loads hold buffer references; waiting saves own copied bytes instead. Both
    // lists are freed before the state is overwritten, and requests already started are not
    // touched.
    DropLoadItems(g_group.pendingLoads);
    BufferAsyncItem_FreeList(g_group.pendingSaves);
    g_group = GroupState{};
}
