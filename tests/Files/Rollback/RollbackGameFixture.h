// Games for the rollback glue's tests: objects (managed or not) whose events are built from
// built-in calls and assembler text (mbtest::Script), scripts, and rooms of placed instances,
// played through the real loader for a number of frames. A test reaches into the running game
// between frames through GameRunOptions::beforeFrame.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace rbtest {

using mbtest::N;
using mbtest::S;
using mbtest::V;

struct GameObject {
    std::string name;
    bool managed = true;
    bool persistent = false;
    int32_t sprite = -1;
    std::map<std::pair<int32_t, uint32_t>, mbtest::Script> events;
    mbtest::Script& On(int32_t type, uint32_t subtype) { return events[{type, subtype}]; }
    mbtest::Script& Create() { return On(0, 0); }
    mbtest::Script& Step() { return On(3, 0); }
    mbtest::Script& Draw() { return On(8, 0); }
};

class RollbackGame {
public:
    // A new object; its index is its place in the list.
    GameObject& Add(const std::string& name, bool managed = true) {
        objects.push_back(GameObject{name, managed});
        return objects.back();
    }
    // A script of the game: the code is assembler text that ends itself (ret.v or exit.i).
    int Script(const std::string& name, const std::string& source, uint16_t args = 0, bool constructor = false) {
        const int code = w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()), 4, args);
        return w.AddScript(name, code, constructor);
    }
    // Places an instance of the object in room 0 (ids from 100001 in order).
    int32_t Place(int32_t object, int32_t x = 0, int32_t y = 0) {
        const int32_t id = 100001 + static_cast<int32_t>(placed.size());
        placed.push_back({.x = x, .y = y, .object = object, .id = id});
        return id;
    }

    std::vector<uint8_t> Build() {
        std::vector<mbtest::ObjectSpec> records;
        int n = 0;
        for (GameObject& o : objects) {
            mbtest::ObjectSpec record{.name = o.name};
            record.managed = o.managed;
            record.persistent = o.persistent;
            record.sprite = o.sprite;
            for (auto& [key, script] : o.events) {
                const std::string code = "gml_Object_" + o.name + "_" + std::to_string(n++);
                record.events.push_back({.type = key.first, .subtype = key.second,
                                         .code = w.AddCode(code, mbtest::AssembleOrFail(script.Asm(), &w.Strings()))});
            }
            records.push_back(record);
        }
        mbtest::AddObjectChunk(w, records);
        if (extraChunks) extraChunks(w);
        std::vector<mbtest::RoomSpec> roomSpecs = rooms;
        if (roomSpecs.empty()) roomSpecs.resize(1);
        for (size_t r = 0; r < roomSpecs.size(); ++r)
            if (roomSpecs[r].name == "room") roomSpecs[r].name = "rm_" + std::to_string(r);
        for (const mbtest::RoomInstanceSpec& i : placed) roomSpecs[0].instances.push_back(i);
        if (instancesLayer) {
            // The layer that rollback games create their player objects on, holding the placed
            // instances.
            mbtest::RoomLayerSpec layer;
            layer.name = "Instances", layer.id = 1, layer.depth = 0, layer.type = 2;
            for (const mbtest::RoomInstanceSpec& i : placed) layer.instanceIds.push_back(i.id);
            roomSpecs[0].layers.push_back(layer);
            roomSpecs[0].formatVersion = 2;
        }
        mbtest::AddRoomChunk(w, roomSpecs);
        w.Gen8().roomOrder.clear();
        for (size_t r = 0; r < roomSpecs.size(); ++r) w.Gen8().roomOrder.push_back(static_cast<uint32_t>(r));
        w.Gen8().lastInstanceId = 200000;
        return w.Build();
    }

    mbtest::GameRunResult Run(int64_t frames, std::function<void(int64_t)> beforeFrame = nullptr) {
        mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(frames).NoWindow();
        if (beforeFrame) options.BeforeFrame(std::move(beforeFrame));
        return mbtest::RunGame(Build(), options);
    }

    mbtest::GameDataWriter w;
    std::deque<GameObject> objects;
    std::vector<mbtest::RoomInstanceSpec> placed;
    // Rooms beyond the defaults (room 0 gets the placed instances); empty: one room.
    std::vector<mbtest::RoomSpec> rooms;
    std::function<void(mbtest::GameDataWriter&)> extraChunks;
    // Room 0 gets a layer "Instances" holding the placed instances.
    bool instancesLayer = false;
};

}  // namespace rbtest
