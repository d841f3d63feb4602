#include "Files/Runner/GameData/Runner_Code.h"

#include <algorithm>
#include <deque>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Host/Signals/Host_Signals.h"

namespace {

ExtensionFunctionFinder s_extensionFunctions = nullptr;
ExtensionChunkReaders s_extensionReaders;

// No game declares anywhere near this many variables; a count above it is damage, and would
// otherwise size the global object and the name tables.
constexpr uint32_t kMaxVariableCount = 1u << 20;

uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}
void Write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// True when [at, at + n) lies inside one code entry's bytecode. `hint` is the range the caller
// found last: a chain mostly moves within an entry or to the next, so it is tried first.
bool InCode(const std::vector<CodeRange>& ranges, int64_t at, uint64_t n, size_t* hint) {
    if (at < 0) return false;
    const uint64_t a = static_cast<uint64_t>(at);
    size_t h = *hint;
    if (h >= ranges.size() || a < ranges[h].begin || a >= ranges[h].end) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), a,
                                   [](uint64_t v, const CodeRange& r) { return v < r.begin; });
        if (it == ranges.begin()) return false;
        h = static_cast<size_t>(it - ranges.begin()) - 1;
        *hint = h;
        if (a >= ranges[h].end) return false;
    }
    return n <= ranges[h].end - a;
}

uint64_t CodeBytes(const std::vector<CodeRange>& ranges) {
    uint64_t n = 0;
    for (const CodeRange& r : ranges) n += r.end - r.begin;
    return n;
}

bool IsHeaderTag(uint32_t tag) {
    return tag == GameData_Tag("GEN8") || tag == GameData_Tag("GEN7") || tag == GameData_Tag("GENL");
}

// The places of one reference: `count` places from `first`, each to receive `value` (through
// the walk's patch).
struct Chain {
    const char* name;
    uint32_t count;
    uint32_t first;
    uint32_t value;
};

// Every place is a distinct instruction, so the places of all references of a chunk together
// cannot outnumber the code's words: the budget starts there and bounds the work of a hostile
// file before any chain is walked.
bool AddChain(const ChunkView& c, std::vector<Chain>* chains, uint64_t* budget, const char* name, uint32_t count,
              uint32_t first, uint32_t value) {
    if (count == 0) return true;
    if (count > *budget) return c.Fail("the references of %s claim %u places, more than the code holds", name, count);
    *budget -= count;
    chains->push_back({name, count, first, value});
    return true;
}

// Walks the chains: at each place the word at place + wordAt holds the distance to the next
// place (low `bits` bits, sign-extended) and receives patch(chain, word, place); the bytes
// [place + checkFrom, + checkBytes) must lie inside the code. Each place's distance is known
// only once the place is read, so one chain alone waits on a cache miss at every step; several
// chains walked side by side keep several misses in flight, which on a large game is most of
// the linking time. The places of an undamaged file's chains are all distinct, so the order of
// the steps does not change what is written.
template <typename Patch>
bool WalkChains(const ChunkView& c, const std::vector<CodeRange>& ranges, const std::vector<Chain>& chains,
                int64_t checkFrom, uint64_t checkBytes, int64_t wordAt, int bits, Patch patch) {
    struct Lane {
        int64_t place;
        uint32_t done;
        uint32_t chain;
        size_t hint;
    };
    constexpr int kLanes = 32;
    Lane lanes[kLanes];
    int active = 0;
    size_t nextChain = 0;
    for (; active < kLanes && nextChain < chains.size(); ++active, ++nextChain)
        lanes[active] = {static_cast<int64_t>(chains[nextChain].first), 0, static_cast<uint32_t>(nextChain), 0};

    uint8_t* const image = c.Image();
    const uint64_t imageSize = c.ImageSize();
    while (active > 0) {
        for (int k = 0; k < active;) {
            Lane& lane = lanes[k];
            const Chain& chain = chains[lane.chain];
            if (!InCode(ranges, lane.place + checkFrom, checkBytes, &lane.hint))
                return c.Fail("place %u of %s (file offset %lld) lies outside the code", lane.done, chain.name,
                              static_cast<long long>(lane.place));
            uint8_t* word = image + lane.place + wordAt;
            const uint32_t w = Read32(word);
            Write32(word, patch(chain, w, lane.place));
            if (++lane.done == chain.count) {
                // The last place's distance is never used: the lane takes the next chain.
                if (nextChain == chains.size()) {
                    lane = lanes[--active];
                    continue;
                }
                lane = {static_cast<int64_t>(chains[nextChain].first), 0, static_cast<uint32_t>(nextChain),
                        lane.hint};
                ++nextChain;
            } else {
                const int32_t step = bits == 32 ? static_cast<int32_t>(w)
                                                : static_cast<int32_t>(w << (32 - bits)) >> (32 - bits);
                if (step == 0)
                    return c.Fail("the chain of %s ends after %u of its %u places", chain.name, lane.done,
                                  chain.count);
                lane.place += step;
            }
            const int64_t ahead = lane.place + wordAt;
            if (ahead >= 0 && static_cast<uint64_t>(ahead) < imageSize) __builtin_prefetch(image + ahead, 1);
            ++k;
        }
    }
    return true;
}

