// Test-only writers of the animation-curve chunk "ACRV" and the sequence chunk "SEQN", added to a
// GameDataWriter:
//
//   mbtest::CurveSpec c{.name = "curve_fade"};
//   c.channels = {{.name = "x", .type = 1, .points = {{0, 0}, {1, 10}}}};
//   mbtest::AddCurveChunk(w, {c});
//
// The damage fields write counts that the records do not hold, for the tests of a damaged chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct CurvePointSpec {
    float posx = 0, value = 0;
    float inX = 0, inY = 0, outX = 0, outY = 0;
};

struct CurveChannelSpec {
    std::string name = "channel";
    int32_t type = 0;
    int32_t iterations = 16;
    std::vector<CurvePointSpec> points = {};
    std::optional<int32_t> pointCountWritten = std::nullopt;  // damage: the count the record claims
};

struct CurveSpec {
    bool present = true;  // false: a zero offset in the curve list
    std::string name = "curve";
    std::vector<CurveChannelSpec> channels = {};
    std::optional<int32_t> channelCountWritten = std::nullopt;  // damage
};

struct CurveChunkDamage {
    std::optional<uint32_t> curveCountWritten;   // the list's count
    std::optional<uint32_t> firstOffsetWritten;  // the first entry's offset
};

void AddCurveChunk(GameDataWriter& writer, const std::vector<CurveSpec>& curves, const CurveChunkDamage& damage = {});

// One field of a record: a 32-bit word, a float, a text (written as its string reference) or an
// embedded curve record.
struct SeqField {
    enum Kind { kWord, kFloat, kText, kCurve } kind = kWord;
    uint32_t word = 0;
    float number = 0;
    std::string text = {};
    std::vector<CurveChannelSpec> curve = {};
};
inline SeqField W(int64_t v) { return {SeqField::kWord, static_cast<uint32_t>(v)}; }
inline SeqField F(float v) { return {SeqField::kFloat, 0, v}; }
inline SeqField T(std::string text) { return {SeqField::kText, 0, 0, std::move(text)}; }
inline SeqField C(std::vector<CurveChannelSpec> channels) { return {SeqField::kCurve, 0, 0, {}, std::move(channels)}; }

struct SeqKeySpec {
    float frame = 0, length = 1;
    bool stretch = false;
    // Each channel entry whole, its channel number first.
    std::vector<std::vector<SeqField>> channels = {};
    std::optional<int32_t> channelCountWritten = std::nullopt;  // damage
};

struct SeqTrackSpec {
    std::string typeName = "KDGraphicTrack";
    std::string name = "track";
    int32_t subType = 0, traits = 0;
    bool evaluateOnce = false;
    std::vector<std::vector<SeqField>> modifiers = {};  // each entry whole: kind, then the linked id
    std::vector<std::vector<SeqField>> resources = {};  // each entry whole: type name, then a curve
    std::vector<SeqTrackSpec> children = {};
    bool keyBlock = true;            // false for the types without keys
    int32_t interpolation = -1;      // written before the keys when not -1 (real, colour, effect)
    std::vector<SeqKeySpec> keys = {};
    std::optional<int32_t> childCountWritten = std::nullopt;  // damage
};

struct SequenceSpec {
    bool present = true;
    std::string name = "sequence";
    int32_t loopmode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<SeqKeySpec> messages = {};
    std::vector<SeqTrackSpec> tracks = {};
    std::vector<std::pair<int32_t, std::string>> events = {};
    std::vector<SeqKeySpec> moments = {};
    std::optional<int32_t> trackCountWritten = std::nullopt;  // damage
};

void AddSequenceChunk(GameDataWriter& writer, const std::vector<SequenceSpec>& sequences);

// One sequence record on its own, as a sprite's sequence block holds it: its texts interned (in
// a chunk's Prepare), an upper bound of its size, and its bytes at file offset AT.
void InternSequenceRecord(GameDataWriter& writer, const SequenceSpec& sequence);
uint32_t SequenceRecordSize(const GameDataWriter& writer, const SequenceSpec& sequence);
std::vector<uint8_t> SequenceRecordBytes(const GameDataWriter& writer, const SequenceSpec& sequence, uint32_t at);

}  // namespace mbtest
