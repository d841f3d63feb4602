// Calls free what they make: a frame's Locals struct (which takes no object-table slot) goes
// when the frame returns, whichever way the call was made, unless its code says the struct may
// be reached after the call. Many calls in one run then keep the object table and the heap flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Locals.h"
#include "Platform/MemoryManager.h"

namespace vmtest {
namespace {

struct Peak {
    int32_t objects = 0;
    int64_t bytes = 0;
    int32_t probes = 0;
};
Peak g_peak;

// probe(): records the highest object count and heap use seen at the bottom of the recursion.
void Probe(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    g_peak.objects = std::max(g_peak.objects, g_ObjectTable.used);
    g_peak.bytes = std::max(g_peak.bytes, MemoryManager::GetHeapStats().bytesInUse);
    ++g_peak.probes;
    SetReal(r, 1);
}

// tree(n): a local holds n; below 1 it probes, else it calls itself twice with n - 1 and returns
// the sum: 2^(n+1) - 1 calls, never deeper than n. CALL stands for the call of itself with the
// argument on the stack (and PRE for what goes before that argument).
const char* const kTree = R"(
    push.v arg #0
    pop.v.v local #{L}
    push.l.v #{L}
    push.d 1
    set.d.v lt
    bf recurse
    call.i {PROBE} 0
    ret.v
recurse:
    PRE
    push.l.v #{L}
    push.d 1
    sub.d.v
    CALL
    PRE
    push.l.v #{L}
    push.d 1
    sub.d.v
    CALL
    add.v.v
    ret.v
)";

class VMCallMemoryTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        VM_InitHandlers();
        g_peak = Peak{};
        ids.emplace_back("PROBE", Builtin("call_memory_probe", Probe, 0));
        ids.emplace_back("L", Variable_GetOrAddSlot("call_memory_l"));
        ids.emplace_back("M", Variable_GetOrAddSlot("call_memory_m"));
        bound = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    }
    void TearDown() override {
        RValue_Free(&g_seen.method);
        ScriptGame::TearDown();
    }

    static std::string Tree(const std::string& pre, const std::string& call) {
        std::string source = kTree;
        for (size_t at; (at = source.find("PRE")) != std::string::npos;) source.replace(at, 3, pre);
        for (size_t at; (at = source.find("CALL")) != std::string::npos;) source.replace(at, 4, call);
        return source;
    }
    // The next script's function id.
    std::string NextId() const { return std::to_string(100000 + w.scripts.size()); }

    CManagedObject* bound = nullptr;
};

constexpr int kDepth = 14;                                 // 32767 calls per run
constexpr double kTreeResult = 1 << kDepth;                // leaves, each giving 1
constexpr int32_t kCallsPerRun = (1 << (kDepth + 1)) - 1;

