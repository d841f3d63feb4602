/*
 * Turns a command line into tokens and the tokens into run settings. CommandLine is filled either
 * from one text, which is split here, or from argv, whose entries are kept as they are while a
 * quoted text is built beside them. The parse then walks the tokens once from left to right, so an
 * option can depend on one before it, and a later option overrides an earlier one that writes the
 * same setting. It also copies the tokens it consumes into the argument list. Only part of the
 * settings is reset first, so parsing again into the same RunSettings builds on the earlier
 * result.
 */
#include "Files/Runner/Run_CommandLine.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Runner/Run_Settings.h"

namespace {

// Zero is not a separator: the loops that skip blanks have no other end test, so they would run
// past the terminator if it counted as one.
bool IsSeparator(unsigned char c) {
    // ASCII blanks and control characters only: bytes of UTF-8 sequences belong to the token.
    return c != 0 && c <= 32;
}

// Tokens past the limit are dropped from the list silently, but the parse still acts on them as
// options.
void AppendArgument(std::vector<std::string>& arguments, const std::string& token) {
    if (static_cast<int32_t>(arguments.size()) < kCommandLine_MaxArguments) arguments.push_back(token);
}

// An empty argument becomes a pair of quotes, so that splitting the text again still yields a
// token for it. Quotes inside the argument are dropped, as the splitter knows no escape: a"b is
// written as "ab".
std::string QuoteIfNeeded(const char* arg) {
    bool plain = *arg != 0;
    for (const char* p = arg; *p; ++p)
        if (IsSeparator(static_cast<unsigned char>(*p)) || *p == '"') plain = false;
    if (plain) return arg;
    std::string out = "\"";
    for (const char* p = arg; *p; ++p)
        if (*p != '"') out += *p;
    out += '"';
    return out;
}
}  // namespace

// On Linux the arguments arrive split already, so each argv entry is one token whatever bytes it
// holds; a text command line (a game change) is split here.
void CommandLine::Set(const char* text) {
    m_tokens.clear();
    m_text = text ? text : "";
    size_t pos = 0;
    const char* t = m_text.c_str();
    while (true) {
        while (IsSeparator(static_cast<unsigned char>(t[pos]))) ++pos;
        if (t[pos] == 0) break;
        std::string token;
        bool quoted = false;
        for (; t[pos] != 0; ++pos) {
            const unsigned char c = static_cast<unsigned char>(t[pos]);
            if (c == '"') {
                // A quote only switches the mode and may stand in mid-token: a"b c"d gives the
                // single token ab cd. An unclosed quote runs to the end of the text.
                quoted = !quoted;
                continue;
            }
            if (!quoted && IsSeparator(c)) break;
            token += static_cast<char>(c);
        }
        // Pushed even when empty, so a bare pair of quotes counts as a token.
        m_tokens.push_back(token);
    }
}

void CommandLine::SetFromArgv(int argc, const char* const* argv) {
    m_tokens.clear();
    m_text.clear();
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty token, which keeps the later tokens at their argv index.
        const char* a = argv[i] ? argv[i] : "";
        m_tokens.emplace_back(a);
        if (i) m_text += ' ';
        m_text += QuoteIfNeeded(a);
    }
}

// Uses the same quoting rules as CommandLine::Set. The returned position is that of the separator
// or terminator after the token, so it can be passed back in: with the text a "b c", position 0
// gives a and returns 1, then 1 gives b c and returns 7. `position` must not lie past the
// terminator. An empty token can mean the end of the text or an empty pair of quotes.
size_t CommandLine_NextToken(size_t position, const char* text, std::string* token) {
    token->clear();
    if (!text) return position;
    while (IsSeparator(static_cast<unsigned char>(text[position]))) ++position;
    bool quoted = false;
    for (; text[position] != 0; ++position) {
        const unsigned char c = static_cast<unsigned char>(text[position]);
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(c)) break;
        *token += static_cast<char>(c);
    }
    return position;
}

