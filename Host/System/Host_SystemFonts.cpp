/*
 * Looks up an installed font file by name through fontconfig. A name that passes the bare-name
 * check is compared with the last path component of every font file listed, first as given and
 * then with ".ttf" added. The configuration is loaded anew for each call and released at the end,
 * with a lock letting one caller through at a time.
 */
#include "Host/System/Host_SystemFonts.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <mutex>

namespace {

bool IsBareName(const char* name) {
    return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// The installed file whose base name equals `wanted`.
std::string FindByBaseName(FcFontSet* set, const std::string& wanted) {
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        const char* path = reinterpret_cast<const char*>(file);
        const char* slash = std::strrchr(path, '/');
        if (wanted == (slash ? slash + 1 : path)) return path;
    }
    return std::string();
}

}  // namespace

std::string Host_FindSystemFont(const char* fileName) {
    if (!IsBareName(fileName)) return std::string();
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return std::string();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(config, pattern, objects);
    std::string found = FindByBaseName(set, fileName);
    // "Example" thus finds "Example.ttf", but a file named exactly "Example" wins. The comparison
    // is case-sensitive.
    if (found.empty()) found = FindByBaseName(set, std::string(fileName) + ".ttf");
    // The result already holds its own copy of the path, whose original text goes away with the
    // set.
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return found;
}
