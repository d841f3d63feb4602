// The interpreter's one-step forms of member updates through structs held by locals, of members
// of self and of globals, and of "with" over a struct element whose body is one member update.
// Each program runs twice: as
// written, and with a branch to the next line put in where the one-step form would start its
// second half, which makes preparation leave the instructions to their single forms. Both runs
// must leave the same members and result, and raise the same error at the same instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VMFailureHook.h"
#include "VMSplitFixture.h"
#include "GCFixture.h"
#include "support/Assembler.h"
#include "support/RuntimeNames.h"
#include "support/StringTable.h"
#include "support/ValueMakers.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Platform/MemoryManager.h"

namespace {

using MemberNames = mbtest::RuntimeNames;

using mbtest::g_failedAt;

std::string ErrorText(const RValue& value) {
    if (const char* text = RValue_GetText(&value)) return text;
    if (value.kind != VALUE_OBJECT || value.obj == nullptr || value.obj->properties == nullptr) return "<no text>";
    const RValue* message = value.obj->properties->Find(Variable_GetSlotId("message"));
    const char* text = message != nullptr ? RValue_GetText(message) : nullptr;
    return text != nullptr ? text : "<no text>";
}

// What a run leaves: the members of the structs it can reach, its result, its error.
struct Outcome {
    std::vector<std::string> members;
    std::string result;
    std::string error;
    std::string failedLine;  // the source line of the instruction that raised it
};

using mbtest::Describe;

class VMFastMembersTest : public mbtest::VMSplitFixture {
public:
    void SetUp() override {
        VMSplitFixture::SetUp();
        mbtest::InstallFailureHook();
        // A loaded game's global object: a slot array, kept by the collector.
        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        GlobalObject = AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);
    }
    void TearDown() override {
        mbtest::RemoveFailureHook();
        VMSplitFixture::TearDown();
    }

    int32_t Id(const std::string& name) { return *names.Variable(name); }

    void SetMember(CManagedObject* object, const std::string& name, RValue value, int32_t index = ARRAY_INDEX_NONE) {
        Variable_SetValue(object, Id(name), index, &value);
        RValue_Free(&value);
    }
    static RValue Real(double d) {
        RValue v{};
        v.val = d;
        v.kind = VALUE_REAL;
        return v;
    }
    static RValue Int(int32_t i) {
        RValue v{};
        v.v32 = i;
        v.kind = VALUE_INT32;
        return v;
    }
    static RValue Text(const char* text) {
        RValue v{};
        v.str = RefString_Create(text);
        v.kind = VALUE_STRING;
        return v;
    }
    static RValue Object(CManagedObject* o) {
        RValue v{};
        v.obj = o;
        v.kind = VALUE_OBJECT;
        return v;
    }

    // The world of one run: self has x, y, z and holds s and t (structs with the same members)
    // and a (an array of three such structs); the globals g and h and the local l hold numbers.
    // `shape` changes it before the run.
    struct World {
        CManagedObject* self;
        CManagedObject* s;
        CManagedObject* t;
        CManagedObject* elements[3];
    };
    World MakeWorld() {
        World w{};
        w.self = New();
        w.s = New();
        w.t = New();
        for (CManagedObject*& e : w.elements) e = New();
        double seed = 1.25;
        auto fill = [&](CManagedObject* o) {
            for (const char* m : {"x", "y", "z"}) {
                SetMember(o, m, Real(seed));
                seed = seed * 2 + 0.5;
            }
        };
        fill(w.s);
        fill(w.t);
        SetMember(GlobalObject, "g", Real(0.75));
        SetMember(GlobalObject, "h", Real(-2.5));
        GlobalObject->FindOrAddSlot(Id("h"))->flags = RVALUE_FLAG_ENUMERABLE;
        for (CManagedObject* e : w.elements) fill(e);
        fill(w.self);
        SetMember(w.self, "s", Object(w.s));
        SetMember(w.self, "t", Object(w.t));
        for (int i = 0; i < 3; ++i) SetMember(w.self, "a", Object(w.elements[i]), i);
        return w;
    }

    using Shape = void (*)(VMFastMembersTest&, World&);

