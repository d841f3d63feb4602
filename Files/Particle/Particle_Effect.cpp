// The twelve ready-made effects: two shared systems (below and above the instances) and 35
// particle types made on the first effect, re-tuned by every effect for the game's speed.
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Base/RealToInt.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

// An index of -1 means the system has not been made yet.
int32_t s_below = -1, s_above = -1;
bool s_created = false;
// Slots 0 to 5 are the explosion's pairs, two for each size; 6 to 32 hold three for each of the
// kinds 1 to 9; 33 and 34 serve kinds 10 and 11.
int32_t s_types[kEffectTypeCount];

// A stored index is not enough: the system may have been destroyed since it was made.
bool Missing(int32_t system) { return system == -1 || !ParticleSystem_Exists(system); }

// Speeds and growth are multiplied by f and lifetimes divided by it, so an effect covers about the
// same distance in the same time at a higher frame rate. With f at 0.5, a life of 10 steps becomes
// 20.
struct Tuning {
    float f;
    int32_t Life(float steps) const { return static_cast<int32_t>(std::lround(steps / f)); }
};

void Life(int32_t t, const Tuning& k, float min, float max) { ParticleType_SetLife(t, k.Life(min), k.Life(max)); }

void RandomOrientation(int32_t t) { ParticleType_SetOrientation(t, 0, 360, 0, 0, false); }

// Tunes two types, then creates 20 particles in the given colour and a single motionless puff in
// colour 0. Size 2 uses slots 4 and 5.
void Explosion(int32_t system, int32_t size, float x, float y, int32_t colour, const Tuning& k) {
    const int32_t main = s_types[2 * size], puff = s_types[2 * size + 1];
    static const float kSize[3] = {0.1f, 0.3f, 0.4f}, kGrow[3] = {0.05f, 0.1f, 0.2f};
    static const float kSpeed[3] = {2, 4, 7}, kSlow[3] = {-0.1f, -0.18f, -0.2f};
    static const float kLife[3][2] = {{10, 15}, {12, 17}, {15, 20}}, kPuffLife[3] = {15, 17, 20};
    static const float kPuffGrow[3] = {0.1f, 0.2f, 0.4f};
    ParticleType_SetShape(main, 10);
    ParticleType_SetSize(main, kSize[size], kSize[size], kGrow[size] * k.f, 0);
    RandomOrientation(main);
    ParticleType_SetDirection(main, 0, 360, 0, 0);
    ParticleType_SetSpeed(main, kSpeed[size] * k.f, kSpeed[size] * k.f, kSlow[size] * k.f, 0);
    ParticleType_SetAlpha3(main, 0.6f, 0.3f, 0);
    Life(main, k, kLife[size][0], kLife[size][1]);
    ParticleType_SetShape(puff, 10);
    ParticleType_SetSize(puff, kSize[size], kSize[size], kPuffGrow[size] * k.f, 0);
    RandomOrientation(puff);
    ParticleType_SetAlpha3(puff, 0.8f, 0.4f, 0);
    Life(puff, k, kPuffLife[size], kPuffLife[size]);
    ParticleSystem_CreateParticlesColour(system, x, y, main, colour, 20);
    ParticleSystem_CreateParticlesColour(system, x, y, puff, 0, 1);
}

void Ring(int32_t t, int32_t kind, int32_t size, const Tuning& k) {
    // The rows are for kinds 1 and 2, hence the kind - 1 below. Kind 2 is also squashed to half
    // its height.
    static const float kGrow[2][3] = {{0.15f, 0.25f, 0.4f}, {0.2f, 0.35f, 0.6f}};
    static const float kLife[3][2] = {{10, 12}, {13, 15}, {18, 20}};
    ParticleType_SetShape(t, 6);
    ParticleType_SetSize(t, 0, 0, kGrow[kind - 1][size] * k.f, 0);
    if (kind == 2) ParticleType_SetScale(t, 1, 0.5f);
    ParticleType_SetAlpha3(t, 1, 0.5f, 0);
    Life(t, k, kLife[size][0], kLife[size][1]);
}

