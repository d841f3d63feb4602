/*
 * Gathers vertices into one CPU-side batch and draws it when something has to change.
 * GR_Batch_AllocVertices hands out space for as long as type, texture, format and render state
 * stay the same; otherwise GR_Batch_Flush first draws what is queued and then commits the pending
 * states, so queued vertices still draw with the state they were queued under. A flush copies the
 * batch into a ring of dynamic vertex buffers, through indices where enough vertices repeat, and
 * DrawWith picks the program and input layout. Input layouts come from
 * VertexBuilder_CreateShaders, while the embedded programs are built on the first draw that needs
 * them. The batch, ring, index buffer and pairs are file-wide state, and VertexBuilder_ReleaseAll
 * frees their device objects.
 */
#include "Files/Graphics_API/VertexBuilderM.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/ShaderM.h"
#include "Files/Graphics_API/StateManagerM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Host/Gpu/Host_Gpu.h"

namespace {

// Until the graphics layer hands its render-state manager down, nothing is pending.
struct NoStates final : GRStateCache {};
NoStates s_noStates;
// Never null: GR_D3D_SetStateCache puts s_noStates back when it is handed null, so the batch code
// calls through it unchecked.
GRStateCache* s_states = &s_noStates;

// Limits in vertices how much of a full batch counts towards growing the memory. 0x4000 vertices
// of the widest built-in layout, 36 bytes, come to exactly 0x90000 bytes, the smallest ring
// buffer.
constexpr int32_t kMaxCarry = 0x4000;
constexpr int32_t kMinBufferBytes = 0x90000;

// The vertices gathered so far and what they will be drawn with. After a flush the memory, texture
// and format stay in place; only type, count and newBatch are reset.
struct VertexBatch {
    int32_t type = kPrim_None;
    GRTexture* texture = nullptr;
    int32_t formatId = 0;
    int32_t stride = 0;
    int32_t count = 0;
    std::vector<uint8_t> memory;  // its size is the capacity in bytes
    // Worked out only when the memory grows, from the stride of that moment, so after a change of
    // format it can differ from what the memory really holds.
    int32_t capacityVertices = 0;
    // Forces the next reservation to start afresh. It stays set while a strip or fan is queued,
    // because joining two of them would connect their vertices.
    bool newBatch = false;
    int32_t textureStage = 0;
};
VertexBatch s_batch;
std::vector<uint8_t> s_fanScratch;

// The ring is a null-terminated list that owns its buffers; RingNext makes it circular by going
// from the last one back to the head.
GRVertexBuffer* s_ringHead = nullptr;
GRVertexBuffer* s_ringCurrent = nullptr;
GRBatchStats s_stats;
// Compared with a buffer's lastFrame: a ring buffer is restarted from offset 0 only once this
// number has moved past the frame that last wrote into it.
uint64_t s_frameNumber = 1;

// One embedded pair: its programs and the inputs its vertex shader reads. The plain program leaves
// the alpha test and fog out of the pixel shader: while both are off it draws the same pixels
// without the per-pixel tests.
enum { kVariantFull, kVariantPlain, kVariantCount };
// Indexed by the kPair values, which must follow the order of the table from
// VertexBuilder_ShaderSources. The inputs serve only to make layouts for custom formats; the
// built-in formats use the three fixed layouts below.
struct EmbeddedPair {
    uint32_t program[kVariantCount] = {};
    bool tried[kVariantCount] = {};  // built (or found not to build) on its first draw
    std::vector<ShaderInput> inputs;
    InputLayoutCache cache;  // custom formats
};
enum { kPairColour, kPairTextured, kPairUnlit, kPairLit, kPairCount };
EmbeddedPair s_pairs[kPairCount];
uint32_t s_layout16 = 0, s_layout24 = 0, s_layout36 = 0;

// Smallest power of two not below n, topping out at 1 << 30; 4176 gives 8192, and anything below 2
// gives 1.
int32_t NextPowerOfTwo(int32_t n) {
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

GRVertexBuffer* RingNext(GRVertexBuffer* b) { return b->next ? b->next : s_ringHead; }

// The ring buffer the flush writes into, and the offset in it.
GRVertexBuffer* ChooseRingBuffer(int32_t bytes, int32_t stride) {
    if (GRVertexBuffer* cur = s_ringCurrent) {
        // Rounds the offset up to a whole number of vertices, since the previous batch may have
        // had another stride: offset 100 with stride 24 becomes 120.
        const int32_t raised = (cur->writeOffset + stride - 1) / stride * stride;
        if (raised + bytes <= cur->capacity) {
            cur->writeOffset = raised;
            return cur;
        }
        // Walks once round the ring, ending with the current buffer itself, for one that is large
        // enough and not yet written this frame. Restarting one already used in this frame would
        // overwrite vertices that earlier draws of the frame were given.
        for (GRVertexBuffer* b = RingNext(cur);; b = RingNext(b)) {
            if (b->capacity >= bytes && b->lastFrame < s_frameNumber) {
                b->writeOffset = 0;
                return b;
            }
            if (b == cur) break;
        }
    }
    auto* fresh = new GRVertexBuffer;
    // Dividing by the stride and multiplying again in GR_VertexBuffer_Init rounds down to whole
    // vertices. The result still holds the batch, because bytes is itself a multiple of the
    // stride.
    GR_VertexBuffer_Init(fresh, s_batch.formatId, std::max(kMinBufferBytes, bytes) / stride, 2);
    if (!s_ringHead) {
        s_ringHead = fresh;
    } else {
        GRVertexBuffer* last = s_ringHead;
        while (last->next) last = last->next;
        last->next = fresh;
    }
    ++s_stats.ringBuffers;
    return fresh;
}

// Triangle lists are drawn through indices when neighbouring triangles repeat vertices (a quad's
// two triangles share two corners): the device then shades and sets up each shared corner once.
// A vertex is shared only with a byte-identical one among the last few kept, so every triangle
// draws exactly what it would have drawn from its own copies.
constexpr int32_t kIndexBufferBytes = 0x40000;
// Bounds the search to four compares per vertex, so the cost grows linearly with the batch. A
// repeat further back is simply kept as a new vertex.
constexpr int32_t kShareWindow = 4;
uint32_t s_indexBuffer = 0;
int32_t s_indexCapacity = 0, s_indexOffset = 0;
std::vector<uint8_t> s_sharedVertices;
std::vector<uint32_t> s_indices;

// Fills s_sharedVertices and s_indices from count vertices of stride bytes (a constant for the
// formats the runner writes, so the compare is inlined); the number of vertices kept.
template <size_t kFixed>
int32_t ShareVerticesOf(const uint8_t* in, int32_t count, size_t stride) {
    const size_t v = kFixed ? kFixed : stride;
    s_sharedVertices.resize(static_cast<size_t>(count) * v);
    s_indices.resize(static_cast<size_t>(count));
    uint8_t* out = s_sharedVertices.data();
    uint32_t recent[kShareWindow] = {};
    int32_t kept = 0;
    // A quad sent as A B C, C D A keeps A B C D and gets the indices 0 1 2 2 3 0. There is one
    // index per input vertex, in input order, so the triangles keep their order and winding.
    for (int32_t i = 0; i < count; ++i, in += v) {
        int32_t found = -1;
        for (int32_t k = 0; k < std::min(kept, kShareWindow) && found < 0; ++k)
            if (std::memcmp(out + recent[k] * v, in, v) == 0) found = static_cast<int32_t>(recent[k]);
        if (found < 0) {
            std::memcpy(out + static_cast<size_t>(kept) * v, in, v);
            // Overwrites the oldest entry: the fifth vertex kept, number 4, goes into slot 0 and
            // pushes out vertex 0.
            recent[kept % kShareWindow] = static_cast<uint32_t>(kept);
            found = kept++;
        }
        s_indices[static_cast<size_t>(i)] = static_cast<uint32_t>(found);
    }
    return kept;
}

int32_t ShareVertices(const uint8_t* in, int32_t count, int32_t stride) {
    switch (stride) {
    case 16: return ShareVerticesOf<16>(in, count, 16);
    case 24: return ShareVerticesOf<24>(in, count, 24);
    case 36: return ShareVerticesOf<36>(in, count, 36);
    default: return ShareVerticesOf<0>(in, count, static_cast<size_t>(stride));
    }
}

// Where count indices go in the index buffer (grown or started afresh when they do not fit); -1
// without a buffer.
int32_t PlaceIndices(int32_t count) {
    const int32_t bytes = count * 4;
    if (bytes > s_indexCapacity) {
        if (s_indexBuffer) Host_Gpu().DestroyBuffer(s_indexBuffer);
        // Indices take 4 bytes each, so the smallest buffer holds 65536 of them. Growth replaces
        // the buffer, which is why the offset starts again at 0.
        s_indexCapacity = std::max(kIndexBufferBytes, NextPowerOfTwo(bytes));
        s_indexBuffer = Host_Gpu().CreateBuffer(HostGpuBufferKind::DynamicIndex, s_indexCapacity);
        s_indexOffset = 0;
        // With the capacity back at 0 the next call tries to create the buffer again; until that
        // works, batches are drawn without indices.
        if (!s_indexBuffer) s_indexCapacity = 0;
    }
    if (!s_indexBuffer) return -1;
    if (s_indexOffset + bytes > s_indexCapacity) s_indexOffset = 0;
    Host_Gpu().WriteBuffer(s_indexBuffer, s_indexOffset, s_indices.data(), bytes, s_indexOffset == 0);
    const int32_t at = s_indexOffset;
    s_indexOffset += bytes;
    return at;
}

void DrawWith(int32_t type, int32_t count, int32_t offset, int32_t formatId, uint32_t buffer, uint32_t indexBuffer,
              int32_t indexOffset);

// The vertices of a fan as a list of triangles sharing the first vertex.
const uint8_t* FanAsList(int32_t count, int32_t stride) {
    const size_t v = static_cast<size_t>(stride);
    s_fanScratch.resize(static_cast<size_t>((count - 2) * 3) * v);
    uint8_t* out = s_fanScratch.data();
    const uint8_t* in = s_batch.memory.data();
    for (int32_t i = 1; i <= count - 2; ++i) {
        std::memcpy(out, in, v);
        // Vertices i and i + 1 lie side by side in the batch, so one copy takes both.
        std::memcpy(out + v, in + v * static_cast<size_t>(i), 2 * v);
        out += 3 * v;
    }
    return s_fanScratch.data();
}

void EndBatch() {
    s_batch.type = kPrim_None;
    s_batch.newBatch = true;
    s_batch.count = 0;
}

// What a draw needs from SelectPipeline. A zero program or layout makes DrawWith log and skip the
// draw.
struct Pipeline {
    uint32_t program = 0;
    uint32_t layout = 0;
    bool builtIn = true;
};

bool BuildPair(int pair, int variant);

// Each program takes the driver a while to build: a program is built when it first draws.
Pipeline EmbeddedFor(int pair, uint32_t layout) {
    const GRDescriptors& d = GR_D3D_Descriptors();
    // The variant is chosen anew on every draw, so switching fog or the alpha test can bring in a
    // program not built yet. One that failed to build stays 0 and is not tried again until
    // VertexBuilder_ReleaseAll clears the mark.
    const int variant = d.fog || d.alphaTest ? kVariantFull : kVariantPlain;
    if (!s_pairs[pair].tried[variant]) BuildPair(pair, variant);
    return Pipeline{s_pairs[pair].program[variant], layout, true};
}

// A current game shader takes precedence over the embedded pairs. Otherwise built-in formats map
// straight to a pair and its fixed layout, and custom formats are matched by the elements they
// carry.
Pipeline SelectPipeline(int32_t formatId) {
    Pipeline p;
    if (Shader_HasCurrent()) {
        p.builtIn = false;
        if (Shader_CurrentProgramForDraw(formatId, &p.program, &p.layout)) {
            // Has to happen before DrawWith calls GR_D3D_CommitStateObjects, so that the mark is
            // already there for this same draw.
            GR_D3D_MarkStateDirty(kDirty_ConstantBuffers);
            return p;
        }
        // A shader that failed to build draws nothing rather than something else.
        return Pipeline{0, 0, false};
    }
    const int lit = GR_D3D_LightingOn() ? kPairLit : kPairUnlit;
    switch (formatId) {
    case kVertexFormat_Colour: return EmbeddedFor(kPairColour, s_layout16);
    case kVertexFormat_Textured: return EmbeddedFor(kPairTextured, s_layout24);
    case kVertexFormat_Normal: return EmbeddedFor(lit, s_layout36);
    default: break;
    }
    CVertexFormat* f = GR_VertexFormat_IsCustom(formatId) ? VertexFormat_Find(formatId) : nullptr;
    if (!f) return Pipeline{};  // an unknown or deleted format is refused
    int pair = -1;
    // The masks must match exactly, so a format with one element more or less finds no pair. 22 is
    // 6 plus 16 for the texture coordinate, and 30 adds 8 for the normal.
    if (f->usageMask == 6) pair = kPairColour;
    else if (f->usageMask == 22) pair = kPairTextured;
    else if (f->usageMask == 30) pair = lit;
    if (pair < 0) return Pipeline{};  // no embedded pair reads this format: nothing is drawn
    EmbeddedPair& e = s_pairs[pair];
    return EmbeddedFor(pair, InputLayout_GetForFormat(formatId, &e.cache, e.inputs));
}

}  // namespace

void GR_D3D_SetStateCache(GRStateCache* cache) { s_states = cache ? cache : &s_noStates; }
GRStateCache& GR_D3D_StateCache() { return *s_states; }

GRBatchStats& GR_Batch_Stats() { return s_stats; }
uint64_t GR_D3D_FrameNumber() { return s_frameNumber; }
void GR_D3D_AdvanceFrameNumber() { ++s_frameNumber; }
int32_t GR_Batch_GetMaxVertices() { return kMaxCarry; }
int32_t GR_Batch_GetMinBufferBytes() { return kMinBufferBytes; }
void GR_Batch_SetTextureStage(int32_t stage) { s_batch.textureStage = stage; }
int32_t GR_Batch_GetTextureStage() { return s_batch.textureStage; }
bool GR_VertexFormat_IsCustom(int32_t formatId) { return (formatId & kVertexFormat_CustomBit) != 0; }

int32_t GR_VertexFormat_GetStride(int32_t formatId) {
    // The id of a built-in format is its stride in bytes.
    if (!GR_VertexFormat_IsCustom(formatId)) return formatId;
    if (CVertexFormat* f = VertexFormat_Find(formatId); f && f->stride > 0) return f->stride;
    MainLogConsole.Output("Invalid vertex format: 0x%x\n", formatId);
    // The callers divide by the stride, so an unknown custom format gets 1 rather than 0.
    return 1;
}

// Reserves n vertices at the end of the batch and returns where to write them. They must be filled
// in before the next flush draws them, and the pointer must not be kept past the next reservation,
// which may move the memory.
void* GR_Batch_AllocVertices(int32_t type, GRTexture* texture, int32_t formatId, int32_t n) {
    ++s_stats.reservations;
    int32_t carry = s_batch.count;
    const bool continues = texture == s_batch.texture && type == s_batch.type && formatId == s_batch.formatId &&
                           s_states->anyPending == 0 && !s_batch.newBatch &&
                           s_batch.count + n <= s_batch.capacityVertices;
    if (!continues) {
        const int32_t oldCount = s_batch.count;
        GR_Batch_Flush();
        s_batch.type = type;
        s_batch.texture = texture;
        s_batch.formatId = formatId;
        s_batch.stride = GR_VertexFormat_GetStride(formatId);
        // A strip or a fan is never extended and never followed by anything in the same batch.
        s_batch.newBatch = type == kPrim_LineStrip || type == kPrim_TriangleStrip || type == kPrim_TriangleFan;
        // Grows the memory when a batch ended for lack of room. With 4096 bytes at stride 24 there
        // is room for 170 vertices; 168 queued plus 6 asked for makes 174, which needs 4176 bytes,
        // so the memory becomes 8192 bytes and holds 341. The old vertices are already drawn; only
        // their number counts here.
        carry = oldCount + n > s_batch.capacityVertices ? oldCount : 0;
        if (carry + n > kMaxCarry) carry = 0;
    }
    // A continuing batch can grow here too, when capacityVertices dates from a narrower format.
    // Resizing keeps the vertices gathered so far.
    const int64_t needed = static_cast<int64_t>(carry + n) * s_batch.stride;
    if (needed > static_cast<int64_t>(s_batch.memory.size())) {
        s_batch.memory.resize(static_cast<size_t>(NextPowerOfTwo(static_cast<int32_t>(needed))));
        s_batch.capacityVertices = static_cast<int32_t>(s_batch.memory.size()) / s_batch.stride;
    }
    // Without the growth above the batch can still fall short when a custom format is wider than
    // the one the memory was sized for.
    const size_t end = static_cast<size_t>(s_batch.count + n) * static_cast<size_t>(s_batch.stride);
    if (end > s_batch.memory.size()) s_batch.memory.resize(static_cast<size_t>(NextPowerOfTwo(static_cast<int32_t>(end))));
    void* out = s_batch.memory.data() + static_cast<size_t>(s_batch.stride) * static_cast<size_t>(s_batch.count);
    s_batch.count += n;
    return out;
}

// Gives back the last n reserved vertices, for a caller that filled fewer than it asked for; the
// count stops at 0.
void GR_Batch_ReturnVertices(int32_t n) { s_batch.count = std::max(0, s_batch.count - n); }

// Draws whatever still uses the texture while it exists, then drops the pointer so that the batch
// cannot refer to it afterwards.
void GR_Batch_ForgetTexture(GRTexture* texture) {
    if (texture && s_batch.texture == texture) {
        GR_Batch_Flush();
        s_batch.texture = nullptr;
    }
}

// Discards the queued vertices without drawing them, unlike GR_Batch_Flush.
void GR_Batch_ResetType() {
    s_batch.type = kPrim_None;
    s_batch.count = 0;
}

// Whatever happens to the vertices, pending states are committed on every path, and last. Without
// a device the queued vertices are dropped, not kept for later.
void GR_Batch_Flush() {
    if (s_batch.type < 0) {
        s_states->CommitStates();
        return;
    }
    int32_t drawType = s_batch.type, drawn = s_batch.count;
    const uint8_t* data = s_batch.memory.data();
    if (s_batch.type == kPrim_TriangleFan) {
        drawType = kPrim_TriangleList;
        drawn = s_batch.count >= 3 ? (s_batch.count - 2) * 3 : 0;
        if (drawn > 0) data = FanAsList(s_batch.count, s_batch.stride);
    }
    // The first vertices drawn make a device that waited for them.
    if (drawn > 0 && (Host_Gpu().IsReady() || GR_D3D_NeedDevice())) {
        // A game shader may tell vertices apart by their number, which indices would change.
        int32_t kept = drawn, indexOffset = -1;
        // Two triangles are the least that can share a corner. Fans arrive here already turned
        // into lists, so they can be indexed too.
        if (drawType == kPrim_TriangleList && drawn >= 6 && !Shader_HasCurrent()) {
            kept = ShareVertices(data, drawn, s_batch.stride);
            // Indices are used only if they save at least a sixth of the vertices: 6 drawn with 5
            // kept just passes (30 <= 30). If no index buffer can be had, the unshared data is
            // drawn instead.
            if (kept * 6 <= drawn * 5) indexOffset = PlaceIndices(drawn);
            if (indexOffset >= 0) data = s_sharedVertices.data();
            else kept = drawn;
        }
        const int32_t bytes = kept * s_batch.stride;
        GRVertexBuffer* b = ChooseRingBuffer(bytes, s_batch.stride);
        s_ringCurrent = b;
        Host_Gpu().WriteBuffer(b->buffer, b->writeOffset, data, bytes, b->writeOffset == 0);
        // Keeps ChooseRingBuffer from restarting this buffer at offset 0 during the current frame;
        // appending behind the data stays possible.
        b->lastFrame = s_frameNumber;
        if (s_batch.textureStage >= 0 && s_batch.textureStage <= 7)
            s_states->SetStageTexture(s_batch.textureStage, s_batch.texture);
        GR_D3D_SetTexture(s_batch.textureStage, s_batch.texture);
        DrawWith(drawType, drawn, b->writeOffset, s_batch.formatId, b->buffer, indexOffset >= 0 ? s_indexBuffer : 0,
                 std::max(0, indexOffset));
        // Counts the vertices drawn, not those kept after sharing: an indexed quad adds 6, not 4.
        s_stats.frameVertices += static_cast<uint32_t>(drawn);
        ++s_stats.batchesDrawn;
        b->writeOffset += kept * s_batch.stride;
    }
    EndBatch();
    s_states->CommitStates();
}

void GR_D3D_DrawVertices(int32_t type, int32_t count, int32_t offset, int32_t formatId, uint32_t buffer) {
    DrawWith(type, count, offset, formatId, buffer, 0, 0);
}

namespace {

// The pipeline is selected first because committing the state objects depends on whether it is
// built in. Both offsets are in bytes, and with an index buffer count is the number of indices.
void DrawWith(int32_t type, int32_t count, int32_t offset, int32_t formatId, uint32_t buffer, uint32_t indexBuffer,
              int32_t indexOffset) {
    const int32_t stride = GR_VertexFormat_GetStride(formatId);
    const Pipeline p = SelectPipeline(formatId);
    if (p.layout == 0 || p.program == 0) {
        MainLogConsole.Output("Draw failed due to invalid input layout\n");
        return;
    }
    GR_D3D_CommitStateObjects(p.builtIn);
    HostGpuDraw d;
    // A type outside 1 to 5 is drawn as topology 1.
    d.topology = type >= 1 && type <= 5 ? type : 1;
    d.program = p.program;
    d.layout = p.layout;
    d.buffer = buffer;
    d.stride = stride;
    d.offset = offset;
    d.count = count;
    d.indexBuffer = indexBuffer;
    d.indexOffset = indexOffset;
    Host_Gpu().Draw(d);
}

}  // namespace

void GR_D3D_DrawVertexBuffer(int32_t type, int32_t count, int32_t offset, int32_t formatId, GRTexture* texture,
                             GRVertexBuffer* buffer) {
    if (!buffer) return;
    // Queued vertices were issued earlier, so they must reach the device before this buffer does.
    // A null buffer returns above without flushing.
    GR_Batch_Flush();
    if (s_batch.textureStage >= 0 && s_batch.textureStage <= 7)
        s_states->SetStageTexture(s_batch.textureStage, texture);
    GR_D3D_SetTexture(s_batch.textureStage, texture);
    GR_D3D_DrawVertices(type, count, offset, formatId, buffer->buffer);
    ++s_stats.batchesDrawn;
}

bool GR_VertexBuffer_Init(GRVertexBuffer* b, int32_t formatId, int32_t vertexCount, uint32_t flags) {
    b->formatId = formatId;
    b->stride = GR_VertexFormat_GetStride(formatId);
    b->flags = flags;
    // In bytes, like writeOffset, and always a whole number of vertices.
    b->capacity = vertexCount * b->stride;
    b->buffer = Host_Gpu().CreateBuffer(flags & 2 ? HostGpuBufferKind::DynamicVertex : HostGpuBufferKind::Vertex,
                                        b->capacity);
    return true;
}

void GR_VertexBuffer_Upload(GRVertexBuffer* b, const void* data, int32_t bytes) {
    if (!b || !b->buffer) return;
    // Data beyond the capacity is cut off; the buffer does not grow.
    Host_Gpu().WriteBuffer(b->buffer, 0, data, std::min(bytes, b->capacity), true);
}

// Frees only the device buffer. Zeroing the handle makes a second release, and any later upload,
// do nothing.
void GR_VertexBuffer_Release(GRVertexBuffer* b) {
    if (!b || !b->buffer) return;
    Host_Gpu().DestroyBuffer(b->buffer);
    b->buffer = 0;
}

// Does not unlink the buffer from the ring, so VertexBuilder_ReleaseAll moves s_ringHead on before
// calling it.
void GR_VertexBuffer_Delete(GRVertexBuffer* b) {
    GR_VertexBuffer_Release(b);
    delete b;
}

namespace {

bool BuildPair(int pair, int variant) {
    EmbeddedPair& p = s_pairs[pair];
    // Set before anything can fail, so that a broken shader is compiled and logged once and not on
    // every draw.
    p.tried[variant] = true;
    int32_t count = 0;
    const EmbeddedShaderSource* sources = VertexBuilder_ShaderSources(&count);
    if (pair >= count) return false;
    HostGpuProgramBindings bindings;
    bindings.blocks = {{"ModelViewProjectionConstantBuffer", 0}, {"MaterialConstantBuffer", 1},
                       {"LightingConstantBuffer", 2}, {"PixelMaterialConstantBuffer", 8}};
    bindings.samplers = {{"simpleTexture", 0}};
    std::string error;
    std::string pixel = sources[pair].pixel;
    // The define goes in after the first line, so that line remains the first of the source.
    if (variant == kVariantPlain) pixel.insert(pixel.find('\n') + 1, "#define MB_PLAIN 1\n");
    uint32_t& program = p.program[variant];
    program = Host_Gpu().CreateProgram(sources[pair].vertex, pixel.c_str(), bindings, &error, nullptr);
    if (!program) MainLogConsole.Output("Graphics: the %s shader does not build: %s\n", sources[pair].name, error.c_str());
    return program != 0;
}

}  // namespace

// Releases everything first, so calling it again does not leak the earlier layouts. It must run
// before custom formats are drawn, since their layouts are made from the inputs set here.
bool VertexBuilder_CreateShaders() {
    VertexBuilder_ReleaseAll();
    HostGpu& gpu = Host_Gpu();
    s_pairs[kPairColour].inputs = {{kVEU_Position, 0, 0}, {kVEU_Colour, 0, 1}};
    s_pairs[kPairTextured].inputs = {{kVEU_Position, 0, 0}, {kVEU_Colour, 0, 1}, {kVEU_TexCoord, 0, 2}};
    for (int pair : {kPairUnlit, kPairLit})
        s_pairs[pair].inputs = {{kVEU_Position, 0, 0}, {kVEU_Normal, 0, 3}, {kVEU_Colour, 0, 1}, {kVEU_TexCoord, 0, 2}};
    using A = HostGpuAttribType;
    // Each element gives location, component count, type and byte offset. The locations match the
    // last number of the inputs above: 0 position, 1 colour, 2 texture coordinate, 3 normal. Here
    // 12 + 12 + 4 + 8 bytes add up to the stride of 36.
    const HostGpuInputElement l36[] = {{0, 3, A::Float, 0}, {3, 3, A::Float, 12}, {1, 4, A::UNorm8, 24},
                                       {2, 2, A::Float, 28}};
    const HostGpuInputElement l16[] = {{0, 3, A::Float, 0}, {1, 4, A::UNorm8, 12}};
    // The order in memory differs from the other two: texture coordinate, colour, then position at
    // byte 12. The locations keep it readable by the same kind of vertex shader.
    const HostGpuInputElement l24[] = {{2, 2, A::Float, 0}, {1, 4, A::UNorm8, 8}, {0, 3, A::Float, 12}};
    s_layout36 = gpu.CreateInputLayout(l36, 4);
    s_layout16 = gpu.CreateInputLayout(l16, 2);
    s_layout24 = gpu.CreateInputLayout(l24, 3);
    return true;
}

void VertexBuilder_ReleaseAll() {
    HostGpu& gpu = Host_Gpu();
    while (GRVertexBuffer* b = s_ringHead) {
        s_ringHead = b->next;
        GR_VertexBuffer_Delete(b);
    }
    // Its buffer has just been deleted, so ChooseRingBuffer must not find it; the next flush
    // starts a new ring.
    s_ringCurrent = nullptr;
    s_stats.ringBuffers = 0;
    if (s_indexBuffer) gpu.DestroyBuffer(s_indexBuffer);
    s_indexBuffer = 0;
    s_indexCapacity = s_indexOffset = 0;
    for (EmbeddedPair& p : s_pairs) {
        for (int variant = 0; variant < kVariantCount; ++variant) {
            if (p.program[variant]) gpu.DestroyProgram(p.program[variant]);
            p.program[variant] = 0;
            // Lets the program be built again on its next draw, including one that failed before.
            p.tried[variant] = false;
        }
        InputLayout_ReleaseCache(&p.cache);
    }
    for (uint32_t* l : {&s_layout16, &s_layout24, &s_layout36}) {
        if (*l) gpu.DestroyInputLayout(*l);
        *l = 0;
    }
}
