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
// http.server's own handler with two answers of its own, bound to port 0 so the system picks a
// free one, which the script prints once it listens.
const char* kServerScript = R"(
import functools, http.server, ssl, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path.startswith('/redirect?'):
            self.send_response(302)
            self.send_header('Location', self.path[len('/redirect?'):])
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif self.path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'x' * 10)
            self.wfile.flush()
            time.sleep(120)
        else:
            super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
}  // namespace

LocalHttpServer::LocalHttpServer(Scheme scheme) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/mbhttp.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = buffer.data();
    std::string certificate, key;
    if (scheme == Scheme::kSelfSignedHttps) {
        m_scheme = "https";
        certificate = m_folder + ".crt";
        key = m_folder + ".key";
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                                 "' -out '" + certificate + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            m_error = "openssl could not make a certificate";
            return;
        }
    }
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
    std::vector<char*> argv = {python.data(), dashC.data(), script.data(), m_folder.data()};
    if (!certificate.empty()) argv.insert(argv.end(), {certificate.data(), key.data()});
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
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
    if (m_folder.empty()) return;
    std::filesystem::remove_all(m_folder, ignored);
    std::filesystem::remove(m_folder + ".crt", ignored);
    std::filesystem::remove(m_folder + ".key", ignored);
}

void LocalHttpServer::Put(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = std::filesystem::path(m_folder) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string LocalHttpServer::Url(const std::string& name) const {
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + "/" + name;
}

}  // namespace mbtest
