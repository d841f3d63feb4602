/*
 * Turns a run-time error into texts, shows it and, when asked, ends the game. Building a report
 * copies the running code's location, walks the call stack, and joins a header chosen by the
 * current event with the place in the code. Showing goes through the reporter, which applies the
 * configured switches, opens the dialog or hands the text to a connected debugger, records the
 * error and posts the quit. The two steps share the event globals, the shader context and the
 * global error state, and all texts built here come from the non-reporting allocator.
 */
#include "Files/Code/Run/Code_ErrorReport.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Run/Code_ErrorDialog.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Win32/Win32_MainWindow.h"
#include "Host/Process/Host_Process.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {
constexpr size_t kHeaderSize = 32768;
constexpr size_t kEventTextSize = 512;
constexpr const char* kUndefined = "<undefined>";
// An event type of no event, which DescribeEvent names "<Unknown Event>".
constexpr int32_t kNoEvent = -3;

// Where a shader compilation failed (Error_SetRuntimeContext); the name is not copied.
struct RuntimeErrorContext {
    const char* sourceName = nullptr;
    uint8_t stage = 0;
};
// Only the pointer is kept, so the name must stay readable until the header that uses it has been
// formatted.
RuntimeErrorContext s_runtimeContext;
ErrorShowSettings s_showSettings;

