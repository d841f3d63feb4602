// Vertex formats and vertex buffers through their built-ins, on the recording device: building
// vertices element by element with the checks that catch mistakes, submitting them, freezing.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "support/GraphicsFixture.h"
#include "support/RaisedError.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Run/World/Run_Game.h"
#include "Host/Dialogs/Host_Dialogs.h"

namespace {

// Points to the log of the running test, because the console callback is a plain function and
// cannot carry the fixture. While it is null, TakeLine drops the line.
std::vector<std::string>* g_log = nullptr;
void TakeLine(const char* line) {
    if (g_log) g_log->push_back(line);
}

// Zeroes the value before setting kind and number, so no field is left undefined when it is passed
// to a built-in.
RValue Num(double v) {
    RValue r{};
    r.kind = VALUE_REAL;
    r.val = v;
    return r;
}

// Runs the built-ins by name as a script would, without a game. Each test starts with a fresh
// function table, has the console lines collected in log, and clears the global vertex buffers and
// formats when it ends.
class VertexBufferTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        // Functions left registered by earlier code are freed first, so the table holds just the
        // two groups registered here.
        if (Function_Count() > 0) Function_Free();
        Function_VertexFormat_Register();
        Function_VertexBuffer_Register();
        g_log = &log;
        Console_SetLogCallback(TakeLine);
        // Errors are shown as a dialog when no game is loaded; answering OK in code keeps a test
        // from waiting for a person.
        Host_Dialogs_SetAnswerer([](void*, const char*, const char*) { return Host_Dialogs_AnswerOK; }, nullptr);
    }
    void TearDown() override {
        // The callback goes first, then the pointer: log is a member of the fixture and dies with
        // it, so neither may outlive the test.
        Console_SetLogCallback(nullptr);
        Host_Dialogs_SetAnswerer(nullptr, nullptr);
        g_log = nullptr;
        // Buffers and formats sit in global tables, so what a test made would otherwise still be
        // there for the next one. The base class is torn down last, the reverse of SetUp.
        VertexBuffer_DeleteAll();
        VertexFormat_FreeAll();
        Function_Free();
        FakeGraphicsTest::TearDown();
    }
    // Looks the built-in up by name and runs its implementation with no instances. The arguments
    // are copied into a vector because an initializer list is read-only, and the result starts as
    // real 0, which is what comes back if the built-in sets nothing.
    RValue Call(const char* name, std::initializer_list<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* e = Function_GetEntryPointer(index);
        std::vector<RValue> a(args);
        RValue result = Num(0);
        RunningBuiltinScope scope(e);
        e->implementation(result, nullptr, nullptr, static_cast<int32_t>(a.size()), a.data());
        return result;
    }
    // The error a call reports, "" for none. Without a loaded game the error is shown, not
    // raised; the report is read back and the shown state cleared for the next call.
    std::string ErrorOf(const char* name, std::initializer_list<RValue> args) {
        std::string raised = mbtest::Raised([&] { Call(name, args); });
        // A raised error takes precedence; the shown text is read only when nothing was raised.
        if (raised.empty() && g_ErrorState.lastText) raised = g_ErrorState.lastText->text;
        // The reference is released before the struct is overwritten, since afterwards no pointer
        // to the text would be left.
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        // The room change code is global as well and would otherwise carry over from a failed call
        // into the next one.
        RoomChangeCode = kRoomChange_None;
        return raised;
    }
    // Format (position 2D, colour, texcoord) and a buffer begun with it.
    void PositionColourTexcoord() {
        // Elements can be added only between begin and end. The layout is position at byte 0,
        // colour at 8, texcoord at 12, 20 bytes in all; the sizes and offsets in the tests rest on
        // it. The buffer is left open for writing, so a test calls vertex_end itself before
        // submitting.
        Call("vertex_format_begin", {});
        Call("vertex_format_add_position", {});
        Call("vertex_format_add_colour", {});
        Call("vertex_format_add_texcoord", {});
        format = Call("vertex_format_end", {});
        buffer = Call("vertex_create_buffer", {});
        Call("vertex_begin", {buffer, format});
    }
    // Writes one whole vertex in the order of the format, so no out-of-order warning is logged.
    // Only the position varies, which lets tests recognise a vertex by its x.
    void Vertex(double x, double y) {
        Call("vertex_position", {buffer, Num(x), Num(y)});
        Call("vertex_colour", {buffer, Num(0xFFFFFF), Num(1)});
        Call("vertex_texcoord", {buffer, Num(0), Num(0)});
    }
    // Counts lines, not occurrences: a line holding the text twice adds 1.
    int32_t Count(const std::string& text) const {
        int32_t n = 0;
        for (const std::string& l : log) n += l.find(text) != std::string::npos;
        return n;
    }
    RValue format{}, buffer{};
    std::vector<std::string> log;
};

