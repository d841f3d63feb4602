/*
 * Runs a WebSocket connection on a worker thread of its own, so that the main thread never waits
 * for the network unless it calls WaitConnect or destroys the client. The worker resolves the
 * host, connects, performs the HTTP upgrade and then moves frames both ways until the connection
 * ends or is cancelled. The two sides meet in Shared: Send queues encoded frames there, Receive
 * takes whole messages out, and the wake object gets the worker out of its wait when there is
 * something new to look at. The destructor cancels the worker and joins it, or detaches it during
 * a name lookup.
 */
#include "Files/Networking/WebSocket_Client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/TextCoding.h"
#include "Files/Networking/WebSocket_Upgrade.h"
#include "Host/WebSocket/Host_WebSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Error numbers as Windows' WinHTTP reports the same failures, so that a log reads alike on
// every system.
constexpr unsigned kErrorTimeout = 12002;
constexpr unsigned kErrorNameNotResolved = 12007;
constexpr unsigned kErrorCannotConnect = 12029;
constexpr unsigned kErrorConnection = 12030;
constexpr unsigned kErrorInvalidResponse = 12152;
constexpr unsigned kErrorSecureFailure = 12175;
constexpr unsigned kErrorInvalidParameter = 87;

// The body of a refused upgrade is logged up to this size, and waited for at most this long.
constexpr size_t kMaxRefusalBody = size_t{64} << 10;
constexpr auto kRefusalBodyWait = std::chrono::seconds(5);
// Room for answers to pings beyond the messages waiting to be written.
constexpr size_t kPongRoom = size_t{64} << 10;
// Bytes read from the stream at a time.
constexpr size_t kReadSize = size_t{64} << 10;

// Gives Receive a non-null pointer to hand out for a message without bytes.
const uint8_t kNoBytes[1] = {0};

struct Message {
    std::vector<uint8_t> bytes;
    bool text = false;
};

}  // namespace

// Client and worker each hold a shared_ptr to this state, so a detached worker can finish its name
// lookup after the client is gone.
struct WebSocketClient::Shared {
    Shared(int32_t socketId, const WebSocketURL& address, const char* protocolText, const WebSocketClientOptions& o)
        : id(socketId), url(address), hasProtocol(protocolText != nullptr),
          protocol(protocolText ? protocolText : ""), options(o),
          log(o.log ? o.log : static_cast<IConsole*>(&MainLogConsole)) {}

    // A log line, unless the owner has let the client go.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Text beyond 1023 characters is cut off. Formatting is done before the lock is taken, to
        // hold it briefly.
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        // The destructor sets cancel under this same lock, so once it has done so no further line
        // reaches the log. The mutex is not recursive: callers must not hold it already.
        std::lock_guard<std::mutex> hold(lock);
        if (!cancel.load(std::memory_order_relaxed)) log->Output("%s", line);
    }
    bool Cancelled() const { return cancel.load(std::memory_order_acquire); }

    const int32_t id;
    const WebSocketURL url;
    // Tells a null protocol from an empty one, which the string alone could not; null is passed on
    // to the request as null.
    const bool hasProtocol;
    const std::string protocol;
    const WebSocketClientOptions options;
    IConsole* const log;
    HostWebSocketWake wake;
    // Set once, by the destructor, and not cleared again.
    std::atomic<bool> cancel{false};

    std::mutex lock;  // guards everything below
    std::condition_variable stateChanged;
    // Stays true after the connection is lost; `lost` is set in addition. `failed` is for a
    // connection that was not established.
    bool connected = false;
    bool failed = false;
    bool lost = false;
    // True while the worker is inside the name lookup, which decides between join and detach in
    // the destructor.
    bool resolving = false;
    std::deque<Message> received;
    // Counts the payload bytes in `received`; the message held in `taken` is no longer part of it.
    size_t receivedBytes = 0;
    std::deque<std::vector<uint8_t>> outgoing;  // encoded frames
    // Counts encoded frames, their headers included.
    size_t outgoingBytes = 0;
    Message taken;  // the message Receive handed out last; main thread only
};

