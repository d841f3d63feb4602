// Catching the game-code exception that a run-time error or an uncaught throw turns into.
#pragma once

#include <string>
#include <utility>

#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/VM_Exec.h"

namespace mbtest {

// The full report the exception carries, header lines included.
inline std::string LongMessageOf(const XQQELException& e) {
    const char* text = XQQELException_GetLongMessage(&e.Value());
    return text != nullptr ? text : "<no long message>";
}

// The long message of the exception the call raised; "" when it raised none.
template <class F>
std::string Raised(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const XQQELException& e) {
        return LongMessageOf(e);
    }
    return "";
}

}  // namespace mbtest
