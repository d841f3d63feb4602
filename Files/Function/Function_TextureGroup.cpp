// Texture groups and texture streaming as game code sees them: making the textures of a sprite,
// a texture or a group resident on the GPU and releasing them, asking whether they are ready,
// listing the groups and what they hold, loading and unloading dynamic groups, their status, the
// loader's mode and the texture log lines.
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_SpriteArgs.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

using builtin_values::kRefSprite;

namespace {

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// The bounds test comes first, so a missing argument counts as not text. The texture built-ins use
// this to tell a group name from a texture id.
bool IsText(int32_t n, const RValue* a, int32_t i) { return i < n && (a[i].kind & RVALUE_KIND_MASK) == VALUE_STRING; }

// Gives an empty string in place of null, so the answer can go straight into a %s or a name
// lookup.
const char* TextOf(const RValue* v) {
    const char* t = RValue_GetText(v);
    return t ? t : "";
}

// The group named by a text argument, with its index; null (and -1) for another kind or a name
// no group has.
TextureGroup* GroupArg(int32_t n, RValue* a, int32_t* index) {
    *index = -1;
    return IsText(n, a, 0) ? TextureGroup_FindByName(TextOf(&a[0]), index) : nullptr;
}

// The range test lets ids that come directly from a script be passed in; one outside the table
// gives null.
CTexture* EntryOf(int32_t id) {
    return id >= 0 && id < TextureTable_Count() ? Texture_Get(id, true) : nullptr;
}

// Tests only that the entry has a texture object that is not borrowed. Whether the texture is on
// the GPU is a separate question, answered by kTexFlag_Resident in F_TextureIsReady.
bool IsResident(const CTexture* e) { return e && e->texture && !e->borrowed; }

// Makes one texture resident on the GPU (the back end tells the loader, which logs it). A
// texture whose data is not in memory has its load queued and is skipped. The texture's group
// (-1 for none) when it was prepared, else -2.
int32_t PrefetchTexture(int32_t id) {
    CTexture* e = Texture_Get(id, false, true, false, false);
    // -2 is kept apart from -1 because -1 is a real answer here: a texture that was prepared but
    // is in no group.
    if (!IsResident(e)) return -2;
    // The group status is not refreshed here. That is left to the callers, so that a batch can do
    // it once at its end.
    GR_Texture_Prepare(e->texture, false, -1);
    return e->groupIndex;
}

// Releases one texture from the GPU; its data stays, and the release updates its group's
// status. Render targets are left alone: their pixels live only on the GPU and would be lost.
bool FlushTexture(int32_t id) {
    CTexture* e = EntryOf(id);
    // IsResident has to come first, since it guarantees that both the entry and its texture object
    // exist before renderTarget is read.
    if (!IsResident(e) || e->texture->renderTarget) return false;
    GR_Texture_Flush(e->texture);
    return true;
}

// The texture ids of a bitmap sprite's frames: from the frames' page entries when it has them,
// otherwise its own per-frame textures.
std::vector<int32_t> FrameTextures(const CSprite& s) {
    // Frames that share a page repeat its id: four frames on pages 7, 7, 8 and 8 give {7, 7, 8,
    // 8}. A frame without an entry, or past the end of ownTextures, adds nothing, so the list can
    // be shorter than frameCount.
    std::vector<int32_t> ids;
    for (int32_t f = 0; f < s.frameCount; ++f) {
        // The choice is made for the sprite as a whole: once it has page entries, a frame whose
        // entry is null does not fall back to ownTextures.
        if (!s.frameEntries.empty()) {
            if (const TexturePageEntry* e = s.FrameEntry(f)) ids.push_back(e->texture);
        } else if (static_cast<size_t>(f) < s.ownTextures.size()) {
            ids.push_back(s.ownTextures[static_cast<size_t>(f)]);
        }
    }
    return ids;
}

// One sprite of a prefetch or flush: the name is the built-in's, for its log lines. The result
// of the single-sprite built-in: 0 for a missing or bitmap sprite, -1 otherwise.
int32_t ApplyToSprite(int32_t index, const char* name, bool prefetch) {
    const CSprite* s = Sprite_Data(index);
    if (!s) {
        MainLogConsole.Output("%s: Sprite id %d not found\n", name, index);
        return 0;
    }
    if (s->type == SPRITE_VECTOR) {
        MainLogConsole.Output("%s: not supported for vector sprites (sprite id %d)\n", name, index);
        return -1;
    }
    if (s->type == SPRITE_SKELETON) {
        // The atlas pages are reached through the skeleton, so without a valid one there is
        // nothing to walk.
        if (!s->skeleton || !s->skeleton->IsValid()) {
            MainLogConsole.Output("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
            return -1;
        }
        for (int32_t p = 0; p < s->skeleton->GetAtlasPageCount(); ++p) {
            const int32_t id = s->skeleton->GetAtlasPageTexture(p);
            // A page without a texture is logged and passed over, and the remaining pages are
            // still handled.
            if (id == -1) {
                MainLogConsole.Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", name, index);
                continue;
            }
            // A flush needs no status call because the release does that itself. A prefetch does,
            // and it is made for each page with that page's own group.
            if (!prefetch) FlushTexture(id);
            else if (const int32_t group = PrefetchTexture(id); group != -2) TextureGroup_UpdateStatus(group);
        }
        return -1;
    }
    // Remembers the group of the last frame that was prepared, so the status is refreshed once per
    // sprite and not once per frame. Frames answering -2 do not change it, and it stays -1 when no
    // frame was prepared.
    int32_t lastGroup = -1;
    for (int32_t id : FrameTextures(*s)) {
        if (!prefetch) FlushTexture(id);
        else if (const int32_t group = PrefetchTexture(id); group != -2) lastGroup = group;
    }
    if (prefetch) TextureGroup_UpdateStatus(lastGroup);
    return 0;
}

void SpriteOne(RValue& result, int32_t n, RValue* a, const char* name, bool prefetch) {
    Result_SetReal(result, -1);
    const int32_t index = Arg_GetRefIndex(n, a, 0, kRefSprite, Sprite_Count(), nullptr, true, false);
    // Draws still waiting in the batch may use the textures about to be released, so they are sent
    // first. A prefetch releases nothing and can skip this.
    if (!prefetch) GR_Batch_Flush();
    Result_SetReal(result, ApplyToSprite(index, name, prefetch));
}

void SpriteMulti(RValue& result, int32_t n, RValue* a, const char* name, bool prefetch) {
    Result_SetReal(result, -1);
    if (n < 1 || (a[0].kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        MainLogConsole.Output("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    const RefArray* arr = a[0].arr;
    // An empty array without item storage passes, and the call then answers 0.
    if (!arr || (arr->length > 0 && !arr->items)) {
        MainLogConsole.Output("%s: array parameter invalid\n", name);
        return;
    }
    // One flush before the first release covers the whole array, as nothing is drawn inside the
    // loop.
    if (!prefetch) GR_Batch_Flush();
    for (int32_t i = 0; i < arr->length; ++i) {
        // Each item is presented as an argument list of length 1, so array items go through the
        // same reference conversion as a direct argument.
        const auto index = static_cast<int32_t>(Arg_GetRef(1, &arr->items[i], 0, kRefSprite, false));
        // The first index out of range ends the call with -1, but sprites before it have already
        // been handled: with ten sprites, [2, 99, 3] applies to 2 and never reaches 3.
        if (index < 0 || index >= Sprite_Count()) {
            SpriteArg_ReportInvalid(1, index);
            return;
        }
        // The answer for the single sprite is dropped, so a vector or skeleton sprite in the array
        // does not keep the call from answering 0.
        ApplyToSprite(index, name, prefetch);
    }
    Result_SetReal(result, 0);
}

// The four sprite built-ins differ only in the name used for log lines and in the prefetch flag.
MB_BUILTIN(F_SpritePrefetch) { SpriteOne(result, n, a, "sprite_prefetch", true); }
MB_BUILTIN(F_SpriteFlush) { SpriteOne(result, n, a, "sprite_flush", false); }
MB_BUILTIN(F_SpritePrefetchMulti) { SpriteMulti(result, n, a, "sprite_prefetch_multi", true); }
MB_BUILTIN(F_SpriteFlushMulti) { SpriteMulti(result, n, a, "sprite_flush_multi", false); }

MB_BUILTIN(F_TextureIsReady) {
    Result_SetReal(result, 0);
    auto ready = [](int32_t id) {
        const CTexture* e = EntryOf(id);
        // IsResident runs first and so protects the read of the flags through e->texture.
        return IsResident(e) && (e->texture->flags & kTexFlag_Resident) != 0;
    };
    if (!IsText(n, a, 0)) {
        Result_SetReal(result, ready(Arg_GetInt32(n, a, 0)) ? 1 : 0);
        return;
    }
    int32_t index = -1;
    const TextureGroup* g = GroupArg(n, a, &index);
    if (!g) {
        MainLogConsole.Output("texture_is_ready(): Texture group %s not found\n", TextOf(&a[0]));
        return;
    }
    // Starts true, so a group without textures counts as ready. After the first texture that is
    // not ready, the && skips the remaining checks.
    bool all = true;
    for (int32_t id : g->textures) all = all && ready(id);
    Result_SetReal(result, all ? 1 : 0);
}

MB_BUILTIN(F_TexturePrefetch) {
    // No path sets another value, so the script gets -1 whether or not anything was prefetched.
    Result_SetReal(result, -1);
    if (!IsText(n, a, 0)) {
        if (const int32_t group = PrefetchTexture(Arg_GetInt32(n, a, 0)); group != -2) TextureGroup_UpdateStatus(group);
        return;
    }
    int32_t index = -1;
    const TextureGroup* g = GroupArg(n, a, &index);
    if (!g) return MainLogConsole.Output("texture_prefetch(): Texture group %s not found\n", TextOf(&a[0]));
    // The returned groups are not needed, because the group is already known by index. Its status
    // is refreshed once, after all its textures have been tried.
    for (int32_t id : g->textures) PrefetchTexture(id);
    TextureGroup_UpdateStatus(index);
}

MB_BUILTIN(F_TextureFlush) {
    Result_SetReal(result, -1);
    if (!IsText(n, a, 0)) {
        const int32_t id = Arg_GetInt32(n, a, 0);
        // Cancelling comes before the release; a load request still waiting could otherwise bring
        // the texture back afterwards.
        TextureLoadManager::CancelTexture(id);
        GR_Batch_Flush();
        FlushTexture(id);
        return;
    }
    int32_t index = -1;
    const TextureGroup* g = GroupArg(n, a, &index);
    if (!g) return MainLogConsole.Output("texture_flush(): Texture group %s not found\n", TextOf(&a[0]));
    // As with a single texture, waiting requests are dropped before anything is released, here for
    // the whole group.
    TextureLoadManager::CancelGroupRequests(index);
    GR_Batch_Flush();
    for (int32_t id : g->textures) FlushTexture(id);
    // Refreshes the status even when no texture was released, for instance when the call only
    // cancelled requests.
    TextureGroup_UpdateStatus(index);
}

// The numbers of a group's list as a new array; empty when the group is not found.
void GroupList(RValue& result, int32_t n, RValue* a, const char* builtin,
               std::vector<int32_t> (*list)(const TextureGroup&)) {
    // -1 remains only for a wrong argument count. From there on the answer is an array.
    Result_SetReal(result, -1);
    if (n != 1) return ReportRuntimeError("%s() - needs the name of the texture group", builtin);
    int32_t index = -1;
    const TextureGroup* g = GroupArg(n, a, &index);
    // Array_CreateReals takes doubles, so the integer ids are widened into this buffer.
    std::vector<double> values;
    if (g)
        for (int32_t id : list(*g)) values.push_back(id);
    Array_CreateReals(&result, static_cast<int32_t>(values.size()), values.data());
}

// The ids are stored as packed bytes, so count is a number of ids and not of bytes;
// TextureGroup_ListId decodes the entry at position i.
std::vector<int32_t> ListOf(const uint8_t* ids, int32_t count) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(TextureGroup_ListId(ids, i));
    return out;
}

MB_BUILTIN(F_TextureGroupGetTextures) {
    // textures is already a vector of ids and is returned as a copy, while the sprite, font and
    // tileset lists have to go through ListOf. The lambdas must capture nothing, or they would not
    // convert to GroupList's function pointer.
    GroupList(result, n, a, "texturegroup_get_textures", [](const TextureGroup& g) { return g.textures; });
}
MB_BUILTIN(F_TextureGroupGetSprites) {
    GroupList(result, n, a, "texturegroup_get_sprites", [](const TextureGroup& g) { return ListOf(g.spriteIds, g.spriteCount); });
}
MB_BUILTIN(F_TextureGroupGetFonts) {
    GroupList(result, n, a, "texturegroup_get_fonts", [](const TextureGroup& g) { return ListOf(g.fontIds, g.fontCount); });
}
MB_BUILTIN(F_TextureGroupGetTilesets) {
    GroupList(result, n, a, "texturegroup_get_tilesets",
              [](const TextureGroup& g) { return ListOf(g.tilesetIds, g.tilesetCount); });
}

MB_BUILTIN(F_TextureGroupGetNames) {
    (void)n, (void)a;
    // With no groups at all the answer stays undefined, not an empty array.
    Result_SetUndefined(result);
    const int32_t count = TextureGroup_Count();
    if (count == 0) return;
    RefArray* arr = Result_NewArray(result);
    // From the last down, so that the array is sized once by its first write.
    for (int32_t i = count - 1; i >= 0; --i) {
        const TextureGroup* g = TextureGroup_Get(i);
        RValue name;
        // A group without a name still fills its slot with an empty string, so array position i is
        // always group i.
        RValue_InitText(&name, g->name ? g->name : "", g->name ? std::strlen(g->name) : 0);
        // With 5 groups the first pass asks for slot 4, which makes room for slots 0 to 4, and the
        // later passes find theirs present.
        RefArray_Grow(arr, i);
        RValue_Assign(&arr->items[i], &name);
        // The local value is built anew on every pass, so it has to be freed on every pass once
        // the array has its own.
        RValue_Free(&name);
    }
}

MB_BUILTIN(F_TextureGroupLoad) {
    // Stays -1 for an argument that is not text, an unknown group and a load that the manager
    // turns down; 0 means that LoadGroup succeeded.
    Result_SetReal(result, -1);
    if (!IsText(n, a, 0)) return;
    int32_t index = -1;
    if (!GroupArg(n, a, &index))
        return MainLogConsole.Output("texturegroup_load(): Texture group \"%s\" not found\n", TextOf(&a[0]));
    // Prefetching is the default: the second argument is read only when present, and must be false
    // to turn it off.
    const bool prefetch = n < 2 || Arg_GetBool(n, a, 1);
    Result_SetReal(result, TextureLoadManager::LoadGroup(index, prefetch, true) ? 0 : -1);
}

MB_BUILTIN(F_TextureGroupUnload) {
    Result_SetReal(result, -1);
    if (!IsText(n, a, 0)) return;
    int32_t index = -1;
    if (!GroupArg(n, a, &index))
        return MainLogConsole.Output("texturegroup_load(): Texture group %s not found\n", TextOf(&a[0]));
    // Same answer scheme as loading: 0 when UnloadGroup succeeds, -1 otherwise.
    Result_SetReal(result, TextureLoadManager::UnloadGroup(index) ? 0 : -1);
}

MB_BUILTIN(F_TextureGroupGetStatus) {
    Result_SetReal(result, -1);
    if (!IsText(n, a, 0)) return;
    int32_t index = -1;
    if (!GroupArg(n, a, &index))
        return MainLogConsole.Output("texturegroup_load(): Texture group %s not found\n", TextOf(&a[0]));
    // The manager's status number is passed on as it is; -1 from above covers an argument that is
    // not text or names no group.
    Result_SetReal(result, TextureLoadManager::GetGroupStatus(index));
}

// The texture of a sprite's first frame, or -1.
int32_t FirstFrameTexture(const CSprite& s) {
    // Only frame 0 counts. When its page entry is null the answer is -1, and neither later frames
    // nor ownTextures are tried.
    if (!s.frameEntries.empty()) return s.frameEntries[0] ? s.frameEntries[0]->texture : -1;
    return s.ownTextures.empty() ? -1 : s.ownTextures[0];
}

MB_BUILTIN(F_TextureGroupSetMode) {
    Result_SetReal(result, -1);
    // The argument is inverted: passing true turns automatic loading off. Each of the three
    // settings changes only when its argument is present.
    if (n >= 1) TextureLoadManager::SetAutomaticLoading(!Arg_GetBool(n, a, 0));
    if (n >= 2) {
        const bool debug = Arg_GetBool(n, a, 1);
        TextureLoadManager::SetGroupDebugMessages(debug);
        uint32_t& flags = DebugOverlay_State().showFlags;
        // Switching on also sets the open flag so that the texture window can show. Switching off
        // clears only the window's flag and leaves the overlay open for its other windows.
        flags = debug ? flags | DEBUG_OVERLAY_TEXTURE_WINDOW | DEBUG_OVERLAY_OPEN : flags & ~DEBUG_OVERLAY_TEXTURE_WINDOW;
    }
    if (n >= 3) {
        const int32_t sprite = Arg_GetInt32(n, a, 2);
        if (const CSprite* s = Sprite_Data(sprite)) {
            // A sprite that exists but has no first-frame texture is still set as the fallback,
            // with -1 as its texture.
            TextureLoadManager::SetFallback(sprite, FirstFrameTexture(*s));
        } else {
            MainLogConsole.Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            // The pair -1, -1 puts the default fallback back.
            TextureLoadManager::SetFallback(-1, -1);
        }
    }
}

MB_BUILTIN(F_TextureDebugMessages) {
    Result_SetReal(result, -1);
    TextureLoadManager::SetTextureDebugLevel(Arg_GetInt32(n, a, 0));
}

// Cache sizes mean nothing to this loader.
MB_BUILTIN(F_CacheSizeIgnored) {
    (void)n, (void)a;
    // Shared by three built-ins with different argument counts, which is possible because it reads
    // none of them.
    Result_SetReal(result, 0);
}

}  // namespace

void Function_TextureGroup_Register() {
    Function_Add("sprite_prefetch", F_SpritePrefetch, 1);
    Function_Add("sprite_prefetch_multi", F_SpritePrefetchMulti, 1);
    Function_Add("sprite_flush", F_SpriteFlush, 1);
    Function_Add("sprite_flush_multi", F_SpriteFlushMulti, 1);
    Function_Add("texture_is_ready", F_TextureIsReady, 1);
    Function_Add("texture_prefetch", F_TexturePrefetch, 1);
    Function_Add("texture_flush", F_TextureFlush, 1);
    Function_Add("texturegroup_get_textures", F_TextureGroupGetTextures, 1);
    Function_Add("texturegroup_get_sprites", F_TextureGroupGetSprites, 1);
    Function_Add("texturegroup_get_fonts", F_TextureGroupGetFonts, 1);
    Function_Add("texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1);
    Function_Add("texturegroup_get_names", F_TextureGroupGetNames, 0);
    // Registered with -1, like texturegroup_set_mode, because both handlers look at n to see which
    // optional arguments were passed.
    Function_Add("texturegroup_load", F_TextureGroupLoad, -1);
    Function_Add("texturegroup_unload", F_TextureGroupUnload, 1);
    Function_Add("texturegroup_get_status", F_TextureGroupGetStatus, 1);
    Function_Add("texturegroup_set_mode", F_TextureGroupSetMode, -1);
    Function_Add("texture_debug_messages", F_TextureDebugMessages, 1);
    Function_Add("sprite_set_cache_size", F_CacheSizeIgnored, 2);
    Function_Add("sprite_set_cache_size_ext", F_CacheSizeIgnored, 3);
    Function_Add("font_set_cache_size", F_CacheSizeIgnored, 2);
}