    // Loads s, t and a into locals, then runs the body; "{SPLIT}" in the body is where the split
    // run branches to the next line.
    Outcome RunOnce(const std::string& body, bool split, Shape shape) {
        std::string text = body;
        for (size_t at; (at = text.find("{SPLIT}")) != std::string::npos;)
            text.replace(at, 7, split ? "b split" + std::to_string(at) + "\nsplit" + std::to_string(at) + ":" : "");
        const std::string source = "push.v self $s$\npop.v.v local $s$\npush.v self $t$\npop.v.v local $t$\n"
                                   "push.v self $a$\npop.v.v local $a$\npush.d 4.5\npop.v.d local $l$\n" +
                                   text;
        World w = MakeWorld();
        if (shape != nullptr) shape(*this, w);
        mbtest::AsmProgram program;
        CCode* code = Asm(source, &program);
        Outcome out;
        RValue result;
        RValue_SetUndefined(&result);
        g_failedAt = -1;
        try {
            // One argument, a real, for the updates by an argument.
            RValue argument = Real(0.5);
            VM_ExecuteCode(code, w.self, w.self, &result, nullptr, 1, &argument);
            out.result = Describe(result);
        } catch (const XQQELException& e) {
            out.error = ErrorText(e.Value());
            // The offsets of the two runs differ by the split's branch; their lines do not.
            std::vector<std::string> lines;
            for (size_t from = 0, to; from <= source.size(); from = to + 1) {
                to = source.find('\n', from);
                if (to == std::string::npos) to = source.size();
                lines.push_back(source.substr(from, to - from));
            }
            for (size_t i = 0; i < program.lineOffsets.size() && i < lines.size(); ++i)
                if (program.lineOffsets[i] == g_failedAt) out.failedLine = lines[i].substr(lines[i].find_first_not_of(' '));
            if (out.failedLine.empty()) out.failedLine = "offset " + std::to_string(g_failedAt);
        }
        RValue_Free(&result);
        auto read = [&](CManagedObject* o, const char* who) {
            for (const char* m : {"x", "y", "z"}) {
                RValue v;
                RValue_SetUnset(&v);
                Variable_GetValue(o, Id(m), ARRAY_INDEX_NONE, &v);
                out.members.push_back(std::string(who) + "." + m + " " + Describe(v));
                RValue_Free(&v);
            }
        };
        read(w.s, "s");
        read(w.t, "t");
        for (int i = 0; i < 3; ++i) read(w.elements[i], ("a" + std::to_string(i)).c_str());
        read(w.self, "self");
        for (const char* g : {"g", "h"}) {
            const RValue* cell = GlobalObject->FindOrAddSlot(Id(g));
            out.members.push_back(std::string("global.") + g + " " + Describe(*cell) + " flags " +
                                  std::to_string(cell->flags));
        }
        return out;
    }

    // Runs both ways and checks they agree; returns the one-step run's outcome.
    Outcome RunBothWays(const std::string& body, Shape shape = nullptr) {
        const Outcome fused = RunOnce(body, false, shape);
        const Outcome single = RunOnce(body, true, shape);
        EXPECT_EQ(fused.members, single.members) << body;
        EXPECT_EQ(fused.result, single.result) << body;
        EXPECT_EQ(fused.error, single.error) << body;
        EXPECT_EQ(fused.failedLine, single.failedLine) << body;
        return fused;
    }

};

// s.y = s.x + 1 and the like: every constant kind and operator, into the same member, another
// member, or a member of another struct.
TEST_F(VMFastMembersTest, MemberWithAConstantIntoAMember) {
    const char* constants[][2] = {{"push.d 1.5", "d"}, {"push.i -3", "i"}, {"push.e 7", "i"}};
    const char* operators[] = {"add", "sub", "mul"};
    const char* targets[] = {"push.l.v $s$\npop.v.v holder $x$", "push.l.v $s$\npop.v.v holder $z$",
                             "push.l.v $t$\npop.v.v holder $y$"};
    for (const auto& k : constants)
        for (const char* o : operators)
            for (const char* target : targets) {
                const std::string body = std::string("push.l.v $s$\npush.v holder $x$\n{SPLIT}\n") + k[0] + "\n" + o +
                                         "." + k[1] + ".v\n" + target +
                                         "\npush.l.v $s$\npush.v holder $x$\nret.v";
                const Outcome out = RunBothWays(body);
                EXPECT_EQ(out.error, "") << body;
            }
    // The values themselves, once: 1.25 * 2 + 0.5 is s.y; s.x + 1.5 goes into it.
    const Outcome out = RunBothWays("push.l.v $s$\npush.v holder $x$\npush.d 1.5\nadd.d.v\npush.l.v $s$\n"
                                    "pop.v.v holder $y$\npush.l.v $s$\npush.v holder $y$\nret.v");
    EXPECT_EQ(out.result, "real 2.75");
}

