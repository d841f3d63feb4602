// The containers' reads and writes that the interpreter answers without the built-in's call: each
// answer must be the built-in's, with the same strings held and let go of, and whatever the
// answer does not take must be left untouched for the built-in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DsFixture.h"

using namespace mbtest;

namespace {

// Goes from the built-in's name to its registered implementation and asks for the quick answer
// kept for that. Null comes back both for an unknown name and for a built-in that has no quick
// answer, so a caller that is not sure of the name must check before calling.
QuickCallFn QuickOf(const char* name) {
    int32_t id = -1;
    if (!Function_Find(name, &id)) return nullptr;
    return Ds_QuickCallOf(Function_GetEntryPointer(id)->implementation);
}

// The values index the targets array in Run, so both must keep the same order: kGrid is 2 and
// targets[2] is the grid.
enum Target { kMap, kList, kGrid, kPriority, kStack, kQueue };

// A call on one of the run's containers; string arguments are held by the test and passed as new
// references.
struct Step {
    const char* name;
    Target target;
    // The arguments after the container. Run puts the container in front, so {a.v, Real(1)} for
    // ds_map_add becomes a call with three arguments.
    std::vector<RValue> args;
};

// Run plays a list of steps and returns a text trace, so two ways of answering can be compared
// line by line; ExpectDeclined covers the opposite case, where the quick answer must refuse.
class DsQuick : public DsFixture {
protected:
    // Every step's result and the counts of the test's strings after it, then each container's
    // text. Made by the built-ins, or by the quick answers (which must all answer).
    std::vector<std::string> Run(bool quick, const std::vector<Step>& steps, const std::vector<const RValue*>& texts) {
        // Each Run makes its own containers, so both traces start from empty ones. The grid is 4
        // wide and 3 high: columns 0 to 3 and rows 0 to 2 are inside.
        const RValue targets[] = {Make("ds_map_create"), Make("ds_list_create"),
                                  Make("ds_grid_create", {Real(4), Real(3)}), Make("ds_priority_create"),
                                  Make("ds_stack_create"), Make("ds_queue_create")};
        std::vector<std::string> trace;
        for (const Step& step : steps) {
            std::vector<RValue> args{targets[step.target]};
            // The call lets go of its string arguments, so each gets a reference of its own;
            // otherwise the first use would eat the one the test holds and later steps would read
            // a freed string.
            for (const RValue& a : step.args) args.push_back(Dup(a));
            std::string said;
            if (quick) {
                const QuickCallFn answer = QuickOf(step.name);
                // EXPECT rather than ASSERT, because ASSERT can't be used in a function that
                // returns a value. The run therefore goes on after a null, and the next line has
                // to guard against it.
                EXPECT_NE(answer, nullptr) << step.name;
                const bool answered = answer && answer(args.data(), static_cast<int32_t>(args.size()), nullptr);
                EXPECT_TRUE(answered) << step.name << " step " << trace.size();
                if (!answered) {
                    // A declined call should have left the arguments whole, so the built-in can
                    // take the same ones. The containers then stay in step with the other run and
                    // one failure doesn't spoil the later steps.
                    said = S(step.name, args);
                } else {
                    // The result replaces the last argument. In a call with no further arguments,
                    // such as ds_map_size, that is slot 0, but only this step's copy of the
                    // container reference is overwritten. The holder ends with this block, before
                    // the counts are read below, so the result's own reference isn't counted.
                    Held result(args.back());  // the other arguments are let go of already
                    said = Show(result.v);
                }
            } else {
                said = S(step.name, args);
            }
            // Adds one number for each watched string, in the order of texts, so a reference kept
            // or dropped wrongly shows at the step that did it.
            for (const RValue* text : texts) said += " #" + std::to_string(text->str->refCount);
            trace.push_back(said);
        }
        // The contents are written out by the built-ins in both runs. This catches a wrong store
        // whose step result looked right.
        trace.push_back(S("ds_map_write", {targets[kMap]}));
        trace.push_back(S("ds_list_write", {targets[kList]}));
        trace.push_back(S("ds_grid_write", {targets[kGrid]}));
        trace.push_back(S("ds_priority_write", {targets[kPriority]}));
        trace.push_back(S("ds_stack_write", {targets[kStack]}));
        trace.push_back(S("ds_queue_write", {targets[kQueue]}));
        // Has to follow the writes above. It drops the strings the containers still hold, which
        // the caller relies on when it expects every count to be back at 1.
        FreeAllDataStructures();
        // Resets the pools so that the second Run begins from the same pool state as the first.
        for (DsPoolBase* pool : {static_cast<DsPoolBase*>(&g_DsMapPool), static_cast<DsPoolBase*>(&g_DsListPool),
                                 static_cast<DsPoolBase*>(&g_DsGridPool), static_cast<DsPoolBase*>(&g_DsPriorityPool),
                                 static_cast<DsPoolBase*>(&g_DsStackPool), static_cast<DsPoolBase*>(&g_DsQueuePool)})
            pool->count = 0;
        return trace;
    }