TEST_F(VertexBufferTest, AFormatIsPackedInDeclarationOrder) {
    PositionColourTexcoord();
    // The format comes back as a reference, not a real, with its id in the low 32 bits of v64; the
    // lookup below masks out the rest.
    ASSERT_EQ(format.kind, static_cast<uint32_t>(VALUE_REF));
    const CVertexFormat* f = VertexFormat_Find(static_cast<int32_t>(format.v64 & 0xFFFFFFFF));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->id & kVertexFormat_CustomBit, kVertexFormat_CustomBit);
    // Two floats (8 bytes), a packed colour (4) and two more floats (8) make 20, so the colour
    // starts at 8 and the texcoord at 12.
    EXPECT_EQ(f->stride, 20);
    EXPECT_EQ(f->elements[1].offset, 8);
    EXPECT_EQ(f->elements[2].offset, 12);
}

// The format under construction is shared state, so the order of the calls matters: each error is
// provoked by what the calls before it left open.
TEST_F(VertexBufferTest, FormatBuildingErrors) {
    EXPECT_NE(ErrorOf("vertex_format_end", {}).find("Can't end format, you haven't started one yet."), std::string::npos);
    EXPECT_NE(ErrorOf("vertex_format_add_normal", {}).find("haven't started a new format."), std::string::npos);
    Call("vertex_format_begin", {});
    // The refused second begin leaves the first format open, and the elements below are added to
    // that one.
    EXPECT_NE(ErrorOf("vertex_format_begin", {}).find("still creating another one"), std::string::npos);
    // 32 elements are accepted, and the position after them is the 33rd and is refused.
    for (int i = 0; i < 32; ++i) Call("vertex_format_add_custom", {Num(1), Num(12)});
    EXPECT_NE(ErrorOf("vertex_format_add_position", {}).find("vertex_format_add_position(): Too many elements"),
              std::string::npos);
    // The format is still full here, yet the message is about the types, not about the number of
    // elements.
    EXPECT_NE(ErrorOf("vertex_format_add_custom", {Num(9), Num(1)}).find("illegal types"), std::string::npos);
    // Closes the full format so that the next begin starts an empty one.
    Call("vertex_format_end", {});
    Call("vertex_format_begin", {});
    EXPECT_NE(ErrorOf("vertex_format_end", {}).find("needs at least one element"), std::string::npos)
        << "an empty format would make every stride division fail";
}

// One vertex is written as position, texcoord, colour, although the format has the colour second.
// Leaving the order costs a warning; writing an element twice or one the format lacks is an error.
TEST_F(VertexBufferTest, WritersCheckTheElementsOfTheVertex) {
    PositionColourTexcoord();
    Call("vertex_position", {buffer, Num(1), Num(2)});
    Call("vertex_texcoord", {buffer, Num(0), Num(0)});  // colour skipped: one warning
    EXPECT_EQ(Count("vertex buffer is being filled out of order"), 1);
    EXPECT_NE(ErrorOf("vertex_texcoord", {buffer, Num(0), Num(0)}).find("element already written"), std::string::npos);
    // Fills the gap that was skipped, which completes the vertex: the count becomes 1 although the
    // colour is not the last element of the format.
    Call("vertex_colour", {buffer, Num(255), Num(0.5)});
    EXPECT_EQ(Call("vertex_get_number", {buffer}).val, 1.0);
    EXPECT_NE(ErrorOf("vertex_normal", {buffer, Num(0), Num(0), Num(1)}).find("does not contain selected type"),
              std::string::npos);
    // Reads the colour at byte 8, behind the two position floats. Alpha 0.5 gives 0.5 * 255 =
    // 127.5, cut to 127 (0x7F) in the top byte, while red is the lowest byte.
    const CVertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(buffer.v64));
    uint32_t colour = 0;
    std::memcpy(&colour, b->data.data() + 8, 4);
    EXPECT_EQ(colour, 0x7F0000FFu) << "red with alpha 127";
}

