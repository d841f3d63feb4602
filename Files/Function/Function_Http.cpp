// The http_* built-ins: each starts a request and returns its id at once; the answer comes later
// as an HTTP asynchronous event whose map carries the id, the address, the status and the body,
// or where the body went (a buffer, a file of the save area).
#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Function/Function_FileInternal.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Networking/Networking_Http.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Host/Http/Host_Http.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kHttpEvent = 62;

// ---- The request headers that game code gives as a ds_map.

bool IsStringKey(const DsMapNode* n, const char* name) {
    const char* text = RValue_GetText(&n->key);
    return text != nullptr && strcasecmp(text, name) == 0;
}

// A header name is one word of the characters HTTP allows in it.
bool IsHeaderName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
    return true;
}

struct HeaderText {
    std::string text;
    std::string refusal;  // why the map cannot be sent; empty when it can
};

// The header lines of the map, in its order. A Content-Length entry can only lower the preset
// body length (a negative one is ignored) and is written with the length that results; a
// Cookie entry sets the cookie flag. A name or value that would break the request into other
// lines is refused.
HeaderText Http_HeaderMapToText(int32_t mapIndex, int64_t* preset, bool* cookie) {
    HeaderText out;
    DsMutexScope hold;
    const CDsMap* map = FindDsMap(mapIndex);
    if (map == nullptr) return out;
    for (const DsMapNode* n = map->First(); n != nullptr; n = map->Next(n)) {
        if (IsStringKey(n, "Content-Length")) {
            const int64_t length = std::atoi(RValue_Text(&n->value).c_str());
            if (length >= 0 && (*preset < 0 || length < *preset)) *preset = length;
        } else if (IsStringKey(n, "Cookie")) {
            *cookie = true;
        }
    }
    for (const DsMapNode* n = map->First(); n != nullptr; n = map->Next(n)) {
        const std::string key = RValue_Text(&n->key);
        if (IsStringKey(n, "Content-Length")) {
            out.text += key + ": " + std::to_string(*preset) + "\r\n";
            continue;
        }
        const std::string value = RValue_Text(&n->value);
        if (!IsHeaderName(key) || value.find_first_of("\r\n") != std::string::npos) {
            out.refusal = "the header \"" + key + "\" is not one line of a name and a value";
            return out;
        }
        out.text += key + ": " + value + "\r\n";
    }
    return out;
}

// ---- The result maps, made on the main thread by the request pump.

// "status": 0 when the response arrived whole, an empty one included; -1 when the transfer
// failed (no connection, no answer, a body cut short or over the limit).
double OutcomeOf(const AsyncRequest* r) { return r->ErrorText() == nullptr ? 0.0 : -1.0; }

int32_t Http_ResultMap(AsyncRequest* r, void*, int32_t* map) {
    const int32_t received = r->received.load(std::memory_order_acquire);
    // The block ends the body with a zero byte: as a string the body ends at its first one.
    const char* body = received > 0 && r->data != nullptr ? reinterpret_cast<const char*>(r->data) : "";
    *map = CreateDsMap(6, "id", static_cast<double>(r->id), nullptr, "url", 0.0, r->url ? r->url : "", "result", 0.0,
                       body, "http_status", static_cast<double>(r->status.load(std::memory_order_acquire)), nullptr,
                       "response_headers", static_cast<double>(r->headerMap), nullptr, "status", OutcomeOf(r), nullptr);
    return kHttpEvent;
}

// The buffer that receives a response, and whether the request still holds its reference.
struct BufferTarget {
    int32_t buffer;
    bool held;
};

void ReleaseTarget(BufferTarget* t) {
    if (!t->held) return;
    t->held = false;
    Buffer_Release(t->buffer);
}

int32_t Http_BufferResultMap(AsyncRequest* r, void* user, int32_t* map) {
    auto* target = static_cast<BufferTarget*>(user);
    const int32_t received = r->received.load(std::memory_order_acquire);
    int32_t cursor = 0;
    if (IBuffer* b = Buffer_Get(target->buffer)) {
        cursor = b->m_cursor;
        const int32_t end = CopyMemoryToBuffer(b, r->data, received, 0, received, b->m_cursor, true,
                                               b->m_type == BUFFER_WRAP, false);
        if (end >= 0) b->m_cursor = cursor = end;
    }
    *map = CreateDsMap(8, "id", static_cast<double>(r->id), nullptr, "url", 0.0, r->url ? r->url : "", "result",
                       static_cast<double>(cursor), nullptr, "http_status",
                       static_cast<double>(r->status.load(std::memory_order_acquire)), nullptr, "response_headers",
                       static_cast<double>(r->headerMap), nullptr, "contentLength", static_cast<double>(received),
                       nullptr, "sizeDownloaded", static_cast<double>(received), nullptr, "status", OutcomeOf(r),
                       nullptr);
    // Game code may delete the buffer in the event itself.
    ReleaseTarget(target);
    return kHttpEvent;
}

void FreeBufferTarget(AsyncRequest* r) {
    auto* target = static_cast<BufferTarget*>(r->userData);
    ReleaseTarget(target);
    delete target;
    r->userData = nullptr;
}

