#include "Host/Dialogs/Host_Prompts.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "Host/Dialogs/Host_Dialogs.h"

extern char** environ;

namespace {

constinit std::mutex g_lock;
constinit Host_Prompts_Prompter g_prompter = nullptr;
constinit void* g_prompterData = nullptr;

// The most a dialog's answer may bring back: a text field's answer and a path alike.
constexpr size_t kLongestAnswer = 8193;

// Cuts a text to at most limit bytes without splitting a UTF-8 sequence.
void CutUtf8(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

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

// Runs zenity with the arguments (never through a shell) and reads what it prints; false when
// it could not run or was cancelled.
bool RunZenity(const std::vector<std::string>& arguments, std::string* out) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("zenity"));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return false;
    }
    char chunk[1024];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Past the limit the rest is drained and dropped.
        if (out->size() < kLongestAnswer + 4) out->append(chunk, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!out->empty() && out->back() == '\n') out->pop_back();
    CutUtf8(*out, kLongestAnswer);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

HostPromptAnswer AskZenity(const HostPrompt& p) {
    std::vector<std::string> args = {"--title=" + p.caption};
    switch (p.kind) {
    case HostPromptKind::Text:
        args.insert(args.end(), {"--entry", "--text=" + p.text, "--entry-text=" + p.initial});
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
        break;
    }
    HostPromptAnswer a;
    std::string out;
    a.ok = RunZenity(args, &out);
    if (!a.ok) return a;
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
    Host_Prompts_Prompter prompter;
    void* data;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        prompter = g_prompter;
        data = g_prompterData;
    }
    HostPromptAnswer a;
    if (prompter != nullptr) a = prompter(data, prompt);
    else if (!Host_Dialogs_HasDisplay()) return a;
    else a = prompt.kind == HostPromptKind::Question ? AskQuestion(prompt) : AskZenity(prompt);
    // Whoever answered, the answer never outgrows what the game's side takes.
    CutUtf8(a.text, kLongestAnswer);
    CutUtf8(a.password, kLongestAnswer);
    return a;
}
