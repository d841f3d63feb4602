#include "LocalHttpServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace mbtest {

namespace {
// http.server's own handler, bound to port 0 so the system picks a free one, which the script
// prints once it listens.
const char* kServerScript =
    "import functools, http.server, sys\n"
    "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "handler.func.log_message = lambda *a: None\n"
    "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
    "print(server.server_address[1], flush=True)\n"
    "server.serve_forever()\n";
}  // namespace

LocalHttpServer::LocalHttpServer() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/mbhttp.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = buffer.data();
    int out[2];
    if (pipe(out) != 0) {
        m_error = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = "python3", dashC = "-c", script = kServerScript;
    char* argv[] = {python.data(), dashC.data(), script.data(), m_folder.data(), nullptr};
    const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(out[0]);
        m_error = "python3 could not be started";
        return;
    }
    FILE* in = fdopen(out[0], "r");
    if (in == nullptr || std::fscanf(in, "%d", &m_port) != 1) m_port = 0;
    if (in != nullptr) std::fclose(in);
    else close(out[0]);
    if (m_port <= 0) m_error = "the server printed no port";
}

LocalHttpServer::~LocalHttpServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

void LocalHttpServer::Put(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = std::filesystem::path(m_folder) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string LocalHttpServer::Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
}

}  // namespace mbtest
