// The array built-ins: the range rule, element access and its messages, editing, searching and
// the higher-order walks, sorting, sets and reordering.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Function/Function_Array.h"

namespace {

using namespace fntest;

// The tests call the array built-ins by name through the fixture and compare the shown result, the
// array afterwards or the raised message. Callbacks are plain C++ functions that Native wraps as
// method values, so the walks and the sort call back into this code. A few callbacks share globals
// with their test: the array to resize, the size to give it and a comparison counter. A test must
// set these before it makes the call, because the callback reads them while the built-in is still
// running.
class ArrayTest : public BuiltinFixture {
protected:
    // A native function value that the walks and the sort can call.
    static Value Native(BuiltinFn fn) {
        CMethodObject* m = JS_NewCppFunction(fn, 2);
        return Object(m);
    }
};

void Above25(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    result.val = args[0].val > 25 ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void IsEven(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The value arrives as a double, so it is cut to a whole number before the remainder is taken.
    result.val = static_cast<int64_t>(args[0].val) % 2 == 0 ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void Below5(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    result.val = args[0].val < 5 ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void Add(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Addition gives the same sum in either order, so the reduce cases do not show which argument
    // carries the running total.
    result.val = args[0].val + args[1].val;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void Times10(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The first argument is the element under array_map but the index under array_create_ext,
    // which is why a size of 3 gives 0, 10 and 20.
    result.val = args[0].val * 10;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void Descending(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A negative answer puts the first argument first: for 5 and 1 this gives 1 - 5 = -4, so 5
    // comes before 1.
    result.val = args[1].val - args[0].val;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// A comparator that answers at random: no consistent order at all.
void Chaotic(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    static std::mt19937 random(99);
    // The remainder is cast to int before 1 is taken away, because the generator is unsigned and 0
    // - 1 would wrap to a huge number. The answers are -1, 0 and 1, and the fixed seed makes the
    // sequence the same in each run of the program.
    result.val = static_cast<double>(static_cast<int>(random() % 3) - 1);
    result.flags = 0;
    result.kind = VALUE_REAL;
}

TEST_F(ArrayTest, RangeRule) {
    const struct {
        double offset, count;
        std::vector<int32_t> visits;
    } cases[] = {
        {1, 2, {1, 2}},    {-2, 5, {3, 4}}, {3, -2, {3, 2}},   {9, -3, {4, 3}},
        {2, -9, {2, 1, 0}}, {5, 4, {}},      {-9, 1, {0}},      {5, -1, {}},
    };
    // The length is 5 throughout. A negative offset counts from the end, so -2 starts at 3, and a
    // count of 5 is cut to the two elements left. An offset past the end is held at 5, not at the
    // last index: 9 with count -3 steps through 5, 4 and 3, and 5 is no element, so only 4 and 3
    // are visited. For the same reason offset 5 with count -1 visits nothing.
    for (const auto& c : cases) {
        const ArrayRange r = Array_ResolveRange(5, c.offset, c.count);
        std::vector<int32_t> visits;
        for (int32_t k = 0; k < r.count; ++k) visits.push_back(r.Index(k));
        EXPECT_EQ(visits, c.visits) << c.offset << ", " << c.count;
    }
}

TEST_F(ArrayTest, ElementAccessAndMessages) {
    Value a = Array({1, 2, 3});
    EXPECT_EQ(S("array_get", {a, 1}), "2");
    EXPECT_EQ(Raises("array_get", {a, 3}), "array_get :: Index [3] out of range [3]");
    EXPECT_EQ(Raises("array_get", {"s", 0}), "array_get :: argument 0 is not an array 1(00000001)");
    EXPECT_EQ(Raises("array_set", {a, -1, 0}), "array_set :: variable Index [-1] out of range [3]");
    EXPECT_EQ(Raises("array_set", {5, 0, 0}), "array_set :: argument 0 is not an array");
    EXPECT_EQ(Raises("array_set_pre", {a, 1}), "");  // padded to its 3 registered arguments
    // array_set grows the array to reach its index: writing at 10 makes the length 11 and fills
    // the gap with 0.
    Call("array_set", {a, 10, "x"});
    EXPECT_EQ(S("array_length", {a}), "11");
    EXPECT_EQ(S("array_get", {a, 9}), "0");
    // The post form returns the value that was there before, the pre form the one just stored.
    // Unlike array_set, the post form refuses an index equal to the length, and the length read
    // afterwards shows that nothing grew.
    EXPECT_EQ(S("array_set_post", {a, 0, 7}), "1");
    EXPECT_EQ(S("array_set_pre", {a, 1, 8}), "8");
    EXPECT_EQ(Raises("array_set_post", {a, 11, 0}), "array_set_post :: variable Index [11] out of range [11]");
    EXPECT_EQ(S("array_length", {a}), "11");
    EXPECT_EQ(S("array_length", {5}), "0");
    EXPECT_EQ(S("array_length", {Undef()}), "0");
    EXPECT_EQ(S("array_height_2d", {a, 1}), "0");  // the count must be exactly 1
}

TEST_F(ArrayTest, TwoDimensionalWritersGrowAndReport) {
    Value a = Array({});
    // The outer array grows to three entries, and entry 2 becomes a row that is itself padded with
    // 0 up to column 1.
    Call("array_set_2D", {a, 2, 1, "v"});
    EXPECT_EQ(Show(a), "[0, 0, [0, 'v']]");
    EXPECT_EQ(S("array_get_2D", {a, 2, 1}), "'v'");
    EXPECT_EQ(S("array_set_2D_pre", {a, 2, 0, 5}), "5");
    EXPECT_EQ(S("array_set_2D_post", {a, 2, 0, 6}), "5");
    EXPECT_EQ(Show(a), "[0, 0, [6, 'v']]");
    EXPECT_EQ(Raises("array_get_2D", {a, 0, 0}), "array_get_2D :: first referenced entry is not an array");
    EXPECT_EQ(Raises("array_get_2D", {a, 2, 5}), "array_get_2d :: variable Index [5] out of range [2]");
    EXPECT_EQ(Raises("array_set_2D", {a, 0, 0}), "array_set_2d :: takes 4 arguments");
    // Row 1 held the number 0 and is turned into an empty row before the column is checked. That
    // is why the message gives a range of 0 and why the last line of this test shows [] there. Row
    // 0 is still 0, since the call with three arguments was refused before it touched the row.
    EXPECT_EQ(Raises("array_set_2D", {a, 1, -1, 0}), "array_set_2d :: variable Index [-1] out of range [0]");
    // The post form stores even outside the row, and reports afterwards.
    EXPECT_EQ(Raises("array_set_2D_post", {a, 2, 3, "w"}), "array_set_2d_post :: variable Index [3] out of range [2]");
    EXPECT_EQ(Show(a), "[0, [], [6, 'v', 0, 'w']]");
}

TEST_F(ArrayTest, ElementReferencesAreCheckedAtEveryUse) {
    Value a = Array({1, 2});
    Value ref = Call("array_get", {a, 0, Bool(true)});
    EXPECT_EQ(Show(ref), "ptr");
    EXPECT_EQ(Show(a), "[[], 2]");  // the number became an empty array to write into
    Call("array_set", {ref, 1, "x"});
    EXPECT_EQ(Show(a), "[[0, 'x'], 2]");
    // After the array shrank the reference names nothing: refused, nothing written anywhere.
    Call("array_resize", {a, 0});
    // The reference is looked up again at this use, and element 0 no longer exists, so it counts
    // as a non-array argument.
    EXPECT_EQ(Raises("array_set", {ref, 0, 1}), "array_set :: argument 0 is not an array");
    // A made-up pointer is no reference.
    Value forged = Call("ptr", {Int64(0x5E1F000000000100LL)});
    EXPECT_EQ(Raises("array_get", {forged, 0}), "array_get :: argument 0 is not an array 3(00000003)");
}

TEST_F(ArrayTest, EditingBuiltins) {
    const struct {
        const char* fn;
        std::vector<Value> args;  // args[0] is the array, shown afterwards
        const char* after;
    } cases[] = {
        {"array_insert", {Array({1, 2, 3}), -1, "x"}, "[1, 2, 'x', 3]"},
        {"array_insert", {Array({1, 2, 3}), -10, "x"}, "['x', 1, 2, 3]"},
        {"array_insert", {Array({1, 2, 3}), 5, "x"}, "[1, 2, 3, 0, 0, 'x']"},
        {"array_delete", {Array({0, 1, 2, 3, 4}), 1, 2}, "[0, 3, 4]"},
        {"array_delete", {Array({0, 1, 2, 3, 4}), 3, -2}, "[0, 1, 4]"},
        {"array_delete", {Array({0, 1, 2, 3, 4}), 5, -2}, "[0, 1, 2, 3]"},
        {"array_delete", {Array({0, 1, 2, 3, 4}), -1, 1}, "[0, 1, 2, 3]"},
        {"array_resize", {Array({7}), 4}, "[7, 0, 0, 0]"},
        {"array_resize", {Array({7}), -5}, "[]"},
        {"array_push", {Array({1}), 2, 3}, "[1, 2, 3]"},
        {"array_copy", {Array({}), 0, Array({1, 2, 3}), 0, -3}, "[1]"},
        {"array_copy", {Array({}), 2, Array({1, 2, 3}), 2, -3}, "[0, 0, 3, 2, 1]"},
        {"array_reverse_ext", {Array({1, 2, 3, 4, 5}), 1, 3}, "[1, 4, 3, 2, 5]"},
        {"array_unique_ext", {Array({3, 1, 3, 2, 1})}, "[3, 1, 2, 2, 1]"},
        {"array_filter_ext", {Array({1, 2, 3, 4, 5}), Native(IsEven)}, "[2, 4, 3, 4, 5]"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.fn);
        // The range rule applies here too: deleting at 3 with count -2 removes indexes 3 and 2.
        // Inserting at 5 into three items pads with two zeros first. The filter and unique forms
        // that end in _ext write their results over the front and keep the length, so the evens 2
        // and 4 replace 1 and 2 while 3, 4, 5 stay behind them.
        CallWith(c.fn, c.args);
        EXPECT_EQ(Show(c.args[0]), c.after);
    }
    // Copies within one array read each element just before it is written.
    std::vector<Value> up = {Array({1, 2, 3, 4}), 1, Undef(), 0, 3};
    // The placeholder is replaced by the first argument, so source and destination are the same
    // array rather than two equal ones.
    up[2] = up[0];
    CallWith("array_copy", up);
    EXPECT_EQ(Show(up[0]), "[1, 1, 2, 3]");
    std::vector<Value> down = {Array({1, 2, 3, 4}), 0, Undef(), 1, 3};
    down[2] = down[0];
    CallWith("array_copy", down);
    // The copy runs from the last element to the first. Moving up by one, that reads 3, 2, 1
    // before they are overwritten. Moving down by one, 4 goes into index 2, is read again from
    // there for index 1, and so reaches every place.
    EXPECT_EQ(Show(down[0]), "[4, 4, 4, 4]");
}

TEST_F(ArrayTest, CreationEndsAndEquality) {
    Value inner = Array({9});
    Value made = Call("array_create", {3, inner});
    EXPECT_EQ(made.v.arr->items[0].arr, inner.v.arr);  // the same array three times
    EXPECT_EQ(S("array_create", {3}), "[0, 0, 0]");
    EXPECT_EQ(S("array_create", {-2}), "[]");
    Value a = Array({1, 2});
    EXPECT_EQ(S("array_pop", {a}), "2");
    EXPECT_EQ(S("array_shift", {a}), "1");
    EXPECT_EQ(S("array_pop", {a}), "undefined");
    EXPECT_EQ(S("array_first", {Array({})}), "undefined");
    EXPECT_EQ(S("array_last", {Array({4, 5})}), "5");
    EXPECT_EQ(Raises("array_first", {3}), "array_first :: argument 0 is not an array");
    EXPECT_EQ(S("array_equals", {Array({1, Array({2, "s"})}), Array({1, Array({2, "s"})})}), "true");
    // Numbers are equal within a small tolerance, so a difference of 0.000001 does not count.
    // array_get_index relies on the same rule below, where searching for 1.000001 stops at the 1
    // in index 0.
    EXPECT_EQ(S("array_equals", {Array({1}), Array({1.000001})}), "true");
    EXPECT_EQ(S("array_equals", {Array({}), Array({})}), "true");
    EXPECT_EQ(S("array_equals", {Array({1}), Array({1, 2})}), "false");
    // Arrays that hold themselves compare without end.
    Value self1 = Array({1}), self2 = Array({1});
    // Index 1 is one past the end, so this appends the array to itself. A comparison that simply
    // went down into each element would never finish on such a pair.
    Array_SetElement(&self1.v, &self1.v, nullptr, 1);
    Array_SetElement(&self2.v, &self2.v, nullptr, 1);
    EXPECT_EQ(S("array_equals", {self1, self2}), "true");
    EXPECT_EQ(Raises("array_equals", {Array({}), Array({}), 1}), "array_equals :: takes 2 arguments");
}

TEST_F(ArrayTest, SearchesAndWalks) {
    Value a = Array({10, 20, 30, 40, 50});
    const struct {
        const char* fn;
        std::vector<Value> args;
        const char* expected;
    } cases[] = {
        {"array_find_index", {a, Native(Above25)}, "2"},
        {"array_find_index", {a, Native(Above25), -1, -5}, "4"},
        {"array_find_index", {a, Native(Above25), 0, -5}, "-1"},
        {"array_get_index", {a, 30}, "2"},
        {"array_get_index", {Array({1, 1.000001}), 1.000001}, "0"},
        {"array_contains", {a, 50, 0, 4}, "false"},
        {"array_contains", {a, 50, -1}, "true"},
        {"array_contains", {a, 10, 99, -5}, "false"},
        {"array_contains_ext", {a, Array({})}, "true"},
        {"array_contains_ext", {a, Array({20, 60})}, "true"},
        {"array_contains_ext", {a, Array({20, 60}), Bool(true)}, "false"},
        {"array_contains_ext", {Array({1, 1}), Array({1}), Bool(true)}, "true"},
        {"array_all", {Array({}), Native(Above25)}, "true"},
        {"array_any", {Array({}), Native(Above25)}, "false"},
        {"array_reduce", {Array({1, 2, 3}), Native(Add)}, "6"},
        {"array_reduce", {Array({5}), Native(Add)}, "5"},
        {"array_reduce", {Array({}), Native(Add), 0}, "0"},
        {"array_map", {Array({1, 2, 3}), Native(Times10), 2, -3}, "[30, 20, 10]"},
        {"array_filter", {a, Native(Above25)}, "[30, 40, 50]"},
        {"array_copy_while", {Array({1, 2, 9, 3}), Native(Below5)}, "[1, 2]"},
        {"array_create_ext", {3, Native(Times10)}, "[0, 10, 20]"},
        {"array_create_ext", {0, Native(Times10)}, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        // A negative count also sets the search direction: from -1 with count -5 the walk meets 50
        // first and answers 4, not 2. From 99 with count -5 it covers indexes 4 to 1 and never
        // reaches the 10 at index 0. array_contains_ext asks for any of the values unless its
        // third argument is true, which asks for all of them.
        EXPECT_EQ(S(c.fn, c.args), c.expected);
    }
    // Without a starting value the first element has to serve as one, so an empty array has
    // nothing to return. The case above that passes 0 gets that 0 back.
    EXPECT_EQ(Raises("array_reduce", {Array({}), Native(Add)}),
              "array_reduce :: called with both empty array and no initial value");
    EXPECT_EQ(Raises("array_find_index", {a, "f"}), "array_find_index :: argument 1 is neither a method or a function");
    EXPECT_EQ(Raises("array_any", {5, Native(Add)}), "array_any :: argument 0 is not an array");
    // A size beyond the 32-bit range is refused, not wrapped into another size.
    EXPECT_EQ(Raises("array_create_ext", {1e12, Native(Times10)}), "array_create_ext :: invalid array size 1000000000000");
}

// A walk whose callback cuts the array short never reads past its current end.
RefArray* g_shrinkTarget = nullptr;
void Shrink(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The answer is true for each element, so the filter keeps whatever it visits. After the first
    // call only one element is left, and the walk must stop there with [1].
    RefArray_Resize(g_shrinkTarget, 1);
    result.val = 1;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

TEST_F(ArrayTest, WalksSurviveArraysThatShrinkUnderThem) {
    std::vector<Value> args = {Array({1, 2, 3, 4}), Native(Shrink)};
    // This is a borrowed pointer: the array belongs to args, which has to stay alive for the whole
    // call.
    g_shrinkTarget = args[0].v.arr;
    EXPECT_EQ(Show(CallWith("array_filter", args)), "[1]");
    EXPECT_EQ(Show(args[0]), "[1]");
}

TEST_F(ArrayTest, SortOrdersWithTheDefaultsAndWithFunctions) {
    const struct {
        Value array;
        Value order;
        const char* sorted;
    } cases[] = {
        {Array({3, 1, 2}), Bool(true), "[1, 2, 3]"},
        {Array({1, 3, 2}), Bool(false), "[3, 2, 1]"},
        {Array({"b", "a"}), Bool(true), "['a', 'b']"},
        {Array({"9", "10"}), Bool(true), "['10', '9']"},
        {Array({10, 9}), Bool(true), "[9, 10]"},
        {Array({5, 1, 4}), Native(Descending), "[5, 4, 1]"},
        {Array({}), Native(Descending), "[]"},
    };
    for (auto c : cases) {
        std::vector<Value> args = {c.array, c.order};
        // Strings are ordered as text and numbers by value, so '10' comes before '9' while 9 comes
        // before 10.
        CallWith("array_sort", args);
        EXPECT_EQ(Show(args[0]), c.sorted);
    }
}

TEST_F(ArrayTest, SortStaysInsideWhateverTheComparatorAnswers) {
    std::vector<Value> args = {Array({}), Native(Chaotic)};
    std::vector<double> values;
    for (int i = 0; i < 500; ++i) {
        Value text(std::to_string(i));
        Array_SetElement(&args[0].v, &text.v, nullptr, i);
        values.push_back(i);
    }
    CallWith("array_sort", args);
    // Some order, but every item once: nothing lost, duplicated or read from outside.
    std::vector<std::string> items;
    for (int32_t i = 0; i < args[0].v.arr->length; ++i) items.push_back(Show(args[0].v.arr->items[i]));
    // The order after such a sort means nothing, so both lists are put in text order before they
    // are compared. Each item has its own text, so a lost or doubled one would show up as a
    // difference.
    std::sort(items.begin(), items.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) expected.push_back("'" + std::to_string(i) + "'");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected);
}

// A comparator that resizes the array it is sorting (to g_resizeTo, on its first call) and then
// compares in ascending order: the items it compares must not be freed under the sort.
int32_t g_resizeTo = 0;
void ResizeThenAscend(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Setting the size to -1 afterwards makes the resize happen once per sort. Each text repeats a
    // single letter, so the difference of the first characters decides the order: 'a' against 'c'
    // gives -2.
    if (g_resizeTo >= 0) RefArray_Resize(g_shrinkTarget, g_resizeTo);
    g_resizeTo = -1;
    result.val = RValue_GetText(&args[0])[0] - RValue_GetText(&args[1])[0];
    result.flags = 0;
    result.kind = VALUE_REAL;
}

TEST_F(ArrayTest, SortWhoseComparatorResizesTheArrayLeavesTheNewItems) {
    // Grown far past its capacity (the items move) or cut to one item (the rest are freed): the
    // sort finishes on its own copy and leaves the array as the comparator made it.
    for (int32_t to : {4000, 1}) {
        SCOPED_TRACE(to);
        std::vector<Value> args = {Array({}), Native(ResizeThenAscend)};
        for (int i = 0; i < 300; ++i) {
            Value text(std::string(20, static_cast<char>('a' + i % 26)));
            Array_SetElement(&args[0].v, &text.v, nullptr, i);
        }
        g_shrinkTarget = args[0].v.arr;
        g_resizeTo = to;
        CallWith("array_sort", args);
        // The length is asserted, not just expected, because the lines below read items directly
        // and must not run on an array of another size.
        ASSERT_EQ(args[0].v.arr->length, to);
        EXPECT_EQ(Show(args[0].v.arr->items[0]), "'" + std::string(20, 'a') + "'");
        if (to > 1) {
            // Item 1 shows that the sorted copy was not written back. The 300 texts include twelve
            // made of 'a', so a sorted array would hold another 'a' here, while the untouched one
            // still holds 'b'.
            EXPECT_EQ(Show(args[0].v.arr->items[1]), "'" + std::string(20, 'b') + "'");
        }
    }
}

// Ascending by the whole part only, so that the fraction shows whether equal items kept their
// order; counts its calls.
int32_t g_comparisons = 0;
void ByWholePart(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ++g_comparisons;
    result.val = std::floor(args[0].val) - std::floor(args[1].val);
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Runs already in order are taken as they are, which must give what a full stable sort gives:
// sorted arrays, sorted ones with items added at either end or swapped, reversed ones, and equal
// items (whose order stays). A sorted array costs fewer comparisons than items.
TEST_F(ArrayTest, SortOfArraysPartlyInOrderIsTheStableSort) {
    std::vector<std::vector<double>> shapes;
    std::vector<double> sorted;
    // The integer division gives three neighbours the same whole part, and the fraction records
    // their place: items 6, 7 and 8 become 2.006, 2.007 and 2.008. The comparator sees them as
    // equal.
    for (int i = 0; i < 64; ++i) sorted.push_back(i / 3 + i / 1000.0);
    shapes.push_back(sorted);
    std::vector<double> appended = sorted;
    // 30.99 belongs at the very end, while the others tie with whole parts already present and
    // must land after them: 5.9 goes behind 5.015, 5.016 and 5.017.
    for (double extra : {5.9, 0.95, 30.99, 2.97, 21.96}) appended.push_back(extra);
    shapes.push_back(appended);
    std::vector<double> prepended = sorted;
    // Here the added item comes first, so 3.99 must stay ahead of the other threes even though its
    // fraction is larger. 40.98 has to travel to the end.
    prepended.insert(prepended.begin(), {40.98, 3.99});
    shapes.push_back(prepended);
    std::vector<double> swapped = sorted;
    std::swap(swapped[10], swapped[50]);
    shapes.push_back(swapped);
    // Equal items now stand with falling fractions, such as 2.008, 2.007, 2.006, and have to keep
    // that order. Simply turning the whole run round would give 2.006 first and fail.
    shapes.push_back(std::vector<double>(sorted.rbegin(), sorted.rend()));
    for (const std::vector<double>& shape : shapes) {
        std::vector<Value> args = {Array({}), Native(ByWholePart)};
        for (size_t i = 0; i < shape.size(); ++i) {
            Value item(shape[i]);
            Array_SetElement(&args[0].v, &item.v, nullptr, static_cast<int32_t>(i));
        }
        g_comparisons = 0;
        CallWith("array_sort", args);
        std::vector<double> expected = shape;
        std::stable_sort(expected.begin(), expected.end(), [](double a, double b) { return std::floor(a) < std::floor(b); });
        std::vector<double> got;
        for (int32_t i = 0; i < args[0].v.arr->length; ++i) got.push_back(args[0].v.arr->items[i].val);
        EXPECT_EQ(got, expected);
        // Only the first shape is fully in order. Its 64 items have 63 neighbouring pairs, so
        // checking each pair once stays under the limit.
        if (&shape == &shapes.front()) {
            EXPECT_LT(g_comparisons, 64);
        }
    }
}

TEST_F(ArrayTest, SortWithAFailingComparisonLeavesTheArrayWhole) {
    // The unset value sits between two numbers that are out of order, so a sort that had already
    // moved something before the error would show in the array afterwards.
    std::vector<Value> args = {Array({2, Value(mbtest::Bits(VALUE_UNSET)), 1}), Bool(true)};
    EXPECT_EQ(RaisedMessage([&] { CallWith("array_sort", args); }), "Cannot compare unset variables");
    EXPECT_EQ(Show(args[0]), "[2, unset, 1]");
}

TEST_F(ArrayTest, SetsAndReordering) {
    Value empty1 = Array({}), empty2 = Array({});
    const struct {
        const char* fn;
        std::vector<Value> args;
        const char* expected;
    } cases[] = {
        {"array_unique", {Array({3, 1, 3, 2, 1})}, "[3, 1, 2]"},
        {"array_unique", {Array({3, 1, 3, 2, 1}), -1, -5}, "[1, 2, 3]"},
        {"array_unique", {Array({empty1, empty2, "s", "s"})}, "[[], [], 's']"},
        {"array_unique", {Array({Undef(), Int32(1), 1})}, "[undefined, 1]"},
        {"array_union", {Array({1, 2}), Array({2, 3}), Array({3, 4})}, "[1, 2, 3, 4]"},
        {"array_intersection", {Array({1, 2, 2, 3}), Array({2, 3, 4}), Array({3, 2})}, "[2, 3]"},
        {"array_intersection", {Array({1, 1}), Array({1, 1})}, "[1]"},
        {"array_reverse", {Array({1, 2, 3, 4}), 1, 2}, "[3, 2]"},
        {"array_reverse", {Array({1, 2, 3, 4}), 2, -3}, "[1, 2, 3]"},
        {"array_concat", {Array({1}), Array({}), Array({2, 3})}, "[1, 2, 3]"},
        {"array_shuffle", {Array({1, 2, 3}), 0, -1}, "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        // Two separate empty arrays both stay in a unique result, since arrays match by identity
        // here, while equal strings and an Int32 1 beside a real 1 collapse into one. A negative
        // count walks backwards first: unique from -1 meets 1, 2, 3, and reverse from 2 with count
        // -3 collects 3, 2, 1 and then turns it into 1, 2, 3.
        EXPECT_EQ(S(c.fn, c.args), c.expected);
    }
    EXPECT_EQ(Raises("array_union", {Array({1})}), "array_union :: needs at least 2 arguments to operate on");
    // A seeded shuffle repeats, and leaves its argument alone.
    Value source = Array({1, 2, 3, 4, 5, 6, 7, 8});
    Call("random_set_seed", {5});
    const std::string first = S("array_shuffle", {source});
    // The first shuffle has advanced the generator, so the seed must be set again for the second
    // to repeat it.
    Call("random_set_seed", {5});
    EXPECT_EQ(S("array_shuffle", {source}), first);
    EXPECT_EQ(Show(source), "[1, 2, 3, 4, 5, 6, 7, 8]");
    std::vector<Value> inPlace = {Array({1, 2, 3, 4, 5}), 2};
    CallWith("array_shuffle_ext", inPlace);
    // Offset 2 leaves the first two elements in place. The rest may come out in any order, so only
    // the start of the text is compared.
    EXPECT_EQ(Show(inPlace[0]).substr(0, 6), "[1, 2,");
}

}  // namespace
