#include "Host/Dialogs/Host_Dialogs.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Host/Dialogs/Host_DialogChild.h"

namespace {
// Guards the caption and the answerer; never held while a box is on screen. The caption lives
// on the C heap so that copying it under the lock can never re-enter the runner's allocator
// (whose fatal paths may themselves want a message box).
constinit std::mutex g_lock;
constinit char* g_caption = nullptr;
constinit Host_Dialogs_Answerer g_answerer = nullptr;
constinit void* g_answererData = nullptr;
constinit std::atomic<bool> g_headless{false};
constinit char* g_program = nullptr;  // a dialog program of one's own, on the C heap as the caption

// True when no window system can take a box: headless runs, SDL's display-less drivers (as
// the test suites use) or a session without X11 or Wayland.
bool NoDisplay() {
    if (g_headless.load(std::memory_order_relaxed)) return true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        return true;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

void WriteToStandardError(const char* caption, const char* text) {
    if (caption[0] != '\0') std::fprintf(stderr, "%s\n", caption);
    size_t length = std::strlen(text);
    std::fwrite(text, 1, length, stderr);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}
}  // namespace

int Host_Dialogs_ShowMessage(const char* caption, const char* text) {
    if (caption == nullptr) caption = "";
    if (text == nullptr) text = "";

    Host_Dialogs_Answerer answerer;
    void* userData;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        answerer = g_answerer;
        userData = g_answererData;
    }
    if (answerer != nullptr) return answerer(userData, caption, text);

    if (!NoDisplay() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0) {
        return Host_Dialogs_AnswerOK;
    }
    WriteToStandardError(caption, text);
    return Host_Dialogs_AnswerOK;
}

bool Host_Dialogs_CanShow() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_answerer != nullptr) return true;
    }
    return !NoDisplay();
}

void Host_Dialogs_SetCaption(const char* caption) {
    char* copy = nullptr;
    if (caption != nullptr && caption[0] != '\0') copy = strdup(caption);
    char* old;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        old = g_caption;
        g_caption = copy;
    }
    std::free(old);
}

int Host_Dialogs_ShowCaptionedMessage(const char* text) {
    char* caption;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        caption = g_caption != nullptr ? strdup(g_caption) : nullptr;
    }
    int answer = Host_Dialogs_ShowMessage(caption, text);
    std::free(caption);
    return answer;
}

bool Host_Dialogs_HasDisplay() { return !NoDisplay(); }

bool Host_Dialogs_HasAnswerer() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_answerer != nullptr;
}

void Host_Dialogs_SetProgram(const char* path) {
    char* copy = path != nullptr && path[0] != '\0' ? strdup(path) : nullptr;
    char* old;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        old = g_program;
        g_program = copy;
    }
    std::free(old);
}

namespace {
// The program named by the runner's user or a test; empty when none is.
std::string NamedProgram() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_program != nullptr) return g_program;
    }
    const char* named = std::getenv("MB_DIALOG_PROGRAM");
    return named != nullptr ? named : "";
}
}  // namespace

std::string Host_Dialogs_Program() {
    std::string named = NamedProgram();
    return named.empty() ? "zenity" : named;
}

bool Host_Dialogs_ProgramCanShow() {
    if (g_headless.load(std::memory_order_relaxed)) return false;
    return !NamedProgram().empty() || !NoDisplay();
}

void Host_Dialogs_SetHeadless(bool headless) { g_headless.store(headless, std::memory_order_relaxed); }

void Host_Dialogs_SetAnswerer(Host_Dialogs_Answerer answerer, void* userData) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_answerer = answerer;
    g_answererData = userData;
}