void Smoke(int32_t system, int32_t t, int32_t kind, int32_t size, float x, float y, int32_t colour, const Tuning& k) {
    static const float kSize[3][2] = {{0.2f, 0.4f}, {0.4f, 0.7f}, {0.4f, 1.0f}}, kLife[3] = {25, 30, 50};
    static const float kSpeed[3][2] = {{3, 4}, {5, 6}, {6, 7}};
    static const int32_t kCount[3] = {6, 11, 16}, kHalf[3] = {5, 15, 30};
    ParticleType_SetShape(t, 10);
    ParticleType_SetSize(t, kSize[size][0], kSize[size][1], -0.01f * k.f, 0);
    ParticleType_SetAlpha3(t, 0.4f, 0.2f, 0);
    Life(t, k, kLife[size], kLife[size]);
    // Only kind 5 moves; kind 4 has types of its own and is given no speed here.
    if (kind == 5) {
        ParticleType_SetSpeed(t, kSpeed[size][0] * k.f, kSpeed[size][1] * k.f, 0, 0);
        ParticleType_SetDirection(t, 90, 90, 0, 0);
    }
    const int32_t h = kHalf[size];
    for (int32_t n = 0; n < kCount[size]; ++n) {
        // Scatters over whole-pixel offsets from -h to h - 1: for size 0, x - 5 to x + 4. The
        // modulus is taken unsigned, and h is never 0.
        const float px = x - h + static_cast<float>(Random_Next() % static_cast<uint32_t>(2 * h));
        const float py = y - h + static_cast<float>(Random_Next() % static_cast<uint32_t>(2 * h));
        ParticleSystem_CreateParticlesColour(system, px, py, t, colour, 1);
    }
}

void Star(int32_t t, int32_t kind, int32_t size, const Tuning& k) {
    static const float kMin[3] = {0.4f, 0.75f, 1.2f}, kMax[3] = {0.3f, 0.75f, 1.2f};
    static const float kShrink[3] = {-0.02f, -0.03f, -0.04f}, kLife[3] = {20, 25, 30};
    static const int32_t kShape[3] = {4, 9, 8};
    // Kinds 6, 7 and 8 take shapes 4, 9 and 8.
    ParticleType_SetShape(t, kShape[kind - 6]);
    ParticleType_SetSize(t, kMin[size], kind == 6 ? kMax[size] : kMin[size], kShrink[size] * k.f, 0);
    RandomOrientation(t);
    Life(t, k, kLife[size], kLife[size]);
}

void Weather(int32_t system, int32_t kind, int32_t size, int32_t colour, const Tuning& k) {
    CRoom* room = Run_Room;
    // The spread and lifetimes come from the room's size, so nothing is created without a room.
    // The effect's own position is not used.
    if (room == nullptr) return;
    const int32_t t = s_types[kind == 10 ? 33 : 34];
    const float w = static_cast<float>(room->width), h = static_cast<float>(room->height);
    if (kind == 10) {
        ParticleType_SetShape(t, 3);
        ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
        ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
        ParticleType_SetSpeed(t, 7 * k.f, 7 * k.f, 0, 0);
        ParticleType_SetDirection(t, 260, 260, 0, 0);
        ParticleType_SetAlpha1(t, 0.4f);
        // Life follows the room's height so that the drops cross it: 480 high gives 96 steps at
        // speed 7, or 672 pixels. The speed factor cancels out, apart from rounding.
        Life(t, k, h * 0.2f, h * 0.2f);
    } else {
        ParticleType_SetShape(t, 13);
        ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
        RandomOrientation(t);
        ParticleType_SetSpeed(t, 2.5f * k.f, 3 * k.f, 0, 0);
        ParticleType_SetDirection(t, 240, 300, 0, 20);
        ParticleType_SetAlpha1(t, 0.6f);
        Life(t, k, h * 0.5f, h * 0.5f);
    }
    static const int32_t kCount[2][3] = {{2, 5, 9}, {1, 3, 7}};
    for (int32_t n = 0; n < kCount[kind - 10][size]; ++n) {
        const auto r = static_cast<float>(Random_Real(1.0)), r2 = static_cast<float>(Random_Real(1.0));
        // Spreads over 1.2 times the room's width, with kind 11 shifted 60 to the left. In a room
        // 640 wide, an r of 0.5 gives 384, or 324 for kind 11. The height passed below is
        // negative, so particles start above the room.
        const float px = w * r * 1.2f - (kind == 11 ? 60.0f : 0.0f);
        ParticleSystem_CreateParticlesColour(system, px, r2 * 20 - 30, t, colour, 1);
    }
}

}  // namespace

