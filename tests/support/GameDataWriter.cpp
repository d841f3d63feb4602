/*
 * Builds a complete FORM image in memory from lists of strings, blocks, codes and options, and
 * records where each part landed. Build asks its chunk builders to Prepare, which interns the
 * texts they need, then uses Size to fix the places, and then lets Emit write the bytes. STRG is
 * emitted first and CODE second, wherever they lie in the image, because the other chunks look up
 * text offsets and the places of instructions. VARI and FUNC then finish in Link, which writes
 * their records and threads chains through the bytecode already copied into CODE. The builders
 * share the writer's m_textOffsets and blockFileOffset, which hold good only for the build that
 * filled them. InstallCodeTables can afterwards point the interpreter's global tables into the
 * finished image.
 */
#include "GameDataWriter.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "WriterFailure.h"

namespace mbtest {

// Stores the value with its low byte first, whatever the host's byte order: 0x01020304 becomes 04
// 03 02 01. A write past the end grows the image with zero bytes; inside Build the image already
// has its full size, and a chunk whose Size is exact never makes it grow.
void PutU32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    if (at + 4 > image.size()) image.resize(at + 4);
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads back what PutU32 stored. It never grows the image: at() throws std::out_of_range if one of
// the four bytes lies past the end.
uint32_t GetU32(const std::vector<uint8_t>& image, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(image.at(at + i)) << (8 * i);
    return v;
}

namespace {

// Unlike PutU32 this does not grow the image, so both bytes must already exist.
void PutU16(std::vector<uint8_t>& image, size_t at, uint16_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The low half goes first, so that the eight bytes as a whole are little-endian.
void PutU64(std::vector<uint8_t>& image, size_t at, uint64_t value) {
    PutU32(image, at, static_cast<uint32_t>(value));
    PutU32(image, at + 4, static_cast<uint32_t>(value >> 32));
}
// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }

// A name used by the code, with the file offsets of the instructions that use it.
struct NamedPlaces {
    std::string name;
    // Kept in the order of the blocks and of the references within each block; WriteChain links
    // them in this order.
    std::vector<uint32_t> places;
    // Set for a local variable, which gets an entry apart from a non-local one with the same name.
    bool local = false;
};

// Declared names first, then every name in order of first use in the code.
std::vector<NamedPlaces> CollectPlaces(const GameDataWriter& w, const std::vector<std::string>& declared,
                                       bool functions) {
    std::vector<NamedPlaces> out;
    // The reference returned points into out and lasts only until the next push_back, so the
    // caller uses it before it looks up another name.
    auto find = [&](const std::string& name) -> NamedPlaces& {
        for (NamedPlaces& n : out)
            if (!n.local && n.name == name) return n;
        out.push_back({name, {}});
        return out.back();
    };
    // A local is a name of its own, apart from a variable that shares its name.
    auto findLocal = [&](const std::string& name) -> NamedPlaces& {
        for (NamedPlaces& n : out)
            if (n.local && n.name == name) return n;
        out.push_back({name, {}, true});
        return out.back();
    };
    // A declared name gets an entry even if no instruction uses it; its list of places then stays
    // empty.
    for (const std::string& name : declared) find(name);
    for (size_t b = 0; b < w.blocks.size(); ++b) {
        const auto& refs = functions ? w.blocks[b].functions : w.blocks[b].variables;
        for (const AsmRef& r : refs) {
            // Functions have no locals, so the bytecode is looked at for variable references only.
            const bool local = !functions && GameDataWriter::IsLocalAccess(w.blocks[b].bytes, r.offset);
            NamedPlaces& n = local ? findLocal(r.name) : find(r.name);
            // A block that no record placed in the image (earlier layout) has no places.
            if (b < w.blockFileOffset.size() && w.blockFileOffset[b] != 0)
                n.places.push_back(w.blockFileOffset[b] + r.offset);
        }
    }
    return out;
}

// ------------------------------------------------------------------------------------------
// GEN8
// ------------------------------------------------------------------------------------------
class Gen8Chunk : public ChunkBuilder {
public:
    Gen8Chunk() : ChunkBuilder("GEN8") {}
    // The names must be in the string list before any Size is taken, as they add to the size of
    // STRG.
    void Prepare(GameDataWriter& w) override {
        w.Intern(w.m_gen8.fileName);
        w.Intern(w.m_gen8.configName);
        w.Intern(w.m_gen8.projectName);
    }
    // Offset of the room count from the start of the payload. It moves back as versions add fields
    // ahead of it: version 12 has the 8-byte feature mask at 112 and so the count at 120, and
    // version 14 has the debugger port at 124 and so the count at 128.
    static uint32_t RoomCountAt(int v) {
        if (v < 8) return 44;
        if (v < 10) return 100;
        if (v == 10) return 104;
        if (v == 11) return 112;
        if (v == 12) return 120;
        if (v == 13) return 124;
        return 128;
    }
    uint32_t Size(const GameDataWriter& w) const override {
        const Gen8Fields& g = w.m_gen8;
        uint32_t end = RoomCountAt(g.bytecodeVersion) + 4 + 4 * static_cast<uint32_t>(g.roomOrder.size());
        // From version 14 on, 40 more bytes and the 4-byte game speed follow the room list. With
        // two rooms the end is 128 + 4 + 8 + 44 = 184, which agrees with Emit placing the speed at
        // 172 + 8 = 180.
        if (g.bytecodeVersion >= 14) end += 40 + 4;
        // Short room lists would end before the fixed fields do. At version 7 without rooms the
        // list ends at 48, yet Emit writes the info flags at 68, so the payload is kept at 100
        // bytes or more.
        uint32_t minimum = g.bytecodeVersion >= 12 ? 128 : 100;
        return end > minimum ? end : minimum;
    }
    // Only fields with a value are written; the gaps keep the zeros that Build filled the image
    // with.
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const Gen8Fields& g = w.m_gen8;
        const int v = g.bytecodeVersion;
        img[at] = g.debuggerDisabled;
        img[at + 1] = g.bytecodeVersion;
        PutU32(img, at + 4, w.TextOffsetOrZero(g.fileName));
        PutU32(img, at + 8, w.TextOffsetOrZero(g.configName));
        PutU32(img, at + 12, g.lastInstanceId);
        PutU32(img, at + 16, g.lastTileId);
        PutU32(img, at + 20, g.gameId);
        for (int i = 0; i < 4; ++i) PutU32(img, at + 24 + 4 * i, g.guid[i]);
        PutU32(img, at + 40, w.TextOffsetOrZero(g.projectName));
        if (v >= 8) {
            PutU32(img, at + 60, g.windowWidth);
            PutU32(img, at + 64, g.windowHeight);
        }
        PutU32(img, at + 68, g.infoFlags);
        if (v >= 12) PutU64(img, at + 112, g.featureMask);
        if (v >= 14) PutU32(img, at + 124, g.debuggerPort);
        const uint32_t rc = at + RoomCountAt(v);
        PutU32(img, rc, static_cast<uint32_t>(g.roomOrder.size()));
        for (size_t i = 0; i < g.roomOrder.size(); ++i) PutU32(img, rc + 4 + 4 * i, g.roomOrder[i]);
        if (v >= 14) {
            // 172 is the count's offset 128, the count's own 4 bytes and the 40 bytes after the
            // room list, which stay zero here.
            uint32_t speedAt = at + 172 + 4 * static_cast<uint32_t>(g.roomOrder.size());
            uint32_t bits;
            // Copies the bit pattern of the speed; a cast would turn the number into an integer
            // and lose its fraction.
            std::memcpy(&bits, &g.gameSpeed, 4);
            PutU32(img, speedAt, bits);
        }
    }
};

// ------------------------------------------------------------------------------------------
// STRG: u32 count, count offsets, entries {u32 length, text, NUL} padded to 4 bytes.
// ------------------------------------------------------------------------------------------
class StrgChunk : public ChunkBuilder {
public:
    StrgChunk() : ChunkBuilder("STRG") {}
    // Each text takes its length word, its characters and the NUL, rounded up: "abc" needs 8
    // bytes, "abcd" needs 9 and so takes 12. A null string costs only its word in the offset
    // table.
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t n = 4 + 4 * static_cast<uint32_t>(w.strings.size());
        for (const auto& s : w.strings)
            if (s) n += Align4(4 + static_cast<uint32_t>(s->size()) + 1);
        return n;
    }
    // Fills m_textOffsets as it goes, which is why Build runs this before the other chunks. The
    // copies go straight into the image, so it must already have its full size.
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        PutU32(img, at, static_cast<uint32_t>(w.strings.size()));
        uint32_t pos = at + 4 + 4 * static_cast<uint32_t>(w.strings.size());
        for (size_t i = 0; i < w.strings.size(); ++i) {
            const auto& s = w.strings[i];
            if (!s) {
                // A null string keeps its index in the table, with offset 0 and no entry behind
                // it.
                PutU32(img, at + 4 + 4 * i, 0);
                continue;
            }
            PutU32(img, at + 4 + 4 * i, pos);
            PutU32(img, pos, static_cast<uint32_t>(s->size()));
            std::memcpy(img.data() + pos + 4, s->data(), s->size());
            img[pos + 4 + s->size()] = 0;
            // The table of the chunk points at the length word, while m_textOffsets points at the
            // first character, 4 bytes later. When a text occurs twice in the list, the first
            // occurrence keeps its place here.
            if (!w.m_textOffsets.count(*s)) w.m_textOffsets[*s] = pos + 4;
            pos += Align4(4 + static_cast<uint32_t>(s->size()) + 1);
        }
    }
};

