/*
 * Runs a Python WebSocket server as a child process and makes throwaway certificates for it. The
 * child's standard output comes back through a pipe, which a reader thread splits into lines under
 * a lock, while WaitLine sleeps on a condition variable until a wanted line or the end of output
 * arrives. The first line printed must be the port, and the constructor waits for it. Destruction
 * ends the child first, so that the reader sees the pipe close and can be joined.
 */
#include "WebSocketPeer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace mbtest {

namespace {

std::string ScriptPath() { return MB_NETWORKING_TEST_DIR "/WebSocketPeer.py"; }

std::string TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only as an absolute path. The result is empty when no folder could be made.
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/mbws.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

TestCertificate::TestCertificate(const std::string& name) : m_folder(TemporaryFolder()) {
    if (m_folder.empty()) return;
    m_certificate = m_folder + "/server.crt";
    m_key = m_folder + "/server.key";
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                             name + " -addext subjectAltName=DNS:" + name + " -keyout '" + m_key + "' -out '" +
                             m_certificate + "' >/dev/null 2>&1";
    // The command's output is discarded, so its exit status alone decides what Made reports.
    m_made = std::system(make.c_str()) == 0;
}

TestCertificate::~TestCertificate() {
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

WebSocketPeer::WebSocketPeer(const std::string& mode, const TestCertificate* tls) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The argument list points into these strings, so they must all outlive the spawn, the
    // certificate paths included.
    std::string python = "python3", script = ScriptPath(), modeText = mode, certificate, key;
    std::vector<char*> argv = {python.data(), script.data(), modeText.data()};
    if (tls != nullptr) {
        certificate = tls->CertificateFile();
        key = tls->KeyFile();
        argv.insert(argv.end(), {certificate.data(), key.data()});
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the reader would never see the end of output.
    close(out[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(out[0]);
        return;
    }
    // From here on the thread owns the read end and closes it.
    m_reader = std::thread([this, fd = out[0]] { ReadLines(fd); });
    const std::string port = WaitLine("");
    m_port = port.empty() ? 0 : std::atoi(port.c_str());
}

WebSocketPeer::~WebSocketPeer() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_reader.joinable()) m_reader.join();
}

void WebSocketPeer::ReadLines(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read may bring several lines or part of one: after "41\n52" the line "41" is stored
        // and "52" waits for its newline.
        while ((end = pending.find('\n')) != std::string::npos) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_lines.push_back(pending.substr(0, end));
            }
            m_changed.notify_all();
            pending.erase(0, end + 1);
        }
    }
    close(fd);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ended = true;
    }
    m_changed.notify_all();
}

std::string WebSocketPeer::WaitLine(const std::string& prefix) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Each call searches from the first line, since lines are never removed; the position only
    // spares repeated checks between wake-ups.
    size_t seen = 0;
    std::string found;
    m_changed.wait_for(hold, std::chrono::seconds(30), [&] {
        for (; seen < m_lines.size(); ++seen) {
            if (m_lines[seen].compare(0, prefix.size(), prefix) == 0) {
                found = m_lines[seen];
                return true;
            }
        }
        return m_ended;
    });
    return found;
}

std::vector<std::string> WebSocketPeer::Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

}  // namespace mbtest
