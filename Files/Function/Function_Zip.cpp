// The zip built-ins: extraction into the save area, and archives built from files. A save loads
// every source file into a buffer through asynchronous loads, assembles the archive in memory on
// a worker thread, and writes it with an asynchronous save; one Save-Load event ends it.
#include "Files/Function/Function_Zip.h"

#include <zip.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Support_Zip.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kSaveLoadEvent = 72;

// One file to pack: its name inside the archive, the path it is read from, and the table index of
// the buffer that receives its bytes during a save. A buffer of -1 means none.
struct ZipEntry {
    std::string name;
    std::string source;
    int32_t extra = 0;
    int32_t buffer = -1;
};

// Frees a buffer the archive owns, unless some request still uses it. Not game code: a refusal
// is logged.
void DeleteOwnedBuffer(int32_t& index) {
    if (index < 0) return;
    // The lock covers the lookup, the count check and the free, so that no other thread holding it
    // can take or drop the buffer in between.
    CMutexLock hold(BufferMutex());
    if (IBuffer* b = Buffer_Get(index)) {
        if (b->m_refCount > 0) {
            MainLogConsole.Output("Cannot delete buffer, it's in use by %d others\n", b->m_refCount);
        } else {
            FreeBuffer(index);
        }
    }
    // The owner forgets the buffer whether or not it was freed, so calling this again on the same
    // index does nothing.
    index = -1;
}

// The object behind zip_create. It lists the files to pack and carries the whole state of one save
// at a time: loads into the entry buffers, the build on a worker, then the write. The entries
// outlive a save, so the same object can be saved again; its buffers are replaced at the start of
// the next save or deleted with the object.
class CZipFile : public CManagedObject {
public:
    explicit CZipFile(int32_t compressionLevel) : CManagedObject(0, VALUE_UNSET), level(compressionLevel) {
        ManagedObject_Register(this, OBJECT_KIND_ZIP);
    }
    // Buffers still referenced are refused by DeleteOwnedBuffer, so a save must give back its
    // references before the object goes.
    ~CZipFile() override { DeleteBuffers(); }
    void Free(bool keepMap) override {
        ReleaseWeakRefs();
        FreeProperties(keepMap, nullptr);
        delete this;
    }
    void FreeDeferred(bool keepMap, DecRefList* list) override {
        FreeProperties(keepMap, list);
        delete this;
    }

    void DeleteBuffers() {
        for (ZipEntry& e : entries) DeleteOwnedBuffer(e.buffer);
        DeleteOwnedBuffer(archiveBuffer);
        DeleteOwnedBuffer(scratchBuffer);
    }
    // Gives back the references a save holds on its buffers.
    void ReleaseBuffers(bool entryBuffers, bool archive, bool scratch) {
        // Each flag must match references that are still held. A caller passes false for a group
        // that was already released, or the count would drop twice.
        if (entryBuffers) {
            for (const ZipEntry& e : entries) {
                if (e.buffer >= 0) Buffer_Release(e.buffer);
            }
        }
        if (archive && archiveBuffer >= 0) Buffer_Release(archiveBuffer);
        if (scratch && scratchBuffer >= 0) Buffer_Release(scratchBuffer);
    }

    // The request id of the first entry's load. It stands for the whole save: zip_save returns it
    // and the final event carries it.
    int32_t id = -1;
    // 0 leaves the library's default compression; 1 to 9 are deflate levels.
    int32_t level;
    // Loads not yet finished. The completion that brings it to 0 decides whether the build starts
    // or the save ends.
    std::atomic<int32_t> pendingLoads{0};
    // True while a save runs. It makes zip_add_file and a second zip_save refuse, which keeps the
    // entry list unchanged while the worker reads it.
    std::atomic<bool> saving{false};
    std::string outputPath;
    int32_t archiveBuffer = -1;
    int32_t scratchBuffer = -1;
    // 0 while all is well, -1 once any step has failed. Only the start of a new save sets it back
    // to 0, so an early failure is still seen by the later steps.
    std::atomic<int32_t> status{0};
    std::vector<ZipEntry> entries;
    // The jobs of the running save: the build on a worker, then the write on the main thread.
    int64_t buildJob = -1;
    // Set by the worker once the build is over and set back to -1 when the write step begins.
    int64_t writeJob = -1;
    // True from just before the build is queued until the job's last statement; the teardown waits
    // on it.
    std::atomic<bool> building{false};
};

