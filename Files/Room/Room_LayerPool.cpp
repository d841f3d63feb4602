// The ten pools of layer records. Records never go back to the heap while the runner runs: in
// steady play, making and discarding layers, elements and tile blocks allocates nothing.
#include "Files/Room/Room_Layers.h"

#include "Files/Code/Values/Code_GC.h"
#include "Files/Room/Room_LayerScripts.h"

namespace {

// Set by the first LayerPools_Init and not cleared afterwards, so later calls skip the filling and
// only reset the tile mask.
bool g_PoolsInitialised = false;

// The pools in the order set-up fills them, with their first batches.
LayerPool<CLayer> g_LayerPool(32);
// The element pools name CLayerElement as the link type because the links live in the element
// head. Take casts the head back to the full type, which holds because a pool creates records of
// its own type alone.
LayerPool<CLayerBackgroundElement, CLayerElement> g_BackgroundPool(32);
LayerPool<CLayerInstanceElement, CLayerElement> g_InstancePool(256);
LayerPool<CLayerOldTilemapElement, CLayerElement> g_OldTilesPool(32);
LayerPool<CLayerSpriteElement, CLayerElement> g_SpritePool(64);
LayerPool<CLayerTilemapElement, CLayerElement> g_TilemapPool(32);
LayerPool<CLayerParticleElement, CLayerElement> g_ParticlePool(32);
LayerPool<CLayerTileElement, CLayerElement> g_TilePool(1024);
LayerPool<CLayerSequenceElement, CLayerElement> g_SequencePool(32);
LayerPool<TileBlock> g_TileBlockPool(32);

// Applies f to each pool with its number: 0 layers, 1..8 the element kinds, 9 tile blocks.
template <typename F>
void EachPool(F&& f) {
    f(0, g_LayerPool);
    f(kLayerElement_Background, g_BackgroundPool);
    f(kLayerElement_Instance, g_InstancePool);
    f(kLayerElement_OldTiles, g_OldTilesPool);
    f(kLayerElement_Sprite, g_SpritePool);
    f(kLayerElement_Tilemap, g_TilemapPool);
    f(kLayerElement_Particle, g_ParticlePool);
    f(kLayerElement_Tile, g_TilePool);
    f(kLayerElement_Sequence, g_SequencePool);
    f(9, g_TileBlockPool);
}

}  // namespace

void LayerPools_Init() {
    if (!g_PoolsInitialised) {
        // Setup does nothing on a pool whose batch size is already set, so a pool that an earlier
        // Take had to fill is not filled a second time.
        EachPool([](int32_t, auto& pool) { pool.Setup(); });
        // The collector reclaims it; a later layer script makes a new one.
        g_GC.layerScriptInstance = nullptr;
        g_PoolsInitialised = true;
    }
    // Outside the check on purpose of order: each call puts the mask back to its default, even
    // when the pools are already full.
    Tile_GlobalMask = kTileDefaultMask;
}

bool LayerPools_Initialised() { return g_PoolsInitialised; }

CLayer* LayerPool_AllocLayer() { return g_LayerPool.Take(); }
CLayerBackgroundElement* LayerPool_AllocBackgroundElement() { return g_BackgroundPool.Take(); }
CLayerInstanceElement* LayerPool_AllocInstanceElement() { return g_InstancePool.Take(); }
CLayerOldTilemapElement* LayerPool_AllocOldTilemapElement() { return g_OldTilesPool.Take(); }
CLayerSpriteElement* LayerPool_AllocSpriteElement() { return g_SpritePool.Take(); }
CLayerTilemapElement* LayerPool_AllocTilemapElement() { return g_TilemapPool.Take(); }
CLayerParticleElement* LayerPool_AllocParticleElement() { return g_ParticlePool.Take(); }
CLayerTileElement* LayerPool_AllocTileElement() { return g_TilePool.Take(); }
CLayerSequenceElement* LayerPool_AllocSequenceElement() { return g_SequencePool.Take(); }
TileBlock* LayerPool_AllocTileBlock() { return g_TileBlockPool.Take(); }

void LayerPool_FreeLayer(CLayer* layer) {
    if (layer == nullptr) return;
    // Must come before Give, which destroys and rebuilds the record in place. Free records are
    // reused last in, first out, so the next layer taken may have this very address.
    LayerScript_Forget(layer);
    g_LayerPool.Give(layer);
}
void LayerPool_FreeTileBlock(TileBlock* block) { g_TileBlockPool.Give(block); }

// The kind picks the pool, so it must match the record's real type for the cast to hold. Unlink
// the element first: Give strings it into the free list through the same next and previous links.
void LayerPool_FreeElement(CLayerElement* e) {
    if (e == nullptr) return;
    switch (e->kind) {
        case kLayerElement_Background: return g_BackgroundPool.Give(static_cast<CLayerBackgroundElement*>(e));
        case kLayerElement_Instance: return g_InstancePool.Give(static_cast<CLayerInstanceElement*>(e));
        case kLayerElement_OldTiles: return g_OldTilesPool.Give(static_cast<CLayerOldTilemapElement*>(e));
        case kLayerElement_Sprite: return g_SpritePool.Give(static_cast<CLayerSpriteElement*>(e));
        case kLayerElement_Tilemap: return g_TilemapPool.Give(static_cast<CLayerTilemapElement*>(e));
        case kLayerElement_Particle: return g_ParticlePool.Give(static_cast<CLayerParticleElement*>(e));
        case kLayerElement_Tile: return g_TilePool.Give(static_cast<CLayerTileElement*>(e));
        case kLayerElement_Sequence: return g_SequencePool.Give(static_cast<CLayerSequenceElement*>(e));
        default: delete e;
    }
}

// Gives -1 for a number that no pool has.
int32_t LayerPool_FreeCount(int32_t which) {
    int32_t n = -1;
    EachPool([&](int32_t k, auto& pool) {
        if (k == which) n = pool.FreeCount();
    });
    return n;
}

// The size of the next refill, not of the last one: the layer pool starts with 32 records and then
// reports 64. Once those 64 are added it has made 96 records and reports 128.
int32_t LayerPool_Batch(int32_t which) {
    int32_t n = -1;
    EachPool([&](int32_t k, auto& pool) {
        if (k == which) n = pool.Batch();
    });
    return n;
}
