// WebSocket frames (RFC 6455): the one encoder and the one decoder shared by the runner's
// WebSocket servers and its WebSocket client. Pure work on bytes: no socket, no log.
//
// A peer's frames are outside input: every length is checked against the limits before a byte
// of its payload is awaited or stored, so a frame that claims more than the limit ends decoding
// at once (the caller then closes the connection) instead of making the reader wait or allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum WebSocketOpcode : uint8_t {
    kWebSocketContinuation = 0,
    kWebSocketText = 1,
    kWebSocketBinary = 2,
    kWebSocketClose = 8,
    kWebSocketPing = 9,
    kWebSocketPong = 10,
};

// Status codes of the close frames the runner sends.
constexpr uint16_t kWebSocketCloseNormal = 1000;
constexpr uint16_t kWebSocketCloseProtocolError = 1002;
constexpr uint16_t kWebSocketCloseTooBig = 1009;

// The largest message taken from a peer, whether in one frame or assembled from fragments.
constexpr size_t kWebSocketMaxMessageBytes = size_t{16} << 20;
// Control frames (close, ping, pong) carry at most this many bytes and are never fragmented.
constexpr size_t kWebSocketMaxControlBytes = 125;
// The longest header: 2 bytes, a 64-bit length and a masking key.
constexpr size_t kWebSocketMaxHeaderBytes = 14;

// Bytes of the header of a frame with this payload length.
size_t WebSocket_HeaderSize(uint64_t length, bool masked);

// One final, unmasked data frame, the form a server sends: first byte 0x81 for text, 0x82 for
// binary. When *size is below the frame's size, *size becomes the size needed and false is
// returned with nothing written; otherwise *size becomes the frame's size.
bool WebSocket_EncodeFrame(uint8_t* out, size_t* size, const void* bytes, size_t length, bool text);

// Appends one final frame of any opcode to out. With a masking key (4 bytes) the payload is
// masked, the form a client must send; without one it goes as it is.
void WebSocket_AppendFrame(std::vector<uint8_t>* out, uint8_t opcode, const void* payload, size_t length,
                           const uint8_t* maskKey);
// A close frame carrying the status code, big-endian.
void WebSocket_AppendClose(std::vector<uint8_t>* out, uint16_t status, const uint8_t* maskKey);

// XORs bytes with the 4-byte key, byte i of the run taking key byte (offset + i) mod 4.
void WebSocket_Mask(uint8_t* bytes, size_t length, const uint8_t key[4], size_t offset = 0);

enum class WebSocketEvent : uint8_t {
    kNone,           // no whole frame left in the bytes: an incomplete one is kept for the next read
    kMessage,        // a whole data message: data, length, text
    kPing,           // answer it with a pong carrying data and length
    kPong,           // data and length as sent
    kClose,          // closeStatus (-1 when the frame carried none); decoding has ended
    kUnknownOpcode,  // opcode, firstByte and bytesLeft for the log; decoding has ended
    kTooLarge,       // a frame or message claimed `claimed` bytes, over the limit; decoding has ended
    kProtocolError,  // a control frame that was fragmented or longer than 125 bytes; decoding has ended
};

struct WebSocketFrameResult {
    WebSocketEvent event = WebSocketEvent::kNone;
    // The payload; valid until the next call of the reader (it may lie in the caller's bytes).
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool text = false;
    int32_t closeStatus = -1;
    uint8_t opcode = 0;
    uint8_t firstByte = 0;
    size_t bytesLeft = 0;  // bytes from the frame's start to the end of what has arrived
    uint64_t claimed = 0;
};

// Cuts a connection's bytes into messages. It keeps an incomplete frame from one read to the
// next and assembles a message sent in fragments; one reader per connection, one thread at a time.
class WebSocketFrameReader {
public:
    explicit WebSocketFrameReader(size_t maxMessageBytes = kWebSocketMaxMessageBytes);

    // The next event of the bytes between *position and *end, which the caller read in one go
    // and may be written to (masked payloads are unmasked in place). Call again with the same
    // pointers until it gives kNone: bytes kept from an earlier read are joined with the new
    // ones on the first call, which then points *position and *end into the reader's own buffer.
    // After an event that ends decoding, every later byte is dropped.
    WebSocketFrameResult Next(uint8_t** position, uint8_t** end);

    bool Ended() const { return m_ended; }
    // Bytes of an incomplete frame kept for the next read.
    size_t PendingBytes() const { return m_pendingCount; }
    // Bytes of a fragmented message assembled so far.
    size_t AssembledBytes() const { return m_message.size(); }

private:
    WebSocketFrameResult End(WebSocketFrameResult result, uint8_t** position, uint8_t** end);
    void Keep(const uint8_t* from, const uint8_t* end);

    size_t m_maxMessageBytes;
    std::vector<uint8_t> m_pending;  // an incomplete frame; the joined bytes of a read while m_pendingCount is 0
    size_t m_pendingCount = 0;
    std::vector<uint8_t> m_message;  // fragments of a message so far
    bool m_messageText = false;
    bool m_messageDelivered = false;  // m_message was handed out: emptied on the next call
    bool m_ended = false;
};
