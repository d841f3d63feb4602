// Framed packets over loopback TCP: sent through network_send_packet as compiled code calls it,
// read by the per-frame socket poll, and handed out as networking events (a buffer and an
// async_load map each, taken and freed as the request pump does), side by side with a plain C++
// program that frames, sends, receives, cuts and copies the same packets through the kernel.
// Also: how many frames a round trip takes when the server answers in its event.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/Networking_Protocol.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Networking/xqServer.h"
#include "Files/Networking/xqSocket.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "bench/BenchRatio.h"
#include "bench/BenchValues.h"

namespace {

constexpr int32_t kPayload = 64;

BuiltinFn Builtin(const char* name) {
    static bool registered = false;
    if (!registered) {
        Variable_InitNameTables(0, 8);
        Network_Register();
        AsyncEvent_SetBufferFree(FreeBuffer);
        registered = true;
    }
    int32_t index = -1;
    Function_Find(name, &index);
    return Function_GetEntryPointer(index)->implementation;
}

// Takes the finished events off the list as the request pump does: each map is read for the
// socket it names (as the game's event would) and then freed with its buffer. The number taken.
template <class Each>
int TakeEvents(Each each) {
    int taken = 0;
    for (;;) {
        AsyncRequest* r;
        {
            CMutexLock hold(HttpMutex());
            r = AsyncRequest_Head();
            if (r == nullptr) break;
            AsyncRequest_Unlink(r, nullptr);
        }
        int32_t map = -1;
        r->eventCallback(r, r->userData, &map);
        RValue key;
        RValue_SetUndefined(&key);
        RValue_SetString(&key, "id");
        const DsMapNode* node = FindDsMap(map)->FindKey(key);
        const int32_t id = node != nullptr ? static_cast<int32_t>(node->value.val) : -1;
        RValue_Free(&key);
        if (r->cleanupCallback != nullptr) r->cleanupCallback(r);
        delete r;
        each(id);
        ++taken;
    }
    return taken;
}

// A framed server of the table and a client connected to it; ids of the client and of the
// server's side of the connection.
struct RunnerPair {
    int32_t client = -1;
    int32_t accepted = -1;
    RunnerPair() {
        Builtin("network_send_packet");
        const int32_t serverId = SocketTable_FindFreeSlot();
        auto* server = new xqServer(false);
        g_SocketTable[serverId].server = server;
        server->Listen(eSocketType_tcp, 0, 4, false);
        server->SetId(serverId);
        client = SocketTable_FindFreeSlot();
        auto* socket = new xqSocket(eSocketType_tcp);
        g_SocketTable[client].socket = socket;
        socket->id = client;
        socket->AllocReceiveBuffer(65536);
        socket->ConnectWrap("127.0.0.1", server->listening->port, true);
        for (int i = 0; i < 1000 && accepted < 0; ++i) {
            Network_Poll();
            for (int32_t s = 0; s < kSocketTableSize; ++s)
                if (g_SocketTable[s].serverClient) accepted = s;
        }
        TakeEvents([](int32_t) {});
    }
    ~RunnerPair() { Network_Shutdown(); }
};

// Arg: packets per frame.
void BM_RunnerPackets(benchmark::State& state) {
    RunnerPair pair;
    BuiltinFn send = Builtin("network_send_packet");
    const int32_t buffer = CreateBufferOfType(kPayload, BUFFER_FIXED, 1);
    const int64_t perFrame = state.range(0);
    RValue args[3] = {Num(pair.client), DsRef(kRefTag_Buffer, buffer), Num(kPayload)};
    for (auto _ : state) {
        RValue result = Num(0);
        for (int64_t i = 0; i < perFrame; ++i) send(result, nullptr, nullptr, 3, args);
        int received = 0;
        while (received < perFrame) {
            Network_Poll();
            received += TakeEvents([](int32_t) {});
        }
    }
    FreeBuffer(buffer);
    state.SetItemsProcessed(state.iterations() * perFrame);
}
BENCHMARK(BM_RunnerPackets)->Arg(1)->Arg(16)->Arg(256);

// Two connected TCP sockets over the IPv4 loopback address with TCP_NODELAY, as the runner's
// pair is (its client connects to 127.0.0.1).
struct PlainPair {
    int client = -1, server = -1;
    PlainPair() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = accept(listener, nullptr, nullptr);
        close(listener);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~PlainPair() {
        close(client);
        close(server);
    }
};

// Arg: packets per frame. Each packet is framed and sent on its own, the receiver reads what
// waits, cuts it into packets and copies each into a block of its own.
void BM_PlainPackets(benchmark::State& state) {
    PlainPair pair;
    const int64_t perFrame = state.range(0);
    std::vector<uint8_t> payload(kPayload, 7), out(kNetPacketHeaderSize + kPayload);
    std::vector<uint8_t> in(1 << 20);
    size_t kept = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < perFrame; ++i) {
            Net_WriteU32(out.data(), kNetPacketMagic);
            Net_WriteU32(out.data() + 4, kNetPacketHeaderSize);
            Net_WriteU32(out.data() + 8, kPayload);
            std::memcpy(out.data() + kNetPacketHeaderSize, payload.data(), kPayload);
            send(pair.client, out.data(), out.size(), MSG_NOSIGNAL);
        }
        int64_t received = 0;
        while (received < perFrame) {
            const ssize_t n = recv(pair.server, in.data() + kept, in.size() - kept, MSG_DONTWAIT);
            if (n <= 0) continue;
            size_t at = 0, end = kept + static_cast<size_t>(n);
            while (end - at >= kNetPacketHeaderSize) {
                const uint32_t length = Net_ReadU32(in.data() + at + 8);
                if (end - at < kNetPacketHeaderSize + length) break;
                std::vector<uint8_t> copy(in.data() + at + kNetPacketHeaderSize,
                                          in.data() + at + kNetPacketHeaderSize + length);
                benchmark::DoNotOptimize(copy.data());
                at += kNetPacketHeaderSize + length;
                ++received;
            }
            kept = end - at;
            std::memmove(in.data(), in.data() + at, kept);
        }
    }
    state.SetItemsProcessed(state.iterations() * perFrame);
}
BENCHMARK(BM_PlainPackets)->Arg(1)->Arg(16)->Arg(256);