void FormatCutV(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void FormatCutV(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Error_FormatCut(buffer, size, format, args);
    va_end(args);
}

// A new memory-manager block holding the formatted text; null when memory is short. The error
// path never uses the reporting allocation: a failure there would report again, without end.
char* FormatNew(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* FormatNew(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass only measures and uses up args, which is why the second pass needs its own
    // copy. For "abc" it gives 3 and the block gets 4 bytes. A negative result means the format
    // failed, and null is returned.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char* text = nullptr;
    if (length >= 0) {
        text = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(length) + 1, __FILE__, __LINE__, false));
        if (text != nullptr) std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    return text;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Object event code is named after its object, event and action ("..._Create_0", "..._Alarm_11"):
// for such code the action number comes from the name.
bool IsObjectEventCode(const char* name) { return name != nullptr && std::strncmp(name, "qel_Object", 10) == 0; }

// Reads the digits at the very end of the name: "qel_Object_a_Alarm_11" gives 11, and a name
// without final digits gives 0. The name must not be null.
int32_t TrailingNumber(const char* name) {
    const char* end = name + std::strlen(name);
    const char* digits = end;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    int64_t number = 0;
    for (const char* p = digits; p < end; ++p) {
        number = number * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow however long the run of
        // digits is; "99999999999" gives INT32_MAX.
        if (number > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(number);
}

// The buffer must have kEventTextSize bytes, since each case writes up to that size. What number
// means depends on the type: an alarm, a key, a subtype or an object.
void DescribeEvent(char* text, int32_t type, int32_t number) {
    switch (type) {
    case 0: FormatCutV(text, kEventTextSize, "Create Event"); break;
    case 1: FormatCutV(text, kEventTextSize, "Destroy Event"); break;
    case 2: FormatCutV(text, kEventTextSize, "Alarm Event for alarm %d", number); break;
    case 3: FormatCutV(text, kEventTextSize, " Step Event%d", number); break;
    // For a collision the number is an object index, so it is looked up among the objects.
    case 4: FormatCutV(text, kEventTextSize, "Collision Event with %s", Object_GetName(number)); break;
    case 5: FormatCutV(text, kEventTextSize, "%s%s%s", "Keyboard Event for ", Event_GetKeyName(number), " Key"); break;
    case 6: FormatCutV(text, kEventTextSize, "%s%s", "Mouse Event for ", Event_GetMouseSubtypeName(number)); break;
    // Type 7 covers two families: numbers from 60 up are named as asynchronous events, 59 and
    // below as other events.
    case 7:
        if (number >= 60)
            FormatCutV(text, kEventTextSize, "Async Event: %s", Event_GetAsyncSubtypeName(number));
        else
            FormatCutV(text, kEventTextSize, "%s%s", "Other Event: ", Event_GetOtherSubtypeName(number));
        break;
    case 8: FormatCutV(text, kEventTextSize, "Draw Event"); break;
    case 9: FormatCutV(text, kEventTextSize, "%s%s%s", "Key Press Event for ", Event_GetKeyName(number), " Key"); break;
    case 10:
        FormatCutV(text, kEventTextSize, "%s%s%s", "Key Release Event for ", Event_GetKeyName(number), " Key");
        break;
    case 14: FormatCutV(text, kEventTextSize, "PreCreate Event"); break;
    default: FormatCutV(text, kEventTextSize, "<Unknown Event>"); break;
    }
}

// The event type decides both the wording and how the other event globals are read. The action
// number appears only in the timeline and the ordinary event forms.
void FormatHeader(char* header, const char* message, int32_t actionNumber) {
    // Every format starts with the buffer's own (empty) text, so nothing precedes the header.
    const char* empty = "";
    switch (Event_CurrentType) {
    case kEventType_RoomCreationCode: {
        const char* room = Room_GetName(CurrentRoomIndex);
        FormatCutV(header, kHeaderSize, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", empty,
                   room != nullptr ? room : kUndefined, message);
        break;
    }
    case kEventType_ShaderCompilation: {
        // Stage 1 is the fragment part; every other value is reported as the vertex part.
        const char* prefix = s_runtimeContext.stage == 1
                                 ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                 : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
        FormatCutV(header, kHeaderSize, "%s%s\n\n\n%s\n", prefix, OrEmpty(s_runtimeContext.sourceName), message);
        break;
    }
    case kEventType_TimelineMoment: {
        // During a timeline moment Event_CurrentObject holds the timeline's index and
        // Event_CurrentNumber the time step, not an object and a subtype.
        const char* timeline = Timeline_GetName(Event_CurrentObject);
        FormatCutV(header, kHeaderSize, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", empty,
                   actionNumber, Event_CurrentNumber, timeline != nullptr ? timeline : kUndefined, message);
        break;
    }
    default: {
        // No event runs while the event object is -1 (the frame's own work, a time source's
        // callback): the type then is the one at rest, 0, which would claim a Create event.
        char event[kEventTextSize];
        DescribeEvent(event, Event_CurrentObject >= 0 ? Event_CurrentType : kNoEvent, Event_CurrentNumber);
        FormatCutV(header, kHeaderSize, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", empty,
                   actionNumber, event, Object_GetName(Event_CurrentObject), message);
        break;
    }
    }
}

// Carries the stack walk's result between visitor calls. It has no destructor of its own, so the
// blocks in lines must be passed on or freed by whoever made the collector.
struct StackCollector {
    std::vector<char*> lines;
    int32_t actionNumber;
};

// The walk's visitor, called once per entry. The texts in entry are formatted into a block of
// their own at once. Each event frame overwrites the action number of the one before, so the last
// one visited decides; context heads leave it alone.
void CollectStackEntry(void* userData, const VMStackEntry& entry) {
    StackCollector& collector = *static_cast<StackCollector*>(userData);
    const char* name = OrEmpty(entry.name);
    char* line;
    if (entry.contextHead) {
        line = FormatNew("%s (line %d)", name, entry.line);
    } else {
        if (entry.sourceLine != nullptr)
            line = FormatNew("%s (line %d) - %s", name, entry.line, entry.sourceLine);
        else
            line = FormatNew("%s", name);
        // The outermost object event frame names the action.
        if (IsObjectEventCode(entry.name)) collector.actionNumber = TrailingNumber(entry.name);
    }
    // When memory is short the line is left out, so the report may list fewer frames than the walk
    // visited.
    if (line != nullptr) collector.lines.push_back(line);
}

// The dialog's layout: a rule of underscores, then the text with tabs widened and every line end
// written as "\r\n". Returns a memory-manager block, or null when memory is short.
char* LayOutForDialog(const char* text) {
    const size_t length = std::strlen(text);
    // A lone line end grows from one byte to two, which the doubling covers, and the 256 extra
    // bytes take the rule. A tab grows to seven, so a text full of tabs can still reach the limit:
    // 1000 tabs need 7000 bytes but get 2256.
    const size_t capacity = length * 2 + 256;
    char* out = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
    if (out == nullptr) return nullptr;
    const int ruled = std::snprintf(out, capacity, "\r\n%s\r\n", "___________________________________________");
    size_t used = static_cast<size_t>(ruled);
    // One byte stays reserved for the terminator.
    const size_t limit = capacity - 1;
    bool cut = false;
    // A piece goes in whole or not at all. Once one does not fit, cut stays set, so no shorter
    // piece after it can slip in and leave a gap in the text.
    auto put = [&](const char* piece, size_t count) {
        if (cut) return;
        if (used + count > limit) {
            cut = true;
            return;
        }
        std::memcpy(out + used, piece, count);
        used += count;
    };
    for (const char* p = text; *p != '\0' && !cut; ++p) {
        if (*p == '\t') {
            put("       ", 7);
        } else if (*p == '\r' || *p == '\n') {
            // A "\r\n" or "\n\r" pair is one line end.
            if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;
            // Two equal characters are two line ends: "\n\n" becomes "\r\n\r\n", while "\r\n"
            // stays a single one.
            put("\r\n", 2);
        } else {
            put(p, 1);
        }
    }
    out[used] = '\0';
    // Ordinary bytes are copied one by one, so the cut may fall inside a multi-byte UTF-8
    // character, whose incomplete tail is removed here.
    if (cut) Error_TrimPartialSequence(out, used);
    return out;
}

// Error_Show on the main thread, with the text made safe to read.
void ShowOnRun(const char* text, bool quit) {
    // Once an error is ending the game, later ones are dropped entirely: no dialog, no log line
    // and no change of the recorded text.
    if (g_ErrorState.endingAfterError) return;
    if (s_showSettings.errorsEndGame) quit = true;
    // With no dialog to answer, quit keeps the caller's value, so an error that does not ask for
    // the end lets the game go on.
    if (!s_showSettings.headless && s_showSettings.dialogsShown) {
        // If the end is already decided, Ignore is not offered and the answer is not used.
        // Otherwise the player's choice becomes quit.
        if (quit)
            Error_ShowDialog(text, false);
        else
            quit = Error_ShowDialog(text, true);
    }
    IO_Clear();
    RefString_ReleaseIfAny(g_ErrorState.lastText);
    g_ErrorState.lastText = RefString_Create(text);
    // Suppression silences only this console line; the text is still recorded and the error still
    // counts as occurred.
    if (!g_ErrorState.suppressed) MainLogConsole.Output("ERROR!!! :: %s\n", text);
    g_ErrorState.occurred = true;
    if (quit) {
        // Set before the quit is posted, so that errors raised from here on return at the top of
        // this function.
        g_ErrorState.endingAfterError = true;
        RoomChangeCode = kRoomChange_EndAfterError;
        Run_PostQuit();
    }
}

// The run's reporter: the texts that name the game's objects, events and rooms, the interpreter's
// location and call stack, the "Code Error" dialog and the end of the game.
class RunErrorReporter final : public ErrorReporter {
public:
    void BuildReport(const char* message, ErrorReport* report) override { Error_BuildReport(message, report); }
    [[noreturn]] void Throw(ErrorReport* report, const char* longMessage) override {
        RValue value;
        RValue_SetUndefined(&value);
        XQQELException_Create(&value, report->message, longMessage, OrEmpty(report->script), report->line,
                              report->stackLines, report->stackLineCount);
        XQQELException exception(value);
        // Nothing after the throw would run, so the local value has to be released before it.
        RValue_Free(&value);
        throw exception;
    }
    void Show(const char* text, bool quit) override { ShowOnRun(text, quit); }
    void FinishContext(VMExec* context) override { VM_FinishContext(context); }
    [[noreturn]] void ExitProcess(int code) override { Run_ExitProcess(code); }
};
RunErrorReporter s_reporter;
}  // namespace

// The reporter is a static object without state of its own; callers must not delete it.
ErrorReporter* Error_RunReporter() { return &s_reporter; }

void Error_SetRuntimeContext(const char* sourceName, uint8_t stage) {
    s_runtimeContext = RuntimeErrorContext{sourceName, stage};
}

// The settings are copied as a whole, so switches the caller left untouched go back to their
// defaults.
void Error_ConfigureShow(const ErrorShowSettings& settings) { s_showSettings = settings; }

void Error_BuildReport(const char* message, ErrorReport* report) {
    Error_BuildReportFrom(message, ErrorCodeSource{VM_GetCurrentLocation, VM_VisitCallStack}, report);
}

// The report is reset without freeing anything, so it must not own blocks on entry. Afterwards its
// texts are separate memory-manager blocks, and each may be null when memory was short; the
// remaining parts are filled in regardless.
void Error_BuildReportFrom(const char* message, const ErrorCodeSource& source, ErrorReport* report) {
    *report = ErrorReport{};
    message = OrEmpty(message);
    report->message = FormatNew("%s", message);
    report->line = -1;

    VMCodeLocation location{};
    // When no code runs, the line stays -1, the script becomes "unknown" and the long message is
    // the header alone.
    const bool running = source.getLocation(&location);
    // The action is counted from 0 but shown from 1. This is only the fallback: code named after
    // an object event, such as one ending in "_Alarm_11", replaces it with 11, first from the
    // location and then from the stack.
    int32_t actionNumber = Event_CurrentAction + 1;
    // The VM's texts last only until its next call, and the stack walk is one.
    char* codeName = nullptr;
    char* entryName = nullptr;
    char* sourceLine = nullptr;
    if (running) {
        entryName = FormatNew("%s", OrEmpty(location.entryName));
        codeName = FormatNew("%s", location.codeName != nullptr ? location.codeName : OrEmpty(location.entryName));
        if (location.sourceLine != nullptr) sourceLine = FormatNew("%s", location.sourceLine);
        report->line = location.line;
        if (IsObjectEventCode(codeName)) actionNumber = TrailingNumber(codeName);
    }

    StackCollector collector;
    // Seeded with the number found so far, so a stack without object event frames leaves it
    // unchanged.
    collector.actionNumber = actionNumber;
    source.visitCallStack(CollectStackEntry, &collector);
    actionNumber = collector.actionNumber;
    report->actionNumber = actionNumber;
    if (!collector.lines.empty()) {
        report->stackLines = static_cast<char**>(
            MemoryManager::Alloc(collector.lines.size() * sizeof(char*), __FILE__, __LINE__, false));
        if (report->stackLines != nullptr) {
            // Only the pointers are copied: the line blocks now belong to the report, and the
            // vector going out of scope frees none of them.
            std::memcpy(report->stackLines, collector.lines.data(), collector.lines.size() * sizeof(char*));
            report->stackLineCount = static_cast<int32_t>(collector.lines.size());
        } else {
            // Without the array nothing would refer to these lines any longer, so they are freed
            // and the count stays 0.
            for (char* line : collector.lines) MemoryManager::Free(line);
        }
    }

    char* header = static_cast<char*>(MemoryManager::Alloc(kHeaderSize, __FILE__, __LINE__, false));
    if (header != nullptr) {
        header[0] = '\0';
        FormatHeader(header, message, actionNumber);
        // The place in the code takes one of three forms: none when no code runs, name with line
        // and source when the source line is known, else the entry name alone. After the stack
        // walk location.sourceLine is fit only for the null test; the printed text is the copy.
        if (!running)
            report->longMessage = FormatNew("%s\n", header);
        else if (location.sourceLine != nullptr)
            report->longMessage =
                FormatNew("%s\n at %s (line %d) - %s\n", header, OrEmpty(codeName), report->line, OrEmpty(sourceLine));
        else
            report->longMessage = FormatNew("%s\nat %s\n", header, OrEmpty(entryName));
        MemoryManager::Free(header);
    }
    report->script = FormatNew("%s", running ? OrEmpty(entryName) : "unknown");
    MemoryManager::Free(codeName);
    MemoryManager::Free(entryName);
    MemoryManager::Free(sourceLine);
}

bool Error_ShowDialog(const char* text, bool allowIgnore) {
    text = OrEmpty(text);
    char* laidOut = LayOutForDialog(text);
    // If the layout could not be allocated, the plain text is shown rather than nothing.
    const char* shown = laidOut != nullptr ? laidOut : text;
    ErrorDialog_SetText(shown);
    ErrorDialog_SetAllowIgnore(allowIgnore);

    bool endGame = false;
    // A connected debugger takes the place of the dialog. The text is lent to it only while the
    // break loop runs, and the result stays false, so this path never asks for the end of the
    // game.
    if (DebuggerState.connected) {
        Debug_ErrorText = shown;
        Debug_ErrorAnswer = -1;
        Debug_BreakLoop();
        Debug_ErrorText = nullptr;
    } else {
        // A debugger break only makes sense under a debugger; without one it would end the game.
        if (g_ErrorState.breakOnError && Host_Process_IsTraced()) Host_Process_BreakIntoDebugger();
        // Let the window catch up on what it was doing before the modal box takes over.
        CThread::Sleep(100);
        Win32_PumpMessages();
        CThread::Sleep(100);
        Win32_PumpMessages();
        endGame = ErrorDialog_Show() == kErrorDialog_ResultAbort;
    }
    // The dialog's record holds just the pointer, so it must let go before the block is freed.
    ErrorDialog_SetText(nullptr);
    MemoryManager::Free(laidOut);
    return endGame;
}

