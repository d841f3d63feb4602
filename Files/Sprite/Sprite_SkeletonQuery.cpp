// Reading and changing a skeleton through ds_maps and ds_lists, its bounding polygons, the slots
// under a point, and the collision tests of skeleton instances.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

// Pi at single precision, widened to a double, so the angles worked out here agree with arithmetic
// done in floats.
constexpr double kPi32 = 3.1415927410125732;
constexpr float kRadToDeg = 57.295776f;

void Put(CDsMap* map, const char* key, double number) { map->AddTextKey(key, number, nullptr); }
void PutText(CDsMap* map, const char* key, const std::string& text) { map->AddTextKey(key, 0, text.c_str()); }

// Looks a number up by text key and converts it to float. A missing key, or a value that is not a
// real, an int32, an int64 or a bool, returns false and leaves *out as it was. The setters below
// lean on that: a map may hold just the fields to change.
bool Get(CDsMap* map, const char* key, float* out) {
    RValue k;
    RValue_SetString(&k, key);
    // The key is needed for the lookup alone, so it is freed before the null test and neither
    // return leaks it.
    const DsMapNode* node = map->FindKey(k);
    RValue_Free(&k);
    if (node == nullptr) return false;
    const uint32_t kind = node->value.kind & RVALUE_KIND_MASK;
    if (kind == VALUE_REAL) *out = float(node->value.val);
    else if (kind == VALUE_INT32) *out = float(node->value.v32);
    else if (kind == VALUE_INT64) *out = float(node->value.v64);
    else if (kind == VALUE_BOOL) *out = float(node->value.val);
    else return false;
    return true;
}

// (x, y) turned by `degrees` about (ox, oy), counter-clockwise on screen for positive angles.
void Turn(double degrees, double ox, double oy, float* x, float* y) {
    // For 90 degrees about (0, 0), c is about 0 and s is 1, so (1, 0) goes to (0, 1).
    const double a = degrees * kPi32 / 180.0, c = std::cos(a), s = std::sin(a);
    // Both offsets are taken before *x is overwritten, because the new y still needs the old x.
    const double dx = *x - ox, dy = *y - oy;
    *x = float(dx * c - dy * s + ox);
    *y = float(dy * c + dx * s + oy);
}

// The sign of the cross value of the edge (xi, yi) -> (xj, yj) and the point.
float Cross(float xi, float yi, float xj, float yj, float px, float py) {
    // For the edge (0, 0) -> (10, 0) and the point (5, 5) this is 0 * 5 - 10 * 5 = -50. A point on
    // the edge's line gives 0, so the strict tests in FindSlotsAt leave out points on the border.
    return (yj - yi) * (px - xi) - (xj - xi) * (py - yi);
}

}  // namespace

// Copies the set-up values of a bone into a map. The map is emptied only after both the bone and
// the map are found, so a failed call leaves its content alone. The lock spans the lookup and the
// writes. A root bone gets an empty "parent" text.
bool CSkeletonInstance::GetBoneData(const char* bone, int32_t map) const {
    const int i = data && bone ? data->findBone(bone) : -1;
    DsMutexScope hold;
    CDsMap* m = FindDsMap(map);
    if (i < 0 || m == nullptr) return false;
    const skel::BoneData& b = data->bones[i];
    m->Clear();
    Put(m, "length", b.length);
    Put(m, "x", b.x);
    Put(m, "y", b.y);
    Put(m, "angle", b.rotation);
    Put(m, "xscale", b.scaleX);
    Put(m, "yscale", b.scaleY);
    PutText(m, "parent", b.parent >= 0 ? data->bones[b.parent].name : "");
    return true;
}

// Counterpart of GetBoneData. Keys absent from the map keep the bone's present value, and "parent"
// is not read back, so the hierarchy can't be changed from here.
bool CSkeletonInstance::SetBoneData(const char* bone, int32_t map) {
    const int i = data && bone ? data->findBone(bone) : -1;
    DsMutexScope hold;
    CDsMap* m = FindDsMap(map);
    if (i < 0 || m == nullptr) return false;
    // The set-up data is the sprite's: every skeleton of it sees the change.
    auto& b = const_cast<skel::BoneData&>(data->bones[i]);
    Get(m, "length", &b.length);
    Get(m, "x", &b.x);
    Get(m, "y", &b.y);
    Get(m, "angle", &b.rotation);
    Get(m, "xscale", &b.scaleX);
    Get(m, "yscale", &b.scaleY);
    return true;
}

