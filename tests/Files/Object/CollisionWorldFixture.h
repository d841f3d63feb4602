// A small room for the collision tests: a 16x16 box sprite (origin 0), a 16x16 rotated-box
// sprite with its origin in the middle, and an 8x8 precise sprite whose mask is the 4x4 block at
// its top-left corner; objects are made by the test; the tree and its lists are dropped afterwards.
#pragma once

#include <vector>

#include "Files/Object/Collision_Tree.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "ObjectWorldFixture.h"

class CollisionWorldTest : public ObjectWorldTest {
protected:
    static constexpr int32_t kBoxSprite = 0, kRotatedSprite = 1, kPreciseSprite = 2;

    void SetUp() override {
        ObjectWorldTest::SetUp();
        Sprite_ClearTable();
        Square(m_box, 16, 0, COLLISION_BOX);
        Square(m_rotated, 16, 8, COLLISION_ROTATED_RECT);
        Square(m_precise, 8, 0, COLLISION_PRECISE);
        std::vector<uint8_t> mask(8, 0);
        for (int r = 0; r < 4; ++r) mask[static_cast<size_t>(r)] = 0xF0;  // columns 0..3 of rows 0..3
        m_precise.generatedMasks.push_back(mask);
        Sprite_SetEntry(kBoxSprite, &m_box);
        Sprite_SetEntry(kRotatedSprite, &m_rotated);
        Sprite_SetEntry(kPreciseSprite, &m_precise);
        GameData_Serve(&m_game);
    }

    void TearDown() override {
        ObjectWorldTest::TearDown();
        delete g_CollisionTree;
        g_CollisionTree = nullptr;
        CollisionEventList_Clear();
        CollisionTreeMode = false;
        Sprite_ClearTable();
        GameData_Serve(nullptr);
        for (CObjectDef* d : m_objects) delete d;
        m_objects.clear();
    }

    static void Square(CSprite& s, int32_t size, int32_t origin, int32_t kind) {
        s.width = s.height = size;
        s.xorigin = s.yorigin = origin;
        s.bboxLeft = s.bboxTop = 0;
        s.bboxRight = s.bboxBottom = static_cast<float>(size - 1);
        s.frameCount = 1;
        s.collisionKind = kind;
    }

    // An object entered in the table (call Object_LinkAndInherit after adding events).
    CObjectDef* Object(int32_t index, int32_t sprite, bool solid = false) {
        auto* d = new CObjectDef(index, ("obj" + std::to_string(index)).c_str(), nullptr);
        d->sprite = sprite;
        if (solid) d->flags |= OBJECT_FLAG_SOLID;
        ObjectDef_Add(d);
        m_objects.push_back(d);
        return d;
    }

    // An instance with its box computed and (when it qualifies) in the tree.
    CInstance* Place(int32_t id, int32_t object, float x, float y) {
        CInstance* i = Make(id, object, x, y);
        Compute_BoundingBox(i, true);
        return i;
    }

    CSprite m_box, m_rotated, m_precise;
    std::vector<CObjectDef*> m_objects;
    LoadedGame m_game;  // the game whose options the collisions read
};