TEST_F(VMCallMemoryTest, EveryWayOfCallingFreesTheFramesLocals) {
    struct Way {
        const char* name;
        std::string pre, call;
        uint16_t args;   // declared by the script
        uint16_t flags;  // of its code entry
        bool freed;      // its Locals structs go with its frames
    };
    // Each script is called by its own top script with kDepth.
    const std::string self = "{SELF_ID}";
    const std::string method = "push.d -1\nconv.d.v\ncall.i {METHOD} 0\npop.v.v local #{M}\npush.l.v #{M}\ncall.v 1";
    const std::vector<Way> ways = {
        {"call.i entered by the loop", "", "call.i " + self + " 1", 1, 0, true},
        // Declares more arguments than it gets: the call handler pads them and pushes the frame.
        {"call.i through the handler", "", "call.i " + self + " 1", 2, 0, true},
        {"call.v of a method in a local", "", method, 1, 0, true},
        {"call.v of a method on the stack", "", "push.d -1\nconv.d.v\ncall.i {METHOD} 0\ncall.v 1", 1, 0, true},
        {"code that uses an Arguments object", "", "call.i " + self + " 1", 1, 1, false},
        {"code whose Locals outlive the call", "", "call.i " + self + " 1", 1, 2, false},
    };
    std::vector<int> tops;
    for (const Way& way : ways) {
        std::string source = Tree(way.pre, way.call);
        const std::string id = NextId();
        for (size_t at; (at = source.find(self)) != std::string::npos;) source.replace(at, self.size(), id);
        const int tree = AddScript(std::string("tree") + std::to_string(tops.size()), source, way.args, way.flags);
        tops.push_back(AddScript("top" + std::to_string(tops.size()),
                                 "push.d " + std::to_string(kDepth) + "\nconv.d.v\ncall.i " +
                                     std::to_string(100000 + tree) + " 1\nret.v"));
    }
    Load();

    for (size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].name);
        auto* callee = new CMethodObject();
        callee->function = Script_Get(tops[i] - 1);
        callee->boundSelf.obj = bound;
        callee->boundSelf.kind = VALUE_OBJECT;
        RValue_Free(&g_seen.method);
        g_seen.method.obj = callee;
        g_seen.method.flags = 0;
        g_seen.method.kind = VALUE_OBJECT;

        const int32_t before = g_ObjectTable.used;
        const int32_t collections = g_GC.safePointCollections;
        g_peak = Peak{};
        RValue result = Run(tops[i]);
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, kTreeResult);
        EXPECT_EQ(g_peak.probes, static_cast<int32_t>(kTreeResult));
        RValue_Free(&result);
        if (ways[i].freed) {
            // One Locals struct per frame on the path down, and nothing else.
            EXPECT_LE(g_peak.objects - before, kDepth + 4);
            EXPECT_EQ(g_ObjectTable.used, before);
        } else {
            // Left to the collector, which takes them at the safe points of the run.
            EXPECT_GT(g_GC.safePointCollections, collections);
            EXPECT_LT(g_ObjectTable.used - before, kCallsPerRun);
        }
    }
}

// A frame's Locals struct that goes at return is kept, outside the object table, for the next
// call: it comes back with the cells of the locals it had, all unset, their values released.
TEST_F(VMCallMemoryTest, AReturnedLocalsStructComesBackWithItsLocalsUnset) {
    const int32_t before = g_ObjectTable.used;
    CManagedObject* locals = LocalsPool_Take();
    RValue text;
    text.str = RefString_Create("kept by the local");
    text.flags = 0;
    text.kind = VALUE_STRING;
    Struct_SetValue(locals, "call_memory_l", &text, 0);
    EXPECT_EQ(text.str->refCount, 2);
    const int listed = LocalsPool_Count();

    LocalsPool_Give(locals);
    EXPECT_EQ(text.str->refCount, 1);  // the local let go of its value
    EXPECT_EQ(locals->tableSlot, -1);  // out of the collector's sight while listed
    EXPECT_EQ(g_ObjectTable.used, before);
    EXPECT_EQ(LocalsPool_Count(), listed + 1);

    CManagedObject* again = LocalsPool_Take();
    EXPECT_EQ(again, locals);
    ASSERT_GE(again->tableSlot, 0);
    EXPECT_EQ(g_ObjectTable.Get(again->tableSlot), again);
    ASSERT_NE(again->properties, nullptr);
    const RValue* cell = again->properties->Find(Variable_GetOrAddSlot("call_memory_l"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, VALUE_UNSET);  // reads as a local never set
    LocalsPool_Give(again);
    RValue_Free(&text);
}

namespace {
struct CountedDeletion : COwnedPointer {
    explicit CountedDeletion(int* deletions) : m_deletions(deletions) {}
    ~CountedDeletion() override { ++*m_deletions; }
    int* m_deletions;
};
}  // namespace

// Every kind of value a local may hold is released when its struct is given back, however the
// members lie in the map (several, with empty slots between them): counted ones let go, an
// owned pointer is deleted once, a borrowed one is left alone, numbers need nothing; and every
// cell reads as unset when the struct is taken again.
TEST_F(VMCallMemoryTest, AGivenBackLocalsStructReleasesEveryKindOfValue) {
    int deletions = 0;
    CountedDeletion borrowed(&deletions);
    RefString* text = RefString_Create("held by a local");
    struct Member {
        const char* name;
        RValue value;
    };
    RValue owned = mbtest::Bits(VALUE_PTR);
    owned.ptr = new CountedDeletion(&deletions);
    owned.flags = RVALUE_FLAG_OWNED_PTR;
    RValue borrowedValue = mbtest::Bits(VALUE_PTR);
    borrowedValue.ptr = &borrowed;
    RValue textValue = mbtest::Bits(VALUE_STRING);
    textValue.str = text;
    const std::vector<Member> members = {
        {"call_memory_real", mbtest::Real(2.5)},        {"call_memory_text", textValue},
        {"call_memory_owned", owned},                   {"call_memory_borrowed", borrowedValue},
        {"call_memory_int", mbtest::Bits(VALUE_INT64, 7)}, {"call_memory_text2", textValue}};

    CManagedObject* locals = LocalsPool_Take();
    for (const Member& m : members) Struct_SetValue(locals, m.name, &m.value, 0);
    ASSERT_NE(locals->properties, nullptr);
    // A stored copy of a pointer borrows it; the cell is made its owner here.
    RValue* const ownerCell = locals->properties->Find(Variable_GetOrAddSlot(members[2].name));
    ASSERT_NE(ownerCell, nullptr);
    ownerCell->flags |= RVALUE_FLAG_OWNED_PTR;
    ASSERT_GT(locals->properties->Capacity(), locals->properties->Count());
    EXPECT_EQ(text->refCount, 3);

    LocalsPool_Give(locals);
    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(deletions, 1);

    CManagedObject* again = LocalsPool_Take();
    ASSERT_EQ(again, locals);
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        const RValue* cell = again->properties->Find(Variable_GetOrAddSlot(m.name));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, VALUE_UNSET);
    }
    LocalsPool_Give(again);
    EXPECT_EQ(deletions, 1);
    RefString_Release(text);
}

