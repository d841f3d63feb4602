// Skeleton sprites loaded through an asset load request: the texts are read and parsed on a job
// worker, which lists the atlas pages in the request; the texture load manager then reads (and,
// when prefetching, decodes) the page images on workers; the build step makes the page textures
// on the main thread and hands the skeleton to the sprite.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_AssetRequest.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonLoad.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kRgba8Unorm = 6;

class SkeletonLoad final : public AssetSkeletonLoad {
public:
    std::string prefix, name;  // the files are "<prefix><name>.atlas" and "<prefix><name>.json"
    std::unique_ptr<CSkeletonSprite> sprite;
};

// While a request's atlas is parsed its pages only get listed: the textures are made on the main
// thread when the page images are in. A page named outside the skeleton's folder gets no file.
void ListPage(skel::AtlasPage& page, const std::string& path, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(SkeletonPage_SafeName(page.name) ? path : std::string());
}

void Fail(int32_t id, int32_t state) {
    TextureLoadManagerLock hold;
    if (AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id)) r->state.exchange(state);
}

void ParseJob(void* userData) {
    const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(userData));
    std::string prefix, name;
    {
        TextureLoadManagerLock hold;
        AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
        auto* load = r ? static_cast<SkeletonLoad*>(r->skeleton.get()) : nullptr;
        if (r == nullptr) return;
        if (load == nullptr) {
            r->state.exchange(ASSETREQ_NOTHING_TO_BUILD);
            return;
        }
        prefix = load->prefix;
        name = load->name;
    }
    // A text found nowhere ends the request as a failed fetch rather than leaving it waiting.
    const std::vector<uint8_t> atlas = LoadSave_ReadGameFile(prefix + name + ".atlas");
    const std::vector<uint8_t> json = LoadSave_ReadGameFile(prefix + name + ".json");
    if (atlas.empty() || json.empty()) return Fail(id, ASSETREQ_FETCH_FAILED);
    auto sprite = std::make_unique<CSkeletonSprite>();
    std::vector<std::string> pages;
    std::string error;
    const bool parsed = sprite->ParseTexts(reinterpret_cast<const char*>(json.data()), json.size(),
                                           reinterpret_cast<const char*>(atlas.data()), atlas.size(), prefix,
                                           ListPage, &pages, &error);
    if (!parsed) {
        MainLogConsole.Output("Error: %s\n", error.c_str());
        return Fail(id, ASSETREQ_FETCH_FAILED);
    }
    TextureLoadManagerLock hold;
    AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
    if (r == nullptr || r->skeleton == nullptr) return;
    static_cast<SkeletonLoad*>(r->skeleton.get())->sprite = std::move(sprite);
    r->pages.clear();
    for (std::string& page : pages) {
        AssetPage entry;
        entry.name = std::move(page);
        r->pages.push_back(std::move(entry));
    }
    r->state.exchange(ASSETREQ_SKELETON_PARSED);
}

// The box round every region and mesh the posed skeleton shows (x min, y min, x max, y max);
// false when it shows none.
bool AttachmentBounds(const skel::Skeleton& sk, float box[4]) {
    box[0] = box[1] = 2147483648.0f;
    box[2] = box[3] = -2147483648.0f;
    bool found = false;
    std::vector<float> world;
    for (const skel::Slot& slot : sk.slots) {
        const skel::Attachment* a = slot.attachment;
        if (a == nullptr || slot.bone < 0 || static_cast<size_t>(slot.bone) >= sk.bones.size()) continue;
        if (a->kind == skel::AttachmentKind::Region) {
            world.assign(8, 0.0f);
            skel::RegionWorldVertices(*a, sk.bones[static_cast<size_t>(slot.bone)], world.data());
        } else if (a->kind == skel::AttachmentKind::Mesh && a->vertexCount > 0) {
            world.assign(2 * static_cast<size_t>(a->vertexCount), 0.0f);
            skel::VertexWorldVertices(*a, sk, slot, world.data());
        } else {
            continue;
        }
        for (size_t i = 0; i + 1 < world.size(); i += 2) {
            box[0] = std::min(box[0], world[i]);
            box[1] = std::min(box[1], world[i + 1]);
            box[2] = std::max(box[2], world[i]);
            box[3] = std::max(box[3], world[i + 1]);
        }
        found = true;
    }
    return found;
}

}  // namespace

