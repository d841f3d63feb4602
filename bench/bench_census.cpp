// The census of instruction forms: every form the loader takes, as compiled code writes it, timed
// on its own. The forms come from the interpreter's own lists (the opcode table, the data types,
// the instance kinds, the break sub-opcodes, the comparison codes, what each arithmetic type pair
// makes) crossed with the ways code hands them their operands: the instance scope of a variable,
// its array mode (none, 1-D, 2-D, nested), and the kind of a constant. A candidate the verifier
// refuses is no form and is left out.
//
// Each form is a snippet that leaves the stack as it found it (the operands it needs, the form,
// the drop of what it leaves), run in a loop in a game of its own: the game file is written with
// the test writer and played as any game is, so the loader links its names and preparation picks
// the fused forms it would pick in a game. The loop's count grows until the loop takes long
// enough beyond the game's fixed cost (start-up, load, end: the game played without passes); the
// CPU time of the thread that plays the game counts, the quickest of three plays is kept, and an
// empty loop's cost is taken off. The time given is the snippet's, operands included: the form
// as compiled code pays for it. A family is the forms of one operation; every form is given as a
// ratio to the fastest of its family, and those above twice it are marked.
//
//   bench_census [--family NAME]... [--match TEXT]  the table
//   bench_census --list                             the forms and their snippets, not run
//   bench_census --snippet "push.d 1;popz.d"        times the lines given, as a form
//   bench_census --write-empty PATH                 writes a game that only ends (start-up)
//   bench_census --check                            plays each form once, briefly: every form
//                                                   must load; those that raise are listed
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Interpreter/VM_Verify.h"
#include "Files/Code/Run/Code_Services.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench/QuietOutput.h"
#include "support/AsmGame.h"
#include "support/Assembler.h"
#include "support/GameRun.h"

