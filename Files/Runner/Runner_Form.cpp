/*
 * Holds the game data image in memory, cuts it into bounds-checked chunk views and runs the data
 * pass over them. GameData_ReadFile or GameData_SetImage supplies the image, then LoadGameData
 * checks the FORM framing, visits the chunks in file order and hands each to a loader here, a
 * registered reader or nothing. Views, kept texts and id lists point into the image, so it must
 * outlive them. Failures go through FailV, which logs every message and keeps the first as the
 * load error, while the false result travels back up and ends the load.
 */
#include "Files/Runner/Runner_Form.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>

#include "Files/Base/Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Code/JS_Object.h"
#include "Files/Run/Run_Globals.h"
#include "Files/Runner/Runner_Code.h"
#include "Files/Runner/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Runner/Runner_Options.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

uint8_t* g_pGameFileBuffer = nullptr;
size_t g_GameFileLength = 0;
// Results of the data pass that later code reads. Its names, id lists and page records are
// pointers into the image rather than copies, so they end with it.
GameDataKept g_GameDataKept;

namespace {
// True while the buffer came from GameData_ReadFile and must be freed here. An image given to
// GameData_SetImage stays the caller's.
bool s_imageOwned = false;
std::string s_loadError;

// The order number records when the reader was registered, because the map itself sorts by tag
// value.
struct RegisteredReader {
    ChunkReaderFn reader;
    ChunkResetFn reset;
    uint64_t order;
};
// A static inside the function is built on first use, so a reader may be registered from another
// file's static initialiser without depending on initialisation order.
std::map<uint32_t, RegisteredReader>& Registry() {
    static std::map<uint32_t, RegisteredReader> registry;
    return registry;
}
uint64_t s_registrations = 0;

// The first message wins because it names the cause, while later ones are often its consequences;
// those still reach the log. The formatted part is cut at 511 characters, the prefix not counted.
void FailV(const char* prefix, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = std::string(prefix) + text;
    MainLogConsole.Output("%s\n", message.c_str());
    if (s_loadError.empty()) s_loadError = message;
}

// Copies the bytes because offsets in the file need not be aligned for a direct 32-bit load. The
// value is taken in the host's byte order.
uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// The image stays for the whole run and the linking jumps all over its code: on large pages a
// big game faults in a few hundred pages instead of tens of thousands, and the jumps miss the
// TLB far less. Advice only; the pages work the same without it.
void AdviseLargePages(uint8_t* data, size_t length) {
#ifdef MADV_HUGEPAGE
    // The start is rounded up and the end down to 2 MiB, so the advice covers whole large pages
    // inside the buffer. A buffer at 3 MiB that is 6 MiB long gives 4 MiB to 8 MiB; one too short
    // to hold a whole large page gives end <= begin and no call.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)length;
#endif
}
}  // namespace

// ---- Image ----

