#include "Host/Dialogs/Host_Prompts.h"

#include <SDL.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Host/Dialogs/Host_DialogChild.h"
#include "Host/Dialogs/Host_Dialogs.h"

namespace {

constinit std::mutex g_lock;
constinit Host_Prompts_Prompter g_prompter = nullptr;
constinit void* g_prompterData = nullptr;

// The most a dialog's answer may bring back: a text field's answer and a path alike.
constexpr size_t kLongestAnswer = 8193;

// The longest text the dialog program is handed as one argument (the system bounds them).
constexpr size_t kLongestArgumentText = 64 * 1024;

HostPromptAnswer AskQuestion(const HostPrompt& p) {
    SDL_MessageBoxButtonData buttons[2] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = p.caption.c_str();
    box.message = p.text.c_str();
    box.numbuttons = 2;
    box.buttons = buttons;
    int answer = 0;
    HostPromptAnswer a;
    a.ok = SDL_ShowMessageBox(&box, &answer) == 0 && answer == 1;
    return a;
}

void AddFileFilters(const std::string& filter, std::vector<std::string>& args) {
    size_t at = 0;
    while (at < filter.size()) {
        const size_t bar = filter.find('|', at);
        if (bar == std::string::npos) break;
        const size_t next = filter.find('|', bar + 1);
        const std::string description = filter.substr(at, bar - at);
        const std::string patterns = filter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
        const std::string z = Host_Prompts_ZenityFilter(description, patterns);
        if (!z.empty()) args.push_back("--file-filter=" + z);
        if (next == std::string::npos) break;
        at = next + 1;
    }
}

// The dialog program's arguments for the prompt (zenity's).
std::vector<std::string> ProgramArguments(const HostPrompt& p) {
    std::string text = p.text;
    Host_Dialogs_CutUtf8(text, kLongestArgumentText);
    std::vector<std::string> args = {"--title=" + p.caption};
    switch (p.kind) {
    case HostPromptKind::Text:
        args.insert(args.end(), {"--entry", "--text=" + text, "--entry-text=" + p.initial});
        break;
    case HostPromptKind::Login:
        args.insert(args.end(), {"--password", "--username"});
        break;
    case HostPromptKind::OpenFile:
    case HostPromptKind::SaveFile: {
        args.push_back("--file-selection");
        if (p.kind == HostPromptKind::SaveFile) args.insert(args.end(), {"--save", "--confirm-overwrite"});
        std::string start = p.directory;
        if (!start.empty() && start.back() != '/') start += '/';
        start += p.initial;
        if (!start.empty()) args.push_back("--filename=" + start);
        AddFileFilters(p.filter, args);
        break;
    }
    case HostPromptKind::Question:
        args.insert(args.end(), {"--question", "--no-markup", "--text=" + text});
        break;
    case HostPromptKind::Message:
        args.insert(args.end(), {"--info", "--no-markup", "--text=" + text});
        break;
    }
    return args;
}

// The answer that the program's exit code and output give: what it printed is the player's
// text (its last line end dropped), the login's as "name|password".
HostPromptAnswer ProgramAnswer(const HostPrompt& p, int exitCode, std::string out) {
    HostPromptAnswer a;
    // A message has only its OK, however it was closed.
    a.ok = exitCode == 0 || p.kind == HostPromptKind::Message;
    if (exitCode != 0 || p.kind == HostPromptKind::Question || p.kind == HostPromptKind::Message) return a;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    Host_Dialogs_CutUtf8(out, kLongestAnswer);
    if (p.kind == HostPromptKind::Login) {
        const size_t bar = out.find('|');
        a.text = out.substr(0, bar);
        if (bar != std::string::npos) a.password = out.substr(bar + 1);
    } else {
        a.text = out;
        if (p.kind == HostPromptKind::SaveFile && !p.extension.empty() && a.text.find('.', a.text.rfind('/') + 1) == std::string::npos)
            a.text += "." + p.extension;
    }
    return a;
}

// What a program may print before the rest is dropped: the longest answer, its line end and a
// character that the cut may take away again.
constexpr size_t kLongestOutput = kLongestAnswer + 8;

// Asks in the dialog program and waits; a request to end the runner cancels the dialog.
HostPromptAnswer AskProgram(const HostPrompt& p) {
    HostDialogChild dialog(ProgramArguments(p), kLongestOutput);
    if (!dialog.Started() || !dialog.Wait()) return {};
    return ProgramAnswer(p, dialog.ExitCode(), dialog.Output());
}

Host_Prompts_Prompter CurrentPrompter(void** data) {
    std::lock_guard<std::mutex> hold(g_lock);
    *data = g_prompterData;
    return g_prompter;
}

class AnsweredTask final : public HostPromptTask {
public:
    explicit AnsweredTask(HostPromptAnswer answer) : m_answer(std::move(answer)) {}
    bool Poll(HostPromptAnswer* answer) override {
        *answer = m_answer;
        return true;
    }

private:
    HostPromptAnswer m_answer;
};

class ProgramTask final : public HostPromptTask {
public:
    ProgramTask(const HostPrompt& prompt, std::unique_ptr<HostDialogChild> dialog)
        : m_prompt(prompt), m_dialog(std::move(dialog)) {}
    bool Poll(HostPromptAnswer* answer) override {
        if (!m_dialog->Poll()) return false;
        *answer = ProgramAnswer(m_prompt, m_dialog->ExitCode(), m_dialog->Output());
        return true;
    }

private:
    HostPrompt m_prompt;
    std::unique_ptr<HostDialogChild> m_dialog;
};

}  // namespace