namespace {

using Shared = WebSocketClient::Shared;

// The worker thread of one client: connect, upgrade, then frames both ways until the end.
class Worker {
public:
    // The deadline starts here and spans the lookup, the connection and the upgrade together: of
    // 5000 ms, a lookup that takes 3000 leaves 2000 for the rest.
    explicit Worker(std::shared_ptr<Shared> shared)
        : m_s(std::move(shared)), m_deadline(Clock::now() + std::chrono::milliseconds(m_s->options.connectTimeoutMs)),
          m_reader(m_s->options.maxMessageBytes) {}

    void Run() {
        if (!Connect() || !Upgrade()) {
            // There is no stream yet when the lookup or the connection itself failed.
            if (m_stream) m_stream->Close();
            return;
        }
        Frames();
        m_stream->Close();
    }

private:
    void Fail() {
        {
            std::lock_guard<std::mutex> hold(m_s->lock);
            m_s->failed = true;
        }
        m_s->stateChanged.notify_all();
    }
    // `line` must take the socket id and the error code, in that order. The log lines are written
    // before Fail, so they stand in the log by the time the owner learns of the failure. The
    // constant false lets callers return the result directly.
    bool FailWith(const char* line, unsigned code, const std::string& why) {
        m_s->Log(line, m_s->id, code);
        if (!why.empty()) m_s->Log("Socket(%d): %s\n", m_s->id, why.c_str());
        Fail();
        return false;
    }
    int RemainingMs(Clock::time_point deadline) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Held at 0 once the deadline has passed, because a negative time means waiting without
        // end, as the wait in Frames uses it.
        return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }

    bool Connect() {
        {
            // The cancel test and the flag change under one lock: either the destructor sees
            // `resolving` and detaches, or this thread sees the cancellation and does not start
            // the lookup.
            std::lock_guard<std::mutex> hold(m_s->lock);
            if (m_s->Cancelled()) return false;
            m_s->resolving = true;
        }
        std::vector<HostWebSocketAddress> addresses;
        std::string why;
        const bool resolved = HostWebSocket_Resolve(m_s->url.host, m_s->url.port, &addresses, &why);
        {
            // From here on the destructor joins this thread, so later waits have to react to the
            // wake or the cancel flag.
            std::lock_guard<std::mutex> hold(m_s->lock);
            m_s->resolving = false;
            if (m_s->Cancelled()) return false;
        }
        if (!resolved)
            return FailWith("Socket(%d): WebSocket connection failed (error code %u)\n", kErrorNameNotResolved,
                            "cannot resolve " + m_s->url.host + ": " + why);
        HostWebSocketTls tls;
        tls.on = m_s->url.scheme == kWebSocketSchemeWss;
        tls.host = m_s->url.host;
        tls.trustedCaFile = m_s->options.trustedCaFile;
        HostWebSocketFailure failure;
        m_stream = HostWebSocket_Connect(addresses, tls, m_s->wake, m_s->cancel, RemainingMs(m_deadline), &failure, &why);
        if (m_stream) return true;
        switch (failure) {
            // Nobody is left to tell, so neither a log line nor the failed state is needed.
            case HostWebSocketFailure::kCancelled: return false;
            case HostWebSocketFailure::kTimeout:
                return FailWith("Socket(%d): WebSocket connection failed (error code %u)\n", kErrorTimeout,
                                "no connection to " + m_s->url.host + " in time");
            case HostWebSocketFailure::kTls:
                return FailWith("Socket(%d): WebSocket connection failed (error code %u)\n", kErrorSecureFailure, why);
            default:
                return FailWith("Socket(%d): WebSocket connection failed (error code %u)\n", kErrorCannotConnect,
                                "cannot connect to " + m_s->url.host + ": " + why);
        }
    }

