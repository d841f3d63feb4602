/*
 * Stores vertex buffers by index, fills them one element at a time and draws them.
 * VertexBuffer_ElementSlot hands out the place for each element and counts a vertex once all its
 * elements have been handed out. VertexBuffer_Submit copies the vertices of an unfrozen buffer
 * into the shared batch, while a frozen one is drawn from its device buffer. Freezing gives up the
 * copy in main memory, so a frozen buffer can no longer go through the batch. Building follows
 * buildingFormat, whereas drawing and offset lookup follow contentFormat.
 */
#include "Files/Buffer/Buffer_Vertex.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Graphics_API/VertexFormat.h"

namespace {

// The position is the buffer's index and a null entry is free for reuse. Each buffer sits behind
// its own pointer, so a CVertexBuffer* stays valid when the vector grows.
std::vector<std::unique_ptr<CVertexBuffer>> s_buffers;

// Limits of one batch allocation: 589824 bytes and 16384 vertices. The vertex limit is the tighter
// one for strides below 36 bytes.
constexpr int32_t kPieceBytes = 0x90000;
constexpr int32_t kPieceVertices = 0x4000;

// The GPU texture of a submit's texture value; false after the game's error.
bool TextureOf(int64_t value, GRTexture** out, const char* who) {
    *out = nullptr;
    // -1 means drawing without a texture: a null result that still counts as success.
    if (value == -1) return true;
    // Tried before the range check below, so that a page entry's handle is not turned down as a
    // bad texture number.
    if (const TexturePageEntry* page = TexturePageEntry_FromHandle(value)) {
        CTexture* t = Texture_Get(page->texture, false, false, true);
        *out = t ? t->texture : nullptr;
        return true;
    }
    // The range test must come first, because the cast to int32_t would otherwise turn a large
    // value into some other texture's number.
    if (value < 0 || value > 0x7FFFFFFF || !Texture_Prepare(static_cast<int32_t>(value), false, false, true)) {
        ReportRuntimeError("%s: trying to use a texture that does not exist", who);
        return false;
    }
    CTexture* t = Texture_Get(static_cast<int32_t>(value), false, false, true);
    *out = t ? t->texture : nullptr;
    return true;
}

// Copies the vertices into the batch, in one go when they stay under both limits, otherwise in
// pieces.
void CopyIntoBatch(const CVertexBuffer* b, int32_t type, GRTexture* texture, const CVertexFormat* f, int32_t first,
                   int32_t count) {
    const auto stride = static_cast<size_t>(f->stride);
    const uint8_t* source = b->data.data() + static_cast<size_t>(first) * stride;
    if (static_cast<int64_t>(count) * f->stride < kPieceBytes && count < kPieceVertices) {
        std::memcpy(GR_Batch_AllocVertices(type, texture, f->id, count), source, static_cast<size_t>(count) * stride);
        return;
    }
    // Only lists can be split, since their primitives share no vertices; cutting a strip or fan
    // would lose the connection between the pieces. Those get 0 here and are not drawn.
    const int32_t primitive = type == kPrim_PointList ? 1 : type == kPrim_LineList ? 2 : type == kPrim_TriangleList ? 3 : 0;
    if (primitive == 0) {
        MainLogConsole.Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    int32_t piece = std::min(kPieceBytes / f->stride, kPieceVertices);
    // A piece must end on a whole primitive. With a stride of 24 the vertex limit gives 16384, cut
    // to 16383 for triangles, so 40000 vertices go out as 16383, 16383 and 7234.
    piece -= piece % primitive;
    for (int32_t done = 0; done < count; done += piece) {
        const int32_t n = std::min(piece, count - done);
        std::memcpy(GR_Batch_AllocVertices(type, texture, f->id, n), source + static_cast<size_t>(done) * stride,
                    static_cast<size_t>(n) * stride);
    }
}

}  // namespace

// Takes the lowest free index, and grows the table to 32 entries and then by doubling. The
// capacity is in bytes.
int32_t VertexBuffer_Create(uint32_t capacity) {
    auto b = std::make_unique<CVertexBuffer>();
    b->capacity = capacity;
    b->data.assign(capacity, 0);
    for (size_t i = 0; i < s_buffers.size(); ++i) {
        if (!s_buffers[i]) {
            s_buffers[i] = std::move(b);
            return static_cast<int32_t>(i);
        }
    }
    const size_t at = s_buffers.size();
    s_buffers.resize(at == 0 ? 32 : at * 2);
    // The old size is the first of the new entries, hence free.
    s_buffers[at] = std::move(b);
    return static_cast<int32_t>(at);
}

CVertexBuffer* VertexBuffer_Get(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < s_buffers.size() ? s_buffers[static_cast<size_t>(index)].get()
                                                                        : nullptr;
}

bool VertexBuffer_Delete(int32_t index) {
    CVertexBuffer* b = VertexBuffer_Get(index);
    if (!b) return false;
    GR_Batch_Flush();
    if (b->gpu) GR_VertexBuffer_Delete(b->gpu);
    s_buffers[static_cast<size_t>(index)].reset();
    return true;
}

void VertexBuffer_DeleteAll() {
    for (size_t i = 0; i < s_buffers.size(); ++i) VertexBuffer_Delete(static_cast<int32_t>(i));
    s_buffers.clear();
}

// Clearing gpu matters as much as the delete: VertexBuffer_Delete would otherwise delete the same
// device buffer again.
void VertexBuffer_ReleaseAllGPU() {
    for (auto& b : s_buffers) {
        if (b && b->gpu) {
            GR_VertexBuffer_Delete(b->gpu);
            b->gpu = nullptr;
        }
    }
}

int32_t VertexBuffer_Freeze(CVertexBuffer* b) {
    // Device buffers go with a lost device.
    GR_D3D_AddDeviceLossHandler(VertexBuffer_ReleaseAllGPU);
    b->gpu = new GRVertexBuffer;
    // An empty buffer gets a device buffer of one vertex, drawn never: no zero-sized request.
    GR_VertexBuffer_Init(b->gpu, b->contentFormat, std::max(b->vertexCount, 1), 0);
    // writePosition moves on by whole vertices only, so a vertex still being filled is not
    // uploaded.
    if (b->writePosition > 0) GR_VertexBuffer_Upload(b->gpu, b->data.data(), static_cast<int32_t>(b->writePosition));
    b->frozen = true;
    b->data.clear();
    // clear alone would keep the memory allocated.
    b->data.shrink_to_fit();
    return 0;
}

void VertexBuffer_Submit(int32_t index, int32_t type, int64_t textureValue, int32_t first, int32_t count,
                         const char* who) {
    CVertexBuffer* b = VertexBuffer_Get(index);
    if (!b) {
        ReportRuntimeError("Vertex Submit being passed an invalid buffer index");
        return;
    }
    const int32_t n = b->vertexCount;
    const int32_t c = count < 0 ? n : count;
    // Trims the count to the vertices that exist: first 90 and count 20 out of 100 leave 10. A
    // first at or past the end gives less than 1 and returns quietly, before the texture or format
    // can raise an error.
    const int32_t g = static_cast<int64_t>(first) + c > n ? n - first : c;
    if (g < 1) return;
    GRTexture* texture = nullptr;
    if (!TextureOf(textureValue, &texture, who)) return;
    CVertexFormat* f = VertexFormat_Find(b->contentFormat);
    if (!f) {
        ReportRuntimeError("%s: vertex format invalid", who);
        return;
    }
    if (b->frozen && type != kPrim_TriangleFan) {
        if (!b->gpu) VertexBuffer_Freeze(b);
        // Geometry already waiting in the batch was submitted earlier and must be drawn before
        // this direct draw.
        GR_Batch_Flush();
        GR_D3D_DrawVertexBuffer(type, g, first * f->stride, f->id, texture, b->gpu);
        return;
    }
    if (b->frozen) return;  // a fan cannot be drawn from a device buffer, and the vertices are gone
    // Without a shader the format must have both bits of the mask, the position and colour named
    // in the error; one alone is not enough.
    if (!Shader_HasCurrent() && (f->usageMask & 6) != 6) {
        ReportRuntimeError("%s: vertex format not supported by fixed function emulation (at a minimum you need position and colour)", who);
        return;
    }
    CopyIntoBatch(b, type, texture, f, first, g);
}

// Returns where the caller must write the element's bytes, or null after an error. Use the pointer
// before the next call, which may resize the data and move it. For the last missing element the
// vertex is already counted when this returns, though its bytes are still to be written.
uint8_t* VertexBuffer_ElementSlot(CVertexBuffer* b, int32_t usage, int32_t type, const char* name) {
    CVertexFormat* f = VertexFormat_Find(b->buildingFormat);
    if (!f) {
        ReportRuntimeError("VERTEX BUILDER: vertex format invalid\n\n");
        return nullptr;
    }
    // Grows only at the start of a vertex. With capacity 100, position 96 and stride 24, 120 bytes
    // are needed and the capacity becomes 100 + 24 + 50 = 174.
    if (b->writtenMask == 0 && b->capacity < b->writePosition + static_cast<uint32_t>(f->stride)) {
        b->capacity = b->capacity + static_cast<uint32_t>(f->stride) + b->capacity / 2;
        b->data.resize(b->capacity, 0);
    }
    const VertexElement* chosen = nullptr;
    bool exists = false;
    for (const VertexElement& e : f->elements) {
        // A negative usage matches on type alone. Among several matches the first unwritten one is
        // taken, so repeated calls fill equal elements in the order of the format.
        if (e.type != type || (usage >= 0 && e.usage != usage)) continue;
        exists = true;
        if (!(b->writtenMask & e.bit)) {
            chosen = &e;
            break;
        }
    }
    if (!chosen) {
        ReportRuntimeError(exists ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                                  : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return nullptr;
    }
    b->writtenMask |= chosen->bit;
    // Filling out of order only warns, once for each lower bit still unwritten; the element lands
    // at its proper offset all the same.
    if (usage >= 0)
        for (uint32_t bit = 1; bit < chosen->bit; bit <<= 1)
            if (!(b->writtenMask & bit))
                SecondLogConsole.Output("warning - %s - vertex buffer is being filled out of order, should be filled in same order as format declaration\n", name);
    // A format changed since the buffer grew must not write past the data.
    if (b->writePosition + static_cast<uint32_t>(f->stride) > b->data.size()) {
        b->capacity = b->writePosition + static_cast<uint32_t>(f->stride);
        b->data.resize(b->capacity, 0);
    }
    // Must be taken before writePosition advances below, or the last element would land in the
    // next vertex.
    uint8_t* at = b->data.data() + b->writePosition + chosen->offset;
    if (b->writtenMask == f->fullMask) {
        b->writtenMask = 0;
        ++b->vertexCount;
        b->writePosition += static_cast<uint32_t>(f->stride);
    }
    return at;
}

// Turns a byte offset into vertex, element and 4-byte component. With elements of 12, 4 and 8
// bytes at 0, 12 and 16 and a stride of 24, offset 44 is byte 20 of vertex 1, 4 bytes into element
// 2, so the result is {1, 2, 1}. The offset is not compared with the vertex count.
bool VertexBuffer_LocateOffset(const CVertexBuffer* buffer, int64_t offset, VertexLocation* out) {
    const CVertexFormat* f = VertexFormat_Find(buffer->contentFormat);
    if (f == nullptr || f->elements.empty() || f->stride <= 0 || offset < 0) return false;
    const int64_t r = offset % f->stride;
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexElement& e = f->elements[i];
        const int64_t into = r - e.offset;
        // Offsets that fall in padding or off a 4-byte step within the element match nothing and
        // end in false.
        if (into < 0 || into >= VertexFormat_TypeSize(e.type) || into % 4 != 0) continue;
        *out = {static_cast<int32_t>(offset / f->stride), static_cast<int32_t>(i), static_cast<int32_t>(into / 4)};
        return true;
    }
    return false;
}
