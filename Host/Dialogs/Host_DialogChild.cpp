#include "Host/Dialogs/Host_DialogChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Host/Signals/Host_Signals.h"

extern char** environ;

namespace {

// The most one look reads: a program that floods its output cannot hold a frame up.
constexpr size_t kReadBudget = 64 * 1024;
// How long a wait sleeps between its looks at a request to end the runner.
constexpr int kWaitSliceMs = 50;

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Starts PROGRAM with ARGV, its standard output the pipe's write end; the child's id or -1.
pid_t Spawn(const std::string& program, std::vector<char*>& argv, int output) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, output, STDOUT_FILENO);
    // Nothing else the runner holds open (its files, sockets, display) reaches the dialog.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own: Ctrl+C in the terminal reaches the runner, which then closes the
    // dialog itself, together with anything the dialog started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return failed == 0 ? pid : -1;
}

}  // namespace

void Host_Dialogs_CutUtf8(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

HostDialogChild::HostDialogChild(const std::vector<std::string>& arguments, size_t outputLimit) : m_limit(outputLimit) {
    std::string program = Host_Dialogs_Program();
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = Spawn(program, argv, ends[1]);
    close(ends[1]);
    if (pid <= 0) {
        close(ends[0]);
        return;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    m_pid = static_cast<int>(pid);
    m_pipe = ends[0];
    m_started = true;
}

HostDialogChild::~HostDialogChild() { Close(); }

void HostDialogChild::Read(size_t budget) {
    char chunk[4096];
    size_t taken = 0;
    while (m_pipe >= 0 && taken < budget) {
        const ssize_t got = read(m_pipe, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            close(m_pipe);
            m_pipe = -1;
            return;
        }
        const auto n = static_cast<size_t>(got);
        taken += n;
        if (m_output.size() < m_limit) m_output.append(chunk, std::min(n, m_limit - m_output.size()));
    }
}

bool HostDialogChild::Poll() {
    if (m_ended || !m_started) return true;
    Read(kReadBudget);
    int status = 0;
    const pid_t reaped = waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) return false;
    // Ended (or, should the child have been reaped elsewhere, gone without a word): what it
    // printed before it ended is in the pipe.
    m_exitCode = reaped > 0 ? ExitCodeOf(status) : -1;
    m_pid = -1;
    Read(kReadBudget);
    Close();
    return true;
}

bool HostDialogChild::Wait() {
    while (!Poll()) {
        if (Host_Signals_TerminationSignal() != 0) {
            Close();
            return false;
        }
        // The pipe wakes the wait when the dialog prints or ends; a signal wakes it too.
        pollfd look{m_pipe, POLLIN, 0};
        if (m_pipe >= 0) poll(&look, 1, kWaitSliceMs);
        else poll(nullptr, 0, kWaitSliceMs);
    }
    return true;
}

void HostDialogChild::Close() {
    if (m_pid > 0) {
        // The dialog and whatever it started; the id is still the child's until it is reaped.
        kill(-static_cast<pid_t>(m_pid), SIGKILL);
        kill(static_cast<pid_t>(m_pid), SIGKILL);
        int status = 0;
        while (waitpid(static_cast<pid_t>(m_pid), &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_pipe >= 0) {
        close(m_pipe);
        m_pipe = -1;
    }
    m_ended = true;
}
