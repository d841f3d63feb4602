// A web server on the loopback interface for tests of downloads: Python's http.server serving a
// temporary folder, on a free port, stopped and removed with the object.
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
    LocalHttpServer();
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
};

}  // namespace mbtest