namespace {
constexpr const char* kCodeErrorCaption = "Code Error";
constexpr int kAnswerEarlier = 4;
constexpr int kAnswerLater = 5;

Host_Dialogs_Answerer CurrentAnswerer(void** userData) {
    std::lock_guard<std::mutex> hold(g_lock);
    *userData = g_answererData;
    return g_answerer;
}

// Answers of a showing in the dialog program that are no button.
constexpr int kNotShown = -2;  // the program could not be started
constexpr int kEnded = -3;     // a request to end the runner closed the dialog
// The longest text the program is handed: an argument of the system's has a bounded length.
constexpr size_t kLongestProgramText = 64 * 1024;

// The buttons of a page, the first the default.
std::vector<std::pair<int, const char*>> CodeErrorButtons(const Host_Dialogs_Page& page, bool allowIgnore) {
    std::vector<std::pair<int, const char*>> buttons = {{Host_Dialogs_AnswerAbort, "Abort"}};
    if (allowIgnore) buttons.emplace_back(Host_Dialogs_AnswerIgnore, "Ignore");
    if (page.earlier) buttons.emplace_back(kAnswerEarlier, "Earlier");
    if (page.later) buttons.emplace_back(kAnswerLater, "Later");
    buttons.emplace_back(Host_Dialogs_AnswerCopy, "Copy");
    buttons.emplace_back(Host_Dialogs_AnswerClear, "Clear");
    return buttons;
}

// One showing of the box at a page of the text; the button pressed, or -1 when no box could be
// shown or it was closed without a button.
int ShowCodeErrorPage(const Host_Dialogs_Page& page, bool allowIgnore) {
    // A message box grows with its text and has no scroll bar: long texts go a page at a time.
    SDL_MessageBoxButtonData buttons[6];
    int count = 0;
    for (const auto& [id, label] : CodeErrorButtons(page, allowIgnore)) {
        const Uint32 flags = count == 0 ? static_cast<Uint32>(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) : 0u;
        buttons[count++] = {flags, id, label};
    }
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_ERROR | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.title = kCodeErrorCaption;
    box.message = page.text.c_str();
    box.numbuttons = count;
    box.buttons = buttons;
    int answer = -1;
    return SDL_ShowMessageBox(&box, &answer) == 0 ? answer : -1;
}

// The same page in the dialog program, which the runner waits for while it still hears a request
// to end (a message box of its own would hold the runner until the player answers). The
// program names the button it was closed with; anything else is no button (-1).
int ShowCodeErrorPageInProgram(const Host_Dialogs_Page& page, bool allowIgnore) {
    std::string text = page.text;
    Host_Dialogs_CutUtf8(text, kLongestProgramText);
    std::vector<std::string> arguments = {"--question", "--switch", "--no-markup", "--icon-name=dialog-error",
                                          std::string("--title=") + kCodeErrorCaption, "--text=" + text};
    const auto buttons = CodeErrorButtons(page, allowIgnore);
    for (const auto& [id, label] : buttons) arguments.push_back(std::string("--extra-button=") + label);
    HostDialogChild dialog(arguments, 64);
    if (!dialog.Started()) return kNotShown;
    if (!dialog.Wait()) return kEnded;
    std::string pressed = dialog.Output();
    if (!pressed.empty() && pressed.back() == '\n') pressed.pop_back();
    for (const auto& [id, label] : buttons)
        if (pressed == label) return id;
    return -1;
}
}  // namespace

Host_Dialogs_Page Host_Dialogs_CodeErrorPage(const char* text, int first) {
    Host_Dialogs_Page page;
    if (text == nullptr) return page;
    first = first > 0 ? first : 0;
    int line = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r') continue;
        if (line >= first + Host_Dialogs_PageLines) {
            page.later = true;
            break;
        }
        if (line >= first) page.text += *p;
        if (*p == '\n') ++line;
    }
    page.earlier = first > 0 && line >= first;
    // A page that ends a line before the next one starts does not show the line end.
    if (page.later && !page.text.empty() && page.text.back() == '\n') page.text.pop_back();
    return page;
}

int Host_Dialogs_ShowCodeError(const char* text, bool allowIgnore) {
    if (text == nullptr) text = "";
    auto result = [allowIgnore](int answer) {
        if (answer == Host_Dialogs_AnswerIgnore && allowIgnore) return Host_Dialogs_AnswerIgnore;
        if (answer == Host_Dialogs_AnswerCopy || answer == Host_Dialogs_AnswerClear) return answer;
        return Host_Dialogs_AnswerAbort;
    };
    void* userData = nullptr;
    if (Host_Dialogs_Answerer answerer = CurrentAnswerer(&userData))
        return result(answerer(userData, kCodeErrorCaption, text));

    const int unanswered = allowIgnore ? Host_Dialogs_AnswerIgnore : Host_Dialogs_AnswerAbort;
    bool program = Host_Dialogs_ProgramCanShow();
    if (program || !NoDisplay()) {
        int first = 0;
        for (;;) {
            const Host_Dialogs_Page page = Host_Dialogs_CodeErrorPage(text, first);
            int answer = program ? ShowCodeErrorPageInProgram(page, allowIgnore) : kNotShown;
            // Asked to end the runner: the game is not to go on.
            if (answer == kEnded) return Host_Dialogs_AnswerAbort;
            if (answer == kNotShown) {
                program = false;
                if (NoDisplay()) break;
                answer = ShowCodeErrorPage(page, allowIgnore);
            }
            if (answer == kAnswerEarlier) {
                first = std::max(first - Host_Dialogs_PageStep, 0);
            } else if (answer == kAnswerLater) {
                first += Host_Dialogs_PageStep;
            } else {
                // Closing the box without a button counts as not answering.
                return answer < 0 ? unanswered : result(answer);
            }
        }
    }
    std::string plain;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != '\r') plain += *p;
    WriteToStandardError(kCodeErrorCaption, plain.c_str());
    return unanswered;
}

bool Host_Dialogs_SetClipboardText(const char* text) {
    // The clipboard belongs to the video subsystem, which an error raised before the main
    // window exists has not started yet.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    return SDL_SetClipboardText(text != nullptr ? text : "") == 0;
}