namespace {

// Copies of the snippet in one pass of the loop: the loop's own test and step weigh little.
constexpr int kUnroll = 8;
// The CPU time the loop of a timed play takes (its game's start-up is taken off).
constexpr double kLoopSeconds = 0.03;

struct Form {
    std::string family;
    std::string name;
    std::string body;  // assembler lines; "{u}" stands for the copy's number (labels)
    std::string note;  // why the form costs what it does, where the generator knows
};

// ---- Operands ---------------------------------------------------------------------------------

// The data types a value on the stack may have, from the type table: those with stack data,
// less the debugger's strings (they live in a debugger block only).
std::vector<uint32_t> ValueTypes() {
    std::vector<uint32_t> types;
    for (uint32_t t = 0; t < 16; ++t)
        if (VMType_StackSize(t) > 0 && t != VMT_DEBUGSTRING) types.push_back(t);
    return types;
}

std::string Suffix(uint32_t type) { return VMType_Suffix(type); }
std::string Letter(uint32_t type) { return Suffix(type).substr(1); }

// A way of putting a value of a type on the stack: its lines and its name in the census.
struct Operand {
    std::string lines;
    std::string kind;
};

// The constant kinds of a type: an int32 comes as a 4-byte operand, as the immediate of push.i
// or as push.e; a variable as a local; the others as their one constant form.
std::vector<Operand> OperandsOf(uint32_t type, int value) {
    const std::string v = std::to_string(value);
    switch (type) {
    case VMT_INT:
        return {{"push.i " + v, "w4"}, {"push.i.e " + v, "imm"}, {"push.e " + v, "e"}};
    case VMT_VARIABLE: return {{"push.l.v $" + std::string(value == 3 ? "lthree" : "lv") + "$", "local"}};
    case VMT_STRING: return {{"push.s \"ab\"", "const"}};
    case VMT_BOOL: return {{"push.b true", "const"}};
    default: return {{"push" + Suffix(type) + " " + v, "const"}};
    }
}
Operand FirstOperand(uint32_t type, int value) {
    const std::vector<Operand> all = OperandsOf(type, value);
    return type == VMT_INT ? all[1] : all[0];  // an int32 left operand as compiled code pushes it
}

std::string Popz(uint32_t type) { return "popz" + Suffix(type); }

// ---- The families -----------------------------------------------------------------------------

struct Opcode {
    uint8_t byte;
    const char* text;
};
constexpr Opcode kOpcodes[] = {
#define CENSUS_OPCODE(name, byte, text) {byte, text},
    VM_OPCODES(CENSUS_OPCODE)
#undef CENSUS_OPCODE
};

bool IsString(uint32_t t) { return t == VMT_STRING; }

// Two-operand arithmetic and bitwise operators over every type pair that combines.
void Arithmetic(const Opcode& op, std::vector<Form>* out) {
    for (uint32_t right : ValueTypes())
        for (uint32_t left : ValueTypes()) {
            const VMArithEffect effect = VM_ArithEffect(VMInstruction_Make(op.byte, right, left));
            if (effect.fails) continue;
            const Operand l = FirstOperand(left, 7);
            for (const Operand& r : OperandsOf(right, 3)) {
                Form f;
                f.family = op.text;
                f.name = std::string(op.text) + "." + Letter(right) + "." + Letter(left) + "  right:" + r.kind;
                f.body = l.lines + "\n" + r.lines + "\n" + op.text + "." + Letter(right) + "." + Letter(left) +
                         "\n" + Popz(static_cast<uint32_t>(effect.result));
                if (IsString(left) || IsString(right)) f.note = "makes a string";
                out->push_back(f);
            }
        }
}

void Unary(const Opcode& op, std::vector<Form>* out) {
    for (uint32_t t : ValueTypes()) {
        const VMArithEffect effect = VM_ArithEffect(VMInstruction_Make(op.byte, t, t));
        if (effect.result < 0 || effect.fails) continue;
        Form f;
        f.family = op.text;
        f.name = std::string(op.text) + Suffix(t) + Suffix(t);
        f.body = FirstOperand(t, 3).lines + "\n" + op.text + Suffix(t) + Suffix(t) + "\n" +
                 Popz(static_cast<uint32_t>(effect.result));
        out->push_back(f);
    }
}

// Comparisons as compiled code uses them, with the bf on the result: every type pair under "lt",
// every comparison code over two variables.
void Compare(const Opcode& op, std::vector<Form>* out) {
    auto add = [&](uint32_t right, uint32_t left, int code, const Operand& r) {
        Form f;
        f.family = op.text;
        f.name = std::string("set.") + Letter(right) + "." + Letter(left) + " cmp=" + std::to_string(code) +
                 "  right:" + r.kind;
        f.body = FirstOperand(left, 7).lines + "\n" + r.lines + "\nset." + Letter(right) + "." + Letter(left) +
                 " cmp=" + std::to_string(code) + "\nbf c{u}\nc{u}:";
        if (IsString(left) || IsString(right)) f.note = "compares texts";
        out->push_back(f);
    };
    for (uint32_t right : ValueTypes())
        for (uint32_t left : ValueTypes())
            for (const Operand& r : OperandsOf(right, 3)) add(right, left, VMCMP_LT, r);
    for (int code = VMCMP_LE; code <= VMCMP_STRICT_NE; ++code)
        add(VMT_VARIABLE, VMT_VARIABLE, code, OperandsOf(VMT_VARIABLE, 3)[0]);
}

void Convert(const Opcode& op, std::vector<Form>* out) {
    for (uint32_t from : ValueTypes()) {
        const Operand x = FirstOperand(from, 3);
        for (uint32_t to : ValueTypes()) {
            Form f;
            f.family = op.text;
            f.name = std::string(op.text) + Suffix(from) + Suffix(to);
            f.body = x.lines + "\n" + f.name + "\n" + Popz(to);
            out->push_back(f);
        }
        Form truth;
        truth.family = op.text;
        truth.name = std::string(op.text) + Suffix(from) + ".b truth";
        truth.body = x.lines + "\n" + truth.name + "\npopz.i";
        out->push_back(truth);
    }
}

// Constants: every type push carries in its operand (an int32 also as push.e), and the
// immediate of push.i.
void PushConstant(const Opcode& op, std::vector<Form>* out) {
    auto add = [&](const std::string& lines, uint32_t type, const std::string& note = "") {
        out->push_back({"push constant", lines.substr(0, lines.find(' ')), lines + "\n" + Popz(type), note});
    };
    if (op.byte == VMO_PUSHI) return add("push.i.e 3", VMT_INT);
    for (uint32_t t : ValueTypes()) {
        if (t == VMT_VARIABLE) continue;  // the variable pushes below
        for (const Operand& o : OperandsOf(t, 3))
            if (o.lines.rfind("push.i.e", 0) != 0) add(o.lines, t, t == VMT_STRING ? "a text's reference" : "");
    }
}

// ---- Variables --------------------------------------------------------------------------------

// How a scope is named: the lines in front of the access (a holder, an id, a kind on the stack),
// the kind as the assembler writes it, and the names of its number, 1-D and 2-D arrays there.
struct Scope {
    std::string name;
    std::string before;
    std::string kind;
    std::string number, array1, array2;
};

// The scopes of the instance kinds, from the kind table; a kind the generator makes no operand
// for gets none and is reported so.
bool ScopeOfKind(int kind, std::vector<Scope>* out) {
    switch (kind) {
    case VMKIND_SELF: out->push_back({"self", "", "self", "$sv$", "$sa1$", "$sa2$"}); return true;
    case VMKIND_OTHER: out->push_back({"other", "", "other", "$sv$", "$sa1$", "$sa2$"}); return true;
    case VMKIND_ALL: out->push_back({"all", "", "all", "$sv$", "$sa1$", "$sa2$"}); return true;
    case VMKIND_GLOBAL: out->push_back({"global", "", "global", "$gv$", "$ga1$", "$ga2$"}); return true;
    case VMKIND_BUILTIN: out->push_back({"builtin", "", "builtin", "$argument0$", "", ""}); return true;
    case VMKIND_LOCAL: out->push_back({"local", "", "local", "$lv$", "$la1$", "$la2$"}); return true;
    case VMKIND_STACK_HOLDER:
        out->push_back({"holder(instance)", "push.l.v $li$", "holder", "$sv$", "$sa1$", "$sa2$"});
        out->push_back({"holder(struct)", "push.l.v $ls$", "holder", "$sv$", "$sa1$", "$sa2$"});
        out->push_back({"stacktop(struct)", "push.l.v $ls$\npush.i.e -9", "stack", "$sv$", "$sa1$", "$sa2$"});
        return true;
    case VMKIND_ARGUMENT: out->push_back({"arg", "", "arg", "#0", "", ""}); return true;
    case VMKIND_BUILTIN_ARGUMENT:
        out->push_back({"bargs", "", "bargs", "$argument0$", "$argument$", ""});
        return true;
    case VMKIND_STATIC: out->push_back({"static", "", "static", "$st$", "$sta1$", "$sta2$"}); return true;
    default: return false;
    }
}

std::vector<Scope> Scopes(std::vector<int>* unmade) {
    std::vector<Scope> scopes;
    for (int kind = VMKIND_SELF; kind >= VMKIND_STATIC; --kind)
        if (!ScopeOfKind(kind, &scopes)) unmade->push_back(kind);
    // Kinds that are not constants of the table: an object's index, an instance's id popped as
    // the kind, and the constant kinds of self, a local and global pushed as the kind.
    scopes.push_back({"object index", "", "0", "$sv$", "$sa1$", "$sa2$"});
    scopes.push_back({"stacktop(id)", "push.l.v $li$\nconv.v.i", "stack", "$sv$", "$sa1$", "$sa2$"});
    scopes.push_back({"stacktop(self)", "push.i.e -1", "stack", "$sv$", "$sa1$", "$sa2$"});
    scopes.push_back({"stacktop(local)", "push.i.e -7", "stack", "$lv$", "$la1$", "$la2$"});
    scopes.push_back({"stacktop(global)", "push.i.e -5", "stack", "$gv$", "$ga1$", "$ga2$"});
    return scopes;
}

// The index kinds: a constant, or a local holding a real made an int32 (a loop's counter).
const Operand kIndexes[] = {{"push.i.e 1", "const"}, {"push.l.v $lone$\nconv.v.i", "local"}};
const Operand kSecondIndexes[] = {{"push.i.e 2", "const"}, {"push.l.v $ltwo$\nconv.v.i", "local"}};

std::string Join(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& p : parts)
        if (!p.empty()) text += (text.empty() ? "" : "\n") + p;
    return text;
}

