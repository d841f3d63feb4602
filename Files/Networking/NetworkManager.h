// The live wallpaper's link to its host: a program on the same machine that shows the game as the
// desktop background and lets the user change the game's settings. The runner connects over TCP
// to the host's port on the loopback address, pings it every 10 seconds (connecting again when
// the connection was lost) and hands the host's messages to the wallpaper's configuration side.
// Messages in both directions are JSON texts behind a 4-byte little-endian length.
//
// Everything the host sends is outside input: a length that cannot be valid ends the connection
// (the next ping time connects again), and a message that is not JSON or not an object is logged
// and dropped. A message cut across reads is kept until it is whole. Nothing here ever blocks
// the frame. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct RValue;
class xqSocket;

// What the host's messages ask of the configuration side, which hands itself to the link when
// the link is made. The values are the parsed messages' members, borrowed for the call.
class WallpaperHostMessages {
public:
    virtual void ApplyConfigUpdate(const RValue& value) = 0;
    virtual void ResetConfig() = 0;
    virtual void ApplySubscriptionData(const RValue& value) = 0;
    // The host (re)connected: the definition, the config and the subscriptions go to it again.
    virtual void SendAll() = 0;

protected:
    ~WallpaperHostMessages() = default;
};

constexpr int32_t kWallpaperHostPort = 38183;
// The most bytes one receive takes.
constexpr int32_t kWallpaperReadBytes = 65536;
// No host message is anywhere near this long; a length beyond it means the stream is not ours.
constexpr int32_t kWallpaperMaxMessageBytes = 16 << 20;
constexpr int64_t kWallpaperPingMicros = 10000000;

class NetworkManager {
public:
    // A link to the host's port on 127.0.0.1 (the host listens on IPv4, which "localhost" may
    // not reach), not yet connected.
    NetworkManager(WallpaperHostMessages* messages, int32_t port = kWallpaperHostPort);
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Starts connecting when there is no socket; never waits for the connection.
    void Connect();
    // One framed message: the bytes taken (sent, or kept to go out as soon as the connection
    // can take them), negative on error, -1 without a socket.
    int32_t Send(const char* text, int32_t length);
    // The frame's service: the ping, the connection's progress and the host's messages.
    void Process();
    // One message of the host.
    void HandleMessage(const char* text);

    // The socket's handle while there is one, else -1 (tests wait on it).
    int SocketHandle() const;
    const char* Host() const { return m_host; }
    int32_t Port() const { return m_port; }

private:
    // Ends the connection; the next ping time makes a new one.
    void Drop();
    // False when the connection failed (the socket is gone then).
    bool ProgressConnect();
    void Receive();
    // Hands on every whole message kept; false when a length cannot be valid.
    bool TakeMessages();

    WallpaperHostMessages* m_messages;
    const char* m_host = "127.0.0.1";
    int32_t m_port;
    std::unique_ptr<xqSocket> m_socket;
    bool m_connecting = false;
    int64_t m_lastPing = 0;
    // Bytes received and not yet handed on, from m_pendingStart; kept across frames.
    std::vector<uint8_t> m_pending;
    size_t m_pendingStart = 0;
    std::vector<uint8_t> m_scratch;
};
