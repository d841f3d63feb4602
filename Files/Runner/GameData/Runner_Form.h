// The game data file: a FORM of tagged chunks read whole into one writable block (the loaders
// patch the code in place). Every reader sees its chunk through a ChunkView, whose reads check
// each offset, count and length against the chunk and the image; a reader that meets damage
// says why through the view and the load is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/GameData/Runner_Options.h"

// --- Load errors ---

// Why the last load was refused; "" when nothing was refused since the last clear.
const char* GameData_GetLoadError();
void GameData_ClearLoadError();
// Records the first refusal of a load (later ones are only logged). Always false.
bool GameData_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Chunks ---

constexpr uint32_t GameData_Tag(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// One chunk of the image. Reads take offsets relative to the payload unless named File*; each
// failed check records "Chunk TAG: ..." and returns false.
class ChunkView {
public:
    // lastNul: position of the image's last NUL byte (imageSize when it has none), which tells in
    // constant time whether a text at an offset ends inside the file.
    ChunkView(uint8_t* image, size_t imageSize, size_t lastNul, uint32_t tag, size_t payloadOffset, uint32_t length);

    uint32_t Tag() const { return m_tag; }
    const char* Name() const { return m_name; }
    uint8_t* Image() const { return m_image; }
    size_t ImageSize() const { return m_imageSize; }
    uint8_t* Payload() const { return m_image + m_at; }
    size_t PayloadOffset() const { return m_at; }
    uint32_t Length() const { return m_length; }

    // The chunk holds n bytes from rel.
    bool Has(size_t rel, size_t n) const { return rel <= m_length && n <= m_length - rel; }
    bool U8(size_t rel, uint8_t* out) const;
    bool U16(size_t rel, uint16_t* out) const;
    bool U32(size_t rel, uint32_t* out) const;
    bool I32(size_t rel, int32_t* out) const;
    bool U64(size_t rel, uint64_t* out) const;
    bool F32(size_t rel, float* out) const;
    // A list at rel: a count and that many u32 words, all inside the chunk.
    bool List(size_t rel, uint32_t* count) const;
    // Word i of the list at rel (checked by List first).
    uint32_t ListEntry(size_t rel, uint32_t i) const;

    // The file holds n bytes from a file offset.
    bool FileHas(uint64_t fileOffset, uint64_t n) const {
        return fileOffset <= m_imageSize && n <= m_imageSize - fileOffset;
    }
    bool FileU32(uint64_t fileOffset, uint32_t* out, const char* what) const;
    // The chunk's own payload holds n bytes from a file offset.
    bool InChunk(uint64_t fileOffset, uint64_t n) const {
        return fileOffset >= m_at && fileOffset <= m_at + m_length && n <= m_at + m_length - fileOffset;
    }
    // The NUL-terminated text at a file offset; 0 gives null when allowNull, else a failure.
    bool String(uint32_t fileOffset, const char** out, const char* what, bool allowNull = true) const;

    bool Fail(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    uint8_t* m_image;
    size_t m_imageSize;
    size_t m_lastNul;
    uint32_t m_tag;
    size_t m_at;
    uint32_t m_length;
    char m_name[5];
};

// Checks the framing of an image: the FORM length is the size minus 8 and every chunk's header
// and payload lie inside the file. Fills the chunk list in file order. False (with the load
// error) otherwise.
bool GameData_CheckForm(uint8_t* image, size_t size, std::vector<ChunkView>* chunks);

// The bytecode of one or more code entries, as [begin, end) file offsets.
struct CodeRange {
    uint64_t begin;
    uint64_t end;
};

// --- What the data pass keeps for later steps ---

struct GameDataKept {
    uint32_t globCount = 0;          // global initialisation code ids
    const uint8_t* globIds = nullptr;  // globCount little-endian u32
    uint32_t kdenCount = 0;          // code ids run when the game ends
    const uint8_t* kdenIds = nullptr;
    const uint8_t* tpag = nullptr;   // the TPAG payload (a checked list of 22-byte records)
    uint32_t tpagLength = 0;
    std::vector<const char*> features;  // FEAT names
    struct EmbeddedImage {
        const char* name;
        const uint8_t* data;
    };
    std::vector<EmbeddedImage> embeddedImages;  // EMBI version 1
    const EmbeddedImage* fallbackTexture = nullptr;
};

// What the two passes learn from an image, for the steps that follow the load: the header, the
// options, what the data pass keeps, and the variable counts of the code. Its texts and tables
// point into the image, so it lives and goes with the image.
struct LoadedGame {
    GameHeader header;
    GameOptions options;
    GameDataKept kept;
    // The counts of the VARI header: global variables, instance variables (2 when the file says
    // 0) and the largest number of locals of any code entry.
    int32_t variableGlobalCount = 0;
    int32_t variableInstanceCount = 0;
    int32_t variableLocalCount = 0;
    // Slot count given to plain structs, the object container and built-in struct prototypes.
    int32_t structSlotCount = 0;
};

// The game data image: the whole file in one writable block (the loaders patch the code in
// place), its chunks found once, and what the code pass learns about the code for the data
// pass. It is handed to both passes and to every chunk reader; it cannot be copied.
struct GameImage {
    GameImage() = default;
    GameImage(const GameImage&) = delete;
    GameImage& operator=(const GameImage&) = delete;
    ~GameImage();

    uint8_t* data = nullptr;
    size_t size = 0;
    bool owned = false;                 // read by GameImage_Read, freed with the image
    bool framed = false;                // chunks holds the checked framing
    std::vector<ChunkView> chunks;      // in file order
    bool laterLayout = true;            // bytecode of version 15 or later, as the header says
    bool rangesCollected = false;
    std::vector<CodeRange> codeRanges;  // the bytecode of every code entry, sorted and merged
    bool headerRead = false;            // the code pass has read the header
    LoadedGame game;                    // what the passes read out of it
};

// Reads a whole file into a new block that becomes the image (an earlier one is freed). False,
// with the reason in the load error, when it cannot be read.
bool GameImage_Read(const char* path, GameImage* image);
// Makes a block the image without taking ownership (tests, the fuzz target, benchmarks).
void GameImage_Wrap(uint8_t* data, size_t size, GameImage* image);
// Frees what the image owns and forgets everything about it, what the passes read included.
void GameImage_Free(GameImage* image);
// Checks the framing on the first call and keeps the chunks; later calls give the same answer.
bool GameImage_Frame(GameImage* image);

// One registry tells, for every chunk tag, who reads it in each pass: the loader's own chunks
// are entered when it is first used, the readers of other subsystems when they register. The
// data pass hands each chunk to its reader; a chunk it knows but nobody has registered yet is
// skipped with a log line. A reset, when given, runs at the start of every data pass (before any
// chunk is read, in registration order) and empties what an earlier load left behind.
using ChunkReaderFn = bool (*)(GameImage& image, const ChunkView& chunk);
using ChunkResetFn = void (*)();
void GameData_RegisterChunkReader(uint32_t tag, ChunkReaderFn reader, ChunkResetFn reset = nullptr);
void GameData_UnregisterChunkReader(uint32_t tag);
// The code pass's reader of a tag, or null.
ChunkReaderFn GameData_CodePassReader(uint32_t tag);

// --- The game served to the rest of the runner ---

// The game whose image a pass read last: its header, options and kept tables, for the subsystems
// that consult them while the game runs. A pass serves the game of the image it reads; freeing
// that image serves an empty game until the next load. GameData_Serve names another (a test's
// own, or null for the empty game).
const LoadedGame& GameData_Loaded();
void GameData_Serve(const LoadedGame* game);

// True when the game lists a feature of exactly that name.
bool GameData_HasFeature(const char* name);

// The data pass over the image: resets the resource tables, then hands every chunk to its reader
// in file order; a chunk it does not know is skipped with a log line. False for an empty image or
// a damaged file.
bool LoadGameData(GameImage& image);
