// Struct members by name and by slot id, their listing, removal and visits, statics, and the
// deep copy of values.
#include <algorithm>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "support/FileSandbox.h"

namespace {

using namespace fntest;

class VariableTest : public BuiltinFixture {
protected:
    Value NewStruct() { return Object(Struct_NewPlain()); }
    std::vector<std::string> Names(const Value& s) {
        const Value names = Call("struct_get_names", {s});
        std::vector<std::string> out;
        for (int32_t i = 0; i < names.v.arr->length; ++i) out.push_back(Show(names.v.arr->items[i]));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(VariableTest, MembersByNameAndByHash) {
    Value s = NewStruct();
    Call("struct_set", {s, "a", 1});
    Call("variable_struct_set", {s, "b", "two"});
    EXPECT_EQ(S("struct_get", {s, "a"}), "1");
    EXPECT_EQ(S("struct_get", {s, "missing"}), "undefined");
    EXPECT_EQ(S("struct_exists", {s, "b"}), "true");
    EXPECT_EQ(S("struct_exists", {s, "missing"}), "false");
    EXPECT_EQ(S("struct_names_count", {s}), "2");
    EXPECT_EQ(Names(s), (std::vector<std::string>{"'a'", "'b'"}));
    const Value hash = Call("variable_get_hash", {"a"});
    EXPECT_EQ(S("struct_get_from_hash", {s, hash}), "1");
    Call("struct_set_from_hash", {s, hash, 5});
    EXPECT_EQ(S("struct_get", {s, "a"}), "5");
    EXPECT_EQ(S("variable_get_hash", {"@@Dispose@@"}), "-1");
    Call("struct_remove", {s, "a"});
    EXPECT_EQ(S("struct_exists", {s, "a"}), "false");
    EXPECT_EQ(S("struct_names_count", {s}), "1");
    EXPECT_EQ(S("struct_names_count", {-4}), "-1");
    EXPECT_EQ(S("struct_get_names", {-4}), "[]");
}

TEST_F(VariableTest, NameListsHoldEveryMemberAndGrowLikeAnyArray) {
    // Sizes around the member map's growth: every name once, and the list is an ordinary array
    // that takes more items afterwards.
    for (const int members : {1, 7, 8, 9, 40}) {
        SCOPED_TRACE(members);
        Value s = NewStruct();
        std::vector<std::string> expected;
        for (int i = 0; i < members; ++i) {
            const std::string name = "m" + std::to_string(i);
            Call("struct_set", {s, name.c_str(), i});
            expected.push_back("'" + name + "'");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(s), expected);
        const Value names = Call("struct_get_names", {s});
        for (int i = 0; i < 20; ++i) Call("array_push", {names, i});
        EXPECT_EQ(S("array_length", {names}), std::to_string(members + 20));
        EXPECT_EQ(Show(names.v.arr->items[members + 19]), "19");
    }
}

TEST_F(VariableTest, SetFormsRefuseInternalAndEmptyNames) {
    Value s = NewStruct();
    EXPECT_EQ(Raises("struct_set", {s, "@@x", 1}), "illegal to use internal names (names that start with @@)");
    EXPECT_EQ(Raises("struct_set", {s, "", 1}), "variable_struct_set: illegal to use empty names");
    EXPECT_EQ(Raises("variable_struct_set_pre", {s, "", 1}), "illegal to use empty names");
    Call("struct_set", {s, "n", 2});
    EXPECT_EQ(S("variable_struct_set_post", {s, "n", 5}), "2");
    EXPECT_EQ(S("struct_get", {s, "n"}), "5");
    EXPECT_EQ(S("variable_struct_set_pre", {s, "n", 7}), "7");
}

// A name the set forms refuse stays refused when one record of it is used over and over, even
// once the member exists and the record has been used to read it.
TEST_F(VariableTest, RefusedNamesStayRefusedThroughOneRecord) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"@@x", "illegal to use internal names (names that start with @@)"},
                 {"", "variable_struct_set: illegal to use empty names"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value s = NewStruct();
        Call("variable_get_hash", {c.name});
        RValue* cell = s.v.obj->FindOrAddSlotByName(c.name);
        ASSERT_NE(cell, nullptr);
        *cell = mbtest::Real(1);
        const Value kept(c.name);
        EXPECT_EQ(S("variable_struct_exists", {s, kept}), "true");
        EXPECT_EQ(S("variable_struct_get", {s, kept}), "1");
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Raises("variable_struct_set", {s, kept, 2}), c.message);
        EXPECT_EQ(S("variable_struct_get", {s, kept}), "1");
    }
}

