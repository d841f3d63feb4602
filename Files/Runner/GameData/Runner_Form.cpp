#include "Files/Runner/GameData/Runner_Form.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/GameData/Runner_Options.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Host/Files/Host_Files.h"
#include "Host/Memory/Host_Memory.h"
#include "Host/Signals/Host_Signals.h"
#include "Platform/MemoryManager.h"

namespace {
std::string s_loadError;

const LoadedGame s_noGame;
const LoadedGame* s_served = &s_noGame;

void FailV(const char* prefix, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = std::string(prefix) + text;
    MainLogConsole.Output("%s\n", message.c_str());
    if (s_loadError.empty()) s_loadError = message;
}

uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// The image stays for the whole run and the linking jumps all over its code: on large pages a
// big game faults in a few hundred pages instead of tens of thousands, and the jumps miss the
// TLB far less. Advice only; the pages work the same without it.
void AdviseLargePages(uint8_t* data, size_t length) {
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(kLarge - 1);
    if (end > begin) Host_Memory_AdviseHugePages(reinterpret_cast<void*>(begin), end - begin);
}
}  // namespace

// ---- Image ----

GameImage::~GameImage() { GameImage_Free(this); }

bool GameImage_Read(const char* path, GameImage* image) {
    GameImage_Free(image);
    HostFiles& files = Host_Files();
    const int handle = path ? files.OpenRead(path) : -1;
    if (handle < 0) return GameData_Fail("Unable to open the game data file %s", path ? path : "(none)");
    HostFileInfo info;
    const bool sized = files.StatOpen(handle, &info) && info.type == HostFileType::Regular && info.size > 0 &&
                       static_cast<uint64_t>(info.size) <= SIZE_MAX;
    const size_t length = sized ? static_cast<size_t>(info.size) : 0;
    uint8_t* data = nullptr;
    bool ok = false;
    if (sized) {
        // Filled by the read below, so not cleared first: clearing would touch every page twice.
        data = static_cast<uint8_t*>(MemoryManager::AllocChecked(length, __FILE__, __LINE__, false));
        if (data) {
            AdviseLargePages(data, length);
            size_t got = 0;
            while (got < length) {
                const int64_t n = files.Read(handle, data + got, length - got);
                if (n <= 0) break;  // an error, or the file shrank while it was read
                got += static_cast<size_t>(n);
            }
            ok = got == length;
        }
    }
    files.Close(handle);
    if (!ok) {
        MemoryManager::Free(data);
        return GameData_Fail("Unable to read the game data file %s", path);
    }
    image->data = data;
    image->size = length;
    image->owned = true;
    return true;
}

void GameImage_Wrap(uint8_t* data, size_t size, GameImage* image) {
    GameImage_Free(image);
    image->data = data;
    image->size = data ? size : 0;
}

void GameImage_Free(GameImage* image) {
    if (s_served == &image->game) s_served = &s_noGame;
    image->game = LoadedGame{};
    if (image->owned) MemoryManager::Free(image->data);
    image->data = nullptr;
    image->size = 0;
    image->owned = false;
    image->framed = false;
    image->chunks.clear();
    image->laterLayout = true;
    image->rangesCollected = false;
    image->codeRanges.clear();
    image->headerRead = false;
}

bool GameImage_Frame(GameImage* image) {
    if (!image->framed) {
        if (!GameData_CheckForm(image->data, image->size, &image->chunks)) return false;
        image->framed = true;
    }
    return true;
}

// ---- Errors ----

const char* GameData_GetLoadError() { return s_loadError.c_str(); }
void GameData_ClearLoadError() { s_loadError.clear(); }

bool GameData_Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FailV("", format, args);
    va_end(args);
    return false;
}

// ---- ChunkView ----

ChunkView::ChunkView(uint8_t* image, size_t imageSize, size_t lastNul, uint32_t tag, size_t payloadOffset,
                     uint32_t length)
    : m_image(image), m_imageSize(imageSize), m_lastNul(lastNul), m_tag(tag), m_at(payloadOffset), m_length(length) {
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>(tag >> (8 * i));
        m_name[i] = (c >= 32 && c < 127) ? c : '?';
    }
    m_name[4] = 0;
}

bool ChunkView::Fail(const char* format, ...) const {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "Chunk %s: ", m_name);
    va_list args;
    va_start(args, format);
    FailV(prefix, format, args);
    va_end(args);
    return false;
}

