// Games with picture chunks put through the loader, and sprites built in memory for the mask and
// collision tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Runner/LoadFixture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/GameDataWriterGraphics.h"

namespace spritetest {

class PictureLoadTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Sprite_RegisterChunkReader();
    }
    void TearDown() override {
        Sprite_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("SPRT"));
        LoadTest::TearDown();
    }
    mbtest::GameDataWriter& W() { return *m_writer; }
    // Sixteen page entries of 8 x 8 on one page, at x = 8 i.
    void AddPages() {
        std::vector<mbtest::TpagSpec> entries;
        for (int16_t i = 0; i < 16; ++i) entries.push_back({.x = static_cast<int16_t>(8 * i), .w = 8, .h = 8});
        mbtest::AddTexturePages(W(), {{.image = {}, .width = 128, .height = 8}}, entries);
    }

    std::unique_ptr<mbtest::GameDataWriter> m_writer = std::make_unique<mbtest::GameDataWriter>();
};

// A w x h sprite of `frames` frames whose masks are built from text rows ('#' solid), one set of
// rows per frame; an empty set makes that frame's mask missing.
inline std::unique_ptr<CSprite> MaskedSprite(const std::vector<std::vector<std::string>>& frames, int32_t ox = 0,
                                             int32_t oy = 0) {
    auto s = std::make_unique<CSprite>();
    s->height = static_cast<int32_t>(frames[0].size());
    s->width = static_cast<int32_t>(frames[0][0].size());
    s->frameCount = static_cast<int32_t>(frames.size());
    s->xorigin = ox;
    s->yorigin = oy;
    s->bboxRight = static_cast<float>(s->width - 1);
    s->bboxBottom = static_cast<float>(s->height - 1);
    for (const auto& rows : frames) s->generatedMasks.push_back(mbtest::MaskFromRows(rows));
    s->masksGenerated = true;
    return s;
}

// A solid square sprite of side n.
inline std::unique_ptr<CSprite> SolidSprite(int32_t n, int32_t ox = 0, int32_t oy = 0) {
    return MaskedSprite({std::vector<std::string>(static_cast<size_t>(n), std::string(static_cast<size_t>(n), '#'))}, ox, oy);
}

}  // namespace spritetest
