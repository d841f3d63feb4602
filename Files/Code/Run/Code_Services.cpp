#include "Files/Code/Run/Code_Services.h"

#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Run/Code_ErrorReport.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Object/Instance.h"

namespace {
int32_t InstanceId(const CManagedObject* instance) { return static_cast<const CInstance*>(instance)->id; }
}  // namespace

void Code_InstallServices() {
    Errors_SetReporter(Error_RunReporter());
    ValueCalls calls;
    calls.callMethod = Method_Call;
    calls.isCallable = VM_IsCallable;
    calls.instanceId = InstanceId;
    ValueModel_SetCalls(calls);
}
