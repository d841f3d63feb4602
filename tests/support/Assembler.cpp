/*
 * Translates assembly text into instruction words, operand bytes and lists of names for a loader
 * to link. Each line is cut into tokens; leading labels are recorded and the rest becomes a
 * directive or an instruction, whose mnemonic picks the opcode and whose opcode decides how the
 * remaining tokens are read. The whole source is walked twice, first to learn label offsets and
 * then to produce the final output, so both walks must emit the same number of bytes. Names and
 * strings go through the caller's resolver, and errors travel as an exception that is turned into
 * a message at the outer call.
 */
#include "Assembler.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Interpreter/VM_Instruction.h"
#include "WriterFailure.h"

namespace mbtest {

// Gives equal texts the same index by a linear search, so "a", "b", "a" yield 0, 1, 0. The two
// passes of the assembler depend on this: the second request for a string finds the entry made by
// the first instead of adding another.
int32_t AsmStringList::String(const std::string& text) {
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == text) return static_cast<int32_t>(i);
    strings.push_back(text);
    return static_cast<int32_t>(strings.size() - 1);
}

namespace {

// Stays inside this file: Fail throws it, Run adds the line number, and Assemble catches it and
// returns false.
struct AsmError {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw AsmError{message}; }

// Splits a line into tokens; a double-quoted string (with escapes) is one token that keeps its
// quotes so that it can be told apart from a bare word.
std::vector<std::string> Tokenize(const std::string& line) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        // A "//" starts a comment only where a token would begin, while ';' also ends a bare word.
        // So "a;b" gives the token "a", but "a//b" stays one word.
        if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) break;
        if (c == '"') {
            std::string token = "\"";
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                // The backslash and the character after it are copied undecoded, so an escaped
                // quote does not close the string. Unescape relies on finding these pairs intact.
                if (d == '\\' && i < line.size()) {
                    token += d;
                    token += line[i++];
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    token += d;
                }
            }
            if (!closed) Fail("unterminated string");
            token += '"';
            tokens.push_back(token);
            continue;
        }
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ',' &&
               line[i] != ';')
            ++i;
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::string Unescape(const std::string& quoted) {
    std::string out;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = quoted[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'x': {
            if (i + 2 >= quoted.size()) Fail("bad \\x escape");
            // Two hex digits make one byte: \x41 becomes 'A'.
            out += static_cast<char>(std::strtol(quoted.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        }
        default: out += e; break;
        }
    }
    return out;
}

// Succeeds only if the whole text is a number, so callers can use it to tell numbers from names:
// "12abc" is refused. Hex takes no sign, since "-0x10" is read as decimal and stops at the 'x'. A
// 64-bit hex value wraps into the signed result, so 0xFFFFFFFFFFFFFFFF gives -1. On failure the
// output is left alone.
bool ParseInt(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    // The conversion functions set errno on a range error but do not clear it, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const char* s = text.c_str();
    long long v;
    // Values written in hex may use the full unsigned 32/64-bit range.
    if ((s[0] == '0' && (s[1] == 'x' || s[1] == 'X')))
        v = static_cast<long long>(std::strtoull(s, &end, 16));
    else
        v = std::strtoll(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE) return false;
    *value = v;
    return true;
}

int64_t NeedInt(const std::string& text, const char* what) {
    int64_t v;
    if (!ParseInt(text, &v)) Fail(std::string("expected ") + what + ", got '" + text + "'");
    return v;
}

double NeedDouble(const std::string& text) {
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    // from_chars does not accept a leading '+', so it is skipped here. Unlike strtod it ignores
    // the locale, which keeps '.' as the decimal point.
    if (!text.empty() && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) Fail("expected a number, got '" + text + "'");
    return v;
}

// The position in the table is the type number itself, so the order must not change: "d" is 0, "i"
// is 2, "v" is 5. The type "e" is 15 and lies outside the run. The result is -1 for text that is
// no type.
int TypeOfSuffix(const std::string& s) {
    static const char* const kNames[] = {"d", "f", "i", "l", "b", "v", "s", "ds", "~", "u"};
    for (int t = 0; t < 10; ++t)
        if (s == kNames[t]) return t;
    if (s == "e") return 15;
    return -1;
}

struct OpcodeName {
    const char* name;
    uint8_t opcode;
};
// Names may share a beginning or repeat, since MatchMnemonic tries each row and collects those
// that fit. "call" is listed twice on purpose, and Instruction chooses between the two by the
// number of arguments.
constexpr OpcodeName kOpcodes[] = {
    {"popv", VMO_POPV},   {"conv", VMO_CONV},     {"mul", VMO_MUL},        {"div", VMO_DIV},
    {"rem", VMO_REM},     {"mod", VMO_MOD},       {"add", VMO_ADD},        {"sub", VMO_SUB},
    {"and", VMO_AND},     {"or", VMO_OR},         {"xor", VMO_XOR},        {"neg", VMO_NEG},
    {"not", VMO_NOT},     {"shl", VMO_SHL},       {"shr", VMO_SHR},        {"set", VMO_SET},
    {"pop", VMO_POP},     {"pushv", VMO_PUSHV},   {"push.i", VMO_PUSHI},   {"dup", VMO_DUP},
    {"call", VMO_CALLV},  {"ret", VMO_RET},       {"exit", VMO_EXIT},      {"popz", VMO_POPZ},
    {"b", VMO_B},         {"bt", VMO_BT},         {"bf", VMO_BF},          {"pushenv", VMO_PUSHENV},
    {"popenv", VMO_POPENV}, {"push", VMO_PUSH},   {"push.l", VMO_PUSHLOC}, {"push.g", VMO_PUSHGLB},
    {"push.b", VMO_PUSHBLTN}, {"call", VMO_CALL},
};

struct Candidate {
    uint8_t opcode;
    int t1 = 0;
    int t2 = 0;
};

// Returns the rows whose name and number of type suffixes both fit the token. The suffix count
// settles cases such as "push.i", which is a name in the table and can also be read as "push" with
// the type i. An empty result means an unknown mnemonic.
std::vector<Candidate> MatchMnemonic(const std::string& token) {
    std::vector<Candidate> found;
    for (const OpcodeName& op : kOpcodes) {
        size_t n = std::strlen(op.name);
        if (token.compare(0, n, op.name) != 0) continue;
        // The name must end at the end of the token or at a dot; otherwise "pop" would also match
        // "popz.v".
        if (token.size() != n && token[n] != '.') continue;
        std::vector<int> types;
        bool ok = true;
        size_t p = n;
        // p stands on the dot before a suffix and q on the next dot or the end. For "conv.d.v", p
        // is 4 and then 6, which gives the types 0 and 5.
        while (p < token.size()) {
            size_t q = token.find('.', p + 1);
            if (q == std::string::npos) q = token.size();
            int t = TypeOfSuffix(token.substr(p + 1, q - p - 1));
            if (t < 0) ok = false;
            types.push_back(t);
            p = q;
        }
        if (!ok) continue;
        VMLayout layout = VMInstruction_Layout(static_cast<uint32_t>(op.opcode) << 24);
        size_t want = layout == VMLAYOUT_BRANCH ? 0 : layout == VMLAYOUT_ONE_TYPE ? 1 : 2;
        if (types.size() != want) continue;
        Candidate c{op.opcode};
        if (want >= 1) c.t1 = types[0];
        if (want == 2) c.t2 = types[1];
        found.push_back(c);
    }
    return found;
}

int32_t InstanceKind(const std::string& text) {
    static const std::pair<const char*, int> kKinds[] = {
        {"self", VMKIND_SELF},       {"other", VMKIND_OTHER},     {"all", VMKIND_ALL},
        {"noone", VMKIND_NOONE},     {"global", VMKIND_GLOBAL},   {"builtin", VMKIND_BUILTIN},
        {"local", VMKIND_LOCAL},     {"localself", VMKIND_LOCAL_OR_SELF},
        {"holder", VMKIND_STACK_HOLDER}, {"container", VMKIND_STACK_CONTAINER},
        {"target", VMKIND_TARGET},   {"target2", VMKIND_TARGET2}, {"arg", VMKIND_ARGUMENT},
        {"unset", VMKIND_UNSET},     {"bargs", VMKIND_BUILTIN_ARGUMENT}, {"static", VMKIND_STATIC},
    };
    for (auto& [name, kind] : kKinds)
        if (text == name) return kind;
    int64_t v = NeedInt(text, "an instance kind");
    // The range covers both the signed and the unsigned reading of 16 bits, because callers keep
    // just the low half: -1 and 65535 are both stored as 0xFFFF.
    if (v < -32768 || v > 65535) Fail("instance kind out of range: " + text);
    return static_cast<int32_t>(v);
}

class Assembler {
public:
    Assembler(AsmResolver& resolver, AsmProgram* out) : m_resolver(resolver), m_out(out) {}

    void Run(const std::string& source) {
        std::vector<std::string> lines;
        size_t start = 0;
        // With <= an empty source still counts as one line, and text that ends in a newline gets a
        // last empty line. "exit.i\n" therefore gives two entries in lineOffsets.
        while (start <= source.size()) {
            size_t end = source.find('\n', start);
            if (end == std::string::npos) end = source.size();
            lines.push_back(source.substr(start, end - start));
            start = end + 1;
        }
        // Labels first, so that branches may point forward: a dry pass computes offsets only.
        for (int pass = 0; pass < 2; ++pass) {
            m_final = pass == 1;
            // The labels are the one output kept between the passes, since the second pass reads
            // what the first one found. Everything else is rebuilt from nothing.
            m_out->bytes.clear();
            m_out->variables.clear();
            m_out->functions.clear();
            m_out->entries.clear();
            m_out->lineOffsets.clear();
            for (size_t i = 0; i < lines.size(); ++i) {
                m_line = static_cast<int>(i + 1);
                try {
                    Line(lines[i]);
                } catch (const AsmError& e) {
                    throw AsmError{"line " + std::to_string(m_line) + ": " + e.message};
                }
            }
        }
    }

private:
    // Byte offset at which the next word will be placed. Labels, entries and references are all
    // measured this way from the start of the block.
    uint32_t Here() const { return static_cast<uint32_t>(m_out->bytes.size()); }

    void Emit32(uint32_t w) {
        // Low byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) m_out->bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    void Emit64(uint64_t w) {
        for (int i = 0; i < 8; ++i) m_out->bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }

    void Line(const std::string& text) {
        std::vector<std::string> tok = Tokenize(text);
        // Stays -1 for a line without code: a blank one, a comment, a label on its own or an
        // .entry.
        int32_t lineOffset = -1;
        // Leading labels.
        while (!tok.empty() && tok[0].size() > 1 && tok[0].back() == ':' && tok[0][0] != '"') {
            std::string name = tok[0].substr(0, tok[0].size() - 1);
            // Defined in the first pass only. The table outlives that pass, so doing this again
            // would report each label as defined twice. Several labels may stand before one
            // instruction and then share its offset.
            if (!m_final) {
                if (m_out->labels.count(name)) Fail("label defined twice: " + name);
                m_out->labels[name] = Here();
            }
            tok.erase(tok.begin());
        }
        if (!tok.empty()) {
            lineOffset = static_cast<int32_t>(Here());
            if (tok[0] == ".entry")
                Entry(tok), lineOffset = -1;
            else if (tok[0] == ".word")
                for (size_t i = 1; i < tok.size(); ++i) Emit32(static_cast<uint32_t>(NeedInt(tok[i], "a word")));
            else
                Instruction(tok);
        }
        // Pushed once per source line, even an empty one, so that element i belongs to line i + 1.
        m_out->lineOffsets.push_back(lineOffset);
    }

    void Entry(const std::vector<std::string>& tok) {
        if (tok.size() < 2) Fail(".entry needs a name");
        AsmEntry e;
        e.name = tok[1];
        // An entry begins at the next instruction emitted, so the directive must stand before the
        // first line of its function. It emits no bytes itself.
        e.start = Here();
        for (size_t i = 2; i < tok.size(); ++i) {
            const std::string& t = tok[i];
            size_t eq = t.find('=');
            if (eq == std::string::npos) Fail("expected key=value, got '" + t + "'");
            std::string key = t.substr(0, eq);
            int32_t v = static_cast<int32_t>(NeedInt(t.substr(eq + 1), "a number"));
            if (key == "locals") e.locals = v;
            else if (key == "args") e.args = v;
            else if (key == "flags") e.flags = v;
            else Fail("unknown .entry field " + key);
        }
        m_out->entries.push_back(e);
    }

    // Word offset from `from` to the branch target: a label or a signed word count.
    int32_t BranchField(const std::string& target, uint32_t from) {
        int64_t v;
        // Numbers are tried first, so a label whose name is all digits cannot be reached by a
        // branch; it would be taken as a word count.
        if (ParseInt(target, &v)) return static_cast<int32_t>(v);
        auto it = m_out->labels.find(target);
        if (it == m_out->labels.end()) {
            if (m_final) Fail("unknown label " + target);
            // In the first pass a label further down is not known yet. Any value will do, because
            // the branch word has the same size whatever it holds and the second pass writes the
            // true distance.
            return 0;
        }
        // Counted from the start of the branch itself, not from the instruction after it. A branch
        // at byte 20 to a label at byte 8 gives -12 bytes, or -3 words.
        int64_t bytes = static_cast<int64_t>(it->second) - from;
        if (bytes % 4 != 0) Fail("label not on a word boundary: " + target);
        return static_cast<int32_t>(bytes / 4);
    }

    // Variable reference operand: VAR then optional flags. Returns the word; records a reference
    // when the name is left to the loader.
    uint32_t VariableWord(const std::vector<std::string>& args, size_t& i, uint32_t flags, uint32_t at) {
        if (i >= args.size()) Fail("missing variable");
        const std::string& v = args[i++];
        uint32_t slot = 0;
        if (v.size() >= 2 && v.front() == '#') {
            slot = static_cast<uint32_t>(NeedInt(v.substr(1), "a slot id"));
        } else if (v.size() >= 3 && v.front() == '$' && v.back() == '$') {
            std::string name = v.substr(1, v.size() - 2);
            std::optional<int32_t> id = m_resolver.Variable(name);
            // A name the resolver knows is written as its id at once. Otherwise the slot stays 0
            // and the reference goes to the list for the loader.
            if (id) slot = static_cast<uint32_t>(*id);
            else if (m_final) m_out->variables.push_back({at, name});
        } else {
            Fail("expected $name$ or #slot, got '" + v + "'");
        }
        // Flags apply from left to right. "vflags=" replaces all that came before it, defaults
        // included, while flags written after it still change the new value.
        for (; i < args.size(); ++i) {
            const std::string& f = args[i];
            if (f == "[]") flags &= ~VMVAR_NO_INDEX;
            else if (f == "+wr") flags |= VMVAR_WRITE;
            else if (f == "+id") flags |= VMVAR_KIND_IS_ID;
            else if (f.rfind("vflags=", 0) == 0) flags = static_cast<uint32_t>(NeedInt(f.substr(7), "flags")) & 0xF8000000u;
            else break;
        }
        // The top five bits hold flags and the slot is masked to its own field, so a large slot
        // number cannot alter the flags.
        return (flags & 0xF8000000u) | (slot & VMVAR_SLOT_MASK);
    }

    void Instruction(std::vector<std::string> tok) {
        // Field overrides apply to any instruction; take them out first.
        std::optional<int64_t> imm, t1o, t2o;
        for (size_t i = 1; i < tok.size();) {
            const std::string& t = tok[i];
            auto take = [&](const char* key, std::optional<int64_t>& slot) {
                size_t n = std::strlen(key);
                if (t.compare(0, n, key) != 0) return false;
                slot = NeedInt(t.substr(n), key);
                return true;
            };
            if (take("imm=", imm) || take("t1=", t1o) || take("t2=", t2o))
                tok.erase(tok.begin() + static_cast<long>(i));
            else
                ++i;
        }
        const uint32_t at = Here();
        std::vector<std::string> args(tok.begin() + 1, tok.end());
        size_t ai = 0;
        uint32_t word = 0;
        // Operand bytes wait here because they follow the instruction word, and that word is not
        // final until the overrides at the end have been applied.
        std::vector<uint8_t> operand;
        auto put32 = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k) operand.push_back(static_cast<uint8_t>(v >> (8 * k)));
        };
        auto put64 = [&](uint64_t v) {
            for (int k = 0; k < 8; ++k) operand.push_back(static_cast<uint8_t>(v >> (8 * k)));
        };

        const std::string& m = tok[0];
        // Break sub-opcodes run from 0 downwards, so 1 can stand for "not of that family".
        int32_t sub = 1;  // break sub-opcode when this is a break-family mnemonic
        for (int s = 0; s >= VMBRK_LOWEST; --s)
            if (m == VMBreakOp_Name(s)) sub = s;
        if (sub <= 0) {
            // An explicit number replaces the sub-opcode before the next test, so a pushref
            // written by its number still gets its operand.
            if (sub == VMBRK_BREAK && ai < args.size()) sub = static_cast<int32_t>(NeedInt(args[ai++], "a sub-opcode"));
            if (sub == VMBRK_PUSHREF) {
                if (ai >= args.size()) Fail("pushref needs an operand");
                const std::string& a = args[ai++];
                uint32_t value = 0;
                size_t colon = a.find(':');
                // Tested before the general colon form, since "fn:name" holds a colon too. A
                // resolved function gets 5 in the top byte: id 12 becomes 0x0500000C.
                if (a.rfind("fn:", 0) == 0) {
                    std::string name = a.substr(3);
                    std::optional<int32_t> id = m_resolver.Function(name);
                    if (id) value = static_cast<uint32_t>(*id) | 0x05000000u;
                    else if (m_final) m_out->functions.push_back({at, name});
                } else if (colon != std::string::npos) {
                    // The type goes in the top byte and the index in the low 24 bits, so "1:7"
                    // becomes 0x01000007.
                    value = (static_cast<uint32_t>(NeedInt(a.substr(0, colon), "a type")) << 24) |
                            (static_cast<uint32_t>(NeedInt(a.substr(colon + 1), "an index")) & 0xFFFFFF);
                } else {
                    value = static_cast<uint32_t>(NeedInt(a, "an operand"));
                }
                word = VMInstruction_Make(VMO_BREAK, VMT_INT, 0, sub) | VMI_OPERAND_BIT;
                put32(value);
            } else {
                word = VMInstruction_Make(VMO_BREAK, VMT_IMMEDIATE, 0, sub);
            }
        } else {
            std::vector<Candidate> cands = MatchMnemonic(m);
            if (cands.empty()) Fail("unknown mnemonic '" + m + "'");
            Candidate c = cands[0];
            if (cands.size() > 1) {
                // Only "call" is written two ways: with a callee operand (0xD9) or without (0x99).
                size_t plain = 0;
                for (const std::string& a : args) plain += a != "" ? 1 : 0;
                // A callee and an argument count make two arguments, as in "call.i f 1"; "call.v
                // 1" has the count alone. The overrides were removed earlier, so they do not
                // disturb this count.
                c.opcode = plain >= 2 ? VMO_CALL : VMO_CALLV;
            }
            word = VMInstruction_Make(c.opcode, static_cast<uint32_t>(c.t1), static_cast<uint32_t>(c.t2), 0);
            Operands(c, args, ai, word, put32, put64, at);
        }
        // Each operand reader advances ai past what it used, so whatever is left was not
        // understood.
        if (ai < args.size()) Fail("unexpected '" + args[ai] + "'");
        // Overrides come last and win over what the operands encoded. They replace bits 0 to 15,
        // 16 to 19 and 20 to 23: "t2=3" puts 0x00300000 into the word.
        if (imm) word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(*imm) & 0xFFFF);
        if (t1o) word = (word & ~0x000F0000u) | ((static_cast<uint32_t>(*t1o) & 0xF) << 16);
        if (t2o) word = (word & ~0x00F00000u) | ((static_cast<uint32_t>(*t2o) & 0xF) << 20);
        Emit32(word);
        m_out->bytes.insert(m_out->bytes.end(), operand.begin(), operand.end());
    }

    template <typename Put32, typename Put64>
    void Operands(const Candidate& c, const std::vector<std::string>& args, size_t& ai, uint32_t& word, Put32 put32,
                  Put64 put64, uint32_t at) {
        auto setImm = [&](int32_t v) { word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(v) & 0xFFFF); };
        auto setMode = [&](uint32_t mode) { word |= (mode & VMI_MODE_MASK) << VMI_MODE_SHIFT; };
        auto next = [&](const char* what) -> const std::string& {
            if (ai >= args.size()) Fail(std::string("missing ") + what);
            return args[ai++];
        };
        switch (c.opcode) {
        case VMO_MUL: case VMO_DIV: case VMO_REM: case VMO_MOD: case VMO_ADD: case VMO_SUB:
        case VMO_AND: case VMO_OR: case VMO_XOR: case VMO_NEG: case VMO_NOT: case VMO_SHL: case VMO_SHR:
            for (; ai < args.size(); ++ai) {
                const std::string& a = args[ai];
                if (a == "typed") setMode(VMMODE_TYPED);
                else if (a == "dyn") setMode(VMMODE_DYNAMIC);
                else if (a == "num") setMode(VMMODE_NUMERIC);
                else if (a.rfind("mode=", 0) == 0) setMode(static_cast<uint32_t>(NeedInt(a.substr(5), "a mode")));
                else if (a == "unsigned" && c.opcode == VMO_SHR) word |= VMI_SHR_UNSIGNED;
                else break;
            }
            break;
        case VMO_SET: {
            static const char* const kCmp[] = {"",    "lt",  "le",  "eq", "ne",  "ge",  "gt",  "jlt",
                                               "jgt", "jle", "jge", "in", "leq", "lne", "seq", "sne"};
            const std::string& a = next("a comparison");
            int code = -1;
            // The comparison code is the index in the table: "lt" is 1, "eq" is 3. Index 0 is an
            // empty filler and is left out of the search.
            for (int k = 1; k < 16; ++k)
                if (a == kCmp[k]) code = k;
            if (code < 0 && a.rfind("cmp=", 0) == 0) code = static_cast<int>(NeedInt(a.substr(4), "a comparison code"));
            if (code < 0) Fail("unknown comparison '" + a + "'");
            setMode(static_cast<uint32_t>(code));
            break;
        }
        case VMO_CONV:
            if (ai < args.size()) {
                const std::string& a = args[ai];
                // Accepted for clarity in the source; it sets no mode bits.
                if (a == "typed") ++ai;
                else if (a == "truth") setMode(VMCONV_TRUTH), ++ai;
                else if (a == "num") setMode(VMCONV_NUMBER), ++ai;
                else if (a.rfind("mode=", 0) == 0) setMode(static_cast<uint32_t>(NeedInt(a.substr(5), "a mode"))), ++ai;
            }
            break;
        case VMO_POPV:
        case VMO_PUSHV:
            setImm(InstanceKind(next("an instance kind")));
            break;
        case VMO_POP:
            word |= VMI_OPERAND_BIT;
            // Without operand bytes (the stack shuffle) the immediate comes from imm=.
            if (VMType_Size(static_cast<uint32_t>(c.t1)) > 0) {
                // Must run before the next line: Kind notes whether the kind was "stack", and
                // KindFlags reads that note.
                setImm(Kind(next("an instance kind")));
                put32(VariableWord(args, ai, KindFlags(), at));
            }
            break;
        case VMO_PUSH:
            word |= VMI_OPERAND_BIT;
            PushOperand(c.t1, args, ai, word, put32, put64, at);
            break;
        case VMO_PUSHLOC: case VMO_PUSHGLB: case VMO_PUSHBLTN:
            word |= VMI_OPERAND_BIT;
            // No instance kind is written for these opcodes, so the flags are fixed here and not
            // taken from KindFlags.
            if (VMType_Size(static_cast<uint32_t>(c.t1)) == 4)
                put32(VariableWord(args, ai, VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD, at));
            break;
        case VMO_PUSHI: {
            int64_t v = NeedInt(next("a value"), "a value");
            // Negative values and unsigned 16-bit ones are both allowed and share their encodings:
            // -1 and 65535 both store 0xFFFF.
            if (v < -32768 || v > 65535) Fail("push.i value does not fit 16 bits");
            setImm(static_cast<int32_t>(v));
            break;
        }
        case VMO_DUP:
            if (ai < args.size() && args[ai] == "swap") {
                ++ai;
                uint32_t cc = static_cast<uint32_t>(NeedInt(next("a count"), "a count"));
                uint32_t dd = static_cast<uint32_t>(NeedInt(next("a count"), "a count"));
                // The first count fills the low 11 bits and the second the 4 above them: "swap 2
                // 1" gives 0x802 besides the swap flag. A count of -1 turns into a huge unsigned
                // number and is refused here.
                if (cc > 0x7FF || dd > 0xF) Fail("swap counts out of range");
                setImm(static_cast<int32_t>(VMI_DUP_SWAP | (dd << 11) | cc));
            } else {
                // Without an argument the count is 0.
                uint32_t n = ai < args.size() ? static_cast<uint32_t>(NeedInt(args[ai++], "a count")) : 0;
                if (n > 0x7FFF) Fail("dup count out of range");
                setImm(static_cast<int32_t>(n));
            }
            break;
        case VMO_CALL: {
            word |= VMI_OPERAND_BIT;
            const std::string& f = next("a function");
            int64_t id;
            // An 8-byte operand takes a numeric id only; names are looked up for the other types.
            if (VMType_Size(static_cast<uint32_t>(c.t1)) == 8) {
                put64(static_cast<uint64_t>(NeedInt(f, "a function id")));
            } else if (ParseInt(f, &id)) {
                put32(static_cast<uint32_t>(id));
            } else {
                std::optional<int32_t> r = m_resolver.Function(f);
                if (!r && m_final) m_out->functions.push_back({at, f});
                // For an unresolved name, 0 holds the place of the id. It is written in both
                // passes, so that the labels behind it keep their offsets.
                if (VMType_Size(static_cast<uint32_t>(c.t1)) == 4) put32(r ? static_cast<uint32_t>(*r) : 0u);
            }
            setImm(static_cast<int32_t>(NeedInt(next("an argument count"), "an argument count")));
            break;
        }
        case VMO_CALLV:
            setImm(static_cast<int32_t>(NeedInt(next("an argument count"), "an argument count")));
            break;
        case VMO_RET: case VMO_EXIT: case VMO_POPZ:
            break;
        case VMO_B: case VMO_BT: case VMO_BF: case VMO_PUSHENV: case VMO_POPENV: {
            const std::string& target = next("a branch target");
            // "drop" is no label but a special form without a distance, so it leaves before the
            // branch field is worked out.
            if (c.opcode == VMO_POPENV && target == "drop") {
                word |= 0x00F00000u;
                break;
            }
            int32_t field = BranchField(target, at);
            if (field < VMI_BRANCH_FIELD_MIN || field > VMI_BRANCH_FIELD_MAX) Fail("branch out of range");
            // Builds a fresh word and discards the one passed in, so the "struct" bit has to be
            // added after it.
            word = VMInstruction_MakeBranch(c.opcode, field);
            if (c.opcode == VMO_PUSHENV && ai < args.size() && args[ai] == "struct") {
                ++ai;
                word |= 0x00800000u;
            }
            break;
        }
        default:
            Fail("unhandled opcode");
        }
    }

    // Instance kind of a variable access; "stack" leaves the kind to be popped.
    int32_t Kind(const std::string& text) {
        m_kindInWord = text != "stack";
        return m_kindInWord ? InstanceKind(text) : 0;
    }
    // Reference flags before the explicit ones: no array index, and the kind in the word unless
    // it is popped.
    uint32_t KindFlags() const { return VMVAR_NO_INDEX | (m_kindInWord ? VMVAR_KIND_IN_WORD : 0u); }

    template <typename Put32, typename Put64>
    void PushOperand(int t, const std::vector<std::string>& args, size_t& ai, uint32_t& word, Put32 put32,
                     Put64 put64, uint32_t at) {
        auto next = [&](const char* what) -> const std::string& {
            if (ai >= args.size()) Fail(std::string("missing ") + what);
            return args[ai++];
        };
        switch (t) {
        case VMT_DOUBLE: {
            double d = NeedDouble(next("a number"));
            uint64_t bits;
            // Copies the bit pattern without converting the value: 1.0 becomes 0x3FF0000000000000,
            // and put64 writes its low byte first.
            std::memcpy(&bits, &d, 8);
            put64(bits);
            break;
        }
        case VMT_FLOAT: {
            // Parsed as a double and then rounded to float, so digits beyond float precision are
            // lost: 1.5 is exact, 0.1 is not.
            float f = static_cast<float>(NeedDouble(next("a number")));
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(bits);
            break;
        }
        case VMT_INT: put32(static_cast<uint32_t>(NeedInt(next("a number"), "an integer"))); break;
        case VMT_LONG: put64(static_cast<uint64_t>(NeedInt(next("a number"), "an integer"))); break;
        case VMT_BOOL: {
            const std::string& b = next("a bool");
            put32(b == "true" ? 1u : b == "false" ? 0u : static_cast<uint32_t>(NeedInt(b, "a bool")));
            break;
        }
        case VMT_VARIABLE:
            // The kind goes into the low half of the instruction word and the variable into the
            // operand. This comes first because KindFlags depends on it.
            word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(Kind(next("an instance kind"))) & 0xFFFF);
            put32(VariableWord(args, ai, KindFlags(), at));
            break;
        case VMT_STRING: {
            const std::string& s = next("a string");
            // A quoted text becomes an index given by the resolver, which is asked again in the
            // second pass; a bare number is used as the index directly.
            if (s.size() >= 2 && s.front() == '"') put32(static_cast<uint32_t>(m_resolver.String(Unescape(s))));
            else put32(static_cast<uint32_t>(NeedInt(s, "a string index")));
            break;
        }
        case VMT_DEBUGSTRING: put32(static_cast<uint32_t>(NeedInt(next("a string index"), "an index"))); break;
        case VMT_IMMEDIATE: {
            int64_t v = NeedInt(next("a value"), "a value");
            if (v < -32768 || v > 65535) Fail("immediate does not fit 16 bits");
            // The value lives in the instruction word itself, so no operand bytes follow.
            word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(v) & 0xFFFF);
            break;
        }
        default:
            break;  // no operand bytes for the remaining types
        }
    }

    AsmResolver& m_resolver;
    AsmProgram* m_out;
    // True during the second pass, when an unknown label is an error and names left to the loader
    // are recorded.
    bool m_final = false;
    // Carries the answer of the last Kind call to KindFlags. It has meaning only within one
    // instruction.
    bool m_kindInWord = true;
    int m_line = 0;
};

}  // namespace

