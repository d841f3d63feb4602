// Dialogs shown by a program of their own beside the runner: zenity, or a stand-in that takes
// zenity's arguments. The program is started without a shell (each text travels as one argument
// and is never read as a command), in a process group of its own, with nothing of the runner's
// open but its standard error; what it prints comes back through a pipe and is outside input,
// kept to a bounded size. A dialog can be polled between frames, so that the game goes on while
// it is open, or waited for; a request to end the runner closes a dialog being waited for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The program that shows dialogs: the one named here (null or empty: none), else the one the
// environment variable "MB_DIALOG_PROGRAM" names, else "zenity" found on the PATH.
void Host_Dialogs_SetProgram(const char* path);
std::string Host_Dialogs_Program();
// Whether the program may show dialogs: never headless; with a display, or when a program of
// one's own is named (a stand-in needs none).
bool Host_Dialogs_ProgramCanShow();
// Cuts a UTF-8 text to at most LIMIT bytes without splitting a character.
void Host_Dialogs_CutUtf8(std::string& text, size_t limit);

class HostDialogChild {
public:
    // Starts the dialog program with ARGUMENTS after its name; Started() tells whether it runs.
    // Of what it prints, the first OUTPUTLIMIT bytes are kept and the rest is read and dropped.
    HostDialogChild(const std::vector<std::string>& arguments, size_t outputLimit);
    // A dialog still open is closed: its program is ended and reaped, never left behind.
    ~HostDialogChild();
    HostDialogChild(const HostDialogChild&) = delete;
    HostDialogChild& operator=(const HostDialogChild&) = delete;

    bool Started() const { return m_started; }
    // Takes what the program printed so far without waiting; true once it has ended.
    bool Poll();
    // Waits for the program to end: true when it did, false when a request to end the runner
    // came first (the dialog is then closed).
    bool Wait();
    // Once ended: the program's exit code (128 plus the signal for one ended by a signal) and
    // what it printed.
    int ExitCode() const { return m_exitCode; }
    const std::string& Output() const { return m_output; }

private:
    void Read(size_t budget);
    void Close();

    int m_pid = -1;
    int m_pipe = -1;
    size_t m_limit;
    std::string m_output;
    bool m_started = false;
    bool m_ended = false;
    int m_exitCode = -1;
};