    // Waits for the stream until the deadline; false when the wait ended the connection
    // (cancelled, failed or timed out: logged unless cancelled).
    bool Await(bool read, bool write, Clock::time_point deadline) {
        for (;;) {
            if (m_s->Cancelled()) return false;
            switch (m_stream->Wait(read, write, RemainingMs(deadline))) {
                case HostWebSocketStream::Ready::kReady: return true;
                // A wake only leads to another look at the cancel flag. The deadline is a fixed
                // point in time, so wakes do not extend it.
                case HostWebSocketStream::Ready::kWoken: continue;
                case HostWebSocketStream::Ready::kTimedOut:
                    return FailWith("Socket(%d): WebSocket connection failed (error code %u)\n", kErrorTimeout,
                                    "no answer from " + m_s->url.host + " in time");
                case HostWebSocketStream::Ready::kFailed:
                    return FailWith("Socket(%d): WebSocket connection failed (error code %u)\n", kErrorConnection,
                                    m_stream->Error());
            }
        }
    }

    bool WriteAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const long n = m_stream->Write(bytes.data() + done, bytes.size() - done);
            if (n == HostWebSocketStream::kFailed)
                return FailWith("Socket(%d): Error opening WebSocket connection (error code %u)\n", kErrorConnection,
                                m_stream->Error());
            // The stream may take a part of the bytes; when it takes none, the loop waits until it
            // can write again.
            if (n > 0) done += static_cast<size_t>(n);
            else if (!Await(false, true, m_deadline)) return false;
        }
        return true;
    }

    // Reads more of the answer into m_in: false when the stream ended or failed (logged).
    bool ReadMore(Clock::time_point deadline, bool* ended) {
        uint8_t buffer[4096];
        for (;;) {
            const long n = m_stream->Read(buffer, sizeof buffer);
            if (n > 0) {
                m_in.insert(m_in.end(), buffer, buffer + n);
                return true;
            }
            // This end is not logged here: `ended` tells the caller to do it, while the other
            // false returns have been dealt with already.
            if (n == HostWebSocketStream::kClosed) {
                *ended = true;
                return false;
            }
            if (n == HostWebSocketStream::kFailed)
                return FailWith("Socket(%d): Bad response (error code %u)\n", kErrorConnection, m_stream->Error());
            if (!Await(true, false, deadline)) return false;
        }
    }

    bool Upgrade() {
        uint8_t nonce[16];
        if (!HostWebSocket_RandomBytes(nonce, sizeof nonce))
            return FailWith("Socket(%d): Error opening WebSocket connection (error code %u)\n", kErrorSecureFailure,
                            "no random bytes for the key");
        // The 16 random bytes become 24 base64 characters, and the zero-filled array ends the
        // text.
        char key[32] = {};
        base64_encode(nonce, sizeof nonce, key, sizeof key);
        // A line break would end the protocol's header line early, and the rest of the text would
        // be read as further headers.
        if (m_s->protocol.find_first_of("\r\n") != std::string::npos)
            return FailWith("Socket(%d): Error add request headers (error code %u)\n", kErrorInvalidParameter,
                            "the protocol text holds a line break");
        const WebSocketURL& url = m_s->url;
        const uint16_t usual = url.scheme == kWebSocketSchemeWss ? 443 : 80;
        // The port is named only when it is not the usual one: ws on port 8080 gives "host:8080",
        // on port 80 just "host".
        const std::string host = url.port == usual ? url.host : url.host + ":" + std::to_string(url.port);
        if (!WriteAll(WebSocketUpgrade_ClientRequest(host, url.path, key,
                                                     m_s->hasProtocol ? m_s->protocol.c_str() : nullptr)))
            return false;

        WebSocketAnswerHead head;
        // The answer can arrive in pieces, so the head is read anew from the start of m_in after
        // each addition until it is complete.
        for (;;) {
            const WebSocketHeadStatus status = WebSocket_ReadAnswerHead(m_in.data(), m_in.size(), &head);
            if (status == WebSocketHeadStatus::kComplete) break;
            if (status == WebSocketHeadStatus::kMalformed)
                return FailWith("Socket(%d): Bad response (error code %u)\n", kErrorInvalidResponse,
                                "the server's answer is not an HTTP head of at most 8192 bytes");
            bool ended = false;
            if (!ReadMore(m_deadline, &ended)) {
                if (!ended) return false;
                return FailWith("Socket(%d): Bad response (error code %u)\n", kErrorInvalidResponse,
                                "the server closed the connection before its answer ended");
            }
        }
        // What follows the head stays in m_in: the server's first frames may have come with it, or
        // the start of a refusal's body.
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(head.size));
        if (head.status != 101) return Refused(head);
        // The accept value is computed from the key just sent, so a matching one shows that the
        // server answered this very handshake.
        if (!head.upgradeIsWebSocket || !head.connectionHasUpgrade || head.accept != WebSocket_AcceptValue(key))
            return FailWith("Socket(%d): WebSocket upgrade failed (error code %u)\n", kErrorInvalidResponse,
                            "the server's 101 answer does not accept this WebSocket key");
        m_s->Log("Socket(%d): WebSocket connection established\n", m_s->id);
        {
            // From this moment Send accepts messages, hence only after the answer has been
            // checked.
            std::lock_guard<std::mutex> hold(m_s->lock);
            m_s->connected = true;
        }
        m_s->stateChanged.notify_all();
        return true;
    }

    // A refusal: its body is logged line by line and the connection fails.
    bool Refused(const WebSocketAnswerHead& head) {
        m_s->Log("Socket(%d): Bad HTTP response code from server (%u)\n", m_s->id, static_cast<unsigned>(head.status));
        // An announced 200 bytes are awaited as 200 and a megabyte as 65536; without an announced
        // length up to 65536 are taken.
        const size_t want = head.contentLength >= 0 ? std::min<size_t>(static_cast<size_t>(head.contentLength), kMaxRefusalBody)
                                                    : kMaxRefusalBody;
        // Whichever comes first: with two seconds left to connect, the body gets two seconds, not
        // five.
        const Clock::time_point bodyDeadline = std::min(m_deadline, Clock::now() + kRefusalBodyWait);
        while (m_in.size() < want && !m_s->Cancelled()) {
            // Anything but readiness ends the wait, as the body matters for the log alone.
            if (m_stream->Wait(true, false, RemainingMs(bodyDeadline)) != HostWebSocketStream::Ready::kReady) break;
            uint8_t buffer[4096];
            const long n = m_stream->Read(buffer, sizeof buffer);
            if (n < 0) break;
            m_in.insert(m_in.end(), buffer, buffer + n);
        }
        // The last read can go beyond the wanted length.
        m_in.resize(std::min(m_in.size(), want));
        const std::string body(m_in.begin(), m_in.end());
        size_t start = 0;
        // "a\r\nb" is logged as "a" and "b". A final line break adds no empty line, but an empty
        // line between others is logged.
        while (start < body.size()) {
            size_t end = body.find('\n', start);
            if (end == std::string::npos) end = body.size();
            std::string line = body.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            m_s->Log("Socket(%d): %s\n", m_s->id, line.c_str());
            start = end + 1;
        }
        Fail();
        return false;
    }

    // The end of a connection that was up: one line for how it ended unless the server closed
    // it properly, then the lost line; sends fail from here on.
    void Lose(const char* why) {
        if (why) m_s->Log("Socket(%d): %s\n", m_s->id, why);
        m_s->Log("Socket(%d) - Lost connection to %s\n", m_s->id, m_s->url.host.c_str());
        {
            // Messages already received stay in the queue, and Receive still hands them out.
            std::lock_guard<std::mutex> hold(m_s->lock);
            m_s->lost = true;
        }
        m_s->stateChanged.notify_all();
    }

    // Answers with the ping's own payload. Frames from a client must be masked, and each gets a
    // new mask.
    void QueuePong(const uint8_t* payload, size_t length) {
        uint8_t mask[4];
        HostWebSocket_RandomBytes(mask, sizeof mask);
        WebSocket_AppendFrame(&m_out, kWebSocketPong, payload, length, mask);
    }
    void QueueClose(int32_t status) {
        uint8_t mask[4];
        HostWebSocket_RandomBytes(mask, sizeof mask);
        // A negative status stands for a close frame that gave none, and the answer then carries
        // no payload either.
        if (status < 0) WebSocket_AppendFrame(&m_out, kWebSocketClose, nullptr, 0, mask);
        else WebSocket_AppendClose(&m_out, static_cast<uint16_t>(status), mask);
    }

    // Writes what it can of m_out without waiting: -1 failed, else whether anything went.
    int WriteSome() {
        bool wrote = false;
        // m_outDone marks how far m_out has been written, so a partial write moves no bytes. The
        // buffer is emptied once the last byte has gone.
        while (m_outDone < m_out.size()) {
            const long n = m_stream->Write(m_out.data() + m_outDone, m_out.size() - m_outDone);
            if (n == HostWebSocketStream::kFailed) return -1;
            if (n == 0) break;
            m_outDone += static_cast<size_t>(n);
            wrote = true;
        }
        if (m_outDone == m_out.size()) {
            m_out.clear();
            m_outDone = 0;
        }
        return wrote ? 1 : 0;
    }

    // Sends the close frame just queued, waiting a little for it to go.
    void FlushClose() {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
        // The close frame stands behind whatever m_out still held, so those bytes have to go
        // first. A wake, a failure or the end of the second gives up on it.
        while (!m_out.empty() && WriteSome() >= 0 && !m_s->Cancelled()) {
            if (m_out.empty() || m_stream->Wait(false, true, RemainingMs(until)) != HostWebSocketStream::Ready::kReady)
                break;
        }
    }

    // Handles the frames of the bytes read; false when the connection has ended.
    bool Decode(uint8_t* position, uint8_t* end) {
        // One read can hold several frames or a part of one. kNone means that the bytes are used
        // up and the connection goes on.
        for (;;) {
            const WebSocketFrameResult r = m_reader.Next(&position, &end);
            switch (r.event) {
                case WebSocketEvent::kNone: return true;
                case WebSocketEvent::kMessage: {
                    Message m;
                    // Copied, because the message outlives the read buffer.
                    m.bytes.assign(r.data, r.data + r.length);
                    m.text = r.text;
                    std::lock_guard<std::mutex> hold(m_s->lock);
                    // The limit is not tested here: Frames stops reading instead, so the queue can
                    // exceed it by what the last read completed, and no message is dropped.
                    m_s->receivedBytes += r.length;
                    m_s->received.push_back(std::move(m));
                    break;
                }
                case WebSocketEvent::kPing:
                    // A server that pings without reading gets no more answers than fit: a later
                    // ping is answered once the earlier answers have gone.
                    if (m_out.size() - m_outDone < m_s->options.maxQueuedBytes + kPongRoom)
                        QueuePong(r.data, r.length);
                    break;
                case WebSocketEvent::kPong: break;
                case WebSocketEvent::kClose:
                    // Answers the server's close with its own status. Lose gets no reason, as this
                    // is the orderly end.
                    QueueClose(r.closeStatus);
                    FlushClose();
                    Lose(nullptr);
                    return false;
                case WebSocketEvent::kUnknownOpcode:
                    m_s->Log("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_s->id,
                             r.opcode, r.firstByte, static_cast<int>(std::min<size_t>(r.bytesLeft, INT32_MAX)));
                    // Without a reason, since the line above has already told it.
                    return End(kWebSocketCloseProtocolError, nullptr);
                case WebSocketEvent::kTooLarge: {
                    char why[160];
                    std::snprintf(why, sizeof why, "WebSocket message of %llu bytes is over the limit of %zu bytes",
                                  static_cast<unsigned long long>(r.claimed), m_s->options.maxMessageBytes);
                    return End(kWebSocketCloseTooBig, why);
                }
                case WebSocketEvent::kProtocolError:
                    return End(kWebSocketCloseProtocolError, "WebSocket control frame fragmented or over 125 bytes");
            }
        }
    }
    // Tries to send the close frame before `lost` becomes visible, and returns false for Decode to
    // pass on.
    bool End(uint16_t status, const char* why) {
        QueueClose(status);
        FlushClose();
        Lose(why);
        return false;
    }

    // Moves frames both ways until the connection ends or the owner lets it go.
    void Frames() {
        // Frames that came together with the upgrade answer must be decoded first, since the next
        // step overwrites m_in.
        if (!m_in.empty() && !Decode(m_in.data(), m_in.data() + m_in.size())) return;
        // From here on m_in is a read buffer of fixed size.
        m_in.assign(kReadSize, 0);
        for (;;) {
            bool room = false;
            {
                // Queued messages move on only once the last batch has gone, so that the queue's
                // limit bounds what waits here too.
                std::lock_guard<std::mutex> hold(m_s->lock);
                if (m_out.empty()) {
                    // Joining the queued frames lets many small messages go out in one write. With
                    // this batch on its way and the queue filling again, about twice
                    // maxQueuedBytes of messages can be waiting.
                    for (std::vector<uint8_t>& frame : m_s->outgoing)
                        m_out.insert(m_out.end(), frame.begin(), frame.end());
                    m_s->outgoing.clear();
                    m_s->outgoingBytes = 0;
                }
                // When the owner does not collect its messages, reading stops and the unread data
                // holds the server back. Receive wakes the worker once there is room again.
                room = m_s->receivedBytes < m_s->options.maxReceivedBytes;
            }
            if (m_s->Cancelled()) {
                // Let the server know, if it can go at once.
                QueueClose(kWebSocketCloseNormal);
                // A single attempt, because the destructor is waiting for this thread. A frame
                // already partly written, and messages just moved into m_out, stand before the
                // close and go first.
                WriteSome();
                return;
            }
            const int wrote = WriteSome();
            if (wrote < 0) return Broken();
            long n = 0;
            if (room) {
                n = m_stream->Read(m_in.data(), m_in.size());
                if (n == HostWebSocketStream::kClosed) {
                    return Lose(m_reader.PendingBytes() > 0 ? "WebSocket connection ended in the middle of a frame"
                                                            : "WebSocket connection ended without a close frame");
                }
                if (n == HostWebSocketStream::kFailed) return Broken();
                if (n > 0 && !Decode(m_in.data(), m_in.data() + n)) return;
            }
            // After progress in either direction there may be more to do at once; the loop waits
            // only when both are idle.
            if (wrote > 0 || n > 0) continue;
            // Waits without a time limit, until the stream is ready or a wake comes. Reading is
            // asked for only with room and writing only with bytes to send: otherwise a readiness
            // nobody acts on would end each wait at once and keep the loop spinning.
            const HostWebSocketStream::Ready ready = m_stream->Wait(room, !m_out.empty(), -1);
            if (ready == HostWebSocketStream::Ready::kFailed) return Broken();
        }
    }
    // For a stream that failed under an established connection: logs the error code, then the
    // stream's own text through Lose.
    void Broken() {
        m_s->Log("Socket(%d): WebSocket connection failed (error code %u)\n", m_s->id, kErrorConnection);
        Lose(m_stream->Error().c_str());
    }

    // Declared first, because m_deadline and m_reader are initialised from it and members are
    // initialised in the order of declaration. The members below it belong to the worker thread
    // alone and need no lock.
    std::shared_ptr<Shared> m_s;
    Clock::time_point m_deadline;
    std::unique_ptr<HostWebSocketStream> m_stream;
    std::vector<uint8_t> m_in;   // the answer, then the read buffer
    std::vector<uint8_t> m_out;  // frames being written
    size_t m_outDone = 0;
    WebSocketFrameReader m_reader;
};

