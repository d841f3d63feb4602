// Type tests and conversions, scalar maths with the epsilon, vectors and angles, and random numbers.
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Function/Function_Variable.h"

namespace {

using namespace fntest;

class MathTest : public BuiltinFixture {};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The family is pinned by distance rather than by absolute index: families registered before
// is_bool may grow freely, but a row added, removed or moved out between the two names changes the
// 177 and with it the indices game code sees.
TEST_F(MathTest, RegistrationKeepsTheFamilyOrder) {
    // Function indices are visible to game code: the first and last rows and the aliases.
    int32_t first = -1, last = -1, a = -1, b = -1;
    Function_Find("is_bool", &first);
    Function_Find("weak_ref_any_alive", &last);
    EXPECT_EQ(last - first, 177);
    Function_Find("array_length", &a);
    Function_Find("array_length_1d", &b);
    // The alias has to take the very next index, and the comparison below requires both rows to
    // share one implementation, so a change to one name cannot miss the other.
    EXPECT_EQ(b, a + 1);
    const BuiltinFunctionEntry* x = Function_GetEntryPointer(a);
    const BuiltinFunctionEntry* y = Function_GetEntryPointer(b);
    EXPECT_EQ(x->implementation, y->implementation);
}

TEST_F(MathTest, TypeTestsLookAtTheWholeOrTheMaskedKind) {
    // With its extra bit this value is a real only once the kind is masked. is_real compares the
    // whole kind word and answers false, while is_numeric masks first and answers true.
    RValue upper = mbtest::Real(1);
    upper.kind |= 0x1000000;  // a kind word with bits above the low 24
    const struct {
        const char* fn;
        Value arg;
        const char* expected;
    } cases[] = {
        {"is_real", 1, "true"},          {"is_real", Int32(1), "false"},    {"is_real", Int64(1), "false"},
        {"is_real", Value(upper), "false"}, {"is_numeric", Value(upper), "true"},
        {"is_numeric", Bool(true), "true"}, {"is_numeric", Int64(3), "true"}, {"is_numeric", "3", "false"},
        {"is_bool", Bool(false), "true"},  {"is_string", "", "true"},      {"is_array", Array({}), "true"},
        {"is_undefined", Undef(), "true"}, {"is_int32", Int32(0), "true"},  {"is_int64", Int64(0), "true"},
        {"is_nan", "abc", "true"},         {"is_nan", "12", "false"},       {"is_nan", Undef(), "true"},
        {"is_nan", Array({}), "true"},     {"is_nan", kNaN, "true"},        {"is_nan", 1, "false"},
        {"is_infinity", kInf, "true"},     {"is_infinity", -kInf, "true"},  {"is_infinity", "zz", "false"},
        {"is_callable", 0, "true"},        {"is_callable", Bool(true), "true"}, {"is_callable", -1, "false"},
        {"is_callable", 100000, "false"},  {"is_handle", 1, "false"},
    };
    // The rows also fix the conversions behind the tests. is_nan asks whether a value fails to
    // read as a number, so "abc", undefined and an array give true while "12" gives false.
    // is_callable takes numbers as function indices, so 0 passes and both -1 and 100000 fall
    // outside the range.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + Show(c.arg) + ")");
        EXPECT_EQ(S(c.fn, {c.arg}), c.expected);
    }
    // The quiet reads leave no trace of a refused value.
    EXPECT_FALSE(g_ErrorState.flag);
}

TEST_F(MathTest, TypeofAnswersShareOneTextThatNoReleaseFrees) {
    // Code that walks mixed data asks typeof for every value: the answers of one kind are one
    // shared text, and dropping any number of them leaves that text intact for the next answer.
    for (int round = 0; round < 3; ++round) {
        // Both answers go out of scope at the end of the round and drop their references. The
        // later rounds would meet a freed or altered text if those releases counted against the
        // shared one, which is why one round would not be enough.
        Value a = Call("typeof", {5.0});
        Value b = Call("typeof", {2.5});
        EXPECT_EQ(a.v.str, b.v.str);
        EXPECT_EQ(Show(a), "'number'");
        EXPECT_EQ(S("typeof", {"text"}), "'string'");
    }
}