TEST_F(VertexBufferTest, ABufferGrowsByHalfAndAVertexWhenTheNextVertexDoesNotFit) {
    PositionColourTexcoord();
    // Only the format of the helper is kept; its buffer is replaced by one created with a given
    // size.
    Call("vertex_delete_buffer", {buffer});
    buffer = Call("vertex_create_buffer_ext", {Num(10)});
    // A request for 10 bytes still gives 256, so the growth below starts from there.
    EXPECT_EQ(Call("vertex_get_buffer_size", {buffer}).val, 256.0);
    Call("vertex_begin", {buffer, format});
    std::vector<double> sizes;
    for (int i = 0; i < 30; ++i) {
        Vertex(i, i);
        const double size = Call("vertex_get_buffer_size", {buffer}).val;
        // Notes a size only when it differs from the last one, so the list holds the steps of
        // growth and not 30 entries.
        if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    }
    // 256 bytes hold 12 vertices of 20 (240), so the 13th makes it 256 + 128 + 20 = 404. That
    // holds 20, so the 21st makes it 404 + 202 + 20 = 626, enough for 31 and so for all 30.
    EXPECT_EQ(sizes, (std::vector<double>{256, 404, 626}));
}

TEST_F(VertexBufferTest, SubmitsDrawTheRangeAskedForAndBigListsInPieces) {
    PositionColourTexcoord();
    for (int i = 0; i < 9; ++i) Vertex(i, 0);
    Call("vertex_end", {buffer});
    // Asks for 100 vertices from vertex 3 on; 9 exist, so the draw is cut to the remaining 6.
    Call("vertex_submit_ext", {buffer, Num(4), Num(-1), Num(3), Num(100)});
    auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].draw.count, 6);
    float x = 0;
    // The x of each vertex is its own index, so the first float of the draw tells which vertex it
    // began with.
    std::memcpy(&x, draws[0].vertices.data(), 4);
    EXPECT_EQ(x, 3.0f) << "starting with vertex 3";

    // Beginning again discards the 9 vertices: the two draws below add up to exactly 30000.
    Call("vertex_begin", {buffer, format});
    for (int i = 0; i < 30000; ++i) Vertex(0, 0);
    Call("vertex_end", {buffer});
    Call("vertex_submit", {buffer, Num(4), Num(-1)});
    draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    // 16384 is no multiple of 3, and a cut there would split a triangle between two draws. 5461
    // triangles make 16383 vertices, which leaves 30000 - 16383 = 13617, or 4539 triangles.
    EXPECT_EQ(draws[0].draw.count, 16383) << "16384 rounded down to whole triangles";
    EXPECT_EQ(draws[1].draw.count, 13617);
    // The same vertices with primitive 3 are not cut into pieces: nothing is drawn and one line is
    // logged. The count of 1 also shows that the submit before it logged none.
    Call("vertex_submit", {buffer, Num(3), Num(-1)});
    EXPECT_TRUE(TakeDraws().empty());
    EXPECT_EQ(Count("vertex_submit()::size exceeds maximum allowable size"), 1);
}

TEST_F(VertexBufferTest, AFrozenBufferDrawsFromTheDeviceAndRefusesFansAndWriters) {
    PositionColourTexcoord();
    for (int i = 0; i < 3; ++i) Vertex(i, 0);
    // The buffer is still between begin and end, and freezing has to wait for vertex_end.
    EXPECT_NE(ErrorOf("vertex_freeze", {buffer}).find("must end the vertex builder first"), std::string::npos);
    Call("vertex_end", {buffer});
    EXPECT_EQ(Call("vertex_freeze", {buffer}).val, 0.0);
    Call("vertex_submit", {buffer, Num(4), Num(-1)});
    const auto draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].draw.count, 3);
    // 3 vertices of 20 bytes: unused room in the builder's memory is not taken over to the device.
    EXPECT_EQ(gpu.buffers[draws[0].draw.buffer].size(), 60u) << "a device buffer of exactly its vertices";
    EXPECT_NE(ErrorOf("vertex_submit", {buffer, Num(6), Num(-1)}).find("Primitive type error."), std::string::npos);
    EXPECT_NE(ErrorOf("vertex_begin", {buffer, format}).find("Illegal vertex buffer specified"), std::string::npos);
    // After the freeze the size reported is 32768, not the 60 bytes held by the device.
    EXPECT_EQ(Call("vertex_get_buffer_size", {buffer}).val, 32768.0);
}