// Locals that hold nothing to release (numbers, undefined, a struct, which the collector owns)
// are unset in place when their struct is given back, however many empty slots lie between
// them: the struct goes on the list, and the struct a local held lives on untouched.
TEST_F(VMCallMemoryTest, AGivenBackLocalsStructUnsetsPlainValuesInPlace) {
    CManagedObject* held = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    const RValue number = mbtest::Real(4.5);
    const RValue object = mbtest::ObjectValue(held);
    const RValue undefined = mbtest::Undefined();
    const std::vector<std::pair<const char*, const RValue*>> members = {
        {"call_memory_plain_a", &number}, {"call_memory_plain_b", &object}, {"call_memory_plain_c", &undefined},
        {"call_memory_plain_d", &number}, {"call_memory_plain_e", &number}};

    CManagedObject* locals = LocalsPool_Take();
    for (const auto& [name, value] : members) Struct_SetValue(locals, name, value, 0);
    ASSERT_NE(locals->properties, nullptr);
    ASSERT_GT(locals->properties->Capacity(), locals->properties->Count());
    const int listed = LocalsPool_Count();

    LocalsPool_Give(locals);
    EXPECT_EQ(LocalsPool_Count(), listed + 1);
    CManagedObject* again = LocalsPool_Take();
    ASSERT_EQ(again, locals);
    for (const auto& [name, value] : members) {
        SCOPED_TRACE(name);
        const RValue* cell = again->properties->Find(Variable_GetOrAddSlot(name));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, VALUE_UNSET);
    }
    EXPECT_EQ(held->kind, OBJECT_KIND_STRUCT);
    LocalsPool_Give(again);
}