// The cast matters where char is signed: the byte 0xC3 of a UTF-8 letter would be negative there
// and count as a control character.
bool IsControl(char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::optional<WebSocketURL> WebSocketURL_Parse(std::string_view text, int32_t defaultScheme, std::string* error) {
    const auto invalid = [&]() -> std::optional<WebSocketURL> {
        if (error) *error = "Invalid WebSocket URL '" + std::string(text) + "'";
        return std::nullopt;
    };
    // Host and path go into the request's lines, where a line break would start a new header.
    if (std::any_of(text.begin(), text.end(), IsControl)) return invalid();
    WebSocketURL url;
    url.scheme = defaultScheme;
    size_t hostStart = 0;
    const size_t separator = text.size() >= 3 ? text.find("://") : std::string_view::npos;
    if (separator != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, separator);
        if (scheme == "ws") url.scheme = kWebSocketSchemeWs;
        else if (scheme == "wss") url.scheme = kWebSocketSchemeWss;
        else return invalid();
        hostStart = text.find_first_not_of('/', separator + 1);
        if (hostStart == std::string_view::npos) return invalid();
    }
    size_t position = text.find_first_of(":/", hostStart);
    if (position == std::string_view::npos) position = text.size();
    // Refuses an empty host, as in ":80".
    if (position == hostStart) return invalid();
    url.host = std::string(text.substr(hostStart, position - hostStart));
    url.port = url.scheme == kWebSocketSchemeWss ? 443 : 80;
    if (position < text.size() && text[position] == ':') {
        uint32_t port = 0;
        size_t digits = 0;
        for (++position; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position, ++digits) {
            port = port * 10 + static_cast<uint32_t>(text[position] - '0');
            // Tested after each digit, so the number cannot overflow: "65536" is refused at its
            // last digit, and a longer one gets no further.
            if (port > 65535) return invalid();
        }
        // A colon must be followed by a number; "host:" and "host:/x" are refused.
        if (digits == 0) return invalid();
        url.port = static_cast<uint16_t>(port);
    }
    if (position < text.size()) {
        // Only a path may follow the port, so "host:80x" is refused. The path keeps its leading
        // slash and runs to the end of the text.
        if (text[position] != '/') return invalid();
        url.path = std::string(text.substr(position));
    }
    return url;
}

