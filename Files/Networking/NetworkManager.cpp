/*
 * Keeps one TCP link alive from a per-frame call and turns its byte stream into calls on
 * WallpaperHostMessages. Process drives it all: when a ping is due it connects if needed and
 * sends, then it advances the connection, flushes waiting output and calls Receive. Receive
 * appends raw bytes to m_pending, TakeMessages cuts whole messages off its front, and
 * HandleMessage parses each one and picks the call by its type. Drop resets the socket and the
 * buffered bytes together, because neither means anything without the other.
 */
#include "Files/Networking/NetworkManager.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Files/Networking/xqSocket.h"
#include "Files/Support/Values/Support_Json.h"
#include "Platform/Timing.h"

namespace {

constexpr char kPing[] = "{\"type\": \"ping\"}";
// One frame reads at most this much; a host that sends more gets the rest read in later frames.
constexpr size_t kMaxBytesPerFrame = 4u << 20;
// The log shows at most this much of a message.
constexpr int kLoggedTextBytes = 4096;

// Widening each byte to unsigned before the shift keeps the top byte from overflowing a signed
// int. Bytes FF FF FF FF give -1, which TakeMessages refuses as a length.
int32_t ReadLength(const uint8_t* bytes) {
    const uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                       (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(v);
}

bool IsStruct(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr; }

// A parsed message, freed when the handling ends.
struct ParsedMessage {
    RValue value;
    // The destructor frees the value even when parsing fails, so it must hold something valid from
    // the start.
    ParsedMessage() { RValue_SetUndefined(&value); }
    ~ParsedMessage() { RValue_Free(&value); }
    // A copy would free the same parsed value a second time.
    ParsedMessage(const ParsedMessage&) = delete;
    ParsedMessage& operator=(const ParsedMessage&) = delete;
};

}  // namespace

// The messages pointer is borrowed and must outlive the link. Null is accepted: HandleMessage then
// ignores what arrives.
NetworkManager::NetworkManager(WallpaperHostMessages* messages, int32_t port) : m_messages(messages), m_port(port) {}

// Defined here because the header only declares xqSocket, and unique_ptr needs the complete type
// to delete it.
NetworkManager::~NetworkManager() = default;

int NetworkManager::SocketHandle() const { return m_socket ? m_socket->handle : -1; }

void NetworkManager::Connect() {
    if (m_socket) return;
    NetSys_Startup();
    auto socket = std::make_unique<xqSocket>(eSocketType_tcp);
    MainLogConsole.Output("Connecting to %s:%i...\n", m_host, m_port);
    // The connection is made while the frames go on: the ping waits for it.
    NetworkSettings& settings = Network_Settings();
    // The setting is shared with the other sockets, so it is switched only around this connect and
    // put back on success and failure alike.
    const bool wasAsync = settings.asyncConnect;
    settings.asyncConnect = true;
    const int result = socket->Create() != 0 ? -1 : socket->ConnectTimed(m_host, m_port);
    settings.asyncConnect = wasAsync;
    // On failure the local pointer destroys the socket and m_socket stays null, so a later ping
    // tries again.
    if (result < 0 || socket->handle < 0) {
        MainLogConsole.Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", m_host, m_port,
                              result < 0 ? result : -1, NetSys_GetLastError());
        return;
    }
    m_socket = std::move(socket);
    m_connecting = true;
    m_pending.clear();
    m_pendingStart = 0;
}

// Half a message left from the old stream would be read as the start of the new one, so the buffer
// goes with the socket. m_lastPing stays, which makes the reconnect wait for the next ping time.
void NetworkManager::Drop() {
    m_socket.reset();
    m_connecting = false;
    m_pending.clear();
    m_pendingStart = 0;
}

int32_t NetworkManager::Send(const char* text, int32_t length) {
    if (!m_socket) return -1;
    // The frame is four bytes longer than the text, and its size must still fit the int32_t passed
    // to SendStream.
    if (length < 0 || length > INT32_MAX - 4 || (text == nullptr && length > 0)) return -1;
    // A frame of its own for each message: a long one is never cut to fit a fixed block.
    std::vector<uint8_t> frame(static_cast<size_t>(length) + 4);
    const auto l = static_cast<uint32_t>(length);
    // Lowest byte first, the order ReadLength expects. The 16-byte ping goes out as 10 00 00 00
    // and its text, 20 bytes in all.
    frame[0] = static_cast<uint8_t>(l);
    frame[1] = static_cast<uint8_t>(l >> 8);
    frame[2] = static_cast<uint8_t>(l >> 16);
    frame[3] = static_cast<uint8_t>(l >> 24);
    if (length > 0) std::memcpy(frame.data() + 4, text, static_cast<size_t>(length));
    const int result = m_socket->SendStream(frame.data(), static_cast<int32_t>(frame.size()));
    if (result < 0) MainLogConsole.Output("Error sending packet. Error code: %i!\n", result);
    return result;
}

// True also covers a connection still in progress, so a caller has to look at m_connecting as well
// before using the socket.
bool NetworkManager::ProgressConnect() {
    if (!m_connecting) return true;
    const int state = m_socket->CheckConnect();
    if (state == 0) return true;
    if (state < 0) {
        Drop();
        return false;
    }
    m_connecting = false;
    return true;
}