// ------------------------------------------------------------------------------------------
// CODE
// ------------------------------------------------------------------------------------------
class CodeChunk : public ChunkBuilder {
public:
    CodeChunk() : ChunkBuilder("CODE") {}
    void Prepare(GameDataWriter& w) override {
        for (const CodeSpec& c : w.codes) w.Intern(c.name);
    }
    // The later layout stores each block once behind 20-byte records; the earlier one stores an
    // 8-byte record and a copy of the block for each code. Two codes sharing a block of 10 bytes
    // take 4 + 8 + 40 + 12 = 64 bytes in the first case and 4 + 8 + 2 * (8 + 12) = 52 in the
    // second.
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t n = 4 + 4 * static_cast<uint32_t>(w.codes.size());
        if (w.LaterLayout()) {
            n += 20 * static_cast<uint32_t>(w.codes.size());
            for (const auto& b : w.blocks) n += Align4(static_cast<uint32_t>(b.bytes.size()));
        } else {
            for (const CodeSpec& c : w.codes) n += 8 + Align4(static_cast<uint32_t>(w.blocks[c.block].bytes.size()));
        }
        return n;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t count = static_cast<uint32_t>(w.codes.size());
        PutU32(img, at, count);
        // Zero means that the block has no place yet. No real place is 0, because the image begins
        // with the FORM header. CollectPlaces and the earlier layout below rely on this.
        w.blockFileOffset.assign(w.blocks.size(), 0);
        w.m_layoutCodeRecord.assign(count, 0);
        w.m_layoutCodeBytecode.assign(count, 0);
        uint32_t pos = at + 4 + 4 * count;
        if (w.LaterLayout()) {
            // The blocks lie behind the whole row of records. They are placed first, because the
            // records need their offsets.
            uint32_t blockPos = pos + 20 * count;
            for (size_t b = 0; b < w.blocks.size(); ++b) {
                w.blockFileOffset[b] = blockPos;
                if (!w.blocks[b].bytes.empty())
                    std::memcpy(img.data() + blockPos, w.blocks[b].bytes.data(), w.blocks[b].bytes.size());
                blockPos += Align4(static_cast<uint32_t>(w.blocks[b].bytes.size()));
            }
            for (uint32_t i = 0; i < count; ++i) {
                const CodeSpec& c = w.codes[i];
                const uint32_t r = pos + 20 * i;
                PutU32(img, at + 4 + 4 * i, r);
                PutU32(img, r, w.TextOffsetOrZero(c.name));
                PutU32(img, r + 4, static_cast<uint32_t>(w.blocks[c.block].bytes.size()));
                // A count of 0 in the spec asks for the number of distinct locals found in the
                // bytecode; another value is stored as given.
                PutU16(img, r + 8, c.locals != 0 ? c.locals : static_cast<uint16_t>(w.LocalsOfCode(i).size()));
                // The argument count takes the low 13 bits and the flags the top 3: args 2 with
                // flags 1 gives 0x2002.
                PutU16(img, r + 10, static_cast<uint16_t>((c.args & 0x1FFF) | ((c.flags & 7) << 13)));
                // The distance is measured from this field itself, not from the start of the
                // record. With a record at 108 and its block at 128, the field at 120 holds 8.
                PutU32(img, r + 12, static_cast<uint32_t>(static_cast<int32_t>(w.blockFileOffset[c.block]) -
                                                          static_cast<int32_t>(r + 12)));
                // Codes that share a block differ in this byte offset. The bytecode place kept in
                // the layout below is the start of the block, without this offset.
                PutU32(img, r + 16, c.start);
                w.m_layoutCodeRecord[i] = r;
                w.m_layoutCodeBytecode[i] = w.blockFileOffset[c.block];
            }
        } else {
            // Earlier layout: the bytecode follows each record; a block used twice is copied
            // and only its first copy carries the place chains.
            for (uint32_t i = 0; i < count; ++i) {
                const CodeSpec& c = w.codes[i];
                const auto& bytes = w.blocks[c.block].bytes;
                PutU32(img, at + 4 + 4 * i, pos);
                PutU32(img, pos, w.TextOffsetOrZero(c.name));
                PutU32(img, pos + 4, static_cast<uint32_t>(bytes.size()));
                if (!bytes.empty()) std::memcpy(img.data() + pos + 8, bytes.data(), bytes.size());
                if (w.blockFileOffset[c.block] == 0) w.blockFileOffset[c.block] = pos + 8;
                w.m_layoutCodeRecord[i] = pos;
                w.m_layoutCodeBytecode[i] = pos + 8;
                pos += 8 + Align4(static_cast<uint32_t>(bytes.size()));
            }
        }
    }
};