std::string WebSocketURL_ToString(const WebSocketURL& url) {
    const bool secure = url.scheme == kWebSocketSchemeWss;
    std::string text = secure ? "wss://" : "ws://";
    text += url.host;
    if (url.port != (secure ? 443 : 80)) text += ":" + std::to_string(url.port);
    return text + url.path;
}

WebSocketClient::WebSocketClient(int32_t id, const WebSocketURL& url, const char* protocol,
                                 const WebSocketClientOptions& options)
    : m_shared(std::make_shared<Shared>(id, url, protocol, options)) {
    // No worker is started without a working wake, as nothing could get it out of its wait. The
    // owner learns of the failure through PollConnect, and no lock is needed while there is no
    // second thread.
    if (!m_shared->wake.Valid()) {
        m_shared->Log("Socket(%d): Error opening WebSocket connection (error code %u)\n", id, kErrorConnection);
        m_shared->failed = true;
        return;
    }
    try {
        // The thread takes its own copy of the pointer, which keeps the shared state alive as long
        // as it runs.
        m_worker = std::thread([shared = m_shared] { Worker(shared).Run(); });
    } catch (const std::system_error&) {
        m_shared->Log("Socket(%d): Error opening WebSocket connection (error code %u)\n", id, kErrorConnection);
        m_shared->failed = true;
    }
}

