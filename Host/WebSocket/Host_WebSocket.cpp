/*
 * Resolves a host to socket addresses, connects a non-blocking TCP socket to one of them and
 * returns it as a byte stream, plain or under TLS. Waits on a socket go through one poll helper
 * that also watches an eventfd, which lets another thread interrupt them. Connecting and the TLS
 * handshake share a single deadline and test the cancel flag before each wait. Afterwards the
 * worker alternates Read or Write with Wait: a result of 0 means wait first, and the TLS stream
 * remembers which socket direction the stalled call needs.
 */
#include "Host/WebSocket/Host_WebSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) { return std::system_category().message(error); }

// What OpenSSL's error queue of this thread says, then emptied.
std::string TlsErrorText() {
    std::string text;
    char buffer[256];
    while (const unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    // The fixed text covers an empty queue, so a reason is always reported.
    return text.empty() ? "TLS failure" : text;
}

// -1 (no limit) for the farthest time point.
int RemainingMs(Clock::time_point deadline) {
    // Tested before the subtraction, because the farthest point stands for no deadline and not for
    // a real time.
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Whole milliseconds, rounded down: 2500 microseconds left gives 2, and less than one
    // millisecond gives 0, which makes poll return at once. Longer spans are capped at what poll's
    // int can hold.
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Reading an eventfd returns its count and sets it to zero, so several raises merge into one
// wake-up. The handle is non-blocking, so the following read fails and ends the loop.
void ClearWake(int handle) {
    uint64_t count;
    while (read(handle, &count, sizeof count) > 0) {
    }
}

using Ready = HostWebSocketStream::Ready;

// Waits for the events on the socket or the wake-up; a time of -1 waits without limit.
Ready PollWith(int fd, short events, int wake, int timeoutMs) {
    // A socket with nothing to wait for stays out: its hang-up would end every wait at once.
    pollfd fds[2] = {{events != 0 ? fd : -1, events, 0}, {wake, POLLIN, 0}};
    // Without a valid wake handle only the socket entry is passed to poll.
    const nfds_t count = wake >= 0 ? 2 : 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        const int n = poll(fds, count, wait);
        if (n < 0 && errno == EINTR) {
            // A signal must not restart the full time: of 1000 ms, interrupted after 300, about
            // 700 remain for the next poll.
            if (timeoutMs >= 0) wait = RemainingMs(deadline);
            continue;
        }
        if (n < 0) return Ready::kFailed;
        if (n == 0) return Ready::kTimedOut;
        // The wake-up wins when both are ready. Nothing is lost, as poll reports the socket again
        // on the next wait for as long as it stays ready.
        if (count == 2 && fds[1].revents != 0) {
            ClearWake(wake);
            return Ready::kWoken;
        }
        // An error or hang-up on the socket is ready too: the next read or write reports it.
        return Ready::kReady;
    }
}

// Owns the socket and closes it; the wake handle is only borrowed and must stay open for as long
// as the stream waits on it.
class PlainStream final : public HostWebSocketStream {
public:
    PlainStream(int fd, int wake) : m_fd(fd), m_wake(wake) {}
    ~PlainStream() override { Close(); }

    long Read(void* into, size_t size) override {
        for (;;) {
            const ssize_t n = recv(m_fd, into, size, 0);
            if (n > 0) return static_cast<long>(n);
            // recv gives 0 when the peer has ended its side, but also for a request of zero bytes,
            // so size must be above zero.
            if (n == 0) return kClosed;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return Fail(errno);
        }
    }
    long Write(const void* bytes, size_t size) override {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, whatever the
            // thread's signal mask.
            const ssize_t n = send(m_fd, bytes, size, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return Fail(errno);
        }
    }
    Ready Wait(bool read, bool write, int timeoutMs) override {
        const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
        return PollWith(m_fd, events, m_wake, timeoutMs);
    }
    void Close() override {
        // -1 marks a closed stream, so the destructor's call after an explicit Close does not
        // close a descriptor number that may have been reused.
        if (m_fd < 0) return;
        close(m_fd);
        m_fd = -1;
    }
    const std::string& Error() const override { return m_error; }

private:
    long Fail(int error) {
        m_error = ErrnoText(error);
        return kFailed;
    }

    int m_fd;
    int m_wake;
    std::string m_error;
};

// Order of use: Begin, then Handshake until it gives 1, then SetHandshaken, and only then Read,
// Write and Wait. Like the plain stream it owns the socket and borrows the wake handle.
class TlsStream final : public HostWebSocketStream {
public:
    TlsStream(int fd, int wake) : m_fd(fd), m_wake(wake) {}
    ~TlsStream() override {
        // Close comes first because it may still send a close notice through the session; freeing
        // the session does not close the socket, since SSL_set_fd leaves that to the caller.
        Close();
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }

    // Sets up the session for the host; false with Error() set when it cannot be.
    bool Begin(const HostWebSocketTls& tls) {
        ERR_clear_error();
        m_context = SSL_CTX_new(TLS_client_method());
        if (m_context == nullptr) return Refuse(TlsErrorText());
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        // With this mode a certificate chain that does not verify makes the handshake itself fail.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        const int trusted = tls.trustedCaFile.empty()
                                ? SSL_CTX_set_default_verify_paths(m_context)
                                : SSL_CTX_load_verify_locations(m_context, tls.trustedCaFile.c_str(), nullptr);
        if (trusted != 1) return Refuse("cannot load the trusted certificates: " + TlsErrorText());
        m_ssl = SSL_new(m_context);
        if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1) return Refuse(TlsErrorText());
        // Partial writes let SSL_write return once a record has gone out: of 40000 bytes it may
        // take 16384, the most one record holds. The moving buffer mode lets a retry pass the same
        // bytes from another address, which OpenSSL otherwise rejects.
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A peer that drops the connection without a close notice has ended the stream all the
        // same: the WebSocket close handshake, not TLS, tells a clean end from a broken one.
        SSL_set_options(m_ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // OpenSSL treats an empty expected name as no name check at all, so it must be refused
        // here.
        if (tls.host.empty()) return Refuse("no host name to verify");
        unsigned char address[sizeof(in6_addr)];
        // The parsed bytes are not used; the two calls only tell an IP address from a DNS name.
        // The buffer has 16 bytes, enough for either family.
        const bool literal = inet_pton(AF_INET, tls.host.c_str(), address) == 1 ||
                             inet_pton(AF_INET6, tls.host.c_str(), address) == 1;
        // An address is matched against the certificate's IP entries, and no server name is sent,
        // because that extension carries DNS names only. A DNS name needs both calls: one tells
        // the server which host is wanted, the other sets the name to verify.
        if (literal) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), tls.host.c_str()) != 1)
                return Refuse(TlsErrorText());
        } else if (SSL_set_tlsext_host_name(m_ssl, tls.host.c_str()) != 1 || SSL_set1_host(m_ssl, tls.host.c_str()) != 1) {
            return Refuse(TlsErrorText());
        }
        return true;
    }

    // One step of the handshake: 1 done, 0 wait for `events`, -1 failed.
    int Handshake(short* events) {
        // SSL_get_error also looks at this thread's error queue, so an entry left from an earlier
        // call could make a mere wait look like a failure. Read and Write clear it for the same
        // reason.
        ERR_clear_error();
        const int r = SSL_connect(m_ssl);
        if (r == 1) return 1;
        switch (SSL_get_error(m_ssl, r)) {
            case SSL_ERROR_WANT_READ: *events = POLLIN; return 0;
            case SSL_ERROR_WANT_WRITE: *events = POLLOUT; return 0;
            default: break;
        }
        // A verification failure gives the more useful reason, so it is preferred over the general
        // error text.
        const long verified = SSL_get_verify_result(m_ssl);
        m_error = verified != X509_V_OK
                      ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified)
                      : TlsErrorText();
        return -1;
    }

    long Read(void* into, size_t size) override {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, into, size > INT_MAX ? INT_MAX : static_cast<int>(size));
        // The flag describes the latest attempt only, so it is cleared before the result is
        // examined.
        m_readWantsWrite = false;
        if (n > 0) return n;
        switch (SSL_get_error(m_ssl, n)) {
            case SSL_ERROR_WANT_READ: return 0;
            // TLS may have to send protocol data of its own before it can read on; Wait then has
            // to watch for room to write.
            case SSL_ERROR_WANT_WRITE: m_readWantsWrite = true; return 0;
            case SSL_ERROR_ZERO_RETURN: return kClosed;
            case SSL_ERROR_SYSCALL:
                if (errno == 0) return kClosed;
                m_error = ErrnoText(errno);
                return kFailed;
            default: m_error = TlsErrorText(); return kFailed;
        }
    }
    long Write(const void* bytes, size_t size) override {
        // OpenSSL leaves a zero-length SSL_write undefined, so it is answered here.
        if (size == 0) return 0;
        ERR_clear_error();
        const int n = SSL_write(m_ssl, bytes, size > INT_MAX ? INT_MAX : static_cast<int>(size));
        m_writeWantsRead = false;
        if (n > 0) return n;
        switch (SSL_get_error(m_ssl, n)) {
            case SSL_ERROR_WANT_WRITE: return 0;
            case SSL_ERROR_WANT_READ: m_writeWantsRead = true; return 0;
            // EPIPE stands in when no system error was recorded, so that the text does not
            // describe success.
            case SSL_ERROR_SYSCALL: m_error = ErrnoText(errno ? errno : EPIPE); return kFailed;
            default: m_error = TlsErrorText(); return kFailed;
        }
    }
    Ready Wait(bool read, bool write, int timeoutMs) override {
        // Bytes already decrypted need no wait.
        if (read && SSL_pending(m_ssl) > 0) return Ready::kReady;
        short events = 0;
        // Each direction normally waits for its own event, and for the opposite one if its last
        // call stalled on that. A stalled read with m_readWantsWrite set polls for POLLOUT;
        // polling for POLLIN could wait for data that never comes.
        if (read) events |= m_readWantsWrite ? POLLOUT : POLLIN;
        if (write) events |= m_writeWantsRead ? POLLIN : POLLOUT;
        return PollWith(m_fd, events, m_wake, timeoutMs);
    }
    void Close() override {
        if (m_fd < 0) return;
        // A close notice belongs only to an established session. One call sends it without waiting
        // for the peer's reply, so closing stays prompt.
        if (m_ssl != nullptr && m_handshaken) {
            ERR_clear_error();
            SSL_shutdown(m_ssl);
        }
        close(m_fd);
        m_fd = -1;
    }
    const std::string& Error() const override { return m_error; }
    int Fd() const { return m_fd; }
    void SetHandshaken() { m_handshaken = true; }

