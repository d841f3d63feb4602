/*
 * Runs a Python web server as a child process for as long as the object lives. The constructor
 * makes a temporary folder, a certificate if https is asked for, and a pipe, then starts the
 * script and waits for the port it prints. A failing step leaves a message and port 0 instead of
 * throwing, so callers check Running() before they use Url(). Put writes into the folder the child
 * serves, and the destructor stops the child before it removes the files.
 */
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

// POSIX leaves this declaration to the program. The child gets the whole environment of the test.
extern char** environ;

namespace mbtest {

namespace {
// http.server's own handler with answers of its own, bound to port 0 so the system picks a free
// one, which the script prints once it listens. Every method other than GET and HEAD is echoed.
const char* kServerScript = R"(
import functools, http.server, socket, ssl, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def __getattr__(self, name):
        if name.startswith('do_'):
            return self.route
        raise AttributeError(name)
    def do_GET(self):
        self.route()
    def do_HEAD(self):
        self.route()
    def reply(self, status, body, headers=()):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)
    def echo(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n) if n > 0 else b''
        lines = ''.join(key + ': ' + value + '\n' for key, value in self.headers.items())
        self.reply(200, (self.command + ' ' + self.path + '\n' + lines + '\n').encode('latin-1') + body)
    def raw(self, head, body=b''):
        self.wfile.write(head.encode('latin-1') + body)
        self.wfile.flush()
        self.close_connection = True
    def route(self):
        path = self.path
        if path.startswith('http://'):
            self.reply(200, ('proxied ' + path).encode())
        elif path.startswith('/redirect?'):
            self.reply(302, b'', [('Location', path[len('/redirect?'):])])
        elif path == '/loop':
            self.reply(302, b'', [('Location', '/loop')])
        elif path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'x' * 10)
            self.wfile.flush()
            time.sleep(120)
        elif path == '/silent':
            time.sleep(120)
        elif path.startswith('/echo'):
            self.echo()
        elif path.startswith('/status/'):
            code = int(path[len('/status/'):])
            if code in (204, 304):
                self.send_response(code)
                self.end_headers()
            else:
                self.reply(code, ('status %d' % code).encode())
        elif path.startswith('/set-cookie?'):
            self.reply(200, b'set', [('Set-Cookie', path[len('/set-cookie?'):] + '; Path=/')])
        elif path.startswith('/bytes/'):
            # A body without a length, ended by the close of the connection.
            n = int(path[len('/bytes/'):])
            self.raw('HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n')
            block = bytes(range(256)) * 256
            while n > 0:
                self.wfile.write(block[:min(n, len(block))])
                n -= min(n, len(block))
        elif path.startswith('/slow/'):
            # A known length sent in pieces, with pauses between them.
            pieces = int(path[len('/slow/'):])
            self.raw('HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % (pieces * 100))
            for i in range(pieces):
                self.wfile.write(b'p' * 100)
                self.wfile.flush()
                time.sleep(0.3)
        elif path.startswith('/announce/'):
            self.raw('HTTP/1.1 200 OK\r\nContent-Length: %s\r\n\r\n' % path[len('/announce/'):], b'small')
        elif path == '/auth':
            if self.headers.get('Authorization'):
                self.echo()
            else:
                self.reply(401, b'who are you', [('WWW-Authenticate', 'Basic realm="test"')])
        elif path == '/cut':
            self.raw('HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n', b'y' * 10)
        elif path == '/endless-headers':
            self.wfile.write(b'HTTP/1.1 200 OK\r\n')
            i = 0
            while True:
                self.wfile.write(('X-Filler-%d: %s\r\n' % (i, 'z' * 100)).encode())
                i += 1
        elif self.command in ('GET', 'HEAD'):
            getattr(super(), 'do_' + self.command)()
        else:
            self.echo()
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address):
        pass
if sys.argv[2] == '::1':
    Server.address_family = socket.AF_INET6
server = Server((sys.argv[2], 0), functools.partial(Handler, directory=sys.argv[1]))
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
}  // namespace

// Each early return leaves the members in a state the destructor can clean up: it looks at m_pid
// and m_folder, not at how far the constructor came.
LocalHttpServer::LocalHttpServer(Scheme scheme, Family family) : m_host(family == Family::kIpv6 ? "::1" : "127.0.0.1") {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; otherwise the folder goes under /tmp.
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/mbhttp.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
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
        // Certificate and key lie beside the folder, not in it, so the server does not hand them
        // out as files.
        certificate = m_folder + ".crt";
        key = m_folder + ".key";
        // The key has no passphrase (-nodes), so Python loads it without a prompt. The quotes keep
        // a path with blanks in one piece for the shell.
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
    // The child's standard output becomes the write end of the pipe, which is where the script
    // prints its port.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv wants writable char pointers, so the strings are named variables that live until the
    // spawn is done. After -c the script sees the folder as sys.argv[1] and the host as
    // sys.argv[2].
    std::string python = "python3", dashC = "-c", script = kServerScript;
    std::vector<char*> argv = {python.data(), dashC.data(), script.data(), m_folder.data(), m_host.data()};
    // These become sys.argv[3] and [4]; the script turns on TLS when they are present.
    if (!certificate.empty()) argv.insert(argv.end(), {certificate.data(), key.data()});
    argv.push_back(nullptr);
    // The result is the error number itself, with 0 for success; errno is not used.
    const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end. Otherwise a child that dies without printing would never
    // bring the pipe to its end, and the read below would wait forever.
    close(out[1]);
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
        // some other process.
        m_pid = -1;
        close(out[0]);
        m_error = "python3 could not be started";
        return;
    }
    FILE* in = fdopen(out[0], "r");
    // Blocks until the number arrives or the child closes the pipe. The script prints it after its
    // socket listens, so a client can connect from here on. If the child ends early, the read
    // fails and the port stays 0.
    if (in == nullptr || std::fscanf(in, "%d", &m_port) != 1) m_port = 0;
    // fclose closes the descriptor too, so it is closed directly only when fdopen gave no stream.
    if (in != nullptr) std::fclose(in);
    else close(out[0]);
    if (m_port <= 0) m_error = "the server printed no port";
}

// Waiting after SIGTERM collects the child's exit status, so no zombie stays behind, and means
// that nothing serves the folder while it is deleted.
LocalHttpServer::~LocalHttpServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    // Without a folder name the paths below would be ".crt" and ".key" in the current directory.
    if (m_folder.empty()) return;
    // Errors are dropped, as a destructor must not throw; a plain http server has no certificate
    // files to remove.
    std::filesystem::remove_all(m_folder, ignored);
    std::filesystem::remove(m_folder + ".crt", ignored);
    std::filesystem::remove(m_folder + ".key", ignored);
}

// The name is relative to the served folder and may contain subfolders, which are made as needed;
// an existing file is replaced. The stream is a temporary, closed at the end of its statement, so
// the content is written before a request can follow.
void LocalHttpServer::Put(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = std::filesystem::path(m_folder) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string LocalHttpServer::Url(const std::string& name) const {
    const std::string host = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    return m_scheme + "://" + host + ":" + std::to_string(m_port) + "/" + name;
}

}  // namespace mbtest
