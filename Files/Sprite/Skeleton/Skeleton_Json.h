// Reads a skeleton's JSON text (the editor's export) into SkeletonData, resolving region
// attachments against an atlas.
#pragma once

#include <cstddef>
#include <string>

#include "Files/Sprite/Skeleton/Skeleton_Atlas.h"
#include "Files/Sprite/Skeleton/Skeleton_Data.h"

namespace skel {

// Reads `length` bytes of JSON (no terminator needed). Lengths and positions are multiplied by
// `scale`. On damaged or inconsistent data answers false with a message in `error`; `out` is
// then left empty. A region attachment whose image the atlas lacks is an error too.
bool ReadSkeletonJson(const char* text, size_t length, const Atlas* atlas, float scale, SkeletonData& out,
                      std::string& error);

}  // namespace skel
