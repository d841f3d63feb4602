// Test-only bytecode assembler. It reads the disassembler's mnemonics and type suffixes, plus
// explicit fields for everything the disassembly leaves out, and produces the bytes of one code
// block with the references that the game-data writer turns into VARI/FUNC place chains.
//
// One instruction per line; ';' or "//" start a comment; "name:" defines a label (an instruction
// may follow on the same line).
//
//   .entry NAME [locals=N] [args=N] [flags=N]   a code entry starting here (blocks may be shared)
//   .word 0xC0020000 [...]                        raw 32-bit words (malformed-code tests)
//   add.i.v [typed|dyn|num|mode=N]                two-type arithmetic: mul div rem mod add sub
//                                                 and or xor neg not shl shr (shr also: unsigned)
//   set.d.d lt|le|eq|ne|ge|gt|jlt|jgt|jle|jge|in|leq|lne|seq|sne|cmp=N
//   conv.i.v [typed|truth|num|mode=N]
//   popv.v.v KIND                                 KIND: self other all noone global builtin local
//   pushv.v KIND                                    localself holder container target target2 arg
//                                                   unset bargs static, or a signed number
//   push.v KIND VAR [VFLAGS]                      variable push; KIND "stack": popped from the stack
//   pop.v.i KIND VAR [VFLAGS]                     variable pop (first type v: usual form, i: value
//                                                 first, e: stack shuffle with imm=)
//   push.l.v VAR | push.g.v VAR | push.b.v VAR    fast pushes; VAR as below
//       VAR: $name$ (slot id from the resolver, else a VARI reference) or #N (raw slot id)
//       VFLAGS: [] (array index popped), +wr (bit 28), +id (bit 30), vflags=0xN0000000 (raw)
//   push.d 1.5 | push.f 0.25 | push.i 70000 | push.l 1234567890123 | push.b true
//   push.s "text" (\n \t \\ \" \xHH) | push.ds 3 | push.e -5 | push.u
//   push.i.e -1                                   byte 0x84: 16-bit immediate pushed as int32
//   dup.v N | dup.i swap C D                      N is the field: N + 1 elements are copied
//   call.i NAME|ID ARGC                           byte 0xD9; NAME from the resolver, else a FUNC ref
//   call.v ARGC                                   byte 0x99: the callee comes from the stack
//   ret.v | exit.i | popz.v
//   b LABEL | bt LABEL | bf LABEL                 or a signed word offset: b -1
//   pushenv LABEL [struct] | popenv LABEL | popenv drop
//   break [N] | chkindex | pushaf | popaf | pushac | setowner | isstaticok | setstatic
//   savearef | restorearef | isnullish | pushref T:N | pushref fn:NAME | pushref 0xNNNNNNNN
//
// Every instruction also takes imm=N, t1=N and t2=N, which overwrite the immediate field and
// the type nibbles after everything else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mbtest {

// Gives the assembler the ids it can know; a name it cannot resolve stays a reference.
class AsmResolver {
public:
    virtual ~AsmResolver() = default;
    // Index of the text in the game's string table.
    virtual int32_t String(const std::string& text) = 0;
    // Slot id of a variable, or nothing to leave a reference for the data file's VARI chunk.
    virtual std::optional<int32_t> Variable(const std::string& name) { (void)name; return std::nullopt; }
    // Function index, or nothing to leave a reference for the data file's FUNC chunk.
    virtual std::optional<int32_t> Function(const std::string& name) { (void)name; return std::nullopt; }
};

// Resolves strings into its own list and leaves every name as a reference.
class AsmStringList : public AsmResolver {
public:
    int32_t String(const std::string& text) override;
    std::vector<std::string> strings;
};

// A name left for the loader: the instruction at `offset` carries it in the word at offset + 4.
struct AsmRef {
    uint32_t offset;
    std::string name;
};

struct AsmEntry {
    std::string name;
    uint32_t start = 0;
    int32_t locals = 0;
    int32_t args = 0;
    int32_t flags = 0;  // the three flag bits of the argument word
};

struct AsmProgram {
    std::vector<uint8_t> bytes;
    std::vector<AsmRef> variables;  // in code order
    std::vector<AsmRef> functions;  // in code order
    std::vector<AsmEntry> entries;  // from .entry lines
    std::map<std::string, uint32_t> labels;
    // Offset of the instruction that each source line produced (-1 for lines without one).
    std::vector<int32_t> lineOffsets;
};

// Assembles the text; on failure returns false with "line N: message" in *error.
bool Assemble(const std::string& source, AsmResolver& resolver, AsmProgram* out, std::string* error);

// Assembles with an AsmStringList, failing the current test on an error.
AsmProgram AssembleOrFail(const std::string& source, AsmResolver* resolver = nullptr);

// Replaces each "{key}" of the text by what value(key) gives; a key it gives nothing for stays as
// it stands, braces included (a format's own "{0}").
std::string ReplaceBraced(const std::string& text,
                          const std::function<std::optional<std::string>(const std::string& key)>& value);

}  // namespace mbtest