// Copies a bone's live values into a map. The world position and angles are given as if the
// instance had no image angle: the position is turned back about the skeleton's place and the
// angle is subtracted. SetBoneState undoes this, so the two must keep the same convention. Unlike
// GetBoneData, a root bone gets no "parent" key.
bool CSkeletonInstance::GetBoneState(float imageAngle, const char* bone, int32_t map) const {
    const int i = skeleton && bone ? data->findBone(bone) : -1;
    DsMutexScope hold;
    CDsMap* m = FindDsMap(map);
    if (i < 0 || m == nullptr) return false;
    const skel::Bone& b = skeleton->bones[i];
    float wx = b.worldX, wy = b.worldY;
    Turn(-imageAngle, skeleton->x, skeleton->y, &wx, &wy);
    m->Clear();
    Put(m, "x", b.x);
    Put(m, "y", b.y);
    Put(m, "angle", b.rotation);
    Put(m, "xscale", b.scaleX);
    Put(m, "yscale", b.scaleY);
    Put(m, "worldX", wx);
    Put(m, "worldY", wy);
    // The bone's x axis is the column (a, c) of its world matrix and its y axis is (b, d). With a
    // = 0, c = 1 and an image angle of 30, the x axis points at 90 and the map gets 60.
    Put(m, "worldAngleX", std::atan2(b.c, b.a) * kRadToDeg - imageAngle);
    Put(m, "worldAngleY", std::atan2(b.d, b.b) * kRadToDeg - imageAngle);
    // A world scale is the length of the axis column, so a = 3 and c = 4 give 5. The square root
    // drops the sign: a mirrored axis shows up in the world angles, not as a negative scale.
    Put(m, "worldScaleX", std::sqrt(b.a * b.a + b.c * b.c));
    Put(m, "worldScaleY", std::sqrt(b.b * b.b + b.d * b.d));
    Put(m, "appliedAngle", b.rotation);
    if (b.parent >= 0) PutText(m, "parent", data->bones[b.parent].name);
    return true;
}

// Writes map values into a live bone. A position can come as local x and y or as worldX and
// worldY; the world pair wins when it differs from where the bone is now, and otherwise the local
// pair is used. This lets a caller take the map from GetBoneState, change either pair and hand it
// back.
bool CSkeletonInstance::SetBoneState(float imageAngle, const char* bone, int32_t map) {
    const int i = skeleton && bone ? data->findBone(bone) : -1;
    DsMutexScope hold;
    CDsMap* m = FindDsMap(map);
    if (i < 0 || m == nullptr) return false;
    skel::Bone& b = skeleton->bones[i];
    Get(m, "angle", &b.rotation);
    Get(m, "xscale", &b.scaleX);
    Get(m, "yscale", &b.scaleY);
    float wx = b.worldX, wy = b.worldY;
    // The current world position is put into the map's unturned form first, so that a map with
    // only worldX still combines with a correct worldY before both are turned forward again.
    Turn(-imageAngle, skeleton->x, skeleton->y, &wx, &wy);
    Get(m, "worldX", &wx);
    Get(m, "worldY", &wy);
    Turn(imageAngle, skeleton->x, skeleton->y, &wx, &wy);
    // Turning there and back in floats does not return the exact start, hence the tolerance. If
    // the bone is at 100 and the map gives 100.005, the world position counts as unchanged and x
    // and y are read; 101 counts as a move.
    if (std::fabs(wx - b.worldX) < 0.01f && std::fabs(wy - b.worldY) < 0.01f) {
        Get(m, "x", &b.x);
        Get(m, "y", &b.y);
    } else if (b.parent >= 0) {
        // A child's x and y are relative to its parent, so the wanted world point is converted
        // through the parent's world transform.
        skel::WorldToLocal(skeleton->bones[b.parent], wx, wy, b.x, b.y);
    } else {
        // The root's position is in the skeleton's space: undo the skeleton's place and scale.
        const float sx = skeleton->scaleX, sy = skeleton->yDown ? -skeleton->scaleY : skeleton->scaleY;
        // With the skeleton at 100 and a scale of 2, a wanted world x of 150 gives a local x of
        // 25. An axis with zero scale can't be inverted, so the bone keeps its old value there.
        if (sx != 0) b.x = (wx - skeleton->x) / sx;
        if (sy != 0) b.y = (wy - skeleton->y) / sy;
    }
    reset = true;
    return true;
}