// The objects with a save under way (main thread).
std::vector<CZipFile*> g_saving;

// Removes at most one entry, which is enough because zip_save refuses an object whose save is
// still running and so never lists it twice.
void ForgetSave(CZipFile* zip) {
    for (size_t i = 0; i < g_saving.size(); ++i) {
        if (g_saving[i] == zip) {
            g_saving.erase(g_saving.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Checks the value's kind, then the object's own kind, before the cast, so a struct or any other
// object gives null just like a missing argument.
CZipFile* ZipArg(int32_t argc, RValue* args, int32_t i) {
    if (i >= argc || (args[i].kind & RVALUE_KIND_MASK) != VALUE_OBJECT || args[i].obj == nullptr) return nullptr;
    return args[i].obj->kind == OBJECT_KIND_ZIP ? static_cast<CZipFile*>(args[i].obj) : nullptr;
}

bool IsString(int32_t argc, RValue* args, int32_t i) {
    return i < argc && (args[i].kind & RVALUE_KIND_MASK) == VALUE_STRING;
}

// Builds the event's map from the save's id and its status, for example id 7 and status 0 for a
// written archive, or status -1 if any step failed.
void PostResult(CZipFile* zip) {
    const int32_t map = CreateDsMap(2, "id", static_cast<double>(zip->id), nullptr, "status",
                                    static_cast<double>(zip->status.load()), nullptr);
    PostAsyncEvent(map, kSaveLoadEvent);
}

// The end of a save on the main thread: its event, its buffers' references, the engine's hold.
void FinishSave(CZipFile* zip, bool entryBuffers, bool archive, bool scratch) {
    // The order matters: the event reads the object's id and status, and the engine's hold is
    // dropped last because it may be what keeps the object alive. Callers must not touch the
    // object after this.
    PostResult(zip);
    zip->ReleaseBuffers(entryBuffers, archive, scratch);
    zip->saving.store(false);
    ForgetSave(zip);
    ObjectContainer_Release(zip);
}

int32_t ZipWrite_OnComplete(AsyncRequest* base, void*, int32_t*) {
    auto* r = static_cast<BufferAsyncRequest*>(base);
    BufferAsyncItem* item = r->items;
    auto* zip = item ? static_cast<CZipFile*>(item->userPointer) : nullptr;
    // Both outcomes release the written buffer, which balances the reference zip_save took on the
    // archive buffer. FinishSave is therefore called with all three flags false.
    bool ok = r->bufferStatus > 0;
    if (ok) {
        for (BufferAsyncItem* i = item; i != nullptr; i = i->next) {
            // A failed release means the buffer vanished during the write, and the save is then
            // reported as failed even though the file was written.
            if (!Buffer_Release(i->bufferId)) {
                MainLogConsole.Output("File %s written, but buffer %d no longer exists\n", i->fileName.c_str(),
                                      i->bufferId);
                ok = false;
            }
        }
    } else if (item != nullptr) {
        MainLogConsole.Output("Couldn't write file: %s\n", item->fileName.c_str());
        if (!Buffer_Release(item->bufferId)) {
            MainLogConsole.Output("Couldn't write file: %s - buffer %d no longer exists\n", item->fileName.c_str(),
                                  item->bufferId);
        }
    }
    if (zip == nullptr) return -1;
    if (!ok) zip->status.store(-1);
    FinishSave(zip, false, false, false);
    // The -1 stands where an event number would go: the save's single event was already posted by
    // FinishSave.
    return -1;
}

// On the main thread after the build: writes the archive, or ends a save the build failed.
void ZipWrite_Start(void* data) {
    auto* zip = static_cast<CZipFile*>(data);
    zip->writeJob = -1;
    // A failed build arrives here too, so that the save ends on the main thread, where the list of
    // running saves is kept. The entry and scratch references are already gone; only the archive's
    // is left to release.
    if (zip->status.load() < 0) {
        FinishSave(zip, false, true, false);
        return;
    }
    IBuffer* archive = Buffer_Get(zip->archiveBuffer);
    if (archive == nullptr) {
        MainLogConsole.Output("Couldn't write file: %s - buffer %d no longer exists\n", zip->outputPath.c_str(),
                              zip->archiveBuffer);
        zip->status.store(-1);
        // The archive buffer no longer exists, so there is no reference to give back.
        FinishSave(zip, false, false, false);
        return;
    }
    auto* item = new BufferAsyncItem;
    item->bufferId = zip->archiveBuffer;
    item->fileName = zip->outputPath;
    item->size = archive->m_usedSize > 0 ? archive->m_usedSize : 0;
    if (item->size > 0) {
        // The request gets its own copy of the bytes and does not point into the buffer's memory.
        // An empty archive allocates nothing.
        item->bytes = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(item->size)));
        std::memcpy(item->bytes, archive->m_data, static_cast<size_t>(item->size));
    }
    item->userPointer = zip;
    new BufferAsyncRequest(true, item, "", false, ZipWrite_OnComplete, nullptr);
}

// The archive's bytes out of the kept memory source into the archive buffer.
bool ReadArchive(zip_source_t* source, IBuffer* archive) {
    if (zip_source_open(source) < 0) return false;
    // Seeking to the end and asking for the position gives the archive's length; the second seek
    // goes back for the read.
    zip_source_seek(source, 0, SEEK_END);
    const zip_int64_t length = zip_source_tell(source);
    zip_source_seek(source, 0, SEEK_SET);
    // The size limit is checked before the length is used for an allocation and narrowed to 32
    // bits. A length of 0 passes and writes nothing.
    bool ok = length >= 0 && length <= kBufferMaxSize;
    if (ok && length > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        ok = zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(length)) == length;
        archive->Seek(BUFFER_SEEK_START, 0);
        if (ok) ok = archive->WriteArray(BUFFER_U8, bytes.data(), static_cast<int32_t>(length)) == 0;
    }
    zip_source_close(source);
    return ok;
}

// On a worker: the archive assembled in memory from the entry buffers.
void ZipBuild_Job(void* data) {
    auto* zip = static_cast<CZipFile*>(data);
    BufferWorkers_Enter();
    IBuffer* archive = Buffer_GetLocked(zip->archiveBuffer);
    // A missing work buffer only sets the status. The steps below are then skipped, but the job
    // still runs to its end so that references are released and the main thread is told.
    if (archive == nullptr || Buffer_GetLocked(zip->scratchBuffer) == nullptr) {
        MainLogConsole.Output("Couldn't save buffers for zip: %s\n", zip->outputPath.c_str());
        zip->status.store(-1);
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = nullptr;
    zip_t* za = nullptr;
    if (zip->status.load() >= 0) {
        memory = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (memory != nullptr) {
            // The archive takes over one reference to the source and drops it when closed or
            // discarded. This extra one keeps the memory readable for ReadArchive afterwards, and
            // the zip_source_free near the end gives it back.
            zip_source_keep(memory);
            za = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
        }
        if (za == nullptr) {
            MainLogConsole.Output("Couldn't start creation of zip: %s\n", zip->outputPath.c_str());
            zip->status.store(-1);
        }
    }
    if (za != nullptr) {
        for (const ZipEntry& e : zip->entries) {
            IBuffer* b = Buffer_GetLocked(e.buffer);
            if (b == nullptr) continue;
            // The library does not copy or own these bytes and reads them only in zip_close. The
            // entry buffers must therefore stay referenced until after that call.
            zip_source_t* s = zip_source_buffer(za, b->m_data, static_cast<zip_uint64_t>(b->m_usedSize), 0);
            if (s == nullptr) continue;
            // Without an overwrite flag, a name that is already in the archive is refused, so of
            // two entries with the same name the first one stays.
            const zip_int64_t index = e.name.empty() ? -1 : zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // A successful add hands the source to the archive; after a refused one, or an
                // empty name, it is still ours to free.
                zip_source_free(s);
            } else if (zip->level > 0) {
                zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                         static_cast<zip_uint32_t>(zip->level));
            }
        }
        const bool closed = zip_close(za) == 0;
        // A failed zip_close leaves the archive open, so it has to be discarded to free it.
        if (!closed) zip_discard(za);
        if (!closed || !ReadArchive(memory, archive)) {
            MainLogConsole.Output("Couldn't finish creation of zip: %s\n", zip->outputPath.c_str());
            zip->status.store(-1);
        }
    }
    if (memory != nullptr) zip_source_free(memory);
    zip_error_fini(&error);
    // The entries are in the archive (or never will be); the archive buffer stays held for the
    // write, which the main thread starts or, after a failure, ends the save.
    zip->ReleaseBuffers(true, false, true);
    // The last argument sends this job to the main thread, where the build was queued with false
    // for a worker. It is queued after a failed build as well, since ZipWrite_Start also ends
    // failed saves.
    zip->writeJob = JobManager::AddJob(ZipWrite_Start, zip, -1, nullptr, 0, true);
    if (zip->writeJob < 0) {
        MainLogConsole.Output("Unable to start job to write zip file %s\n", zip->outputPath.c_str());
        // No main-thread job: the save can only end here; the engine keeps its hold.
        zip->status.store(-1);
        PostResult(zip);
        zip->ReleaseBuffers(false, true, false);
    }
    BufferWorkers_Leave();
    // Nothing of the object is touched after this.
    zip->building.store(false);
}

