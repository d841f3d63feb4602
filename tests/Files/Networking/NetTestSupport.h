// What the networking tests share: the networking events the poll posted, read back from the
// asynchronous event list; peers started as processes of their own (Python, standard library
// only) that talk to the runner over real loopback sockets; and a fixture that polls until a
// condition holds, with generous deadlines that never depend on the machine's speed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Rely.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/Winsock/xqSocketM.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "support/FileSandbox.h"

extern char** environ;

namespace nettest {

using Clock = std::chrono::steady_clock;

// One networking event as game code would see its async_load map.
struct NetEvent {
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    std::string bytes;  // the data event's buffer
    bool Has(const std::string& key) const { return numbers.count(key) != 0 || texts.count(key) != 0; }
    double N(const std::string& key) const {
        auto it = numbers.find(key);
        return it == numbers.end() ? -999 : it->second;
    }
    std::string T(const std::string& key) const {
        auto it = texts.find(key);
        return it == texts.end() ? "<none>" : it->second;
    }
    int Type() const { return static_cast<int>(N("type")); }
};

inline NetEvent ReadEventMap(int map) {
    NetEvent e;
    CDsMap* m = FindDsMap(map);
    if (m == nullptr) return e;
    for (const char* key : {"type", "id", "socket", "port", "other_port", "ip", "size", "buffer", "message_type",
                            "succeeded"}) {
        RValue k;
        RValue_SetUndefined(&k);
        RValue_SetString(&k, key);
        if (const DsMapNode* node = m->FindKey(k)) {
            const RValue& v = node->value;
            const int kind = v.kind & RVALUE_KIND_MASK;
            if (kind == VALUE_STRING) {
                e.texts[key] = RValue_GetText(&v) ? RValue_GetText(&v) : "";
            } else if (kind == VALUE_REF) {
                const auto index = static_cast<int32_t>(v.v64);
                e.numbers[key] = index;
                if (const IBuffer* b = Buffer_Get(index))
                    e.bytes.assign(reinterpret_cast<const char*>(b->m_data), static_cast<size_t>(b->m_usedSize));
            } else {
                e.numbers[key] = v.val;
            }
        }
        RValue_Free(&k);
    }
    return e;
}

// Takes every finished networking event off the asynchronous list, as the pump would, and
// frees its map and buffer.
inline std::vector<NetEvent> TakeEvents() {
    std::vector<NetEvent> out;
    for (;;) {
        AsyncRequest* found = nullptr;
        {
            CMutexLock hold(HttpMutex());
            AsyncRequest* previous = nullptr;
            for (AsyncRequest* r = AsyncRequest_Head(); r != nullptr; previous = r, r = r->next) {
                if (r->state.load() == ASYNC_COMPLETE && r->eventCallback != nullptr) {
                    AsyncRequest_Unlink(r, previous);
                    found = r;
                    break;
                }
            }
        }
        if (found == nullptr) break;
        int32_t map = -1;
        const int32_t subtype = found->eventCallback(found, found->userData, &map);
        if (subtype == kEventOther_Networking) out.push_back(ReadEventMap(map));
        if (found->cleanupCallback != nullptr) found->cleanupCallback(found);
        delete found;
    }
    // The list holds events in the order they were posted, newest last: the walk took them so.
    return out;
}

inline std::string PeerScript() { return MB_NETWORKING_TEST_DIR "/peers/framed_peer.py"; }

inline bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

// A program of its own, whose standard output the test reads line by line.
class Peer {
public:
    explicit Peer(std::vector<std::string> arguments) {
        // A peer that ended early must not end the test when it is told something.
        signal(SIGPIPE, SIG_IGN);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_adddup2(&files, out[1], 2);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_addclose(&files, out[0]);
        posix_spawn_file_actions_addclose(&files, in[1]);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    static Peer Python(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/python3", PeerScript()});
        return Peer(std::move(arguments));
    }
    Peer(Peer&& other) noexcept : m_pid(other.m_pid), m_out(other.m_out), m_in(other.m_in), m_text(other.m_text) {
        other.m_pid = -1;
        other.m_out = other.m_in = -1;
    }
    ~Peer() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    bool Started() const { return m_pid > 0; }

    // Reads what the peer wrote so far; the complete lines it holds.
    std::vector<std::string> Lines() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) break;
            m_text.append(chunk, static_cast<size_t>(n));
        }
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = m_text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(m_text.substr(start, end - start));
        return lines;
    }
    // The first line that starts with the prefix, waiting at most the limit while `between`
    // runs (the runner's poll, for a peer that waits for the runner).
    bool WaitLine(const std::string& prefix, std::string* line, std::chrono::milliseconds limit = std::chrono::seconds(60),
                  const std::function<void()>& between = nullptr) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            for (const std::string& l : Lines()) {
                if (l.rfind(prefix, 0) == 0) {
                    if (line != nullptr) *line = l;
                    return true;
                }
            }
            if (between) between();
            pollfd p{m_out, POLLIN, 0};
            ::poll(&p, 1, between ? 1 : 20);
        }
        // What the peer said instead, for the failure's reader.
        std::fprintf(stderr, "peer never said \"%s\"; it said: %.2000s\n", prefix.c_str(), m_text.c_str());
        return false;
    }
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& l : Lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    void Tell(const std::string& text) {
        if (m_in >= 0 && write(m_in, text.data(), text.size()) < 0) {
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_text;
};

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::vector<std::string> SignatureArgs() {
    return {std::to_string(kNetClientSignatureA), std::to_string(kNetClientSignatureB),
            std::to_string(kNetServerSignatureA), std::to_string(kNetServerSignatureB)};
}

inline int CountLines(const std::string& text) {
    int n = 0;
    for (const std::string& line : mbtest::LogCapture::Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The table and the event list start and end empty; every test polls the real network.
class NetFixture : public testing::Test {
protected:
    void SetUp() override {
        AsyncEvent_SetBufferFree(FreeBuffer);
        SocketTable_Clear();
        Network_Settings() = NetworkSettings();
    }
    void TearDown() override {
        Network_Shutdown();
        TakeEvents();
        AsyncRequest_FreeAll();
        FreeAllBuffers();
        Network_Settings() = NetworkSettings();
    }

    // Polls (and gathers the events) until the condition holds; false after the limit.
    bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            Poll();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Poll() {
        Network_Poll();
        for (NetEvent& e : TakeEvents()) events.push_back(std::move(e));
    }
    // Events of the type, in order.
    std::vector<NetEvent> OfType(int type) const {
        std::vector<NetEvent> out;
        for (const NetEvent& e : events)
            if (e.Type() == type) out.push_back(e);
        return out;
    }

    // A server of the table, listening on a port the system chooses.
    int32_t MakeServer(int32_t type, bool raw, int32_t maximum = 16,
                       NetListenScope scope = NetListenScope::AnyAddress) {
        const int32_t slot = SocketTable_FindFreeSlot();
        auto* server = new xqServer(raw);
        g_SocketTable[slot].server = server;
        if (server->Listen(type, 0, maximum, false, scope) != 0) {
            FreeSocket(slot);
            return -1;
        }
        server->SetId(slot);
        return slot;
    }
    int32_t PortOf(int32_t serverId) const { return g_SocketTable[serverId].server->listening->port; }
    // A socket of the table, as network_create_socket makes it.
    int32_t MakeSocket(int32_t type) {
        const int32_t slot = SocketTable_FindFreeSlot();
        auto* socket = new xqSocket(type);
        g_SocketTable[slot].socket = socket;
        socket->id = slot;
        socket->AllocReceiveBuffer(65536);
        if (SocketType_IsDatagram(type)) socket->Create();
        return slot;
    }
    xqSocket* S(int32_t id) const { return g_SocketTable[id].socket; }

    std::vector<NetEvent> events;
    mbtest::LogCapture log;
};

}  // namespace nettest
