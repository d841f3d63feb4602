#include "GameDataWriterRooms.h"

#include <cstring>
#include <memory>

#include "GameDataWriter.h"
#include "GameDataWriterObjects.h"

namespace mbtest {

namespace {

constexpr uint32_t kEntrySize = 96;
constexpr uint32_t kViewSize = 56;
constexpr uint32_t kInstanceSize = 48;

uint32_t RoomSize(const RoomSpec& r) {
    if (!r.present) return 0;
    return kEntrySize + (4 + 4 * r.backgroundCount) + (4 + 4 * static_cast<uint32_t>(r.views.size())) +
           kViewSize * static_cast<uint32_t>(r.views.size()) + (4 + 4 * static_cast<uint32_t>(r.instances.size())) +
           kInstanceSize * static_cast<uint32_t>(r.instances.size()) + (4 + 4 * r.tileCount) + 4;
}

void PutF32(std::vector<uint8_t>& image, size_t at, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    PutU32(image, at, bits);
}

class RoomChunk : public ChunkBuilder {
public:
    explicit RoomChunk(std::vector<RoomSpec> rooms) : ChunkBuilder("ROOM"), m_rooms(std::move(rooms)) {}

    void Prepare(GameDataWriter& w) override {
        for (const RoomSpec& r : m_rooms) {
            if (!r.present) continue;
            w.Intern(r.name);
            if (r.caption) w.Intern(*r.caption);
        }
    }

    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * static_cast<uint32_t>(m_rooms.size());
        for (const RoomSpec& r : m_rooms) size += RoomSize(r);
        return size;
    }

    void Emit(GameDataWriter& w, std::vector<uint8_t>& image, uint32_t at) override {
        PutU32(image, at, static_cast<uint32_t>(m_rooms.size()));
        uint32_t pos = at + 4 + 4 * static_cast<uint32_t>(m_rooms.size());
        for (size_t i = 0; i < m_rooms.size(); ++i) {
            const RoomSpec& r = m_rooms[i];
            if (!r.present) {
                PutU32(image, at + 4 + 4 * i, 0);
                continue;
            }
            PutU32(image, at + 4 + 4 * i, pos);
            const uint32_t e = pos;
            PutU32(image, e + 0, w.TextOffset(r.name));
            PutU32(image, e + 4, r.caption ? w.TextOffset(*r.caption) : 0);
            PutU32(image, e + 8, static_cast<uint32_t>(r.width));
            PutU32(image, e + 12, static_cast<uint32_t>(r.height));
            PutU32(image, e + 16, static_cast<uint32_t>(r.speed));
            PutU32(image, e + 20, r.persistent ? 1 : 0);
            PutU32(image, e + 24, r.colour);
            PutU32(image, e + 28, r.showColour ? 1 : 0);
            PutU32(image, e + 32, static_cast<uint32_t>(r.creationCode));
            PutU32(image, e + 36, static_cast<uint32_t>(r.flags) | static_cast<uint32_t>(static_cast<uint16_t>(r.formatVersion)) << 16);
            PutU32(image, e + 56, r.physics ? 1 : 0);
            PutF32(image, e + 76, r.gravityX);
            PutF32(image, e + 80, r.gravityY);
            PutF32(image, e + 84, r.pixToMeters);
            PutU32(image, e + 88, 0);
            pos += kEntrySize;

            PutU32(image, e + 40, pos);
            PutU32(image, pos, r.backgroundCount);
            for (uint32_t b = 0; b < r.backgroundCount; ++b) PutU32(image, pos + 4 + 4 * b, 0);
            pos += 4 + 4 * r.backgroundCount;

            PutU32(image, e + 44, pos);
            const uint32_t views = static_cast<uint32_t>(r.views.size());
            PutU32(image, pos, views);
            uint32_t item = pos + 4 + 4 * views;
            for (uint32_t v = 0; v < views; ++v) {
                const RoomViewSpec& s = r.views[v];
                PutU32(image, pos + 4 + 4 * v, item);
                const int32_t f[14] = {s.visible ? 1 : 0, s.x, s.y, s.w, s.h, s.portX, s.portY, s.portW, s.portH,
                                       s.hborder, s.vborder, s.hspeed, s.vspeed, s.object};
                for (int k = 0; k < 14; ++k) PutU32(image, item + 4 * k, static_cast<uint32_t>(f[k]));
                item += kViewSize;
            }
            pos = item;

            PutU32(image, e + 48, pos);
            const uint32_t count = static_cast<uint32_t>(r.instances.size());
            PutU32(image, pos, count);
            item = pos + 4 + 4 * count;
            for (uint32_t k = 0; k < count; ++k) {
                const RoomInstanceSpec& s = r.instances[k];
                PutU32(image, pos + 4 + 4 * k, item);
                PutU32(image, item + 0, static_cast<uint32_t>(s.x));
                PutU32(image, item + 4, static_cast<uint32_t>(s.y));
                PutU32(image, item + 8, static_cast<uint32_t>(s.object));
                PutU32(image, item + 12, static_cast<uint32_t>(s.id));
                PutU32(image, item + 16, static_cast<uint32_t>(s.creationCode));
                PutF32(image, item + 20, s.scaleX);
                PutF32(image, item + 24, s.scaleY);
                PutF32(image, item + 28, s.imageSpeed);
                PutU32(image, item + 32, static_cast<uint32_t>(s.imageIndex));
                PutU32(image, item + 36, s.colour);
                PutF32(image, item + 40, s.angle);
                PutU32(image, item + 44, static_cast<uint32_t>(s.preCreateCode));
                item += kInstanceSize;
            }
            pos = item;

            PutU32(image, e + 52, pos);
            PutU32(image, pos, r.tileCount);
            for (uint32_t t = 0; t < r.tileCount; ++t) PutU32(image, pos + 4 + 4 * t, 0);
            pos += 4 + 4 * r.tileCount;

            // An empty sequence list, read from format version 3 on.
            PutU32(image, e + 92, pos);
            PutU32(image, pos, 0);
            pos += 4;
        }
    }

private:
    std::vector<RoomSpec> m_rooms;
};

}  // namespace

void AddRoomChunk(GameDataWriter& writer, const std::vector<RoomSpec>& rooms) {
    writer.AddChunk(std::make_unique<RoomChunk>(rooms));
}

uint32_t RoomEntryOffset(const std::vector<RoomSpec>& rooms, size_t index) {
    uint32_t pos = 4 + 4 * static_cast<uint32_t>(rooms.size());
    for (size_t i = 0; i < index && i < rooms.size(); ++i) pos += RoomSize(rooms[i]);
    return pos;
}

void AddOneInstanceGame(GameDataWriter& writer, const std::string& objectName, int create) {
    ObjectSpec object{.name = objectName};
    object.events = {{.type = 0, .subtype = 0, .code = create}};
    AddObjectChunk(writer, {object});
    RoomSpec room;
    room.name = "rm_" + objectName;
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    AddRoomChunk(writer, {room});
    writer.Gen8().roomOrder = {0};
}

}  // namespace mbtest
