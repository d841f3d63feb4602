// The collector against a model: a random object graph of structs, arrays and weak references is
// mutated through the write barrier between full, young and incremental collections, with the
// freeing thread on and off. After every step nothing the model can reach may be gone (and what
// it reaches still holds what the model says), weak references to freed objects read undefined,
// and after a collection of every generation nothing unreachable is left. Faults the model run
// found are pinned down by small cases after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "GCFixture.h"

namespace {

constexpr int kEdges = 4;      // members e0..e3 of a struct, elements 0..3 of an array
constexpr int kRootSlots = 12; // members r0..r11 of the global object

enum class NodeKind { Struct, Array, Weak };

struct Node {
    NodeKind kind;
    CManagedObject* object;  // the struct, the array's proxy or the weak reference
    RefArray* array = nullptr;
    int id = 0;
    bool freed = false;
    bool temporary = false;  // deleted outside the collector, like a frame's Locals struct
    int edges[kEdges] = {-1, -1, -1, -1};
    int prototype = -1;  // structs only
    int target = -1;     // weak references only; not a strong edge
};

class GCStressTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        MakeGlobalObject();
        for (int k = 0; k < kEdges; ++k) m_edgeNames.push_back("e" + std::to_string(k));
        for (int k = 0; k < kRootSlots; ++k) m_rootNames.push_back("r" + std::to_string(k));
        // Dead structs release the arrays they hold while those arrays die in the same sweep.
        m_savedCopyOnWrite = g_ArrayCopyOnWrite;
        g_ArrayCopyOnWrite = true;
        m_idSlot = Variable_GetOrAddSlot("id");
        for (int k = 0; k < kEdges; ++k) m_edgeSlots[k] = Variable_GetOrAddSlot(m_edgeNames[k].c_str());
        for (int& r : m_rootSlots) r = -1;
        CurrentRoomIndex = 0;
    }

    void TearDown() override {
        GC_StopFreeThread();
        GCFixture::TearDown();
        g_ArrayCopyOnWrite = m_savedCopyOnWrite;
    }

    // ---- Building ----

    int NewNode(NodeKind kind) {
        Node n{kind, nullptr};
        n.id = static_cast<int>(m_nodes.size()) + 1;
        switch (kind) {
        case NodeKind::Struct:
            n.object = New();
            Struct_SetReal(n.object, "id", n.id);
            break;
        case NodeKind::Array:
            n.array = RefArray_Create();
            n.object = n.array->proxy;
            break;
        case NodeKind::Weak:
            n.object = new WeakRef();
            break;
        }
        // A node allocated in memory the model still counts as live would mean a live object was freed.
        auto found = m_byAddress.find(n.object);
        if (found != m_byAddress.end()) {
            ADD_FAILURE() << "node " << found->second << " was freed unnoticed (its memory went to node " << n.id
                          << ")";
            m_nodes[found->second].freed = true;
        }
        m_nodes.push_back(n);
        m_byAddress[n.object] = static_cast<int>(m_nodes.size()) - 1;
        return static_cast<int>(m_nodes.size()) - 1;
    }

    RValue ValueOf(int node) const {
        RValue v;
        v.flags = 0;
        if (node < 0) {
            v.val = 0.0;
            v.kind = VALUE_REAL;
        } else if (m_nodes[node].kind == NodeKind::Array) {
            v.arr = m_nodes[node].array;
            v.kind = VALUE_ARRAY;
        } else {
            v.obj = m_nodes[node].object;
            v.kind = VALUE_OBJECT;
        }
        return v;
    }

    // Stores the reference the way game code does: member stores and element stores, both of
    // which run the write barrier themselves.
    void SetEdge(int owner, int k, int child) {
        Node& o = m_nodes[owner];
        RValue v = ValueOf(child);
        if (o.kind == NodeKind::Struct) {
            Struct_SetValue(o.object, m_edgeNames[k].c_str(), &v, 0);
        } else {
            RValue holder;
            holder.arr = o.array;
            holder.flags = 0;
            holder.kind = VALUE_ARRAY;
            Array_SetElement(&holder, &v, nullptr, k);
        }
        o.edges[k] = child;
    }

    void SetPrototype(int owner, int proto) {
        Node& o = m_nodes[owner];
        o.object->prototype = proto >= 0 ? m_nodes[proto].object : nullptr;
        if (proto >= 0) GC_WriteBarrier(o.object, m_nodes[proto].object);
        o.prototype = proto;
    }

    void SetWeakTarget(int weak, int target) {
        auto* ref = static_cast<WeakRef*>(m_nodes[weak].object);
        ref->SetTarget(target >= 0 ? m_nodes[target].object : nullptr);
        if (target >= 0) WeakRef_Register(m_nodes[target].object, ref);
        m_nodes[weak].target = target;
    }

    void SetRoot(int r, int node) {
        RValue v = ValueOf(node);
        Struct_SetValue(GlobalObject, m_rootNames[r].c_str(), &v, 0);
        m_rootSlots[r] = node;
    }

    // ---- The model ----

    // Strong reachability from the roots; with weak, a weak reference also counts as reached
    // from its target, as the collector keeps it while the target lives.
    std::vector<char> Reachable(bool viaTargets) const {
        std::vector<std::vector<int>> weakOf;
        if (viaTargets) {
            weakOf.resize(m_nodes.size());
            for (size_t i = 0; i < m_nodes.size(); ++i)
                if (!m_nodes[i].freed && m_nodes[i].kind == NodeKind::Weak && m_nodes[i].target >= 0)
                    weakOf[m_nodes[i].target].push_back(static_cast<int>(i));
        }
        std::vector<char> seen(m_nodes.size(), 0);
        std::vector<int> work;
        auto reach = [&](int n) {
            if (n >= 0 && !seen[n]) {
                seen[n] = 1;
                work.push_back(n);
            }
        };
        for (int r : m_rootSlots) reach(r);
        for (int c : m_containerHeld) reach(c);
        if (CurrentRoomIndex >= 0) reach(m_engineRoot);
        while (!work.empty()) {
            int n = work.back();
            work.pop_back();
            const Node& node = m_nodes[n];
            for (int e : node.edges) reach(e);
            reach(node.prototype);
            if (viaTargets)
                for (int w : weakOf[n]) reach(w);
        }
        return seen;
    }

    // Compares the collector's table with the model after a step.
    void Verify(const char* when) {
        SCOPED_TRACE(when);
        std::vector<char> live(m_nodes.size(), 0);
        for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
            auto found = m_byAddress.find(g_ObjectTable.Get(slot));
            if (found != m_byAddress.end()) live[found->second] = 1;
        }
        const std::vector<char> mustLive = Reachable(false);
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            Node& n = m_nodes[i];
            if (n.freed) continue;
            if (!live[i]) {
                ASSERT_FALSE(mustLive[i]) << "reachable node " << n.id << " was freed";
                n.freed = true;
                m_byAddress.erase(n.object);
                if (static_cast<int>(i) == m_engineRoot) {
                    g_GC.layerScriptInstance = nullptr;
                    m_engineRoot = -1;
                }
                continue;
            }
            if (mustLive[i]) CheckContents(n);
        }
        // A weak reference still in the table reads its target while the target lives, and
        // undefined once it is gone.
        for (Node& n : m_nodes) {
            if (n.freed || n.kind != NodeKind::Weak) continue;
            auto* ref = static_cast<WeakRef*>(n.object);
            RValue read;
            WeakRef_GetRef(ref, nullptr, read, 0, nullptr);
            if (n.target >= 0 && !m_nodes[n.target].freed) {
                ASSERT_EQ(ref->target, m_nodes[n.target].object) << "weak node " << n.id;
                ASSERT_EQ(read.kind, static_cast<uint32_t>(VALUE_OBJECT));
            } else {
                ASSERT_EQ(ref->target, nullptr) << "weak node " << n.id << " still reads a freed target";
                ASSERT_EQ(read.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
                n.target = -1;
            }
        }
    }

    // A reachable object still is the object the model made, holding what the model stored.
    void CheckContents(const Node& n) {
        ASSERT_EQ(g_ObjectTable.Get(n.object->tableSlot), n.object) << "node " << n.id;
        if (n.kind == NodeKind::Struct) {
            RValue* id = n.object->FindOrAddSlot(m_idSlot);
            ASSERT_TRUE(id && id->kind == VALUE_REAL && id->val == n.id) << "node " << n.id << " was reused";
            ASSERT_EQ(n.object->prototype, n.prototype >= 0 ? m_nodes[n.prototype].object : nullptr);
        }
        if (n.kind == NodeKind::Array) {
            ASSERT_EQ(n.array->proxy, n.object);
        }
        for (int k = 0; k < kEdges; ++k) {
            const RValue* cell = nullptr;
            if (n.kind == NodeKind::Struct) {
                cell = n.object->FindOrAddSlot(m_edgeSlots[k]);
            } else if (n.kind == NodeKind::Array) {
                if (k < n.array->length) cell = &n.array->items[k];
            }
            if (n.kind == NodeKind::Weak) break;
            int child = n.edges[k];
            if (child < 0) {
                ASSERT_TRUE(!cell || (cell->kind != VALUE_OBJECT && cell->kind != VALUE_ARRAY))
                    << "node " << n.id << " edge " << k;
            } else if (m_nodes[child].kind == NodeKind::Array) {
                ASSERT_TRUE(cell && cell->kind == VALUE_ARRAY && cell->arr == m_nodes[child].array)
                    << "node " << n.id << " edge " << k;
            } else {
                ASSERT_TRUE(cell && cell->kind == VALUE_OBJECT && cell->obj == m_nodes[child].object)
                    << "node " << n.id << " edge " << k;
            }
        }
    }

    // After a collection of every generation: whatever the collector could not reach is gone.
    void VerifyComplete() {
        const std::vector<char> mayLive = Reachable(true);
        for (size_t i = 0; i < m_nodes.size(); ++i)
            ASSERT_TRUE(m_nodes[i].freed || mayLive[i]) << "unreachable node " << m_nodes[i].id << " survived";
    }

    // ---- Random mutation ----

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool Chance(int percent) { return Pick(100) < percent; }

    // A node game code can reach now (strongly), optionally of given kinds; -1 when none.
    int PickReachable(const std::vector<char>& reach, bool wantOwner) {
        std::vector<int> candidates;
        for (size_t i = 0; i < reach.size(); ++i) {  // nodes made since reach was taken are left out
            if (!reach[i] || m_nodes[i].freed) continue;
            if (wantOwner && m_nodes[i].kind == NodeKind::Weak) continue;
            if (!wantOwner && m_nodes[i].temporary) continue;  // nothing may refer to a temporary
            candidates.push_back(static_cast<int>(i));
        }
        return candidates.empty() ? -1 : candidates[Pick(static_cast<int>(candidates.size()))];
    }

    NodeKind RandomKind() {
        int r = Pick(100);
        return r < 60 ? NodeKind::Struct : r < 85 ? NodeKind::Array : NodeKind::Weak;
    }

    void Mutate(int operations) {
        for (int op = 0; op < operations; ++op) {
            std::vector<char> reach = Reachable(false);
            int what = Pick(100);
            if (what < 30) {
                // A new object, linked from something reachable or left as garbage.
                int n = NewNode(RandomKind());
                if (m_nodes[n].kind == NodeKind::Weak) {
                    int t = PickReachable(reach, false);
                    if (t >= 0) SetWeakTarget(n, t);
                }
                if (Chance(80)) {
                    int owner = PickReachable(reach, true);
                    if (owner >= 0 && Chance(85))
                        SetEdge(owner, Pick(kEdges), n);
                    else
                        SetRoot(Pick(kRootSlots), n);
                }
            } else if (what < 60) {
                // Move, add or drop an edge between reachable objects.
                int owner = PickReachable(reach, true);
                if (owner < 0) continue;
                int child = Chance(15) ? -1 : PickReachable(reach, false);
                SetEdge(owner, Pick(kEdges), child);
            } else if (what < 66) {
                int owner = PickReachable(reach, true);
                if (owner < 0 || m_nodes[owner].kind != NodeKind::Struct) continue;
                int proto = Chance(40) ? -1 : PickReachable(reach, false);
                // Prototype chains are struct chains without cycles: each link goes to an older node.
                if (proto >= 0 && (m_nodes[proto].kind != NodeKind::Struct || proto >= owner)) proto = -1;
                SetPrototype(owner, proto);
            } else if (what < 74) {
                // A root changes.
                SetRoot(Pick(kRootSlots), Chance(10) ? -1 : PickReachable(reach, false));
            } else if (what < 80) {
                // The engine takes or drops its hold on an object.
                if (!m_containerHeld.empty() && Chance(50)) {
                    size_t at = static_cast<size_t>(Pick(static_cast<int>(m_containerHeld.size())));
                    int n = m_containerHeld[at];
                    if (m_nodes[n].temporary) continue;
                    ObjectContainer_Remove(m_nodes[n].object);
                    m_containerHeld.erase(m_containerHeld.begin() + static_cast<ptrdiff_t>(at));
                } else {
                    int n = PickReachable(reach, false);
                    if (n < 0 || std::find(m_containerHeld.begin(), m_containerHeld.end(), n) != m_containerHeld.end())
                        continue;
                    ObjectContainer_Add(m_nodes[n].object);
                    m_containerHeld.push_back(n);
                }
            } else if (what < 87) {
                // Game code reads a weak reference and keeps what it finds, which may bring an
                // object back that nothing reached any more.
                std::vector<int> weak;
                for (size_t i = 0; i < reach.size(); ++i)
                    if (reach[i] && !m_nodes[i].freed && m_nodes[i].kind == NodeKind::Weak)
                        weak.push_back(static_cast<int>(i));
                if (weak.empty()) continue;
                int w = weak[static_cast<size_t>(Pick(static_cast<int>(weak.size())))];
                RValue read;
                WeakRef_GetRef(m_nodes[w].object, nullptr, read, 0, nullptr);
                if (read.kind != VALUE_OBJECT) continue;
                auto found = m_byAddress.find(read.obj);
                ASSERT_NE(found, m_byAddress.end()) << "weak reference leads outside the model";
                int owner = PickReachable(reach, true);
                if (!reach[found->second]) ++m_resurrected;
                if (owner >= 0 && !m_nodes[found->second].temporary) SetEdge(owner, Pick(kEdges), found->second);
            } else if (what < 93) {
                // A frame's Locals struct: held by the engine while it runs, then deleted
                // outside the collector; it may own objects but nothing refers to it.
                if (m_temporary >= 0) {
                    Node& t = m_nodes[m_temporary];
                    ObjectContainer_Remove(t.object);
                    m_containerHeld.erase(std::find(m_containerHeld.begin(), m_containerHeld.end(), m_temporary));
                    m_byAddress.erase(t.object);
                    t.freed = true;
                    GC_ForgetObject(t.object);
                    FreeManagedObject(t.object);
                    m_temporary = -1;
                } else {
                    m_temporary = NewNode(NodeKind::Struct);
                    m_nodes[m_temporary].temporary = true;
                    ObjectContainer_Add(m_nodes[m_temporary].object);
                    m_containerHeld.push_back(m_temporary);
                    int child = PickReachable(reach, false);
                    if (child >= 0) SetEdge(m_temporary, 0, child);
                    SetEdge(m_temporary, 1, NewNode(NodeKind::Struct));
                }
            } else if (what < 96) {
                // The room changes: the engine root counts only while one is current.
                CurrentRoomIndex = CurrentRoomIndex >= 0 ? -1 : 0;
            } else {
                if (m_engineRoot < 0) {
                    m_engineRoot = NewNode(NodeKind::Struct);
                    g_GC.layerScriptInstance = m_nodes[m_engineRoot].object;
                }
                int child = PickReachable(reach, false);
                SetEdge(m_engineRoot, Pick(kEdges), child);
            }
        }
    }

    // One step of the kind the round asks for; the model is checked after it.
    void Collect(int kind) {
        if (kind == 0) {
            GC_Collect(-1);  // incremental, within the budget
        } else if (kind == 1) {
            GC_Collect(Pick(4));
        } else {
            GC_Collect(4);
        }
    }

    std::mt19937 m_rng{20260611};
    std::vector<Node> m_nodes;
    std::unordered_map<const CManagedObject*, int> m_byAddress;
    std::vector<std::string> m_edgeNames, m_rootNames;
    int32_t m_idSlot = -1;
    int32_t m_edgeSlots[kEdges] = {};
    int m_rootSlots[kRootSlots];
    std::vector<int> m_containerHeld;
    int m_engineRoot = -1;
    int m_temporary = -1;
    int m_resurrected = 0;
    bool m_savedCopyOnWrite = true;
};