// Writes a chain: each place's argument word gets the distance to the next place in its low
// bits (top bits kept); the last one gets 0.
void WriteChain(std::vector<uint8_t>& img, const std::vector<uint32_t>& places, uint32_t wordOffset,
                uint32_t keepMask) {
    // For places 100, 120 and 160 with a word offset of 4, the words at 104, 124 and 164 get the
    // distances 20, 40 and 0. The places must rise, since the distance is an unsigned difference.
    // The offset is the same for all of them and so does not change the distances.
    for (size_t i = 0; i < places.size(); ++i) {
        uint32_t at = places[i] + wordOffset;
        uint32_t distance = i + 1 < places.size() ? places[i + 1] - places[i] : 0;
        uint32_t old = GetU32(img, at);
        PutU32(img, at, (old & keepMask) | (distance & ~keepMask));
    }
}

// ------------------------------------------------------------------------------------------
// VARI (must come after CODE in the build order: it patches the bytecode)
// ------------------------------------------------------------------------------------------
class VariChunk : public ChunkBuilder {
public:
    VariChunk() : ChunkBuilder("VARI") {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& b : w.blocks)
            for (const AsmRef& r : b.variables) w.Intern(r.name);
        for (const auto& d : w.declaredVariables) w.Intern(d.first);
    }
    // Counts the records that Link will write, before any bytecode has a place. A name used both
    // as a local and as another variable counts twice, to match the separate entries of
    // CollectPlaces.
    size_t Names(const GameDataWriter& w) const {
        std::vector<std::pair<std::string, bool>> names;
        for (const auto& d : w.declaredVariables) names.push_back({d.first, false});
        for (const auto& b : w.blocks)
            for (const AsmRef& r : b.variables) {
                const std::pair<std::string, bool> key{r.name, GameDataWriter::IsLocalAccess(b.bytes, r.offset)};
                if (std::find(names.begin(), names.end(), key) == names.end()) names.push_back(key);
            }
        return names.size();
    }
    uint32_t Size(const GameDataWriter& w) const override {
        const uint32_t n = static_cast<uint32_t>(Names(w));
        // Two names take 12 + 40 = 52 bytes in the later layout, which has three header words and
        // two extra words in each record, and 24 bytes in the earlier one.
        return w.LaterLayout() ? 12 + 20 * n : 12 * n;
    }
    // Only remembers where the payload lies and which names were declared. The writing waits for
    // Link, which needs the places of the instructions.
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        std::vector<std::string> declared;
        for (const auto& d : w.declaredVariables) declared.push_back(d.first);
        m_at = at;
        (void)img;
        m_declared = declared;
    }
    // Runs after every chunk is placed: the places are file offsets inside CODE.
    void Link(GameDataWriter& w, std::vector<uint8_t>& img) {
        // Declared names come first here too, so their records keep the order of declaration.
        std::vector<NamedPlaces> vars = CollectPlaces(w, m_declared, false);
        // The largest count over all codes, found by the same rule that CODE uses for its records:
        // a count given in the spec wins over one taken from the bytecode.
        uint32_t maxLocals = 0;
        for (size_t i = 0; i < w.codes.size(); ++i)
            maxLocals = std::max<uint32_t>(maxLocals, w.codes[i].locals != 0
                                                          ? w.codes[i].locals
                                                          : static_cast<uint32_t>(w.LocalsOfCode(i).size()));
        const std::vector<GameDataWriter::CodeLocalsRecord> records = w.CodeLocalsRecords();
        uint32_t p = m_at;
        if (w.LaterLayout()) {
            // Each header word can be overridden by the writer's optional fields. Without an
            // override the first two both hold the number of records, locals included.
            PutU32(img, p, w.variGlobalCount.value_or(static_cast<uint32_t>(vars.size())));
            PutU32(img, p + 4, w.variInstanceCount.value_or(static_cast<uint32_t>(vars.size())));
            PutU32(img, p + 8, w.variMaxLocals.value_or(maxLocals));
            p += 12;
        }
        for (const NamedPlaces& v : vars) {
            PutU32(img, p, w.TextOffset(v.name));
            if (w.LaterLayout()) {
                // A name that is used but was never declared keeps 0 in both words.
                uint32_t u1 = 0, u2 = 0;
                for (const auto& d : w.declaredVariables)
                    if (!v.local && d.first == v.name) u1 = d.second.first, u2 = d.second.second;
                if (v.local) {
                    // The scope of a local, and its place in the first record that names it.
                    u1 = static_cast<uint32_t>(-7);
                    for (const auto& r : records) {
                        auto it = std::find(r.names.begin(), r.names.end(), v.name);
                        if (it == r.names.end()) continue;
                        // The position in the list of names is the local's number: with the names
                        // a and b, the local b gets 1. It stays 0 if no record lists the name.
                        u2 = static_cast<uint32_t>(it - r.names.begin());
                        break;
                    }
                }
                PutU32(img, p + 4, u1);
                PutU32(img, p + 8, u2);
                // Steps over the two extra words, so that the count and the first place below are
                // written at the same offsets from p in both layouts.
                p += 8;
            }
            PutU32(img, p + 4, static_cast<uint32_t>(v.places.size()));
            PutU32(img, p + 8, v.places.empty() ? 0 : v.places[0]);
            p += 12;
            // The place in the record is that of the instruction, and the chain runs through the
            // word after it. The mask keeps the top 4 bits of that word in the later layout and
            // the top 3 in the earlier one; the distance replaces the rest.
            WriteChain(img, v.places, 4, w.LaterLayout() ? 0xF0000000u : 0xE0000000u);
        }
    }

