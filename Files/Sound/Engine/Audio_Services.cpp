/*
 * Keeps one process-wide copy of each service table; a setter replaces its table only when every
 * entry is present, and the getters return references to the live copies.
 */
#include "Files/Sound/Engine/Audio_Services.h"

namespace {

XQALAllocatorFunctions g_allocator;
XQALFilesystemFunctions g_files;
XQALMutexFunctions g_mutexes;
XQALThreadFunctions g_threads;

// Copies the table by value, so the caller's own may go away afterwards. Each setter tests the
// pointer before the entries, so a null table gives complete as false and is never read through.
template <typename Table>
int32_t Take(const Table* table, bool complete, Table& into)
{
    if (!table || !complete) return 1;
    into = *table;
    return 0;
}

}  // namespace

int32_t XQAL_SetAllocatorFunctions(const XQALAllocatorFunctions* t)
{
    return Take(t, t && t->allocate && t->allocateAligned && t->free, g_allocator);
}

int32_t XQAL_SetFilesystemFunctions(const XQALFilesystemFunctions* t)
{
    return Take(t, t && t->open && t->close && t->read && t->seek && t->tell, g_files);
}

int32_t XQAL_SetMutexFunctions(const XQALMutexFunctions* t)
{
    return Take(t, t && t->create && t->destroy && t->lock && t->unlock, g_mutexes);
}

int32_t XQAL_SetThreadFunctions(const XQALThreadFunctions* t)
{
    return Take(t, t && t->create && t->join && t->sleep && t->stopRequested, g_threads);
}

const XQALAllocatorFunctions& XQAL_AllocatorFunctions() { return g_allocator; }
const XQALFilesystemFunctions& XQAL_FilesystemFunctions() { return g_files; }
const XQALMutexFunctions& XQAL_MutexFunctions() { return g_mutexes; }
const XQALThreadFunctions& XQAL_ThreadFunctions() { return g_threads; }