// Names found through their records reach members of a map whose probe runs collide and wrap
// (member ids spread wider than the map) and close up again as members go.
TEST_F(VariableTest, KeptNamesFindMembersOfALargeMapAsMembersComeAndGo) {
    constexpr int kMembers = 300;
    Value s = NewStruct();
    std::vector<Value> names;
    for (int k = 0; k < kMembers; ++k) {
        for (int f = 0; f < 6; ++f) Call("variable_get_hash", {"spread" + std::to_string(k * 6 + f)});
        names.emplace_back("m" + std::to_string(k));
        Call("variable_struct_set", {s, names.back(), k});
    }
    for (int k = 0; k < kMembers; k += 3) Call("variable_struct_remove", {s, names[k]});
    for (int k = 0; k < kMembers; ++k) {
        const bool present = k % 3 != 0;
        EXPECT_EQ(S("variable_struct_exists", {s, names[k]}), present ? "true" : "false") << k;
        EXPECT_EQ(S("variable_struct_get", {s, names[k]}), present ? std::to_string(k) : "undefined") << k;
        Call("variable_struct_set", {s, names[k], k + 1});
        EXPECT_EQ(S("variable_struct_get", {s, names[k]}), std::to_string(k + 1)) << k;
    }
    EXPECT_EQ(S("struct_names_count", {s}), std::to_string(kMembers));
}

// The first members of a struct live in its map and the rest in cells behind it: the listing
// shows every member once whichever part holds it, as members go and new ones take the freed
// places.
TEST_F(VariableTest, NamesListEveryMemberOnceAsMembersComeAndGo) {
    Value s = NewStruct();
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int k = 0; k < 5; ++k) Call("variable_struct_set", {s, names[k], k});
    auto expectListed = [&](const std::vector<std::string>& present) {
        EXPECT_EQ(Names(s), present);
        EXPECT_EQ(S("variable_struct_names_count", {s}), std::to_string(present.size()));
    };
    expectListed({"'a'", "'b'", "'c'", "'d'", "'e'"});
    Call("variable_struct_remove", {s, "a"});
    Call("variable_struct_remove", {s, "d"});
    expectListed({"'b'", "'c'", "'e'"});
    Call("variable_struct_set", {s, "f", 6});
    Call("variable_struct_set", {s, "a", 7});
    expectListed({"'a'", "'b'", "'c'", "'e'", "'f'"});
    EXPECT_EQ(S("variable_struct_get", {s, "a"}), "7");
    EXPECT_EQ(S("variable_struct_get", {s, "e"}), "4");
}