void Variables(const Opcode& op, const std::vector<Scope>& scopes, std::vector<Form>* out) {
    const bool read = VMInstruction_Operation(static_cast<uint32_t>(op.byte) << 24) == VMOP_PUSH;
    // A family for each array mode: an element costs its array's lookup besides the variable's.
    const std::string family = read ? "push variable" : "pop variable";
    auto add = [&](const std::string& name, const std::string& body, const std::string& note = "") {
        std::string mode;
        for (const char* m : {" 1-D", " 2-D", " nested"})
            if (name.find(m) != std::string::npos) mode = m;
        out->push_back({family + mode, name, body, note});
    };
    const std::string value = "push.l.v $lthree$";
    for (const Scope& s : scopes) {
        const std::string k = s.kind;
        if (read) {
            add("push.v " + s.name, Join({s.before, "push.v " + k + " " + s.number, "popz.v"}));
        } else {
            add("pop.v.v " + s.name, Join({value, s.before, "pop.v.v " + k + " " + s.number}));
        }
        for (int ix = 0; ix < 2; ++ix) {
            const Operand& i = kIndexes[ix];
            const Operand& j = kSecondIndexes[ix];
            const std::string tag = " index:" + i.kind;
            if (!s.array1.empty()) {
                if (read)
                    add("push.v " + s.name + " 1-D" + tag,
                        Join({s.before, i.lines, "push.v " + k + " " + s.array1 + " []", "popz.v"}));
                else
                    add("pop.v.v " + s.name + " 1-D" + tag,
                        Join({value, s.before, i.lines, "pop.v.v " + k + " " + s.array1 + " []"}));
            }
            if (s.array2.empty()) continue;
            if (read) {
                add("push.v " + s.name + " 2-D" + tag,
                    Join({s.before, i.lines, "push.v " + k + " " + s.array2 + " []", j.lines, "pushaf", "popz.v"}));
                add("push.v " + s.name + " nested" + tag,
                    Join({s.before, "push.v " + k + " " + s.array2, i.lines, "pushaf", j.lines, "pushaf", "popz.v"}));
            } else {
                add("pop.v.v " + s.name + " 2-D" + tag,
                    Join({value, s.before, i.lines, "push.v " + k + " " + s.array2 + " +wr", j.lines, "popaf"}));
                add("pop.v.v " + s.name + " nested" + tag,
                    Join({value, s.before, "push.v " + k + " " + s.array2, i.lines, "chkindex", "pushac", j.lines,
                          "chkindex", "popaf"}));
            }
        }
    }
    if (read) return;
    // A value of another type stored, the value pushed first (x = 0), and the compound
    // assignment's form that finds its value on top of the kind and the index (a[i] += 1).
    for (uint32_t t : ValueTypes()) {
        if (t == VMT_VARIABLE) continue;
        const Operand v = FirstOperand(t, 3);
        add("pop.v" + Suffix(t) + " local", Join({v.lines, "pop.v" + Suffix(t) + " local $lw$"}));
        add("pop.v" + Suffix(t) + " self", Join({v.lines, "pop.v" + Suffix(t) + " self $sw$"}));
    }
    add("pop.i.v stacktop(local) 1-D",
        Join({"push.i.e -7", "push.i.e 1", "dup.i 1", "push.v stack $la1$ []", "pop.i.v stack $la1$ []"}),
        "with its read (a[i] = a[i])");
}