// Function names to indices as Function_Find gives them: a script first (the last of a name),
// then an extension function, then a built-in (the first of a name). Function_Find walks the
// script table for every name; for a game of thousands of scripts calling thousands of
// functions that costs more than all the rest of the linking, so the FUNC step indexes the
// scripts once (the built-ins keep an index of their own).
class FunctionIndex {
public:
    FunctionIndex() {
        if (Script_Main_items && Script_Main_names)
            for (int32_t i = 0; i < Script_Main_number; ++i)
                if (Script_Main_items[i] && Script_Main_names[i]) m_scripts[Script_Main_names[i]] = i;
    }
    bool Find(const char* name, int32_t* index) const {
        *index = -1;
        if (!name || !*name) return false;
        if (auto it = m_scripts.find(name); it != m_scripts.end()) {
            *index = it->second + FUNCTION_INDEX_SCRIPT_BASE;
            return true;
        }
        if (s_extensionFunctions != nullptr && s_extensionFunctions(name, index)) return true;
        return Function_FindBuiltin(name, index);
    }

private:
    std::unordered_map<std::string_view, int32_t> m_scripts;
};

// One prepared buffer per bytecode block, kept so that the code entries made from the records
// share its tables and verified entries (a deque: one allocation per many buffers).
std::deque<VMBuffer>& PreparedBlocks() {
    static std::deque<VMBuffer> blocks;
    return blocks;
}

const uint8_t kOldOpcodes[32] = {0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                                 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15,
                                 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F};

}  // namespace