    // The quick answer declines and leaves the arguments and the strings' counts as they were.
    void ExpectDeclined(const char* name, std::vector<RValue> args, const char* why) {
        SCOPED_TRACE(std::string(name) + ": " + why);
        const QuickCallFn answer = QuickOf(name);
        ASSERT_NE(answer, nullptr);
        // A plain copy for comparing bytes. It is never let go of; args alone owns the references.
        const std::vector<RValue> before = args;
        std::vector<int32_t> counts;
        // Other kinds get a 0 so that counts keeps the same indexes as args.
        for (const RValue& a : args) counts.push_back(a.kind == VALUE_STRING ? a.str->refCount : 0);
        EXPECT_FALSE(answer(args.data(), static_cast<int32_t>(args.size()), nullptr));
        for (size_t i = 0; i < args.size(); ++i) {
            // Comparing bytes also catches a slot that was switched to another record with equal
            // text, which comparing the values would miss.
            EXPECT_EQ(std::memcmp(&args[i], &before[i], sizeof(RValue)), 0) << "argument " << i;
            // The count lives in the string's record, not in the argument, so the byte comparison
            // can't see it change.
            if (args[i].kind == VALUE_STRING) { EXPECT_EQ(args[i].str->refCount, counts[i]) << "argument " << i; }
        }
        // Since a declined call lets go of nothing, the references passed in are dropped here. A
        // string made for the call, such as Str("a"), must not be used by the caller afterwards.
        for (RValue& a : args) Ds_Release(&a);
    }
};

TEST_F(DsQuick, AnswersAreTheBuiltInsWithTheSameStringsHeld) {
    // otherA has the same text as a but a record of its own, so the counts tell which of the two a
    // container holds.
    Held a(Str("a")), b(Str("b")), text(Str("text")), otherA(Str("a"));
    const RValue undef = Undefined();
    // Order matters, as each step works on what the earlier ones left. The list, for example,
    // grows to a, 5, b, 2, undefined; deleting position 0 and inserting text at 1 gives 5, text,
    // b, 2, undefined. That is five entries, so setting position 5 is the append just past the
    // end.
    const std::vector<Step> steps = {
        {"ds_map_add", kMap, {a.v, Real(1)}},
        {"ds_map_add", kMap, {a.v, Real(2)}},
        {"ds_map_set", kMap, {b.v, text.v}},
        {"ds_map_set", kMap, {Real(3), Real(4.5)}},
        {"ds_map_exists", kMap, {a.v}},
        {"ds_map_exists", kMap, {Int32(3)}},
        {"ds_map_exists", kMap, {Bool(true)}},
        {"ds_map_exists", kMap, {text.v}},
        {"ds_map_find_value", kMap, {b.v}},
        {"ds_map_find_value", kMap, {Bits(VALUE_INT64, 3)}},
        {"ds_map_find_value", kMap, {text.v}},
        {"ds_map_set", kMap, {b.v, a.v}},       // a string over a string
        {"ds_map_add", kMap, {b.v, text.v}},    // the key is there: the value is let go of
        {"ds_map_replace", kMap, {b.v, Real(6)}},  // a number over a string
        {"ds_map_set", kMap, {b.v, b.v}},       // the key's own record as its value
        {"ds_map_find_value", kMap, {b.v}},
        {"ds_map_set", kMap, {otherA.v, Real(9)}},  // an equal text in another record takes the key
        {"ds_map_find_value", kMap, {a.v}},
        {"ds_map_replace", kMap, {a.v, text.v}},
        {"ds_map_replace", kMap, {Bits(VALUE_INT64, 7), Real(7)}},
        {"ds_map_delete", kMap, {b.v}},
        {"ds_map_delete", kMap, {text.v}},
        {"ds_map_set", kMap, {Real(3), undef}},
        {"ds_map_size", kMap, {}},
        {"ds_map_empty", kMap, {}},
        {"ds_list_add", kList, {a.v}},
        {"ds_list_add", kList, {Real(5), b.v, Int32(2), undef}},
        {"ds_list_size", kList, {}},
        {"ds_list_find_value", kList, {Real(0)}},
        {"ds_list_find_value", kList, {Int32(2)}},
        {"ds_list_find_value", kList, {Real(2.9)}},
        {"ds_list_find_value", kList, {Real(99)}},
        {"ds_list_find_value", kList, {Real(-1)}},
        {"ds_list_find_index", kList, {b.v}},
        {"ds_list_find_index", kList, {otherA.v}},
        {"ds_list_find_index", kList, {text.v}},
        {"ds_list_delete", kList, {Real(0)}},
        {"ds_list_delete", kList, {Real(50)}},
        {"ds_list_size", kList, {}},
        {"ds_list_empty", kList, {}},
        {"ds_list_insert", kList, {Real(1), text.v}},
        {"ds_list_insert", kList, {Real(40), a.v}},  // past the end: nothing
        {"ds_list_set", kList, {Real(0), a.v}},
        {"ds_list_set", kList, {Int32(5), b.v}},  // just past the end: appended
        {"ds_list_replace", kList, {Real(1), Real(8)}},  // lets go of the string it held
        {"ds_grid_set", kGrid, {Real(0), Real(0), a.v}},
        {"ds_grid_set", kGrid, {Real(3), Int32(2), Real(7.5)}},
        {"ds_grid_get", kGrid, {Real(0), Real(0)}},
        {"ds_grid_get", kGrid, {Real(3.7), Real(2)}},
        {"ds_grid_get", kGrid, {Int32(1), Int32(1)}},
        {"ds_grid_set", kGrid, {Real(0), Real(0), Real(5)}},  // lets go of the string it held
        {"ds_grid_width", kGrid, {}},
        {"ds_grid_height", kGrid, {}},
        {"ds_priority_add", kPriority, {a.v, Real(3)}},
        {"ds_priority_add", kPriority, {Real(7), Real(1)}},
        {"ds_priority_size", kPriority, {}},
        {"ds_priority_empty", kPriority, {}},
        {"ds_stack_empty", kStack, {}},
        {"ds_stack_push", kStack, {a.v, Real(2), b.v}},
        {"ds_stack_top", kStack, {}},
        {"ds_stack_pop", kStack, {}},  // the string moves out of the stack: its count stays
        {"ds_stack_size", kStack, {}},
        {"ds_stack_pop", kStack, {}},
        {"ds_stack_pop", kStack, {}},
        {"ds_stack_pop", kStack, {}},  // empty: undefined
        {"ds_queue_enqueue", kQueue, {text.v, Int32(4)}},
        {"ds_queue_enqueue", kQueue, {a.v}},
        {"ds_queue_head", kQueue, {}},
        {"ds_queue_tail", kQueue, {}},
        {"ds_queue_size", kQueue, {}},
        {"ds_queue_dequeue", kQueue, {}},
        {"ds_queue_empty", kQueue, {}},
    };
    const std::vector<const RValue*> texts = {&a.v, &b.v, &text.v, &otherA.v};
    // The built-ins' trace is the reference. Both runs use the same four string records, so a
    // reference left over from the first would raise the counts in the second.
    const std::vector<std::string> general = Run(false, steps, texts);
    const std::vector<std::string> quick = Run(true, steps, texts);
    // Must stop here on a mismatch, because the loop indexes both traces. Step numbers from
    // steps.size() upwards are the six container texts, the map's first.
    ASSERT_EQ(general.size(), quick.size());
    for (size_t i = 0; i < general.size(); ++i) EXPECT_EQ(quick[i], general[i]) << "step " << i;
    for (const RValue* t : texts) EXPECT_EQ(t->str->refCount, 1);
}

TEST_F(DsQuick, WhatTheAnswersDoNotTakeIsLeftToTheBuiltIn) {
    const RValue map = Make("ds_map_create");
    const RValue list = Make("ds_list_create");
    const RValue grid = Make("ds_grid_create", {Real(4), Real(3)});
    const RValue priority = Make("ds_priority_create");
    // Made and destroyed while map stays alive, so the reference is of the right kind but has
    // nothing behind it.
    const RValue gone = Make("ds_map_create");
    Call("ds_map_destroy", {gone});
    const RValue goneQueue = Make("ds_priority_create");
    Call("ds_priority_destroy", {goneQueue});
    const RValue unsetKeys = Make("ds_map_create");
    Call("ds_map_add", {unsetKeys, Bits(VALUE_UNSET), Real(1)});
    // There is no object behind this value, so an answer has to decline by its kind without
    // looking inside.
    const RValue object = ObjectValue(nullptr);
    ExpectDeclined("ds_map_exists", {gone, Str("a")}, "destroyed");
    ExpectDeclined("ds_map_exists", {list, Str("a")}, "another kind's reference");
    ExpectDeclined("ds_map_exists", {Real(0), Str("a")}, "a number for the map");
    ExpectDeclined("ds_map_find_value", {map, Undefined()}, "an undefined key");
    ExpectDeclined("ds_map_add", {map, Bits(VALUE_REF, map.v64), Real(1)}, "a reference as the key");
    // The key comes before the struct, so the value has to be checked before the key is let go of
    // or stored.
    ExpectDeclined("ds_map_set", {map, Str("a"), object}, "a struct stored");
    ExpectDeclined("ds_map_set", {map, Str("a")}, "too few arguments");
    ExpectDeclined("ds_map_exists", {unsetKeys, Real(1)}, "an unset key that a number would meet");
    ExpectDeclined("ds_list_find_value", {list, Str("1")}, "a text position");
    ExpectDeclined("ds_list_find_index", {list, Real(5)}, "a number looked for");
    ExpectDeclined("ds_list_add", {list, object}, "a struct added");
    ExpectDeclined("ds_list_add", {list}, "nothing added");
    // No call here has added to the list, so its size is 0 and position 1 leaves a gap. A position
    // equal to the size is different: the quick answer takes it and appends.
    ExpectDeclined("ds_list_set", {list, Real(1), Real(1)}, "past the end of an empty list");
    ExpectDeclined("ds_list_set", {list, Real(-1), Real(1)}, "a negative position");
    ExpectDeclined("ds_list_replace", {list, Real(0), Real(1)}, "outside the list");
    ExpectDeclined("ds_list_insert", {list, Real(0), object}, "a struct inserted");
    ExpectDeclined("ds_grid_get", {grid, Real(4), Real(0)}, "outside the grid");
    ExpectDeclined("ds_grid_get", {grid, Str("1"), Real(0)}, "a text position");
    ExpectDeclined("ds_grid_set", {grid, Real(0), Real(-1), Real(1)}, "outside the grid");
    ExpectDeclined("ds_grid_set", {grid, Real(0), Real(0), object}, "a struct stored");
    ExpectDeclined("ds_priority_add", {priority, Bits(VALUE_UNSET), Real(1)}, "an unset value");
    ExpectDeclined("ds_priority_size", {goneQueue}, "destroyed");
    // A good value stands before the struct. All values need checking before the first push, or
    // the built-in would push the 1 a second time.
    ExpectDeclined("ds_stack_push", {Make("ds_stack_create"), Real(1), object}, "a struct pushed");
    ExpectDeclined("ds_queue_dequeue", {priority}, "another kind's reference");
    EXPECT_EQ(QuickOf("ds_map_find_first"), nullptr);
}

// A store over a string that only the map holds frees it; the answers after it read what the
// store left.
TEST_F(DsQuick, MapStoreLetsGoOfTheLastReferenceItOverwrites) {
    const RValue map = Make("ds_map_create");
    Held key(Str("k"));
    // Takes over the references in args and returns the result's text. It calls QuickOf's result
    // unchecked, so it is only for built-ins that have a quick answer.
    auto answer = [&](const char* name, std::vector<RValue> args) {
        EXPECT_TRUE(QuickOf(name)(args.data(), static_cast<int32_t>(args.size()), nullptr)) << name;
        Held result(args.back());
        return Show(result.v);
    };
    Call("ds_map_set", {map, Dup(key.v), Real(0)});
    // Read once the key is in the map, so it includes whatever the map holds. The stores and reads
    // below must bring it back to this number.
    const int32_t keyCount = key.v.str->refCount;
    answer("ds_map_set", {map, Dup(key.v), Str("only")});  // the map takes its one reference
    EXPECT_EQ(answer("ds_map_find_value", {map, Dup(key.v)}), "only");
    EXPECT_EQ(answer("ds_map_replace", {map, Dup(key.v), Real(3)}), "1");
    EXPECT_EQ(answer("ds_map_find_value", {map, Dup(key.v)}), "3");
    EXPECT_EQ(answer("ds_map_exists", {map, Dup(key.v)}), "1");
    // The key is there, so the result is 0 and the new string, which has no other holder, must be
    // let go of by the answer.
    EXPECT_EQ(answer("ds_map_add", {map, Dup(key.v), Str("dropped")}), "0");
    EXPECT_EQ(key.v.str->refCount, keyCount);
    EXPECT_EQ(S("ds_map_size", {map}), "1");
}

TEST_F(DsQuick, MapAnswersStepAsideForOtherThreads) {
    const RValue map = Make("ds_map_create");
    Call("ds_map_add", {map, Str("a"), Real(1)});
    // The arguments are ones the answer would take on the main thread, so only the calling thread
    // can make it decline.
    std::thread offMain([&] { ExpectDeclined("ds_map_exists", {map, Str("a")}, "off the main thread"); });
    offMain.join();

    // While another thread holds the lock the answer does not wait for it: the built-in does.
    std::atomic<int> stage{0};
    // stage goes from 0 to 1 once the lock is held, and to 2 when the holder may leave. The lock
    // is let go of as the lambda ends.
    std::thread holder([&] {
        DsMutexScope hold;
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
    });
    while (stage.load() != 1) std::this_thread::yield();
    // This runs on the main thread with a key that is present, so the held lock is the only reason
    // to decline. An answer that waited would hang the test, since stage becomes 2 only after it
    // returns.
    ExpectDeclined("ds_map_find_value", {map, Str("a")}, "another thread in the lock");
    stage = 2;
    // Setting stage only permits the release; joining makes sure it has happened before the next
    // call.
    holder.join();
    RValue args[2] = {map, Str("a")};
    // The same lookup now succeeds, which shows that the refusal came from the lock. The result,
    // 1, has replaced the key in args[1].
    ASSERT_TRUE(QuickOf("ds_map_find_value")(args, 2, nullptr));
    EXPECT_EQ(Show(args[1]), "1");
}

}  // namespace
