// The life of a method object bound to a script: what it holds survives the collections that
// must keep it (born old, or born while marking runs), it comes back for reuse with nothing of
// its last life, and freeing it clears the weak references to it whichever way it goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "GCFixture.h"

namespace {

class MethodLifeTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Method_SetPrototype(nullptr);
    }
    void TearDown() override {
        GCFixture::TearDown();
        Method_SetPrototype(nullptr);
    }
    // A script record without code; bit 31 of its code index marks a constructor.
    CScript* Script(const char* name, bool constructor) {
        m_scripts.push_back(std::make_unique<CScript>(name));
        CScript* script = m_scripts.back().get();
        script->codeIndex = constructor ? CODE_FLAG_CONSTRUCTOR : 0;
        return script;
    }
    static WeakRef* WeakRefTo(CManagedObject* target) {
        auto* ref = new WeakRef();
        ref->SetTarget(target);
        WeakRef_Register(target, ref);
        return ref;
    }
    std::vector<std::unique_ptr<CScript>> m_scripts;
};

// A method's stores into itself skip the barrier only when it is born young with no marking
// under way. Born into an old generation, its young target and statics are reached through the
// remembered set; born during marking (outside the range being collected, so never traced), the
// unmarked target is queued by the barrier. Either way, nothing else holds them.
TEST_F(MethodLifeTest, WhatAMethodHoldsSurvivesWhenItIsBornOldOrDuringMarking) {
    CScript* script = Script("qel_Script_life", false);
    {
        SCOPED_TRACE("born old");
        CManagedObject* target = New();
        CManagedObject* statics = Script_MakeStatics(script);  // young, as the target
        GC_SetNewObjectGeneration(4);
        CMethodObject* method = Method_CreateForScript(script, target);
        GC_Remember(method, 4);  // reachable only as an old object is between young collections
        GC_SetNewObjectGeneration(0);
        ASSERT_EQ(method->generation, 4);
        ASSERT_EQ(method->statics, statics);
        ASSERT_EQ(statics->generation, 0);
        GC_Collect(0);
        EXPECT_TRUE(Alive(target));
        EXPECT_TRUE(Alive(statics));
        EXPECT_EQ(method->boundSelf.obj, target);
    }
    {
        SCOPED_TRACE("born during marking");
        CManagedObject* global = MakeGlobalObject();
        for (int i = 0; i < 100; ++i) Link(global, ("k" + std::to_string(i)).c_str(), New());
        CManagedObject* late = New();  // unreachable when marking starts
        m_clock.SetStep(1);
        g_GC.targetFrameTime = 0;
        GC_Collect(-1);
        ASSERT_EQ(g_GC.state, 1);
        ASSERT_LT(late->markEpoch, g_GC.epoch);
        CMethodObject* method = Method_CreateForScript(script, late);
        Link(global, "m", method);
        for (int steps = 0; g_GC.state == 1 && steps < 100; ++steps) GC_Collect(-1);
        ASSERT_EQ(g_GC.state, 0);
        EXPECT_TRUE(Alive(method));
        EXPECT_TRUE(Alive(late));
    }
}