// The pushes that name their scope by their opcode (push.l, push.g, push.b).
void FastPush(const Opcode& op, std::vector<Form>* out) {
    const std::string text = op.text;
    const std::string var = text == "push.l" ? "$lv$" : text == "push.g" ? "$gv$" : "$argument0$";
    out->push_back({"push variable", text + ".v " + var, text + ".v " + var + "\npopz.v", ""});
}

void Duplicate(const Opcode& op, std::vector<Form>* out) {
    for (uint32_t t : ValueTypes())
        for (int n = 0; n < 2; ++n) {
            const Operand x = FirstOperand(t, 3);
            std::string body;
            for (int i = 0; i <= n; ++i) body += x.lines + "\n";
            body += std::string(op.text) + Suffix(t) + " " + std::to_string(n);
            for (int i = 0; i < 2 * (n + 1); ++i) body += "\n" + Popz(t);
            out->push_back({op.text, std::string(op.text) + Suffix(t) + " " + std::to_string(n), body, ""});
        }
}

void Discard(const Opcode& op, std::vector<Form>* out) {
    for (uint32_t t : ValueTypes()) {
        const Operand x = FirstOperand(t, 3);
        out->push_back({op.text, std::string(op.text) + Suffix(t), x.lines + "\n" + Popz(t), ""});
    }
}

void Branch(const Opcode& op, std::vector<Form>* out) {
    const std::string text = op.text;
    const std::string before = text == "b" ? "" : text == "bt" ? "push.i.e 0\n" : "push.i.e 1\n";
    out->push_back({"branch", text + " (not taken)", before + text + " j{u}\nj{u}:", ""});
}

// Calls: scripts of zero to five arguments, built-ins of one to three, a method value.
void Calls(const Opcode& op, std::vector<Form>* out) {
    const std::string arg = "push.l.v $lthree$\n";
    if (op.byte == VMO_CALL) {
        for (int n = 0; n <= 5; ++n) {
            std::string body;
            for (int i = 0; i < n; ++i) body += arg;
            body += "call.i qel_Script_leaf" + std::to_string(n) + " " + std::to_string(n) + "\npopz.v";
            out->push_back({"call script", "call.i script args=" + std::to_string(n), body, ""});
        }
        for (const char* script : {"qel_Script_bargs3", "qel_Script_argarr3"}) {
            std::string body = arg + arg + arg + "call.i " + script + " 3\npopz.v";
            out->push_back({"call script", std::string("call.i ") + (script + 11) + " args=3", body,
                            "reads its arguments through the built-ins"});
        }
        const std::pair<const char*, int> builtins[] = {{"abs", 1}, {"max", 2}, {"clamp", 3}};
        for (auto [name, n] : builtins) {
            std::string body;
            for (int i = 0; i < n; ++i) body += arg;
            body += "call.i " + std::string(name) + " " + std::to_string(n) + "\npopz.v";
            out->push_back({"call builtin", "call.i " + std::string(name) + " args=" + std::to_string(n), body, ""});
        }
    } else {
        out->push_back({"call value", "call.v method args=1",
                        arg + "push.l.v $ls$\ndup.v 0\npush.v holder $m$\ncall.v 1\npopz.v", ""});
    }
}