private:
    bool Refuse(std::string why) {
        m_error = std::move(why);
        return false;
    }

    int m_fd;
    int m_wake;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_handshaken = false;
    bool m_readWantsWrite = false;
    bool m_writeWantsRead = false;
    std::string m_error;
};

// Waits on the socket for the events; false when the wait ended the attempt (failure set).
bool AwaitSocket(int fd, short events, HostWebSocketWake& wake, const std::atomic<bool>& cancel,
                 Clock::time_point deadline, HostWebSocketFailure* failure, std::string* why) {
    for (;;) {
        // The flag is read before every wait. If a thread sets it and then raises the wake-up just
        // after this test, the eventfd's count is still there and ends the poll at once, so the
        // cancel is not missed.
        if (cancel.load(std::memory_order_acquire)) {
            *failure = HostWebSocketFailure::kCancelled;
            *why = "cancelled";
            return false;
        }
        switch (PollWith(fd, events, wake.Handle(), RemainingMs(deadline))) {
            case Ready::kReady: return true;
            // A wake-up without cancel does not end the attempt; the loop waits again for the time
            // that remains.
            case Ready::kWoken: continue;
            case Ready::kTimedOut:
                *failure = HostWebSocketFailure::kTimeout;
                *why = "no answer in time";
                return false;
            case Ready::kFailed:
                *failure = HostWebSocketFailure::kConnect;
                *why = ErrnoText(errno);
                return false;
        }
    }
}