// A buffer that was begun and ended without a vertex is a valid case: freezing it reports nothing
// and submitting it draws nothing.
TEST_F(VertexBufferTest, AnEmptyBufferFreezesWithoutAnError) {
    PositionColourTexcoord();
    Call("vertex_end", {buffer});
    EXPECT_EQ(ErrorOf("vertex_freeze", {buffer}), "");
    Call("vertex_submit", {buffer, Num(4), Num(-1)});
    EXPECT_TRUE(TakeDraws().empty());
}

TEST_F(VertexBufferTest, UpdatingFromAnotherBufferCopiesWholeVertices) {
    PositionColourTexcoord();
    for (int i = 0; i < 4; ++i) Vertex(i, 0);
    Call("vertex_end", {buffer});
    RValue other = Call("vertex_create_buffer", {});
    // Copies 2 vertices, from source vertex 1 on, to vertex 2 of a buffer that was never begun.
    // The target counts 2 + 2 = 4 vertices, including the two in front that nobody wrote.
    Call("vertex_update_buffer_from_vertex", {other, Num(2), buffer, Num(1), Num(2)});
    const CVertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(other.v64));
    EXPECT_EQ(b->vertexCount, 4);
    float x = 0;
    // Vertex 2 of the target starts at byte 2 * 20 = 40 and holds source vertex 1, whose x is 1.
    std::memcpy(&x, b->data.data() + 2 * 20, 4);
    EXPECT_EQ(x, 1.0f);
    EXPECT_NE(ErrorOf("vertex_update_buffer_from_vertex", {buffer, Num(0), buffer}).find("cannot be the same"),
              std::string::npos);
}

}  // namespace

// Buffers made from and filled with the bytes of a vertex buffer.
class VertexBridgeTest : public VertexBufferTest {
protected:
    // The base class empties the function table, so the buffer functions can be registered only
    // after it has run.
    void SetUp() override {
        VertexBufferTest::SetUp();
        Function_Buffer_Register();
    }
    // The data buffers are freed while the rest of the fixture is still up; the base class then
    // clears its own tables.
    void TearDown() override {
        FreeAllBuffers();
        VertexBufferTest::TearDown();
    }
    std::string BufferBytes(const RValue& id) {
        IBuffer* b = Buffer_Get(static_cast<int32_t>(id.v64));
        return b ? std::string(reinterpret_cast<char*>(b->m_data), static_cast<size_t>(b->m_usedSize)) : "<none>";
    }
};