WebSocketClient::~WebSocketClient() {
    bool resolving;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->cancel.store(true, std::memory_order_release);
        resolving = m_shared->resolving;
    }
    // Raised after cancel is set, so that the woken worker finds it.
    m_shared->wake.Raise();
    // No thread exists when the constructor could not start one.
    if (!m_worker.joinable()) return;
    // A name lookup cannot be interrupted: its worker is left to end by itself, and it touches
    // only the state it shares with this client, which it keeps alive.
    if (resolving) m_worker.detach();
    else m_worker.join();
}

// Gives 1 once connected, 2 when the attempt failed and 0 while it is undecided. A connection lost
// later still gives 1; IsClosed tells of the loss.
int WebSocketClient::PollConnect() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_shared->connected ? 1 : m_shared->failed ? 2 : 0;
}

int WebSocketClient::WaitConnect(int milliseconds) {
    std::unique_lock<std::mutex> hold(m_shared->lock);
    // Testing the state itself covers a result that came before the wait as well as wakes without
    // a cause. When the time runs out undecided, the result is 0.
    const auto decided = [this] { return m_shared->connected || m_shared->failed; };
    if (milliseconds < 0) m_shared->stateChanged.wait(hold, decided);
    else m_shared->stateChanged.wait_for(hold, std::chrono::milliseconds(milliseconds), decided);
    return m_shared->connected ? 1 : m_shared->failed ? 2 : 0;
}

