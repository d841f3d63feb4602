// The sprite built-ins called as game code calls them, over the recording device: sprites on a
// page of four frames (bitmap, vector and skeleton ones at indices 0, 1 and 2).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Window/Host_Window.h"
#include "support/GraphicsFixture.h"

namespace spritetest {

using fntest::Value;

struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Four 16 x 16 frames side by side on a 64 x 16 page.
struct PagedSprite {
    int32_t texture = -1;
    TexturePageEntry entries[4];
    CSprite sprite;

    explicit PagedSprite(int32_t type = SPRITE_BITMAP) {
        std::vector<uint8_t> px(64 * 16 * 4, 255);
        // Frame f's pixels are grey 60 f, opaque.
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = px[i + 1] = px[i + 2] = static_cast<uint8_t>(60 * ((i / 4) % 64 / 16));
        texture = Texture_CreateFromPixels(64, 16, px.data(), static_cast<int32_t>(px.size()), 6);
        for (int16_t f = 0; f < 4; ++f) {
            entries[f] = TexturePageEntry{static_cast<int16_t>(16 * f), 0, 16, 16, 0, 0, 16, 16, 16, 16,
                                          static_cast<int16_t>(texture)};
            sprite.frameEntries.push_back(&entries[f]);
        }
        sprite.frameCount = 4;
        sprite.width = sprite.height = 16;
        sprite.type = type;
        sprite.fromGameData = true;
        sprite.ComputeRadius();
    }
    ~PagedSprite() {
        // The page entries are this record's own unless game code gave the sprite new frames.
        if (!sprite.ownsEntries) sprite.frameEntries.clear();
        Texture_Free(texture);
    }
};

class SpriteBuiltinsTest : public fntest::BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        Function_Sprite_Register();
        Host_Window_Install(&window);
        Host_Gpu_Install(&gpu);
        ASSERT_TRUE(Win32_CreateMainWindow("test", 320, 240, 0));
        ASSERT_TRUE(GR_D3D_Init(0));
        GR_D3D_StartFrame();
        Graphics_SetView2D(0, 0, 320, 240, 0);
        Graphics_SetAlpha(1.0);
        for (int i = 0; i < 3; ++i) sprites.push_back(std::make_unique<PagedSprite>(i));
        for (int i = 0; i < 3; ++i) Sprite_SetEntry(i, &sprites[static_cast<size_t>(i)]->sprite);
        gpu.draws.clear();
    }
    void TearDown() override {
        if (room) {
            Room_SetCurrent(nullptr);
            delete room;
        }
        for (CInstance* i : instances) delete i;
        Sprite_ClearTable();
        sprites.clear();
        GR_D3D_EndFrame();
        Graphics_Shutdown();
        window.Destroy();
        Host_Gpu_Install(nullptr);
        Host_Window_Install(nullptr);
        BuiltinFixture::TearDown();
    }
    std::vector<V24> Drawn() {
        GR_Batch_Flush();
        std::vector<V24> out;
        for (const auto& d : gpu.draws)
            for (size_t at = 0; d.draw.stride == 24 && at + 24 <= d.vertices.size(); at += 24) {
                V24 v;
                std::memcpy(&v, d.vertices.data() + at, 24);
                out.push_back(v);
            }
        gpu.draws.clear();
        return out;
    }
    // The frame of the one quad drawn since the last look, by its left texture coordinate; -1 when
    // not exactly one quad was drawn.
    int FrameDrawn() {
        const std::vector<V24> v = Drawn();
        if (v.size() != 6) return -1;
        return static_cast<int>(std::lround(v[0].u * 4));
    }
    CInstance* Instance(int32_t sprite, float imageIndex) {
        CInstance* i = CInstance::Create(50, 60, 100001 + static_cast<int32_t>(instances.size()), -1, false);
        i->spriteIndex = sprite;
        i->imageIndex = imageIndex;
        instances.push_back(i);
        return i;
    }
    Value CallAs(CInstance* self, const char* name, std::vector<Value> args) { return CallWith(name, args, self); }

    FakeWindow window;
    FakeGpu gpu;
    std::vector<std::unique_ptr<PagedSprite>> sprites;
    std::vector<CInstance*> instances;
    CRoom* room = nullptr;
};

}  // namespace spritetest