// Appends one map per slot to the list, in slot order and not draw order. The list is not cleared
// first, so earlier entries stay. Having no skeleton is not a failure: it returns true with
// nothing added.
bool CSkeletonInstance::ListSlotStates(int32_t index) const {
    DsMutexScope hold;
    CDsList* list = g_DsListPool.Get(index);
    if (list == nullptr) return false;
    if (!skeleton) return true;
    for (const skel::Slot& s : skeleton->slots) {
        if (s.data == nullptr) continue;
        const DsMapEntry entries[] = {{"name", 0, s.data->name.c_str()},
                                      {"bone", 0, data->bones[s.data->bone].name.c_str()},
                                      {"attachment", 0, s.attachment ? s.attachment->name.c_str() : "(none)"}};
        RValue v;
        RValue_SetReal(&v, CreateDsMapFrom(entries, 3));
        list->Add(v);
    }
    return true;
}

// Fills the box as left, top, right, bottom from the pose as it stands, without posing first. With
// no polygons it returns false and the box is not written.
bool CSkeletonInstance::GetBoundsBox(float box[4]) {
    UpdateBounds();
    if (bounds.polygons.empty()) return false;
    box[0] = bounds.minX, box[1] = bounds.minY, box[2] = bounds.maxX, box[3] = bounds.maxY;
    return true;
}

int32_t CSkeletonInstance::GetBoundsCount() {
    UpdateBounds();
    return static_cast<int32_t>(bounds.polygons.size());
}

// The polygons and the boxes they came from run in parallel, so one index serves both. The points
// come out flat, as x0, y0, x1, y1 and so on. For a bad index neither output is touched.
bool CSkeletonInstance::GetBoundsPolygon(int32_t n, std::string* name, std::vector<float>* points) {
    UpdateBounds();
    if (n < 0 || size_t(n) >= bounds.polygons.size()) return false;
    *name = bounds.boxes[n]->name;
    *points = bounds.polygons[n];
    return true;
}

// Shared first step of the collision tests: it poses the skeleton and brings its polygons up to
// date. False means there is no skeleton or no polygon to hit, so a test can stop at once. After
// true, `bounds` belongs to the pose just asked for, until the next pose.
bool CSkeletonInstance::Pose(float f, float x, float y, float xs, float ys, float a) {
    if (!skeleton) return false;
    UpdatePose(f, x, y, xs, ys, a, nullptr, nullptr);
    if (!boundsValid) UpdateBounds();
    return !bounds.polygons.empty();
}

// Does the work of Pose, but also hands UpdatePose the sprite of the current owner, then returns
// the box around the polygons.
bool CSkeletonInstance::GetBoundsForInstance(float f, float x, float y, float xs, float ys, float a, float box[4]) {
    if (!skeleton) return false;
    const CSprite* sprite = nullptr;
    // Both the link and an owner are needed to find the sprite; without either, null is passed on.
    if (SkeletonOwnerLink* link = Skeleton_GetOwnerLink(); link && Skeleton_GetOwner())
        sprite = Sprite_Data(link->SpriteIndexOf(Skeleton_GetOwner()));
    UpdatePose(f, x, y, xs, ys, a, nullptr, sprite);
    if (!boundsValid) UpdateBounds();
    if (bounds.polygons.empty()) return false;
    box[0] = bounds.minX, box[1] = bounds.minY, box[2] = bounds.maxX, box[3] = bounds.maxY;
    return true;
}