std::string Host_Prompts_ZenityFilter(const std::string& description, const std::string& patterns) {
    std::string globs;
    size_t at = 0;
    while (at <= patterns.size()) {
        const size_t semi = patterns.find(';', at);
        std::string one = patterns.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        while (!one.empty() && one.front() == ' ') one.erase(0, 1);
        while (!one.empty() && one.back() == ' ') one.pop_back();
        if (!one.empty()) globs += (globs.empty() ? "" : " ") + one;
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    if (globs.empty()) return "";
    return (description.empty() ? globs : description) + " | " + globs;
}

void Host_Prompts_SetPrompter(Host_Prompts_Prompter prompter, void* userData) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_prompter = prompter;
    g_prompterData = userData;
}

HostPromptAnswer Host_Prompts_Ask(const HostPrompt& prompt) {
    HostPromptAnswer a;
    if (prompt.kind == HostPromptKind::Message) {
        Host_Dialogs_ShowMessage(prompt.caption.c_str(), prompt.text.c_str());
        a.ok = true;
        return a;
    }
    void* data = nullptr;
    if (Host_Prompts_Prompter prompter = CurrentPrompter(&data)) a = prompter(data, prompt);
    else if (prompt.kind == HostPromptKind::Question) a = Host_Dialogs_HasDisplay() ? AskQuestion(prompt) : a;
    else if (Host_Dialogs_ProgramCanShow()) a = AskProgram(prompt);
    // Whoever answered, the answer never outgrows what the game's side takes.
    Host_Dialogs_CutUtf8(a.text, kLongestAnswer);
    Host_Dialogs_CutUtf8(a.password, kLongestAnswer);
    return a;
}

std::unique_ptr<HostPromptTask> Host_Prompts_Open(const HostPrompt& prompt) {
    void* data = nullptr;
    const bool scripted =
        prompt.kind == HostPromptKind::Message ? Host_Dialogs_HasAnswerer() : CurrentPrompter(&data) != nullptr;
    if (!scripted && Host_Dialogs_ProgramCanShow()) {
        auto dialog = std::make_unique<HostDialogChild>(ProgramArguments(prompt), kLongestOutput);
        if (dialog->Started()) return std::make_unique<ProgramTask>(prompt, std::move(dialog));
    }
    // Answered at once: by a test, or where the program cannot show it, as the waiting
    // dialogs are answered.
    return std::make_unique<AnsweredTask>(Host_Prompts_Ask(prompt));
}