// A frame's own struct (outside the object table, as a frame takes it) whose locals hold strings
// among numbers, wherever they lie in the map: each string is let go exactly once, every cell
// reads as unset after, and the struct is listed. (The
// plain members before the first string are unset by the time it is met; the pass over the
// rest must neither skip a member nor count one twice.)
TEST_F(VMCallMemoryTest, AGivenBackLocalsStructReleasesStringsWhereverTheyLie) {
    const char* const names[] = {"call_memory_mix_a", "call_memory_mix_b", "call_memory_mix_c",
                                 "call_memory_mix_d", "call_memory_mix_e", "call_memory_mix_f"};
    constexpr int kMembers = static_cast<int>(std::size(names));
    // Which members hold the string, as bits: each one alone, the first and last, all.
    std::vector<uint32_t> layouts = {0b100001, 0b111111, 0b010110};
    for (int i = 0; i < kMembers; ++i) layouts.push_back(1u << i);
    for (const uint32_t layout : layouts) {
        SCOPED_TRACE(layout);
        RefString* text = RefString_Create("held by some locals");
        RValue textValue = mbtest::Bits(VALUE_STRING);
        textValue.str = text;
        const RValue number = mbtest::Real(1.5);
        CManagedObject* locals = LocalsPool_TakeOwned();
        int holders = 0;
        for (int i = 0; i < kMembers; ++i) {
            const bool holds = (layout >> i) & 1u;
            holders += holds;
            Struct_SetValue(locals, names[i], holds ? &textValue : &number, 0);
        }
        ASSERT_EQ(text->refCount, 1 + holders);
        const int listed = LocalsPool_Count();

        LocalsPool_Give(locals);
        EXPECT_EQ(text->refCount, 1);
        EXPECT_EQ(LocalsPool_Count(), listed + 1);
        CManagedObject* again = LocalsPool_TakeOwned();
        ASSERT_EQ(again, locals);
        for (const char* name : names) {
            SCOPED_TRACE(name);
            const RValue* cell = again->properties->Find(Variable_GetOrAddSlot(name));
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, VALUE_UNSET);
        }
        LocalsPool_Give(again);
        RefString_Release(text);
    }
}

// Structs of fewer locals than the map keeps in place (an entry left empty beside them): the
// members there are tested together, and an empty entry must neither hide a string nor count
// as a member.
TEST_F(VMCallMemoryTest, AGivenBackLocalsStructWithAnEmptyEntryReleasesWhatItHolds) {
    const char* const names[] = {"call_memory_few_a", "call_memory_few_b"};
    struct Layout {
        int members;
        uint32_t strings;  // which members hold the string, as bits
    };
    std::vector<CManagedObject*> drained;
    for (const Layout layout : {Layout{1, 0b0}, Layout{1, 0b1}, Layout{2, 0b10}, Layout{2, 0b01}}) {
        SCOPED_TRACE(testing::Message() << layout.members << " members, strings " << layout.strings);
        RefString* text = RefString_Create("held by a few locals");
        RValue textValue = mbtest::Bits(VALUE_STRING);
        textValue.str = text;
        const RValue number = mbtest::Real(2.5);
        // A new struct, not one listed with the members of an earlier frame.
        while (LocalsPool_Count() > 0) drained.push_back(LocalsPool_TakeOwned());
        CManagedObject* locals = LocalsPool_TakeOwned();
        for (int i = 0; i < layout.members; ++i)
            Struct_SetValue(locals, names[i], ((layout.strings >> i) & 1u) ? &textValue : &number, 0);
        ASSERT_EQ(locals->properties->Count(), layout.members);
        const int listed = LocalsPool_Count();

        LocalsPool_Give(locals);
        EXPECT_EQ(text->refCount, 1);
        EXPECT_EQ(LocalsPool_Count(), listed + 1);
        CManagedObject* again = LocalsPool_TakeOwned();
        ASSERT_EQ(again, locals);
        EXPECT_EQ(again->properties->Count(), layout.members);
        for (int i = 0; i < layout.members; ++i) {
            const RValue* cell = again->properties->Find(Variable_GetOrAddSlot(names[i]));
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, VALUE_UNSET);
        }
        drained.push_back(again);
        RefString_Release(text);
    }
    for (CManagedObject* locals : drained) LocalsPool_Give(locals);
}