// s.y = s.y + s.x and the like: each operator, the two members from one struct or two, into
// either of them or a third.
TEST_F(VMFastMembersTest, TwoMembersIntoAMember) {
    const char* operators[] = {"add", "sub", "mul"};
    const char* sources[][2] = {{"$s$", "$s$"}, {"$s$", "$t$"}, {"$t$", "$s$"}};
    const char* targets[] = {"$s$\npop.v.v holder $y$", "$t$\npop.v.v holder $x$", "$s$\npop.v.v holder $z$"};
    for (const char* o : operators)
        for (const auto& from : sources)
            for (const char* target : targets) {
                const std::string body = std::string("push.l.v ") + from[0] + "\npush.v holder $y$\n{SPLIT}\npush.l.v " +
                                         from[1] + "\npush.v holder $x$\n" + o + ".v.v\npush.l.v " + target +
                                         "\npush.d 0\nconv.d.v\nret.v";
                const Outcome out = RunBothWays(body);
                EXPECT_EQ(out.error, "") << body;
            }
    const Outcome out = RunBothWays("push.l.v $s$\npush.v holder $y$\npush.l.v $s$\npush.v holder $x$\nsub.v.v\n"
                                    "push.l.v $s$\npop.v.v holder $z$\npush.l.v $s$\npush.v holder $z$\nret.v");
    EXPECT_EQ(out.result, "real 1.75");  // 3 - 1.25
}

// Values the one-step forms leave to the single ones: they must come out as those make them,
// errors at the same instruction.
TEST_F(VMFastMembersTest, UnusualValuesRunAsTheSingleInstructionsDo) {
    // fails: which of the two programs raises an error (1 the first, 2 the second).
    struct Case {
        const char* name;
        Shape shape;
        int fails;
    } cases[] = {
        {"int32 member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.s, "x", Int(4)); }, 0},
        // t.y is the first program's target and the second's operand; t.z the second's target.
        {"string in t.y", [](VMFastMembersTest& f, World& w) { f.SetMember(w.t, "y", Text("old")); }, 2},
        {"string in t.z", [](VMFastMembersTest& f, World& w) { f.SetMember(w.t, "z", Text("old")); }, 0},
        {"string source", [](VMFastMembersTest& f, World& w) { f.SetMember(w.s, "x", Text("abc")); }, 3},
        {"number for a struct", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "t", Real(99)); }, 3},
        // The store makes a member it does not find; the read reports it.
        {"missing member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "t", Object(New())); }, 2},
    };
    const std::string withConstant = "push.l.v $s$\npush.v holder $x$\n{SPLIT}\npush.i 2\nmul.i.v\npush.l.v $t$\n"
                                     "fail: pop.v.v holder $y$\npush.l.v $t$\npush.v holder $y$\nret.v";
    const std::string twoMembers = "push.l.v $s$\npush.v holder $x$\n{SPLIT}\npush.l.v $t$\nfail: push.v holder $y$\n"
                                   "add.v.v\npush.l.v $t$\npop.v.v holder $z$\npush.l.v $t$\npush.v holder $z$\nret.v";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int which = 1;
        for (const std::string& body : {withConstant, twoMembers}) {
            const Outcome out = RunBothWays(body, c.shape);
            EXPECT_EQ(out.error != "", (c.fails & which) != 0) << out.error << "\n" << body;
            which <<= 1;
        }
    }
    // A missing source member is an error at the read of it, not at the start of the sequence.
    const Outcome out =
        RunBothWays(twoMembers, [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "t", Object(New())); });
    EXPECT_NE(out.error, "");
    EXPECT_EQ(out.failedLine, "fail: push.v holder $y$");
}