private:
    uint32_t m_at = 0;
    std::vector<std::string> m_declared;
};

// ------------------------------------------------------------------------------------------
// FUNC
// ------------------------------------------------------------------------------------------
class FuncChunk : public ChunkBuilder {
public:
    FuncChunk() : ChunkBuilder("FUNC") {}
    // Declared names first, then the others by first use, each used name once. This is the order
    // in which CollectPlaces lists them.
    std::vector<std::string> Names(const GameDataWriter& w) const {
        std::vector<std::string> names = w.declaredFunctions;
        for (const auto& b : w.blocks)
            for (const AsmRef& r : b.functions)
                if (std::find(names.begin(), names.end(), r.name) == names.end()) names.push_back(r.name);
        return names;
    }
    void Prepare(GameDataWriter& w) override {
        for (const std::string& n : Names(w)) w.Intern(n);
        // The table of locals holds names of codes and of locals. Link looks them up with
        // TextOffset, which reports a failure for a text that has no place, so all of them are
        // interned here.
        for (const auto& cl : w.CodeLocalsRecords()) {
            w.Intern(cl.codeName);
            for (const std::string& l : cl.names) w.Intern(l);
        }
    }
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t n = 12 * static_cast<uint32_t>(Names(w).size());
        if (!w.LaterLayout()) return n;
        // The later layout adds a count of functions and a count of locals records. A record takes
        // 8 bytes plus 8 for each local, so three locals make 32.
        n += 4 + 4;
        for (const auto& cl : w.CodeLocalsRecords()) n += 8 + 8 * static_cast<uint32_t>(cl.names.size());
        return n;
    }
    // The records wait for Link, as in VARI, since the first places are known only from the
    // bytecode.
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        m_at = at;
        (void)w;
        (void)img;
    }
    void Link(GameDataWriter& w, std::vector<uint8_t>& img) {
        std::vector<NamedPlaces> fns = CollectPlaces(w, w.declaredFunctions, true);
        uint32_t p = m_at;
        if (w.LaterLayout()) {
            PutU32(img, p, static_cast<uint32_t>(fns.size()));
            p += 4;
        }
        // From version 15 a place is the argument word itself; before, the instruction.
        const uint32_t shift = w.LaterLayout() ? 4 : 0;
        for (NamedPlaces& f : fns) {
            // Moves the stored places only. WriteChain then gets a word offset of 4 - 4 = 0, so
            // the chain runs through the same words in both layouts, and the distances do not
            // change.
            for (uint32_t& place : f.places) place += shift;
            PutU32(img, p, w.TextOffset(f.name));
            PutU32(img, p + 4, static_cast<uint32_t>(f.places.size()));
            PutU32(img, p + 8, f.places.empty() ? 0 : f.places[0]);
            p += 12;
            // A mask of 0 keeps nothing of the old word: the whole argument word becomes the
            // distance.
            WriteChain(img, f.places, 4 - shift, 0);
        }
        // The earlier layout ends with the function records; Size counts no locals table for it
        // either.
        if (!w.LaterLayout()) return;
        const std::vector<GameDataWriter::CodeLocalsRecord> records = w.CodeLocalsRecords();
        PutU32(img, p, static_cast<uint32_t>(records.size()));
        p += 4;
        for (const auto& cl : records) {
            PutU32(img, p, static_cast<uint32_t>(cl.names.size()));
            PutU32(img, p + 4, w.TextOffset(cl.codeName));
            p += 8;
            for (size_t i = 0; i < cl.names.size(); ++i) {
                // The number of a local is its position in the record, the same number that VARI
                // takes from the first record naming it.
                PutU32(img, p, static_cast<uint32_t>(i));
                PutU32(img, p + 4, w.TextOffset(cl.names[i]));
                p += 8;
            }
        }
    }

