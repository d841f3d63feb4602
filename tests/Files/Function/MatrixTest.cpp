// The matrix built-ins: the back end's matrices, the builders, products and point transforms,
// the matrix stack, matrix arguments game code gets wrong, and the two flushes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "GraphicsBuiltinFixture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {

using fntest::Array;
using fntest::Value;

// A matrix argument of 16 numbers.
Value M(const std::vector<double>& e) {
    // The array value is put together by hand: the record, cleared flags, and the kind that says
    // which member is in use. The number of elements is not checked, so a caller must pass 16 for
    // a valid matrix.
    RValue a;
    a.arr = RefArray_Create();
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    for (size_t i = 0; i < e.size(); ++i) {
        const Value item(e[i]);
        Array_SetElement(&a, &item.v, nullptr, static_cast<int32_t>(i));
    }
    return Value(a);
}

std::vector<double> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

std::vector<double> Translation(double x, double y, double z) {
    std::vector<double> m = Identity();
    // Points are row vectors, so the translation sits in the last row, at elements 12 to 14 of the
    // flat list.
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}

// The elements of an array result, rounded to 5 places so that float rounding does not show.
std::string Rounded(const Value& v) {
    // A result that is no array is shown as it is, so a failed comparison prints what came back
    // instead of reading a pointer that is not there.
    if ((v.v.kind & RVALUE_KIND_MASK) != VALUE_ARRAY) return fntest::Show(v);
    std::string s = "[";
    for (int32_t i = 0; i < v.v.arr->length; ++i) {
        char text[32];
        // For example 2/640 = 0.003125 is shown as 0.00313. Expected texts have to be written in
        // this rounded form.
        double d = std::round(v.v.arr->items[i].val * 1e5) / 1e5;
        if (d == 0) d = 0;  // no "-0"
        std::snprintf(text, sizeof text, "%s%g", i ? ", " : "", d);
        s += text;
    }
    return s + "]";
}

class MatrixTest : public fntest::GraphicsBuiltinTest {
protected:
    void SetUp() override {
        GraphicsBuiltinTest::SetUp();
        // The stack outlives a single test, so it is emptied here, after the base set-up that the
        // call needs.
        Call("matrix_stack_clear");
    }
    std::string R(const char* name, std::vector<Value> args = {}) { return Rounded(Call(name, std::move(args))); }
};

TEST_F(MatrixTest, BuildersGiveRowVectorMatrices) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* expected;
    };
    // The perspective rows can be worked by hand: width 100, height 50, near 10 and far 20 give
    // 2*10/100 = 0.2, 2*10/50 = 0.4, 20/(20-10) = 2 and -10*20/(20-10) = -20. An ortho width of 0,
    // or a perspective whose near and far are equal, has no such quotient and gives the identity
    // without an error.
    const std::vector<Case> cases = {
        {"matrix_build_identity", {}, "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]"},
        {"matrix_build", {10, 20, 30, 0, 0, 0, 1, 1, 1}, "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1]"},
        {"matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1}, "[0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]"},
        {"matrix_build", {0, 0, 0, 90, 0, 0, 1, 1, 1}, "[1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1]"},
        {"matrix_build", {0, 0, 0, 0, 90, 0, 1, 1, 1}, "[0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1]"},
        {"matrix_build", {0, 0, 0, 0, 0, 0, 2, 3, 4}, "[2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1]"},
        // Scales multiply the columns: a turn then a scale along the world axes.
        {"matrix_build", {0, 0, 0, 0, 0, 90, 2, 3, 1}, "[0, -3, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]"},
        {"matrix_build_lookat", {0, 0, -10, 0, 0, 0, 0, 1, 0}, "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1]"},
        {"matrix_build_lookat", {5, 0, 0, 0, 0, 0, 0, 1, 0}, "[0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1]"},
        {"matrix_build_projection_ortho", {640, 480, 0, 100},
         "[0.00313, 0, 0, 0, 0, 0.00417, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 1]"},
        {"matrix_build_projection_ortho", {0, 100, 1, 10}, "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]"},
        {"matrix_build_projection_perspective", {100, 50, 10, 20}, "[0.2, 0, 0, 0, 0, 0.4, 0, 0, 0, 0, 2, 1, 0, 0, -20, 0]"},
        {"matrix_build_projection_perspective", {100, 100, 5, 5}, "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]"},
        {"matrix_build_projection_perspective_fov", {90, 2, 10, 20}, "[0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, -20, 0]"},
    };
    for (const Case& c : cases) EXPECT_EQ(R(c.name, c.args), c.expected) << c.name;
    // Elements are 32-bit floats widened.
    EXPECT_EQ(Call("matrix_build_projection_ortho", {640, 480, 0, 100}).v.arr->items[0].val, static_cast<double>(2.0f / 640.0f));
}