TEST_F(GCStressTest, RandomGraphKeepsWhatIsReachableAndFreesTheRest) {
    m_clock.SetStep(7);  // every clock read costs time: incremental steps stop part-way
    m_engineRoot = NewNode(NodeKind::Struct);
    g_GC.layerScriptInstance = m_nodes[m_engineRoot].object;
    const int32_t batchesBefore = g_GC.batchesSubmitted.load();
    int full = 0, unfinished = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The freeing thread comes and goes; freeing on it is asked for or not.
        if (round % 40 == 20) GC_StartFreeThread();
        if (round % 40 == 0) GC_StopFreeThread();
        g_GC.freeingRequested = Pick(4) != 0;
        g_GC.targetFrameTime = Pick(3) == 0 ? 0 : 25;

        Mutate(20);
        if (HasFatalFailure()) return;
        int kind = Pick(10) < 7 ? 0 : (Pick(3) == 0 ? 2 : 1);
        Collect(kind);
        if (g_GC.state == 1) ++unfinished;
        Verify("after a step");
        if (HasFatalFailure()) return;
        if (kind == 2) {
            ++full;
            VerifyComplete();
            if (HasFatalFailure()) return;
        }
    }
    // A collection of every generation at the end leaves exactly what the roots reach.
    GC_CollectAll();
    Verify("after the last full collection");
    VerifyComplete();

    int freed = static_cast<int>(std::count_if(m_nodes.begin(), m_nodes.end(), [](const Node& n) { return n.freed; }));
    // The run must really have exercised what it claims to.
    EXPECT_GT(full, 10);
    // How many steps stop part-way moves with the cost of the work inside a step, so only
    // a floor is asked for.
    EXPECT_GT(unfinished, 5) << "incremental steps always finished";
    EXPECT_GT(g_GC.batchesSubmitted.load() - batchesBefore, 10) << "the freeing thread got no work";
    EXPECT_GT(freed, static_cast<int>(m_nodes.size()) / 4);
    EXPECT_GT(m_resurrected, 5) << "weak references never brought an object back";
    EXPECT_GT(m_nodes.size(), 2000u);
}