bool Assemble(const std::string& source, AsmResolver& resolver, AsmProgram* out, std::string* error) {
    *out = AsmProgram{};
    try {
        Assembler(resolver, out).Run(source);
    } catch (const AsmError& e) {
        if (error) *error = e.message;
        return false;
    }
    return true;
}

// With a null resolver the call uses a string list of its own, so string operands are numbered by
// first use within this source.
AsmProgram AssembleOrFail(const std::string& source, AsmResolver* resolver) {
    AsmStringList own;
    AsmProgram program;
    std::string error;
    if (!Assemble(source, resolver ? *resolver : own, &program, &error)) Writer_Fail("assembly failed: " + error);
    return program;
}

// Replaces {key} by what the callback returns for the key. If it returns nothing, the braces and
// the key are copied unchanged, and a '{' with no '}' after it is plain text. With n given as
// "12", "a{n}b" becomes "a12b".
std::string ReplaceBraced(const std::string& text,
                          const std::function<std::optional<std::string>(const std::string& key)>& value) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = text[i] == '{' ? text.find('}', i) : std::string::npos;
        if (end == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::optional<std::string> replaced = value(text.substr(i + 1, end - i - 1));
        out += replaced ? *replaced : text.substr(i, end - i + 1);
        // Continues behind the closing brace, so inserted text is not searched for keys again.
        i = end;
    }
    return out;
}

}  // namespace mbtest