// A connected socket to the first address that accepts, or -1.
int ConnectFirst(const std::vector<HostWebSocketAddress>& addresses, HostWebSocketWake& wake,
                 const std::atomic<bool>& cancel, Clock::time_point deadline, HostWebSocketFailure* failure,
                 std::string* why) {
    *failure = HostWebSocketFailure::kConnect;
    *why = "no address to connect to";
    // A refused or unreachable address leads on to the next one, while a timeout or cancel ends
    // the whole attempt. If all fail, *why keeps the reason of the last one tried.
    for (const HostWebSocketAddress& a : addresses) {
        const auto* address = reinterpret_cast<const sockaddr*>(a.bytes);
        const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *why = ErrnoText(errno);
            continue;
        }
        const int on = 1;
        // Sends small writes at once rather than holding them back to be merged. The result is
        // ignored because the connection works without the option.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(fd, address, a.length) == 0) return fd;
        // EINPROGRESS is the usual answer of a non-blocking connect; any other error is final for
        // this address.
        if (errno != EINPROGRESS) {
            *why = ErrnoText(errno);
            close(fd);
            continue;
        }
        if (!AwaitSocket(fd, POLLOUT, wake, cancel, deadline, failure, why)) {
            close(fd);
            return -1;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Readiness only says that the attempt has finished. SO_ERROR holds its outcome: a refused
        // port also ends the wait, with error set to ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
        *why = ErrnoText(error != 0 ? error : errno);
        close(fd);
    }
    *failure = HostWebSocketFailure::kConnect;
    return -1;
}

}  // namespace