// Runs once for each entry's load. A failure only marks the status and the other loads go on; the
// last one to finish either queues the build or ends the save.
int32_t ZipLoad_OnComplete(AsyncRequest* base, void*, int32_t*) {
    auto* r = static_cast<BufferAsyncRequest*>(base);
    BufferAsyncItem* item = r->items;
    auto* zip = item ? static_cast<CZipFile*>(item->userPointer) : nullptr;
    bool ok = r->bufferStatus > 0;
    if (ok) {
        for (BufferAsyncItem* i = item; i != nullptr; i = i->next) {
            if (Buffer_Get(i->bufferId) == nullptr) {
                MainLogConsole.Output("Couldn't load file: %s, as buffer %d no longer exists\n", i->fileName.c_str(),
                                      i->bufferId);
                ok = false;
            }
        }
    } else if (item == nullptr) {
        MainLogConsole.Output("Couldn't load file <unknown> to add to zip\n");
    } else {
        if (zip != nullptr) {
            MainLogConsole.Output("Couldn't load file: %s to add to zip: %s\n", item->fileName.c_str(),
                                  zip->outputPath.c_str());
        } else {
            MainLogConsole.Output("Couldn't load file: %s to add to zip\n", item->fileName.c_str());
        }
        if (Buffer_Get(item->bufferId) == nullptr) {
            MainLogConsole.Output("Couldn't load file: %s, as buffer %d no longer exists\n", item->fileName.c_str(),
                                  item->bufferId);
        }
    }
    if (zip == nullptr) return -1;
    if (!ok) zip->status.store(-1);
    // fetch_sub returns the old count: with three loads pending, the calls see 2, 1 and 0, and
    // only the third one goes on.
    if (zip->pendingLoads.fetch_sub(1) - 1 != 0) return -1;
    if (zip->status.load() >= 0) {
        // Set before the job is queued. A fast worker could otherwise clear the flag first, and
        // setting it afterwards would leave it true for good.
        zip->building.store(true);
        zip->buildJob = JobManager::AddJob(ZipBuild_Job, zip, -1, nullptr, 0, false);
        if (zip->buildJob >= 0) return -1;
        zip->building.store(false);
        zip->status.store(-1);
    }
    // Reached when a load failed or the build could not be queued. The worker never ran, so all
    // three groups of references are still held.
    FinishSave(zip, true, true, true);
    return -1;
}