void Environment(const Opcode& op, std::vector<Form>* out) {
    if (op.byte != VMO_PUSHENV) return;  // popenv closes each of them
    out->push_back({"pushenv", "pushenv struct", "push.l.v $ls$\npushenv e{u} struct\nw{u}:\ne{u}: popenv w{u}", ""});
    out->push_back({"pushenv", "pushenv instance", "push.l.v $li$\nconv.v.i\npushenv e{u}\nw{u}:\ne{u}: popenv w{u}",
                    ""});
}

// The break sub-opcodes that stand alone (the array ones are timed with the variables).
void Breaks(std::vector<Form>* out) {
    for (int sub = VMBRK_LOWEST; sub <= 0; ++sub) {
        const std::string name = VMBreakOp_Name(sub);
        if (sub == VMBRK_CHKINDEX) out->push_back({"break", name, "push.i.e 1\nchkindex\npopz.i", ""});
        if (sub == VMBRK_ISNULLISH) out->push_back({"break", name, "push.l.v $lv$\nisnullish\npopz.i\npopz.v", ""});
        if (sub == VMBRK_ISSTATICOK) out->push_back({"break", name, "isstaticok\npopz.i", ""});
        if (sub == VMBRK_PUSHREF) out->push_back({"break", name, "pushref fn:qel_Script_leaf0\npopz.v", ""});
    }
}

std::vector<Form> Candidates(std::vector<int>* unmadeKinds) {
    std::vector<Form> forms;
    const std::vector<Scope> scopes = Scopes(unmadeKinds);
    for (const Opcode& op : kOpcodes) {
        switch (VMInstruction_Operation(static_cast<uint32_t>(op.byte) << 24)) {
        case VMOP_MUL:
        case VMOP_DIV:
        case VMOP_REM:
        case VMOP_MOD:
        case VMOP_ADD:
        case VMOP_SUB:
        case VMOP_AND:
        case VMOP_OR:
        case VMOP_XOR:
        case VMOP_SHL:
        case VMOP_SHR: Arithmetic(op, &forms); break;
        case VMOP_NEG:
        case VMOP_NOT: Unary(op, &forms); break;
        case VMOP_SET: Compare(op, &forms); break;
        case VMOP_CONV: Convert(op, &forms); break;
        case VMOP_PUSH:
            if (op.byte == VMO_PUSH) {
                PushConstant(op, &forms);
                Variables(op, scopes, &forms);
            }
            break;
        case VMOP_PUSHI: PushConstant(op, &forms); break;
        case VMOP_POP:
            if (op.byte == VMO_POP) Variables(op, scopes, &forms);
            break;
        case VMOP_PUSHLOC:
        case VMOP_PUSHGLB:
        case VMOP_PUSHBLTN: FastPush(op, &forms); break;
        case VMOP_DUP: Duplicate(op, &forms); break;
        case VMOP_POPZ: Discard(op, &forms); break;
        case VMOP_B:
        case VMOP_BT:
        case VMOP_BF: Branch(op, &forms); break;
        case VMOP_CALL: Calls(op, &forms); break;
        case VMOP_PUSHENV: Environment(op, &forms); break;
        case VMOP_BREAK: Breaks(&forms); break;
        default: break;  // ret, exit, popenv: inside the calls and pushenv forms
        }
    }
    return forms;
}

// ---- The loader's word on a snippet -----------------------------------------------------------

std::string Copies(const std::string& body, int copies) {
    std::string text;
    for (int c = 0; c < copies; ++c) {
        std::string one = body;
        for (size_t at; (at = one.find("{u}")) != std::string::npos;) one.replace(at, 3, std::to_string(c));
        text += one + "\n";
    }
    return text;
}

// Why the verifier refuses the snippet run in a loop (as the timing loop runs it), or "".
std::string Refusal(const Form& f) {
    mbtest::AsmStringList strings;
    mbtest::AsmProgram code;
    std::string error;
    if (!mbtest::Assemble("top:\n" + Copies(f.body, 1) + "b top\n", strings, &code, &error)) return "assembler: " + error;
    const int32_t length = static_cast<int32_t>(code.bytes.size());
    std::vector<int32_t> offsets(static_cast<size_t>(length / 4 + 1), -1);
    int32_t count = 0;
    for (int32_t at = 0; at < length; at += VMInstruction_Length(code.bytes.data(), at)) offsets[at / 4] = count++;
    offsets.back() = count;
    VMVerifiedCode verified(count);
    char reason[256] = {};
    if (!verified.VerifyEntry(code.bytes.data(), length, offsets.data(), 0, reason, sizeof reason)) return reason;
    return "";
}