// True means that the message was queued, not that it was sent: a connection lost afterwards takes
// the queued frames with it.
bool WebSocketClient::Send(const void* bytes, size_t length, bool text) {
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (!m_shared->connected) return false;
        if (m_shared->lost) {
            // Written to the log directly, because Shared::Log would take the lock that is already
            // held here.
            m_shared->log->Output("Attempted to send packet on closed WebSocket\n");
            return false;
        }
        // With a limit of 1000 and 900 bytes waiting, a message of 100 is taken and one of 101
        // dropped. The connection goes on either way.
        if (m_shared->outgoingBytes + length > m_shared->options.maxQueuedBytes) {
            m_shared->log->Output("Socket(%d): WebSocket send queue is full (%zu bytes waiting), message dropped\n",
                                  m_shared->id, m_shared->outgoingBytes);
            return false;
        }
    }
    // The frame is built without the lock, so a large message does not hold up the worker. The
    // worker only lowers outgoingBytes meanwhile, so the test above still holds as long as a
    // single thread sends.
    uint8_t mask[4];
    if (!HostWebSocket_RandomBytes(mask, sizeof mask)) return false;
    std::vector<uint8_t> frame;
    WebSocket_AppendFrame(&frame, text ? kWebSocketText : kWebSocketBinary, bytes, length, mask);
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->outgoingBytes += frame.size();
        m_shared->outgoing.push_back(std::move(frame));
    }
    m_shared->wake.Raise();
    return true;
}

