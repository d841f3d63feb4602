// Skeleton sprites loaded through asset load requests (sprite_add_ext of a ".json" file).
#pragma once

#include <cstdint>

class CSkeletonSprite;
class CSprite;
struct AssetLoadRequest;

// Files the request for the skeleton "<dir>/<name>.json" (with "<dir>/<name>.atlas") and queues
// the reading and parsing of its texts; the request's id.
int32_t Sprite_StartSkeletonRequest(const char* fileName, int32_t sprite, int32_t frames, int32_t ox, int32_t oy,
                                    bool prefetch);
// The build step of such a request: makes its page textures and gives the sprite the skeleton.
// False when the request holds no valid skeleton.
bool Sprite_BuildSkeletonFromRequest(CSprite* target, AssetLoadRequest& request);
// The size of the skeleton in its set-up pose: the box round its regions and meshes (or, when it
// shows none, those of the first skin that shows some); false when no skin shows any.
bool SkeletonSprite_MeasureSize(const CSkeletonSprite& skeleton, int32_t* width, int32_t* height);
