// The tilemap cell word and the tile masks ANDed into it wherever tilemaps are drawn or tested.
#pragma once

#include <cstdint>

using TileData = uint32_t;

constexpr TileData kTileIndexMask = 0x7FFFF;    // 0 is the empty cell
constexpr TileData kTileMirror = 0x10000000;    // reversed left to right
constexpr TileData kTileFlip = 0x20000000;      // reversed top to bottom
constexpr TileData kTileRotate = 0x40000000;    // turned 90 degrees clockwise after mirror and flip
constexpr TileData kTileDefaultMask = 0x7FFFFFFF;

// The runner-wide mask; back to the default whenever the layer records are set up.
extern uint32_t Tile_GlobalMask;

constexpr uint32_t TileData_Index(TileData t) { return t & kTileIndexMask; }
constexpr bool TileData_Mirror(TileData t) { return (t & kTileMirror) != 0; }
constexpr bool TileData_Flip(TileData t) { return (t & kTileFlip) != 0; }
constexpr bool TileData_Rotate(TileData t) { return (t & kTileRotate) != 0; }
// The word as drawing and collisions see it.
inline TileData TileData_Masked(TileData cell, uint32_t tilemapMask) { return cell & tilemapMask & Tile_GlobalMask; }