// ---- The game of a form -----------------------------------------------------------------------

// The values the snippets find: a number, a 1-D array of four and a 2-D array of 4 x 4 in each
// scope that holds arrays; the struct held by the local "ls" holds them as self does.
std::string Arrays(const std::string& kind, const std::string& one, const std::string& two) {
    std::string t = "call.i @@NewQELArray@@ 0\npop.v.v " + kind + " $" + one + "$\n";
    for (int j = 0; j < 4; ++j)
        t += "push.d 1.5\nconv.d.v\npush.i.e " + std::to_string(j) + "\npop.v.v " + kind + " $" + one + "$ []\n";
    t += "call.i @@NewQELArray@@ 0\npop.v.v " + kind + " $" + two + "$\n";
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t += "push.d 1.5\nconv.d.v\npush.i.e " + std::to_string(i) + "\npush.v " + kind + " $" + two +
                 "$ +wr\npush.i.e " + std::to_string(j) + "\npopaf\n";
    return t;
}

std::string Number(const std::string& kind, const std::string& name, const char* value) {
    return std::string("push.d ") + value + "\nconv.d.v\npop.v.v " + kind + " $" + name + "$\n";
}

std::string Helpers() {
    std::string t;
    for (int n = 0; n <= 5; ++n) {
        t += "== qel_Script_leaf" + std::to_string(n) + " args=" + std::to_string(n) + "\n";
        t += n == 0 ? "push.i.e 0\nconv.i.v\nret.v\n" : "push.v arg #" + std::to_string(n - 1) + "\nret.v\n";
    }
    t += "== qel_Script_bargs3 args=3\npush.v bargs $argument2$\nret.v\n";
    t += "== qel_Script_argarr3 args=3\npush.i.e 2\npush.v bargs $argument$ []\nret.v\n";
    t += "== qel_Script_Rec args=0 constructor\n" + Number("self", "sv", "5") + Arrays("self", "sa1", "sa2") +
         "pushref fn:qel_Script_leaf1\npush.i.e -1\nconv.i.v\ncall.i method 2\npop.v.v self $m$\nexit.i\n";
    return t;
}

std::string Program(const Form& f) {
    std::string t = Helpers();
    // The rounds asked for are kept apart first: forms write the arguments.
    t += "== qel_Script_main args=1\npush.v bargs $argument0$\npop.v.v local $q_k$\n";
    t += "isstaticok\nbt q_statics\n" + Number("static", "st", "5") + Arrays("static", "sta1", "sta2") +
         "setstatic\nq_statics:\n";
    t += Number("local", "lv", "5") + Number("local", "lthree", "3") + Number("local", "lone", "1") +
         Number("local", "ltwo", "2") + Number("local", "lw", "0") + Number("self", "sv", "5") +
         Number("self", "sw", "0") + Number("global", "gv", "5");
    t += Arrays("local", "la1", "la2") + Arrays("self", "sa1", "sa2") + Arrays("global", "ga1", "ga2");
    t += "push.v builtin $id$\npop.v.v local $li$\n";
    t += "pushref fn:qel_Script_Rec\ncall.i @@NewQELObject@@ 1\npop.v.v local $ls$\n";
    t += "q_loop:\npush.l.v $q_k$\npush.i.e 0\nset.i.v gt\nbf q_done\n";
    t += Copies(f.body, kUnroll);
    t += "push.l.v $q_k$\npush.i.e 1\nsub.i.v\npop.v.v local $q_k$\nb q_loop\n";
    t += "q_done:\npush.i.e 0\nconv.i.v\nret.v\n";
    return t;
}

int Instructions(const std::string& body) {
    int n = 0;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.find(' ') > colon && line.rfind("pushref", 0) != 0)
            line = line.substr(colon + 1);
        if (line.find_first_not_of(' ') != std::string::npos) ++n;
        start = end + 1;
    }
    return n;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One play of the form's game with that many passes of its loop: the CPU time of this thread,