// A failed transfer leaves the file as it was: only a response that arrived whole is written.
int32_t Http_FileResultMap(AsyncRequest* r, void* user, int32_t* map) {
    const auto* path = static_cast<const std::string*>(user);
    bool written = false;
    if (r->ErrorText() == nullptr) {
        static const uint8_t kNothing = 0;
        const int32_t received = r->received.load(std::memory_order_acquire);
        written = LoadSave_WriteFile(path->c_str(), received > 0 ? r->data : &kNothing, static_cast<size_t>(received));
    }
    *map = CreateDsMap(6, "id", static_cast<double>(r->id), nullptr, "url", 0.0, r->url ? r->url : "", "result", 0.0,
                       path->c_str(), "http_status", static_cast<double>(r->status.load(std::memory_order_acquire)),
                       nullptr, "response_headers", static_cast<double>(r->headerMap), nullptr, "status",
                       written ? 0.0 : -1.0, nullptr);
    return kHttpEvent;
}

void FreePath(AsyncRequest* r) {
    delete static_cast<std::string*>(r->userData);
    r->userData = nullptr;
}

// ---- The built-ins.

// The common start: the run uses HTTP, the result is -1 until a request is made, and only
// http:// and https:// addresses (written so) are fetched.
bool StartCommon(RValue& result, const char* url) {
    Ds_ResultReal(result, -1);
    Http_MarkUsed();
    return HostHttp_IsWebAddress(url);
}

void F_HttpGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string url = Arg_GetString(argc, args, 0);
    if (!StartCommon(result, url.c_str())) return;
    Ds_ResultReal(result, Http_Get(url.c_str(), Http_ResultMap, nullptr, nullptr));
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string url = Arg_GetString(argc, args, 0);
    const std::string text = Arg_GetString(argc, args, 1);
    if (!StartCommon(result, url.c_str())) return;
    Ds_ResultReal(result, Http_Post(url.c_str(), text.c_str(), Http_ResultMap, nullptr, nullptr));
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string url = Arg_GetString(argc, args, 0);
    const std::string name = Arg_GetString(argc, args, 1);
    if (!StartCommon(result, url.c_str())) return;
    // A name the save area refuses resolves to nothing: the event then reports the failed write.
    auto* path = new std::string();
    LoadSave_SavePath(*path, name.c_str());
    if (!path->empty()) MakeParentDirectories(path->c_str());
    Ds_ResultReal(result, Http_Get(url.c_str(), Http_FileResultMap, FreePath, path));
}

// The method is one word: anything else could write other lines into the request.
bool IsMethod(const std::string& method) { return IsHeaderName(method); }

void F_HttpRequest(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Ds_ResultReal(result, -1);
    const std::string url = Arg_GetString(argc, args, 0);
    const std::string method = Arg_GetString(argc, args, 1);
    const auto mapIndex = static_cast<int32_t>(Arg_GetRef(argc, args, 2, REFTYPE_DS_MAP, true));
    const RValue* bodyArg = argc > 3 ? &args[3] : nullptr;
    const bool textBody = bodyArg != nullptr && (bodyArg->kind & RVALUE_KIND_MASK) == VALUE_STRING;
    std::string text;
    int64_t preset = -1;
    int32_t bufferIndex = -1;
    IBuffer* buffer = nullptr;
    if (textBody) {
        text = RValue_Text(bodyArg);
    } else {
        bufferIndex = static_cast<int32_t>(Arg_GetRef(argc, args, 3, kRefTag_Buffer, false));
        buffer = Buffer_Get(bufferIndex);
        if (buffer != nullptr && buffer->m_usedSize != 0) preset = buffer->m_usedSize;
    }
    bool cookie = false;
    const HeaderText headers = Http_HeaderMapToText(mapIndex, &preset, &cookie);
    if (!StartCommon(result, url.c_str())) return;
    if (!headers.refusal.empty() || !IsMethod(method)) {
        MainLogConsole.Output("http_request: %s; no request is made\n",
                              headers.refusal.empty() ? "the method is not one word" : headers.refusal.c_str());
        return;
    }
    int32_t id;
    if (textBody) {
        id = Http_Request(url.c_str(), method.c_str(), headers.text.c_str(), reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<int64_t>(text.size()), Http_ResultMap, nullptr, nullptr, cookie);
    } else if (buffer != nullptr && buffer->m_usedSize == 0) {
        Buffer_AddRef(bufferIndex);
        id = Http_Request(url.c_str(), method.c_str(), headers.text.c_str(), nullptr, -1, Http_BufferResultMap,
                          FreeBufferTarget, new BufferTarget{bufferIndex, true}, cookie);
    } else if (buffer != nullptr) {
        id = Http_Request(url.c_str(), method.c_str(), headers.text.c_str(), buffer->m_data, preset, Http_ResultMap,
                          nullptr, nullptr, cookie);
    } else {
        id = Http_Request(url.c_str(), method.c_str(), headers.text.c_str(), nullptr, 0, Http_ResultMap, nullptr,
                          nullptr, cookie);
    }
    Ds_ResultReal(result, id);
}

void F_HttpGetRequestCrossorigin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetString(&result, "");
}

void F_HttpSetRequestCrossorigin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

}  // namespace

void Http_Register() {
    Function_Add("http_post_string", F_HttpPostString, 2);
    Function_Add("http_get", F_HttpGet, 1);
    Function_Add("http_get_file", F_HttpGetFile, 2);
    Function_Add("http_request", F_HttpRequest, 4);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1);
}