// Non-blocking, because ClearWake reads until the count is gone. If eventfd fails the handle is
// -1, and Raise then does nothing.
HostWebSocketWake::HostWebSocketWake() : m_handle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostWebSocketWake::~HostWebSocketWake() {
    if (m_handle >= 0) close(m_handle);
}

void HostWebSocketWake::Raise() {
    const uint64_t one = 1;
    // The count stays until a wait clears it, so a raise made before the wait still counts. The
    // result can be ignored: a write refused because the count is full finds the handle readable
    // already.
    if (m_handle >= 0) (void)!write(m_handle, &one, sizeof one);
}

bool HostWebSocket_Resolve(const std::string& host, uint16_t port, std::vector<HostWebSocketAddress>* out,
                           std::string* why) {
    out->clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0) {
        *why = r == EAI_SYSTEM ? ErrnoText(errno) : gai_strerror(r);
        return false;
    }
    for (const addrinfo* i = found; i != nullptr; i = i->ai_next) {
        // Skips an address that would overflow the fixed array of 128 bytes; an IPv6 socket
        // address takes 28.
        if (i->ai_addrlen > sizeof HostWebSocketAddress::bytes) continue;
        HostWebSocketAddress a;
        std::memcpy(a.bytes, i->ai_addr, i->ai_addrlen);
        a.length = static_cast<uint32_t>(i->ai_addrlen);
        out->push_back(a);
    }
    freeaddrinfo(found);
    if (out->empty()) *why = "no usable address";
    return !out->empty();
}

std::unique_ptr<HostWebSocketStream> HostWebSocket_Connect(const std::vector<HostWebSocketAddress>& addresses,
                                                           const HostWebSocketTls& tls, HostWebSocketWake& wake,
                                                           const std::atomic<bool>& cancel, int timeoutMs,
                                                           HostWebSocketFailure* failure, std::string* why) {
    // Writes of a TLS session go through write(2), which would raise SIGPIPE on a connection the
    // peer has closed; on this thread the failure is reported as an error instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // Fixed once for the whole call: with 5000 ms, a connect that takes 3000 leaves 2000 for the
    // handshake.
    const auto deadline = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    *failure = HostWebSocketFailure::kNone;
    why->clear();
    const int fd = ConnectFirst(addresses, wake, cancel, deadline, failure, why);
    if (fd < 0) return nullptr;
    if (!tls.on) return std::make_unique<PlainStream>(fd, wake.Handle());

    // From here the stream owns the socket, so each early return below closes it through the
    // destructor.
    auto stream = std::make_unique<TlsStream>(fd, wake.Handle());
    if (!stream->Begin(tls)) {
        *failure = HostWebSocketFailure::kTls;
        *why = stream->Error();
        return nullptr;
    }
    for (;;) {
        // Handshake sets the event it is waiting for, typically POLLIN once the client's first
        // message is out; the step is repeated when the socket is ready.
        short events = 0;
        const int step = stream->Handshake(&events);
        if (step == 1) break;
        if (step < 0) {
            *failure = HostWebSocketFailure::kTls;
            *why = stream->Error();
            return nullptr;
        }
        if (!AwaitSocket(stream->Fd(), events, wake, cancel, deadline, failure, why)) return nullptr;
    }
    // Must follow the completed handshake, since it lets Close send a close notice.
    stream->SetHandshaken();
    return stream;
}

bool HostWebSocket_RandomBytes(void* out, size_t length) {
    // The length is tested before it is narrowed to int. On false the buffer must not be used as
    // random data.
    return length <= INT_MAX && RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(length)) == 1;
}
