// Buffers made from vertex buffers, and the compressed and inflated copies of buffers.
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Platform/MemoryManager.h"

namespace {

// The vertex buffer of argument 0 when it can be copied from; null after the built-in's message.
struct VertexSource {
    CVertexBuffer* buffer = nullptr;
    // 0 means that no format was found; the users of this struct must test it before they multiply
    // by it.
    int32_t vertexSize = 0;
};

// Callers pass the joined text through "%s", so a percent sign in it would not be taken as a
// format.
std::string Message(const char* who, const char* what) { return std::string(who) + ": " + what; }

// The texts come from the caller because the built-ins word them differently. The tests run in the
// order missing, frozen, empty, and *out is written only when all three pass.
bool CheckVertexSource(const char* who, CVertexBuffer* vb, const char* missing, const char* frozen, const char* empty,
                       VertexSource* out) {
    if (vb == nullptr) {
        ReportRuntimeError("%s", Message(who, missing).c_str());
        return false;
    }
    if (vb->frozen) {
        ReportRuntimeError("%s", Message(who, frozen).c_str());
        return false;
    }
    // A negative contentFormat means there is no layout to measure the vertices by, so it is
    // reported like a buffer with no vertices.
    if (vb->vertexCount <= 0 || vb->contentFormat < 0) {
        ReportRuntimeError("%s", Message(who, empty).c_str());
        return false;
    }
    out->buffer = vb;
    const CVertexFormat* format = VertexFormat_Find(vb->contentFormat);
    // An unknown format does not fail here. It leaves size 0, which CheckRange or the create
    // built-in reports as an invalid format.
    out->vertexSize = format ? format->stride : 0;
    return true;
}

// Vertex range [first, first + count) clamped to the vertices there are; messages as in the
// ext forms. False after a message.
bool CheckRange(const char* who, const VertexSource& v, int32_t first, int32_t count, int64_t* bytesOffset,
                int64_t* bytes) {
    // The count is tested before the start, so a call with both wrong gets the message about the
    // count.
    if (count <= 0) {
        ReportRuntimeError("%s", Message(who, "Specified number of verts invalid.").c_str());
        return false;
    }
    if (first < 0 || first >= v.buffer->vertexCount) {
        ReportRuntimeError("%s", Message(who, "Specified start vertex out of range.").c_str());
        return false;
    }
    if (v.vertexSize <= 0) {
        ReportRuntimeError("%s", Message(who, "vertex format is invalid.").c_str());
        return false;
    }
    // At least 1, because first is below vertexCount by now. With 10 vertices of 12 bytes, first 8
    // and count 5, after is 2, the offset 96 and the length 24 bytes. The products are taken in 64
    // bits so that large counts do not overflow.
    const int32_t after = v.buffer->vertexCount - first;
    *bytesOffset = static_cast<int64_t>(first) * v.vertexSize;
    *bytes = static_cast<int64_t>(count < after ? count : after) * v.vertexSize;
    return true;
}

// The vertex bytes there are, bounded by what the vertex buffer holds.
int64_t HeldBytes(const VertexSource& v) {
    // With 100 vertices of 16 bytes this is 1600; if the data holds only 1200 bytes, 1200 is the
    // answer and bounds the copies.
    const int64_t all = static_cast<int64_t>(v.buffer->vertexCount) * v.vertexSize;
    const auto held = static_cast<int64_t>(v.buffer->data.size());
    return all < held ? all : held;
}

// Makes a buffer of exactly the bytes that can be copied from offset on and returns its index. It
// reports nothing itself: -1 stands for failure and the callers turn it into their message.
int32_t CreateFilled(const VertexSource& v, int32_t type, int32_t alignment, int64_t offset, int64_t length) {
    const int64_t held = HeldBytes(v);
    // Cuts the range to the held bytes: with 100 held, offset 96 and length 24 leave 4 bytes, and
    // offset 120 leaves 0, which the next test refuses.
    if (offset + length > held) length = held > offset ? held - offset : 0;
    // Must come before the casts below, which narrow length to 32 bits.
    if (length <= 0 || length > kBufferMaxSize) return -1;
    const int32_t index = CreateBufferOfType(static_cast<int32_t>(length), type, alignment);
    IBuffer* b = Buffer_Get(index);
    if (b == nullptr) return -1;
    // The source pointer is already moved by offset, so the copy reads from its position 0 and
    // also writes from position 0.
    CopyMemoryToBuffer(b, v.buffer->data.data() + offset, static_cast<int32_t>(length), 0,
                       static_cast<int32_t>(length), 0, false, false, false);
    // The used size is set to the bytes copied and the cursor to the start, so the first read of
    // the new buffer meets the first vertex.
    b->m_usedSize = static_cast<int32_t>(length);
    b->m_cursor = 0;
    return index;
}

// The result may be null; CheckVertexSource tests for that and reports it.
CVertexBuffer* VertexArg(int32_t argc, RValue* args, int32_t i) {
    return VertexBuffer_Get(static_cast<int32_t>(Arg_GetRef(argc, args, i, kRefTag_VertexBuffer, false)));
}

using BlockFn = uint8_t* (*)(IBuffer* b, int32_t argc, RValue* args, int32_t* length);

// Shared body of compress and decompress: make produces a new memory block and its length, and a
// buffer is built around that. The result is set to -1 first, so each early return leaves -1
// behind.
void CompressedCopy(RValue& result, int32_t argc, RValue* args, const char* illegal, BlockFn make) {
    Ds_ResultReal(result, -1);
    IBuffer* b = Buffer_ArgChecked(argc, args, 0, illegal);
    if (b == nullptr) return;
    int32_t length = 0;
    uint8_t* block = make(b, argc, args, &length);
    // A block can come back with length 0, so it is released here too and not only skipped.
    if (block == nullptr || length == 0) {
        MEM_FREE(block);
        return;
    }
    // The new buffer takes the type and alignment of the source buffer, not a default pair.
    const int32_t index = CreateBufferFromMemory(block, length, b->m_type, b->m_alignment);
    // The free has to follow CreateBufferFromMemory, which is given the block. Only for
    // BUFFER_FAST is the block released here; for the other types it must be left alone at this
    // point.
    if (b->m_type == BUFFER_FAST) MEM_FREE(block);
    Ds_ResultRef(result, kRefTag_Buffer, index);
}

}  // namespace