// v - t.y and the like: a member of a struct held by a local taken as the right operand of the
// operator after its push, over the value on top; a split before the operator leaves the two
// to their single forms. Values other than two reals must come out as those make them, errors
// at the same instruction.
TEST_F(VMFastMembersTest, AMemberAsTheRightOperandOfAnOperator) {
    struct Case {
        const char* name;
        Shape shape;
        bool fails;
    } cases[] = {
        {"two reals", nullptr, false},
        {"int32 member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.t, "y", Int(4)); }, false},
        // An error or not by the operator's own rules: both ways must only agree.
        {"string member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.t, "y", Text("abc")); }, false},
        {"number for a struct", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "t", Real(99)); }, true},
        {"missing member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "t", Object(New())); }, true},
    };
    // The left operand a member of another struct, a local, and a text (an error for any
    // operator but an add of two texts).
    const char* lefts[] = {"push.l.v $s$\npush.v holder $x$", "push.l.v $l$", "push.s \"q\"\nconv.s.v"};
    for (const Case& c : cases)
        for (const char* o : {"add", "sub", "mul", "div"})
            for (const char* left : lefts) {
                SCOPED_TRACE(c.name);
                const std::string body = std::string(left) + "\npush.l.v $t$\npush.v holder $y$\n{SPLIT}\n" + o +
                                         ".v.v\npush.l.v $s$\npop.v.v holder $z$\npush.l.v $s$\npush.v holder $z$\nret.v";
                const Outcome out = RunBothWays(body, c.shape);
                if (left == lefts[2] || c.shape == cases[2].shape) continue;
                EXPECT_EQ(out.error != "", c.fails) << out.error << "\n" << body;
            }
    // The values: s.x is 1.25, s.y 3, t.x 13.5 (the fourth of the world's walk of seeds), l 4.5.
    const struct {
        const char* body;
        const char* result;
    } values[] = {
        {"push.l.v $s$\npush.v holder $x$\npush.l.v $t$\npush.v holder $x$\nsub.v.v\nret.v", "real -12.25"},
        {"push.l.v $l$\npush.l.v $t$\npush.v holder $x$\nmul.v.v\nret.v", "real 60.75"},
        {"push.l.v $l$\npush.l.v $s$\npush.v holder $y$\ndiv.v.v\nret.v", "real 1.5"},
        {"push.l.v $l$\npush.l.v $s$\npush.v holder $x$\nadd.v.v\nret.v", "real 5.75"},
    };
    for (const auto& v : values) EXPECT_EQ(RunBothWays(v.body).result, v.result) << v.body;
}

// Code that jumps into the second half of a sequence runs it from there, with what it pushed.
TEST_F(VMFastMembersTest, AJumpIntoASequenceRunsFromThere) {
    const Outcome constant = RunBothWays(R"(
        push.d 10
        conv.d.v
        b mid
        push.l.v $s$
        push.v holder $x$
    mid:
        push.d 1
        add.d.v
        push.l.v $s$
        pop.v.v holder $y$
        push.l.v $s$
        push.v holder $y$
        ret.v
    )");
    EXPECT_EQ(constant.result, "real 11");
    const Outcome members = RunBothWays(R"(
        push.d 10
        conv.d.v
        b mid
        push.l.v $s$
        push.v holder $x$
    mid:
        push.l.v $s$
        push.v holder $x$
        sub.v.v
        push.l.v $s$
        pop.v.v holder $z$
        push.l.v $s$
        push.v holder $z$
        ret.v
    )");
    EXPECT_EQ(members.result, "real 8.75");
}

// A loop with k counting 0, 1 up to below LAST that enters the body in a with over element k of
// a; "{SPLIT}" sits between the element's push and the pushenv.
std::string WithOverElements(const std::string& body, const char* last = "3") {
    return std::string(R"(
            push.d 0
            pop.v.d local $k$
        each:
            push.l.v $k$
            push.d )") + last + R"(
            set.d.v lt
            bf done
            push.l.v $k$
            conv.v.i
            push.v local $a$ []
            {SPLIT}
            pushenv leave struct
        body:
        )" + body + R"(
        leave:
            popenv body
            push.l.v $k$
            push.d 1
            add.d.v
            pop.v.v local $k$
            b each
        done:
            push.d 0
            conv.d.v
            ret.v
        )";
}

// with (a[k]) x op= K over struct elements, and the cases it leaves to the single forms.
TEST_F(VMFastMembersTest, WithOverAStructElementUpdatingOneMember) {
    const char* updates[] = {"push.d 0.5\nadd.d.v", "push.i 3\nsub.i.v", "push.e 2\nmul.i.v"};
    const char* stores[] = {"pop.v.v self $x$", "pop.v.v self $z$"};
    auto loop = [](const std::string& update, const std::string& store, const char* last) {
        return WithOverElements("fail: push.v self $x$\n" + update + "\n" + store, last);
    };
    for (const char* update : updates)
        for (const char* store : stores) {
            const Outcome out = RunBothWays(loop(update, store, "3"));
            EXPECT_EQ(out.error, "");
        }
    const Outcome once = RunBothWays(loop("push.d 0.5\nadd.d.v", "pop.v.v self $x$", "3"));
    EXPECT_EQ(once.members[6], "a0.x real 112");

    struct Case {
        const char* name;
        Shape shape;
        const char* last;
        bool fails;
    } cases[] = {
        {"int32 member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.elements[1], "x", Int(5)); }, "3", false},
        {"string target", [](VMFastMembersTest& f, World& w) { f.SetMember(w.elements[2], "z", Text("s")); }, "3", false},
        {"number element", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "a", Real(4), 1); }, "3", true},
        {"missing member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "a", Object(New()), 2); }, "3", true},
        {"index past the end", nullptr, "4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = RunBothWays(loop("push.d 0.5\nadd.d.v", "pop.v.v self $z$", c.last), c.shape);
        EXPECT_EQ(out.error != "", c.fails) << out.error;
    }
    // The missing member is reported at its read in the body.
    const Outcome missing = RunBothWays(loop("push.d 0.5\nadd.d.v", "pop.v.v self $z$", "3"),
                                        [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "a", Object(New()), 2); });
    EXPECT_EQ(missing.failedLine, "fail: push.v self $x$");
}

// In a with over the struct elements, members of other (the code's own self) read into each
// element: a number added on, a text copied (each copy holds its own reference), and a member
// other lacks, an error at its read.
TEST_F(VMFastMembersTest, MembersOfOtherReadInAWithsBody) {
    const auto loop = [](const std::string& body) { return WithOverElements(body); };
    const std::string add = loop("fail: push.v other $x$\npush.v self $x$\nadd.v.v\npop.v.v self $x$");
    // self.x is the last struct's first seed, 57343.5; a0.x 111.5.
    const Outcome numbers = RunBothWays(add);
    EXPECT_EQ(numbers.error, "");
    EXPECT_EQ(numbers.members[6], "a0.x real 57455");
    const Outcome texts = RunBothWays(loop("push.v other $x$\npop.v.v self $z$"),
                                      [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "x", Text("q")); });
    EXPECT_EQ(texts.error, "");
    for (int element = 0; element < 3; ++element)
        EXPECT_EQ(texts.members[8 + 3 * element], "a" + std::to_string(element) + ".z " + texts.members[15].substr(7));
    const Outcome missing = RunBothWays(loop("fail: push.v other $never$\npop.v.v self $z$"));
    EXPECT_NE(missing.error, "");
    EXPECT_EQ(missing.failedLine, "fail: push.v other $never$");
    EXPECT_EQ(missing.members[8], numbers.members[8]);  // a0.z as it was
}