// A recycled method object is made again from the script alone: a constructor's flag, a bound
// self or a name of its last life must not show through, freed by the sweep or outside it.
TEST_F(MethodLifeTest, ARecycledMethodCarriesNothingOfItsLastLife) {
    CScript* constructor = Script("qel_Script_Vec", true);
    CScript* plain = Script("qel_Script_len", false);
    CManagedObject* target = New();
    CManagedObject* holder = MakeGlobalObject();
    Link(holder, "target", target);
    struct Case {
        const char* what;
        bool bySweep;
    } cases[] = {{"freed outside a collection", false}, {"freed by the sweep", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMethodObject* first = Method_CreateForScript(constructor, target);
        ASSERT_NE(first->flags & MANAGED_FLAG_CONSTRUCTOR, 0u);
        if (c.bySweep)
            GC_Collect(0);
        else
            FreeManagedObject(first);
        CMethodObject* again = Method_CreateForScript(plain, nullptr);
        ASSERT_EQ(again, first) << "the freed object is the first one reused";
        EXPECT_EQ(again->flags & MANAGED_FLAG_CONSTRUCTOR, 0u);
        EXPECT_EQ(again->boundSelf.kind, static_cast<uint32_t>(VALUE_UNSET));
        EXPECT_EQ(again->function, plain);
        EXPECT_STREQ(again->name, "qel_Script_len");
        EXPECT_STREQ(again->ClassName(), "method");
        EXPECT_EQ(again->statics, plain->statics);
        EXPECT_NE(again->statics, constructor->statics);
        EXPECT_EQ(again->prototype, Method_GetPrototype());
        EXPECT_TRUE(Alive(again));
        FreeManagedObject(again);
    }
    EXPECT_TRUE(Alive(target));
}

// Weak references to a method read nothing once it is freed: a plain method by the sweep or
// outside it (then reused), and a method of a subclass, which is deleted rather than reused.
TEST_F(MethodLifeTest, FreeingAMethodClearsTheWeakReferencesToIt) {
    struct Counted : CMethodObject {
        int* deleted;
        explicit Counted(int* d) : deleted(d) {}
        ~Counted() override { ++*deleted; }
    };
    CScript* script = Script("qel_Script_weak", false);
    CManagedObject* holder = MakeGlobalObject();
    auto keep = [&](WeakRef* ref) { Link(holder, "ref", ref); };

    CMethodObject* swept = Method_CreateForScript(script, nullptr);
    WeakRef* sweptRef = WeakRefTo(swept);
    keep(sweptRef);
    GC_Collect(0);
    EXPECT_EQ(sweptRef->target, nullptr);

    CMethodObject* freed = Method_CreateForScript(script, nullptr);
    WeakRef* freedRef = WeakRefTo(freed);
    keep(freedRef);
    const int32_t slot = freed->tableSlot;
    FreeManagedObject(freed);
    EXPECT_EQ(freedRef->target, nullptr);
    EXPECT_EQ(g_ObjectTable.Get(slot), nullptr);
    EXPECT_EQ(freed->weakRefs, nullptr);
    EXPECT_EQ(Method_CreateForScript(script, nullptr), freed);

    int deleted = 0;
    auto* counted = new Counted(&deleted);
    WeakRef* countedRef = WeakRefTo(counted);
    keep(countedRef);
    CManagedObject* freeHead = g_ManagedHeap.freeList[OBJECT_KIND_METHOD];
    FreeManagedObject(counted);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(countedRef->target, nullptr);
    EXPECT_EQ(g_ManagedHeap.freeList[OBJECT_KIND_METHOD], freeHead);
}

// A method freed with something of its own to let go (a member, a counted bound value) or a
// remembered-set entry to leave releases it all before it is reused, by the sweep or outside it,
// as a bare one does not need to: the string goes back to its other holder alone, and the reused
// object shows none of it.
TEST_F(MethodLifeTest, AMethodWithSomethingToLetGoReleasesItBeforeReuse) {
    CScript* script = Script("qel_Script_held", false);
    enum class Holds { Member, BoundString, RememberedEntry };
    const struct Case {
        const char* what;
        Holds holds;
        bool bySweep;
    } cases[] = {{"a member of its own, swept", Holds::Member, true},
                 {"a member of its own, freed outside a collection", Holds::Member, false},
                 {"a string as its bound value, swept", Holds::BoundString, true},
                 {"a string as its bound value, freed outside a collection", Holds::BoundString, false},
                 {"an entry in an older generation's remembered set", Holds::RememberedEntry, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMethodObject* method = Method_CreateForScript(script, nullptr);
        RValue text;
        RValue_SetString(&text, "kept elsewhere");
        switch (c.holds) {
        case Holds::Member: RValue_Copy(method->FindOrAddSlot(Variable_GetOrAddSlot("label")), &text); break;
        case Holds::BoundString: RValue_Copy(&method->boundValue, &text); break;
        case Holds::RememberedEntry: GC_Remember(method, 1); break;
        }
        if (c.bySweep)
            GC_Collect(0);
        else
            FreeManagedObject(method);
        EXPECT_EQ(text.str->refCount, 1);
        CMethodObject* again = Method_CreateForScript(script, nullptr);
        ASSERT_EQ(again, method);
        EXPECT_TRUE(again->properties == nullptr || again->properties->Count() == 0);
        EXPECT_EQ(again->boundValue.kind, static_cast<uint32_t>(VALUE_UNSET));
        EXPECT_EQ(again->flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED), 0u);
        EXPECT_EQ(again->rememberedIn, 0);
        FreeManagedObject(again);
        RValue_Free(&text);
    }
    GC_Collect(1);  // a remembered set left pointing at the reused object would be walked here
}

}  // namespace