int32_t CommandLine_ReadInt(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
    bool negative = false;
    // One sign at most is taken, so "--5" stops at the second sign and gives 0.
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // The cap is one above INT32_MAX so that INT32_MIN stays reachable: "-3000000000" is
        // capped at 2147483648 and negated to -2147483648, while "3000000000" is cut to 2147483647
        // below.
        if (value > 0x80000000LL) value = 0x80000000LL;  // saturate instead of overflowing
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

void Runner_ParseCommandLine(const CommandLine& line, RunSettings* settings, bool gameFileKnown) {
    const std::vector<std::string>& tokens = line.Tokens();
    // Returns before the resets, so an empty command line keeps the earlier argument list too.
    if (tokens.empty()) return;
    RunSettings& s = *settings;
    s.arguments.clear();
    s.newExecutor = true;
    s.debug = false;
    s.extensionsCalled = true;
    s.recordInput = false;
    s.playbackInput = false;
    s.audio = true;
    s.fullscreenAllowed = true;
    s.debugOverlayFlags = 0;
    s.debugOverlayCollapsed = 0;

    const size_t n = tokens.size();
    size_t i = 0;
    // An option's argument is the next token, whatever it is; past the end it is empty.
    auto next = [&]() -> std::string {
        if (i >= n) return std::string();
        // Option arguments pass through here as well, so the list holds them in their original
        // order next to the options.
        AppendArgument(s.arguments, tokens[i]);
        return tokens[i++];
    };
    while (i < n) {
        // The first token is tested like the others; from argv it is normally the program's path,
        // which matches no option and just lands in the argument list.
        const std::string token = next();
        const char* t = token.c_str();
        auto is = [t](const char* option) { return std::strcmp(t, option) == 0; };
        if (is("-debug")) {
            // gameGiven makes the order count: "-debug -game x" turns debugging on, "-game x
            // -debug" does not. The flag outlives the pass, so a "-game" from an earlier one
            // blocks it too.
            if (!gameFileKnown && !s.gameGiven) {
                s.debug = true;
                s.debugLevel = 0x40000002u;
                s.debugOverlayFlags = 0x40000002u;
                s.debugOverlayCollapsed = 0x40000002u;
            }
        } else if (is("-trace")) {
            s.trace = true;
        } else if (is("-vmtrace")) {
            s.vmTrace = true;
        } else if (is("-ext")) {
            s.extensionsCalled = false;
        } else if (is("-noerrors")) {
            s.errorsShown = false;
        } else if (is("-oldexec")) {
            s.newExecutor = false;
        } else if (is("-noaudio")) {
            s.audio = false;
        } else if (is("-inawindow")) {
            s.fullscreenAllowed = false;
        } else if (is("-minidump")) {
            s.crashDumps = true;
            s.fullCrashDumps = false;
        } else if (is("-fullminidump")) {
            s.crashDumps = true;
            s.fullCrashDumps = true;
        } else if (is("-outputdebugstring")) {
            s.outputDebugString = true;
        } else if (is("-minidumpdir")) {
            s.minidumpDirectory = next();
        } else if (is("-game")) {
            // The next token is taken even if it looks like an option: "-game -debug" names a file
            // called -debug and leaves debugging off.
            s.gameFile = next();
            s.gameGiven = true;
        } else if (is("-exit")) {
            s.exitGameFile = next();
        } else if (is("-dir")) {
            s.directory = next();
        } else if (is("-debuglisten")) {
            const std::string where = next();
            // An unknown word is reported and leaves the earlier choice in force.
            if (where == "any") s.debugListenAnywhere = true;
            else if (where == "loopback") s.debugListenAnywhere = false;
            else MainLogConsole.Output("-debuglisten takes \"loopback\" or \"any\", not \"%s\"\n", where.c_str());
        } else if (is("-xqdebugpath")) {
            s.debugInfoPath = next();
        } else if (is("-record")) {
            s.recordFile = next();
            s.recordInput = true;
        } else if (is("-steam")) {
            s.storeBuild = true;
        } else if (is("-software") || is("-intel") || is("-vanillaGFX") || is("-compresstextures") ||
                   is("-runTest") || is("-nosteamrestart")) {
            // accepted, no effect
        } else if (is("-audiodebug")) {
            // Or-ed rather than added: added to "-debug"'s word it would carry out of the open bit.
            s.debugOverlayFlags |= 0x40000010u;
        } else if (is("-networkdebug")) {
            s.networkDebug = true;
        } else if (is("-playback")) {
            s.playbackFile = next();
            s.playbackInput = true;
        } else if (is("-output")) {
            s.outputFile = next();
        } else if (is("-debugoutput")) {
            s.debugOutputFile = next();
        } else if (is("-headless")) {
            s.headless = true;
            s.crashDumps = true;
            // Whichever dump option comes last decides: "-headless -fullminidump" asks for full
            // dumps, the reverse order does not.
            s.fullCrashDumps = false;
        } else if (is("-profiledump")) {
            s.profileDump = true;
            s.profileDumpFile = next();
            // Takes a second token, the frame count; when it is missing, the empty string reads as
            // 0.
            s.profileDumpFrames = CommandLine_ReadInt(next().c_str());
        } else if (is("-sleepmargin")) {
            // The separate flag lets a margin of 0 be told from no margin given.
            s.sleepMarginGiven = true;
            s.sleepMargin = CommandLine_ReadInt(next().c_str());
        } else if (is("-multivb") || is("-novb")) {
            s.vertexBufferMethodGiven = true;
        } else if (is("-manualvsync")) {
            s.manualVSync = true;
        } else if (is("-nodirectinput")) {
            s.noDirectInput = true;
        } else if (is("-wallpaper")) {
            s.wallpaper = true;
        } else if (is("-monitor")) {
            const std::string a = next();
            // A word other than these two goes through the number reader, so one without leading
            // digits selects 0.
            s.monitor = a == "span" ? kMonitor_Span : a == "main" ? kMonitor_Main : CommandLine_ReadInt(a.c_str());
        }
        // Anything else is skipped without a message.
    }
}