bool GameData_ReadFile(const char* path) {
    // The earlier image goes first, so a failed read leaves no image at all rather than the old
    // one.
    GameData_FreeImage();
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return GameData_Fail("Unable to open the game data file %s", path ? path : "(none)");
    struct stat st {};
    // Pipes, devices, folders and empty files are refused here: the buffer is sized from st_size,
    // which must be a real length above zero.
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                       static_cast<uint64_t>(st.st_size) <= SIZE_MAX;
    const size_t length = sized ? static_cast<size_t>(st.st_size) : 0;
    uint8_t* data = nullptr;
    bool ok = false;
    if (sized) {
        // Filled by the read below, so not cleared first: clearing would touch every page twice.
        data = static_cast<uint8_t*>(MemoryManager::AllocChecked(length, __FILE__, __LINE__, false));
        if (data) {
            AdviseLargePages(data, length);
            size_t got = 0;
            // One read may return fewer bytes than asked, so it repeats until the length is
            // reached. A signal before any data arrives is retried; any other stop leaves got
            // short and the file is refused.
            while (got < length) {
                const ssize_t n = ::read(fd, data + got, length - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // an error, or the file shrank while it was read
                got += static_cast<size_t>(n);
            }
            ok = got == length;
        }
    }
    ::close(fd);
    if (!ok) {
        MemoryManager::Free(data);
        return GameData_Fail("Unable to read the game data file %s", path);
    }
    g_pGameFileBuffer = data;
    g_GameFileLength = length;
    s_imageOwned = true;
    return true;
}

// Ownership stays with the caller, since GameData_FreeImage has just cleared the owned flag.
// Because that call frees an image read from a file, data must not be that same buffer. A null
// pointer gives length 0 whatever size says.
void GameData_SetImage(uint8_t* data, size_t size) {
    GameData_FreeImage();
    g_pGameFileBuffer = data;
    g_GameFileLength = data ? size : 0;
}

// May be called repeatedly or with no image. Every ChunkView and every pointer kept from the image
// is dead after this when the buffer was owned.
void GameData_FreeImage() {
    if (s_imageOwned) MemoryManager::Free(g_pGameFileBuffer);
    s_imageOwned = false;
    g_pGameFileBuffer = nullptr;
    g_GameFileLength = 0;
}

// ---- Errors ----

const char* GameData_GetLoadError() { return s_loadError.c_str(); }
// The first message stays until this is called, and LoadGameData does not call it. A caller that
// wants the error of a new load must clear the old one first.
void GameData_ClearLoadError() { s_loadError.clear(); }

// Returns false in every case, so a caller can report and refuse in one return statement.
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
    // The tag holds its first letter in the lowest byte: 0x384E4547 gives G, E, N, 8. Bytes that
    // do not print become question marks, which keeps a damaged tag harmless in log lines.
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

// In this and the other fixed-size readers, rel counts from the start of the payload, not of the
// file. A failed read records the error and leaves the output untouched.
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

// A list is a 32-bit count followed by that many 32-bit entries. The size is worked out in 64
// bits: a count of 0x40000001 would wrap to 4 bytes in 32 bits and pass. The count may already be
// written when the second check fails, so use it only on true.
bool ChunkView::List(size_t rel, uint32_t* count) const {
    if (!U32(rel, count)) return false;
    if (!Has(rel + 4, static_cast<uint64_t>(*count) * 4))
        return Fail("list at %zu claims %u entries, more than the chunk holds", rel, *count);
    return true;
}

// Does no checking: List must have succeeded for the same rel, and i must be below its count.
// Entry 2 of a list at 0 is read from payload offset 12.
uint32_t ChunkView::ListEntry(size_t rel, uint32_t i) const { return Read32(m_image + m_at + rel + 4 + 4ull * i); }

// The offset counts from the start of the file and may lie outside this chunk; the view serves to
// name the chunk in the error.
bool ChunkView::FileU32(uint64_t fileOffset, uint32_t* out, const char* what) const {
    if (!FileHas(fileOffset, 4)) return Fail("%s at file offset %llu lies outside the file", what,
                                             static_cast<unsigned long long>(fileOffset));
    *out = Read32(m_image + fileOffset);
    return true;
}

// The text is not copied; the result points into the image. A text is accepted when some zero byte
// lies at or after its start, so with the last zero at 90, offset 90 is an empty text and 91 is
// refused.
bool ChunkView::String(uint32_t fileOffset, const char** out, const char* what, bool allowNull) const {
    *out = nullptr;
    // Offset 0 stands for no text, since the file header lies there. With allowNull this succeeds
    // and leaves the output null, so such callers must handle null.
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
    // The FORM length leaves out its own 8-byte header, so a file of 108 bytes must say exactly
    // 100. Longer and shorter files are both refused.
    if (static_cast<uint64_t>(formLength) != size - 8)
        return GameData_Fail("Error attempting to load wad file with unexpected size %zu szFORM %u", size, formLength);
    // One backward search for the whole image gives every view its text limit. With no zero byte
    // the position becomes size, which String treats as refusing every text.
    const void* lastNul = memrchr(image, 0, size);
    const size_t lastNulAt = lastNul ? static_cast<size_t>(static_cast<const uint8_t*>(lastNul) - image) : size;
    size_t pos = 8;
    while (pos < size) {
        // This must come before the length check below, whose size - pos - 8 would otherwise wrap
        // around to a huge number.
        if (size - pos < 8) return GameData_Fail("Chunk header at %zu is cut off by the end of the file", pos);
        const uint32_t tag = Read32(image + pos);
        const uint32_t length = Read32(image + pos + 4);
        ChunkView view(image, size, lastNulAt, tag, pos + 8, length);
        if (length > size - pos - 8)
            return view.Fail("length %u at %zu overruns the file (%zu bytes left)", length, pos, size - pos - 8);
        chunks->push_back(view);
        // Chunks follow each other without added padding: a chunk at 8 of length 20 has its
        // payload at 16 and the next header at 36. An empty chunk still advances by 8, so the loop
        // ends.
        pos += 8 + static_cast<size_t>(length);
    }
    return true;
}

void GameData_RegisterChunkReader(uint32_t tag, ChunkReaderFn reader, ChunkResetFn reset) {
    // Registering a tag again replaces its reader and reset, and moves it to the end of the reset
    // order.
    Registry()[tag] = RegisteredReader{reader, reset, s_registrations++};
}
void GameData_UnregisterChunkReader(uint32_t tag) { Registry().erase(tag); }

// The match is exact, including letter case. The list is empty until the FEAT chunk of the current
// load has been read.
bool GameData_HasFeature(const char* name) {
    if (!name) return false;
    for (const char* f : g_GameDataKept.features)
        if (f && std::strcmp(f, name) == 0) return true;
    return false;
}

// ---- The data pass ----

namespace {

// A u32 count and that many u32 code ids.
bool ReadIdList(const ChunkView& c, uint32_t* count, const uint8_t** ids) {
    if (!c.List(0, count)) return false;
    *ids = c.Payload() + 4;
    return true;
}

bool ReadFeatures(const ChunkView& c) {
    // The same word is read twice: signed here, to name a negative count, then by List, which
    // checks that the entries fit before the vector is sized from it.
    int32_t count = 0;
    if (!c.I32(0, &count)) return false;
    if (count < 0) return c.Fail("negative feature count %d", count);
    uint32_t n = 0;
    if (!c.List(0, &n)) return false;
    std::vector<const char*> names(n);
    for (uint32_t i = 0; i < n; ++i)
        if (!c.String(c.ListEntry(0, i), &names[i], "feature name")) return false;
    // Stored after every name has passed, so a refused chunk does not leave a half-filled list.
    g_GameDataKept.features = std::move(names);
    return true;
}

bool ReadEmbeddedImages(const ChunkView& c) {
    uint32_t version = 0;
    if (!c.U32(0, &version)) return false;
    if (version != 1) return true;  // another layout leaves the table as it was
    uint32_t count = 0;
    if (!c.U32(4, &count)) return false;
    // Checked before the vector is allocated, so a false count cannot ask for memory the chunk
    // does not back.
    if (!c.Has(8, static_cast<uint64_t>(count) * 8)) return c.Fail("%u embedded images do not fit", count);
    std::vector<GameDataKept::EmbeddedImage> images(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Records are 8 bytes each after the version and the count, a name offset and then a data
        // offset. Record 1 has them at 16 and 20. A data offset of 0 means no data and becomes
        // null.
        uint32_t nameAt = Read32(c.Payload() + 8 + 8ull * i), dataAt = Read32(c.Payload() + 12 + 8ull * i);
        if (!c.String(nameAt, &images[i].name, "embedded image name")) return false;
        if (dataAt != 0 && !c.FileHas(dataAt, 1)) return c.Fail("embedded image %u lies outside the file", i);
        images[i].data = dataAt ? c.Image() + dataAt : nullptr;
    }
    g_GameDataKept.embeddedImages = std::move(images);
    return true;
}

// The texture-page records: a list of offsets to 22-byte records inside the file.
bool ReadTexturePages(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = c.ListEntry(0, i);
        if (at != 0 && !c.FileHas(at, 22)) return c.Fail("texture page %u at %u lies outside the file", i, at);
    }
    // The raw payload is kept, not a converted table. Offsets of 0 were let through above, so
    // users of the list must expect them.
    g_GameDataKept.tpag = c.Payload();
    g_GameDataKept.tpagLength = c.Length();
    return true;
}

enum class Handling { Own, Registered, Skip, Unknown };

// Tags under Own and Skip never reach the registry, so a reader registered for one of them is not
// called, though its reset still runs. Registered and Unknown both look there and differ in the
// log line when nothing is found.
Handling Classify(uint32_t tag) {
    static const char* const kSkipped[] = {"EXTN", "STRG", "VARI", "DAFL", "PSPS", "STAT", "RASP", "HELP"};
    static const char* const kOthers[] = {"LANG", "SOND", "AGRP", "SPRT", "BGND", "PATH", "SHDR", "FONT",
                                          "TMLN", "OBJT", "ACRV", "SEQN", "TAGS", "ROOM", "TGIN", "AUDO",
                                          "PSEM", "PSYS", "FEDS", "TXTR", "NINE"};
    static const char* const kOwn[] = {"GEN8", "OPTN", "SCPT", "GLOB", "KDEN", "FEAT", "EMBI", "TPAG", "CODE", "FUNC"};
    auto is = [tag](const char* t) { return Read32(reinterpret_cast<const uint8_t*>(t)) == tag; };
    for (const char* t : kOwn)
        if (is(t)) return Handling::Own;
    for (const char* t : kSkipped)
        if (is(t)) return Handling::Skip;
    for (const char* t : kOthers)
        if (is(t)) return Handling::Registered;
    return Handling::Unknown;
}

}  // namespace

