/*
 * Places a chain of bones along a path attachment and turns them to follow it. The gaps between
 * bones are worked out first from their current world transforms, then the path's points are
 * brought into world space, then each gap is turned into a point and direction on the curves. The
 * last step moves, stretches and rotates the bones one by one, blended by the mix values. The
 * steps pass their results through one set of scratch buffers, so they must run in that order.
 */
#include <cmath>
#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Constraints.h"

namespace skel {

namespace {

// Lengths, gaps and curve fractions below this count as zero, which keeps them out of divisions
// and direction calculations.
constexpr float kEpsilon = 0.00001f;
constexpr float kDegRad = float(M_PI) / 180.0f;
constexpr int kSegments = 10;  // straight pieces a curve is measured by when spaced by length

// A path's curves one after another, each four points (start, two handles, end) sharing its end
// with the next one's start: x, y pairs. Open paths drop the first and last handles; closed ones
// run on from the last point back to the first.
void CurvePoints(const std::vector<float>& verts, bool closed, std::vector<float>& out) {
    // `verts` holds a handle, a point and a handle in turn. Six points are 12 floats: open leaves
    // 8, one curve; closed gives 14, two curves, each curve being 6 floats plus the shared end.
    // `out` must not be the same vector as `verts`.
    if (closed) {
        out.assign(verts.begin() + 2, verts.end());
        out.insert(out.end(), {verts[0], verts[1], verts[2], verts[3]});
    } else {
        out.assign(verts.begin() + 2, verts.end() - 2);
    }
}

// Adds up straight chords, so the result is slightly short on a bent curve. `segments`, if given,
// needs kSegments floats and receives running totals rather than single lengths, the form Locate
// expects.
float BezierLength(const float* w, float* segments) {
    float x1 = w[0], y1 = w[1], length = 0;
    for (int s = 1; s <= kSegments; ++s) {
        const float t = float(s) / kSegments, u = 1 - t;
        const float x = u * u * u * w[0] + 3 * u * u * t * w[2] + 3 * u * t * t * w[4] + t * t * t * w[6];
        const float y = u * u * u * w[1] + 3 * u * u * t * w[3] + 3 * u * t * t * w[5] + t * t * t * w[7];
        length += std::sqrt((x - x1) * (x - x1) + (y - y1) * (y - y1));
        if (segments) segments[s - 1] = length;
        x1 = x, y1 = y;
    }
    return length;
}

// Positions before the start or past the end lie on the line the path leaves along.
void Beyond(float p, float fromX, float fromY, float toX, float toY, float baseX, float baseY, float* out) {
    // `p` is signed: a negative one goes backwards from the base point, against the direction of
    // travel, which is how points before the start are placed.
    const float r = std::atan2(toY - fromY, toX - fromX);
    out[0] = baseX + p * std::cos(r), out[1] = baseY + p * std::sin(r), out[2] = r;
}

// Finds the point at fraction t of a curve. The direction in out[2] is written only if asked for
// or if t is practically 0.
void OnCurve(float t, const float* w, float* out, bool tangent) {
    if (t < kEpsilon || std::isnan(t)) {
        out[0] = w[0], out[1] = w[1], out[2] = std::atan2(w[3] - w[1], w[2] - w[0]);
        return;
    }
    const float u = 1 - t;
    out[0] = u * u * u * w[0] + 3 * u * u * t * w[2] + 3 * u * t * t * w[4] + t * t * t * w[6];
    out[1] = u * u * u * w[1] + 3 * u * u * t * w[3] + 3 * u * t * t * w[5] + t * t * t * w[7];
    if (!tangent) return;
    // Close to the start the direction is taken straight from the first handle.
    if (t < 0.001f) {
        out[2] = std::atan2(w[3] - w[1], w[2] - w[0]);
        return;
    }
    // This is the curve's derivative without its factor 3, which makes no difference to the angle.
    const float dx = u * u * (w[2] - w[0]) + 2 * u * t * (w[4] - w[2]) + t * t * (w[6] - w[4]);
    const float dy = u * u * (w[3] - w[1]) + 2 * u * t * (w[5] - w[3]) + t * t * (w[7] - w[5]);
    out[2] = std::atan2(dy, dx);
}

// The index of the first of `ends` (rising) at or beyond p, and p as a fraction of that piece.
int Locate(const float* ends, int count, float& p) {
    // With ends 10 and 30, p = 15 gives piece 1 and the fraction (15 - 10) / 20 = 0.25. The last
    // piece is taken even if p lies beyond it, so the index is valid for any count of at least 1.
    int i = 0;
    while (i + 1 < count && p > ends[i]) ++i;
    const float prev = i == 0 ? 0 : ends[i - 1], span = ends[i] - prev;
    p = span > 0 ? (p - prev) / span : 0;
    return i;
}

// Working buffers kept between calls so that their memory is reused. Each is resized and refilled
// before it is read; nothing in them carries over in meaning.
struct Scratch {
    std::vector<float> spaces, lengths, positions, world, curves, vertices;
};

// Positions (x, y, direction) along the path for every space, each space on from the last.
void PathPositions(const PathConstraint& c, const Attachment& path, Scratch& s, int count, bool tangents) {
    const PathConstraintData& d = *c.data;
    s.positions.assign(size_t(count) * 3, 0);
    CurvePoints(s.vertices, path.closed, s.world);
    const int curveCount = static_cast<int>(s.world.size() / 6);
    const float* w = s.world.data();
    float pathLength = 0;
    s.curves.resize(size_t(curveCount));
    for (int i = 0; i < curveCount; ++i) {
        // Stored lengths are running totals, so they replace the sum; a measured curve is added to
        // it. Constant speed always measures, because its fractions are taken from the same
        // measurement.
        pathLength = path.constantSpeed || size_t(i) >= path.lengths.size() ? pathLength + BezierLength(w + 6 * i, nullptr)
                                                                            : path.lengths[size_t(i)];
        s.curves[size_t(i)] = pathLength;
    }
    float position = c.position;
    if (d.positionMode == PositionMode::Percent) position *= pathLength;
    // Turns the gaps into distances. The proportional gaps arrive multiplied by `count`, which is
    // divided out again here.
    const float multiplier = d.spacingMode == SpacingMode::Percent        ? pathLength
                             : d.spacingMode == SpacingMode::Proportional ? pathLength / float(count)
                                                                         : 1.0f;
    const float last = float(s.world.size());
    for (int i = 0; i < count; ++i) {
        float* out = &s.positions[size_t(i) * 3];
        const float space = s.spaces[size_t(i)] * multiplier;
        // The first gap is 0, so the first point lies at the constraint's position itself.
        position += space;
        float p = position;
        if (path.closed) {
            // fmod keeps the sign, so on a closed path of length 100 the position -10 first stays
            // -10 and then becomes 90.
            p = pathLength > 0 ? std::fmod(p, pathLength) : 0;
            if (p < 0) p += pathLength;
        } else if (p < 0) {
            Beyond(p, w[0], w[1], w[2], w[3], w[0], w[1], out);
            continue;
        } else if (p > pathLength) {
            // The last four floats are the final handle and the end point; the line through them
            // carries on past the end.
            const size_t e = size_t(last) - 4;
            Beyond(p - pathLength, w[e], w[e + 1], w[e + 2], w[e + 3], w[e + 2], w[e + 3], out);
            continue;
        }
        const int curve = Locate(s.curves.data(), curveCount, p);
        const float* cw = w + 6 * curve;
        if (path.constantSpeed) {
            // Even spacing: the fraction of the curve's length found along its measured pieces.
            float segments[kSegments];
            p *= BezierLength(cw, segments);
            p = (float(Locate(segments, kSegments, p)) + p) / kSegments;
        }
        // The chain modes normally aim from point to point, but with almost no gap there is
        // nothing to aim at, so the path's direction is stored for them too.
        OnCurve(p, cw, out, tangents || (i > 0 && space < kEpsilon));
    }
}

// The gaps between successive bones along the path; with ChainScale also each bone's length.
void Spaces(const Skeleton& sk, const PathConstraint& c, Scratch& s, int count, bool scale) {
    const PathConstraintData& d = *c.data;
    const int bones = static_cast<int>(d.bones.size());
    s.spaces.assign(size_t(count), 0);
    s.lengths.assign(size_t(bones), 0);
    float sum = 0;
    // Stops one short of `count`: tangent mode has one point per bone and no gap after the last,
    // while the chain modes have an extra end point and so cover every bone.
    for (int i = 0; i + 1 < count; ++i) {
        const Bone& b = sk.bones[d.bones[size_t(i)]];
        const float setup = b.data->length;
        // The bone's world length, its setup length along its current world x axis, so parent
        // scaling counts.
        const float x = setup * b.a, y = setup * b.c, length = std::sqrt(x * x + y * y);
        if (scale) s.lengths[size_t(i)] = setup < kEpsilon ? 0 : length;
        float space = c.spacing;
        if (setup >= kEpsilon) {
            // Spacing stretches with the bone. For setup length 50, world length 100 and spacing
            // 10, Length gives 60 * 100 / 50 = 120 and Fixed gives 10 * 100 / 50 = 20.
            if (d.spacingMode == SpacingMode::Length) space = (setup + c.spacing) * length / setup;
            else if (d.spacingMode == SpacingMode::Fixed) space = c.spacing * length / setup;
            else if (d.spacingMode == SpacingMode::Proportional) space = length;
        }
        if (d.spacingMode == SpacingMode::Proportional) sum += space;
        s.spaces[size_t(i) + 1] = space;
    }
    // Shares the path out by bone length. Lengths 30 and 10 with count 3 and spacing 1 become 2.25
    // and 0.75; on a path of 400 PathPositions makes them 300 and 100.
    if (d.spacingMode == SpacingMode::Proportional && sum > 0)
        for (int i = 1; i < count; ++i) s.spaces[size_t(i)] *= float(count) / sum * c.spacing;
}

}  // namespace

void ApplyPathConstraint(Skeleton& sk, const PathConstraint& c) {
    const PathConstraintData& d = *c.data;
    const Slot& slot = sk.slots[d.target];
    const Attachment* path = slot.attachment;
    // Six vertices are the fewest that form a curve between two points. Later code indexes the
    // first and last points without checking again.
    if (path == nullptr || path->kind != AttachmentKind::Path || path->vertexCount < 6 || d.bones.empty()) return;
    if (c.mixRotate == 0 && c.mixX == 0 && c.mixY == 0) return;
    // One set per thread, so skeletons may be posed on several threads without sharing buffers.
    static thread_local Scratch s;
    const bool tangents = d.rotateMode == RotateMode::Tangent, scale = d.rotateMode == RotateMode::ChainScale;
    const int bones = static_cast<int>(d.bones.size());
    const int count = tangents ? bones : bones + 1;
    // Must come before the loop below, since it measures the bones as they stand before this
    // constraint moves them.
    Spaces(sk, c, s, count, scale);
    s.vertices.resize(size_t(path->vertexCount) * 2);
    VertexWorldVertices(*path, sk, slot, s.vertices.data());
    PathPositions(c, *path, s, count, tangents);
    const float* pos = s.positions.data();
    float boneX = pos[0], boneY = pos[1], offsetRotation = d.offsetRotation;
    bool tip;
    if (offsetRotation == 0) {
        tip = d.rotateMode == RotateMode::Chain;
    } else {
        tip = false;
        const Bone& p = sk.bones[slot.bone];
        // A negative determinant means the slot's bone is mirrored, which reverses the sense of
        // rotation, so the offset changes sign with it.
        offsetRotation *= p.a * p.d - p.b * p.c > 0 ? kDegRad : -kDegRad;
    }
    for (int i = 0; i < bones; ++i) {
        Bone& b = sk.bones[d.bones[size_t(i)]];
        b.worldX += (boneX - b.worldX) * c.mixX;
        b.worldY += (boneY - b.worldY) * c.mixY;
        const int p = tangents ? 3 * i : 3 * (i + 1);
        // In tangent mode the next point belongs to the next bone, and the last bone has none, so
        // it keeps its own. The chain modes have a point after every bone.
        const float x = tangents && i + 1 < bones ? pos[p + 3] : pos[p], y = tangents && i + 1 < bones ? pos[p + 4] : pos[p + 1];
        const float dx = x - boneX, dy = y - boneY;
        if (scale && s.lengths[size_t(i)] >= kEpsilon) {
            // Stretches the bone to reach the next point. Length 50 and a distance of 75 give 1.5
            // at full mix and 1.25 at half. Only the x axis, a and c, is scaled, so the bone does
            // not get thicker.
            const float f = (std::sqrt(dx * dx + dy * dy) / s.lengths[size_t(i)] - 1) * c.mixRotate + 1;
            b.a *= f, b.c *= f;
        }
        boneX = x, boneY = y;
        if (c.mixRotate > 0) {
            float r;
            if (tangents) r = pos[p + 2];
            else if (s.spaces[size_t(i) + 1] < kEpsilon) r = pos[p + 2];
            else r = std::atan2(dy, dx);
            // From here on r is the turn still needed, not the absolute direction.
            r -= std::atan2(b.c, b.a);
            if (tip) {
                // Chain: the bone's tip, not its direction, is put on the path.
                const float cs = std::cos(r), sn = std::sin(r), len = b.data->length;
                // At full mix this makes the next bone start where this one's tip lands after
                // turning; at lower mixes it lies between that and the path point.
                boneX += (len * (cs * b.a - sn * b.c) - dx) * c.mixRotate;
                boneY += (len * (sn * b.a + cs * b.c) - dy) * c.mixRotate;
            } else {
                r += offsetRotation;
            }
            // Wrapped to half a turn either way before mixing, so the bone takes the short way:
            // 350 degrees at half mix turns it by -5, not 175.
            r = std::remainder(r, 2 * float(M_PI)) * c.mixRotate;
            const float cs = std::cos(r), sn = std::sin(r);
            // The old values are copied first because each result needs two of them.
            const float a = b.a, bb = b.b, cc = b.c, dd = b.d;
            b.a = cs * a - sn * cc, b.b = cs * bb - sn * dd, b.c = sn * a + cs * cc, b.d = sn * bb + cs * dd;
        }
        // Comes after both the move and the turn, so that it works from the bone's final world
        // values.
        UpdateAppliedTransform(sk, b);
    }
}

}  // namespace skel