// A struct that has anything attached beyond its member map (slot values, or the callbacks of
// an object of another make) is freed when given back, never listed: the next frame would
// otherwise start with what the last one attached. Each attachment alone is enough.
TEST_F(VMCallMemoryTest, AGivenBackLocalsStructWithAnAttachmentIsNotListed) {
    const struct {
        const char* name;
        void (*attach)(CManagedObject* locals);
    } cases[] = {
        {"slot values", [](CManagedObject* locals) { locals->AllocSlots(2); }},
        {"own-member callback",
         [](CManagedObject* locals) { locals->SetGetOwnHook([](CManagedObject*, RValue*, const char*) {}); }},
        {"delete callback",
         [](CManagedObject* locals) {
             locals->SetHooks(nullptr, [](CManagedObject*, RValue*, const char*, bool) {}, nullptr);
         }},
        {"define callback", [](CManagedObject* locals) {
             locals->SetHooks(nullptr, nullptr, [](CManagedObject*, const char*, RValue*, bool) { return 0; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CManagedObject* locals = LocalsPool_TakeOwned();
        const RValue number = mbtest::Real(2);
        Struct_SetValue(locals, "call_memory_attached", &number, 0);
        c.attach(locals);
        const int listed = LocalsPool_Count();
        LocalsPool_Give(locals);
        EXPECT_EQ(LocalsPool_Count(), listed);
        // Whatever is listed now is a struct with nothing attached.
        CManagedObject* next = LocalsPool_TakeOwned();
        EXPECT_EQ(next->slots, nullptr);
        EXPECT_EQ(next->GetOwnHook(), nullptr);
        EXPECT_EQ(next->DeleteHook(), nullptr);
        EXPECT_EQ(next->DefineHook(), nullptr);
        LocalsPool_Give(next);
    }
}

// Code that names no local (here it reads its argument where the tree keeps a local) runs
// without a Locals struct: its frames make none at all, whether the loop or the call handler
// enters them, and the results are the same.
TEST_F(VMCallMemoryTest, CodeThatNamesNoLocalMakesNoLocalsStruct) {
    std::vector<int> tops;
    for (uint16_t args : {1, 2}) {
        const std::string id = NextId();
        std::string source = Tree("", "call.i " + id + " 1");
        const std::string store = "push.v arg #0\n    pop.v.v local #{L}\n";
        ASSERT_NE(source.find(store), std::string::npos);
        source.erase(source.find(store), store.size());
        for (size_t at; (at = source.find("push.l.v #{L}")) != std::string::npos;)
            source.replace(at, 13, "push.v arg #0");
        const int tree = AddScript("bare" + std::to_string(args), source, args);
        tops.push_back(AddScript("baretop" + std::to_string(args), "push.d " + std::to_string(kDepth) +
                                                                       "\nconv.d.v\ncall.i " +
                                                                       std::to_string(100000 + tree) + " 1\nret.v"));
    }
    Load();
    // What earlier tests left for the collector goes now: a collection that a run reaches
    // would otherwise take it, and the table would end below where it started.
    GC_CollectAll();
    for (int top : tops) {
        const int32_t before = g_ObjectTable.used;
        g_peak = Peak{};
        RValue result = Run(top);
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, kTreeResult);
        EXPECT_EQ(g_peak.probes, static_cast<int32_t>(kTreeResult));
        EXPECT_LE(g_peak.objects - before, 2);
        EXPECT_EQ(g_ObjectTable.used, before);
    }
}

// Runs of a call-heavy script in one event, one after the other: the heap's peak does not grow
// with the number of calls.
TEST_F(VMCallMemoryTest, TheHeapStaysFlatOverManyCalls) {
    const std::string id = NextId();
    std::string source = Tree("", "call.i " + id + " 1");
    const int tree = AddScript("tree", source, 1);
    const auto top = [&](int runs) {
        std::string text = "push.d 0\nconv.d.v\npop.v.v local #{M}\nloop:\npush.l.v #{M}\npush.d " +
                           std::to_string(runs) +
                           "\nset.d.v lt\nbf done\npush.d " + std::to_string(kDepth) + "\nconv.d.v\ncall.i " +
                           std::to_string(100000 + tree) + " 1\npopz.v\npush.l.v #{M}\npush.d 1\nadd.d.v\n"
                           "pop.v.v local #{M}\nb loop\ndone:\npush.d 0\nconv.d.v\nret.v";
        return AddScript("top" + std::to_string(runs), text);
    };
    const int once = top(1);
    const int many = top(8);
    Load();

    const int64_t base = MemoryManager::GetHeapStats().bytesInUse;
    RValue result = Run(once);
    RValue_Free(&result);
    const int64_t peakOnce = g_peak.bytes - base;
    g_peak = Peak{};
    result = Run(many);
    RValue_Free(&result);
    EXPECT_EQ(g_peak.probes, 8 * static_cast<int32_t>(kTreeResult));
    // Eight times the calls, not eight times the memory (a leaked struct per call would be
    // several megabytes here).
    EXPECT_LE(g_peak.bytes - base, peakOnce + 64 * 1024);
}

// Constructors with and without locals of their own, made over and over by `new` in the running
// code (by function value) and through the built-in (by number): the one that names no local
// runs without a Locals struct, the other's local starts anew in each construction. Sum of
// (k + 1) + k + k for k below n: n * (3n - 1) / 2.
const char* const kConstructors = R"(
== qel_Script_Pair args=2 constructor
    push.v arg #0
    push.v arg #1
    add.v.v
    pop.v.v local $t$
    push.l.v $t$
    pop.v.v self $sum$
    exit.i

== qel_Script_Bare args=1 constructor
    push.v arg #0
    pop.v.v self $a$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $k$
    push.i.e 0
    pop.v.i local $total$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf done
    push.i.e 1
    conv.i.v
    push.l.v $k$
    pushref fn:qel_Script_Pair
    call.i @@NewQELObject@@ 3
    push.v holder $sum$
    push.l.v $k$
    pushref fn:qel_Script_Bare
    call.i @@NewQELObject@@ 2
    push.v holder $a$
    add.v.v
    push.l.v $k$
    push.i 100001
    conv.i.v
    call.i @@NewQELObject@@ 2
    push.v holder $a$
    add.v.v
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
done:
    push.l.v $total$
    ret.v
)";

TEST(VMConstructorLocalsTest, ConstructorsWithAndWithoutLocalsGiveTheirResultsEveryTime) {
    constexpr int64_t kCount = 500;
    EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("constructors", kConstructors, kCount)),
              std::to_string(kCount * (3 * kCount - 1) / 2));
}

