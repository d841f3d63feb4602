// A web server on the loopback interface (127.0.0.1 or ::1) for tests of web requests: Python's
// http.server serving a temporary folder, on a free port, stopped and removed with the object.
// Besides the files (GET and HEAD) it answers:
//   /redirect?<address>   a redirect there          /loop          a redirect to itself
//   /echo...              (any method, and every method but GET and HEAD anywhere) 200 with
//                         "<METHOD> <path>\n", the request's header lines "Name: value\n", a
//                         blank line and the request's body
//   /status/<n>           that status, with the body "status <n>" (none for 204 and 304)
//   /set-cookie?<a=b>     a cookie for the whole server
//   /bytes/<n>            n bytes without a length, ended by closing the connection
//   /slow/<n>             n pieces of 100 bytes with a known length, 0.3 seconds apart
//   /auth                 401 asking for Basic credentials, or the echo when they came
//   http://...            (a request for a proxy) 200 with "proxied <address>"
// and, as a hostile peer: /stall (a body that stops after 10 of 1000 bytes and never ends),
// /silent (never answers), /announce/<n> (announces n bytes, sends 5 and closes), /cut
// (announces 1000 bytes, sends 10 and closes), /endless-headers (header lines without end).
// With TLS it serves https with a self-signed certificate that no client should trust.
//
//   mbtest::LocalHttpServer server;
//   server.Put("a.png", bytes);
//   fetch server.Url("a.png") ...   // "http://127.0.0.1:<port>/a.png"
#pragma once

#include <string>
#include <sys/types.h>

namespace mbtest {

class LocalHttpServer {
public:
    enum class Scheme { kHttp, kSelfSignedHttps };
    enum class Family { kIpv4, kIpv6 };
    explicit LocalHttpServer(Scheme scheme = Scheme::kHttp, Family family = Family::kIpv4);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // False when the server could not be started (the reason in Error()).
    bool Running() const { return m_port > 0; }
    const std::string& Error() const { return m_error; }
    void Put(const std::string& name, const std::string& content) const;
    // "http://127.0.0.1:<port>/<name>" (or "[::1]").
    std::string Url(const std::string& name) const;

private:
    std::string m_folder;
    std::string m_error;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_scheme = "http";
    std::string m_host;
};

}  // namespace mbtest
