/*
 * Scans the job workers and stops at the first busy one; a null worker counts as idle.
 */
#include "LoadProof.h"

#include "Platform/JobManager.h"

namespace mbtest {

bool WorkersIdle() {
    for (int32_t i = 0; i < JobManager::GetWorkerCount(); ++i) {
        JobWorker* w = JobManager::GetWorker(i);
        if (w != nullptr && (w->Count() > 0 || w->RunningJob() >= 0)) return false;
    }
    return true;
}

}  // namespace mbtest
