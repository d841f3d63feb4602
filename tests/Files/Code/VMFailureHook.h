// Where the running code was when an error left it: the offset of the instruction that raised
// the first error since g_failedAt was last set to -1, as the native-exception hook sees it. The
// hook passes every exception on to the one it replaced.
#pragma once

#include <cstdint>

#include "Files/Code/Interpreter/VM_Exec.h"

namespace mbtest {

inline int32_t g_failedAt = -1;
inline VMNativeExceptionHook g_replacedHook = nullptr;

inline VMNativeExceptionAction RecordFailure(VMExec* ctx, const XQQELException& exception) {
    if (g_failedAt < 0) g_failedAt = ctx->currentPc;
    return g_replacedHook != nullptr ? g_replacedHook(ctx, exception) : VMNativeExceptionAction::Rethrow;
}
inline void InstallFailureHook() {
    g_replacedHook = VM_SetNativeExceptionHook(RecordFailure);
}
inline void RemoveFailureHook() { VM_SetNativeExceptionHook(g_replacedHook); }

}  // namespace mbtest