private:
    uint32_t m_at = 0;
};

// ------------------------------------------------------------------------------------------
// SCPT, GLOB, OPTN, raw
// ------------------------------------------------------------------------------------------
class ScptChunk : public ChunkBuilder {
public:
    ScptChunk() : ChunkBuilder("SCPT") {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& s : w.scripts)
            if (s) w.Intern(s->first);
    }
    // An empty script costs only its word in the offset table: three scripts with one of them
    // empty take 4 + 12 + 16 = 32 bytes.
    uint32_t Size(const GameDataWriter& w) const override {
        uint32_t n = 4 + 4 * static_cast<uint32_t>(w.scripts.size());
        for (const auto& s : w.scripts)
            if (s) n += 8;
        return n;
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const uint32_t count = static_cast<uint32_t>(w.scripts.size());
        PutU32(img, at, count);
        uint32_t r = at + 4 + 4 * count;
        for (uint32_t i = 0; i < count; ++i) {
            const auto& s = w.scripts[i];
            if (!s) {
                // The empty script keeps its index, and r does not move, so the next real record
                // follows the last one without a gap.
                PutU32(img, at + 4 + 4 * i, 0);
                continue;
            }
            PutU32(img, at + 4 + 4 * i, r);
            PutU32(img, r, w.TextOffsetOrZero(s->first));
            PutU32(img, r + 4, s->second);
            r += 8;
        }
    }
};

// Writes the list of code indices behind its count, in the order in which they were added.
class GlobChunk : public ChunkBuilder {
public:
    GlobChunk() : ChunkBuilder("GLOB") {}
    uint32_t Size(const GameDataWriter& w) const override { return 4 + 4 * static_cast<uint32_t>(w.globalInits.size()); }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        PutU32(img, at, static_cast<uint32_t>(w.globalInits.size()));
        for (size_t i = 0; i < w.globalInits.size(); ++i) PutU32(img, at + 4 + 4 * i, w.globalInits[i]);
    }
};

// Writes the options in one of two fixed headers, chosen by oldLayout, with the constants behind
// it as pairs of text offsets for name and value. Header words without a field here stay zero.
class OptnChunk : public ChunkBuilder {
public:
    OptnChunk() : ChunkBuilder("OPTN") {}
    void Prepare(GameDataWriter& w) override {
        for (const auto& c : w.m_optn.constants) {
            w.Intern(c.first);
            w.Intern(c.second);
        }
    }
    uint32_t Size(const GameDataWriter& w) const override {
        // The header ends right after the count of constants, which lies at 140 in the old layout
        // and at 60 in the other. The pairs therefore begin at 144 or 64, and the constantsAt
        // values in Emit must agree with this.
        return (w.m_optn.oldLayout ? 144 : 64) + 8 * static_cast<uint32_t>(w.m_optn.constants.size());
    }
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        const OptnFields& o = w.m_optn;
        uint32_t constantsAt;
        if (o.oldLayout) {
            PutU32(img, at + 4, o.storedSwitch);
            PutU32(img, at + 16, o.showCursor);
            PutU32(img, at + 32, o.colour);
            PutU32(img, at + 60, o.altEnter);
            PutU32(img, at + 88, o.pauseInactive);
            PutU32(img, at + 128, o.fatalErrors);
            PutU32(img, at + 140, static_cast<uint32_t>(o.constants.size()));
            constantsAt = at + 144;
        } else {
            PutU32(img, at, 0xFFFFFFFFu);
            PutU32(img, at + 4, o.version);
            PutU64(img, at + 8, o.flags);
            PutU32(img, at + 20, o.colour);
            PutU32(img, at + 60, static_cast<uint32_t>(o.constants.size()));
            constantsAt = at + 64;
        }
        for (size_t i = 0; i < o.constants.size(); ++i) {
            PutU32(img, constantsAt + 8 * i, w.TextOffsetOrZero(o.constants[i].first));
            PutU32(img, constantsAt + 8 * i + 4, w.TextOffsetOrZero(o.constants[i].second));
        }
    }
};