bool SkeletonSprite_MeasureSize(const CSkeletonSprite& skeleton, int32_t* width, int32_t* height) {
    skel::Skeleton sk = skel::MakeSkeleton(skeleton.data);
    sk.yDown = true;
    skel::SetBonesToSetupPose(sk);
    skel::SetSlotsToSetupPose(sk);
    skel::UpdateBoneActivity(sk);
    skel::UpdateWorldTransform(sk);
    float box[4];
    bool found = AttachmentBounds(sk, box);
    // Nothing shown in the set-up pose: each skin in turn, until one shows something.
    for (size_t i = 0; !found && i < skeleton.data.skins.size(); ++i) {
        sk.skin = static_cast<int>(i);
        skel::UpdateBoneActivity(sk);
        skel::SetSlotsToSetupPose(sk);
        skel::UpdateWorldTransform(sk);
        found = AttachmentBounds(sk, box);
    }
    if (!found) return false;
    *width = Real_ToIntSaturated<int32_t>(box[2] - box[0] + 0.5f);
    *height = Real_ToIntSaturated<int32_t>(box[3] - box[1] + 0.5f);
    return true;
}

int32_t Sprite_StartSkeletonRequest(const char* fileName, int32_t sprite, int32_t frames, int32_t ox, int32_t oy,
                                    bool prefetch) {
    const std::string path = fileName;
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of("/\\");
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    auto load = std::make_unique<SkeletonLoad>();
    load->prefix = path.substr(0, nameStart);
    load->name = path.substr(nameStart, dot == std::string::npos || dot < nameStart ? std::string::npos : dot - nameStart);
    const int32_t id =
        TextureLoadManager::AddSkeletonAssetRequest(fileName, sprite, frames, ox, oy, prefetch, std::move(load));
    if (JobManager::AddJob(ParseJob, reinterpret_cast<void*>(static_cast<intptr_t>(id)), -1, nullptr, 0, false) < 0)
        Fail(id, ASSETREQ_FETCH_FAILED);
    return id;
}

bool Sprite_BuildSkeletonFromRequest(CSprite* target, AssetLoadRequest& r) {
    auto* load = static_cast<SkeletonLoad*>(r.skeleton.get());
    if (target == nullptr || load == nullptr || load->sprite == nullptr) return false;
    CSkeletonSprite& skeleton = *load->sprite;
    for (size_t i = 0; i < r.pages.size() && i < skeleton.atlas.pages.size(); ++i) {
        AssetPage& page = r.pages[i];
        int32_t texture = -1;
        // Pixels decoded on a worker go up as they are; otherwise the back end decodes the file.
        if (page.pixels != nullptr && page.width > 0 && page.height > 0)
            texture = Texture_CreateFromPixels(page.width, page.height, page.pixels, page.width * page.height * 4,
                                               kRgba8Unorm);
        else if (!page.bytes.empty())
            texture = Texture_CreateFromImage(page.bytes.data(), static_cast<int32_t>(page.bytes.size()));
        if (texture < 0) continue;
        skel::AtlasPage& atlasPage = skeleton.atlas.pages[i];
        if (const CTexture* t = Texture_Get(texture)) atlasPage.width = t->width, atlasPage.height = t->height;
        atlasPage.rendererObject = new AtlasPageTexture{nullptr, texture, false};
    }
    skeleton.AttachPageTextures();
    if (!skeleton.IsValid()) return false;
    target->AdoptSkeleton(std::move(load->sprite));
    return true;
}
