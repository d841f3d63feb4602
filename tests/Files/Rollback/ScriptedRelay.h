// A relay played by the test itself on a real loopback socket: it reads what a session sends
// and answers exactly what the test tells it to, so that every relay event reaches the session
// at a known point of the test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Rollback/Lib/Network/RelayMsg.h"
#include "Host/Net/Host_Net.h"

namespace rbtest {

class ScriptedRelay {
public:
    struct Received {
        NetAddress from;
        std::vector<uint8_t> bytes;
        RelayMsg msg;  // when it is a relay message
        bool relay = false;
    };

    ScriptedRelay() {
        m_handle = Host_Net().Open(NetSocketKind::Datagram);
        Host_Net().SetOption(m_handle, NetOption::V6Only, 0);
        Host_Net().SetBlocking(m_handle, false);
        NetAddress any;
        any.family = NetAddress::kIPv6;
        Host_Net().Bind(m_handle, any);
        NetAddress bound;
        Host_Net().LocalAddress(m_handle, &bound);
        m_port = bound.port;
    }
    ~ScriptedRelay() { Host_Net().Close(m_handle); }
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    uint16_t Port() const { return m_port; }

    std::vector<Received> Drain() {
        std::vector<Received> list;
        uint8_t buffer[2048];
        for (;;) {
            Received received;
            int64_t n = Host_Net().ReceiveFrom(m_handle, buffer, sizeof buffer, &received.from);
            if (n < 0) break;
            received.bytes.assign(buffer, buffer + n);
            received.relay = RelayMsg_IsRelay(buffer, static_cast<size_t>(n));
            if (received.relay) received.msg.Decode(buffer, static_cast<size_t>(n));
            list.push_back(received);
            m_last = received.from;
        }
        return list;
    }
    void Send(const RelayMsg& msg, const NetAddress& to) {
        uint8_t bytes[kRelayMaxDatagram];
        size_t n = msg.Encode(bytes, sizeof bytes);
        Host_Net().SendTo(m_handle, bytes, n, to);
    }
    void Send(const RelayMsg& msg) { Send(msg, m_last); }
    void SendRaw(const std::vector<uint8_t>& bytes, const NetAddress& to) {
        Host_Net().SendTo(m_handle, bytes.data(), bytes.size(), to);
    }
    // Where the last datagram came from: the session's socket.
    const NetAddress& Client() const { return m_last; }

private:
    int m_handle = -1;
    uint16_t m_port = 0;
    NetAddress m_last;
};

}  // namespace rbtest