// Copies the whole vertex buffer. Argument 1 is the buffer type and argument 2 the alignment; the
// result stays -1 on every failure.
BUFFER_BUILTIN(F_BufferCreateFromVertexBuffer) {
    static const char* who = "buffer_create_from_vertex_buffer";
    Ds_ResultReal(result, -1);
    VertexSource v;
    if (!CheckVertexSource(who, VertexArg(argc, args, 0), "Specified vertex buffer doesn't exist.",
                           "Can't create buffer from frozen vertex buffer.",
                           "Can't create buffer from empty vertex buffer.", &v)) {
        return;
    }
    const int32_t alignment = Arg_GetInt32(argc, args, 2);
    // 1 and 1024 are both allowed, and only the range is tested: 3 passes as well as 4.
    if (alignment < 1 || alignment > 1024) {
        ReportRuntimeError("%s", Message(who, "Illegal alignment size").c_str());
        return;
    }
    // This form does not go through CheckRange, so it needs its own test; with size 0 the length
    // would be 0 and the failure would be reported as a general creation error.
    if (v.vertexSize <= 0) {
        ReportRuntimeError("%s", Message(who, "vertex format is invalid.").c_str());
        return;
    }
    const int32_t index = CreateFilled(v, Arg_GetInt32(argc, args, 1), alignment, 0,
                                       static_cast<int64_t>(v.buffer->vertexCount) * v.vertexSize);
    if (index < 0) {
        ReportRuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    Ds_ResultRef(result, kRefTag_Buffer, index);
}

// As the plain form, but arguments 3 and 4 give the first vertex and the count. With 100 vertices
// of 20 bytes, first 10 and count 5 copy 100 bytes from offset 200.
BUFFER_BUILTIN(F_BufferCreateFromVertexBufferExt) {
    static const char* who = "buffer_create_from_vertex_buffer_ext";
    Ds_ResultReal(result, -1);
    VertexSource v;
    if (!CheckVertexSource(who, VertexArg(argc, args, 0), "Specified vertex buffer doesn't exist.",
                           "Can't create buffer from frozen vertex buffer.",
                           "Can't create buffer from empty vertex buffer.", &v)) {
        return;
    }
    const int32_t alignment = Arg_GetInt32(argc, args, 2);
    if (alignment < 1 || alignment > 1024) {
        ReportRuntimeError("%s", Message(who, "Illegal alignment size").c_str());
        return;
    }
    int64_t offset = 0, length = 0;
    if (!CheckRange(who, v, Arg_GetInt32(argc, args, 3), Arg_GetInt32(argc, args, 4), &offset, &length)) return;
    const int32_t index = CreateFilled(v, Arg_GetInt32(argc, args, 1), alignment, offset, length);
    if (index < 0) {
        ReportRuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    Ds_ResultRef(result, kRefTag_Buffer, index);
}

// Arguments are the vertex buffer, first vertex, vertex count, destination buffer and destination
// offset. The result is not written.
BUFFER_BUILTIN(F_BufferCopyFromVertexBuffer) {
    static const char* who = "buffer_copy_from_vertex_buffer";
    const auto destIndex = static_cast<int32_t>(Arg_GetRef(argc, args, 3, kRefTag_Buffer, false));
    if (destIndex < 0 || destIndex >= Buffer_Capacity()) {
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           4, "buffer", destIndex, Buffer_Capacity());
    }
    VertexSource v;
    if (!CheckVertexSource(who, VertexArg(argc, args, 0), "Illegal Vertex Buffer Index",
                           "Can't copy from frozen vertex buffer.", "Can't copy from empty vertex buffer.", &v)) {
        return;
    }
    int64_t offset = 0, length = 0;
    if (!CheckRange(who, v, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), &offset, &length)) return;
    // An index inside the table can still name an empty slot, so the lookup needs its own test
    // after the range test above.
    IBuffer* dest = Buffer_Get(destIndex);
    if (dest == nullptr) {
        ReportRuntimeError("%s", Message(who, "Illegal Destination Buffer Index").c_str());
        return;
    }
    const int64_t held = HeldBytes(v);
    // A start beyond the bytes actually held ends the call without a message and leaves the
    // destination unchanged.
    if (held <= 0 || offset >= held) return;
    // Unlike CreateFilled, this passes the start of the data with its full size and gives the
    // offset separately.
    CopyMemoryToBuffer(dest, v.buffer->data.data(), static_cast<int32_t>(held), static_cast<int32_t>(offset),
                       static_cast<int32_t>(length), Arg_GetInt32(argc, args, 4), true, dest->m_type == BUFFER_WRAP,
                       false);
}

BUFFER_BUILTIN(F_BufferCompress) {
    // The lambda must not capture anything, or it would no longer convert to the plain function
    // pointer BlockFn; that is why the arguments are passed through make.
    CompressedCopy(result, argc, args, "Error in buffer_compress(): Illegal Buffer Index",
                   [](IBuffer* b, int32_t n, RValue* a, int32_t* length) {
                       return b->Compress(Arg_GetInt32(n, a, 1), Arg_GetInt32(n, a, 2), length);
                   });
}

BUFFER_BUILTIN(F_BufferDecompress) {
    CompressedCopy(result, argc, args, "Error in buffer_decompress(): Illegal Buffer Index",
                   [](IBuffer* b, int32_t, RValue*, int32_t* length) { return b->Decompress(length); });
}