TEST_F(VariableTest, MembersOfAStaticsCountButAreNotListed) {
    Value statics = NewStruct();
    Call("struct_set", {statics, "m", 1});
    Value s = NewStruct();
    Call("static_set", {s, statics});
    EXPECT_EQ(S("struct_exists", {s, "m"}), "true");
    EXPECT_EQ(S("struct_get_names", {s}), "[]");
    EXPECT_EQ(S("static_get", {s}), "struct");
    EXPECT_EQ(Call("static_get", {s}).v.obj, statics.v.obj);
    EXPECT_EQ(Raises("static_set", {s, s}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(Raises("static_set", {statics, s}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(Raises("static_set", {s, 3}), "static_set argument 2 incorrect type (number) needs to be a struct");
}

// A string record that keeps its slot must answer as a new record of the same text would, through
// every built-in that takes a member name, however the name table changes between the look-ups.
TEST_F(VariableTest, OneNameRecordAnswersAsNewRecordsDo) {
    RValue oneByte;
    oneByte.str = RefString_Shared("q", 1);
    oneByte.flags = 0;
    oneByte.kind = VALUE_STRING;
    // (Empty names are refused by the set forms, with an error: SetFormsRefuseInternalAndEmptyNames.)
    const std::vector<Value> names = {Value("alpha"), Value("Alpha"), Value("x"),
                                      Value("with space"), Value(oneByte), Value(12)};
    int filler = 0;
    for (const Value& kept : names) {
        SCOPED_TRACE(Show(kept));
        Value a = NewStruct(), b = NewStruct();
        const auto fresh = [&] { return kept.v.kind == VALUE_STRING ? Value(RValue_GetText(&kept.v)) : kept; };
        std::vector<std::string> seenKept, seenFresh;
        const auto step = [&](const char* fn, std::vector<Value> extra) {
            std::vector<Value> withKept = {a, kept}, withFresh = {b, fresh()};
            for (const Value& e : extra) withKept.push_back(e), withFresh.push_back(e);
            seenKept.push_back(Show(CallWith(fn, withKept)));
            seenFresh.push_back(Show(CallWith(fn, withFresh)));
            // Names added between look-ups make the table grow and move its entries.
            for (int i = 0; i < 20; ++i) Call("variable_get_hash", {"filler" + std::to_string(filler++)});
        };
        step("variable_struct_exists", {});
        step("variable_struct_get", {});
        step("variable_struct_set", {7});
        step("variable_struct_exists", {});
        step("variable_struct_get", {});
        step("variable_struct_set_post", {8});
        step("variable_struct_set_pre", {9});
        step("variable_struct_get", {});
        step("variable_struct_remove", {});
        step("variable_struct_exists", {});
        EXPECT_EQ(seenKept, seenFresh);
        EXPECT_EQ(Names(a), Names(b));
    }
    // Case matters: the record of "alpha" never stands for "Alpha".
    Value s = NewStruct();
    Call("variable_struct_set", {s, names[0], 1});
    EXPECT_EQ(S("variable_struct_get", {s, names[1]}), "undefined");
    EXPECT_EQ(S("variable_struct_get", {s, names[0]}), "1");
    EXPECT_EQ(Names(s), (std::vector<std::string>{"'alpha'"}));
}

// A name whose record remembers its slot reaches a struct's own member quickly; what the member
// holds decides whether the value may be moved as it lies. Every kind must read back as stored,
// a value read must stay the reader's after the member changes, and a store of a number over any
// kind must replace it (and release what it held).
TEST_F(VariableTest, KeptNamesReadAndStoreEveryKindOfMember) {
    const std::vector<Value> held = {Value(1.5), Value("text"), Bool(true), Int64(int64_t{1} << 40), Int32(-3),
                                     Undef(),    Array({1, "a"}), NewStruct()};
    const Value kept("member");
    for (const Value& v : held) {
        SCOPED_TRACE(Show(v));
        Value s = NewStruct();
        Call("variable_struct_set", {s, kept, 0});
        Call("variable_struct_set", {s, kept, v});
        EXPECT_EQ(S("variable_struct_exists", {s, kept}), "true");
        const Value got = Call("variable_struct_get", {s, kept});
        EXPECT_EQ(Show(got), Show(v));
        Call("struct_set", {s, kept, 4});
        EXPECT_EQ(Show(got), Show(v));
        EXPECT_EQ(S("struct_get", {s, kept}), "4");
        Call("struct_set", {s, kept, v});
        EXPECT_EQ(S("struct_get", {s, kept}), Show(v));
        EXPECT_EQ(Names(s), (std::vector<std::string>{"'member'"}));
    }
}

namespace accessor {
std::vector<double> stored;
void Get(CManagedObject*, CManagedObject*, RValue& result, int, RValue**) { result = mbtest::Real(42); }
void Set(CManagedObject*, CManagedObject*, RValue&, int, RValue** arguments) { stored.push_back(arguments[0]->val); }
}  // namespace accessor

// A member that holds an accessor is read through its getter and written through its setter
// (and stays an accessor), however its name is given.
TEST_F(VariableTest, KeptNamesGoThroughAMembersAccessor) {
    accessor::stored.clear();
    Value s = NewStruct();
    const Value kept("bound");
    Call("struct_set", {s, kept, 0});
    RValue* cell = s.v.obj->FindOrAddSlotByName("bound");
    ASSERT_NE(cell, nullptr);
    RValue_MakePropertyAccessor(cell, nullptr, accessor::Get, accessor::Set);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(S("struct_exists", {s, kept}), "true");
        EXPECT_EQ(S("struct_get", {s, kept}), "42");
        Call("struct_set", {s, kept, 5 + i});
    }
    EXPECT_EQ(accessor::stored, (std::vector<double>{5, 6}));
    EXPECT_TRUE(RValue_IsPropertyAccessor(s.v.obj->FindOrAddSlotByName("bound")));
}

TEST_F(VariableTest, KeptNameSlotsAreForgottenWhenNamesMove) {
    RValue oneByte;
    oneByte.str = RefString_Shared("g", 1);
    oneByte.flags = 0;
    oneByte.kind = VALUE_STRING;
    for (const Value& name : {Value("gamma"), Value(oneByte)}) {
        SCOPED_TRACE(Show(name));
        Value s = NewStruct();
        Call("variable_struct_set", {s, name, 1});
        // New tables, where another name takes the first id.
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 8);
        Call("variable_get_hash", {"other"});
        Value t = NewStruct();
        Call("variable_struct_set", {t, name, 2});
        EXPECT_EQ(Names(t), (std::vector<std::string>{"'" + std::string(RValue_GetText(&name.v)) + "'"}));
        EXPECT_EQ(S("variable_struct_get", {t, "other"}), "undefined");
    }
    // An entry given another id.
    Value delta("delta");
    Value s = NewStruct();
    Call("variable_struct_set", {s, delta, 1});
    Call("variable_struct_set", {s, "epsilon", 5});
    Variable_RegisterName("delta", Variable_GetSlotId("epsilon"));
    EXPECT_EQ(S("variable_struct_get", {s, delta}), "5");
}

std::vector<std::string> g_visits;
CManagedObject* g_visited = nullptr;

// Records (name, value) and overwrites the member it is given.
void VisitAndOverwrite(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    g_visits.push_back(Show(args[0]) + "=" + Show(args[1]));
    RValue replacement = mbtest::Real(0);
    Struct_SetValue(g_visited, RValue_GetText(&args[0]), &replacement, 7);
}

TEST_F(VariableTest, ForeachGivesCountedCopies) {
    Value s = NewStruct();
    g_visited = s.v.obj;
    Call("struct_set", {s, "t", std::string("a text that the callback replaces")});
    g_visits.clear();
    Call("struct_foreach", {s, Object(JS_NewCppFunction(VisitAndOverwrite, 2))});
    EXPECT_EQ(g_visits, (std::vector<std::string>{"'t'='a text that the callback replaces'"}));
    EXPECT_EQ(S("struct_get", {s, "t"}), "0");
    EXPECT_EQ(Raises("struct_foreach", {3, 0}), "struct_foreach :: argument 0 should be of type struct");
}

TEST_F(VariableTest, CloneCopiesDeeplyKeepingSharingAndCycles) {
    EXPECT_EQ(S("variable_clone", {5}), "5");
    EXPECT_EQ(S("variable_clone", {Undef()}), "undefined");
    Value text("shared text");
    EXPECT_EQ(Call("variable_clone", {text}).v.str, text.v.str);

    Value nested = Array({1, Array({2, 3})});
    Value deep = Call("variable_clone", {nested});
    EXPECT_EQ(Show(deep), "[1, [2, 3]]");
    EXPECT_NE(deep.v.arr, nested.v.arr);
    EXPECT_NE(deep.v.arr->items[1].arr, nested.v.arr->items[1].arr);
    EXPECT_EQ(Call("variable_clone", {nested, 1}).v.arr->items[1].arr, nested.v.arr->items[1].arr);
    EXPECT_EQ(Call("variable_clone", {nested, 0}).v.arr, nested.v.arr);

    // A struct that holds itself and one array twice.
    Value s = NewStruct();
    Value shared = Array({7});
    Call("struct_set", {s, "me", s});
    Call("struct_set", {s, "x", shared});
    Call("struct_set", {s, "y", shared});
    Value c = Call("variable_clone", {s});
    EXPECT_NE(c.v.obj, s.v.obj);
    EXPECT_EQ(Call("struct_get", {c, "me"}).v.obj, c.v.obj);
    const Value cx = Call("struct_get", {c, "x"}), cy = Call("struct_get", {c, "y"});
    EXPECT_EQ(cx.v.arr, cy.v.arr);
    EXPECT_NE(cx.v.arr, shared.v.arr);
}

TEST_F(VariableTest, CloneRebindsMethodsToTheCopy) {
    Value s = NewStruct();
    // A method bound to s, held by s directly and inside an array of s.
    Value m = Call("method", {s, 0});
    Call("struct_set", {s, "m", m});
    Call("struct_set", {s, "list", Array({m})});
    Value c = Call("variable_clone", {s});
    const Value cm = Call("struct_get", {c, "m"});
    EXPECT_NE(cm.v.obj, m.v.obj);
    EXPECT_EQ(Call("method_get_self", {cm}).v.obj, c.v.obj);
    EXPECT_EQ(Call("method_get_self", {m}).v.obj, s.v.obj);
    const Value list = Call("struct_get", {c, "list"});
    EXPECT_EQ(Call("method_get_self", {Value(list.v.arr->items[0])}).v.obj, c.v.obj);
}

// method(self, f) as a constructor binds: self is -1 and f a function reference. Only a script
// is made a method of self this way; a built-in is wrapped, bound the same; a reference to no
// script gives nothing.
TEST_F(VariableTest, MethodOfSelfByReference) {
    Value s = NewStruct();
    CInstance* self = reinterpret_cast<CInstance*>(s.v.obj);
    auto ref = [](int64_t index) { return Value(mbtest::Bits(VALUE_REF, (int64_t{REFTYPE_ASSET_BASE + 5} << 32) | index)); };

    std::vector<Value> builtin{-1, ref(0)};
    const Value wrapped = CallWith("method", builtin, self);
    ASSERT_EQ(wrapped.v.kind, VALUE_OBJECT);
    EXPECT_EQ(Call("method_get_self", {wrapped}).v.obj, s.v.obj);
    EXPECT_EQ(Call("method_get_index", {wrapped}).v.v32, 0);

    for (int64_t index : {int64_t{0x1000000} | 100000, int64_t{100000 + 4000}}) {
        SCOPED_TRACE(index);
        std::vector<Value> args{-1, ref(index)};
        EXPECT_EQ(CallWith("method", args, self).v.kind, VALUE_UNDEFINED);
    }
}

TEST_F(VariableTest, CloneRefusesWhatItCannotCopyAndForgetsHalfMadeCopies) {
    mbtest::LogCapture log;
    Value s = NewStruct();
    Value statics = NewStruct();
    statics.v.obj->kind = OBJECT_KIND_PROTOTYPE;
    EXPECT_EQ(Raises("variable_clone", {statics}), "variable_clone(): Unable to clone a static structure");
    statics.v.obj->kind = OBJECT_KIND_STRUCT;
    EXPECT_EQ(Raises("variable_clone", {Value(mbtest::Bits(VALUE_UNSET))}), "STRING argument is unset");
    // An engine object is shared, with a line in the log.
    auto* weak = new WeakRef();
    Value holder = NewStruct();
    Call("struct_set", {holder, "w", Object(weak)});
    EXPECT_EQ(Call("struct_get", {Call("variable_clone", {holder}), "w"}).v.obj, weak);
    EXPECT_TRUE(log.Contains("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied"));
    // A clone that failed half way leaves nothing for the next one to find.
    Value broken = Array({s, Value(mbtest::Bits(VALUE_UNSET))});
    EXPECT_EQ(Raises("variable_clone", {broken}), "STRING argument is unset");
    EXPECT_NE(Call("variable_clone", {s}).v.obj, s.v.obj);
}

}  // namespace
