// An in-memory network and a clock the test turns by hand, for protocol tests that must not
// depend on timing: sockets on the wire deliver to each other by address, and every datagram
// sent is also kept for the test to read.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "Files/Rollback/Lib/Network/UdpTransport.h"
#include "Files/Rollback/Lib/RollbackSupport.h"

namespace rbtest {

// Time moves only when a test calls Advance or writes now. The count is unsigned 32-bit and wraps:
// from 0xfffffff0, Advance(0x20) gives 0x10.
class ManualClock : public RollbackClock {
public:
    explicit ManualClock(uint32_t start = 100000) : now(start) {}
    uint32_t NowMs() override { return now; }
    void Advance(uint32_t ms) { now += ms; }
    uint32_t now;
};

inline RollbackAddress Addr(uint8_t last, uint16_t port) {
    RollbackAddress address;
    // Written byte by byte so that the address lies in memory as 10, 0, 0, last whatever the byte
    // order of the machine.
    uint8_t* b = reinterpret_cast<uint8_t*>(&address.ip);
    b[0] = 10;
    b[1] = 0;
    b[2] = 0;
    b[3] = last;
    address.port = port;
    return address;
}

struct Datagram {
    RollbackAddress from, to;
    std::vector<uint8_t> bytes;
};

class FakeWire {
public:
    // Holds a reference to its wire, and the destructor takes it out of the wire's map, so the
    // wire must outlive its sockets.
    class Socket : public UdpSocketBase {
    public:
        Socket(FakeWire& wire, RollbackAddress self) : m_wire(wire), m_self(self) {}
        ~Socket() override { m_wire.m_sockets.erase(Key(m_self)); }
        void SendTo(const uint8_t* bytes, size_t length, int, const RollbackAddress& to) override {
            Datagram datagram{m_self, to, std::vector<uint8_t>(bytes, bytes + length)};
            // Recorded before the drop and the lookup, so sent also holds datagrams that reached
            // no inbox.
            m_wire.sent.push_back(datagram);
            if (m_wire.dropping) return;
            auto it = m_wire.m_sockets.find(Key(to));
            if (it != m_wire.m_sockets.end()) it->second->inbox.push_back(datagram);
        }
        int ReceiveFrom(uint8_t* buffer, RollbackAddress* from, size_t capacity) override {
            // A datagram that is too long is skipped and the next one tried: with capacity 100 and
            // 200 and 50 bytes waiting, one call returns 50. An empty inbox gives -1, since 0 is
            // the length of an empty datagram.
            while (!inbox.empty()) {
                Datagram datagram = std::move(inbox.front());
                inbox.pop_front();
                if (datagram.bytes.size() > capacity) continue;  // longer than the buffer: dropped
                std::copy(datagram.bytes.begin(), datagram.bytes.end(), buffer);
                *from = datagram.from;
                return static_cast<int>(datagram.bytes.size());
            }
            return -1;
        }
        uint16_t LocalPort() const override { return m_self.port; }
        std::deque<Datagram> inbox;

    private:
        FakeWire& m_wire;
        RollbackAddress m_self;
    };

    std::unique_ptr<Socket> Open(RollbackAddress self) {
        auto socket = std::make_unique<Socket>(*this, self);
        // The map only borrows the pointer; the caller owns the socket, whose destructor removes
        // the entry.
        m_sockets[Key(self)] = socket.get();
        return socket;
    }
    // A datagram from anywhere, straight into a socket's inbox.
    void Inject(const RollbackAddress& from, const RollbackAddress& to, std::vector<uint8_t> bytes) {
        auto it = m_sockets.find(Key(to));
        // Neither recorded in sent nor held back by dropping; without a socket at the address it
        // is lost.
        if (it != m_sockets.end()) it->second->inbox.push_back({from, to, std::move(bytes)});
    }
    std::vector<Datagram> SentTo(const RollbackAddress& to) const {
        std::vector<Datagram> list;
        for (const Datagram& d : sent)
            if (d.to == to) list.push_back(d);
        return list;
    }

    std::vector<Datagram> sent;
    bool dropping = false;

private:
    // The port fills the low 16 bits below the ip, so sockets that share an ip but not a port get
    // different keys.
    static uint64_t Key(const RollbackAddress& a) { return (static_cast<uint64_t>(a.ip) << 16) | a.port; }
    std::map<uint64_t, Socket*> m_sockets;
};

}  // namespace rbtest
