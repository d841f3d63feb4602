// The vertex format and vertex buffer built-ins.
#include <algorithm>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Graphics_API/VertexFormat.h"

namespace {

// Gives the built-ins one signature: n is the argument count and a the argument array. The two
// instance pointers stay unnamed because no built-in here uses them.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

// The old value is freed first, because the payload and kind are then overwritten directly and
// whatever result held could no longer be released.
void SetRef(RValue& result, int32_t tag, int32_t index) {
    RValue_Free(&result);
    result.v64 = RValue_MakeRefPayload(tag, index);
    result.flags = 0;
    result.kind = VALUE_REF;
}

// ---- Vertex formats --------------------------------------------------------------------------

void AddElement(const char* who, int32_t type, int32_t usage) {
    // VertexFormat_Add hands back null on success and a message otherwise. The message is reported
    // under the script-visible name in who, so all the add built-ins share this path.
    if (const char* error = VertexFormat_Add(type, usage)) ReportRuntimeError("%s(): %s", who, error);
}

// The result is -1 whether or not the begin succeeds; the reference to a format comes from
// vertex_format_end.
MB_BUILTIN(F_VertexFormatBegin) {
    SetReal(result, -1);
    if (n != 0) {
        ReportRuntimeError("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (const char* error = VertexFormat_Begin()) ReportRuntimeError("vertex_format_begin(): %s", error);
}
MB_BUILTIN(F_VertexFormatAddPosition) { AddElement("vertex_format_add_position", kVET_Float2, kVEU_Position); }
MB_BUILTIN(F_VertexFormatAddPosition3D) { AddElement("vertex_format_add_position_3d", kVET_Float3, kVEU_Position); }
MB_BUILTIN(F_VertexFormatAddNormal) { AddElement("vertex_format_add_normal", kVET_Float3, kVEU_Normal); }
MB_BUILTIN(F_VertexFormatAddColour) { AddElement("vertex_format_add_colour", kVET_Colour, kVEU_Colour); }
MB_BUILTIN(F_VertexFormatAddTexcoord) { AddElement("vertex_format_add_textcoord", kVET_Float2, kVEU_TexCoord); }
// Unlike the fixed add built-ins, type and usage come from the script as plain numbers, so both
// are range-checked before they reach VertexFormat_Add.
MB_BUILTIN(F_VertexFormatAddCustom) {
    const int32_t type = Arg_GetInt32(n, a, 0), usage = Arg_GetInt32(n, a, 1);
    if (type < 1 || type > 6) {
        ReportRuntimeError("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        ReportRuntimeError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Usages 5 and 6 are folded into kVEU_TexCoord. The other accepted usages pass through
    // unchanged, so a script passing 5 gets an element that vertex_texcoord can later match by
    // usage.
    AddElement("vertex_format_add_custom", type, usage == 5 || usage == 6 ? kVEU_TexCoord : usage);
}

// Result starts at -1 and becomes a format reference only at the very end, so each refused path
// leaves -1 behind.
MB_BUILTIN(F_VertexFormatEnd) {
    SetReal(result, -1);
    if (!VertexFormat_Building()) {
        ReportRuntimeError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    const CVertexFormat* f = VertexFormat_End();
    if (f->elements.empty()) {
        // A format without elements has a stride of 0, which no buffer could be measured by.
        VertexFormat_Free(VertexFormat_Find(f->id));
        ReportRuntimeError("vertex_format_end(): a vertex format needs at least one element");
        return;
    }
    SetRef(result, kRefTag_VertexFormat, f->id);
}

// The batch is flushed before the format is freed, so that draws still queued do not outlive the
// format they were built with. An id that finds no format is ignored without an error.
MB_BUILTIN(F_VertexFormatDelete) {
    GR_Batch_Flush();
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(Arg_GetRef(n, a, 0, kRefTag_VertexFormat, true)));
    if (CVertexFormat* f = VertexFormat_Find(id)) VertexFormat_Free(f);
}

// Builds a struct with the stride, the element count and an array holding one struct per element,
// in format order. An unknown format returns before result is touched, so no struct is made.
MB_BUILTIN(F_VertexFormatGetInfo) {
    const auto id = static_cast<int32_t>(Arg_GetRef(n, a, 0, kRefTag_VertexFormat, false));
    const CVertexFormat* f = VertexFormat_Find(id);
    if (!f) return;
    RValue_Free(&result);
    JS_NewObject(&result);
    CManagedObject* info = result.obj;
    Struct_SetReal(info, "stride", f->stride);
    Struct_SetReal(info, "num_elements", static_cast<double>(f->elements.size()));
    RValue elements{};
    Array_CreateReals(&elements, 0, nullptr);
    int32_t index = 0;
    for (const VertexElement& e : f->elements) {
        RValue item{};
        JS_NewObject(&item);
        Struct_SetReal(item.obj, "usage", e.usage);
        Struct_SetReal(item.obj, "type", e.type);
        Struct_SetReal(item.obj, "size", VertexFormat_TypeSize(e.type));
        Struct_SetReal(item.obj, "offset", e.offset);
        Array_SetElement(&elements, &item, nullptr, index++);
        // The local item is released on every pass, and the local array after it has been stored
        // in the struct, so neither local keeps a hold on what the script receives.
        RValue_Free(&item);
    }
    Struct_SetValue(info, "elements", &elements, 0);
    RValue_Free(&elements);
}

// ---- Vertex buffers --------------------------------------------------------------------------

int32_t BufferIndex(int32_t n, RValue* a, int32_t i) {
    return static_cast<int32_t>(Arg_GetRef(n, a, i, kRefTag_VertexBuffer, true));
}

// A buffer that can be written: valid and not frozen; null after the game's error.
CVertexBuffer* Writable(int32_t n, RValue* a, const char* error) {
    // The buffer is taken from argument 0, so a built-in can use this helper only if the vertex
    // buffer is its first argument. A frozen buffer is refused because freezing empties data,
    // leaving no bytes to write into.
    CVertexBuffer* b = VertexBuffer_Get(BufferIndex(n, a, 0));
    if (!b || b->frozen) {
        ReportRuntimeError("%s", error);
        return nullptr;
    }
    return b;
}

MB_BUILTIN(F_VertexCreateBuffer) {
    if (n != 0) {
        SetReal(result, -1);
        ReportRuntimeError("vertex_create_buffer: Illegal argument count");
        return;
    }
    // The starting capacity is 32768 bytes. It is a byte count, not a vertex count, so how many
    // vertices fit depends on the stride of the format used later.
    SetRef(result, kRefTag_VertexBuffer, VertexBuffer_Create(32768));
}

MB_BUILTIN(F_VertexCreateBufferExt) {
    // Small requests are raised to 256 bytes: asking for 10 gives 256, while asking for 1000 gives
    // 1000.
    SetRef(result, kRefTag_VertexBuffer, VertexBuffer_Create(std::max(Arg_GetUInt32(n, a, 0), 256u)));
}

MB_BUILTIN(F_VertexDeleteBuffer) {
    if (!VertexBuffer_Delete(BufferIndex(n, a, 0))) ReportRuntimeError("vertex_delete_buffer: Invalid vertex buffer specified");
}

// Opens a buffer for writing from its start. Both arguments are checked before any field changes,
// so a failed call leaves the buffer as it was. Setting buildingFormat is what marks the buffer as
// open: Slot refuses to write without it and vertex_freeze refuses to run with it.
MB_BUILTIN(F_VertexBegin) {
    const CVertexFormat* f =
        VertexFormat_Find(static_cast<int32_t>(Arg_GetRef(n, a, 1, kRefTag_VertexFormat, true)));
    if (!f) {
        ReportRuntimeError("Illegal vertex format specified");
        return;
    }
    CVertexBuffer* b = Writable(n, a, "Illegal vertex buffer specified");
    if (!b) return;
    b->writtenMask = 0;
    b->buildingFormat = f->id;
    // Going back to position 0 reuses the storage already allocated; capacity and data are
    // untouched, and new vertices overwrite the old bytes.
    b->writePosition = 0;
    b->elementCounter = 0;
    b->vertexCount = 0;
    b->elementCount = static_cast<int32_t>(f->elements.size());
}

// Closes the buffer by moving the building format into contentFormat, the field that the submit
// checks and the update built-ins look at.
MB_BUILTIN(F_VertexEnd) {
    CVertexBuffer* b = Writable(n, a, "Illegal vertex buffer specified.");
    if (!b) return;
    // A nonzero mask means the current vertex has some of its elements but not all. The refusal
    // leaves buildingFormat set, so the script can still write the missing elements and call
    // vertex_end again.
    if (b->writtenMask != 0) {
        ReportRuntimeError("Must finish writing vertex before end.");
        return;
    }
    b->contentFormat = b->buildingFormat;
    b->buildingFormat = -1;
    b->writtenMask = 0;
}

// The slot for a validating writer, after its checks; null after the game's error.
uint8_t* Slot(int32_t n, RValue* a, int32_t expected, int32_t usage, int32_t type, const char* name) {
    // The expected count includes the buffer argument itself, so a writer of two floats passes 3.
    if (n != expected) {
        ReportRuntimeError("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    CVertexBuffer* b = Writable(n, a, "VERTEX BUILDER: Illegal vertex buffer specified.");
    if (!b) return nullptr;
    if (b->buildingFormat == -1) {
        ReportRuntimeError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return VertexBuffer_ElementSlot(b, usage, type, name);
}

// Values are read from arguments 1 to count, after the buffer in argument 0, and stored 4 bytes
// apart. For three floats they land at bytes 0, 4 and 8 of the slot. Nothing is written when Slot
// has already reported an error.
void WriteFloats(int32_t n, RValue* a, int32_t count, int32_t usage, int32_t type, const char* name) {
    uint8_t* at = Slot(n, a, count + 1, usage, type, name);
    if (!at) return;
    for (int32_t i = 0; i < count; ++i) {
        const float v = Arg_GetFloat(n, a, i + 1);
        std::memcpy(at + 4 * i, &v, 4);
    }
}

// Accepts null so that callers can pass the result of Slot straight in; a refused write then does
// nothing more.
void WriteWord(uint8_t* at, uint32_t word) {
    if (at) std::memcpy(at, &word, 4);
}

MB_BUILTIN(F_VertexPosition) { WriteFloats(n, a, 2, kVEU_Position, kVET_Float2, "vertex_position"); }
MB_BUILTIN(F_VertexPosition3D) { WriteFloats(n, a, 3, kVEU_Position, kVET_Float3, "vertex_position_3d"); }
MB_BUILTIN(F_VertexTexcoord) { WriteFloats(n, a, 2, kVEU_TexCoord, kVET_Float2, "vertex_texcoord"); }
MB_BUILTIN(F_VertexNormal) { WriteFloats(n, a, 3, kVEU_Normal, kVET_Float3, "vertex_normal"); }
// The float writers from here on pass usage -1, which matches an element by type alone. They can
// therefore fill custom elements whatever usage those were declared with.
MB_BUILTIN(F_VertexFloat1) { WriteFloats(n, a, 1, -1, kVET_Float1, "vertex_float1"); }
MB_BUILTIN(F_VertexFloat2) { WriteFloats(n, a, 2, -1, kVET_Float2, "vertex_float2"); }
MB_BUILTIN(F_VertexFloat3) { WriteFloats(n, a, 3, -1, kVET_Float3, "vertex_float3"); }
MB_BUILTIN(F_VertexFloat4) { WriteFloats(n, a, 4, -1, kVET_Float4, "vertex_float4"); }

// Packs the low 24 bits of the colour argument with alpha in the top byte. Colour 0x0000FF with
// alpha 0.5 gives 0x7F0000FF.
MB_BUILTIN(F_VertexColour) {
    uint8_t* at = Slot(n, a, 3, kVEU_Colour, kVET_Colour, "vertex_colour");
    const float alpha = Arg_GetFloat(n, a, 2) * 255.0f;
    // Alpha is cut down to a whole number, not rounded: 0.5 becomes 127.5 and is stored as 127.
    // The bounds are tested before the cast, because converting a negative, too large or NaN float
    // to an unsigned integer is undefined. Large values give 255; negative values and NaN give 0.
    const uint32_t byte = alpha >= 256.0f ? 255u : alpha > 0.0f ? static_cast<uint32_t>(alpha) : 0u;
    WriteWord(at, (Arg_GetUInt32(n, a, 1) & 0xFFFFFFu) | byte << 24);
}

// The script supplies the whole 32-bit word, alpha included, and it is stored as given, without
// the masking and packing done by vertex_colour.
MB_BUILTIN(F_VertexArgb) { WriteWord(Slot(n, a, 2, kVEU_Colour, kVET_Colour, "vertex_argb"), Arg_GetUInt32(n, a, 1)); }

MB_BUILTIN(F_VertexUbyte4) {
    uint8_t* at = Slot(n, a, 5, -1, kVET_UByte4, "vertex_ubyte4");
    if (!at) return;
    // Each argument keeps only its low 8 bits, so 257 is stored as 1 rather than held at 255.
    for (int32_t i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(Arg_GetUInt32(n, a, i + 1));
}

// The checks of both submits; false after the game's error.
bool SubmitChecks(int32_t n, RValue* a, int32_t expected, const char* who) {
    if (n != expected) {
        ReportRuntimeError("%s: Illegal argument count", who);
        return false;
    }
    CVertexBuffer* b = VertexBuffer_Get(BufferIndex(n, a, 0));
    if (!b) {
        ReportRuntimeError("%s: Illegal vertex buffer specified.", who);
        return false;
    }
    // contentFormat is set by vertex_end, by the built-ins that create a buffer from a data
    // buffer, and by an update that adopts its source's format. While it is -1 the bytes have no
    // known layout to draw with.
    if (b->contentFormat == -1) {
        ReportRuntimeError("%s: Must finish with vertex_end() before submitting.", who);
        return false;
    }
    const int32_t type = Arg_GetInt32(n, a, 1);
    // Primitive type 6 is accepted only while the buffer is not frozen; a frozen buffer takes 1 to
    // 5.
    if (type < 1 || type > (b->frozen ? 5 : 6)) {
        ReportRuntimeError("%s: Primitive type error.", who);
        return false;
    }
    return true;
}

MB_BUILTIN(F_VertexSubmit) {
    SetReal(result, -1);
    if (!SubmitChecks(n, a, 3, "vertex_submit")) return;
    // A plain submit names no range, so it passes first 0 and count -1; vertex_submit_ext fills
    // the same two parameters from its arguments.
    VertexBuffer_Submit(BufferIndex(n, a, 0), Arg_GetInt32(n, a, 1), Arg_GetNumberOrPtr(n, a, 2), 0, -1, "vertex_submit");
}

MB_BUILTIN(F_VertexSubmitExt) {
    SetReal(result, -1);
    if (!SubmitChecks(n, a, 5, "vertex_submit_ext")) return;
    // SubmitChecks covers only what both submits share, so the offset, which only this one takes,
    // is checked here before it is passed on as the first vertex.
    const int32_t offset = Arg_GetInt32(n, a, 3);
    if (offset < 0) {
        ReportRuntimeError("vertex_submit_ext: offset cannot be a negative number!");
        return;
    }
    VertexBuffer_Submit(BufferIndex(n, a, 0), Arg_GetInt32(n, a, 1), Arg_GetNumberOrPtr(n, a, 2), offset,
                        Arg_GetInt32(n, a, 4), "vertex_submit_ext");
}

// Freezing is one-way for the writers: Writable turns a frozen buffer away, so a second freeze is
// refused too. On success the result is whatever VertexBuffer_Freeze returns, and on the refused
// paths it stays -1.
MB_BUILTIN(F_VertexFreeze) {
    SetReal(result, -1);
    if (n != 1) {
        ReportRuntimeError("vertex_freeze: Illegal argument count");
        return;
    }
    CVertexBuffer* b = Writable(n, a, "vertex_freeze: Illegal vertex buffer specified.");
    if (!b) return;
    if (b->buildingFormat != -1) {
        ReportRuntimeError("vertex_freeze: must end the vertex builder first");
        return;
    }
    SetReal(result, VertexBuffer_Freeze(b));
}

// Gives the number of vertices, with 0 rather than -1 as the result when the buffer does not
// exist.
MB_BUILTIN(F_VertexGetNumber) {
    SetReal(result, 0);
    CVertexBuffer* b = VertexBuffer_Get(BufferIndex(n, a, 0));
    if (!b) {
        ReportRuntimeError("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    SetReal(result, b->vertexCount);
}

MB_BUILTIN(F_VertexGetBufferSize) {
    SetReal(result, -1);
    CVertexBuffer* b = VertexBuffer_Get(BufferIndex(n, a, 0));
    if (!b) {
        ReportRuntimeError("Vertex Buffer index is out of range");
        return;
    }
    // The answer comes from capacity, not from data.size(), so a frozen buffer still reports its
    // size in bytes although its data is empty.
    SetReal(result, b->capacity);
}

// Compares the formats element by element and in order, so two formats with different ids but
// identical elements count as equal. The same elements in another order do not.
bool SameLayout(const CVertexFormat* x, const CVertexFormat* y) {
    if (x->elements.size() != y->elements.size()) return false;
    for (size_t i = 0; i < x->elements.size(); ++i) {
        const VertexElement &p = x->elements[i], &q = y->elements[i];
        if (p.offset != q.offset || p.type != q.type || p.usage != q.usage || p.bit != q.bit) return false;
    }
    return true;
}

// Copies whole vertices between two unfrozen buffers. The arguments are destination, destination
// vertex and source, then optionally the source vertex (0 if left out) and the count (as many as
// remain if left out or negative).
MB_BUILTIN(F_VertexUpdateBufferFromVertex) {
    const char* who = "vertex_update_buffer_from_vertex";
    if (n < 3 || n > 5) return ReportRuntimeError("%s: Illegal argument count", who);
    CVertexBuffer* dst = VertexBuffer_Get(BufferIndex(n, a, 0));
    if (!dst) return ReportRuntimeError("%s: destination vertex buffer index is out of range", who);
    const int32_t dv = Arg_GetInt32(n, a, 1);
    if (dv < 0) return ReportRuntimeError("%s: destination vertex must not be negative", who);
    const int32_t srcIndex = BufferIndex(n, a, 2);
    CVertexBuffer* src = VertexBuffer_Get(srcIndex);
    if (!src) return ReportRuntimeError("%s: source vertex buffer index is out of range", who);
    if (src == dst) return ReportRuntimeError("%s: source and destination cannot be the same vertex buffer", who);
    if (dst->frozen) return ReportRuntimeError("%s: destination vertex buffer cannot be frozen", who);
    if (src->frozen) return ReportRuntimeError("%s: source vertex buffer cannot be frozen", who);
    const CVertexFormat* sf = VertexFormat_Find(src->contentFormat);
    if (!sf) return ReportRuntimeError("%s: unknown source vertex buffer format", who);
    if (const CVertexFormat* df = VertexFormat_Find(dst->contentFormat)) {
        if (!SameLayout(sf, df))
            return ReportRuntimeError("%s: source and destination vertex buffers must use the same vertex format", who);
    } else {
        // A destination without a known format takes over the source's, so an empty buffer can be
        // filled without vertex_begin.
        dst->contentFormat = sf->id;
    }
    const int32_t sv = n >= 4 ? Arg_GetInt32(n, a, 3) : 0;
    if (sv < 0) return ReportRuntimeError("%s: source vertex must not be negative", who);
    const int64_t stride = sf->stride, start = sv * stride;
    const int32_t count = n >= 5 ? Arg_GetInt32(n, a, 4) : -1;
    const int64_t k = count < 0 ? src->vertexCount : count;
    // The copy is cut to what the source holds after the start vertex. With 10 source vertices of
    // stride 20, start 8 and count 5, that is min(100, 200 - 160) = 40 bytes, or two vertices. A
    // start at or past the end gives 0 or less, and the call returns quietly.
    const int64_t bytes = std::min(k * stride, src->vertexCount * stride - start);
    if (bytes <= 0) return;
    const int64_t end = dv * stride + bytes;
    // Capacity and data grow together and only when needed. Growth fills with zeros, so vertices
    // skipped between the old end and the destination vertex read as zero.
    if (dst->capacity < end) {
        dst->capacity = static_cast<uint32_t>(end);
        dst->data.resize(dst->capacity, 0);
    }
    std::memcpy(dst->data.data() + dv * stride, src->data.data() + start, static_cast<size_t>(bytes));
    // Any vertex being built is abandoned and the buffer is left closed, so the element writers
    // need a new vertex_begin before they work again.
    dst->writtenMask = 0;
    dst->buildingFormat = -1;
    dst->elementCounter = 0;
    dst->elementCount = static_cast<int32_t>(sf->elements.size());
    // Taking the maximum keeps an update in the middle from shortening the buffer. Writing two
    // vertices at vertex 3 ends at vertex 5: a buffer of 4 now counts 5, while one of 10 keeps 10.
    dst->writePosition = std::max(dst->writePosition, static_cast<uint32_t>(end));
    dst->vertexCount = std::max(dst->vertexCount, static_cast<int32_t>(end / stride));
}

// ---- Vertex buffers filled from data buffers ---------------------------------------------------

// A data buffer named by a reference argument, or null.
IBuffer* DataBuffer(int32_t n, RValue* a, int32_t i) {
    return Buffer_Get(static_cast<int32_t>(Arg_GetRef(n, a, i, kRefTag_Buffer, true)));
}

// A new vertex buffer of the format holding bytes bytes, written by fill; its index, or -1 after
// the game's error.
template <class Fill>
int32_t CreateFilled(const CVertexFormat* f, int64_t bytes, const char* who, Fill&& fill) {
    // A negative or oversized request (from a negative count) is refused rather than allocated.
    if (bytes < 0 || bytes > kBufferMaxSize) {
        ReportRuntimeError("%s: could not create vertex buffer", who);
        return -1;
    }
    // Creation uses the same 256-byte floor as vertex_create_buffer_ext, but capacity and data are
    // then set to the exact byte count.
    const int32_t index = VertexBuffer_Create(static_cast<uint32_t>(std::max<int64_t>(bytes, 256)));
    CVertexBuffer* b = VertexBuffer_Get(index);
    if (!b || b->frozen) {
        ReportRuntimeError("%s: could not create vertex buffer", who);
        return -1;
    }
    b->capacity = static_cast<uint32_t>(bytes);
    // The storage is zeroed before fill runs, so bytes that fill leaves alone stay 0.
    b->data.assign(static_cast<size_t>(bytes), 0);
    fill(b->data.data());
    // From here the fields match a buffer closed by vertex_end, ready for submitting or freezing.
    // The vertex count is not set: each caller must do so after getting a valid index.
    b->writePosition = static_cast<uint32_t>(bytes);
    b->contentFormat = f->id;
    b->buildingFormat = -1;
    b->writtenMask = 0;
    b->elementCounter = 0;
    b->elementCount = static_cast<int32_t>(f->elements.size());
    return index;
}

// The checks both creating built-ins share; the format, or null after the game's error.
const CVertexFormat* CreateChecks(int32_t n, RValue* a, int32_t expected, const char* who, IBuffer** data) {
    if (n != expected) {
        ReportRuntimeError("%s: Illegal argument count", who);
        return nullptr;
    }
    *data = DataBuffer(n, a, 0);
    if (!*data) {
        ReportRuntimeError("%s: specified buffer doesn't exists", who);
        return nullptr;
    }
    // data has already been stored for the caller at this point, so callers must judge success by
    // the returned format and not by the data pointer.
    const CVertexFormat* f = VertexFormat_Find(static_cast<int32_t>(Arg_GetRef(n, a, 1, kRefTag_VertexFormat, true)));
    if (!f) ReportRuntimeError("%s: specified vertex format doesn't exist", who);
    return f;
}

MB_BUILTIN(F_VertexCreateBufferFromBuffer) {
    SetReal(result, -1);
    const char* who = "vertex_create_buffer_from_buffer";
    IBuffer* data = nullptr;
    const CVertexFormat* f = CreateChecks(n, a, 2, who, &data);
    if (!f) return;
    // Only the bytes written so far are taken, not the data buffer's full size.
    const int32_t used = data->m_usedSize;
    const int32_t index = CreateFilled(f, used, who, [&](uint8_t* to) { std::memcpy(to, data->m_data, used); });
    if (index < 0) return;
    // The division rounds down: 50 used bytes at stride 20 give 2 vertices, and the last 10 bytes
    // are stored but belong to no counted vertex. The stride cannot come from an empty format,
    // since vertex_format_end refuses those.
    VertexBuffer_Get(index)->vertexCount = used / f->stride;
    SetRef(result, kRefTag_VertexBuffer, index);
}

MB_BUILTIN(F_VertexCreateBufferFromBufferExt) {
    SetReal(result, -1);
    const char* who = "vertex_create_buffer_from_buffer_ext";
    IBuffer* data = nullptr;
    const CVertexFormat* f = CreateChecks(n, a, 4, who, &data);
    if (!f) return;
    const int32_t offset = Arg_GetInt32(n, a, 2), count = Arg_GetInt32(n, a, 3);
    // Multiplied in 64 bits so that a large count cannot wrap round before CreateFilled compares
    // the size with its limit. A negative count gives a negative size, which is refused there.
    const int64_t bytes = static_cast<int64_t>(count) * f->stride;
    const int32_t index = CreateFilled(f, bytes, who, [&](uint8_t* to) {
        // The source is bounded by m_size here, not by the used size, and the last argument tells
        // the copy whether the data buffer is of the wrapping type.
        CopyBufferToMemory(to, static_cast<int32_t>(bytes), data->m_data, data->m_size, offset,
                           static_cast<int32_t>(bytes), data->m_type == BUFFER_WRAP);
    });
    if (index < 0) return;
    VertexBuffer_Get(index)->vertexCount = count;
    SetRef(result, kRefTag_VertexBuffer, index);
}

// Overwrites part of a vertex buffer with raw bytes. Unlike vertex_update_buffer_from_vertex, the
// positions and size are in bytes, not vertices.
MB_BUILTIN(F_VertexUpdateBufferFromBuffer) {
    const char* who = "vertex_update_buffer_from_buffer";
    if (n < 3 || n > 5) return ReportRuntimeError("%s: Illegal argument count", who);
    CVertexBuffer* b = VertexBuffer_Get(BufferIndex(n, a, 0));
    if (!b) return ReportRuntimeError("%s: Vertex Buffer index is out of range", who);
    const int32_t dest = Arg_GetInt32(n, a, 1);
    if (dest < 0) return ReportRuntimeError("%s: destination offset must be a positive number", who);
    IBuffer* data = DataBuffer(n, a, 2);
    if (!data) return ReportRuntimeError("%s: specified buffer doesn't exists", who);
    const int32_t src = n >= 4 ? Arg_GetInt32(n, a, 3) : 0;
    if (src < 0) return ReportRuntimeError("%s: source offset must be a positive number", who);
    if (b->frozen) return ReportRuntimeError("%s: cannot update a frozen vertex buffer", who);
    const CVertexFormat* f = VertexFormat_Find(b->contentFormat);
    if (!f) return ReportRuntimeError("%s: unknown vertex buffer format", who);
    const int32_t size = n >= 5 ? Arg_GetInt32(n, a, 4) : -1;
    const int64_t used = data->m_usedSize;
    // A missing or negative size means everything used after the source offset. With 100 used
    // bytes and offset 40, both size -1 and size 80 give 60. An offset at or past the used end
    // leaves nothing to copy and returns without an error.
    const int64_t bytes = std::min<int64_t>(size < 0 ? used : size, used - src);
    if (bytes <= 0) return;
    VertexLocation at;
    // Both the start and the end must fall on a component boundary, so an update cannot split a
    // component. Only the yes or no answer matters; the location in at is not used.
    if (!VertexBuffer_LocateOffset(b, dest, &at))
        return ReportRuntimeError("%s: destination offset must be aligned to a vertex element", who);
    const int64_t end = dest + bytes;
    if (!VertexBuffer_LocateOffset(b, end, &at))
        return ReportRuntimeError("%s: destination size must be aligned to a vertex element", who);
    if (b->capacity < end) {
        b->capacity = static_cast<uint32_t>(end);
        b->data.resize(b->capacity, 0);
    }
    std::memcpy(b->data.data() + dest, data->m_data + src, static_cast<size_t>(bytes));
    b->writtenMask = 0;
    b->buildingFormat = -1;
    b->elementCounter = 0;
    b->elementCount = static_cast<int32_t>(f->elements.size());
    b->writePosition = std::max(b->writePosition, static_cast<uint32_t>(end));
    // Rounding down means a last vertex that was only partly covered is not counted, though
    // writePosition does include its bytes.
    b->vertexCount = std::max(b->vertexCount, static_cast<int32_t>(end / f->stride));
}

#undef MB_BUILTIN

}  // namespace

// The last argument is the number of arguments the script must pass. Both spellings of colour and
// of texcoord lead to the same function.
void Function_VertexFormat_Register() {
    Function_Add("vertex_format_begin", F_VertexFormatBegin, 0);
    Function_Add("vertex_format_add_position", F_VertexFormatAddPosition, 0);
    Function_Add("vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 0);
    Function_Add("vertex_format_add_normal", F_VertexFormatAddNormal, 0);
    Function_Add("vertex_format_add_colour", F_VertexFormatAddColour, 0);
    Function_Add("vertex_format_add_color", F_VertexFormatAddColour, 0);
    Function_Add("vertex_format_add_textcoord", F_VertexFormatAddTexcoord, 0);
    Function_Add("vertex_format_add_texcoord", F_VertexFormatAddTexcoord, 0);
    Function_Add("vertex_format_add_custom", F_VertexFormatAddCustom, 2);
    Function_Add("vertex_format_end", F_VertexFormatEnd, 0);
    Function_Add("vertex_format_delete", F_VertexFormatDelete, 1);
    Function_Add("vertex_format_get_info", F_VertexFormatGetInfo, 1);
}

// A count of -1 marks the two update built-ins with optional arguments, which check for 3 to 5
// arguments themselves.
void Function_VertexBuffer_Register() {
    Function_Add("vertex_create_buffer", F_VertexCreateBuffer, 0);
    Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1);
    Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, 1);
    Function_Add("vertex_begin", F_VertexBegin, 2);
    Function_Add("vertex_end", F_VertexEnd, 1);
    Function_Add("vertex_position", F_VertexPosition, 3);
    Function_Add("vertex_position_3d", F_VertexPosition3D, 4);
    Function_Add("vertex_colour", F_VertexColour, 3);
    Function_Add("vertex_color", F_VertexColour, 3);
    Function_Add("vertex_argb", F_VertexArgb, 2);
    Function_Add("vertex_texcoord", F_VertexTexcoord, 3);
    Function_Add("vertex_normal", F_VertexNormal, 4);
    Function_Add("vertex_float1", F_VertexFloat1, 2);
    Function_Add("vertex_float2", F_VertexFloat2, 3);
    Function_Add("vertex_float3", F_VertexFloat3, 4);
    Function_Add("vertex_float4", F_VertexFloat4, 5);
    Function_Add("vertex_ubyte4", F_VertexUbyte4, 5);
    Function_Add("vertex_submit", F_VertexSubmit, 3);
    Function_Add("vertex_submit_ext", F_VertexSubmitExt, 5);
    Function_Add("vertex_freeze", F_VertexFreeze, 1);
    Function_Add("vertex_get_number", F_VertexGetNumber, 1);
    Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1);
    Function_Add("vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1);
    Function_Add("vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4);
    Function_Add("vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1);
}