TEST_F(MatrixTest, ProductsAndTransformsApplyTheLeftMatrixFirst) {
    std::vector<double> scale = Identity();
    scale[0] = scale[5] = scale[10] = 2;
    // The origin shows the order: moved by 1 and then doubled it lands on 2, while scaling first
    // would leave it at 1.
    const Value ab = Call("matrix_multiply", {M(Translation(1, 0, 0)), M(scale)});
    EXPECT_EQ(R("matrix_transform_vertex", {ab, 0, 0, 0}), "[2, 0, 0]");
    EXPECT_EQ(R("matrix_transform_vertex", {ab, 1, 2, 3, 0}), "[2, 4, 6, 0]") << "w 0 ignores the translation";
    // The translation is multiplied by w: 1 + 5*2 = 11, 2 + 6*2 = 14 and 3 + 7*2 = 17. Passing w
    // also makes the result four numbers long instead of three.
    EXPECT_EQ(R("matrix_transform_vertex", {M(Translation(5, 6, 7)), 1, 2, 3, 2}), "[11, 14, 17, 2]");
    const Value turn = Call("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
    EXPECT_EQ(R("matrix_transform_vertex", {turn, 1, 0, 0}), "[0, -1, 0]");
    // A perspective w is returned, never divided by.
    const Value p = Call("matrix_build_projection_perspective", {2, 2, 1, 3});
    // The matrix has 1.5 and -1.5 in its depth column, so z 2 becomes 2*1.5 - 1.5 = 1.5, and w
    // takes the old z of 2. Dividing by w would have given 0.5, 0.5, 0.75.
    EXPECT_EQ(R("matrix_transform_vertex", {p, 1, 1, 2, 1}), "[1, 1, 1.5, 2]");
}

TEST_F(MatrixTest, MatrixArgumentsThatAreNotSixteenNumbersAreReported) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // The valid matrix types are 0 to 2, so -1 and 3 test both edges. Each built-in has its own
    // wording, and several tell a wrong kind (a number or a string) from an array of the wrong
    // length.
    const std::vector<Case> cases = {
        {"matrix_get", {3}, "Illegal matrix type"},
        {"matrix_get", {-1}, "Illegal matrix type"},
        {"matrix_set", {3, M(Identity())}, "Illegal matrix type"},
        {"matrix_set", {2, Array({1, 2, 3})}, "Illegal matrix"},
        {"matrix_set", {2, 5}, "Illegal argument type, expecting matrix"},
        {"matrix_set", {0, "matrix"}, "Illegal argument type, expecting matrix"},
        {"matrix_build_projection_perspective", {0, 100, 1, 10},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"matrix_build_projection_perspective_fov", {60, 0, 1, 10},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {"matrix_multiply", {M(Identity()), M(Identity()), M(Identity())}, "Illegal argument count expected 2 got 3"},
        {"matrix_multiply", {M(Identity()), 4}, "Illegal argument type expected array"},
        {"matrix_multiply", {Array({1}), M(Identity())}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex", {7, 1, 2, 3}, "Illegal argument type"},
        {"matrix_transform_vertex", {Array({1, 2, 3}), 1, 2, 3}, "Illegal argument type"},
        {"matrix_stack_push", {Array({1, 2})}, "matrix_stack_push() - matrix not valid"},
        {"matrix_stack_push", {"m"}, "matrix_stack_push() - argument must be matrix"},
        {"matrix_stack_set", {}, "matrix_stack_set() - expects matrix"},
        {"matrix_stack_set", {M(Identity()), 1}, "matrix_stack_set() - expects matrix"},
        {"matrix_stack_set", {Array({1})}, "matrix_stack_set() - Illegal matrix"},
    };
    // A world matrix that is not the identity is set first, so that the read after the loop can
    // tell a refused matrix_set from one that wrote or reset something.
    Call("matrix_set", {2, M(Translation(3, 4, 5))});
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
    // Counts below the registered one, as a caller that does not pad would pass them.
    EXPECT_EQ(RaisesExact("matrix_build", {1, 2, 3, 4, 5, 6, 7, 8}), "Illegal argument count or type");
    EXPECT_EQ(RaisesExact("matrix_multiply", {M(Identity())}), "Illegal argument count expected 2 got 1");
    // Arguments are numbered from 1 in the message. Three are passed, so the fourth is the first
    // one missing, and its kind is named as unknown.
    EXPECT_EQ(RaisesExact("matrix_transform_vertex", {M(Identity()), 1, 2}),
              "matrix_transform_vertex argument 4 incorrect type (unknown) expecting a Number (XQTF)");
    EXPECT_EQ(R("matrix_get", {2}), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1]") << "nothing changed";
    EXPECT_EQ(R("matrix_stack_top"), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]");
    // The refused pushes must not have raised the stack's count, and the refused sets must have
    // left its top the identity.
    EXPECT_EQ(S("matrix_stack_is_empty"), "1");
    // Elements that are not numbers go through the value conversion.
    std::vector<double> e = Translation(0, 0, 0);
    Value withText = M(e);
    const Value text("12.5");
    // Element 12 is the x translation. Text that reads as a number is converted in place of being
    // refused, so "12.5" shows up as 12.5, while "twelve" below raises the conversion's own error.
    Array_SetElement(&withText.v, &text.v, nullptr, 12);
    Call("matrix_set", {2, withText});
    EXPECT_EQ(R("matrix_get", {2}), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 12.5, 0, 0, 1]");
    const Value word("twelve");
    Array_SetElement(&withText.v, &word.v, nullptr, 12);
    EXPECT_EQ(Raises("matrix_set", {2, withText}), "unable to convert string \"twelve\" to number");
}

TEST_F(MatrixTest, TheWorldMatrixMovesWhatIsDrawnAndTheViewFollowsSetMatrices) {
    Call("matrix_set", {2, M(Translation(10, 20, 0))});
    // The three vertices are only queued in the batch here. The flush has to turn them into a draw
    // at once, while the translated world matrix is still set.
    GR_Batch_AllocVertices(kPrim_TriangleList, nullptr, kVertexFormat_Colour, 3);
    EXPECT_EQ(S("draw_flush"), "0");
    EXPECT_EQ(gpu.draws.size(), 1u) << "draw_flush drew the batch now";
    Matrix44 world;
    GR_D3D_GetMatrix(kMatrix_World, world);
    // Row 3, column 0 is element 12 of the flat array that game code passes.
    EXPECT_EQ(world.m[3][0], 10.0f);
    float cull[4];
    Graphics_GetCullRect(cull);
    Call("matrix_set", {2, M(Identity())});
    float moved[4];
    Graphics_GetCullRect(moved);
    // The culling rectangle is in the coordinates of what is drawn, so a world translation of (10,
    // 20) shifts it by the opposite amount. Going back to the identity therefore moves its corner
    // by +10 and +20.
    EXPECT_EQ(moved[0] - cull[0], 10) << "the culling rectangle follows the new world matrix";
    EXPECT_EQ(moved[1] - cull[1], 20);

    // A projection as cameras hand it to the GPU (mirrored in y), then a view over (50, 30).
    Call("matrix_set", {1, Call("matrix_build_projection_ortho", {320, -240, 0, 32000})});
    // The camera looks at (210, 150), the centre of the view. Half of 320 by 240 is taken off to
    // reach the corner: 210 - 160 = 50 and 150 - 120 = 30.
    Call("matrix_set", {0, Call("matrix_build_lookat", {210, 150, -16000, 210, 150, 0, 0, 1, 0})});
    const GRView2D v = Graphics_GetView2D();
    EXPECT_NEAR(v.x, 50, 0.01);
    EXPECT_NEAR(v.y, 30, 0.01);
    EXPECT_NEAR(v.width, 320, 0.01);
    EXPECT_NEAR(v.height, 240, 0.01);
    EXPECT_NEAR(v.angle, 0, 0.01);
    // The negative height is still there when the matrix is read back, so game code gets the
    // projection it passed.
    EXPECT_EQ(R("matrix_get", {1}), R("matrix_build_projection_ortho", {320, -240, 0, 32000})) << "stored unmirrored";
}

TEST_F(MatrixTest, TheStackCombinesEachPushWithTheEntryBelow) {
    const Value turn = Call("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
    EXPECT_EQ(S("matrix_stack_push", {M(Translation(5, 0, 0))}), "undefined");
    EXPECT_EQ(S("matrix_stack_is_empty"), "0");
    // The new top is the pushed matrix times the entry below it, so the point (1, 0, 0) is turned
    // to (0, -1, 0) and then moved to (5, -1, 0).
    Call("matrix_stack_push", {turn});
    // R x T: the turn applies first, then the translation.
    EXPECT_EQ(R("matrix_transform_vertex", {Call("matrix_stack_top"), 1, 0, 0}), "[5, -1, 0]");
    Call("matrix_stack_push");
    EXPECT_EQ(R("matrix_stack_top"), "[0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1]") << "a copy of the top";
    // Unlike a push, set replaces the top without combining it, so nothing of the turn or the
    // first translation is left in it. The pop then shows that the entry below was not touched.
    Call("matrix_stack_set", {M(Translation(0, 9, 0))});
    EXPECT_EQ(R("matrix_stack_top"), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 9, 0, 1]");
    Call("matrix_stack_pop");
    EXPECT_EQ(R("matrix_stack_top"), "[0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1]");
    Call("matrix_stack_pop");
    Call("matrix_stack_pop");
    EXPECT_EQ(S("matrix_stack_is_empty"), "1");
    // With an empty stack, set writes the bottom entry and the count stays 0. The pop that follows
    // must not go below that, and it puts the identity back in the bottom entry.
    Call("matrix_stack_set", {M(Translation(1, 1, 1))});
    Call("matrix_stack_pop");
    EXPECT_EQ(R("matrix_stack_top"), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]") << "popping below 0";
    EXPECT_EQ(S("matrix_stack_is_empty"), "1");

    // Fifty pushes fit and the next one is refused. Each push adds 1 to x through the entry below,
    // so the top moves the origin to 50, and the refused push must leave that top as it was.
    for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(Raises("matrix_stack_push", {M(Translation(1, 0, 0))}), "") << i;
    EXPECT_EQ(Raises("matrix_stack_push"), "matrix_stack_push() - stack is full");
    EXPECT_EQ(R("matrix_transform_vertex", {Call("matrix_stack_top"), 0, 0, 0}), "[50, 0, 0]");
    Call("matrix_stack_clear");
    EXPECT_EQ(S("matrix_stack_is_empty"), "1");
    EXPECT_EQ(R("matrix_stack_top"), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]");
}

TEST_F(MatrixTest, TextureFlushReleasesEveryTextureButTheKeptOnes) {
    const uint8_t pixels[4 * 4 * 4] = {};
    GRTexture* plain = GR_Texture_CreateFromPixels(pixels, sizeof pixels, 4, 4, nullptr, 6);
    GRTexture* kept = GR_Texture_Create(4, 4, 0, kTexCreate_RenderTarget | kTexCreate_Kept, 6);
    ASSERT_TRUE(plain && kept);
    // Both textures are given their GPU side first, otherwise the flush would have nothing to
    // release and the checks on the handles would prove nothing.
    ASSERT_TRUE(GR_Texture_Prepare(plain, true, 0));
    ASSERT_TRUE(GR_Texture_Prepare(kept, true, 0));
    EXPECT_EQ(S("draw_texture_flush"), "0");
    EXPECT_EQ(plain->gpu, 0u);
    // The handle and the resident flag must be cleared together, since the texture is prepared
    // again below and has to get a new handle.
    EXPECT_FALSE(plain->flags & kTexFlag_Resident);
    EXPECT_NE(kept->gpu, 0u);
    ASSERT_TRUE(GR_Texture_Prepare(plain, true, 0)) << "made again when next drawn";
    EXPECT_NE(plain->gpu, 0u);
    GR_Texture_Free(plain);
    GR_Texture_Free(kept);
}

}  // namespace