bool Code_CollectRanges(const ChunkView& code, bool laterLayout, std::vector<CodeRange>* ranges) {
    uint32_t count = 0;
    if (!code.List(0, &count)) return false;
    if (count > 0x7FFFFFFF) return code.Fail("code count %u is too large", count);
    ranges->reserve(ranges->size() + count);  // the list check bounds count by the chunk's length
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rec = code.ListEntry(0, i);
        const uint8_t* p = code.Image() + rec;
        const char* name;
        int64_t start;
        uint32_t length;
        if (laterLayout) {
            if (!code.InChunk(rec, 20)) return code.Fail("code entry %u at %u lies outside the chunk", i, rec);
            length = Read32(p + 4);
            start = static_cast<int64_t>(rec) + 12 + static_cast<int32_t>(Read32(p + 12));
            if (Read32(p + 16) > length) return code.Fail("code entry %u starts past the end of its bytecode", i);
        } else {
            if (!code.InChunk(rec, 8)) return code.Fail("code entry %u at %u lies outside the chunk", i, rec);
            length = Read32(p + 4);
            start = static_cast<int64_t>(rec) + 8;
        }
        if (!code.String(Read32(p), &name, "code entry name")) return false;
        if (start < 0 || !code.InChunk(static_cast<uint64_t>(start), length))
            return code.Fail("the bytecode of code entry %u (%u bytes) lies outside the chunk", i, length);
        if (length > 0) ranges->push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(start) + length});
    }
    std::sort(ranges->begin(), ranges->end(), [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
    std::vector<CodeRange> merged;
    for (const CodeRange& r : *ranges) {
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    *ranges = std::move(merged);
    return true;
}

bool VARI_Link(const ChunkView& c, bool laterLayout, const std::vector<CodeRange>& ranges, LoadedGame* game) {
    game->variableGlobalCount = game->variableInstanceCount = game->variableLocalCount = 0;
    const uint8_t* p = c.Payload();
    size_t pos = 0;
    int bits = 29;
    if (laterLayout) {
        if (c.Length() < 32) {
            Variable_InitNameTables(0, 0);
            return true;
        }
        uint32_t globals = Read32(p), instances = Read32(p + 4), locals = Read32(p + 8);
        if (instances == 0) instances = 2;
        if (globals > kMaxVariableCount || instances > kMaxVariableCount || locals > kMaxVariableCount)
            return c.Fail("variable counts %u, %u, %u are too large", globals, instances, locals);
        game->variableGlobalCount = static_cast<int32_t>(globals);
        game->variableInstanceCount = static_cast<int32_t>(instances);
        game->variableLocalCount = static_cast<int32_t>(locals);
        game->structSlotCount = std::max(game->variableGlobalCount, game->variableInstanceCount);
        const uint32_t expected = (c.Length() + 7) / 20;
        Variable_InitNameTables(static_cast<int32_t>(std::min(globals, expected)), static_cast<int32_t>(expected));
        pos = 12;
        bits = 28;
    } else {
        Variable_InitNameTables(0, static_cast<int32_t>(c.Length() / 12));
    }
    uint64_t budget = CodeBytes(ranges) / 4;
    std::vector<Chain> chains;
    const size_t entrySize = laterLayout ? 20 : 12;
    const size_t tail = laterLayout ? 12 : 4;  // offset of the place count inside an entry
    for (; c.Length() - pos >= entrySize; pos += entrySize) {
        const uint32_t nameAt = Read32(p + pos);
        if (nameAt == 0) {
            if (laterLayout) break;  // the later layout ends its list with a null name
            continue;
        }
        const char* name;
        if (!c.String(nameAt, &name, "variable name", false)) return false;
        const uint32_t count = Read32(p + pos + tail), first = Read32(p + pos + tail + 4);
        const int32_t id = Variable_FindOrAddInstanceSlot(name);
        if (id < 0) return c.Fail("Error on load: Unable to find variable %s", name);
        if (!AddChain(c, &chains, &budget, name, count, first, static_cast<uint32_t>(id) & 0x07FFFFFFu)) return false;
    }
    return WalkChains(c, ranges, chains, 0, 8, 4, bits,
                      [](const Chain& chain, uint32_t w, int64_t) { return (w & 0xF8000000u) | chain.value; });
}

bool FUNC_Link(const ChunkView& c, bool laterLayout, const std::vector<CodeRange>& ranges) {
    const uint8_t* p = c.Payload();
    uint32_t count = 0;
    size_t pos = 0;
    if (laterLayout) {
        if (!c.U32(0, &count)) return false;
        if (!c.Has(4, static_cast<uint64_t>(count) * 12)) return c.Fail("%u function entries do not fit", count);
        pos = 4;
    } else {
        count = c.Length() / 12;
    }
    uint64_t budget = CodeBytes(ranges) / 4;
    std::vector<Chain> chains;
    const FunctionIndex functions;
    for (uint32_t i = 0; i < count; ++i, pos += 12) {
        const char* name;
        if (!c.String(Read32(p + pos), &name, "function name")) return false;
        int32_t index = -1;
        if (!name || !functions.Find(name, &index))
            return c.Fail("Error on load: Unable to find function %s", name ? name : "");
        const uint32_t places = Read32(p + pos + 4), first = Read32(p + pos + 8);
        if (!AddChain(c, &chains, &budget, name, places, first, static_cast<uint32_t>(index))) return false;
    }
    bool ok;
    if (laterLayout) {
        // The place is the argument word; the instruction in front of it says whether the call
        // is a method-style one.
        const uint8_t* image = c.Image();
        ok = WalkChains(c, ranges, chains, -4, 8, 0, 32, [image](const Chain& chain, uint32_t, int64_t place) {
            const uint32_t instruction = Read32(image + place - 4);
            return chain.value | ((instruction & 0xFFFF) == 0xFFF5 ? 0x05000000u : 0u);
        });
    } else {
        ok = WalkChains(c, ranges, chains, 0, 8, 4, 32,
                        [](const Chain& chain, uint32_t, int64_t) { return chain.value; });
    }
    if (!ok) return false;
    if (!laterLayout) return true;
    if (!c.Has(pos, 4)) {
        FUNC_FreeCodeLocals();
        return true;
    }
    if (!FUNC_LoadCodeLocals(c.Image(), c.ImageSize(), c.PayloadOffset() + pos))
        return c.Fail("the code-locals table is damaged");
    return true;
}

uint32_t Code_RemapOldInstruction(uint32_t word) {
    const uint32_t op = word >> 24;
    const uint32_t now = kOldOpcodes[op & 0x1F];
    word = (word & 0x00FFFFFFu) | (((op & 0xE0u) | now) << 24);
    if (now == 0x15) word = (word & ~0xFF00u) | (((op - 0x10u) & 0xFFu) << 8);
    return word;
}

bool CODE_RemapOldBytecode(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    std::set<uint32_t> done;  // a block that two entries share is renumbered once
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rec = c.ListEntry(0, i);
        if (!c.InChunk(rec, 8)) return c.Fail("code entry %u at %u lies outside the chunk", i, rec);
        const uint32_t length = Read32(c.Image() + rec + 4);
        if (!c.InChunk(static_cast<uint64_t>(rec) + 8, length))
            return c.Fail("the bytecode of code entry %u lies outside the chunk", i);
        if (!done.insert(rec + 8).second) continue;
        uint8_t* code = c.Image() + rec + 8;
        for (uint32_t pos = 0; pos < length;) {
            if (length - pos < 4) return c.Fail("code entry %u ends inside an instruction", i);
            const uint32_t w = Code_RemapOldInstruction(Read32(code + pos));
            Write32(code + pos, w);
            const uint32_t size = static_cast<uint32_t>(VMInstruction_LengthOfWord(w));
            if (size > length - pos) return c.Fail("code entry %u ends inside an instruction", i);
            pos += size;
        }
    }
    return true;
}

bool Code_CollectImageRanges(GameImage& image, bool laterLayout) {
    image.codeRanges.clear();
    for (const ChunkView& c : image.chunks)
        if (c.Tag() == GameData_Tag("CODE") && !Code_CollectRanges(c, laterLayout, &image.codeRanges)) return false;
    image.rangesCollected = true;
    return true;
}

bool Code_ReadStrings(GameImage&, const ChunkView& c) {
    MainLogConsole.Output("ID_STRG\n");
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    if (count > 0x7FFFFFFF) return c.Fail("string count %u is too large", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        const char* text;
        if (at != 0 && (!c.FileHas(at, 4) || !c.String(at + 4, &text, "string")))
            return c.Fail("string %u at %u is damaged", i, at);
    }
    g_CodeTables.stringCount = static_cast<int32_t>(count);
    g_CodeTables.stringOffsets = c.Payload() + 4;
    return true;
}

bool Code_ReadCodeTable(GameImage& image, const ChunkView& c) {
    MainLogConsole.Output("Code_Load()\n");
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    g_CodeTables.codeCount = static_cast<int32_t>(count);
    g_CodeTables.codeOffsets = c.Payload() + 4;
    g_CodeTables.laterLayout = image.laterLayout;
    return true;
}

bool VARI_Load(GameImage& image, const ChunkView& c) {
    MainLogConsole.Output("VARI_Load()\n");
    // The variables are linked by the layout and built-in names that the header brings.
    if (!image.headerRead) return c.Fail("the variable chunk comes before the game header");
    return VARI_Link(c, image.laterLayout, image.codeRanges, &image.game);
}

bool Code_ReadHeader(GameImage& image, const ChunkView& c) {
    if (!GEN8_ReadCodePass(c, &image.game.header)) return false;
    image.headerRead = true;
    return true;
}

bool Code_ReadExtensions(GameImage&, const ChunkView& c) {
    if (s_extensionReaders.read != nullptr) return s_extensionReaders.read(c);
    MainLogConsole.Output("Extension chunk not handled yet, skipped\n");
    return true;
}

bool CODE_Load(GameImage& image, const ChunkView& c) { return image.laterLayout || CODE_RemapOldBytecode(c); }

bool FUNC_Load(GameImage& image, const ChunkView& c) { return FUNC_Link(c, image.laterLayout, image.codeRanges); }

void Code_SetExtensionFunctionFinder(ExtensionFunctionFinder finder) { s_extensionFunctions = finder; }

void Code_SetExtensionChunkReaders(const ExtensionChunkReaders& readers) { s_extensionReaders = readers; }

bool Code_Load(GameImage& image) {
    g_CodeTables = CodeGameTables{};
    Code_ForgetConstantStrings();
    g_CodeTables.data = image.data;
    g_CodeTables.dataSize = image.size;
    image.headerRead = false;
    if (s_extensionReaders.forget != nullptr) s_extensionReaders.forget();
    if (!GameImage_Frame(&image)) return false;

    // Records and chains depend on the layout, which the header gives wherever it lies.
    image.laterLayout = true;
    GameData_Serve(&image.game);
    for (const ChunkView& c : image.chunks)
        if (IsHeaderTag(c.Tag()) && c.Length() >= 2) {
            image.laterLayout = c.Payload()[1] >= 15;
            break;
        }
    if (!Code_CollectImageRanges(image, image.laterLayout)) return false;

    for (const ChunkView& c : image.chunks) {
        if (c.Length() == 0) continue;
        if (Host_Signals_TerminationSignal() != 0) return GameData_Fail("The load was stopped by a request to end");
        if (const ChunkReaderFn read = GameData_CodePassReader(c.Tag()); read && !read(image, c)) return false;
    }
    g_CodeTables.laterLayout = image.laterLayout;
    return true;
}

bool Code_PrepareEntries() {
    const CodeGameTables& t = g_CodeTables;
    if (t.compiled) return true;
    // The entries that share a block share one prepared buffer, which verifies them all (each
    // code entry's own buffer takes the cells of its own function when it runs). Sorting the
    // entries by their bytes puts each block's entries side by side without a hash node per
    // entry, which on a game of many thousands of entries costs more than the sort; the sort is
    // stable, so each block's entries keep code order.
    struct Entry {
        const uint8_t* bytecode;
        int32_t length;
        int32_t start;
        int32_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(std::max(t.codeCount, 0)));
    for (int32_t i = 0; i < t.codeCount; ++i) {
        CodeRecord record;
        if (!Code_ReadRecord(i, &record) || record.bytecode == nullptr || record.length <= 0) continue;
        entries.push_back({record.bytecode, record.length, record.start, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::less<const uint8_t*>()(a.bytecode, b.bytecode) || (a.bytecode == b.bytecode && a.length < b.length);
    });
    // The first refused entry in code order is the one reported, whatever the order of the blocks.
    int32_t refused = -1;
    std::string why;
    VMBuffer* buffer = nullptr;
    for (const Entry& e : entries) {
        if (buffer == nullptr || buffer->bytecode != e.bytecode || buffer->length != e.length) {
            buffer = &PreparedBlocks().emplace_back();
            buffer->bytecode = e.bytecode;
            buffer->length = e.length;
        }
        if (!buffer->VerifyEntry(e.start) && (refused < 0 || e.index < refused)) {
            refused = e.index;
            why = buffer->error;
        }
    }
    if (refused < 0) return true;
    CodeRecord record;
    Code_ReadRecord(refused, &record);
    return GameData_Fail("Invalid code in %s (code entry %d, starting at offset %d): %s",
                         record.name != nullptr ? record.name : "<unnamed>", refused, record.start, why.c_str());
}

void Code_UnloadGame() {
    Script_Free();
    Code_FreeEntries();
    PreparedBlocks().clear();
    FUNC_FreeCodeLocals();
    Variable_FreeNameTables();
    g_CodeTables = CodeGameTables{};
    Code_ForgetConstantStrings();
}
