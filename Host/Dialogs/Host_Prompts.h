// Dialogs that ask the player something: a yes/no question, a line of text, a user name and
// password, a file to open or to save. On the desktop the question is an SDL message box and
// the others are zenity's; a test installs a prompter that answers instead. A dialog that cannot
// be shown (headless, no display, no zenity) counts as cancelled. Main thread; each call waits
// for its answer.
#pragma once

#include <string>

enum class HostPromptKind { Question, Text, Login, OpenFile, SaveFile };

struct HostPrompt {
    HostPromptKind kind = HostPromptKind::Question;
    std::string caption;
    std::string text;          // the question or the prompt
    std::string initial;       // the text field's start; the login's user name; the file name
    std::string password;      // the login's start password
    // File dialogs: "description|pattern|description|pattern..." as games write it, the folder
    // to start in and the default extension of a save (all may be empty).
    std::string filter;
    std::string directory;
    std::string extension;
};

struct HostPromptAnswer {
    bool ok = false;       // Yes or OK; false for No, Cancel and dialogs never shown
    std::string text;      // the text typed, the user name or the chosen path
    std::string password;
};

HostPromptAnswer Host_Prompts_Ask(const HostPrompt& prompt);

// Tests answer in place of the desktop; null restores it.
using Host_Prompts_Prompter = HostPromptAnswer (*)(void* userData, const HostPrompt& prompt);
void Host_Prompts_SetPrompter(Host_Prompts_Prompter prompter, void* userData);

// The filter's patterns as zenity's "--file-filter" values ("description | *.a *.b"); pairs
// with an empty pattern are left out.
std::string Host_Prompts_ZenityFilter(const std::string& description, const std::string& patterns);
