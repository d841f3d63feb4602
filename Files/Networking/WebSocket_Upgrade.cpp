/*
 * Opens a WebSocket connection from either side by reading and writing HTTP heads as text. A
 * server feeds each read to Add, which collects bytes until the blank line; Check then scans the
 * whole head again and derives the accept value that WebSocketUpgrade_Answer puts in the reply. A
 * client sends the text of WebSocketUpgrade_ClientRequest and passes everything received so far to
 * WebSocket_ReadAnswerHead, which keeps no state between calls. Both readers cut lines with
 * ScanHead and headers with SplitHeader, whose views point into the scanned bytes and must not
 * outlive them.
 */
#include "Files/Networking/WebSocket_Upgrade.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/TextCoding.h"
#include "Files/Support/Base/Support_Digest.h"

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F stay
// as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    // Adding on the left, instead of subtracting from text.size(), keeps the unsigned arithmetic
    // from wrapping when the word is longer than the text. In "keep-alive, Upgrade" the match
    // comes at i = 12.
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// Lines end at '\n' or '\r', "\r\n" counting as one end. Calls line(text) for each line of the
// head and returns the head's size (its ending blank line included), or 0 while no blank line
// has arrived. A '\r' as the last byte may still be followed by its '\n': it ends nothing yet.
template <typename OnLine>
size_t ScanHead(std::string_view bytes, OnLine line) {
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t e = bytes.find_first_of("\r\n", start);
        if (e == std::string_view::npos) return 0;
        size_t next = e + 1;
        if (bytes[e] == '\r') {
            if (next == bytes.size()) return 0;
            if (bytes[next] == '\n') ++next;
        }
        // An empty line ends the head only after some line has come before it. For "A\r\n\r\n" the
        // first pass moves start to 3, the second finds e = 3 and returns 5.
        if (e == start && start > 0) return next;
        line(bytes.substr(start, e - start));
        start = next;
    }
    return 0;
}

struct Header {
    std::string_view name;
    std::string_view value;
};

// A header line's name (up to its first ':') and trimmed value; false for a line without ':'.
bool SplitHeader(std::string_view line, Header* h) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // The name is not trimmed, so a blank before the ':' makes it differ from the names compared
    // later. Further colons stay in the value.
    h->name = line.substr(0, colon);
    h->value = Trim(line.substr(colon + 1));
    return true;
}

std::string_view AsText(const uint8_t* bytes, size_t length) {
    return {reinterpret_cast<const char*>(bytes), length};
}

}  // namespace

std::string WebSocket_AcceptValue(std::string_view key) {
    std::string text(key);
    text += kAcceptGuid;
    uint32_t words[5];
    Digest_SHA1(text.data(), text.size(), words);
    uint8_t digest[20];
    // The digest arrives as five 32-bit words; each is written high byte first (shifts 24, 16, 8,
    // 0), the byte order in which SHA-1 digests are encoded.
    for (int w = 0; w < 5; ++w)
        for (int j = 0; j < 4; ++j) digest[4 * w + j] = static_cast<uint8_t>(words[w] >> (24 - 8 * j));
    // 20 bytes make 28 Base64 characters, which leaves room for the terminating zero that the
    // return by C string relies on.
    char out[32] = {};
    base64_encode(digest, sizeof digest, out, sizeof out);
    return out;
}

WebSocketUpgradeRequest::Status WebSocketUpgradeRequest::Fail(const char* reason) {
    // Only the pointer is kept, so a reason must live as long as the request does; string literals
    // do.
    m_reason = reason;
    m_status = Status::kFailed;
    return m_status;
}

WebSocketUpgradeRequest::Status WebSocketUpgradeRequest::Add(const uint8_t* bytes, size_t length, size_t* used) {
    *used = 0;
    if (m_status != Status::kIncomplete) return m_status;
    const size_t old = m_bytes.size();
    // Cannot wrap: a request that fills the limit without ending has already failed, so an
    // incomplete one holds fewer than 8192 bytes.
    const size_t room = kWebSocketMaxHeadBytes - old;
    m_bytes.insert(m_bytes.end(), bytes, bytes + std::min(length, room));
    if (m_bytes.empty()) return m_status;
    static constexpr char kGet[] = "GET";
    // Compares only what has arrived: "GE" may still become "GET", while "PO" fails at once
    // without waiting for a whole line.
    const size_t shown = std::min<size_t>(m_bytes.size(), 3);
    if (std::memcmp(m_bytes.data(), kGet, shown) != 0) {
        m_notHttp = true;
        return Fail("first packet isn't a HTTP request");
    }
    const size_t head = ScanHead(AsText(m_bytes.data(), m_bytes.size()), [](std::string_view) {});
    if (head == 0) {
        // Tested only when no end was found, so a head of exactly 8192 bytes is still accepted.
        if (m_bytes.size() >= kWebSocketMaxHeadBytes) return Fail("request is longer than 8192 bytes");
        return m_status;
    }
    // Bytes after the blank line are dropped here and left to the caller through *used. With 100
    // bytes kept and a read of 50 that ends the head at 120, *used is 20 and the other 30 are
    // frames.
    m_bytes.resize(head);
    *used = head - old;
    return Check();
}

