// Games of several objects whose event code is built from built-in calls (mbtest::Script), for
// the built-ins that create, change and run events on instances of other objects.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <deque>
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

namespace objgame {

using mbtest::N;
using mbtest::S;
using mbtest::V;

struct Object {
    std::string name;
    int32_t parent = -1;
    std::map<std::pair<int32_t, uint32_t>, mbtest::Script> events;
    mbtest::Script& On(int32_t type, uint32_t subtype) { return events[{type, subtype}]; }
};

class ObjectGame : public testing::Test {
protected:
    // A new object; its index is its place in the list.
    Object& Add(const std::string& name, int32_t parent = -1) {
        objects.push_back(Object{name, parent, {}});
        return objects.back();
    }
    // A script of the game: the code is assembler text that ends itself (ret.v or exit.i).
    int Script(const std::string& name, const std::string& source, uint16_t args = 0, bool constructor = false) {
        const int code = w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()), 4, args);
        return w.AddScript(name, code, constructor);
    }
    // Runs the game with one room holding one instance of each object listed (object 0 by
    // default); the lines shown with "> ".
    std::vector<std::string> Run(int64_t frames = 1, std::vector<int32_t> placed = {0}) {
        std::vector<mbtest::ObjectSpec> records;
        int n = 0;
        for (Object& o : objects) {
            mbtest::ObjectSpec record{.name = o.name};
            record.parent = o.parent;
            for (auto& [key, script] : o.events) {
                const std::string code = "gml_Object_" + o.name + "_" + std::to_string(n++);
                record.events.push_back({.type = key.first, .subtype = key.second,
                                       .code = w.AddCode(code, mbtest::AssembleOrFail(script.Asm(), &w.Strings()))});
            }
            records.push_back(record);
        }
        mbtest::AddObjectChunk(w, records);
        if (extraChunks) extraChunks(w);
        std::vector<mbtest::RoomSpec> rooms(roomCount);
        for (int32_t r = 0; r < roomCount; ++r) rooms[static_cast<size_t>(r)].name = "rm_" + std::to_string(r);
        int32_t id = 100001;
        for (int32_t object : placed) rooms[0].instances.push_back({.x = 0, .object = object, .id = id++});
        mbtest::AddRoomChunk(w, rooms);
        w.Gen8().roomOrder.clear();
        for (int32_t r = 0; r < roomCount; ++r) w.Gen8().roomOrder.push_back(static_cast<uint32_t>(r));
        w.Gen8().lastInstanceId = static_cast<uint32_t>(id);
        last = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(frames).NoWindow());
        return last.DebugMessages();
    }

    mbtest::GameDataWriter w;
    std::deque<Object> objects;
    int32_t roomCount = 1;
    std::function<void(mbtest::GameDataWriter&)> extraChunks;
    mbtest::GameRunResult last;
};

}  // namespace objgame