// `new` entered in the running code, by constructors whose own local has the caller's name:
// one with no local, one whose local is all it reads (a leaf), one that calls a script with a
// local of that name too. After each construction the caller reads its own local again and must
// find its own value, never the constructor's (whose struct went back to the pool when it
// returned). Sum of 1000k + k + 2000k + k + k + k for k below n: 3004 * n * (n - 1) / 2.
const char* const kConstructorsNamingTheCallersLocal = R"(
== qel_Script_Plain args=1 constructor
    push.v arg #0
    pop.v.v self $a$
    exit.i

== qel_Script_Leaf args=1 constructor
    push.v arg #0
    push.i 1000
    conv.i.v
    mul.v.v
    pop.v.v local $k$
    push.l.v $k$
    pop.v.v self $a$
    exit.i

== qel_Script_twice args=1
    push.v arg #0
    pop.v.v local $k$
    push.l.v $k$
    push.l.v $k$
    add.v.v
    ret.v

== qel_Script_Calls args=1 constructor
    push.v arg #0
    push.i 1000
    conv.i.v
    mul.v.v
    pop.v.v local $k$
    push.l.v $k$
    call.i qel_Script_twice 1
    pop.v.v self $a$
    exit.i

== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $k$
    push.i.e 0
    pop.v.i local $total$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $k$
    pushref fn:qel_Script_Leaf
    call.i @@NewQELObject@@ 2
    push.v holder $a$
    push.l.v $k$
    add.v.v
    push.l.v $k$
    pushref fn:qel_Script_Calls
    call.i @@NewQELObject@@ 2
    push.v holder $a$
    add.v.v
    push.l.v $k$
    add.v.v
    push.l.v $k$
    pushref fn:qel_Script_Plain
    call.i @@NewQELObject@@ 2
    push.v holder $a$
    add.v.v
    push.l.v $k$
    add.v.v
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
done:
    push.l.v $total$
    ret.v
)";

TEST(VMConstructorLocalsTest, TheCallerFindsItsOwnLocalAfterEveryConstruction) {
    constexpr int64_t kCount = 300;
    EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("constructors_shadow", kConstructorsNamingTheCallersLocal, kCount)),
              std::to_string(3004 * kCount * (kCount - 1) / 2));
}