WebSocketUpgradeRequest::Status WebSocketUpgradeRequest::Check() {
    bool upgrade = false, connection = false;
    std::string_view key;
    const char* bad = nullptr;
    ScanHead(AsText(m_bytes.data(), m_bytes.size()), [&](std::string_view line) {
        Header h;
        // The first bad value decides the reason, as later lines are then skipped. The request
        // line needs no special case: even with a ':' in it, its name starts with "GET" and
        // matches no header.
        if (bad || !SplitHeader(line, &h)) return;
        if (EqualNoCase(h.name, "Upgrade")) {
            upgrade = true;
            // A prefix is enough here, whereas WebSocket_ReadAnswerHead wants the whole value to
            // be "websocket".
            if (!StartsNoCase(h.value, "websocket")) bad = "'Upgrade' is not 'websocket'";
        } else if (EqualNoCase(h.name, "Connection")) {
            connection = true;
            if (!ContainsNoCase(h.value, "Upgrade")) bad = "'Connection' does not contain 'Upgrade'";
        } else if (EqualNoCase(h.name, "Sec-WebSocket-Key")) {
            // A view into m_bytes, which must stay unchanged until the accept value is computed.
            // If the header is repeated, the last one counts.
            key = h.value;
        }
    });
    if (bad) return Fail(bad);
    if (key.empty()) return Fail("'Sec-WebSocket-Key' was not sent");
    if (!connection) return Fail("'Connection' was not sent");
    if (!upgrade) return Fail("'Upgrade' was not sent");
    m_accept = WebSocket_AcceptValue(key);
    m_status = Status::kComplete;
    return m_status;
}

void WebSocketUpgrade_LogFailure(IConsole& log, int32_t id, const WebSocketUpgradeRequest& request) {
    log.Output("Socket(%d): WS handshake failed (%s).\n", id, request.Reason());
    if (!request.NotHttp()) return;
    std::string dump = "Request data:";
    char piece[8];
    for (uint8_t b : request.Bytes()) {
        // Control bytes appear as two hex digits and the rest as characters: 0x16 0x03 'A' becomes
        // " 16 03 A".
        std::snprintf(piece, sizeof piece, b < 0x20 ? " %02x" : " %c", b);
        dump += piece;
    }
    log.Output("%s\n", dump.c_str());
}

std::string WebSocketUpgrade_Answer(const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

std::string WebSocketUpgrade_ClientRequest(std::string_view host, std::string_view path, std::string_view key,
                                           const char* protocol) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string r = "GET ";
    for (char c : path) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index before kHex.
        const auto b = static_cast<uint8_t>(c);
        // A blank or line break in the path would end the request target early, so it is escaped:
        // "/a b" becomes "/a%20b". '%' itself passes, which keeps an already escaped path from
        // being escaped twice.
        if (b > 0x20 && b < 0x7F) {
            r += c;
        } else {
            r += '%';
            r += kHex[b >> 4];
            r += kHex[b & 15];
        }
    }
    r += " HTTP/1.1\r\nHost: ";
    r += host;
    r += "\r\nUser-Agent: Morrowbox\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    r += key;
    r += "\r\nSec-WebSocket-Version: 13\r\n";
    if (protocol != nullptr) {
        r += "Sec-WebSocket-Protocol: ";
        r += protocol;
        r += "\r\n";
    }
    r += "\r\n";
    return r;
}

// Every call starts again at the first byte, so the caller passes all bytes received, not just the
// newest. The result is reset before the scan, because an earlier incomplete call may have filled
// part of it and the status digits are added onto what is there.
WebSocketHeadStatus WebSocket_ReadAnswerHead(const uint8_t* bytes, size_t length, WebSocketAnswerHead* head) {
    const std::string_view text = AsText(bytes, length < kWebSocketMaxHeadBytes ? length : kWebSocketMaxHeadBytes);
    static constexpr std::string_view kHttp = "HTTP/";
    const size_t shown = std::min(text.size(), kHttp.size());
    if (text.substr(0, shown) != kHttp.substr(0, shown)) return WebSocketHeadStatus::kMalformed;
    *head = WebSocketAnswerHead{};
    bool first = true, malformed = false;
    const size_t size = ScanHead(text, [&](std::string_view line) {
        if (first) {
            first = false;
            // "HTTP/1.1 101 Switching Protocols": three digits after the first space.
            const size_t space = line.find(' ');
            // "HTTP/1.1 101" has its space at 8 and exactly the 12 characters needed, so a missing
            // reason phrase is accepted.
            if (space == std::string_view::npos || line.size() < space + 4) {
                malformed = true;
                return;
            }
            for (size_t i = space + 1; i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') malformed = true;
                head->status = head->status * 10 + (line[i] - '0');
            }
            return;
        }
        Header h;
        if (!SplitHeader(line, &h)) return;
        if (EqualNoCase(h.name, "Upgrade")) {
            head->upgradeIsWebSocket = EqualNoCase(h.value, "websocket");
        } else if (EqualNoCase(h.name, "Connection")) {
            head->connectionHasUpgrade = ContainsNoCase(h.value, "Upgrade");
        } else if (EqualNoCase(h.name, "Sec-WebSocket-Accept")) {
            head->accept = h.value;
        } else if (EqualNoCase(h.name, "Content-Length")) {
            int64_t n = 0;
            for (char c : h.value) {
                // The bound leaves room for one more digit, so n * 10 + 9 cannot overflow. A value
                // with a non-digit or beyond the bound gives -1, the same as a header that was not
                // sent.
                if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) {
                    n = -1;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            head->contentLength = h.value.empty() ? -1 : n;
        }
    });
    // Checked before completeness, so a bad status line is refused as soon as it has arrived
    // whole.
    if (malformed) return WebSocketHeadStatus::kMalformed;
    // With the limit already reached, more bytes could not complete the head, so waiting would
    // never end.
    if (size == 0)
        return length >= kWebSocketMaxHeadBytes ? WebSocketHeadStatus::kMalformed : WebSocketHeadStatus::kIncomplete;
    head->size = size;
    return WebSocketHeadStatus::kComplete;
}
