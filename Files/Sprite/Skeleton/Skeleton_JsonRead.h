// Pieces the skeleton JSON readers share: typed member access that throws JsonFault with a
// message naming what was wrong, and the limits every count is held to.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <string>

#include "Files/Sprite/Skeleton/Skeleton_Data.h"

namespace skel::jsonread {

constexpr size_t kMaxJsonText = 64u << 20;
constexpr size_t kMaxBones = 10000;
constexpr size_t kMaxSlots = 10000;
constexpr size_t kMaxSkins = 10000;
constexpr size_t kMaxAttachments = 200000;
constexpr size_t kMaxAnimations = 10000;
constexpr size_t kMaxConstraints = 10000;
constexpr size_t kMaxKeys = 4000000;  // over all timelines of the skeleton
constexpr size_t kMaxName = 4096;
constexpr float kMaxVertices = 65536;

// Thrown inside the readers only; ReadSkeletonJson turns it into its false answer.
struct JsonFault {
    std::string message;
};

[[noreturn]] void Fault(const std::string& msg);
int ToInt(float f);
json_object* Member(json_object* obj, const char* key);
float Number(json_object* obj, const char* key, float fallback);
std::string String(json_object* obj, const char* key, const std::string& fallback);
bool Bool(json_object* obj, const char* key, bool fallback);
json_object* ArrayOf(json_object* obj, const char* key, size_t limit);
json_object* ObjectOf(json_object* obj, const char* key);
json_object* Element(json_object* array, size_t i, const char* what);
// "rrggbbaa", or "rrggbb" without alpha.
Colour ParseColour(const std::string& text, bool withAlpha);
// A key's "curve": stepped, or Bezier controls, four shared by every value or four per value.
CurveKind ReadCurve(json_object* key, int valueCount, float* bezier, const std::string& where);
// A key's time, which may not go below zero nor before the previous key's.
float KeyTime(json_object* key, float last, const std::string& where);

// The "ik", "transform" and "path" lists (after bones and slots); positions and lengths times `scale`.
void ReadConstraints(json_object* root, float scale, SkeletonData& out);
// The constraints a skin lists as its own.
void ReadSkinConstraints(json_object* skinJson, const SkeletonData& data, Skin& skin);
// An animation's "ik", "transform" and "path" timelines; `keyCount` counts keys over the skeleton.
void ReadConstraintTimelines(json_object* anim, float scale, const SkeletonData& data, Animation& a,
                             size_t& keyCount);
// An animation's deform keys, in the older "deform" object or the newer "attachments" one.
void ReadDeformTimelines(json_object* anim, float scale, const SkeletonData& data, Animation& a, size_t& keyCount);

}  // namespace skel::jsonread