// The client sends a packet in one frame; the server's event answers it in the frame it arrives;
// the client has the answer in the following frame's poll. Counter "frames": polls per round trip.
void BM_RunnerRoundTrip(benchmark::State& state) {
    RunnerPair pair;
    BuiltinFn send = Builtin("network_send_packet");
    const int32_t buffer = CreateBufferOfType(kPayload, BUFFER_FIXED, 1);
    RValue toServer[3] = {Num(pair.client), DsRef(kRefTag_Buffer, buffer), Num(kPayload)};
    RValue toClient[3] = {Num(pair.accepted), DsRef(kRefTag_Buffer, buffer), Num(kPayload)};
    int64_t polls = 0;
    for (auto _ : state) {
        RValue result = Num(0);
        send(result, nullptr, nullptr, 3, toServer);
        bool answered = false;
        while (!answered) {
            Network_Poll();
            ++polls;
            // An event of the server's side is answered there and then, as a game's networking
            // event would.
            TakeEvents([&](int32_t from) {
                if (from == pair.accepted) send(result, nullptr, nullptr, 3, toClient);
                if (from == pair.client) answered = true;
            });
        }
    }
    FreeBuffer(buffer);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(polls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RunnerRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        // Both sides run in the benchmark's thread, the kernel's loopback work included: their CPU
        // times are the cost per packet.
        reporter.PrintCpuRatio("CPU, 1 packet a frame, runner vs plain C++", "BM_RunnerPackets/1", "BM_PlainPackets/1");
        reporter.PrintCpuRatio("CPU, 16 packets a frame, runner vs plain C++", "BM_RunnerPackets/16",
                               "BM_PlainPackets/16");
        reporter.PrintCpuRatio("CPU, 256 packets a frame, runner vs plain C++", "BM_RunnerPackets/256",
                               "BM_PlainPackets/256");
    });
}