// Carries a payload of its own unchanged into the image, for a chunk whose bytes the caller has
// already laid out.
class RawChunk : public ChunkBuilder {
public:
    RawChunk(const std::string& tag, std::vector<uint8_t> payload) : ChunkBuilder(tag), m_payload(std::move(payload)) {}
    uint32_t Size(const GameDataWriter&) const override { return static_cast<uint32_t>(m_payload.size()); }
    void Emit(GameDataWriter&, std::vector<uint8_t>& img, uint32_t at) override {
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (!m_payload.empty()) std::memcpy(img.data() + at, m_payload.data(), m_payload.size());
    }

private:
    std::vector<uint8_t> m_payload;
};

// Returns null for a tag it does not know; SetChunkOrder turns that into a reported failure.
std::unique_ptr<ChunkBuilder> MakeChunk(const std::string& tag) {
    if (tag == "GEN8") return std::make_unique<Gen8Chunk>();
    if (tag == "STRG") return std::make_unique<StrgChunk>();
    if (tag == "CODE") return std::make_unique<CodeChunk>();
    if (tag == "VARI") return std::make_unique<VariChunk>();
    if (tag == "FUNC") return std::make_unique<FuncChunk>();
    if (tag == "SCPT") return std::make_unique<ScptChunk>();
    if (tag == "GLOB") return std::make_unique<GlobChunk>();
    if (tag == "OPTN") return std::make_unique<OptnChunk>();
    return nullptr;
}

}  // namespace

// Gives 0 for a text without a place and reports nothing. No real text lies at 0, so the caller
// can tell the two apart.
uint32_t GameDataLayout::StringOffset(const std::string& text) const {
    auto it = textOffsets.find(text);
    return it == textOffsets.end() ? 0 : it->second;
}

// OPTN is not in the default order; the first call of Options adds it.
GameDataWriter::GameDataWriter() { SetChunkOrder({"GEN8", "STRG", "CODE", "VARI", "SCPT", "GLOB", "FUNC"}); }
GameDataWriter::~GameDataWriter() = default;

// Returns the index of the text and appends it only if the index of known texts does not find it.
int32_t GameDataWriter::AddString(const std::string& text) {
    // A game of a million names must not take a walk of the list per name. A list that a test
    // shortened or rewrote is indexed again.
    if (m_stringsIndexed > strings.size()) {
        m_stringIndex.clear();
        m_stringsIndexed = 0;
    }
    // Indexes only what was added since the last call, including the text that call appended.
    // emplace keeps the first index when a text occurs twice, and null entries are passed over.
    for (; m_stringsIndexed < strings.size(); ++m_stringsIndexed)
        if (strings[m_stringsIndexed])
            m_stringIndex.emplace(*strings[m_stringsIndexed], static_cast<int32_t>(m_stringsIndexed));
    if (auto it = m_stringIndex.find(text); it != m_stringIndex.end()) {
        const auto& at = strings[static_cast<size_t>(it->second)];
        // The entry may have been rewritten since it was indexed, so its text is compared again.
        // On a mismatch the index is dropped and the search starts over; it cannot loop, because
        // the rebuilt index matches the list.
        if (at && *at == text) return it->second;
        m_stringIndex.clear();
        m_stringsIndexed = 0;
        return AddString(text);
    }
    strings.emplace_back(text);
    return static_cast<int32_t>(strings.size() - 1);
}

// Each call adds a new entry, since nulls are not indexed or shared.
int32_t GameDataWriter::AddNullString() {
    strings.emplace_back(std::nullopt);
    return static_cast<int32_t>(strings.size() - 1);
}

// An empty text gets no entry of its own from here.
void GameDataWriter::Intern(const std::string& text) {
    if (!text.empty()) AddString(text);
}

int GameDataWriter::AddBlock(const AsmProgram& program) {
    blocks.push_back({program.bytes, program.variables, program.functions});
    return static_cast<int>(blocks.size() - 1);
}

int GameDataWriter::AddBlock(const std::vector<uint8_t>& bytes) {
    blocks.push_back({bytes, {}, {}});
    return static_cast<int>(blocks.size() - 1);
}

int GameDataWriter::AddCode(const CodeSpec& entry) {
    codes.push_back(entry);
    return static_cast<int>(codes.size() - 1);
}