TEST_F(VertexBridgeTest, CopiesTheVerticesThatExist) {
    PositionColourTexcoord();
    Vertex(1, 2);
    Vertex(3, 4);
    Vertex(5, 6);
    Call("vertex_end", {buffer});
    const CVertexBuffer* vb = VertexBuffer_Get(static_cast<int32_t>(buffer.v64));
    // Takes just the 3 * 20 = 60 bytes of the vertices, since the data may be larger than what was
    // written.
    const std::string all(reinterpret_cast<const char*>(vb->data.data()), 60);

    const RValue whole = Call("buffer_create_from_vertex_buffer", {buffer, Num(BUFFER_FIXED), Num(4)});
    EXPECT_EQ(BufferBytes(whole), all);
    // Starts at vertex 1 and asks for 5; only 2 are left, so the result is bytes 20 to 59.
    const RValue tail = Call("buffer_create_from_vertex_buffer_ext", {buffer, Num(BUFFER_GROW), Num(1), Num(1), Num(5)});
    EXPECT_EQ(BufferBytes(tail), all.substr(20));
    // Vertex 2 is copied to byte 5 of a 30-byte buffer. The used size becomes 5 + 20 = 25, with
    // the 5 skipped bytes still zero, and the last 5 bytes do not show up in BufferBytes.
    const RValue dest = Call("buffer_create", {Num(30), Num(BUFFER_FIXED), Num(1)});
    Call("buffer_copy_from_vertex_buffer", {buffer, Num(2), Num(1), dest, Num(5)});
    EXPECT_EQ(BufferBytes(dest), std::string(5, '\0') + all.substr(40));

    // Vertices are numbered 0 to 2, so 3 is the first start out of range. A count that is too
    // large is cut, as above, but a start that is too large is an error.
    EXPECT_NE(ErrorOf("buffer_create_from_vertex_buffer_ext", {buffer, Num(0), Num(1), Num(3), Num(1)})
                  .find("Specified start vertex out of range."),
              std::string::npos);
    EXPECT_NE(ErrorOf("buffer_copy_from_vertex_buffer", {buffer, Num(0), Num(0), dest, Num(0)})
                  .find("Specified number of verts invalid."),
              std::string::npos);
    EXPECT_NE(ErrorOf("buffer_create_from_vertex_buffer", {buffer, Num(0), Num(0)}).find("Illegal alignment size"),
              std::string::npos);
    // Created but never begun, so it has no vertices to copy.
    const RValue empty = Call("vertex_create_buffer", {});
    EXPECT_NE(ErrorOf("buffer_create_from_vertex_buffer", {empty, Num(0), Num(1)})
                  .find("Can't create buffer from empty vertex buffer."),
              std::string::npos);
    // Comes last because the calls above need the buffer unfrozen: once frozen, it can no longer
    // be a source.
    Call("vertex_freeze", {buffer});
    EXPECT_NE(ErrorOf("buffer_create_from_vertex_buffer", {buffer, Num(0), Num(1)})
                  .find("Can't create buffer from frozen vertex buffer."),
              std::string::npos);
}

// Vertex buffers made from and updated with the bytes of a data buffer.
class VertexFromBufferTest : public VertexBridgeTest {
protected:
    // A position-only format: 8 bytes a vertex.
    void Float2Format() {
        Call("vertex_format_begin", {});
        Call("vertex_format_add_position", {});
        format = Call("vertex_format_end", {});
    }
    // A data buffer of the type holding the bytes first, first + 1, ...
    RValue Data(int32_t type, int32_t size, uint8_t first = 0) {
        // Writes exactly size bytes from the start, so the whole buffer counts as used and a wrap
        // buffer is filled once without overwriting its beginning. Data(type, 12, 100) holds 100
        // to 111.
        RValue b = Call("buffer_create", {Num(size), Num(type), Num(1)});
        for (int32_t i = 0; i < size; ++i) Call("buffer_write", {b, Num(BUFFER_U8), Num(first + i)});
        return b;
    }
    // Builds the string byte by byte because the expected data contains zeros, at which a string
    // literal would be cut off.
    static std::string Bytes(std::initializer_list<int> values) {
        std::string s;
        for (int v : values) s.push_back(static_cast<char>(v));
        return s;
    }
    // Takes the whole data vector, not just the bytes up to writePosition, so surplus room in a
    // new buffer would make a comparison fail.
    static std::string Content(const RValue& vb) {
        const CVertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(vb.v64));
        return b ? std::string(reinterpret_cast<const char*>(b->data.data()), b->data.size()) : "<none>";
    }
    // ErrorOf for arguments kept in a table; the call's result goes to *result when given.
    std::string Shown(const char* name, std::vector<RValue> args, RValue* result = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* e = Function_GetEntryPointer(index);
        // Starts as real 0 and is handed to the caller even after an error, which lets a test
        // check that a failed call returned no reference.
        RValue out = Num(0);
        std::string shown = mbtest::Raised([&] {
            // The scope is opened inside the lambda so that it also closes when the built-in is
            // left by a raised error.
            RunningBuiltinScope scope(e);
            e->implementation(out, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        });
        if (shown.empty() && g_ErrorState.lastText) shown = g_ErrorState.lastText->text;
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        RoomChangeCode = kRoomChange_None;
        if (result) *result = out;
        return shown;
    }
    static const CVertexBuffer* Get(const RValue& vb) { return VertexBuffer_Get(static_cast<int32_t>(vb.v64)); }
};

