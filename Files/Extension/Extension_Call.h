// Calls into native library functions: game values become the plain C arguments an entry expects
// (doubles and text pointers) and its C result a value again; entries of the built-in shape get
// the values themselves. Library code never sees a run-time error unwind through it: an error that
// a runner-interface function raises while library code runs waits until the library returns.
#pragma once

#include <cstdint>
#include <exception>

class CManagedObject;
struct RValue;

// Calls the entry at that index of the DLL function list. The result becomes the real 0 first;
// an index outside the list, a freed library, a wrong argument count for a plain entry or "-ext"
// leave it so.
void Extension_CallDLL(CManagedObject* self, CManagedObject* other, int32_t index, int32_t argumentCount,
                       RValue* arguments, RValue* result);

// While library code runs on this thread: the arguments it was handed (so that the argument
// getters of the runner interface read no further than them) and the first error that a runner
// function raised meanwhile. Scopes nest.
class ExtensionNativeScope {
public:
    ExtensionNativeScope(RValue* arguments, int32_t argumentCount);
    ~ExtensionNativeScope();
    ExtensionNativeScope(const ExtensionNativeScope&) = delete;
    ExtensionNativeScope& operator=(const ExtensionNativeScope&) = delete;
    // Calls into the library. An exception the library's own code lets out is kept like an error
    // of the runner's, so that it never unwinds through the runner as something it cannot handle.
    template <typename F>
    void Call(F&& call) {
        try {
            call();
        } catch (...) {
            if (!m_kept) m_kept = std::current_exception();
        }
    }
    // Once the library has returned: raises the kept error in game code (while errors are
    // suppressed, it is only flagged and the call goes on).
    void RaiseKept() {
        if (m_kept) RaiseNow();
    }
    // Once the library has returned, outside game code (loading): logs the kept error, naming what
    // was called.
    void LogKept(const char* what);

private:
    void RaiseNow();

    ExtensionNativeScope* m_outer;
    RValue* m_arguments;
    int32_t m_count;
    std::exception_ptr m_kept;

    friend void Extension_KeepError(std::exception_ptr error);
    friend int32_t Extension_ArgumentCountFor(RValue* arguments);
};

// Called by a runner-interface function that caught an error: it is kept for the library's caller
// when library code runs on this thread, and logged otherwise.
void Extension_KeepError(std::exception_ptr error);
// How many values the getters may read at these arguments: the count handed to the running
// library function when they are its arguments, none for null, else as many as asked for (the
// library's own values).
int32_t Extension_ArgumentCountFor(RValue* arguments);