// A struct pushed some other way and entered by a jump to the pushenv runs the with as usual;
// self is back after it.
TEST_F(VMFastMembersTest, AJumpToTheWithsPushenvEntersTheStructPushedBeforeIt) {
    const Outcome out = RunBothWays(R"(
        push.v self $t$
        b enter
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
    enter:
        pushenv leave struct
    body:
        push.v self $x$
        push.d 1
        add.d.v
        pop.v.v self $x$
    leave:
        popenv body
        push.v self $s$
        push.v holder $x$
        ret.v
    )");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.result, "real 1.25");
    EXPECT_EQ(out.members[3], "t.x real 14.5");
}

// global.g op= K, into the same global or another, and self.x = self.x op X for X a global, a
// member of self, a local, an argument or a constant.
TEST_F(VMFastMembersTest, GlobalAndSelfMemberUpdates) {
    const char* constants[][2] = {{"push.d 1.5", "d"}, {"push.i -3", "i"}, {"push.e 7", "i"}};
    const char* operators[] = {"add", "sub", "mul"};
    for (const auto& k : constants)
        for (const char* o : operators)
            for (const char* target : {"$g$", "$h$"}) {
                const std::string body = std::string("push.g.v $g$\n{SPLIT}\n") + k[0] + "\n" + o + "." + k[1] +
                                         ".v\npop.v.v global " + target + "\npush.g.v $h$\nret.v";
                EXPECT_EQ(RunBothWays(body).error, "") << body;
            }
    const char* seconds[][2] = {{"push.g.v $h$", "v"}, {"push.v self $z$", "v"}, {"push.v self $x$", "v"},
                                {"push.l.v $l$", "v"}, {"push.v arg #0", "v"},   {"push.d 1.5", "d"},
                                {"push.i -3", "i"},    {"push.e 7", "i"}};
    for (const auto& second : seconds)
        for (const char* o : operators)
            for (const char* target : {"$x$", "$y$"}) {
                const std::string body = std::string("push.v self $x$\n{SPLIT}\n") + second[0] + "\n" + o + "." +
                                         second[1] + ".v\npop.v.v self " + target + "\npush.v self $" +
                                         (target[1] == 'x' ? "x" : "y") + "$\nret.v";
                EXPECT_EQ(RunBothWays(body).error, "") << body;
            }
    // A global stored over keeps its flags.
    const Outcome kept = RunBothWays("push.g.v $g$\npush.d 1\nadd.d.v\npop.v.v global $h$\npush.d 0\nconv.d.v\nret.v");
    EXPECT_EQ(kept.members.back(), "global.h real 1.75 flags " + std::to_string(RVALUE_FLAG_ENUMERABLE));
    EXPECT_EQ(RunBothWays("push.v self $x$\npush.g.v $h$\nmul.v.v\npop.v.v self $y$\npush.v self $y$\nret.v").result,
              "real -143358.75");
    EXPECT_EQ(RunBothWays("push.v self $x$\npush.v self $z$\nsub.v.v\npop.v.v self $x$\npush.v self $x$\nret.v").result,
              "real -172032");
    EXPECT_EQ(RunBothWays("push.v self $x$\npush.e 3\nmul.i.v\npop.v.v self $x$\npush.v self $x$\nret.v").result,
              "real 172030.5");

    // What the one-step forms leave to the single ones.
    struct Case {
        const char* name;
        Shape shape;
    } cases[] = {
        {"string global", [](VMFastMembersTest& f, World&) { f.SetMember(GlobalObject, "g", Text("g")); }},
        {"int32 global", [](VMFastMembersTest& f, World&) { f.SetMember(GlobalObject, "h", Int(3)); }},
        {"string member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "y", Text("y")); }},
        {"int32 member", [](VMFastMembersTest& f, World& w) { f.SetMember(w.self, "x", Int(2)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunBothWays("push.g.v $g$\n{SPLIT}\npush.d 2\nsub.d.v\nfail: pop.v.v global $h$\npush.g.v $h$\nret.v", c.shape);
        RunBothWays("push.v self $x$\n{SPLIT}\nfail: push.g.v $g$\nadd.v.v\npop.v.v self $y$\npush.v self $y$\nret.v",
                    c.shape);
        RunBothWays("push.v self $x$\n{SPLIT}\npush.v self $y$\nadd.v.v\npop.v.v self $z$\npush.d 0\nconv.d.v\nret.v",
                    c.shape);
        for (const char* second : {"push.v self $y$", "push.e 1", "push.l.v $l$"})
            RunBothWays(std::string("push.v self $x$\n{SPLIT}\n") + second + "\n" +
                            (second[5] == 'e' ? "sub.i.v" : "sub.v.v") + "\nfail: pop.v.v self $x$\npush.v self $x$\nret.v",
                        c.shape);
    }
    // A global that does not exist is reported at its read.
    const Outcome missing =
        RunBothWays("push.v self $x$\n{SPLIT}\nfail: push.g.v $nothing$\nadd.v.v\npop.v.v self $y$\npush.d 0\nconv.d.v\nret.v");
    EXPECT_NE(missing.error, "");
    EXPECT_EQ(missing.failedLine, "fail: push.g.v $nothing$");
}

// Members of several objects met in one run, with no handler call between them to empty the
// loop's cache of member cells: each read and write must reach its own object's member, whatever
// the ids of the members (x, y and z are built-in ids on an instance, members on a struct) and
// whichever object was met before with the same member.
TEST_F(VMFastMembersTest, MembersOfManyObjectsInOneRunReachTheirOwnObject) {
    // a[k].z = a[k].x + a[k].z for each element, summing the x, y and z read; then s and t and
    // self, interleaved on the same members.
    const Outcome out = RunBothWays(R"(
        push.d 0
        pop.v.d local $sum$
        push.d 0
        pop.v.d local $k$
    each:
        push.l.v $k$
        push.d 3
        set.d.v lt
        bf done
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
        push.v holder $x$
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
        {SPLIT}
        push.v holder $z$
        add.v.v
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
        pop.v.v holder $z$
        push.l.v $sum$
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
        push.v holder $y$
        add.v.v
        pop.v.v local $sum$
        push.l.v $k$
        push.d 1
        add.d.v
        pop.v.v local $k$
        b each
    done:
        push.l.v $sum$
        push.l.v $s$
        push.v holder $x$
        add.v.v
        push.v self $x$
        add.v.v
        push.l.v $t$
        push.v holder $x$
        add.v.v
        push.l.v $s$
        push.v holder $z$
        add.v.v
        push.l.v $t$
        push.v holder $z$
        add.v.v
        push.v self $z$
        add.v.v
        ret.v
    )");
    EXPECT_EQ(out.error, "");
    // y of the three elements, then s.x, self.x, t.x, s.z, t.z, self.z.
    EXPECT_EQ(out.result, "real 303146.25");
    EXPECT_EQ(out.members[8], "a0.z real 559");
    EXPECT_EQ(out.members[11], "a1.z real 4479");
    EXPECT_EQ(out.members[14], "a2.z real 35839");
    EXPECT_EQ(out.members[2], "s.z real 6.5");
}


// Structs visited in turn miss the member cache by object; a member read then tries the place
// the member had in the last struct's map. Elements whose maps differ (members added in another
// order, more members, a member missing, a slot array) must still read their own members.
TEST_F(VMFastMembersTest, ReadsOfStructsOfOtherLayoutsFindTheirOwnMembers) {
    // sum of x + y over the three elements, read through holders.
    const std::string body = R"(
        push.d 0
        pop.v.d local $sum$
        push.d 0
        pop.v.d local $k$
    each:
        push.l.v $k$
        push.d 3
        set.d.v lt
        bf done
        push.l.v $sum$
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
        push.v holder $x$
        add.v.v
        push.l.v $k$
        conv.v.i
        push.v local $a$ []
        push.v holder $y$
        add.v.v
        pop.v.v local $sum$
        push.l.v $k$
        push.d 1
        add.d.v
        pop.v.v local $k$
        {SPLIT}
        b each
    done:
        push.l.v $sum$
        ret.v
    )";
    // Element i holds x = i + 1 and y = 10 (i + 1); the middle one is made as the row says.
    enum Layout { kSame, kReversedAndMore, kSlotArray, kMissingX };
    static Layout s_layout;
    struct Row {
        const char* name;
        Layout layout;
        const char* result;
    };
    const Row rows[] = {
        {"same layout", kSame, "real 66"},
        {"members added in reverse, and more of them", kReversedAndMore, "real 66"},
        {"a slot array", kSlotArray, "real 66"},
        {"x missing", kMissingX, ""},
    };
    const Shape shape = [](VMFastMembersTest& t, World& w) {
        for (int i = 0; i < 3; ++i) {
            const Layout layout = i == 1 ? s_layout : kSame;
            CManagedObject* o = layout == kSlotArray ? AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT) : New();
            std::vector<std::pair<const char*, double>> members = {{"x", i + 1}, {"y", 10 * (i + 1)}, {"z", 0}};
            if (layout == kReversedAndMore) {
                std::reverse(members.begin(), members.end());
                for (const char* m : {"w1", "w2", "w3", "w4", "w5", "w6", "w7"}) members.push_back({m, -1000});
            }
            if (layout == kMissingX) members.erase(members.begin());
            for (const auto& [name, value] : members) t.SetMember(o, name, Real(value));
            t.SetMember(w.self, "a", Object(o), i);
            w.elements[i] = o;
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        s_layout = row.layout;
        const Outcome out = RunBothWays(body, shape);
        EXPECT_EQ(out.result, row.result);
        if (row.layout == kMissingX) {
            EXPECT_NE(out.error, "");
            EXPECT_EQ(out.failedLine, "push.v holder $x$");
        } else {
            EXPECT_EQ(out.error, "");
        }
    }
}

}  // namespace
