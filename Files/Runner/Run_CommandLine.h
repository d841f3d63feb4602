// The command line: its tokens, the settings they give, and the argument list that game code
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RunSettings;

// The command line of one pass: its tokens, and the same as one UTF-8 text (argv joined, an
// argument that holds a blank or a quote written inside double quotes). A game change replaces
// it with a text.
class CommandLine {
public:
    void Set(const char* text);
    void SetFromArgv(int argc, const char* const* argv);
    const char* Text() const { return m_text.c_str(); }
    const std::vector<std::string>& Tokens() const { return m_tokens; }

private:
    std::vector<std::string> m_tokens;
    std::string m_text;
};

// Reads the token that starts at or after `position` of the text into `token`; returns the
// position after it.
size_t CommandLine_NextToken(size_t position, const char* text, std::string* token);

// Parses the command line into the settings (Run_Settings.h), the argument list included.
// Nothing happens when the command line has no tokens. `gameFileKnown`: a "data.win" was found
// beside the executable (which makes "-debug" do nothing).
void Runner_ParseCommandLine(const CommandLine& line, RunSettings* settings, bool gameFileKnown = false);

// The argument list holds at most 100 tokens.
constexpr int32_t kCommandLine_MaxArguments = 100;

// Decimal conversion as the options read numbers: leading blanks skipped, stops at the first
// non-digit, no digits give 0.
int32_t CommandLine_ReadInt(const char* text);