TEST_F(MathTest, StructAndMethodTests) {
    Value plain = Object(Struct_NewPlain());
    Value method = Call("method", {Undef(), 0});
    EXPECT_EQ(S("is_struct", {plain}), "true");
    EXPECT_EQ(S("is_struct", {method}), "true");
    EXPECT_EQ(S("is_method", {method}), "true");
    EXPECT_EQ(S("is_method", {plain}), "false");
    // The kind alone does not make a struct: an object value with a null pointer must answer false
    // without being followed.
    EXPECT_EQ(S("is_struct", {Value(mbtest::ObjectValue(nullptr))}), "false");
    EXPECT_EQ(S("typeof", {method}), "'method'");
    EXPECT_EQ(S("typeof", {plain}), "'struct'");
    EXPECT_EQ(S("typeof", {Int64(2)}), "'int64'");
    EXPECT_EQ(S("typeof", {Bool(true)}), "'bool'");
    // Undefined has a type name but an unset value does not, so it raises an error instead of
    // returning a text.
    EXPECT_EQ(Raises("typeof", {Value(mbtest::Bits(VALUE_UNSET))}), "typeof : argument is unset");
    EXPECT_EQ(S("instanceof", {method}), "'function'");
    EXPECT_EQ(S("instanceof", {plain}), "'struct'");
    EXPECT_EQ(S("instanceof", {5}), "undefined");
    // The implementation is called through its entry with a count of 0 and a null argument array,
    // so nothing can pad the list on the way. The count must be refused before the array is read,
    // and the text is the same "too many" even for none.
    EXPECT_EQ(RaisedMessage([&] {
                  std::vector<Value> none;
                  int32_t i = -1;
                  Function_Find("instanceof", &i);
                  RValue r;
                  RValue_SetUndefined(&r);
                  Function_GetEntryPointer(i)->implementation(r, nullptr, nullptr, 0, nullptr);
              }),
              "too many arguments to instanceof");
}