// which runs the game (start-up, load and end included), or -1 with the reason in *why.
double PlayOnce(const Form& f, int64_t rounds, std::string* why) {
    const std::vector<uint8_t> image = mbtest::BuildAsmGame("census", Program(f), rounds);
    mbtest::GameRunResult r;
    double seconds = 0;
    {
        QuietOutput quiet;
        const double start = ThreadSeconds();
        // Sound plays no part in a form: without it, no audio threads start and stop per game.
        r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(1).NoWindow().Arg("-noaudio"));
        seconds = ThreadSeconds() - start;
    }
    if (r.exitCode == 0 && r.dialogs.empty() && r.DebugMessages("> result ").size() == 1) return seconds;
    *why = !r.dialogs.empty() ? r.dialogs[0] : "no result (exit code " + std::to_string(r.exitCode) + ")";
    for (char& c : *why)
        if (c == '\n' || c == '\r') c = ' ';
    // An error dialog: what its frame of hashes holds after the event's name.
    const size_t from = why->find("obj_bench:");
    if (from != std::string::npos) {
        const size_t to = why->find("###", from);
        *why = why->substr(from + 10, to == std::string::npos ? std::string::npos : to - from - 10);
    }
    while (!why->empty() && why->front() == ' ') why->erase(0, 1);
    while (!why->empty() && why->back() == ' ') why->pop_back();
    if (why->size() > 160) why->resize(160);
    return -1;
}

// A game's fixed cost (start-up, load, end): a play of the empty loop without passes, the
// quickest of three. Every form's game differs from it by its loop alone.
double FixedSeconds() {
    const Form empty{"", "", "", ""};
    std::string why;
    double least = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double s = PlayOnce(empty, 0, &why);
        if (s < 0) {
            std::fprintf(stderr, "bench_census: the empty game does not run: %s\n", why.c_str());
            std::exit(1);
        }
        least = std::min(least, s);
    }
    return least;
}

// Nanoseconds per pass of the loop, or -1 with the reason in *why. The passes grow until they
// take a good part of kLoopSeconds beyond the fixed cost, are then scaled to take it, and that
// play is taken three times, the quickest kept: a shared machine only ever makes a run slower.
double Play(const Form& f, double fixed, std::string* why) {
    int64_t rounds = 2048;
    double spent = 0;
    for (;;) {
        spent = PlayOnce(f, rounds, why);
        if (spent < 0) return -1;
        if (spent - fixed >= kLoopSeconds / 10 || rounds > (int64_t{1} << 40)) break;
        rounds *= 16;
    }
    rounds = std::max<int64_t>(rounds, static_cast<int64_t>(rounds * kLoopSeconds / std::max(spent - fixed, 1e-6)));
    double least = 1e300;
    for (int i = 0; i < 3; ++i) {
        spent = PlayOnce(f, rounds, why);
        if (spent < 0) return -1;
        least = std::min(least, spent);
    }
    spent = least;
    return (spent - fixed) * 1e9 / static_cast<double>(rounds);
}

struct Row {
    const Form* form = nullptr;
    double ns = 0;  // of the snippet, less the loop's share
    int instructions = 0;
    std::string why;  // set when it did not run
};

bool Wanted(const Form& f, const std::vector<std::string>& families, const std::vector<std::string>& matches) {
    if (!families.empty() && std::find(families.begin(), families.end(), f.family) == families.end()) return false;
    for (const std::string& m : matches)
        if (f.name.find(m) == std::string::npos) return false;
    return true;
}

// A game that does nothing but end: what start-up and teardown cost on their own.
int WriteEmpty(const char* path) {
    const std::vector<uint8_t> image =
        mbtest::BuildAsmGame("empty", "== qel_Script_main args=1\npush.i.e 0\nconv.i.v\nret.v\n", 0);
    std::FILE* out = std::fopen(path, "wb");
    const bool written = out != nullptr && std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (out != nullptr && std::fclose(out) != 0) return 1;
    if (!written) std::fprintf(stderr, "bench_census: cannot write %s\n", path);
    return written ? 0 : 1;
}