// NewBytecode and the variable counts are used before the chunk loop starts, so they must already
// be right for this image. False can leave a partly loaded game behind; the next call starts with
// the resets.
bool LoadGameData(uint8_t* image, size_t size) {
    if (!image) return GameData_Fail("LoadGameData: no game data image");
    MainLogConsole.Output("initialise everything! %p, %u\n", static_cast<void*>(image), static_cast<unsigned>(size));

    // Reset what an earlier load left behind.
    Script_Init();
    Options_ResetForLoad();
    {
        // The map yields readers by tag value, so they are sorted back into registration order,
        // which lets a later one rely on an earlier one. The pointers lead into the map, so a
        // reset must not unregister a reader.
        std::vector<const RegisteredReader*> resets;
        for (const auto& [tag, r] : Registry())
            if (r.reset) resets.push_back(&r);
        std::sort(resets.begin(), resets.end(),
                  [](const RegisteredReader* a, const RegisteredReader* b) { return a->order < b->order; });
        for (const RegisteredReader* r : resets) r->reset();
    }
    g_GameDataKept = GameDataKept{};

    std::vector<ChunkView> chunks;
    if (!GameData_CheckForm(image, size, &chunks)) return false;

    // Everything made during the load is born old; the young generation is current again after.
    GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
    // The destructor does the restoring so that each return below, refusals included, puts the
    // generation back.
    struct GenerationRestore {
        ~GenerationRestore() { GC_SetNewObjectGeneration(0); }
    } restore;
    // The prototype has to exist before the global object, which is linked to it below.
    CManagedObject* prototype = JS_GetObjectPrototype();
    if (!prototype) prototype = JS_CreateObjectPrototype();
    // The teardown of a game hands its global object to the collector; a load without one in
    // between (never the runner's own sequence) keeps the one it has while it has the fixed
    // slots that the fast global accesses of the code expect.
    const int32_t globalSlots = std::max(VariableGlobalCount, VariableInstanceCount);
    // The larger count decides: 120 globals and 2 instance variables need 120 slots, so an object
    // with 100 is replaced and one with 150 is kept with its values.
    if (!GlobalObject || static_cast<int64_t>(GlobalObject->slotCount) < globalSlots) {
        // The one replaced stays a root of the oldest generation, with all the objects of the
        // earlier load, unless it is let go here.
        GC_Unremember(GlobalObject);
        GlobalObject = AllocManagedObject(globalSlots, VALUE_UNSET, OBJECT_KIND_STRUCT);
        GlobalObject->prototype = prototype;
        // The collector must be told of a reference stored directly into a managed object, or it
        // may miss the prototype when it traces.
        GC_WriteBarrier(GlobalObject, prototype);
        ObjectContainer_Create(GlobalObject);  // also remembers the global object
    }
    GC_StartFreeThread();

    std::vector<CodeRange> ranges;
    // Gathered in a pass of its own because FUNC needs the ranges of the code and may stand before
    // CODE in the file.
    for (const ChunkView& c : chunks)
        if (c.Tag() == GameData_Tag("CODE") && !Code_CollectRanges(c, NewBytecode, &ranges)) return false;

    bool seenTpag = false;
    for (const ChunkView& c : chunks) {
        MainLogConsole.Output("Process Chunk: %s   %u  (%4.2fMB)\n", c.Name(), c.Length(),
                              c.Length() * (1.0 / 1048576.0));
        // An empty chunk counts as absent: an empty TPAG does not set seenTpag, so a TXTR with
        // content is still refused.
        if (c.Length() == 0) continue;
        const uint32_t tag = c.Tag();
        bool ok = true;
        switch (Classify(tag)) {
        case Handling::Own:
            if (tag == GameData_Tag("GEN8")) {
                ok = GEN8_Load(c);
            } else if (tag == GameData_Tag("OPTN")) {
                // A false result from the options loader ends the load only when it reports
                // damage; otherwise the load goes on.
                ok = OPTN_Load(c) || !OPTN_WasDamaged();
            } else if (tag == GameData_Tag("SCPT")) {
                ok = Script_Load(c.Payload(), c.Length()) || c.Fail("%s", Script_GetLoadError());
            } else if (tag == GameData_Tag("GLOB")) {
                ok = ReadIdList(c, &g_GameDataKept.globCount, &g_GameDataKept.globIds) &&
                     (Script_LoadGlobalInit(c.Payload(), c.Length()) || c.Fail("%s", Script_GetLoadError()));
            } else if (tag == GameData_Tag("KDEN")) {
                ok = ReadIdList(c, &g_GameDataKept.kdenCount, &g_GameDataKept.kdenIds);
            } else if (tag == GameData_Tag("FEAT")) {
                ok = ReadFeatures(c);
            } else if (tag == GameData_Tag("EMBI")) {
                ok = ReadEmbeddedImages(c);
            } else if (tag == GameData_Tag("TPAG")) {
                ok = ReadTexturePages(c);
                seenTpag = seenTpag || ok;
            } else if (tag == GameData_Tag("CODE")) {
                // Bytecode in the current numbering needs no work here; the earlier numbering is
                // rewritten inside the image.
                ok = NewBytecode || CODE_RemapOldBytecode(c);
            } else if (tag == GameData_Tag("FUNC")) {
                ok = FUNC_Link(c, NewBytecode, ranges);
            }
            break;
        case Handling::Registered: {
            // Textures remap the page records in place: without them first there is nothing to remap.
            if (tag == GameData_Tag("TXTR") && !seenTpag) {
                ok = c.Fail("textures come without texture pages (TPAG must precede TXTR)");
                break;
            }
            // Answered before the registry is asked, so a reader registered for this tag would not
            // run.
            if (tag == GameData_Tag("NINE")) {
                MainLogConsole.Output("Nine-slice resource type not handled yet\n");
                break;
            }
            auto it = Registry().find(tag);
            if (it != Registry().end()) {
                ok = it->second.reader(c);
                // A reader may return false without a message. This fills in a general one, so a
                // refused load has some text to show, and leaves a more exact one alone.
                if (!ok && !*GameData_GetLoadError()) c.Fail("its reader refused it");
            } else {
                MainLogConsole.Output("Chunk %s not handled yet, skipped\n", c.Name());
            }
            break;
        }
        case Handling::Skip:
            break;
        case Handling::Unknown: {
            auto it = Registry().find(tag);
            if (it != Registry().end()) {
                // A registered reader can take a tag that Classify does not list, so a new chunk
                // kind needs no change there.
                ok = it->second.reader(c);
                if (!ok && !*GameData_GetLoadError()) c.Fail("its reader refused it");
                break;
            }
            // A chunk of a later file format that this runner has no use for: skipped, like the
            // chunks whose readers are not registered.
            MainLogConsole.Output("unknown Chunk %s:%d\n", c.Name(), static_cast<int32_t>(tag));
            break;
        }
        }
        // A damaged chunk ends the load at once: later readers could depend on it.
        if (!ok) return false;
    }

    // Every code entry is proven safe before any of it runs.
    if (!Code_PrepareEntries()) return false;

    // The first name containing the text wins. The pointer leads into the kept vector, so that
    // vector must not be changed while fallbackTexture is in use.
    for (const GameDataKept::EmbeddedImage& e : g_GameDataKept.embeddedImages)
        if (e.name && std::strstr(e.name, "fallbacktexture")) {
            g_GameDataKept.fallbackTexture = &e;
            break;
        }
    return true;
}