TEST_F(MathTest, AnswersWithoutTheCallAgreeWithTheCallAndLetGoOfTheArgument) {
    // The interpreter answers a kind test or typeof of one value in the argument's place: the
    // answer must be the call's, and the argument must be let go of as the call's release would
    // (a string or an array held once more by the caller keeps exactly that one reference).
    struct CountedArrays {
        bool saved = g_ArrayCopyOnWrite;
        CountedArrays() { g_ArrayCopyOnWrite = true; }
        ~CountedArrays() { g_ArrayCopyOnWrite = saved; }
    } counted;
    RValue upper = mbtest::Real(1);
    upper.kind |= 0x1000000;
    // The temporaries of the initializer list are gone when this statement ends, so the vector is
    // the one holder of its string and its array. The reference counts checked below rest on that.
    const std::vector<Value> values = {
        1.5,          Int32(2),   Int64(3),  Bool(true), "text",          Array({1, "a"}), Undef(),
        Value(upper), Object(Struct_NewPlain()), Call("method", {Undef(), 0}), Value(mbtest::ObjectValue(nullptr)),
        -1,           100000,
    };
    const char* const names[] = {"is_bool",      "is_real",  "is_string", "is_array",  "is_undefined", "is_int32",
                                 "is_int64",     "is_ptr",   "is_numeric", "is_struct", "is_handle",    "is_method",
                                 "is_callable",  "typeof"};
    for (const char* name : names) {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        // The quick form is found by the implementation pointer, not by the name, and each name
        // listed here must have one.
        const QuickCallFn quick = Function_QuickCallOf(Function_GetEntryPointer(id)->implementation);
        ASSERT_NE(quick, nullptr) << name;
        for (const Value& value : values) {
            SCOPED_TRACE(std::string(name) + "(" + Show(value) + ")");
            // The expected text has to be taken before the quick call, because that call writes
            // its answer over the argument.
            const std::string expected = S(name, {value});
            Value argument = value;  // a second reference to a string's or an array's record
            ASSERT_TRUE(quick(&argument.v, 1, nullptr));
            EXPECT_EQ(Show(argument), expected);
            // Two references exist before the quick call, the one in values and the one in
            // argument. A count of 2 here would mean the overwritten argument leaked its
            // reference; a lower count than 1 would mean it was dropped twice.
            if (value.v.kind == VALUE_STRING) {
                EXPECT_EQ(value.v.str->refCount, 1);
            } else if (value.v.kind == VALUE_ARRAY) {
                EXPECT_EQ(value.v.arr->refCount, 1);
            }
        }
    }
    // An unset value is typeof's to report, and two values are the call's: both are left alone.
    int32_t id = -1;
    Function_Find("typeof", &id);
    const QuickCallFn typeOf = Function_QuickCallOf(Function_GetEntryPointer(id)->implementation);
    RValue unset = mbtest::Bits(VALUE_UNSET);
    // A false return hands the work back to the ordinary call, which still needs the arguments. So
    // the kind must be unchanged afterwards, and nothing may have been released.
    EXPECT_FALSE(typeOf(&unset, 1, nullptr));
    EXPECT_EQ(unset.kind, static_cast<uint32_t>(VALUE_UNSET));
    Value pair[2] = {"a", 1};
    // The raw pair borrows what pair owns. As the quick form refuses two values, it must not
    // release the string, which pair still lets go of itself.
    RValue raw[2] = {pair[0].v, pair[1].v};
    EXPECT_FALSE(typeOf(raw, 2, nullptr));
    EXPECT_EQ(raw[0].kind, static_cast<uint32_t>(VALUE_STRING));
}

TEST_F(MathTest, ConversionsFollowTheReaders) {
    // NaN passes through real unchanged, while text that is no number raises an error. bool is not
    // a test against zero: 0.4 is not zero and still reads as false.
    EXPECT_EQ(S("real", {"3.5"}), "3.5");
    EXPECT_EQ(S("real", {kNaN}), "nan");
    EXPECT_EQ(S("bool", {"true"}), "true");
    EXPECT_EQ(S("bool", {0.4}), "false");
    EXPECT_EQ(S("int64", {"12"}), "int64 12");
    EXPECT_EQ(Raises("real", {"abc"}), "unable to convert string \"abc\" to number");
    EXPECT_EQ(Raises("bool", {Array({})}), "bool argument is array");
}