// Two leaves called in turn take the same Locals struct from the pool. The second has more
// locals than a kept struct may hold: its map is emptied at its return, and the first's locals
// then sit where the second's did, and the other way round, so that what the loop remembers of
// where a local sat is wrong at nearly every call. Each leaf still finds its own locals and no
// other: pair(k) = k + 2k, many(k) = (k + 1) + ... + (k + 17) = 17k + 153. Sum over k below n
// of 20k + 153: 10 * n * (n - 1) + 153n.
const char* const kLeavesSharingAStruct = R"(
== qel_Script_pair args=1
    push.v arg #0
    pop.v.v local $a$
    push.l.v $a$
    push.l.v $a$
    add.v.v
    pop.v.v local $b$
    push.l.v $a$
    push.l.v $b$
    add.v.v
    ret.v

== qel_Script_many args=1
    push.v arg #0
    push.i.e 1
    add.i.v
    pop.v.v local $m0$
    push.l.v $m0$
    push.i.e 1
    add.i.v
    pop.v.v local $m1$
    push.l.v $m1$
    push.i.e 1
    add.i.v
    pop.v.v local $m2$
    push.l.v $m2$
    push.i.e 1
    add.i.v
    pop.v.v local $m3$
    push.l.v $m3$
    push.i.e 1
    add.i.v
    pop.v.v local $m4$
    push.l.v $m4$
    push.i.e 1
    add.i.v
    pop.v.v local $m5$
    push.l.v $m5$
    push.i.e 1
    add.i.v
    pop.v.v local $m6$
    push.l.v $m6$
    push.i.e 1
    add.i.v
    pop.v.v local $m7$
    push.l.v $m7$
    push.i.e 1
    add.i.v
    pop.v.v local $m8$
    push.l.v $m8$
    push.i.e 1
    add.i.v
    pop.v.v local $m9$
    push.l.v $m9$
    push.i.e 1
    add.i.v
    pop.v.v local $m10$
    push.l.v $m10$
    push.i.e 1
    add.i.v
    pop.v.v local $m11$
    push.l.v $m11$
    push.i.e 1
    add.i.v
    pop.v.v local $m12$
    push.l.v $m12$
    push.i.e 1
    add.i.v
    pop.v.v local $m13$
    push.l.v $m13$
    push.i.e 1
    add.i.v
    pop.v.v local $m14$
    push.l.v $m14$
    push.i.e 1
    add.i.v
    pop.v.v local $m15$
    push.l.v $m15$
    push.i.e 1
    add.i.v
    pop.v.v local $m16$
    push.l.v $m0$
    push.l.v $m1$
    add.v.v
    push.l.v $m2$
    add.v.v
    push.l.v $m3$
    add.v.v
    push.l.v $m4$
    add.v.v
    push.l.v $m5$
    add.v.v
    push.l.v $m6$
    add.v.v
    push.l.v $m7$
    add.v.v
    push.l.v $m8$
    add.v.v
    push.l.v $m9$
    add.v.v
    push.l.v $m10$
    add.v.v
    push.l.v $m11$
    add.v.v
    push.l.v $m12$
    add.v.v
    push.l.v $m13$
    add.v.v
    push.l.v $m14$
    add.v.v
    push.l.v $m15$
    add.v.v
    push.l.v $m16$
    add.v.v
    ret.v
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.i.e 0
    pop.v.i local $k$
    push.i.e 0
    pop.v.i local $total$
loop:
    push.l.v $k$
    push.l.v $n$
    set.v.v lt
    bf done
    push.l.v $k$
    call.i qel_Script_pair 1
    push.l.v $k$
    call.i qel_Script_many 1
    add.v.v
    push.l.v $total$
    add.v.v
    pop.v.v local $total$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b loop
done:
    push.l.v $total$
    ret.v
)";

TEST(VMConstructorLocalsTest, LeavesSharingAStructFindTheirOwnLocals) {
    constexpr int64_t kCount = 200;
    EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("leaves_sharing", kLeavesSharingAStruct, kCount)),
              std::to_string(10 * kCount * (kCount - 1) + 153 * kCount));
}

}  // namespace
}  // namespace vmtest