int GameDataWriter::AddCode(const std::string& name, const AsmProgram& program, uint16_t locals, uint16_t args,
                            uint16_t flags) {
    // One block serves all entries of the program. The name, locals, args and flags passed to this
    // method are used only when the program has no entries; otherwise each entry brings its own.
    int block = AddBlock(program);
    if (program.entries.empty()) return AddCode(CodeSpec{name, block, 0, locals, args, flags});
    int first = -1;
    for (const AsmEntry& e : program.entries) {
        int i = AddCode(CodeSpec{e.name, block, e.start, static_cast<uint16_t>(e.locals), static_cast<uint16_t>(e.args),
                                 static_cast<uint16_t>(e.flags)});
        if (first < 0) first = i;
    }
    // The other entries follow this index one by one, in the order of the program.
    return first;
}

void GameDataWriter::AddVariable(const std::string& name, uint32_t unread1, uint32_t unread2) {
    declaredVariables.push_back({name, {unread1, unread2}});
}

void GameDataWriter::AddFunction(const std::string& name) { declaredFunctions.push_back(name); }

int GameDataWriter::AddScript(const std::string& name, int codeIndex, bool constructor) {
    // The top bit marks a constructor and the rest is the code index: code 5 as a constructor is
    // stored as 0x80000005.
    scripts.emplace_back(std::make_pair(name, static_cast<uint32_t>(codeIndex) | (constructor ? 0x80000000u : 0u)));
    return static_cast<int>(scripts.size() - 1);
}

int GameDataWriter::AddEmptyScript() {
    scripts.emplace_back(std::nullopt);
    return static_cast<int>(scripts.size() - 1);
}

void GameDataWriter::AddGlobalInit(int codeIndex) { globalInits.push_back(static_cast<uint32_t>(codeIndex)); }

// A record given here replaces the one that CodeLocalsRecords would derive from the bytecode of
// that code.
void GameDataWriter::AddCodeLocals(const std::string& codeName, const std::vector<std::string>& localNames) {
    codeLocals.push_back({codeName, localNames});
}

// Tells whether the 8-byte instruction at the offset refers to a local. An offset without 8 bytes
// behind it gives false, so a reference outside the block counts as non-local.
bool GameDataWriter::IsLocalAccess(const std::vector<uint8_t>& bytes, uint32_t offset) {
    if (offset + 8 > bytes.size()) return false;
    uint32_t word = 0, ref = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    std::memcpy(&ref, bytes.data() + offset + 4, 4);
    const uint8_t opcode = static_cast<uint8_t>(word >> 24);
    if (opcode == VMO_PUSHLOC) return true;
    if (opcode != VMO_PUSH && opcode != VMO_POP) return false;
    // For a push or pop, the low part of the instruction holds the kind only if the reference word
    // has the first flag set and the second clear. Otherwise that number means something else and
    // must not be compared with the kind for locals.
    return (ref & (VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID)) == VMVAR_KIND_IN_WORD &&
           VMInstruction_Immediate(word) == VMKIND_LOCAL;
}

// Lists the distinct locals of one code in order of first use; the order matters, as positions
// become local numbers. A code or block index out of range gives an empty list.
std::vector<std::string> GameDataWriter::LocalsOfCode(size_t code) const {
    std::vector<std::string> names;
    if (code >= codes.size() || codes[code].block < 0 || static_cast<size_t>(codes[code].block) >= blocks.size())
        return names;
    const Block& block = blocks[codes[code].block];
    const uint32_t start = codes[code].start;
    // A code ends where the next one in the same block starts. In a block of 100 bytes with starts
    // at 0 and 40, the first covers bytes 0 to 39 and the second 40 to 99. Codes with the same
    // start share one range.
    uint32_t end = static_cast<uint32_t>(block.bytes.size());
    for (const CodeSpec& other : codes)
        if (other.block == codes[code].block && other.start > start) end = std::min(end, other.start);
    for (const AsmRef& r : block.variables)
        if (r.offset >= start && r.offset < end && IsLocalAccess(block.bytes, r.offset) &&
            std::find(names.begin(), names.end(), r.name) == names.end())
            names.push_back(r.name);
    return names;
}

// Records given through AddCodeLocals come first, then derived ones for codes that have locals but
// no record under their name. Prepare, Size and Link each call this anew, so codes, blocks and
// codeLocals must stay the same during a build.
std::vector<GameDataWriter::CodeLocalsRecord> GameDataWriter::CodeLocalsRecords() const {
    std::vector<CodeLocalsRecord> records;
    for (const auto& [name, locals] : codeLocals) records.push_back({name, locals});
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::string& name = codes[i].name;
        if (name.empty()) continue;
        bool known = false;
        for (const CodeLocalsRecord& r : records) known = known || r.codeName == name;
        if (known) continue;
        std::vector<std::string> locals = LocalsOfCode(i);
        if (!locals.empty()) records.push_back({name, std::move(locals)});
    }
    return records;
}

// The first call adds the chunk behind those already present, so an image holds OPTN only when
// options were asked for or the tag was in the order.
OptnFields& GameDataWriter::Options() {
    if (!m_hasOptn) {
        m_hasOptn = true;
        m_chunks.push_back(MakeChunk("OPTN"));
    }
    return m_optn;
}

void GameDataWriter::SetChunkOrder(const std::vector<std::string>& tags) {
    m_chunks.clear();
    // Cleared with the chunks, so that a later call of Options adds the chunk again if the new
    // order leaves it out. The option values themselves are kept.
    m_hasOptn = false;
    for (const std::string& tag : tags) {
        std::unique_ptr<ChunkBuilder> c = MakeChunk(tag);
        if (!c) {
            Writer_Fail("the writer has no builder for chunk " + tag);
            continue;
        }
        if (tag == "OPTN") m_hasOptn = true;
        m_chunks.push_back(std::move(c));
    }
}

