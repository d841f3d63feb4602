// Texture atlases of skeleton sprites: the pages (images) and the named regions cut from them, read
// from the atlas text that sits beside a skeleton. Both the older syntax (xy/size/orig/offset) and
// the newer one (bounds/offsets) are read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace skel {

struct AtlasPage {
    std::string name;
    int width = 0, height = 0;
    bool pma = false;                // colours premultiplied by alpha
    void* rendererObject = nullptr;  // the owner's texture for the page
};

struct AtlasRegion {
    std::string name;
    int page = 0;              // index into Atlas::pages
    int x = 0, y = 0;          // top left on the page, in pixels
    int width = 0, height = 0; // size as shown; a turned region covers height x width on the page
    int originalWidth = 0, originalHeight = 0;  // size before whitespace was stripped
    int offsetX = 0, offsetY = 0;               // stripped whitespace left and below
    int degrees = 0;           // 0 or 90: stored turned a quarter clockwise on the page
    int index = -1;            // frame number of numbered regions
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

struct Atlas {
    std::vector<AtlasPage> pages;
    std::vector<AtlasRegion> regions;
    const AtlasRegion* findRegion(const std::string& name) const;
};

// Called once per page as it is read (to create its texture); may leave rendererObject null.
using AtlasPageCallback = void (*)(AtlasPage& page, const std::string& path, void* user);

// Reads `length` bytes of atlas text. Page paths are `dir` + the page's name. On damaged text
// answers false with a message in `error` and leaves `out` empty.
bool ReadAtlas(const char* text, size_t length, const std::string& dir, Atlas& out, std::string& error,
               AtlasPageCallback onPage = nullptr, void* user = nullptr);

}  // namespace skel
