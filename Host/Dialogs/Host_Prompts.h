// Dialogs that ask the player something: a yes/no question, a line of text, a user name and
// password, a file to open or to save, or that only tell something (a message). A test installs
// a prompter that answers instead. Main thread.
//
// Waited for (Host_Prompts_Ask): the question is an SDL message box and the others are the dialog
// program's (zenity's, Host_DialogChild.h); a request to end the runner cancels them. A dialog that
// cannot be shown (headless, no display, no dialog program) counts as cancelled.
// Shown beside the game (Host_Prompts_Open): every kind is the dialog program's, and the answer is
// collected in a later frame; where the program cannot show it, the dialog is shown and answered
// at once as above.
#pragma once

#include <memory>
#include <string>

enum class HostPromptKind { Question, Text, Login, OpenFile, SaveFile, Message };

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

// A message is shown as Host_Dialogs_ShowMessage shows it, and answers OK.
HostPromptAnswer Host_Prompts_Ask(const HostPrompt& prompt);

// A dialog open beside the game. Letting the task go closes a dialog still open (its program is
// ended, never left behind).
class HostPromptTask {
public:
    virtual ~HostPromptTask() = default;
    // True once the player answered, the answer then in *answer; never waits.
    virtual bool Poll(HostPromptAnswer* answer) = 0;
};
// A prompter answers at once, and so does the notice answerer a message (Host_Dialogs.h).
std::unique_ptr<HostPromptTask> Host_Prompts_Open(const HostPrompt& prompt);

// Tests answer in place of the desktop; null restores it.
using Host_Prompts_Prompter = HostPromptAnswer (*)(void* userData, const HostPrompt& prompt);
void Host_Prompts_SetPrompter(Host_Prompts_Prompter prompter, void* userData);

// The filter's patterns as zenity's "--file-filter" values ("description | *.a *.b"); pairs
// with an empty pattern are left out.
std::string Host_Prompts_ZenityFilter(const std::string& description, const std::string& patterns);