// The archive: in the save area, else among the game's files, else the save-area path anyway.
std::string ArchivePath(const char* name) {
    std::string save, bundle;
    LoadSave_SavePath(save, name);
    if (!save.empty() && LoadSave_FileExists(save.c_str())) return save;
    LoadSave_BundlePath(bundle, name);
    if (!bundle.empty() && LoadSave_FileExists(bundle.c_str())) return bundle;
    return save;
}

DS_BUILTIN(F_ZipUnzip) {
    const std::string archive = ArchivePath(Arg_GetString(argc, args, 0));
    std::string destination;
    LoadSave_SavePath(destination, Arg_GetString(argc, args, 1));
    if (destination.empty()) {
        Ds_ResultReal(result, 0);
        return;
    }
    // The result is the value of Zip_Unzip, which the asynchronous form treats as a count of
    // entries; a destination that cannot be resolved gives 0.
    Ds_ResultReal(result, Zip_Unzip(archive.c_str(), destination.c_str()));
}

// An extraction on a worker: the job and the request each hold the state, so that neither
// outlives what it reads.
struct UnzipState {
    std::string archive;
    std::string destination;
    std::atomic<bool> done{false};
    std::atomic<int32_t> entries{0};
};

// The request that waits for an extraction. Poll marks it complete once the worker has set the
// done flag, and Deliver then fills the event's map.
class UnzipRequest : public AsyncRequest {
public:
    explicit UnzipRequest(std::shared_ptr<UnzipState> s)
        : AsyncRequest(nullptr, 0, Deliver, nullptr, nullptr, false), work(std::move(s)) {
        pollCallback = Poll;
    }
    static void Poll(AsyncRequest* base) {
        auto* r = static_cast<UnzipRequest*>(base);
        // The acquire pairs with the release in Unzip_Job, so the entry count written before the
        // flag is visible once the flag is seen.
        if (r->work->done.load(std::memory_order_acquire)) r->state.store(ASYNC_COMPLETE, std::memory_order_release);
    }
    static int32_t Deliver(AsyncRequest* base, void*, int32_t* map) {
        auto* r = static_cast<UnzipRequest*>(base);
        // At least one extracted entry counts as success, so 12 entries give status 0, while an
        // archive that yields none gives -1.
        const double status = r->work->entries.load() > 0 ? 0 : -1;
        *map = CreateDsMap(2, "id", static_cast<double>(r->id), nullptr, "status", status, nullptr);
        return kSaveLoadEvent;
    }
    std::shared_ptr<UnzipState> work;
};