// Without the freeing thread the sweep frees objects at once, slot by slot: a struct and an array
// freed after the arrays they hold must still find those arrays' records (copy-on-write drops
// their counts), and weak references to a freed array must read undefined.
class GCSweepTest : public GCFixture {};

TEST_F(GCSweepTest, MainThreadSweepFreesObjectsAfterTheArraysTheyHold) {
    const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
    g_ArrayCopyOnWrite = true;
    MakeGlobalObject();
    auto arrayValue = [] {
        RValue v;
        v.arr = RefArray_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        return v;
    };
    RValue inner = arrayValue();
    RValue outer = arrayValue();
    Array_SetElement(&outer, &inner, nullptr, 0);
    CManagedObject* holder = New();
    Struct_SetValue(holder, "outer", &outer, 0);
    Struct_SetValue(holder, "inner", &inner, 0);
    auto* weak = new WeakRef();
    weak->SetTarget(inner.arr->proxy);
    WeakRef_Register(inner.arr->proxy, weak);
    ObjectContainer_Add(weak);
    ASSERT_LT(inner.arr->proxy->tableSlot, outer.arr->proxy->tableSlot);
    ASSERT_LT(outer.arr->proxy->tableSlot, holder->tableSlot);
    RValue_Free(&inner);
    RValue_Free(&outer);

    ASSERT_FALSE(GC_IsFreeThreadRunning());
    GC_Collect(0);
    EXPECT_FALSE(Alive(holder));
    EXPECT_EQ(weak->target, nullptr);
    EXPECT_EQ(g_GC.generations[0].collected, 3);
    g_ArrayCopyOnWrite = savedCopyOnWrite;
}

}  // namespace
