#include "Files/Code/Run/Code_Services.h"

#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Run/Code_ErrorReport.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Game.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace {
int32_t InstanceId(const CManagedObject* instance) { return static_cast<const CInstance*>(instance)->id; }

// A safe point collects only where what is live is reachable from the roots: the running context
// is the outermost one, and no exception is on its way.
bool SafePointMayCollect(const VMExec* context) {
    return context == g_pCurrentExec && context->outer == nullptr && !g_VMException.unwinding;
}

bool RoomIsCurrent() { return CurrentRoomIndex >= 0; }
}  // namespace

void Code_InstallServices() {
    Errors_SetReporter(Error_RunReporter());
    ValueCalls calls;
    calls.callMethod = Method_Call;
    calls.isCallable = VM_IsCallable;
    calls.instanceId = InstanceId;
    calls.builtinVariableFind = Variable_BuiltIn_Find;
    calls.builtinVariableName = Variable_BuiltIn_GetName;
    ValueModel_SetCalls(calls);

    GCRoots roots;
    roots.queueRunningCode = VM_MarkRoots;
    roots.safePointMayCollect = SafePointMayCollect;
    roots.branchCount = &g_VMBranchCount;
    roots.roomIsCurrent = RoomIsCurrent;
    GC_SetRoots(roots);
}