// Receives a heap-allocated shared pointer, because a job carries only a plain pointer, and
// deletes it at the end. Until then it keeps the state alive even if the request is already gone.
void Unzip_Job(void* data) {
    auto* held = static_cast<std::shared_ptr<UnzipState>*>(data);
    UnzipState& s = **held;
    s.entries.store(Zip_Unzip(s.archive.c_str(), s.destination.c_str()));
    s.done.store(true, std::memory_order_release);
    delete held;
}

DS_BUILTIN(F_ZipUnzipAsync) {
    Ds_ResultReal(result, -1);
    if (BufferAsync_GroupOpen()) {
        ReportRuntimeError(
            "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    auto state = std::make_shared<UnzipState>();
    state->archive = ArchivePath(Arg_GetString(argc, args, 0));
    LoadSave_SavePath(state->destination, Arg_GetString(argc, args, 1));
    // No request exists yet, so the call returns -1 and no event follows.
    if (state->destination.empty()) return;
    auto* job = new std::shared_ptr<UnzipState>(state);
    auto* request = new UnzipRequest(state);
    if (JobManager::AddJob(Unzip_Job, job, -1, nullptr, 0, false) < 0) {
        // The job will never run, so its shared pointer is deleted here. Setting the done flag
        // with an entry count of 0 lets the request finish normally: the caller still gets an id,
        // and later an event with status -1.
        delete job;
        state->done.store(true);
    }
    Ds_ResultReal(result, request->id);
}

DS_BUILTIN(F_ZipCreate) {
    Ds_ResultReal(result, -1);
    int32_t level = 0;
    if (argc > 0) {
        level = Arg_GetInt32(argc, args, 0);
        // The unsigned cast catches negative levels with the same test: -1 becomes 4294967295,
        // which is above 9.
        if (static_cast<uint32_t>(level) > 9) {
            MainLogConsole.Output(
                "zip_create() - compression level must be between 0 and 9 but specified value was %d - reverting to "
                "default\n",
                level);
            level = 0;
        }
    }
    // Frees what the result held before the object goes in; the kind is written last, once the
    // pointer is in place.
    RValue_Free(&result);
    result.obj = new CZipFile(level);
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

DS_BUILTIN(F_ZipAddFile) {
    Ds_ResultReal(result, -1);
    if (argc < 3) {
        ReportRuntimeError("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    CZipFile* zip = ZipArg(argc, args, 0);
    if (zip == nullptr) {
        ReportRuntimeError("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (!IsString(argc, args, 1)) {
        ReportRuntimeError("zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (!IsString(argc, args, 2)) {
        ReportRuntimeError("zip_add_file() - third argument should be path to source file");
        return;
    }
    const int32_t extra = argc >= 4 ? Arg_GetInt32(argc, args, 3) : 0;
    if (zip->saving.load()) {
        ReportRuntimeError("zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    // Only records the paths. The source is first read by zip_save, so a missing file shows up as
    // status -1 in that save's event and not here.
    zip->entries.push_back(ZipEntry{RValue_GetText(&args[1]), RValue_GetText(&args[2]), extra, -1});
    Ds_ResultReal(result, 0);
}

// A new grow buffer of size 0 in the table; its index, or -1.
int32_t NewWorkBuffer() {
    const int32_t index = AllocBufferIndex();
    Buffer_Store(index, new IBuffer(0, BUFFER_GROW, 1));
    return index;
}

// Starts a save and returns at once. It takes one reference on every work buffer, starts one load
// per entry, and leaves the rest to ZipLoad_OnComplete, ZipBuild_Job and ZipWrite_Start. The
// result is -1 when nothing could be started.
DS_BUILTIN(F_ZipSave) {
    Ds_ResultReal(result, -1);
    if (BufferAsync_GroupOpen()) {
        ReportRuntimeError("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    if (argc != 2) {
        ReportRuntimeError("zip_save() - wrong number of arguments passed to function");
        return;
    }
    CZipFile* zip = ZipArg(argc, args, 0);
    if (zip == nullptr) {
        ReportRuntimeError("zip_save() - first argument should be zip file object");
        return;
    }
    if (!IsString(argc, args, 1)) {
        ReportRuntimeError("zip_save() - second argument should be output path");
        return;
    }
    if (zip->saving.load()) {
        ReportRuntimeError(
            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    // The engine's hold keeps the object from being collected while requests and jobs carry plain
    // pointers to it, even if game code drops its own reference.
    ObjectContainer_Add(zip);
    g_saving.push_back(zip);
    zip->outputPath = RValue_GetText(&args[1]);
    zip->status.store(0);
    zip->saving.store(true);
    // Removes the buffers left from an earlier save of the same object before new ones take their
    // place.
    zip->DeleteBuffers();
    zip->archiveBuffer = NewWorkBuffer();
    zip->scratchBuffer = NewWorkBuffer();
    Buffer_AddRef(zip->archiveBuffer);
    Buffer_AddRef(zip->scratchBuffer);
    // The full count is set before the first load starts, so that an early completion cannot bring
    // it to 0 while later entries are still waiting.
    zip->pendingLoads.store(static_cast<int32_t>(zip->entries.size()));
    int32_t started = static_cast<int32_t>(zip->entries.size());
    for (size_t j = 0; j < zip->entries.size(); ++j) {
        ZipEntry& e = zip->entries[j];
        e.buffer = NewWorkBuffer();
        Buffer_AddRef(e.buffer);
        auto* item = new BufferAsyncItem;
        item->bufferId = e.buffer;
        item->fileName = e.source;
        item->size = -1;
        item->userPointer = zip;
        const int32_t id = StartBufferAsyncRequest(false, item, "", false, ZipLoad_OnComplete, nullptr, false);
        if (id >= 0) {
            if (j == 0) zip->id = id;
            continue;
        }
        zip->pendingLoads.fetch_sub(1);
        --started;
        // The reference has to go first, as DeleteOwnedBuffer refuses a buffer that is still in
        // use. It also sets the index to -1, so later releases skip this entry.
        Buffer_Release(e.buffer);
        DeleteOwnedBuffer(e.buffer);
    }
    if (started != 0) {
        Ds_ResultReal(result, zip->id);
        return;
    }
    // No load is running, either because the object has no entries or because none could start.
    // The save is undone here, and since no completion will come, no event is posted.
    zip->saving.store(false);
    zip->ReleaseBuffers(false, true, true);
    ForgetSave(zip);
    ObjectContainer_Release(zip);
}

}  // namespace

// Ends every running save at the end of the game without posting events. The build is settled
// first, since a running build is what sets the write job.
void Zip_EndAllSaves() {
    for (CZipFile* zip : g_saving) {
        // A build still queued never runs; one running is waited for, as it reads buffers.
        if (zip->building.load() && JobManager::CancelJob(zip->buildJob)) zip->building.store(false);
        while (zip->building.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Only now is the job number final: the worker stores it before it clears the building
        // flag, so an earlier check could miss a write that was about to be queued.
        if (zip->writeJob >= 0) JobManager::CancelJob(zip->writeJob);
        zip->writeJob = -1;
        zip->saving.store(false);
    }
    g_saving.clear();
}

// Only zip_create is registered with -1 in place of a fixed argument count, as its level may be
// left out.
void Function_Zip_Register() {
    Function_Add("zip_unzip", F_ZipUnzip, 2);
    Function_Add("zip_unzip_async", F_ZipUnzipAsync, 2);
    Function_Add("zip_create", F_ZipCreate, -1);
    Function_Add("zip_add_file", F_ZipAddFile, 3);
    Function_Add("zip_save", F_ZipSave, 2);
}
