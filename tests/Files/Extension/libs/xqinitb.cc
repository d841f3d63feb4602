// A library whose initialisation entry is a C++ function returning bool.
#include <morrowbox/XQRunnerInterface.h>

namespace {
double g_size = 0;
int g_calls = 0;
}  // namespace

bool XQExtensionInitialise(const XQRunnerInterface* runner, size_t size) {
    g_size = static_cast<double>(size);
    ++g_calls;
    runner->Log_OutputPrintf("xqinitb: initialised\n");
    return true;
}

extern "C" double initb_state() { return g_calls * 10000 + g_size; }