TEST_F(VertexFromBufferTest, CreatesFromTheUsedBytesWithWholeVerticesCounted) {
    Float2Format();
    // Room for 64 bytes but only 20 written: the vertex buffer takes the 20 used ones as its
    // capacity. At 8 bytes a vertex that is 2 whole vertices; the 4 bytes left over are copied but
    // not counted.
    const RValue data = Call("buffer_create", {Num(64), Num(BUFFER_GROW), Num(1)});
    for (int i = 0; i < 20; ++i) Call("buffer_write", {data, Num(BUFFER_U8), Num(i)});
    const RValue vb = Call("vertex_create_buffer_from_buffer", {data, format});
    ASSERT_EQ(vb.kind, static_cast<uint32_t>(VALUE_REF));
    const CVertexBuffer* b = Get(vb);
    EXPECT_EQ(Content(vb), BufferBytes(data));
    EXPECT_EQ(b->capacity, 20u);
    EXPECT_EQ(b->writePosition, 20u);
    EXPECT_EQ(b->vertexCount, 2);
    // The format is recorded as that of the content while none is being built (-1), the state of a
    // buffer whose vertices are complete.
    EXPECT_EQ(b->contentFormat, static_cast<int32_t>(format.v64));
    EXPECT_EQ(b->buildingFormat, -1);
    // Ready to draw without a vertex_end.
    EXPECT_EQ(ErrorOf("vertex_get_number", {vb}), "");
}

TEST_F(VertexFromBufferTest, ExtReadsAroundAWrapBufferAndStopsAtTheEndOfOthers) {
    Float2Format();
    // Each source holds the bytes 0 to 15 and a vertex takes 8. From offset 4, two vertices need
    // 16 bytes: a fixed buffer gives 12 and the rest is zeros. A wrap buffer goes on at byte 0
    // instead, and three vertices (24 bytes) go round it more than once. A count of 0 gives a
    // valid, empty vertex buffer.
    struct Case {
        int32_t type, offset, count;
        std::string bytes;
    } cases[] = {
        {BUFFER_FIXED, 4, 2, Bytes({4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0})},
        {BUFFER_GROW, 14, 1, Bytes({14, 15, 0, 0, 0, 0, 0, 0})},
        {BUFFER_WRAP, 12, 2, Bytes({12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {BUFFER_WRAP, 0, 3, Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7})},
        {BUFFER_FIXED, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " offset " << c.offset << " count " << c.count);
        const RValue data = Data(c.type, 16);
        const RValue vb = Call("vertex_create_buffer_from_buffer_ext", {data, format, Num(c.offset), Num(c.count)});
        ASSERT_NE(Get(vb), nullptr);
        EXPECT_EQ(Content(vb), c.bytes);
        // The count is the one asked for even where the source ran out, so vertices filled up with
        // zeros count like the others.
        EXPECT_EQ(Get(vb)->vertexCount, c.count);
        EXPECT_EQ(Get(vb)->writePosition, c.bytes.size());
    }
}

TEST_F(VertexFromBufferTest, CreateErrors) {
    Float2Format();
    const RValue data = Data(BUFFER_GROW, 8);
    // Creating and deleting a buffer gives a reference of the right kind whose buffer is gone, a
    // case that a made-up number would not cover.
    const RValue missing = Call("buffer_create", {Num(8), Num(BUFFER_GROW), Num(1)});
    Call("buffer_delete", {missing});
    const char* ext = "vertex_create_buffer_from_buffer_ext";
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"vertex_create_buffer_from_buffer", {data}, "vertex_create_buffer_from_buffer: Illegal argument count"},
        {"vertex_create_buffer_from_buffer", {missing, format},
         "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {"vertex_create_buffer_from_buffer", {data, Num(12345)},
         "vertex_create_buffer_from_buffer: specified vertex format doesn't exist"},
        {ext, {data, format, Num(0)}, "vertex_create_buffer_from_buffer_ext: Illegal argument count"},
        {ext, {missing, format, Num(0), Num(1)}, "vertex_create_buffer_from_buffer_ext: specified buffer doesn't exists"},
        {ext, {data, Num(12345), Num(0), Num(1)},
         "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"},
        // A negative count would ask for a negative size.
        {ext, {data, format, Num(0), Num(-1)}, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Each failing call must leave the result a real; a reference would mean that a vertex
        // buffer had been handed out after all.
        RValue result = Num(0);
        const std::string shown = Shown(c.name, c.args, &result);
        EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    }
}

