// Test-only writer of game data files (FORM images). Content is added in any order; Build()
// lays the chunks out in the chosen order, resolves every file offset, and writes the VARI and
// FUNC place chains into the bytecode so that the loader's linking produces the ids.
//
//   GameDataWriter w;                       // chunk order GEN8 STRG CODE VARI SCPT GLOB FUNC
//   w.Gen8().roomOrder = {0};
//   int c = w.AddCode("qel_Script_f", AssembleOrFail("push.v self $x$\nret.v", &w.Strings()));
//   w.AddScript("qel_Script_f", c);
//   std::vector<uint8_t> image = w.Build();
//
// Each chunk has its own builder; a later chunk is one more builder class with Prepare, Size
// and Emit. Chunks the writer does not know go in with AddRawChunk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "Assembler.h"

namespace mbtest {

class GameDataWriter;

// What Build() decided, for tests that patch or inspect the image.
struct GameDataLayout {
    // tag -> file offset of the payload (last one wins); known to every chunk's Emit.
    std::map<std::string, uint32_t> chunkPayload;
    std::vector<uint32_t> stringText;              // string index -> file offset of its text (0: null entry)
    std::vector<uint32_t> codeRecord;              // code index -> file offset of its record
    std::vector<uint32_t> codeBytecode;            // code index -> file offset of its bytecode
    uint32_t StringOffset(const std::string& text) const;  // file offset of an interned text
    std::map<std::string, uint32_t> textOffsets;
};

class ChunkBuilder {
public:
    explicit ChunkBuilder(std::string tag) : m_tag(std::move(tag)) {}
    virtual ~ChunkBuilder() = default;
    const std::string& Tag() const { return m_tag; }
    // Interns every string the chunk refers to (before any offset is known).
    virtual void Prepare(GameDataWriter&) {}
    virtual uint32_t Size(const GameDataWriter&) const = 0;
    // Writes the payload at image[at]; every string and code offset is known by then.
    virtual void Emit(GameDataWriter&, std::vector<uint8_t>& image, uint32_t at) = 0;

private:
    std::string m_tag;
};

struct Gen8Fields {
    uint8_t debuggerDisabled = 1;
    uint8_t bytecodeVersion = 17;
    std::string fileName = "test";
    std::string configName = "Default";
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t gameId = 1;
    uint32_t guid[4] = {0, 0, 0, 0};
    std::string projectName = "TestGame";
    uint32_t windowWidth = 640;
    uint32_t windowHeight = 480;
    uint32_t infoFlags = 0;
    uint64_t featureMask = ~0ull;
    uint32_t debuggerPort = 6502;
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f;
};

struct OptnFields {
    bool oldLayout = false;
    uint32_t version = 2;  // new layout only
    uint64_t flags = 0;    // new layout: bit 1, 4, 9, 15, 21, 27, 28, 29
    uint32_t colour = 0;
    // Old layout fields (non-zero = on).
    uint32_t storedSwitch = 0, showCursor = 0, altEnter = 0, pauseInactive = 0, fatalErrors = 0;
    std::vector<std::pair<std::string, std::string>> constants;
};

struct CodeSpec {
    std::string name;          // empty: no name (offset 0)
    int block = -1;            // bytecode block
    uint32_t start = 0;        // start offset inside the block
    uint16_t locals = 0;
    uint16_t args = 0;         // bits 0-12
    uint16_t flags = 0;        // bits 13-15 of the argument word, as 0-7
};

class GameDataWriter {
public:
    GameDataWriter();
    ~GameDataWriter();

    // --- content ---
    // The string table: the same text always gives the same index.
    AsmResolver& Strings() { return m_stringResolver; }
    int32_t AddString(const std::string& text);
    int32_t AddNullString();  // an entry with offset 0
    // A bytecode block (its variable and function names become VARI/FUNC places).
    int AddBlock(const AsmProgram& program);
    int AddBlock(const std::vector<uint8_t>& bytes);
    // A code record; returns its code index.
    int AddCode(const CodeSpec& entry);
    // A block with one record per .entry of the program, or one record named `name` at 0 when it
    // has none. Returns the code index of the first record.
    int AddCode(const std::string& name, const AsmProgram& program, uint16_t locals = 0, uint16_t args = 0,
                uint16_t flags = 0);
    // Declares a variable before those the code names, with the two words the loader skips.
    void AddVariable(const std::string& name, uint32_t unread1 = 0, uint32_t unread2 = 0);
    // Declares a function before those the code names.
    void AddFunction(const std::string& name);
    // Script slots: an empty slot has no record.
    int AddScript(const std::string& name, int codeIndex, bool constructor = false);
    int AddEmptyScript();
    void AddGlobalInit(int codeIndex);
    // The code-locals record of a code entry, in place of the one the writer makes from its code.
    void AddCodeLocals(const std::string& codeName, const std::vector<std::string>& localNames);