// The chunk goes behind those present now; a later SetChunkOrder drops it along with the rest.
void GameDataWriter::AddRawChunk(const std::string& tag, const std::vector<uint8_t>& payload) {
    m_chunks.push_back(std::make_unique<RawChunk>(tag, payload));
}

void GameDataWriter::AddChunk(std::unique_ptr<ChunkBuilder> chunk) { m_chunks.push_back(std::move(chunk)); }

// Usable once STRG has been emitted in the current build. A missing text is a failure here, while
// StringOffset just answers 0.
uint32_t GameDataWriter::TextOffset(const std::string& text) const {
    auto it = m_textOffsets.find(text);
    if (it == m_textOffsets.end()) {
        Writer_Fail("text \"" + text + "\" has no place: is the STRG chunk in the order?");
        return 0;
    }
    return it->second;
}

std::vector<uint8_t> GameDataWriter::Build() {
    // All chunks prepare before the first Size is taken, because each may add strings and so
    // change the size of STRG.
    for (auto& c : m_chunks) c->Prepare(*this);
    // Offsets of texts must be known before any chunk refers to them, wherever STRG lies: a
    // dry layout finds STRG's place, which depends on sizes only.
    std::vector<uint32_t> at(m_chunks.size());
    // The first 8 bytes are the FORM tag and its size. Each place in at is that of a payload, 8
    // bytes past the chunk's own tag and size: if the first payload is 20 bytes long, it lies at
    // 16 and the second at 44.
    uint32_t pos = 8;
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        at[i] = pos + 8;
        pos += 8 + m_chunks[i]->Size(*this);
    }
    // No padding lies between chunks, so an Emit that writes more than its Size announced would
    // run into the next chunk. The zero fill supplies the gaps and padding that builders leave
    // out.
    std::vector<uint8_t> image(pos, 0);
    std::memcpy(image.data(), "FORM", 4);
    // The size of the form does not count its own tag and size word.
    PutU32(image, 4, pos - 8);
    m_textOffsets.clear();
    m_layout = GameDataLayout{};
    // Chunks that point into later chunks (sprites at texture-page entries) find them here.
    for (size_t i = 0; i < m_chunks.size(); ++i) m_layout.chunkPayload[m_chunks[i]->Tag()] = at[i];
    blockFileOffset.clear();
    for (size_t i = 0; i < m_chunks.size(); ++i)
        if (m_chunks[i]->Tag() == "STRG") m_chunks[i]->Emit(*this, image, at[i]);
    // CODE next, so that VARI and FUNC know where the instructions are.
    for (size_t i = 0; i < m_chunks.size(); ++i)
        if (m_chunks[i]->Tag() == "CODE") m_chunks[i]->Emit(*this, image, at[i]);
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        ChunkBuilder& c = *m_chunks[i];
        const std::string& tag = c.Tag();
        std::memcpy(image.data() + at[i] - 8, tag.data(), std::min<size_t>(4, tag.size()));
        // Size is asked a second time and must give what it gave for the layout, or the stored
        // length would not match the place of the next chunk.
        PutU32(image, at[i] - 4, c.Size(*this));
        if (tag != "STRG" && tag != "CODE") c.Emit(*this, image, at[i]);
        // Link can follow its Emit at once, since the bytecode it patches was written above. A
        // chunk of another type makes the cast null and is passed over.
        if (auto* v = dynamic_cast<VariChunk*>(&c)) v->Link(*this, image);
        if (auto* f = dynamic_cast<FuncChunk*>(&c)) f->Link(*this, image);
        m_layout.chunkPayload[tag] = at[i];
    }
    m_layout.textOffsets = m_textOffsets;
    // One entry for each string index, null strings included, so that a test can go from an index
    // to a place. Equal texts share the place of the first.
    for (const auto& s : strings) m_layout.stringText.push_back(s ? m_textOffsets[*s] : 0);
    m_layout.codeRecord = m_layoutCodeRecord;
    m_layout.codeBytecode = m_layoutCodeBytecode;
    return image;
}

// The tables point into the image instead of copying it, so the image must outlive their use. It
// must also be the one from the last Build, because m_layout describes only that.
void GameDataWriter::InstallCodeTables(const std::vector<uint8_t>& image) const {
    CodeGameTables t;
    t.data = image.data();
    t.dataSize = image.size();
    auto code = m_layout.chunkPayload.find("CODE");
    if (code != m_layout.chunkPayload.end()) {
        t.codeCount = static_cast<int32_t>(GetU32(image, code->second));
        // Skips the count word; the table of offsets follows it directly, as it does in STRG
        // below. If a chunk is absent, its fields keep their default values.
        t.codeOffsets = image.data() + code->second + 4;
    }
    t.laterLayout = LaterLayout();
    auto strg = m_layout.chunkPayload.find("STRG");
    if (strg != m_layout.chunkPayload.end()) {
        t.stringCount = static_cast<int32_t>(GetU32(image, strg->second));
        t.stringOffsets = image.data() + strg->second + 4;
    }
    g_CodeTables = t;
    // A new image can lie where the last one did: the records of its strings must not be taken
    // for this one's.
    Code_ForgetConstantStrings();
}

}  // namespace mbtest