bool CSkeletonInstance::CollidesWithPoint(float f, float x, float y, float xs, float ys, float a, float px, float py) {
    return Pose(f, x, y, xs, ys, a) && skel::BoundsContainsPoint(bounds, px, py) != nullptr;
}

bool CSkeletonInstance::CollidesWithSegment(float f, float x, float y, float xs, float ys, float a, float x1, float y1,
                                            float x2, float y2) {
    if (!Pose(f, x, y, xs, ys, a)) return false;
    // A segment lying wholly inside a polygon crosses none of its edges, so one end is tested as
    // well. One is enough: if no edge is crossed, both ends are on the same side.
    return skel::BoundsIntersectsSegment(bounds, x1, y1, x2, y2) != nullptr ||
           skel::BoundsContainsPoint(bounds, x1, y1) != nullptr;
}

bool CSkeletonInstance::CollidesWithRectangle(float f, float x, float y, float xs, float ys, float a, float x1, float y1,
                                              float x2, float y2) {
    if (!Pose(f, x, y, xs, ys, a)) return false;
    // One diagonal, then the four sides, joined end to end.
    const float edges[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& e : edges)
        if (skel::BoundsIntersectsSegment(bounds, e[0], e[1], e[2], e[3]) != nullptr) return true;
    // Containment either way collides too: a rectangle inside a polygon, or a polygon inside it.
    if (skel::BoundsContainsPoint(bounds, x1, y1) != nullptr) return true;
    // The corners may come in any order, so they are sorted first: (10, 10) to (0, 0) becomes 0 to
    // 10 on both axes. Since no edge was crossed by now, the first vertex of a polygon speaks for
    // all of it.
    const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    for (const std::vector<float>& p : bounds.polygons)
        if (p.size() >= 2 && p[0] >= l && p[0] <= r && p[1] >= t && p[1] <= b) return true;
    return false;
}

// Tests the edges of the other skeleton's polygons against this one's, then containment both ways.
// The two must be distinct instances, because an instance holds one pose and one set of bounds at
// a time.
bool CSkeletonInstance::CollidesWithSkeleton(float f, float x, float y, float xs, float ys, float a,
                                             CSkeletonInstance& other, float of, float ox, float oy, float oxs,
                                             float oys, float oa) {
    if (!Pose(f, x, y, xs, ys, a) || !other.Pose(of, ox, oy, oxs, oys, oa)) return false;
    for (const std::vector<float>& p : other.bounds.polygons) {
        const size_t n = p.size() / 2;
        if (n < 1) continue;
        for (size_t i = 0; i < n; ++i) {
            // Closes the outline: with three vertices, i = 2 pairs with j = 0.
            const size_t j = (i + 1) % n;
            if (skel::BoundsIntersectsSegment(bounds, p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1]) != nullptr)
                return true;
        }
        if (skel::BoundsContainsPoint(bounds, p[0], p[1]) != nullptr) return true;
    }
    // The loop above finds other polygons that lie inside these; this one finds these lying inside
    // the other's.
    for (const std::vector<float>& p : bounds.polygons)
        if (p.size() >= 2 && skel::BoundsContainsPoint(other.bounds, p[0], p[1]) != nullptr) return true;
    return false;
}

