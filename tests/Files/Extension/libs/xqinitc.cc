// A library whose initialisation entry is declared extern "C" and returns a double.
#include <morrowbox/XQRunnerInterface.h>

namespace {
double g_size = 0;
int g_calls = 0;
}  // namespace

extern "C" double XQExtensionInitialise(const XQRunnerInterface* runner, size_t size) {
    g_size = static_cast<double>(size);
    ++g_calls;
    runner->Log_GeneralPrintf("xqinitc: initialised\n");
    return 2.5;
}

extern "C" double initc_state() { return g_calls * 10000 + g_size; }