TEST_F(VertexFromBufferTest, UpdateCopiesAtOffsetsAndGrowsTheBuffer) {
    // Position and colour: 12 bytes a vertex, two vertices of zeros to start with.
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position", {});
    Call("vertex_format_add_colour", {});
    format = Call("vertex_format_end", {});
    // The buffer is not filled byte by byte: the seek to 24 and the poke of byte 23 take its
    // place, and the two vertices asserted below show that all 24 bytes count as used.
    const RValue zeros = Call("buffer_create", {Num(24), Num(BUFFER_FIXED), Num(1)});
    Call("buffer_seek", {zeros, Num(BUFFER_SEEK_START), Num(24)});
    Call("buffer_poke", {zeros, Num(23), Num(BUFFER_U8), Num(0)});
    const RValue vb = Call("vertex_create_buffer_from_buffer", {zeros, format});
    ASSERT_EQ(Get(vb)->vertexCount, 2);
    const RValue src = Data(BUFFER_FIXED, 12, 100);

    // Bytes 104..107 of the source onto the colour of vertex 0.
    EXPECT_EQ(ErrorOf("vertex_update_buffer_from_buffer", {vb, Num(8), src, Num(4), Num(4)}), "");
    // Byte 8 is where the colour of vertex 0 begins, and source offset 4 is the byte with the
    // value 104.
    EXPECT_EQ(Content(vb).substr(8, 4), Bytes({104, 105, 106, 107}));
    // The four bytes landed inside the existing 24, so nothing had to grow.
    EXPECT_EQ(Get(vb)->capacity, 24u);
    // The whole source (one vertex) past the end: the data grows to exactly fit a third vertex.
    EXPECT_EQ(ErrorOf("vertex_update_buffer_from_buffer", {vb, Num(24), src}), "");
    EXPECT_EQ(Content(vb).substr(24), BufferBytes(src));
    // 24 + 12 = 36 bytes, with no spare room added, unlike the growth by half when vertices are
    // written one by one.
    EXPECT_EQ(Get(vb)->capacity, 36u);
    EXPECT_EQ(Get(vb)->vertexCount, 3);
    EXPECT_EQ(Get(vb)->writePosition, 36u);
    // A source offset past the used bytes copies nothing.
    EXPECT_EQ(ErrorOf("vertex_update_buffer_from_buffer", {vb, Num(2), src, Num(12)}), "");

    // Never begun, so it has no format against which an offset could be checked.
    const RValue unended = Call("vertex_create_buffer", {});
    const RValue frozen = Call("vertex_create_buffer_from_buffer", {src, format});
    Call("vertex_freeze", {frozen});
    // Elements start at bytes 0 and 8 and a vertex ends at 12. So offset 2 and size 6 both fall
    // inside the position and are refused, while offset 8 with size 4 passed above. Offset 2 also
    // passed above, but there the source had nothing left to copy.
    const std::pair<std::vector<RValue>, const char*> errors[] = {
        {{vb, Num(0)}, "Illegal argument count"},
        {{Num(999), Num(0), src}, "Vertex Buffer index is out of range"},
        {{vb, Num(-4), src}, "destination offset must be a positive number"},
        {{vb, Num(0), Num(999)}, "specified buffer doesn't exists"},
        {{vb, Num(0), src, Num(-1)}, "source offset must be a positive number"},
        {{frozen, Num(0), src}, "cannot update a frozen vertex buffer"},
        {{unended, Num(0), src}, "unknown vertex buffer format"},
        {{vb, Num(2), src}, "destination offset must be aligned to a vertex element"},
        {{vb, Num(0), src, Num(0), Num(6)}, "destination size must be aligned to a vertex element"},
    };
    for (const auto& [args, text] : errors) {
        SCOPED_TRACE(text);
        const std::string shown = Shown("vertex_update_buffer_from_buffer", args);
        // The message must carry the function's name in front, so the same words reported by
        // another built-in would not pass.
        EXPECT_NE(shown.find(std::string("vertex_update_buffer_from_buffer: ") + text), std::string::npos) << shown;
    }
}