TEST_F(MathTest, ScalarMaths) {
    // Several rows fix choices between plausible answers. Halves round to the even neighbour (2.5
    // to 2, 3.5 to 4), and a negative zero comes out as plain 0. The median of an even count is
    // the upper middle value, 3 for 1 to 4. clamp(5, 10, 0) gives 0 because the upper bound wins
    // when the bounds are crossed. max returns the winning argument itself, so "5" against 3 stays
    // a string.
    const struct {
        const char* fn;
        std::vector<Value> args;
        const char* expected;
    } cases[] = {
        {"round", {2.5}, "2"},           {"round", {3.5}, "4"},          {"round", {-0.5}, "0"},
        {"round", {1e300}, "0"},         {"round", {kNaN}, "nan"},       {"sign", {-0.0}, "0"},
        {"sign", {kNaN}, "-1"},          {"frac", {-2.5}, "-0.5"},       {"abs", {-0.0}, "0"},
        {"sqrt", {-0.000001}, "0"},      {"sqrt", {16}, "4"},            {"logn", {2, 8}, "3"},
        {"arcsin", {1.000001}, "1.5707963267948966"},                    {"min", {}, "0"},
        {"max", {}, "0"},                {"min", {2, 2}, "2"},           {"max", {kNaN, 5}, "nan"},
        {"min", {"5", 3}, "3"},          {"max", {"5", 3}, "'5'"},       {"median", {1, 2, 3, 4}, "3"},
        {"median", {5}, "5"},            {"mean", {1, 2, 6}, "3"},       {"clamp", {5, 10, 0}, "0"},
        {"clamp", {kNaN, 0, 1}, "nan"},  {"lerp", {10, 20, 0.5}, "15"},  {"degtorad", {180}, "3.1415926535897931"},
        {"darctan2", {1, 1}, "45"},      {"power", {2, 10}, "1024"},     {"log2", {8}, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        EXPECT_EQ(S(c.fn, c.args), c.expected);
    }
    // arcsin reads its argument in single precision, darcsin in double.
    EXPECT_NE(Call("arcsin", {0.1}).v.val, Call("darcsin", {0.1}).v.val * 3.141592653589793 / 180);
}

TEST_F(MathTest, EpsilonGovernsTheRefusalsAndCanBeSet) {
    // The starting epsilon decides this: -0.001 lies beyond it and is refused, while -0.000001 in
    // the scalar table lies within it and gives 0.
    EXPECT_EQ(Raises("sqrt", {-0.001}), "Cannot apply sqrt to negative number.");
    EXPECT_EQ(Raises("sqrt", {kNaN}), "Cannot apply sqrt to NaN");
    EXPECT_EQ(Raises("arccos", {2}), "Error in function arccos().");
    EXPECT_EQ(Raises("darcsin", {kNaN}), "Error in function arcsin().");
    EXPECT_EQ(Raises("mean", {1, Array({})}), "mean argument 2 incorrect type (array) expecting a Number (XQTR)");
    // Setting 0 is accepted but stored as a tiny positive value. The loop below depends on it: 1,
    // a negative number and NaN are refused, and the value read back must still be this one.
    Call("math_set_epsilon", {0});
    EXPECT_EQ(S("math_get_epsilon"), "9.9999999999999994e-12");
    for (double refused : {1.0, -0.1, kNaN}) {
        Call("math_set_epsilon", {refused});
        EXPECT_EQ(S("math_get_epsilon"), "9.9999999999999994e-12");
    }
    // With an epsilon of 0.5, -0.4 counts as close enough to zero, so the square root raises
    // nothing and the message is empty.
    Call("math_set_epsilon", {0.5});
    EXPECT_EQ(Raises("sqrt", {-0.4}), "");
}

TEST_F(MathTest, VectorsComputeInSinglePrecision) {
    // Screen y grows downwards, so a target at y 10 lies at 270 degrees and lengthdir_y for 90
    // degrees is negative. angle_difference wraps into a range that holds -180 but not 180: 10 -
    // 350 is -340, and adding 360 gives 20. The comparison is exact, so each expected value must
    // be what float arithmetic yields.
    const struct {
        const char* fn;
        std::vector<Value> args;
        double expected;
    } cases[] = {
        {"point_distance", {0, 0, 3, 4}, 5},
        {"point_distance", {0, 0, 0.1, 0}, static_cast<double>(0.1f)},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3},
        {"point_direction", {0, 0, 0, 10}, 270},
        {"point_direction", {0, 0, 0, -10}, 90},
        {"point_direction", {0, 0, 0, 0}, 0},
        {"point_direction", {0, 0, -1, 0}, 180},
        {"point_direction", {0, 0, 1, -1}, 45},
        {"lengthdir_x", {10, 90}, 0},
        {"lengthdir_y", {10, 90}, -10},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {180, 0}, -180},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalized", {2, 0, 0, 3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        EXPECT_EQ(Call(c.fn, c.args).v.val, c.expected);
    }
    // Negative zero compares equal to 0, so the table row cannot see the sign and it is checked
    // separately.
    EXPECT_TRUE(std::signbit(Call("lengthdir_x", {10, 90}).v.val));
    // A vector of length zero leads to 0 divided by 0, and the NaN is returned instead of an error
    // or a 0.
    EXPECT_TRUE(std::isnan(Call("dot_product_normalised", {0, 0, 1, 0}).v.val));
}

