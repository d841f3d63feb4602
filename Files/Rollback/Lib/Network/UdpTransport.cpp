/*
 * Moves datagrams from the socket to the session's callbacks. Open takes over the socket and
 * registers the transport with the poll loop; each Service call then reaches OnPoll, which empties
 * the socket and decodes relay messages before passing them on, while peer messages go through as
 * raw bytes. The loop and the callbacks are borrowed pointers, so both must stay alive as long as
 * the transport uses them.
 */
#include "Files/Rollback/Lib/Network/UdpTransport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Files/Rollback/Lib/Network/RelayMsg.h"
#include "Files/Rollback/Lib/RollbackSupport.h"

std::string RollbackAddress::Text() const {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

void PollLoop::Register(LoopSink* sink) {
    if (sink == nullptr || std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) return;
    m_sinks.push_back(sink);
}

// A sink that is not registered leaves the list unchanged, since the erased range is then empty.
void PollLoop::Unregister(LoopSink* sink) { m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end()); }

bool PollLoop::Service() {
    bool finished = false;
    // A sink may register another while it is serviced: walk by index.
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (m_sinks[i] != nullptr && !m_sinks[i]->OnPoll()) finished = true;
    }
    return finished;
}

UdpTransport::~UdpTransport() {
    if (m_loop != nullptr) m_loop->Unregister(this);
}

void UdpTransport::Open(std::unique_ptr<UdpSocketBase> socket, PollLoop* loop, UdpTransportCallbacks* callbacks) {
    m_socket = std::move(socket);
    m_callbacks = callbacks;
    m_loop = loop;
    if (loop != nullptr) loop->Register(this);
}

uint16_t UdpTransport::LocalPort() const { return m_socket != nullptr ? m_socket->LocalPort() : 0; }

void UdpTransport::SendTo(const uint8_t* bytes, size_t length, int flags, const RollbackAddress& to) {
    // Counts attempts: a send that fails, or has no socket, is included.
    m_packetsSent++;
    m_bytesSent += static_cast<uint32_t>(length);
    if (m_socket != nullptr) m_socket->SendTo(bytes, length, flags, to);
}

bool UdpTransport::OnPoll() {
    if (m_socket == nullptr) return true;
    uint8_t buffer[kUdpReceiveBuffer];
    RollbackAddress from;
    // An empty datagram has length 0 and is still delivered; only a negative length ends the loop.
    for (int length = m_socket->ReceiveFrom(buffer, &from, sizeof buffer); length >= 0;
         length = m_socket->ReceiveFrom(buffer, &from, sizeof buffer)) {
        m_packetsReceived++;
        m_bytesReceived += static_cast<uint32_t>(length);
        if (m_callbacks == nullptr) continue;
        size_t size = static_cast<size_t>(length);
        if (RelayMsg_IsRelay(buffer, size)) {
            RelayMsg message;
            message.Decode(buffer, size);
            m_callbacks->OnRelayMessage(from, message, size);
        } else {
            // The buffer is overwritten by the next datagram, so the callback must copy whatever
            // it wants to keep.
            m_callbacks->OnPeerMessage(from, buffer, size);
        }
    }
    return true;
}

UserToken ParseUserToken(const char* text) {
    UserToken token;
    std::string value = text != nullptr ? text : "";
    bool symbols = value.size() == 36 && std::all_of(value.begin(), value.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-';
                   });
    if (!symbols) {
        std::printf("User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: %s\n",
                    value.c_str());
        std::fflush(stdout);
        return token;
    }
    std::string digits;
    for (char c : value)
        if (c != '-') digits += c;
    // 36 characters with 32 digits leave exactly four hyphens, but their positions are not
    // checked.
    if (digits.size() != 32) {
        std::printf("User token should be a valid UUID string. Wrong format: %s\n", value.c_str());
        std::fflush(stdout);
        return token;
    }
    // Both cases are accepted: '7' gives 7, 'c' and 'C' give 12, so the pair "7C" becomes 0x7c.
    auto nibble = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    for (int i = 0; i < 16; ++i) token.bytes[i] = static_cast<uint8_t>((nibble(digits[2 * i]) << 4) | nibble(digits[2 * i + 1]));
    token.valid = true;
    return token;
}
