// Skeleton sprites loaded through asset load requests (sprite_add_ext of a ".json" file).
#pragma once

#include <cstdint>

class CSprite;
struct AssetLoadRequest;

// Files the request for the skeleton "<dir>/<name>.json" (with "<dir>/<name>.atlas") and queues
// the reading and parsing of its texts; the request's id.
int32_t Sprite_StartSkeletonRequest(const char* fileName, int32_t sprite, int32_t frames, int32_t ox, int32_t oy,
                                    bool prefetch);
// The build step of such a request: makes its page textures and gives the sprite the skeleton.
// False when the request holds no valid skeleton.
bool Sprite_BuildSkeletonFromRequest(CSprite* target, AssetLoadRequest& request);
