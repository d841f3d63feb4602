// Fuzz target: the vector sprite payload, as the SPRT reader and sprite_add of a ".xqs" file hand
// it over. The reader builds the model or refuses the bytes with a reason, never reading outside
// them; a model it builds holds no index outside its arrays, which is checked here.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "support/GameDataWriterGraphics.h"

namespace {

void WriteSeeds(const fuzz::Seeds& seeds) {
    using namespace mbtest;
    for (int32_t version : {4, 5, 6, 7}) {
        VectorPayloadSpec drawing;
        drawing.version = version;
        drawing.shapes = {{0xFF0000FFu, {0, 0, 200, 0, 200, 200, 0, 200}, {0, 1, 2, 0, 2, 3}}};
        drawing.frames = {{VectorEntrySpec{.item = 0, .depth = 1, .clipDepth = 3}, VectorEntrySpec{.item = 0, .depth = 2}}};
        drawing.bounds[1] = drawing.bounds[3] = 200;
        drawing.maskWidth = drawing.maskHeight = 10;
        drawing.masks = {{0x85, 0x03, 0x00, 0x88}};
        seeds.Add("vector_v" + std::to_string(version), VectorPayload(drawing));
    }
}

void CheckModel(const CSprite& s) {
    const VectorSpriteData* v = s.vectorData;
    if (!v) std::abort();
    for (const VectorFrame& f : v->frames)
        for (const VectorDisplayEntry& e : f.entries)
            if (e.item < 0 || static_cast<size_t>(e.item) >= v->items.size()) std::abort();
    for (const VectorItem& item : v->items)
        for (const VectorStyleGroup& g : item.groups)
            for (const VectorSubshape& sub : g.subshapes) {
                if (sub.fillStyle >= static_cast<int32_t>(g.fills.size())) std::abort();
                if (sub.lineStyle >= static_cast<int32_t>(g.lineColours.size())) std::abort();
                for (uint16_t i : sub.fillTriangles)
                    if (i >= sub.fillPoints.size()) std::abort();
                for (uint16_t i : sub.lineTriangles)
                    if (i >= sub.linePoints.size()) std::abort();
            }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSprite sprite;
    std::string error;
    if (Sprite_LoadVectorData(&sprite, data, size, 0, 0, &error)) CheckModel(sprite);
    else if (error.empty()) std::abort();  // a refusal always says why
    return 0;
}
