// The texture load manager: textures of dynamic texture groups are read from their page files,
// decoded on job workers and made into GPU textures on the main thread, one step a frame, so
// that loading never stalls the game. Requests name one texture or a whole group.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct CTexture;

enum TextureRequestState : int32_t {
    TEXREQ_NEW = 0,
    TEXREQ_LOCATE = 1,
    TEXREQ_READING = 2,
    TEXREQ_READ = 3,
    TEXREQ_DECODING = 4,
    TEXREQ_CREATE = 5,
    TEXREQ_DECODED = 6,
    TEXREQ_UPLOAD = 7,
    TEXREQ_DONE = 8,
    TEXREQ_CANCELLED = 9,
    TEXREQ_FINISHED = 10,
    TEXREQ_NO_TEXTURE = 11,
    TEXREQ_READ_FAILED = 12,
    TEXREQ_DECODE_FAILED = 13,
};

enum GroupRequestState : int32_t {
    GROUPREQ_NEW = 0,
    GROUPREQ_WAITING = 1,
    GROUPREQ_LOADED = 2,
    GROUPREQ_CANCELLED = 3,
    GROUPREQ_FINISHED = 4,
    GROUPREQ_NO_GROUP = 5,
    GROUPREQ_FAILED = 6,
};

struct TextureLoadRequest {
    TextureLoadRequest(int32_t requestId, int32_t texture, bool prefetchToo);
    ~TextureLoadRequest();
    int32_t id;
    int32_t textureId;
    bool prefetch;
    std::string fileName;
    // Written by completion routines on workers.
    std::atomic<uint8_t*> bytes{nullptr};
    std::atomic<int32_t> size{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0}, height{0};
    std::atomic<int32_t> imageKind{-1};
    std::atomic<int32_t> state{TEXREQ_NEW};
    bool cancelled = false;
    CTexture* entry = nullptr;

    void ReleaseBytes();
    void ReleasePixels();
};

struct GroupLoadRequest {
    int32_t id;
    int32_t group;
    bool prefetch;
    int32_t state = GROUPREQ_NEW;
    bool cancelled = false;
    int32_t waits = 0;  // steps spent waiting for the group
};

namespace TextureLoadManager {

// Each game starts with the default settings.
void Init();
// Drops every request and puts the settings back (a new game, tests).
void Reset();

bool ProcessTextureRequest(TextureLoadRequest* request, bool queue);
bool ProcessGroupRequest(GroupLoadRequest* request, bool queue);
// Files a request for a texture that is not resident (the texture table asks on first use): at
// most one request per texture is pending. True when the texture is resident afterwards. With
// prefetch the texture is also put on the GPU once loaded.
bool RequestTexture(int32_t textureId, bool queue, bool prefetch = false);
void Update();

bool LoadGroup(int32_t group, bool prefetch, bool queue);
bool LoadGroup(const char* name, bool prefetch, bool queue);
bool UnloadGroup(int32_t group);
bool UnloadGroup(const char* name);
void CancelGroupRequests(int32_t group);
void CancelGroupRequest(GroupLoadRequest* request);
void CancelTexture(int32_t textureId);

TextureLoadRequest* FindTextureRequest(int32_t id);
GroupLoadRequest* FindGroupRequest(int32_t id);
int32_t FindPendingGroup(int32_t group, bool prefetch);
int32_t FindPendingTexture(int32_t textureId);
int32_t PendingTextureRequests();
int32_t PendingGroupRequests();
// The group's status (TextureGroupStatus): -1 no such group, 3 fetched, else 2 loaded, and
// otherwise 1 while a request for the group is pending, 0 when none is.
int32_t GetGroupStatus(int32_t group);

// Completion routines (job workers): requests are named by id; one that is gone drops the data.
void OnFileRead(uint8_t* bytes, int32_t size, int32_t requestId);
void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t requestId);

// Page file name of a texture: "<dir>/<group>_<n><ext>", "<group>_<n><ext>", or
// "texture_<page>.xqtex" without a group.
std::string PageFileName(const CTexture* entry);

// Whether a texture that is drawn before it was loaded is loaded then (the manager's setting).
bool AutomaticLoading();
void SetAutomaticLoading(bool on);
bool GroupDebugMessages();
void SetGroupDebugMessages(bool on);
// The sprite whose first frame stands in for textures not loaded yet (-1: the game file's
// fallback texture), with that frame's texture id.
int32_t FallbackSprite();
int32_t FallbackTexture();
void SetFallback(int32_t sprite, int32_t texture);
// The texture debug level: 1 logs unpacking and flushing of grouped textures and the page files
// loaded, 2 also of textures outside any group.
int32_t TextureDebugLevel();
void SetTextureDebugLevel(int32_t level);
// The "Texture unpacked" or "Texture flushed" line of a texture, when the debug level asks for it.
void LogTextureChange(int32_t textureId, bool unpacked);

}  // namespace TextureLoadManager

// A scoped hold of the manager's lock for other code that touches requests.
class TextureLoadManagerLock {
public:
    TextureLoadManagerLock();
    ~TextureLoadManagerLock();
    TextureLoadManagerLock(const TextureLoadManagerLock&) = delete;
    TextureLoadManagerLock& operator=(const TextureLoadManagerLock&) = delete;
};

// Recomputes a group's loaded, fetched and failed marks from its textures.
void TextureGroup_UpdateStatus(int32_t group);