void NetworkManager::Process() {
    const int64_t now = Timing_Time();
    if (now - m_lastPing >= kWallpaperPingMicros) {
        // Stored before the attempt, so a host that is not running is tried once per interval and
        // not on every frame.
        m_lastPing = now;
        Connect();
        if (!m_socket) return;
        // A connection still being made keeps the ping until it can take it.
        if (Send(kPing, static_cast<int32_t>(sizeof kPing - 1)) < 0) {
            Drop();
            return;
        }
    }
    if (!m_socket || !ProgressConnect() || m_connecting) return;
    if (m_socket->HasOutgoing() && !m_socket->FlushOutgoing()) {
        MainLogConsole.Output("Connection to the wallpaper host %s:%i lost\n", m_host, m_port);
        Drop();
        return;
    }
    Receive();
}

void NetworkManager::Receive() {
    // One poll when the host is quiet: bytes, the end of the stream and an error all show as
    // readable.
    NetPollEntry entry;
    entry.handle = m_socket->handle;
    entry.wantRead = true;
    if (Host_Net().Poll(&entry, 1, 0) <= 0 || !(entry.readable || entry.failed || entry.hungUp)) return;
    if (m_scratch.empty()) m_scratch.resize(kWallpaperReadBytes);
    size_t taken = 0;
    // The limit is tested before each read, so the last one may pass it by less than one scratch
    // buffer. Full reads of 65536 bytes stop after 64 rounds.
    while (m_socket && taken < kMaxBytesPerFrame) {
        const int64_t n = Host_Net().Receive(m_socket->handle, m_scratch.data(), m_scratch.size());
        MainLogConsole.Output("NetworkManager::Process, read %i bytes.\n", n < 0 ? -1 : static_cast<int>(n));
        if (n == 0) {
            MainLogConsole.Output("Connection to the wallpaper host %s:%i closed\n", m_host, m_port);
            Drop();
            return;
        }
        if (n < 0) {
            // These two codes only mean that nothing more has arrived; any other error ends the
            // connection.
            if (n != -EAGAIN && n != -EWOULDBLOCK) {
                MainLogConsole.Output("Connection to the wallpaper host %s:%i lost (%i)\n", m_host, m_port,
                                      static_cast<int>(-n));
                Drop();
            }
            return;
        }
        taken += static_cast<size_t>(n);
        // Handled bytes are removed here, once per read, so a burst of small messages does not
        // shift the buffer for each of them.
        if (m_pendingStart > 0) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingStart));
            m_pendingStart = 0;
        }
        m_pending.insert(m_pending.end(), m_scratch.begin(), m_scratch.begin() + n);
        if (!TakeMessages()) {
            Drop();
            return;
        }
    }
}

bool NetworkManager::TakeMessages() {
    while (m_socket && m_pending.size() - m_pendingStart >= 4) {
        const int32_t length = ReadLength(m_pending.data() + m_pendingStart);
        if (length < 0 || length > kWallpaperMaxMessageBytes) {
            MainLogConsole.Output("The wallpaper host sent a message length of %i bytes; closing the connection\n",
                                  length);
            return false;
        }
        // The rest has not arrived, and m_pendingStart still points at the length, so the next
        // call starts this message over. With 10 bytes kept and a length of 300, 6 is less than
        // 300. The loop condition keeps the subtraction from wrapping.
        if (m_pending.size() - m_pendingStart - 4 < static_cast<size_t>(length)) break;
        const char* start = reinterpret_cast<const char*>(m_pending.data() + m_pendingStart + 4);
        // A copy, since handling may run code that changes m_pending; it also supplies the ending
        // zero the parser needs.
        const std::string text(start, static_cast<size_t>(length));
        // Taken before it is handled: the game's events run inside, and an error they raise
        // must not leave the message to be handled again.
        m_pendingStart += 4 + static_cast<size_t>(length);
        MainLogConsole.Output("NetworkManager::Process, processing message of %i bytes: %.*s.\n", length,
                              length < kLoggedTextBytes ? length : kLoggedTextBytes, text.c_str());
        HandleMessage(text.c_str());
    }
    return true;
}

void NetworkManager::HandleMessage(const char* text) {
    // The host is another program: what it sends is logged when it cannot be used, never
    // raised as an error of the game.
    ParsedMessage message;
    if (!JsonText_ToValue(&message.value, text)) {
        MainLogConsole.Output("JSON parse error of packet.\n");
        return;
    }
    if (!IsStruct(message.value)) {
        MainLogConsole.Output("Unsupported structure of packet.\n");
        return;
    }
    RValue type, value;
    JS_GetOwnProperty(message.value.obj, &type, "type");
    JS_GetOwnProperty(message.value.obj, &value, "value");
    // A message without a string type is ignored without a log line, as is an unknown type further
    // down.
    if ((type.kind & RVALUE_KIND_MASK) != VALUE_STRING) return;
    const char* name = RValue_GetText(&type);
    if (name == nullptr || m_messages == nullptr) return;
    const bool hasValue = value.kind != VALUE_UNSET;
    if (std::strcmp(name, "connected") == 0) {
        // The host's values are applied before SendAll, so the sending comes after the update.
        if (hasValue) m_messages->ApplyConfigUpdate(value);
        m_messages->SendAll();
    } else if (std::strcmp(name, "config_update") == 0) {
        if (hasValue) m_messages->ApplyConfigUpdate(value);
    } else if (std::strcmp(name, "config_reset") == 0) {
        m_messages->ResetConfig();
    } else if (std::strcmp(name, "subscription_data") == 0) {
        if (hasValue) m_messages->ApplySubscriptionData(value);
    }
}