bool ChunkView::U8(size_t rel, uint8_t* out) const {
    if (!Has(rel, 1)) return Fail("byte at %zu lies past the end (length %u)", rel, m_length);
    *out = m_image[m_at + rel];
    return true;
}

bool ChunkView::U16(size_t rel, uint16_t* out) const {
    if (!Has(rel, 2)) return Fail("field at %zu lies past the end (length %u)", rel, m_length);
    std::memcpy(out, m_image + m_at + rel, 2);
    return true;
}

bool ChunkView::U32(size_t rel, uint32_t* out) const {
    if (!Has(rel, 4)) return Fail("field at %zu lies past the end (length %u)", rel, m_length);
    *out = Read32(m_image + m_at + rel);
    return true;
}

bool ChunkView::I32(size_t rel, int32_t* out) const {
    uint32_t v = 0;
    if (!U32(rel, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool ChunkView::U64(size_t rel, uint64_t* out) const {
    if (!Has(rel, 8)) return Fail("field at %zu lies past the end (length %u)", rel, m_length);
    std::memcpy(out, m_image + m_at + rel, 8);
    return true;
}

bool ChunkView::F32(size_t rel, float* out) const {
    if (!Has(rel, 4)) return Fail("field at %zu lies past the end (length %u)", rel, m_length);
    std::memcpy(out, m_image + m_at + rel, 4);
    return true;
}

bool ChunkView::List(size_t rel, uint32_t* count) const {
    if (!U32(rel, count)) return false;
    if (!Has(rel + 4, static_cast<uint64_t>(*count) * 4))
        return Fail("list at %zu claims %u entries, more than the chunk holds", rel, *count);
    return true;
}

uint32_t ChunkView::ListEntry(size_t rel, uint32_t i) const { return Read32(m_image + m_at + rel + 4 + 4ull * i); }

bool ChunkView::FileU32(uint64_t fileOffset, uint32_t* out, const char* what) const {
    if (!FileHas(fileOffset, 4)) return Fail("%s at file offset %llu lies outside the file", what,
                                             static_cast<unsigned long long>(fileOffset));
    *out = Read32(m_image + fileOffset);
    return true;
}

bool ChunkView::String(uint32_t fileOffset, const char** out, const char* what, bool allowNull) const {
    *out = nullptr;
    if (fileOffset == 0) {
        if (allowNull) return true;
        return Fail("%s has no text", what);
    }
    if (fileOffset >= m_imageSize) return Fail("%s: text offset %u lies outside the file", what, fileOffset);
    // Scanning for the terminator of every text would make a file of many long unterminated
    // texts quadratic to check.
    if (m_lastNul >= m_imageSize || fileOffset > m_lastNul)
        return Fail("%s: text at %u runs past the end of the file", what, fileOffset);
    *out = reinterpret_cast<const char*>(m_image + fileOffset);
    return true;
}

// ---- Framing ----

bool GameData_CheckForm(uint8_t* image, size_t size, std::vector<ChunkView>* chunks) {
    chunks->clear();
    if (!image) return GameData_Fail("No game data was read");
    if (size < 8) return GameData_Fail("The game data file is %zu bytes long, too short for its FORM header", size);
    const uint32_t formLength = Read32(image + 4);
    if (static_cast<uint64_t>(formLength) != size - 8) {
        // The log keeps the loader's own words; the refusal tells the player in plain ones.
        MainLogConsole.Output("Error attempting to load wad file with unexpected size %zu szFORM %u\n", size, formLength);
        const uint64_t expected = uint64_t{formLength} + 8;
        return GameData_Fail("%s: it holds %zu bytes where its header gives %llu",
                             size < expected ? "the file is cut short" : "the file is longer than its header says", size,
                             static_cast<unsigned long long>(expected));
    }
    const void* lastNul = memrchr(image, 0, size);
    const size_t lastNulAt = lastNul ? static_cast<size_t>(static_cast<const uint8_t*>(lastNul) - image) : size;
    size_t pos = 8;
    while (pos < size) {
        if (size - pos < 8) return GameData_Fail("Chunk header at %zu is cut off by the end of the file", pos);
        const uint32_t tag = Read32(image + pos);
        const uint32_t length = Read32(image + pos + 4);
        ChunkView view(image, size, lastNulAt, tag, pos + 8, length);
        if (length > size - pos - 8)
            return view.Fail("length %u at %zu overruns the file (%zu bytes left)", length, pos, size - pos - 8);
        chunks->push_back(view);
        pos += 8 + static_cast<size_t>(length);
    }
    return true;
}

// ---- The chunk registry ----

namespace {

// The loader's own readers of what it keeps for later steps.

// A u32 count and that many u32 code ids.
bool ReadIdList(const ChunkView& c, uint32_t* count, const uint8_t** ids) {
    if (!c.List(0, count)) return false;
    *ids = c.Payload() + 4;
    return true;
}

bool GLOB_Load(GameImage& image, const ChunkView& c) {
    GameDataKept& kept = image.game.kept;
    return ReadIdList(c, &kept.globCount, &kept.globIds) &&
           (Script_LoadGlobalInit(c.Payload(), c.Length()) || c.Fail("%s", Script_GetLoadError()));
}

bool KDEN_Load(GameImage& image, const ChunkView& c) {
    return ReadIdList(c, &image.game.kept.kdenCount, &image.game.kept.kdenIds);
}

bool FEAT_Load(GameImage& image, const ChunkView& c) {
    int32_t count = 0;
    if (!c.I32(0, &count)) return false;
    if (count < 0) return c.Fail("negative feature count %d", count);
    uint32_t n = 0;
    if (!c.List(0, &n)) return false;
    std::vector<const char*> names(n);
    for (uint32_t i = 0; i < n; ++i)
        if (!c.String(c.ListEntry(0, i), &names[i], "feature name")) return false;
    image.game.kept.features = std::move(names);
    return true;
}

bool EMBI_Load(GameImage& image, const ChunkView& c) {
    uint32_t version = 0;
    if (!c.U32(0, &version)) return false;
    if (version != 1) return true;  // another layout leaves the table as it was
    uint32_t count = 0;
    if (!c.U32(4, &count)) return false;
    if (!c.Has(8, static_cast<uint64_t>(count) * 8)) return c.Fail("%u embedded images do not fit", count);
    std::vector<GameDataKept::EmbeddedImage> images(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameAt = Read32(c.Payload() + 8 + 8ull * i), dataAt = Read32(c.Payload() + 12 + 8ull * i);
        if (!c.String(nameAt, &images[i].name, "embedded image name")) return false;
        if (dataAt != 0 && !c.FileHas(dataAt, 1)) return c.Fail("embedded image %u lies outside the file", i);
        images[i].data = dataAt ? c.Image() + dataAt : nullptr;
    }
    image.game.kept.embeddedImages = std::move(images);
    return true;
}

// The texture-page records: a list of offsets to 22-byte records inside the file.
bool TPAG_Load(GameImage& image, const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = c.ListEntry(0, i);
        if (at != 0 && !c.FileHas(at, 22)) return c.Fail("texture page %u at %u lies outside the file", i, at);
    }
    image.game.kept.tpag = c.Payload();
    image.game.kept.tpagLength = c.Length();
    return true;
}

bool SCPT_Load(GameImage&, const ChunkView& c) {
    return Script_Load(c.Payload(), c.Length()) || c.Fail("%s", Script_GetLoadError());
}

bool OPTN_Read(GameImage& image, const ChunkView& c) {
    return OPTN_Load(c, &image.game.options) || !OPTN_WasDamaged();
}
bool GEN8_Read(GameImage& image, const ChunkView& c) { return GEN8_Load(c, &image.game.header); }

// What the data pass does with a chunk that has no reader of its own.
enum class Unread {
    Silently,       // the code pass's chunks and the ones the runner has no use for
    NotHandledYet,  // read by a subsystem that has not registered
    NineSlice,
    Unknown,        // a chunk of a later file format
};

struct ChunkEntry {
    ChunkReaderFn codePass = nullptr;
    ChunkReaderFn dataPass = nullptr;
    ChunkResetFn reset = nullptr;
    uint64_t order = 0;  // when the reset was registered
    Unread unread = Unread::Unknown;
};

struct OwnChunk {
    const char* tag;
    ChunkReaderFn codePass;
    ChunkReaderFn dataPass;
    ChunkResetFn reset;
    Unread unread;
};

// Every tag the loader knows and what each pass does with it.
const OwnChunk kOwnChunks[] = {
    {"GEN8", Code_ReadHeader, GEN8_Read, nullptr, Unread::Silently},
    {"GEN7", Code_ReadHeader, nullptr, nullptr, Unread::Unknown},
    {"GENL", Code_ReadHeader, nullptr, nullptr, Unread::Unknown},
    {"STRG", Code_ReadStrings, nullptr, nullptr, Unread::Silently},
    {"CODE", Code_ReadCodeTable, CODE_Load, nullptr, Unread::Silently},
    {"VARI", VARI_Load, nullptr, nullptr, Unread::Silently},
    {"FUNC", nullptr, FUNC_Load, nullptr, Unread::Silently},
    {"EXTN", Code_ReadExtensions, nullptr, nullptr, Unread::Silently},
    {"OPTN", nullptr, OPTN_Read, nullptr, Unread::Silently},
    {"SCPT", nullptr, SCPT_Load, Script_Init, Unread::Silently},
    {"GLOB", nullptr, GLOB_Load, nullptr, Unread::Silently},
    {"KDEN", nullptr, KDEN_Load, nullptr, Unread::Silently},
    {"FEAT", nullptr, FEAT_Load, nullptr, Unread::Silently},
    {"EMBI", nullptr, EMBI_Load, nullptr, Unread::Silently},
    {"TPAG", nullptr, TPAG_Load, nullptr, Unread::Silently},
    {"DAFL", nullptr, nullptr, nullptr, Unread::Silently},
    {"PSPS", nullptr, nullptr, nullptr, Unread::Silently},
    {"STAT", nullptr, nullptr, nullptr, Unread::Silently},
    {"RASP", nullptr, nullptr, nullptr, Unread::Silently},
    {"HELP", nullptr, nullptr, nullptr, Unread::Silently},
    {"NINE", nullptr, nullptr, nullptr, Unread::NineSlice},
};
const char* const kOtherSubsystems[] = {"LANG", "SOND", "AGRP", "SPRT", "BGND", "PATH", "SHDR",
                                        "FONT", "TMLN", "OBJT", "ACRV", "SEQN", "TAGS", "ROOM",
                                        "TGIN", "AUDO", "PSEM", "PSYS", "FEDS", "TXTR"};

uint32_t TagOf(const char* t) { return Read32(reinterpret_cast<const uint8_t*>(t)); }

struct Registry {
    std::map<uint32_t, ChunkEntry> entries;
    uint64_t registrations = 0;

    Registry() {
        for (const OwnChunk& own : kOwnChunks)
            entries[TagOf(own.tag)] = ChunkEntry{own.codePass, own.dataPass, own.reset, registrations++, own.unread};
        for (const char* tag : kOtherSubsystems) entries[TagOf(tag)].unread = Unread::NotHandledYet;
    }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The resets of every registered reader, in the order they were registered, and what the image
// kept of an earlier data pass.
void ResetForLoad(LoadedGame& game) {
    std::vector<const ChunkEntry*> resets;
    for (const auto& [tag, entry] : TheRegistry().entries)
        if (entry.reset) resets.push_back(&entry);
    std::sort(resets.begin(), resets.end(), [](const ChunkEntry* a, const ChunkEntry* b) { return a->order < b->order; });
    for (const ChunkEntry* entry : resets) entry->reset();
    game.options = GameOptions{};
    game.kept = GameDataKept{};
}

// The global object and its prototype, made or kept for the load.
void MakeGlobalObject(const LoadedGame& game) {
    CManagedObject* prototype = JS_GetObjectPrototype();
    if (!prototype) prototype = JS_CreateObjectPrototype();
    // The teardown of a game hands its global object to the collector; a load without one in
    // between (never the runner's own sequence) keeps the one it has while it has the fixed
    // slots that the fast global accesses of the code expect.
    const int32_t globalSlots = std::max(game.variableGlobalCount, game.variableInstanceCount);
    if (!GlobalObject || static_cast<int64_t>(GlobalObject->slotCount) < globalSlots) {
        // The one replaced stays a root of the oldest generation, with all the objects of the
        // earlier load, unless it is let go here.
        GC_Unremember(GlobalObject);
        GlobalObject = AllocManagedObject(globalSlots, VALUE_UNSET, OBJECT_KIND_STRUCT);
        GlobalObject->prototype = prototype;
        GC_WriteBarrier(GlobalObject, prototype);
        ObjectContainer_Create(GlobalObject);  // also remembers the global object
    }
}

// One chunk of the data pass. False when the load must stop.
bool ReadForData(GameImage& image, const ChunkView& c) {
    const auto it = TheRegistry().entries.find(c.Tag());
    const ChunkEntry* entry = it != TheRegistry().entries.end() ? &it->second : nullptr;
    // Textures remap the page records in place: without them first there is nothing to remap.
    if (c.Tag() == GameData_Tag("TXTR") && !image.game.kept.tpag)
        return c.Fail("textures come without texture pages (TPAG must precede TXTR)");
    if (entry && entry->dataPass) {
        if (entry->dataPass(image, c)) return true;
        if (!*GameData_GetLoadError()) c.Fail("its reader refused it");
        return false;
    }
    switch (entry ? entry->unread : Unread::Unknown) {
    case Unread::Silently: break;
    case Unread::NotHandledYet: MainLogConsole.Output("Chunk %s not handled yet, skipped\n", c.Name()); break;
    case Unread::NineSlice: MainLogConsole.Output("Nine-slice resource type not handled yet\n"); break;
    case Unread::Unknown:
        // A chunk of a later file format that this runner has no use for: skipped, like the
        // chunks whose readers are not registered.
        MainLogConsole.Output("unknown Chunk %s:%d\n", c.Name(), static_cast<int32_t>(c.Tag()));
        break;
    }
    return true;
}

}  // namespace

void GameData_RegisterChunkReader(uint32_t tag, ChunkReaderFn reader, ChunkResetFn reset) {
    Registry& r = TheRegistry();
    ChunkEntry& entry = r.entries[tag];
    entry.dataPass = reader;
    entry.reset = reset;
    entry.order = r.registrations++;
}

void GameData_UnregisterChunkReader(uint32_t tag) {
    Registry& r = TheRegistry();
    const auto it = r.entries.find(tag);
    if (it == r.entries.end()) return;
    it->second.dataPass = nullptr;
    it->second.reset = nullptr;
}

ChunkReaderFn GameData_CodePassReader(uint32_t tag) {
    const auto it = TheRegistry().entries.find(tag);
    return it != TheRegistry().entries.end() ? it->second.codePass : nullptr;
}

const LoadedGame& GameData_Loaded() { return *s_served; }

void GameData_Serve(const LoadedGame* game) { s_served = game ? game : &s_noGame; }

bool GameData_HasFeature(const char* name) {
    if (!name) return false;
    for (const char* f : s_served->kept.features)
        if (f && std::strcmp(f, name) == 0) return true;
    return false;
}

// ---- The data pass ----

bool LoadGameData(GameImage& image) {
    if (!image.data) return GameData_Fail("LoadGameData: no game data image");
    MainLogConsole.Output("initialise everything! %p, %u\n", static_cast<void*>(image.data),
                          static_cast<unsigned>(image.size));
    s_served = &image.game;
    ResetForLoad(image.game);
    if (!GameImage_Frame(&image)) return false;

    // Everything made during the load is born old; the young generation is current again after.
    GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
    struct GenerationRestore {
        ~GenerationRestore() { GC_SetNewObjectGeneration(0); }
    } restore;
    MakeGlobalObject(image.game);
    GC_StartFreeThread();

    // The code pass has found the code entries' bytecode already when it ran.
    if (!image.rangesCollected && !Code_CollectImageRanges(image, image.laterLayout)) return false;

    for (const ChunkView& c : image.chunks) {
        MainLogConsole.Output("Process Chunk: %s   %u  (%4.2fMB)\n", c.Name(), c.Length(),
                              c.Length() * (1.0 / 1048576.0));
        if (c.Length() == 0) continue;
        // A large game takes a while to read: a request to end from outside is seen between chunks.
        if (Host_Signals_TerminationSignal() != 0) return GameData_Fail("The load was stopped by a request to end");
        // A damaged chunk ends the load at once: later readers could depend on it.
        if (!ReadForData(image, c)) return false;
    }

    // Every code entry is proven safe before any of it runs.
    if (!Code_PrepareEntries()) return false;

    for (const GameDataKept::EmbeddedImage& e : image.game.kept.embeddedImages)
        if (e.name && std::strstr(e.name, "fallbacktexture")) {
            image.game.kept.fallbackTexture = &e;
            break;
        }
    return true;
}
