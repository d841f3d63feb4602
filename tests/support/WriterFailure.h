// How the game-file writer and the assembler say that what they were asked for cannot be written.
// A test program turns it into a failed test (TestMain installs that); a tool such as the demo's
// builder prints the reason and ends with exit code 1, the default.
#pragma once

#include <string>

namespace mbtest {

using WriterFailureHandler = void (*)(const std::string& reason);
void Writer_SetFailureHandler(WriterFailureHandler handler);
void Writer_Fail(const std::string& reason);

}  // namespace mbtest