// The generator's published form (WELL512a of Panneton, L'Ecuyer and Matsumoto), written apart
// from the runner's own step.
struct Well512 {
    // The state is a ring of 16 words, with i as the current place.
    uint32_t V[16];
    uint32_t i = 0;
    explicit Well512(uint32_t seed) {
        uint32_t x = seed;
        // The shifted value is both the stored word and the input of the next step, so every
        // starting word is below 65536. Seed 1234 gives 1234 * 214013 + 2531011 = 266623053, and
        // shifting by 16 makes the first word 4068.
        for (uint32_t& w : V) w = x = (x * 214013u + 2531011u) >> 16;
    }
    uint32_t Next() {
        auto mat0pos = [](int t, uint32_t v) { return v ^ (v >> t); };
        auto mat0neg = [](int t, uint32_t v) { return v ^ (v << -t); };
        auto mat3neg = [](int t, uint32_t v) { return v << -t; };
        auto mat4neg = [](int t, uint32_t b, uint32_t v) { return v ^ ((v << -t) & b); };
        // All reads of the old state come before the two writes below. Adding 15 and masking with
        // 15 steps back one place round the ring, so from place 0 this reads place 15.
        const uint32_t z0 = V[(i + 15) & 15];
        const uint32_t z1 = mat0neg(-16, V[i]) ^ mat0neg(-15, V[(i + 13) & 15]);
        const uint32_t z2 = mat0pos(11, V[(i + 9) & 15]);
        const uint32_t newV1 = z1 ^ z2;
        const uint32_t newV0 = mat0neg(-2, z0) ^ mat0neg(-18, z1) ^ mat3neg(-28, z2) ^ mat4neg(-5, 0xda442d24u, newV1);
        // The current place is written before i moves. The index then steps back by one, and the
        // word written there is both the result and the current word of the next draw.
        V[i] = newV1;
        i = (i + 15) & 15;
        V[i] = newV0;
        return V[i];
    }
};