// Samples the whole-number points where the polygons' box and the ellipse's box overlap, and hits
// when one is inside both the ellipse and a polygon. The cost grows with the area of the overlap.
bool CSkeletonInstance::CollidesWithEllipse(float f, float x, float y, float xs, float ys, float a, float left,
                                            float top, float right, float bottom) {
    if (!Pose(f, x, y, xs, ys, a)) return false;
    const float cx = (left + right) / 2, cy = (top + bottom) / 2, rx = (right - left) / 2, ry = (bottom - top) / 2;
    // The radii are divisors below. Written as a negated test, it also turns away NaN, which `rx
    // <= 0` would let through.
    if (!(rx > 0) || !(ry > 0)) return false;
    const int i0 = Real_ToIntSaturated<int>(std::max(bounds.minX, left));
    const int i1 = Real_ToIntSaturated<int>(std::min(bounds.maxX, right));
    const int j0 = Real_ToIntSaturated<int>(std::max(bounds.minY, top));
    const int j1 = Real_ToIntSaturated<int>(std::min(bounds.maxY, bottom));
    const float w = bounds.maxX - bounds.minX, h = bounds.maxY - bounds.minY;
    const bool plain = xs == 1 && ys == 1 && std::fabs(a) < 0.0001f;
    const float r = float(-a * kPi32 / 180.0), s = std::sin(r), c = std::cos(r);
    const float sx = skeleton->x, sy = skeleton->y;
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
            const float ex = (i - cx) / rx, ey = (j - cy) / ry;
            // For the box 0, 0, 10, 6 the centre is (5, 3) and the radii are 5 and 3. The point
            // (9, 3) gives 0.64 and is kept; (9, 5) gives 0.64 + 0.44 = 1.08 and is skipped.
            if (ex * ex + ey * ey > 1) continue;
            if (plain) {
                // The subtraction is done in 64 bits because the saturated value can sit at the
                // end of the int range, where an int difference could overflow.
                const float mx = float(int64_t{i} - Real_ToIntSaturated<int>(x - (sx - bounds.minX) - 0.5f));
                const float my = float(int64_t{j} - Real_ToIntSaturated<int>(y - (sy - bounds.minY) - 0.5f));
                if (mx < 0 || mx >= w || my < 0 || my >= h) continue;
            } else {
                const float mx = std::floor(((j - y) * s + (i - x) * c) / xs + (sx - bounds.minX));
                const float my = std::floor(((j - y) * c - (i - x) * s) / ys + (sy - bounds.minY));
                if (mx < 0 || mx >= w || my < 0 || my >= h) continue;
            }
            if (skel::BoundsContainsPoint(bounds, float(i), float(j)) != nullptr) return true;
        }
    return false;
}

// Tests the polygons against another sprite placed at (h, l) with scales m and o and an angle of t
// degrees. Whole-number points in the overlap of both boxes are mapped back into that sprite's
// mask, and those on a set bit are tested against the polygons. With no mask, the whole box counts
// as solid.
bool CSkeletonInstance::CollidesWithMask(float f, float x, float y, float xs, float ys, float a, const CSprite* other,
                                         const float box[4], int32_t g, float h, float l, float m, float o, float t) {
    if (other == nullptr || other->frameCount <= 0 || !Pose(f, x, y, xs, ys, a)) return false;
    // Both scales are divisors in the mapping below.
    if (m == 0 || o == 0) return false;
    // Only a precise sprite has a shape inside its box.
    const uint8_t* mask = other->collisionKind == COLLISION_PRECISE ? other->GetMaskBits(g) : nullptr;
    const int i0 = Real_ToIntSaturated<int>(std::max(bounds.minX, box[0]));
    const int i1 = Real_ToIntSaturated<int>(std::min(bounds.maxX, box[2]));
    const int j0 = Real_ToIntSaturated<int>(std::max(bounds.minY, box[1]));
    const int j1 = Real_ToIntSaturated<int>(std::min(bounds.maxY, box[3]));
    const float r = -t * 0.017453292f, s = std::sin(r), c = std::cos(r);
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
            if (mask != nullptr) {
                // Undoes the placement: turn back, divide by the scale, add the origin. With t =
                // 0, h = 100, m = 2 and an origin of 8, the point i = 110 reads mask column 10 / 2
                // + 8 = 13.
                const int mx = Real_ToIntSaturated<int>(((j - l) * s + (i - h) * c) / m + other->xorigin);
                const int my = Real_ToIntSaturated<int>(((j - l) * c - (i - h) * s) / o + other->yorigin);
                if (mx < 0 || mx >= other->width || my < 0 || my >= other->height) continue;
                if (!Mask_TestBit(mask, mx, my, other->width)) continue;
            }
            if (skel::BoundsContainsPoint(bounds, float(i), float(j)) != nullptr) return true;
        }
    return false;
}

