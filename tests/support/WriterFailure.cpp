/*
 * Passes failure reasons to one replaceable, process-wide handler.
 */
#include "support/WriterFailure.h"

#include <cstdio>
#include <cstdlib>

namespace mbtest {
namespace {

void StopTool(const std::string& reason) {
    std::fprintf(stderr, "game writer: %s\n", reason.c_str());
    std::exit(1);
}

WriterFailureHandler s_handler = StopTool;

}  // namespace

// Null restores StopTool, so the pointer is always callable.
void Writer_SetFailureHandler(WriterFailureHandler handler) { s_handler = handler ? handler : StopTool; }

// Returns if the handler does.
void Writer_Fail(const std::string& reason) { s_handler(reason); }

}  // namespace mbtest