// Scales from a base of 30 frames a second and never exceeds 1. With a target of 60, a counted 58
// is close enough (ratio 1.03) and gives 30 / 60 = 0.5; a counted 40 (ratio 1.5) gives 30 / 40 =
// 0.75.
float Effect_SpeedFactor() {
    const auto target = Real_ToIntSaturated<int32_t>(FrameTimer_GetFPS());
    const int32_t counted = Run_Fps;
    if (target <= 30 || counted <= 30) return 1.0f;
    if (static_cast<float>(target) / static_cast<float>(counted) < 1.2f) return 30.0f / static_cast<float>(target);
    return 30.0f / static_cast<float>(counted);
}

// Both indices read -1 until Effect_EnsureSetup has run, and again after Effect_Forget.
int32_t Effect_BelowSystem() { return s_below; }
int32_t Effect_AboveSystem() { return s_above; }

// Can be called before every effect: a shared system is made again if it has gone, while the types
// are made once until Effect_Forget.
void Effect_EnsureSetup() {
    if (Missing(s_below)) {
        s_below = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(s_below, 50);
    }
    if (Missing(s_above)) {
        s_above = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(s_above, -15000);
    }
    if (s_created) return;
    s_created = true;
    for (int32_t& t : s_types) t = ParticleType_Create();
}

void Effect_Create(int32_t system, int32_t kind, float x, float y, int32_t size, int32_t colour) {
    Effect_EnsureSetup();
    // Tested after the setup, so even an unknown kind leaves the shared systems in place.
    if (kind < 0 || kind > 11) return;
    // Any size other than 0 or 2 counts as 1.
    const int32_t sz = size == 0 ? 0 : (size == 2 ? 2 : 1);
    const Tuning k{Effect_SpeedFactor()};
    // Kind 8 at size 2 gives slot 6 + 21 + 2 = 29. Kind 3 uses its middle slot, 13, for all sizes,
    // so each call re-tunes that same type.
    const int32_t t = kind >= 1 && kind <= 9 ? s_types[6 + (kind - 1) * 3 + (kind == 3 ? 1 : sz)] : -1;
    // Cases that break share the single particle created after the switch; those that return have
    // created their own.
    switch (kind) {
    case 0: Explosion(system, sz, x, y, colour, k); return;
    case 1:
    case 2: Ring(t, kind, sz, k); break;
    case 3: {
        static const float kSpeed[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
        static const float kLife[3][2] = {{15, 25}, {20, 30}, {30, 40}};
        static const int32_t kCount[3] = {75, 150, 250};
        ParticleType_SetShape(t, 8);
        ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
        ParticleType_SetSpeed(t, 0.5f * k.f, kSpeed[sz] * k.f, 0, 0);
        ParticleType_SetDirection(t, 0, 360, 0, 0);
        ParticleType_SetGravity(t, kGravity[sz] * k.f, 270);
        ParticleType_SetAlpha3(t, 1, 0.7f, 0.4f);
        Life(t, k, kLife[sz][0], kLife[sz][1]);
        ParticleSystem_CreateParticlesColour(system, x, y, t, colour, kCount[sz]);
        return;
    }
    case 4:
    case 5: Smoke(system, t, kind, sz, x, y, colour, k); return;
    case 6:
    case 7:
    case 8: Star(t, kind, sz, k); break;
    case 9: {
        static const float kSize[3] = {2, 4, 8};
        ParticleType_SetShape(t, 10);
        ParticleType_SetSize(t, kSize[sz], kSize[sz], 0, 0);
        ParticleType_SetScale(t, 1, 0.5f);
        ParticleType_SetAlpha3(t, 0, 0.3f, 0);
        Life(t, k, 100, 100);
        break;
    }
    // Only kinds 10 and 11 get here, which the table index kind - 10 in Weather relies on.
    default: Weather(system, kind, sz, colour, k); return;
    }
    ParticleSystem_CreateParticlesColour(system, x, y, t, colour, 1);
}

// Removes the particles but keeps the systems and types for the next effect.
void Effect_ClearShared() {
    if (s_below != -1) ParticleSystem_ClearParticles(s_below);
    if (s_above != -1) ParticleSystem_ClearParticles(s_above);
}

// Only drops the indices and destroys nothing; the next Effect_EnsureSetup makes new systems and
// types.
void Effect_Forget() {
    s_created = false;
    s_below = s_above = -1;
}