// Fills a list with the names of the slots under a point, the last drawn first. The hits are
// gathered in a local vector with no lock held by this function, and the list is locked only to
// clear it and to fill it. An early return after the clearing leaves the list empty.
void CSkeletonSprite::FindSlotsAt(CInstance* instance, float f, float x, float y, float xs, float ys, float a,
                                  float px, float py, int32_t index) {
    {
        DsMutexScope hold;
        CDsList* list = g_DsListPool.Get(index);
        if (list == nullptr) return;
        list->Clear();
    }
    SkeletonOwnerLink* link = Skeleton_GetOwnerLink();
    CSkeletonInstance* own = instance && link ? link->SkeletonOf(instance) : nullptr;
    // Declared outside the `if` so that a skeleton made for this call lives until the function
    // ends; `own` and `sk` point into it.
    std::unique_ptr<CSkeletonInstance> temporary;
    if (own == nullptr) {
        temporary = std::make_unique<CSkeletonInstance>(this);
        own = temporary.get();
    }
    if (!own->skeleton) return;
    own->UpdatePose(f, x, y, xs, ys, a, instance, nullptr);
    const skel::Skeleton& sk = *own->skeleton;
    std::vector<std::string> hits;
    std::vector<float> world;
    for (int slotIndex : sk.drawOrder) {
        const skel::Slot& slot = sk.slots[slotIndex];
        const skel::Attachment* att = slot.attachment;
        if (att == nullptr) continue;
        bool hit = false;
        if (att->kind == skel::AttachmentKind::Region) {
            float q[8];
            skel::RegionWorldVertices(*att, sk.bones[slot.bone], q);
            // The point must be on the negative side of all four edges. For the corners (0, 0),
            // (10, 0), (10, 10), (0, 10), the point (5, 5) gives -50 for each.
            hit = Cross(q[0], q[1], q[2], q[3], px, py) < 0 && Cross(q[4], q[5], q[6], q[7], px, py) < 0 &&
                  Cross(q[2], q[3], q[4], q[5], px, py) < 0 && Cross(q[6], q[7], q[0], q[1], px, py) < 0;
        } else if (att->kind == skel::AttachmentKind::BoundingBox || att->kind == skel::AttachmentKind::Mesh) {
            // Two floats per vertex. The buffer is shared between slots, and resizing it each time
            // keeps its size right for the count taken from it below.
            world.resize(size_t(att->vertexCount) * 2);
            skel::VertexWorldVertices(*att, sk, slot, world.data());
            if (att->kind == skel::AttachmentKind::BoundingBox) {
                const size_t n = world.size() / 2;
                // With no vertices the loop would not run, and without this starting value an
                // empty outline would count as hit.
                hit = n >= 2;
                for (size_t i = 0; i < n && hit; ++i) {
                    const size_t j = (i + 1) % n;
                    // Bounding boxes need the positive side, while regions and mesh triangles need
                    // the negative one, so the two groups count as inside for opposite windings.
                    hit = Cross(world[2 * i], world[2 * i + 1], world[2 * j], world[2 * j + 1], px, py) > 0;
                }
            } else {
                // Three indices make a triangle, and one triangle containing the point is enough.
                // The bound ignores an incomplete group at the end.
                for (size_t t = 0; t + 2 < att->triangles.size() && !hit; t += 3) {
                    const size_t k[3] = {att->triangles[t], att->triangles[t + 1], att->triangles[t + 2]};
                    hit = true;
                    for (int e = 0; e < 3 && hit; ++e) {
                        const size_t i = k[e], j = k[(e + 1) % 3];
                        hit = Cross(world[2 * i], world[2 * i + 1], world[2 * j], world[2 * j + 1], px, py) < 0;
                    }
                }
            }
        }
        if (hit) hits.push_back(slot.data->name);
    }
    DsMutexScope hold;
    // The list is looked up again because the lock was dropped in between, and the earlier pointer
    // may no longer be valid.
    CDsList* list = g_DsListPool.Get(index);
    if (list == nullptr) return;
    // Hits were collected in draw order, so walking backwards puts the topmost slot first: a, b, c
    // is stored as c, b, a.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        RValue v;
        RValue_SetStringN(&v, it->data(), it->size());
        list->Add(v);
        RValue_Free(&v);
    }
}