TEST_F(MathTest, RandomDrawsFollowThePublishedGenerator) {
    // The seed is kept as an unsigned 32-bit number, so -1 reads back as 4294967295.
    Call("random_set_seed", {-1});
    EXPECT_EQ(S("random_get_seed"), "4294967295");
    Call("random_set_seed", {1234});
    // From here the reference and the runner must use up draws at the same rate. One extra or
    // missing draw in any built-in would shift every later comparison in this test.
    Well512 ref(1234);
    for (int k = 0; k < 200; ++k) {
        // The factor is 2 to the power -32, which maps a 32-bit word into 0 up to but not
        // including 1.
        const double r = ref.Next() * 2.3283064365386963e-10;
        EXPECT_EQ(Call("random", {10}).v.val, r * 10);
    }
    // irandom: the low word, then the high word without its top bit, modulo n + 1.
    for (int k = 0; k < 200; ++k) {
        // One irandom uses two draws, and their order matters: the first becomes the low half. The
        // mask below keeps the 63-bit value from going negative as a signed number.
        const uint64_t low = ref.Next(), high = ref.Next();
        const uint64_t v = ((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull;
        EXPECT_EQ(Call("irandom", {6}).v.val, static_cast<double>(v % 7));
    }
    // choose: one draw, its remainder by the count.
    const uint32_t r = ref.Next();
    // With a remainder of 1 the expected answer is "b".
    EXPECT_EQ(S("choose", {"a", "b", "c"}), Show(Value(std::string(1, static_cast<char>('a' + r % 3)))));
}

TEST_F(MathTest, RandomRangesAreInclusiveAndExactAtTheExtremes) {
    Call("random_set_seed", {7});
    std::set<double> seen;
    for (int k = 0; k < 400; ++k) {
        // The bounds are given in reverse and must be put in order, with both ends possible. After
        // 400 draws the set has to hold exactly 1, 2 and 3.
        seen.insert(Call("irandom_range", {3, 1}).v.val);
        // A negative limit mirrors the range, so -3 allows -3 to 0. random_range also takes its
        // bounds in either order, but leaves out the upper one.
        const double n = Call("irandom", {-3}).v.val;
        EXPECT_TRUE(n >= -3 && n <= 0);
        const double x = Call("random_range", {10, 0}).v.val;
        EXPECT_TRUE(x >= 0 && x < 10);
    }
    EXPECT_EQ(seen, (std::set<double>{1, 2, 3}));
    EXPECT_EQ(S("irandom", {0}), "0");
    EXPECT_EQ(S("random_range", {5, 5}), "5");
    // Ranges at the ends of int64 neither overflow nor leave the range.
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    for (int k = 0; k < 50; ++k) {
        const double wide = Call("irandom_range", {Int64(lo), Int64(hi)}).v.val;
        // The result is a double, and the largest int64 rounds up to 2 to the power 63 there, so
        // the upper bound must allow equality.
        EXPECT_TRUE(wide >= -9223372036854775808.0 && wide <= 9223372036854775807.0);
        EXPECT_LE(Call("irandom", {Int64(lo)}).v.val, 0);
        // Adding 1 to the largest int64 does not fit a signed number, so the size of the range has
        // to be worked out without that overflow.
        EXPECT_GE(Call("irandom", {Int64(hi)}).v.val, 0);
    }
    EXPECT_EQ(S("choose"), "0");
    // The flag is global and is put back by hand below, as randomize must succeed in the last
    // step. That call returns the seed it set, which random_get_seed must repeat.
    Random_SeedReadOnly = true;
    EXPECT_EQ(Raises("randomize"), "The random number seed is set to be read-only");
    Random_SeedReadOnly = false;
    const double seed = Call("randomize").v.val;
    EXPECT_EQ(Call("random_get_seed").v.val, seed);
}

TEST_F(MathTest, WeakReferencesFollowTheirTargets) {
    CManagedObject* target = Struct_NewPlain();
    Value w1 = Call("weak_ref_create", {Object(target)});
    Value w2 = Call("weak_ref_create", {Object(Struct_NewPlain())});
    EXPECT_EQ(S("weak_ref_alive", {w1}), "true");
    EXPECT_EQ(S("weak_ref_alive", {5}), "undefined");
    EXPECT_EQ(S("instanceof", {w1}), "'weakref'");
    // The collector's release of the target clears its references.
    target->ReleaseWeakRefs();
    EXPECT_EQ(S("weak_ref_alive", {w1}), "false");
    EXPECT_EQ(S("weak_ref_any_alive", {Array({w1, w2})}), "true");
    // Start 0 and length 1 cover just the dead w1, so the live w2 does not count.
    EXPECT_EQ(S("weak_ref_any_alive", {Array({w1, w2}), 0, 1}), "false");
    // One element that is no weak reference spoils the whole answer, even though w2 is alive.
    EXPECT_EQ(S("weak_ref_any_alive", {Array({w2, 7})}), "undefined");
    EXPECT_EQ(S("weak_ref_any_alive", {Array({})}), "undefined");
    // Start -1 with length 2 covers places -1 and 0, so again w1 is the only one looked at. Were
    // the start counted from the end of the array, the live w2 would be reached and the answer
    // would be true.
    EXPECT_EQ(S("weak_ref_any_alive", {Array({w1, w2}), -1, 2}), "false");
    EXPECT_EQ(Raises("weak_ref_create", {5}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(Raises("weak_ref_any_alive", {5}), "first argument to weak_ref_any_alive is not an array");
}

}  // namespace