int Main(int argc, char** argv) {
    std::vector<std::string> families, matches;
    std::string snippet;
    bool list = false, check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list") list = true;
        else if (a == "--check") check = true;
        else if (a == "--family" && i + 1 < argc) families.push_back(argv[++i]);
        else if (a == "--match" && i + 1 < argc) matches.push_back(argv[++i]);
        else if (a == "--snippet" && i + 1 < argc) snippet = argv[++i];
        else if (a == "--write-empty" && i + 1 < argc) return WriteEmpty(argv[++i]);
        else if (a.rfind("--benchmark", 0) == 0) continue;  // bench/run.sh hands every program these
        else {
            std::fprintf(stderr, "usage: bench_census [--list | --check] [--family NAME]... [--match TEXT]... "
                                 "[--snippet LINES] | --write-empty PATH\n");
            return 2;
        }
    }
    std::vector<int> unmade;
    std::vector<Form> candidates = Candidates(&unmade);
    if (!snippet.empty()) {
        std::replace(snippet.begin(), snippet.end(), ';', '\n');
        candidates = {{"snippet", "(given)", snippet, ""}};
    }
    std::vector<Form> forms;
    int refused = 0;
    for (const Form& f : candidates) {
        if (!Wanted(f, families, matches)) continue;
        const std::string why = Refusal(f);
        if (why.empty()) {
            forms.push_back(f);
        } else {
            ++refused;
            if (list) std::printf("refused  %-16s %-40s %s\n", f.family.c_str(), f.name.c_str(), why.c_str());
        }
    }
    std::printf("census: %zu forms, %d candidates the verifier refuses; instance kinds without an operand:",
                forms.size(), refused);
    for (int k : unmade) std::printf(" %d", k);
    std::printf("\n");
    if (list) {
        for (const Form& f : forms) {
            std::string body = f.body;
            std::replace(body.begin(), body.end(), '\n', ';');
            std::printf("%-16s %-44s %s\n", f.family.c_str(), f.name.c_str(), body.c_str());
        }
        return 0;
    }

    const Form empty{"", "(empty loop)", "", ""};
    std::string why;
    const double fixed = check ? 0 : FixedSeconds();
    const double loop = check ? 0 : Play(empty, fixed, &why);
    if (loop < 0) {
        std::fprintf(stderr, "bench_census: the empty loop does not run: %s\n", why.c_str());
        return 1;
    }
    std::vector<Row> rows;
    int failed = 0, raised = 0;
    for (const Form& f : forms) {
        Row row;
        row.form = &f;
        row.instructions = Instructions(f.body);
        if (std::getenv("CENSUS_TRACE") != nullptr) std::fprintf(stderr, "%s\n", f.name.c_str());
        const double ns = check ? PlayOnce(f, 1, &row.why) : Play(f, fixed, &row.why);
        if (ns < 0) {
            // A form the loader refuses is the generator's fault; one that raises is the form's.
            const bool refusedAtLoad = row.why.find("Invalid code") != std::string::npos ||
                                       row.why.rfind("no result", 0) == 0;
            ++(refusedAtLoad ? failed : raised);
            if (check || refusedAtLoad)
                std::printf("%s  %-16s %-44s %s\n", refusedAtLoad ? "FAILED" : "raises", f.family.c_str(),
                            f.name.c_str(), row.why.c_str());
        } else {
            row.ns = std::max(0.0, (ns - loop) / kUnroll);
        }
        rows.push_back(row);
    }
    if (check) {
        // A family none of whose forms runs says the game around them is wrong, not the forms.
        std::map<std::string, int> running;
        for (const Row& r : rows) running[r.form->family] += r.why.empty() ? 1 : 0;
        int dead = 0;
        for (const auto& [family, count] : running)
            if (count == 0) {
                std::printf("FAILED  no form of the family %s runs\n", family.c_str());
                ++dead;
            }
        std::printf("checked %zu forms: %d do not load, %d raise\n", forms.size(), failed, raised);
        return failed == 0 && dead == 0 ? 0 : 1;
    }

    // The fastest form of each family that ran; a snippet cheaper than a tenth of a nanosecond
    // is below what the clock tells apart.
    std::map<std::string, double> fastest;
    for (const Row& r : rows)
        if (r.why.empty()) {
            double& best = fastest.try_emplace(r.form->family, 1e300).first->second;
            best = std::min(best, std::max(r.ns, 0.1));
        }
    std::printf("empty loop: %.2f ns a pass of %d copies\n", loop, kUnroll);
    std::printf("%-16s %-46s %5s %9s %8s %7s\n", "family", "form", "instr", "ns/form", "ns/instr", "ratio");
    int slow = 0;
    for (const Row& r : rows) {
        if (!r.why.empty()) {
            std::printf("%-16s %-46s %5d %9s %8s %7s  raises: %s\n", r.form->family.c_str(), r.form->name.c_str(),
                        r.instructions, "-", "-", "-", r.why.c_str());
            continue;
        }
        const double ratio = std::max(r.ns, 0.1) / fastest[r.form->family];
        const bool over = ratio > 2.0;
        slow += over;
        std::printf("%-16s %-46s %5d %9.2f %8.2f %7.2f%s%s%s\n", r.form->family.c_str(), r.form->name.c_str(),
                    r.instructions, r.ns, r.ns / r.instructions, ratio, over ? "  >2x" : "",
                    r.form->note.empty() ? "" : "  ", r.form->note.c_str());
    }
    std::printf("%zu forms timed, %d above twice their family's fastest, %d raise\n", rows.size() - raised, slow,
                raised);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // As the runner's own entry point does: without the pools every small block is a C-heap block.
    Thread_MarkMain();
    MemoryManager::Init();
    Code_InstallServices();
    return Main(argc, argv);
}
