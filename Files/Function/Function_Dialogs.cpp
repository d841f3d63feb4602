// Dialogs of game code: messages, questions, text and number prompts, the login form and the
// file choosers, modal (the answer is the result) or asynchronous (the dialog stays open while the
// game goes on, and the answer arrives as a Dialog event). The dialogs themselves are the host's;
// a dialog that cannot be shown counts as cancelled.
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_StringBuilder.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Dialogs/Host_Prompts.h"

namespace {

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

constexpr int32_t kDialogEvent = 63;
// The initial texts a dialog starts with are cut to this many bytes.
constexpr size_t kLongestInitialText = 8193;
// The file name a file dialog starts with.
constexpr size_t kLongestFileName = 259;

std::string Cut(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// An argument that may be any value, as string conversion prints it.
std::string AnyText(int32_t n, RValue* a, int32_t index) {
    if (index >= n) return "";
    StringBuilder b;
    StringBuilder_Init(&b);
    StringBuilder_AppendValue(&b, &a[index]);
    std::string text = StringBuilder_CStr(&b);
    StringBuilder_Free(&b);
    return text;
}

std::string StringArg(int32_t n, RValue* a, int32_t index) {
    const char* text = Arg_GetString(n, a, index);
    return text != nullptr ? text : "";
}

// The window's caption once the game set one, else the game's display name.
std::string DialogCaption() {
    const char* caption = GR_Window_GetCaption();
    if (caption != nullptr && caption[0] != '\0') return caption;
    return GameDisplayName != nullptr && GameDisplayName->text != nullptr ? GameDisplayName->text : "";
}

HostPrompt Prompt(HostPromptKind kind, std::string text, std::string initial = "") {
    HostPrompt p;
    p.kind = kind;
    p.caption = DialogCaption();
    p.text = std::move(text);
    p.initial = Cut(std::move(initial), kLongestInitialText);
    return p;
}

// ---- Modal dialogs ----

MB_BUILTIN(F_ShowMessage) {
    (void)result;
    const std::string text = AnyText(n, a, 0);
    Host_Dialogs_ShowMessage(DialogCaption().c_str(), text.c_str());
    IO_Clear();
}

MB_BUILTIN(F_ShowQuestion) {
    const HostPromptAnswer answer = Host_Prompts_Ask(Prompt(HostPromptKind::Question, AnyText(n, a, 0)));
    SecondLogConsole.Output(answer.ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
    RValue_SetReal(&result, answer.ok ? 1 : 0);
    IO_Clear();
}

MB_BUILTIN(F_GetString) {
    const HostPromptAnswer answer =
        Host_Prompts_Ask(Prompt(HostPromptKind::Text, StringArg(n, a, 0), AnyText(n, a, 1)));
    RValue_SetString(&result, answer.ok ? answer.text.c_str() : "");
    IO_Clear();
}

MB_BUILTIN(F_GetInteger) {
    const HostPromptAnswer answer =
        Host_Prompts_Ask(Prompt(HostPromptKind::Text, StringArg(n, a, 0), AnyText(n, a, 1)));
    // Cancelled: the result stays undefined.
    if (answer.ok) RValue_SetReal(&result, std::atof(answer.text.c_str()));
    IO_Clear();
}

// The default extension of a save: the letters after the first '.' behind the first '|'.
std::string DefaultExtension(const std::string& filter) {
    const size_t bar = filter.find('|');
    if (bar == std::string::npos) return "";
    const size_t dot = filter.find('.', bar + 1);
    if (dot == std::string::npos) return "";
    size_t end = dot + 1;
    while (end < filter.size() && filter[end] != '|' && filter[end] != ';' && filter[end] != ' ' && filter[end] != '*')
        ++end;
    return filter.substr(dot + 1, end - dot - 1);
}

void FileDialog(RValue& result, int32_t n, RValue* a, bool save, bool extended) {
    HostPrompt p = Prompt(save ? HostPromptKind::SaveFile : HostPromptKind::OpenFile,
                          extended ? StringArg(n, a, 3) : "");
    p.filter = StringArg(n, a, 0);
    p.initial = Cut(StringArg(n, a, 1), kLongestFileName);
    if (extended) p.directory = StringArg(n, a, 2);
    if (extended && !p.text.empty()) p.caption = p.text;
    if (save) p.extension = DefaultExtension(p.filter);
    const HostPromptAnswer answer = Host_Prompts_Ask(p);
    const bool chosen = answer.ok && !answer.text.empty();
    // The player chose the file: the game may reach it outside its own folders.
    if (chosen)
        PermittedPathList_Add(save ? PermittedPaths::Writable : PermittedPaths::Readable, answer.text.c_str(), false);
    RValue_SetString(&result, chosen ? answer.text.c_str() : "");
    IO_Clear();
}

MB_BUILTIN(F_GetOpenFilename) { FileDialog(result, n, a, false, false); }
MB_BUILTIN(F_GetSaveFilename) { FileDialog(result, n, a, true, false); }
MB_BUILTIN(F_GetOpenFilenameExt) { FileDialog(result, n, a, false, true); }
MB_BUILTIN(F_GetSaveFilenameExt) { FileDialog(result, n, a, true, true); }

MB_BUILTIN(F_ShowError) {
    (void)result;
    const std::string text = StringArg(n, a, 0);
    (void)Arg_GetBool(n, a, 1);
    ReportRuntimeError("%s", text.c_str());
}

MB_BUILTIN(F_ShowInfo) {
    (void)result, (void)n, (void)a;
    SecondLogConsole.Output("show_info(str) not supported\n");
    IO_Clear();
}

MB_BUILTIN(F_LoadInfo) {
    (void)Arg_GetString(n, a, 0);
    SecondLogConsole.Output("load_info(str) not supported\n");
    RValue_SetReal(&result, 0);
}

// ---- Asynchronous dialogs ----

enum class DialogKind { InputQuery = 0, Question = 1, Message = 2, Login = 3 };

// The dialogs waiting their turn, oldest first: one is on screen at a time.
std::deque<int32_t>& DialogQueue() {
    static std::deque<int32_t> queue;
    return queue;
}

// A dialog waiting its turn in the queue, then open beside the game until the player answers. A
// request freed with its dialog still open (the game ends) closes the dialog.
class DialogRequest : public AsyncRequest {
public:
    DialogRequest(DialogKind kind, HostPrompt prompt)
        : AsyncRequest(nullptr, 0, Deliver, Forget, nullptr, false), m_kind(kind), m_prompt(std::move(prompt)) {
        pollCallback = Poll;
        DialogQueue().push_back(id);
    }

private:
    // Every pass of the request pump: the oldest dialog opens, and an open one is asked (without
    // waiting) whether the player has answered.
    static void Poll(AsyncRequest* base) {
        auto* r = static_cast<DialogRequest*>(base);
        if (DialogQueue().empty() || DialogQueue().front() != r->id) return;
        if (r->m_open == nullptr) r->m_open = Host_Prompts_Open(r->m_prompt);
        if (!r->m_open->Poll(&r->m_answer)) return;
        r->m_open.reset();
        r->state.store(ASYNC_COMPLETE, std::memory_order_release);
    }
    static int32_t Deliver(AsyncRequest* base, void*, int32_t* map) {
        auto* r = static_cast<DialogRequest*>(base);
        const HostPromptAnswer& ans = r->m_answer;
        const double id = r->id;
        switch (r->m_kind) {
        case DialogKind::InputQuery: {
            const std::string text = ans.ok ? ans.text : "";
            *map = CreateDsMap(4, "id", id, nullptr, "result", 0.0, text.c_str(), "value", std::atof(text.c_str()),
                               nullptr, "status", ans.ok ? 1.0 : 0.0, nullptr);
            break;
        }
        case DialogKind::Question:
            *map = CreateDsMap(4, "id", id, nullptr, "result", 0.0, ans.ok ? "1" : "", "value", ans.ok ? 1.0 : 0.0,
                               nullptr, "status", ans.ok ? 1.0 : 0.0, nullptr);
            break;
        case DialogKind::Message:
            *map = CreateDsMap(2, "id", id, nullptr, "status", 1.0, nullptr);
            break;
        case DialogKind::Login: {
            const double status = ans.ok && !ans.text.empty() ? static_cast<double>(ans.text.size() + 1) : 0.0;
            *map = CreateDsMap(4, "id", id, nullptr, "username", 0.0, ans.ok ? ans.text.c_str() : "", "password", 0.0,
                               ans.ok ? ans.password.c_str() : "", "status", status, nullptr);
            break;
        }
        }
        return kDialogEvent;
    }
    static void Forget(AsyncRequest* base) {
        std::deque<int32_t>& q = DialogQueue();
        for (auto it = q.begin(); it != q.end(); ++it)
            if (*it == base->id) {
                q.erase(it);
                break;
            }
    }

    DialogKind m_kind;
    HostPrompt m_prompt;
    std::unique_ptr<HostPromptTask> m_open;
    HostPromptAnswer m_answer;
};

void Queue(RValue& result, DialogKind kind, HostPrompt prompt) {
    auto* r = new DialogRequest(kind, std::move(prompt));
    RValue_SetReal(&result, r->id);
}

MB_BUILTIN(F_ShowMessageAsync) {
    Queue(result, DialogKind::Message, Prompt(HostPromptKind::Message, AnyText(n, a, 0)));
    IO_Clear();
}

MB_BUILTIN(F_ShowQuestionAsync) {
    Queue(result, DialogKind::Question, Prompt(HostPromptKind::Question, AnyText(n, a, 0)));
    IO_Clear();
}

MB_BUILTIN(F_GetStringAsync) {
    Queue(result, DialogKind::InputQuery, Prompt(HostPromptKind::Text, StringArg(n, a, 0), AnyText(n, a, 1)));
}

MB_BUILTIN(F_GetLoginAsync) {
    HostPrompt p = Prompt(HostPromptKind::Login, "", StringArg(n, a, 0));
    p.caption = "Login";
    p.password = Cut(StringArg(n, a, 1), kLongestInitialText);
    Queue(result, DialogKind::Login, std::move(p));
}

}  // namespace

void Function_Dialogs_Register() {
    Function_Add("show_message", F_ShowMessage, 1);
    Function_Add("show_question", F_ShowQuestion, 1);
    Function_Add("show_message_async", F_ShowMessageAsync, 1);
    Function_Add("show_question_async", F_ShowQuestionAsync, 1);
    Function_Add("show_error", F_ShowError, 2);
    Function_Add("show_info", F_ShowInfo, 0);
    Function_Add("load_info", F_LoadInfo, 1);
    Function_Add("get_integer", F_GetInteger, 2);
    Function_Add("get_integer_async", F_GetStringAsync, 2);
    Function_Add("get_string", F_GetString, 2);
    Function_Add("get_string_async", F_GetStringAsync, 2);
    Function_Add("get_login_async", F_GetLoginAsync, 2);
    Function_Add("get_open_filename", F_GetOpenFilename, 2);
    Function_Add("get_save_filename", F_GetSaveFilename, 2);
    Function_Add("get_open_filename_ext", F_GetOpenFilenameExt, 4);
    Function_Add("get_save_filename_ext", F_GetSaveFilenameExt, 4);
}