    Gen8Fields& Gen8() { return m_gen8; }
    OptnFields& Options();  // adds an OPTN chunk at the end of the order on first use
    // VARI header counts; unset: every variable counts as global and instance, max locals is
    // the largest locals count of the code records.
    std::optional<uint32_t> variGlobalCount, variInstanceCount, variMaxLocals;

    // As a compiler writes them: the locals of each code entry are the names its instructions
    // read or write as locals (push.l, and push / pop of kind local), from its start to the next
    // entry's start in its block, in order of first use. Each has a code-locals record (unless
    // one was added by hand), the entry's record counts them when it gives no count of its own,
    // and each local name has a VARI entry of its own (scope -7, its position in the record)
    // apart from a variable of the same name.
    struct CodeLocalsRecord {
        std::string codeName;
        std::vector<std::string> names;
    };
    std::vector<CodeLocalsRecord> CodeLocalsRecords() const;
    // The locals the code of entry `code` names.
    std::vector<std::string> LocalsOfCode(size_t code) const;
    static bool IsLocalAccess(const std::vector<uint8_t>& bytes, uint32_t offset);

    // --- chunk order ---
    void SetChunkOrder(const std::vector<std::string>& tags);  // known tags only
    void AddRawChunk(const std::string& tag, const std::vector<uint8_t>& payload);
    void AddChunk(std::unique_ptr<ChunkBuilder> chunk);

    // The image. May be called again after more content was added.
    std::vector<uint8_t> Build();
    const GameDataLayout& Layout() const { return m_layout; }

    // Points the code tables of the runner (g_CodeTables) at an image this writer built, so that
    // code entries can be made and run without the loader. The image must outlive their use.
    void InstallCodeTables(const std::vector<uint8_t>& image) const;

    // --- used by the chunk builders ---
    bool LaterLayout() const { return m_gen8.bytecodeVersion >= 15; }
    uint32_t TextOffset(const std::string& text) const;  // 0 for the empty name
    uint32_t TextOffsetOrZero(const std::string& text) const { return text.empty() ? 0 : TextOffset(text); }
    void Intern(const std::string& text);

    struct Block {
        std::vector<uint8_t> bytes;
        std::vector<AsmRef> variables;
        std::vector<AsmRef> functions;
    };
    std::vector<std::optional<std::string>> strings;  // nullopt: null entry
    std::vector<Block> blocks;
    std::vector<CodeSpec> codes;
    std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> declaredVariables;
    std::vector<std::string> declaredFunctions;
    std::vector<std::optional<std::pair<std::string, uint32_t>>> scripts;
    std::vector<uint32_t> globalInits;
    std::vector<std::pair<std::string, std::vector<std::string>>> codeLocals;
    std::vector<uint32_t> blockFileOffset;  // filled by the CODE chunk's Emit
    Gen8Fields m_gen8;
    OptnFields m_optn;
    std::map<std::string, uint32_t> m_textOffsets;  // text -> file offset, filled by STRG
    std::vector<uint32_t> m_layoutCodeRecord, m_layoutCodeBytecode;  // filled by CODE

private:
    class Resolver : public AsmResolver {
    public:
        explicit Resolver(GameDataWriter& w) : m_w(w) {}
        int32_t String(const std::string& text) override { return m_w.AddString(text); }

    private:
        GameDataWriter& m_w;
    };
    Resolver m_stringResolver{*this};
    std::vector<std::unique_ptr<ChunkBuilder>> m_chunks;
    GameDataLayout m_layout;
    bool m_hasOptn = false;
    // The first index of each text in `strings`, for the entries up to m_stringsIndexed (tests
    // may append to `strings` directly; those are indexed on the next look-up).
    std::unordered_map<std::string, int32_t> m_stringIndex;
    size_t m_stringsIndexed = 0;
};

// Little-endian helpers for fixtures.
void PutU32(std::vector<uint8_t>& image, size_t at, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& image, size_t at);

}  // namespace mbtest