// The bytes handed out belong to the client and stay valid until the next call that takes a
// message, which replaces `taken`.
bool WebSocketClient::Receive(const uint8_t** bytes, size_t* length, bool* text) {
    bool resume = false;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_shared->received.empty()) return false;
        const size_t limit = m_shared->options.maxReceivedBytes;
        const bool wasFull = m_shared->receivedBytes >= limit;
        m_shared->taken = std::move(m_shared->received.front());
        m_shared->received.pop_front();
        m_shared->receivedBytes -= m_shared->taken.bytes.size();
        // Wakes the worker only when this message brings the queue below the limit: with a limit
        // of 100, going from 130 to 80 does, going from 80 to 30 does not.
        resume = wasFull && m_shared->receivedBytes < limit;
    }
    // The worker stopped reading while the queue was full.
    if (resume) m_shared->wake.Raise();
    const Message& m = m_shared->taken;
    *bytes = m.bytes.empty() ? kNoBytes : m.bytes.data();
    *length = m.bytes.size();
    *text = m.text;
    return true;
}

// Not closed while received messages remain, so that the owner collects what arrived before the
// end. A failed connection attempt does not count as closed here; PollConnect reports it.
bool WebSocketClient::IsClosed() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return m_shared->lost && m_shared->received.empty();
}
