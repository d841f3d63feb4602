// Sprites from web addresses ("http://" or "https://"): the built-ins that add or replace sprites
// start a download and fill the sprite, or hand the file to an asset load request, when the
// response arrives.
#pragma once

#include <cstdint>

class AsyncRequest;

// sprite_add: a new empty sprite, filled (image strip, bounding-box collisions) when the response
// arrives; the image-loaded event then reports the outcome. Its index.
int32_t SpriteWeb_Add(const char* url, int32_t frames, bool removeBackground, bool smooth, int32_t ox, int32_t oy);
// sprite_replace: the sprite is refilled (precise collisions) when the response arrives.
void SpriteWeb_Replace(int32_t index, const char* url, int32_t frames, bool removeBackground, bool smooth, int32_t ox,
                       int32_t oy);
// sprite_add_ext: a new empty sprite whose asset load request decodes the response on a worker
// and builds the sprite in a later frame. Its index.
int32_t SpriteWeb_AddExt(const char* url, int32_t frames, int32_t ox, int32_t oy, bool prefetch);

// A download into a new empty sprite, as sprite_add starts one, for native extensions: the sprite's
// index goes through sprite, and the context returned is what Http_Get takes with the completion
// and clean-up below. Flags: 2 remove the background, 4 smooth.
void* SpriteWeb_BeginDownload(int32_t* sprite, int32_t ox, int32_t oy, int32_t frames, int32_t flags);
int32_t SpriteWeb_CompleteDownload(AsyncRequest* request, void* context, int32_t* map);
void SpriteWeb_CleanupDownload(AsyncRequest* request);
