/*
 * Keeps a registry of custom vertex formats and turns a format plus a vertex shader's inputs into
 * a GPU input layout. A format is built one at a time: begin, add elements in memory order, end,
 * after which the registry owns it and it is found by id. When a layout is wanted, each shader
 * input is matched to a format element by usage and semantic index, and the result is kept in a
 * cache that the caller holds for that shader. The registry, the last lookup and the format under
 * construction are file-wide state without locking.
 */
#include "Files/Graphics_API/VertexFormat.h"

#include <strings.h>

#include <map>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/VertexBuilderM.h"

namespace {

std::map<int32_t, std::unique_ptr<CVertexFormat>> s_formats;
// Last lookup result, not owned; it must be cleared whenever the format it points to is destroyed.
CVertexFormat* s_cache = nullptr;
std::unique_ptr<CVertexFormat> s_building;
// Mask bit for the next element; 0 when no format is building or all 32 bits are used.
uint32_t s_nextBit = 0;
// VertexFormat_FreeAll leaves this running, so later formats get new ids and do not pick up
// layouts cached under the old ones.
int32_t s_counter = 0;

constexpr const char* kUsageNames[15] = {"INVALID",   "POSITION",   "COLOR", "NORMAL",    "TEXCOORD",
                                         "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                         "TESSFACTOR", "POSITIONT", "FOG",   "DEPTH",     "SAMPLE"};

// Colour bytes arrive normalised (255 becomes 1.0), while ubyte4 bytes stay whole numbers.
HostGpuAttribType AttribType(int32_t type) {
    if (type == kVET_Colour) return HostGpuAttribType::UNorm8;
    if (type == kVET_UByte4) return HostGpuAttribType::UInt8;
    return HostGpuAttribType::Float;
}

// A colour or ubyte4 element is one 4-byte component of four bytes.
int32_t ElementComponents(int32_t type) {
    return type == kVET_Colour || type == kVET_UByte4 ? 4 : VertexFormat_TypeComponents(type);
}

// Elements of a built-in format: usage, type and offset.
struct BuiltinElement {
    int32_t usage, type, offset;
};

// Offsets follow the memory order, not the listing order: format 24 holds u, v at 0, the colour at
// 8 and the position at 12. An unknown id gives an empty list, which ends in a refused layout.
std::vector<BuiltinElement> BuiltinElements(int32_t formatId) {
    switch (formatId) {
    case 16: return {{kVEU_Position, kVET_Float3, 0}, {kVEU_Colour, kVET_Colour, 12}};
    case 24: return {{kVEU_Position, kVET_Float3, 12}, {kVEU_Colour, kVET_Colour, 8}, {kVEU_TexCoord, kVET_Float2, 0}};
    case 36:
        return {{kVEU_Position, kVET_Float3, 0}, {kVEU_Normal, kVET_Float3, 12}, {kVEU_Colour, kVET_Colour, 24},
                {kVEU_TexCoord, kVET_Float2, 28}};
    default: return {};
    }
}

}  // namespace

// Types count from 1, so slot 0 is filler. An unknown type has size 0 and adds nothing to a
// stride.
int32_t VertexFormat_TypeSize(int32_t type) {
    static constexpr int32_t kSize[7] = {0, 4, 8, 12, 16, 4, 4};
    return type >= 1 && type <= 6 ? kSize[type] : 0;
}

// Colour and ubyte4 count as one component here; ElementComponents gives the GPU their four bytes
// instead.
int32_t VertexFormat_TypeComponents(int32_t type) {
    static constexpr int32_t kComponents[7] = {0, 1, 2, 3, 4, 1, 1};
    return type >= 1 && type <= 6 ? kComponents[type] : 0;
}

const char* VertexFormat_UsageName(int32_t usage) { return usage >= 0 && usage <= 14 ? kUsageNames[usage] : "INVALID"; }

// The search stops at FOG, so DEPTH and SAMPLE also come back as texture coordinates. The name
// must not be null.
int32_t VertexFormat_UsageOfName(const char* name) {
    for (int32_t usage = 1; usage <= 12; ++usage)
        if (strcasecmp(name, kUsageNames[usage]) == 0) return usage;
    return kVEU_TexCoord;
}

// A miss stores null, so the next call searches the map again.
CVertexFormat* VertexFormat_Find(int32_t id) {
    if (s_cache && s_cache->id == id) return s_cache;
    auto it = s_formats.find(id);
    s_cache = it == s_formats.end() ? nullptr : it->second.get();
    return s_cache;
}

bool VertexFormat_Exists(int32_t id) { return VertexFormat_Find(id) != nullptr; }

// Destroys the format, so the caller's pointer is dead afterwards.
void VertexFormat_Free(CVertexFormat* format) {
    if (!format) return;
    if (s_cache == format) s_cache = nullptr;
    s_formats.erase(format->id);
}

void VertexFormat_FreeAll() {
    // Pending vertices may use one of these formats, so they are drawn while it still exists.
    GR_Batch_Flush();
    s_formats.clear();
    s_cache = nullptr;
    s_building.reset();
    s_nextBit = 0;
}

const char* VertexFormat_Begin() {
    if (s_building) return "Can't start a new format, still creating another one.";
    s_building = std::make_unique<CVertexFormat>();
    s_nextBit = 1;
    return nullptr;
}

// Elements are packed without padding. Float3 position, colour and Float2 texture coordinate get
// offsets 0, 12 and 16, bits 1, 2 and 4, a stride of 24 and a fullMask of 7.
const char* VertexFormat_Add(int32_t type, int32_t usage) {
    if (!s_building) return "haven't started a new format.";
    // After the 32nd element the shift below pushes the bit out and leaves 0.
    if (s_nextBit == 0) return "Too many elements";
    VertexElement e;
    e.offset = s_building->stride;
    e.type = type;
    e.usage = usage;
    e.bit = s_nextBit;
    for (const VertexElement& earlier : s_building->elements)
        if (earlier.usage == usage) ++e.semanticIndex;
    s_building->elements.push_back(e);
    s_building->fullMask |= e.bit;
    s_building->stride = e.offset + VertexFormat_TypeSize(type);
    s_building->usageMask |= 1u << (usage & 31);
    s_nextBit <<= 1;
    return nullptr;
}

CVertexFormat* VertexFormat_End() {
    if (!s_building) return nullptr;
    s_building->id = kVertexFormat_CustomBit | s_counter++;
    CVertexFormat* f = s_building.get();
    // The move empties s_building, which lets the next VertexFormat_Begin succeed. The returned
    // pointer stays owned by the map.
    s_formats[f->id] = std::move(s_building);
    s_nextBit = 0;
    return f;
}

bool VertexFormat_Building() { return s_building != nullptr; }

uint32_t InputLayout_GetForFormat(int32_t formatId, InputLayoutCache* cache, const std::vector<ShaderInput>& inputs) {
    if (!cache || inputs.empty()) return 0;
    // Repeated draws with one format skip the scan.
    if (cache->lastIndex >= 0 && cache->entries[static_cast<size_t>(cache->lastIndex)].first == formatId)
        return cache->entries[static_cast<size_t>(cache->lastIndex)].second;
    for (size_t i = 0; i < cache->entries.size(); ++i) {
        if (cache->entries[i].first == formatId) {
            cache->lastIndex = static_cast<int32_t>(i);
            return cache->entries[i].second;
        }
    }
    std::vector<HostGpuInputElement> elements;
    bool complete = true;
    if (GR_VertexFormat_IsCustom(formatId)) {
        const CVertexFormat* f = VertexFormat_Find(formatId);
        for (const ShaderInput& in : inputs) {
            const VertexElement* match = nullptr;
            if (f)
                for (const VertexElement& e : f->elements)
                    if (e.usage == in.usage && e.semanticIndex == in.semanticIndex && !match) match = &e;
            // One unmatched input is enough to refuse the layout; format elements the shader does
            // not read are simply ignored.
            if (!match) {
                complete = false;
                continue;
            }
            elements.push_back({in.location, ElementComponents(match->type), AttribType(match->type), match->offset});
        }
    } else {
        const std::vector<BuiltinElement> builtin = BuiltinElements(formatId);
        for (const ShaderInput& in : inputs) {
            bool found = false;
            for (const BuiltinElement& b : builtin) {
                // Built-in formats hold one element per usage, so a second texture coordinate, for
                // example, cannot be fed.
                if (b.usage != in.usage || in.semanticIndex != 0) continue;
                elements.push_back({in.location, ElementComponents(b.type), AttribType(b.type), b.offset});
                found = true;
            }
            complete = complete && found;
        }
    }
    // A shader input the format cannot feed would read garbage: the layout is refused.
    uint32_t layout = 0;
    if (!elements.empty() && complete)
        layout = Host_Gpu().CreateInputLayout(elements.data(), static_cast<int32_t>(elements.size()));
    if (!layout) MainLogConsole.Output("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    // A failed layout is stored as 0 too, so later draws neither retry nor log again.
    cache->entries.emplace_back(formatId, layout);
    return layout;
}

void InputLayout_ReleaseCache(InputLayoutCache* cache) {
    if (!cache) return;
    for (auto& [format, layout] : cache->entries)
        if (layout) Host_Gpu().DestroyInputLayout(layout);
    cache->entries.clear();
    // An old index would point past the end of the emptied list at the next lookup.
    cache->lastIndex = -1;
}
