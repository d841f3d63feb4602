// Fuzz target: rollback states. A small game (managed instances holding numbers, texts, arrays,
// structs and references to each other, and an unmanaged one) is loaded and its room entered
// once. The first byte of an input picks the reader: a state restored with the saved instance
// ids, a state from elsewhere (no ids: every record makes an instance), a single value (player
// preferences), or the diff report of the saved state against the input. Whatever the bytes, the
// readers refuse them without reading outside them or allocating without bound; after each input
// the saved state is restored and what the input made is let go.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "FuzzRoom.h"
#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Rollback/Glue/Rollback_StateReader.h"
#include "Files/Rollback/Glue/Rollback_StateReport.h"
#include "Files/Rollback/Glue/Rollback_StateWriter.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"

namespace {

enum Mode : uint8_t { kWithIds, kFromElsewhere, kValue, kDiff, kModes };

std::vector<uint8_t> BuildGame() {
    using namespace mbtest;
    GameDataWriter w;
    ObjectSpec managed;
    managed.name = "obj_m";
    managed.managed = true;
    ObjectSpec plain;
    plain.name = "obj_plain";
    AddObjectChunk(w, {managed, plain});
    RoomSpec room;
    room.name = "rm";
    room.formatVersion = 2;
    room.instances = {{.x = 1, .y = 2, .object = 0, .id = 100001},
                      {.x = 3, .y = 4, .object = 0, .id = 100002},
                      {.x = 5, .y = 6, .object = 1, .id = 100003}};
    RoomLayerSpec layer{.name = "Instances", .id = 1, .type = 2};
    layer.instanceIds = {100001, 100002, 100003};
    room.layers = {layer};
    AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100003;
    return w.Build();
}

std::vector<uint8_t>& GameBytes() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

void SetMember(int32_t id, const char* name, const fuzz::Value& value) {
    fuzz::Value copy(value);
    Variable_SetValue(reinterpret_cast<CManagedObject*>(Instance_Find(id)), Variable_GetOrAddSlot(name),
                      ARRAY_INDEX_NONE, &copy.v);
}

fuzz::Value InstanceRef(int32_t id) {
    fuzz::Value v;
    v.v.v64 = RValue_MakeRefPayload(REFTYPE_INSTANCE, id);
    v.v.flags = 0;
    v.v.kind = VALUE_REF;
    return v;
}

// The members every kind of payload comes from: numbers, a text, nested arrays and structs
// (one shared by both instances), references to the other instance and to the unmanaged one.
void FillMembers() {
    fuzz::Value shared, list;
    fuzz::CallBuiltin("json_parse", {fuzz::Value("{\"k\":5,\"inner\":{\"t\":\"x\",\"l\":[1,[2,3]]}}")}, &shared);
    fuzz::CallBuiltin("json_parse", {fuzz::Value("[1.5,\"two\",[3,{\"four\":4}],null,true]")}, &list);
    for (int32_t id : {100001, 100002}) {
        SetMember(id, "hp", fuzz::Value(id - 100000));
        SetMember(id, "name", fuzz::Value("mover"));
        SetMember(id, "shared", shared);
        SetMember(id, "list", list);
        SetMember(id, "friend", InstanceRef(id == 100001 ? 100002 : 100001));
        SetMember(id, "stranger", InstanceRef(100003));
    }
}

struct Saved {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ids;
};

Saved& SavedState() {
    static Saved saved;
    return saved;
}

void LoadGame() {
    GameBytes() = BuildGame();
    fuzz::LoadGameInFirstRoom(GameBytes());
    FillMembers();
    RollbackByteWriter out;
    RollbackState_SaveInstances(out, &SavedState().ids);
    SavedState().bytes.assign(out.Data(), out.Data() + out.Size());
}

// Puts the saved state back and takes out the instances an input made or marked.
void RestoreSaved() {
    const Saved& saved = SavedState();
    RollbackByteReader in(saved.bytes.data(), saved.bytes.size());
    try {
        if (!RollbackState_LoadInstances(in, saved.ids.data(), static_cast<int32_t>(saved.ids.size()), 0)) std::abort();
    } catch (const XQQELException&) {
        std::abort();
    }
    Room_RemoveMarkedInstances(true);
}

// A state that holds an animation curve makes it as animcurve_create does, in the game's table of
// curves, where it stays until the game destroys it: the harness destroys what an input made.
void DestroyCurvesMadeSince(const std::vector<int32_t>& before) {
    std::vector<int32_t> now;
    AnimCurve_ListIndices(now);
    for (int32_t index : now)
        if (std::find(before.begin(), before.end(), index) == before.end()) AnimCurve_Free(AnimCurve_Get(index));
}

std::vector<uint8_t> WithMode(Mode mode, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> input{mode};
    input.insert(input.end(), bytes.begin(), bytes.end());
    return input;
}

void WriteSeeds(const fuzz::Seeds& seeds) {
    LoadGame();
    const std::vector<uint8_t>& state = SavedState().bytes;
    seeds.Add("with_ids", WithMode(kWithIds, state));
    seeds.Add("from_elsewhere", WithMode(kFromElsewhere, state));
    seeds.Add("cut", WithMode(kWithIds, std::vector<uint8_t>(state.begin(), state.begin() + static_cast<long>(state.size() / 2))));
    seeds.Add("diff", WithMode(kDiff, state));
    fuzz::Value list;
    fuzz::CallBuiltin("json_parse", {fuzz::Value("{\"a\":[1,{\"b\":\"c\"}],\"d\":2}")}, &list);
    RollbackByteWriter value;
    RollbackState_WriteValue(value, list.v);
    seeds.Add("value", WithMode(kValue, std::vector<uint8_t>(value.Data(), value.Data() + value.Size())));
}

// A log that keeps nothing: the report's text is not what is tried here.
class DropConsole : public IConsole {
public:
    void Output(const char*, ...) override {}
};

void ReadInput(Mode mode, const uint8_t* data, size_t size) {
    const Saved& saved = SavedState();
    RollbackByteReader in(data, size);
    switch (mode) {
    case kWithIds:
        RollbackState_LoadInstances(in, saved.ids.data(), static_cast<int32_t>(saved.ids.size()), 0);
        break;
    case kFromElsewhere:
        Room_RemoveManagedInstances();
        RollbackState_LoadInstances(in, nullptr, 0, 0);
        break;
    case kValue: {
        fuzz::Value out;
        RollbackState_ReadValue(in, &out.v);
        break;
    }
    default: {
        DropConsole log;
        RollbackState_LogDiff(log, saved.bytes.data(), static_cast<int32_t>(saved.bytes.size()), data,
                              static_cast<int32_t>(size));
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    LoadGame();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto mode = static_cast<Mode>(data[0] % kModes);
    fuzz::RunCollected([mode, data, size] {
        std::vector<int32_t> curves;
        AnimCurve_ListIndices(curves);
        try {
            ReadInput(mode, data + 1, size - 1);
        } catch (const XQQELException&) {
            // A run-time error about the bytes: the expected end of a damaged state.
        }
        RestoreSaved();
        DestroyCurvesMadeSince(curves);
    });
    return 0;
}
