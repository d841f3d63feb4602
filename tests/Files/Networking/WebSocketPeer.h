// The WebSocket server of WebSocketPeer.py, started for one test: on 127.0.0.1 at a free port,
// plain or with TLS, answering in one of its modes; the lines it prints about what it saw are
// collected as they come. Stopped with the object.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mbtest {

// A self-signed certificate for one name, made with the openssl command in a temporary folder
// that goes with the object. It serves as its own authority: a client that trusts the file
// accepts it for that name only.
class TestCertificate {
public:
    explicit TestCertificate(const std::string& name);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    bool Made() const { return m_made; }
    const std::string& CertificateFile() const { return m_certificate; }
    const std::string& KeyFile() const { return m_key; }

private:
    std::string m_folder, m_certificate, m_key;
    bool m_made = false;
};

class WebSocketPeer {
public:
    explicit WebSocketPeer(const std::string& mode, const TestCertificate* tls = nullptr);
    ~WebSocketPeer();
    WebSocketPeer(const WebSocketPeer&) = delete;
    WebSocketPeer& operator=(const WebSocketPeer&) = delete;

    int Port() const { return m_port; }
    // Waits (up to 30 s) for a line that starts with the prefix and returns it; empty when none came.
    std::string WaitLine(const std::string& prefix);
    std::vector<std::string> Lines();

private:
    void ReadLines(int fd);

    pid_t m_pid = -1;
    int m_port = 0;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_ended = false;
};

}  // namespace mbtest
