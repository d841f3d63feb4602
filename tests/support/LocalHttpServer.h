// A web server on the loopback interface for tests of downloads: Python's http.server serving a
// temporary folder, on a free port, stopped and removed with the object. Besides the files it
// answers "/redirect?<address>" with a redirect there and "/stall" with the start of a body that
// never ends; with TLS it serves https with a self-signed certificate that no client should trust.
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
    explicit LocalHttpServer(Scheme scheme = Scheme::kHttp);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // False when the server could not be started (the reason in Error()).
    bool Running() const { return m_port > 0; }
    const std::string& Error() const { return m_error; }
    void Put(const std::string& name, const std::string& content) const;
    std::string Url(const std::string& name) const;

private:
    std::string m_folder;
    std::string m_error;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_scheme = "http";
};

}  // namespace mbtest
