/*
 * Gives scripts access to the fluid of the current room: its settings, single particles, particle
 * groups, data export and drawing. A built-in first gets the particle system through Fluid, which
 * reports a missing world, then reads its arguments and hands the work to the system. Groups are
 * built in steps, from begin through the shape calls to end, with the unfinished group held by the
 * system between calls. Several values are converted here between room units and the world's, or
 * between degrees and radians. Registration enters the rows and also sets the function that finds
 * the current room's fluid.
 */
#include "Files/Function/Function_PhysicsParticles.h"

#include <box2d/b2_math.h>

#include <cmath>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_SpriteArgs.h"
#include "Files/Physics/Fluid/Fluid_Draw.h"
#include "Files/Physics/Fluid/Fluid_System.h"
#include "Files/Physics/Fluid/Fluid_WorldLink.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

// Used for the angle conversions in both directions.
constexpr float kPi = 3.1415927f;

// The current room's particle system, or null after the message naming the built-in.
PhysicsFluidSystem* Fluid(const char* messageName) {
    // Callers must stop on null, since the report returns while errors are suppressed.
    PhysicsFluidSystem* fluid = PhysicsFluid_Current();
    if (fluid == nullptr)
        ReportRuntimeError("%s() The current room does not have a physics world representation", messageName);
    return fluid;
}

float F(int32_t argc, RValue* args, int32_t i) { return Arg_GetFloat(argc, args, i); }
int32_t I(int32_t argc, RValue* args, int32_t i) { return Arg_GetInt32(argc, args, i); }
uint32_t U(int32_t argc, RValue* args, int32_t i) { return Arg_GetUInt32(argc, args, i); }

// Turns a script's buffer reference into the buffer. Null means that the error has been reported,
// and the caller has only to return.
IBuffer* BufferArg(int32_t argc, RValue* args, int32_t i) {
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, i, kRefTag_Buffer, false));
    IBuffer* b = Buffer_Get(index);
    if (b == nullptr) ReportRuntimeError("Illegal Buffer Index");
    return b;
}

// The statistics built-ins: -1 without a world, 0 for a slot that holds no group.
template <typename Read>
void GroupValue(RValue& result, int32_t argc, RValue* args, const char* name, bool update, Read read) {
    // The result is set in stages: -1 until a fluid is found, 0 for an empty slot, then the value
    // itself. A script can't tell an empty slot from a group whose value really is 0.
    Result_SetReal(result, -1);
    PhysicsFluidSystem* fluid = Fluid(name);
    if (fluid == nullptr) return;
    FluidGroup* g = fluid->SlotGroup(I(argc, args, 0));
    if (g == nullptr) return Result_SetReal(result, 0);
    // Mass, inertia, centre and velocities are statistics worked out from the particles, so their
    // built-ins ask for a refresh before reading. The particle count and the transform are read
    // without one.
    if (update) fluid->UpdateStatistics(g);
    // The reader is also given the scale, so that those returning lengths can divide by it; the
    // others ignore it.
    Result_SetReal(result, read(*g, fluid->Scale()));
}

// Turns the system's shape error into a message. No error returns quietly, so callers can pass an
// outcome straight in. A new error value needs a case here, or it would go unreported.
void ReportShape(PhysicsFluidSystem::ShapeError error, const char* name) {
    switch (error) {
    case PhysicsFluidSystem::ShapeError::kNone: return;
    case PhysicsFluidSystem::ShapeError::kTooFewPoints:
        return ReportRuntimeError("3 <= count && count <= b2_maxPolygonVertices");
    case PhysicsFluidSystem::ShapeError::kDegenerate:
        return ReportRuntimeError("%s() the polygon's points enclose no area", name);
    case PhysicsFluidSystem::ShapeError::kTooLarge:
        return ReportRuntimeError("%s() the shape would need more particles than the system can hold", name);
    case PhysicsFluidSystem::ShapeError::kNoShape:
        return ReportRuntimeError("%s() no shape was given for the particle group", name);
    }
}

// ---- Settings ----

FUNCTION_BUILTIN(F_PhysicsParticleCount) {
    // The getters share this pattern: -1 is set first and stays when the room has no fluid.
    Result_SetReal(result, -1);
    if (PhysicsFluidSystem* f = Fluid("physics_particle_count")) Result_SetReal(result, f->Count());
}
FUNCTION_BUILTIN(F_PhysicsParticleGetMaxCount) {
    Result_SetReal(result, -1);
    if (PhysicsFluidSystem* f = Fluid("physics_particle_max_count")) Result_SetReal(result, f->MaxCount());
}
FUNCTION_BUILTIN(F_PhysicsParticleGetRadius) {
    Result_SetReal(result, -1);
    // Divided by the scale to return room units: a radius of 0.5 at scale 0.1 reads as 5. The
    // setter multiplies, so the two undo each other.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_radius")) Result_SetReal(result, f->Radius() / f->Scale());
}
FUNCTION_BUILTIN(F_PhysicsParticleGetDensity) {
    Result_SetReal(result, -1);
    // Density, damping and gravity scale pass through without conversion, here and in their
    // setters.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_density")) Result_SetReal(result, f->Density());
}
FUNCTION_BUILTIN(F_PhysicsParticleGetDamping) {
    Result_SetReal(result, -1);
    if (PhysicsFluidSystem* f = Fluid("physics_particle_damping")) Result_SetReal(result, f->Damping());
}
FUNCTION_BUILTIN(F_PhysicsParticleGetGravityScale) {
    Result_SetReal(result, -1);
    if (PhysicsFluidSystem* f = Fluid("physics_particle_gravity_scale")) Result_SetReal(result, f->GravityScale());
}

FUNCTION_BUILTIN(F_PhysicsParticleSetMaxCount) {
    PhysicsFluidSystem* f = Fluid("physics_particle_set_max_count");
    if (f == nullptr) return;
    // Read as 64 bits and range-checked before the cast. Narrowed first, 4294967296 would turn
    // into 0 and be accepted.
    const int64_t count = Arg_GetSize(argc, args, 0);
    // The tests run from left to right, so SetMaxCount sees only a count within range. It can
    // still refuse, and that gives the same message.
    if (count < 0 || count > PhysicsFluidSystem::kHardMaxCount || !f->SetMaxCount(static_cast<int32_t>(count)))
        ReportRuntimeError("physics_particle_set_max_count() count %lld is outside 0 to %d", static_cast<long long>(count),
                           PhysicsFluidSystem::kHardMaxCount);
}
FUNCTION_BUILTIN(F_PhysicsParticleSetRadius) {
    PhysicsFluidSystem* f = Fluid("physics_particle_set_radius");
    if (f == nullptr) return;
    const float radius = F(argc, args, 0);
    // The setter answers false when it refuses the value. The message shows the radius as the
    // script gave it, not the scaled one.
    if (!f->SetRadius(radius * f->Scale()))
        ReportRuntimeError("physics_particle_set_radius() radius %g must be a positive number", radius);
}
FUNCTION_BUILTIN(F_PhysicsParticleSetDensity) {
    PhysicsFluidSystem* f = Fluid("physics_particle_set_density");
    if (f == nullptr) return;
    const float density = F(argc, args, 0);
    // As with the radius, the system judges the value and this function only words the error.
    if (!f->SetDensity(density))
        ReportRuntimeError("physics_particle_set_density() density %g must be a positive number", density);
}
FUNCTION_BUILTIN(F_PhysicsParticleSetDamping) {
    PhysicsFluidSystem* f = Fluid("physics_particle_set_damping");
    if (f == nullptr) return;
    const float damping = F(argc, args, 0);
    if (!f->SetDamping(damping))
        ReportRuntimeError("physics_particle_set_damping() damping %g must be a number", damping);
}
FUNCTION_BUILTIN(F_PhysicsParticleSetGravityScale) {
    PhysicsFluidSystem* f = Fluid("physics_particle_set_gravity_scale");
    if (f == nullptr) return;
    const float scale = F(argc, args, 0);
    // A refused value leads to the message below; nothing is returned to the script either way.
    if (!f->SetGravityScale(scale))
        ReportRuntimeError("physics_particle_set_gravity_scale() scale %g must be a number", scale);
}

// ---- Single particles and regions ----

FUNCTION_BUILTIN(F_PhysicsParticleCreate) {
    // Stays the result when there is no fluid; otherwise CreateParticlePixels supplies it.
    Result_SetReal(result, -1);
    PhysicsFluidSystem* f = Fluid("physics_particle_create");
    if (f == nullptr) return;
    // The values go in as the script gave them, with no scaling here, whereas the radius setter
    // scales before its call. Scaling them here as well would change what the system receives.
    Result_SetReal(result, f->CreateParticlePixels(U(argc, args, 0), F(argc, args, 1), F(argc, args, 2),
                                                   F(argc, args, 3), F(argc, args, 4), U(argc, args, 5),
                                                   F(argc, args, 6), I(argc, args, 7)));
}
FUNCTION_BUILTIN(F_PhysicsParticleDelete) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_delete")) f->DestroyParticle(I(argc, args, 0));
}
FUNCTION_BUILTIN(F_PhysicsParticleSetFlags) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_set_flags"))
        f->SetParticleFlags(I(argc, args, 0), U(argc, args, 1));
}
FUNCTION_BUILTIN(F_PhysicsParticleSetCategoryFlags) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_set_category_flags"))
        f->SetCategoryFlags(I(argc, args, 0), U(argc, args, 1));
}
FUNCTION_BUILTIN(F_PhysicsParticleDeleteRegionCircle) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_delete_region_circle"))
        f->DeleteInCircle(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2));
}
FUNCTION_BUILTIN(F_PhysicsParticleDeleteRegionBox) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_delete_region_box"))
        f->DeleteInBox(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3));
}
FUNCTION_BUILTIN(F_PhysicsParticleDeleteRegionPoly) {
    PhysicsFluidSystem* f = Fluid("physics_particle_delete_region_poly");
    if (f == nullptr) return;
    // The points come as a script list, and the reference is resolved as a list before the pool is
    // asked for it.
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_DS_LIST, false));
    CDsList* list = g_DsListPool.Get(index);
    if (list == nullptr) return ReportRuntimeError("Data structure with index does not exist.");
    // An empty list ends the call without a message, while a list with too few points goes on and
    // can be reported as a bad shape.
    if (list->count <= 0) return;
    std::vector<b2Vec2> points;
    // The list is flat, x then y. The test on k + 1 drops an odd value at the end, so 7 values
    // give 3 points, and it keeps the y read inside the list. Points beyond kMaxPolygonPoints are
    // ignored.
    for (int32_t k = 0; k + 1 < list->count && points.size() < PhysicsFluidSystem::kMaxPolygonPoints; k += 2)
        points.emplace_back(static_cast<float>(RValue_ToReal(&list->items[k])),
                            static_cast<float>(RValue_ToReal(&list->items[k + 1])));
    // Deletion and shape checking happen in one call; its outcome is turned into a message, or
    // into nothing when the polygon was accepted.
    ReportShape(f->DeleteInPolygon(points), "physics_particle_delete_region_poly");
}

// ---- Groups ----

FUNCTION_BUILTIN(F_PhysicsParticleGroupBegin) {
    // Starts a group and gives it its properties; no particles are asked for yet. The shape comes
    // from the calls below, and F_PhysicsParticleGroupEnd finishes the group.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_begin"))
        f->GroupBegin(U(argc, args, 0), U(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4),
                      F(argc, args, 5), F(argc, args, 6), F(argc, args, 7), U(argc, args, 8), F(argc, args, 9),
                      F(argc, args, 10), I(argc, args, 11));
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupCircle) {
    // Describes the shape of the group that was begun. It returns nothing, and shape errors come
    // out at the end call.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_circle")) f->GroupCircle(F(argc, args, 0));
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupBox) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_box")) f->GroupBox(F(argc, args, 0), F(argc, args, 1));
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupPolygon) {
    // Takes no points itself; they follow one at a time through physics_particle_group_add_point.
    // A triangle is begin, polygon, three added points, end.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_polygon")) f->GroupPolygon();
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupAddPoint) {
    // Adds one corner to the outline. The order of the calls is the order of the corners.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_add_point"))
        f->GroupAddPoint(F(argc, args, 0), F(argc, args, 1));
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupEnd) {
    Result_SetReal(result, -1);
    PhysicsFluidSystem* f = Fluid("physics_particle_group_end");
    if (f == nullptr) return;
    PhysicsFluidSystem::ShapeError error;
    const int32_t slot = f->GroupEnd(&error);
    // A slot of 0 or more is the group's handle for the other group built-ins. The error is looked
    // at only when the slot is negative, and the result then stays -1.
    if (slot >= 0) return Result_SetReal(result, slot);
    ReportShape(error, "physics_particle_group_end");
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupJoin) {
    // Both arguments are slots as returned by the end call.
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_join")) f->GroupJoinSlots(I(argc, args, 0), I(argc, args, 1));
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupDelete) {
    if (PhysicsFluidSystem* f = Fluid("physics_particle_group_delete")) f->GroupDeleteSlot(I(argc, args, 0));
}
FUNCTION_BUILTIN(F_PhysicsParticleSetGroupFlags) {
    PhysicsFluidSystem* f = Fluid("physics_particle_set_group_flags");
    if (f == nullptr) return;
    // Replaces the whole set of flags and doesn't add to it, so a script that wants to keep the
    // old ones has to read them first. An empty slot is skipped without a message.
    if (FluidGroup* g = f->SlotGroup(I(argc, args, 0))) g->groupFlags = U(argc, args, 1);
}
FUNCTION_BUILTIN(F_PhysicsParticleGetGroupFlags) {
    // 0 is the answer for a missing fluid, for an empty slot and for a group with no flags set.
    // This differs from the statistics, which give -1 without a world.
    Result_SetReal(result, 0);
    PhysicsFluidSystem* f = Fluid("physics_particle_get_group_flags");
    if (f == nullptr) return;
    if (FluidGroup* g = f->SlotGroup(I(argc, args, 0))) Result_SetReal(result, g->groupFlags);
}

FUNCTION_BUILTIN(F_PhysicsParticleGroupCount) {
    // The count needs no refresh, since it doesn't come from the statistics.
    GroupValue(result, argc, args, "physics_particle_group_count", false,
               [](const FluidGroup& g, float) { return static_cast<double>(g.Count()); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetMass) {
    // Mass and inertia are returned in the world's own units, with no use of the scale.
    GroupValue(result, argc, args, "physics_particle_group_get_mass", true,
               [](const FluidGroup& g, float) { return static_cast<double>(g.mass); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetInertia) {
    GroupValue(result, argc, args, "physics_particle_group_get_inertia", true,
               [](const FluidGroup& g, float) { return static_cast<double>(g.inertia); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetCentreX) {
    // The centre is kept in the world's units; dividing by the scale gives room units, so 12 at
    // scale 0.1 reads as 120.
    GroupValue(result, argc, args, "physics_particle_group_get_centre_x", true,
               [](const FluidGroup& g, float s) { return static_cast<double>(g.centre.x / s); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetCentreY) {
    GroupValue(result, argc, args, "physics_particle_group_get_centre_y", true,
               [](const FluidGroup& g, float s) { return static_cast<double>(g.centre.y / s); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetVelX) {
    // Velocities are converted like lengths, giving room units per second.
    GroupValue(result, argc, args, "physics_particle_group_get_vel_x", true,
               [](const FluidGroup& g, float s) { return static_cast<double>(g.linearVelocity.x / s); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetVelY) {
    GroupValue(result, argc, args, "physics_particle_group_get_vel_y", true,
               [](const FluidGroup& g, float s) { return static_cast<double>(g.linearVelocity.y / s); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetAngVel) {
    // Radians to degrees: about 1.5708 per second reads as 90.
    GroupValue(result, argc, args, "physics_particle_group_get_ang_vel", true,
               [](const FluidGroup& g, float) { return static_cast<double>(g.angularVelocity * 180.0f / kPi); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetX) {
    // The position of the group's transform, which is not the same thing as the centre returned by
    // the centre built-ins. It is read without refreshing the statistics.
    GroupValue(result, argc, args, "physics_particle_group_get_x", false,
               [](const FluidGroup& g, float s) { return static_cast<double>(g.transform.p.x / s); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetY) {
    GroupValue(result, argc, args, "physics_particle_group_get_y", false,
               [](const FluidGroup& g, float s) { return static_cast<double>(g.transform.p.y / s); });
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetAngle) {
    // The rotation is stored as sine and cosine, so atan2 recovers the angle, between -180 and 180
    // degrees. A group turned by 270 degrees reads as -90.
    GroupValue(result, argc, args, "physics_particle_group_get_angle", false, [](const FluidGroup& g, float) {
        return static_cast<double>(std::atan2(g.transform.q.s, g.transform.q.c) * 180.0f / kPi);
    });
}

// ---- Data and drawing ----

FUNCTION_BUILTIN(F_PhysicsParticleGetData) {
    Result_SetReal(result, -1);
    PhysicsFluidSystem* f = Fluid("physics_particle_data");
    if (f == nullptr) return;
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (buffer == nullptr) return;
    // The range is half open: from particle 0 up to but not including Count, which covers the
    // whole system. The data goes into the buffer, and argument 1 chooses the fields.
    f->ExportData(buffer, U(argc, args, 1), 0, f->Count());
}
FUNCTION_BUILTIN(F_PhysicsParticleGetDataParticle) {
    Result_SetReal(result, -1);
    PhysicsFluidSystem* f = Fluid("physics_particle_get_data_particle");
    if (f == nullptr) return;
    // The buffer is argument 1 here and in the group version, since argument 0 names the particle
    // or the group; in the whole-system version it comes first.
    IBuffer* buffer = BufferArg(argc, args, 1);
    if (buffer == nullptr) return;
    const uint32_t fields = U(argc, args, 2);
    const int32_t index = I(argc, args, 0);
    // Exports the one particle at index. An index below 0 or at Count and beyond writes nothing
    // and gives no message.
    if (index >= 0 && index < f->Count()) f->ExportData(buffer, fields, index, index + 1);
}
FUNCTION_BUILTIN(F_PhysicsParticleGroupGetData) {
    Result_SetReal(result, -1);
    PhysicsFluidSystem* f = Fluid("physics_particle_group_get_data");
    if (f == nullptr) return;
    IBuffer* buffer = BufferArg(argc, args, 1);
    if (buffer == nullptr) return;
    const uint32_t fields = U(argc, args, 2);
    // Works because a group's particles lie next to each other: lastIndex is one past the last,
    // matching the half-open range ExportData takes. An empty slot writes nothing.
    if (FluidGroup* g = f->SlotGroup(I(argc, args, 0))) f->ExportData(buffer, fields, g->firstIndex, g->lastIndex);
}

// Shared by both draw built-ins; extended tells which argument list the script gave.
void Draw(int32_t argc, RValue* args, bool extended) {
    PhysicsFluidSystem* f = Fluid("physics_particles_draw");
    if (f == nullptr) return;
    const CSprite* sprite = SpriteArg_Strict(argc, args, 2);
    // Nothing is drawn without a sprite, and no further message is added here.
    if (sprite == nullptr) return;
    const uint32_t mask = U(argc, args, 0);
    const int32_t category = I(argc, args, 1);
    const int32_t frame = I(argc, args, 3);
    // The plain form is entered with four arguments, so it must leave before arguments 4 to 8 are
    // read. The null tells the drawing code that there are no extra settings.
    if (!extended) return FluidDraw_Sprite(*f, mask, category, *sprite, frame, nullptr);
    FluidDrawExt ext;
    ext.xscale = F(argc, args, 4);
    ext.yscale = F(argc, args, 5);
    // Scripts give degrees and the drawing settings take radians: 180 becomes about 3.1416.
    ext.angle = F(argc, args, 6) * kPi / 180.0f;
    ext.colour = U(argc, args, 7);
    ext.alpha = F(argc, args, 8);
    FluidDraw_Sprite(*f, mask, category, *sprite, frame, &ext);
}
// The two entries differ only in the flag, so a change to how the common arguments are read
// belongs in Draw.
FUNCTION_BUILTIN(F_PhysicsParticleDraw) { Draw(argc, args, false); }
FUNCTION_BUILTIN(F_PhysicsParticleDrawExt) { Draw(argc, args, true); }

// physics_particle_get_data_particle reads three arguments and is entered with three, so that a
// call with all three passes whatever the interpreter makes of a count below what is read.
const FunctionRow kRows[] = {
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 3},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
};

}  // namespace

// The particle built-ins work on the fluid of the current room's world.
static PhysicsFluidSystem* CurrentRoomFluid()
{
    // The world may be null outside a room with physics, and PhysicsFluid_OfWorld takes a
    // reference, so the test has to come first. Fluid turns the null into the script's error.
    CPhysicsWorld* world = Physics_CurrentWorld();
    return world != nullptr ? PhysicsFluid_OfWorld(*world) : nullptr;
}

// Has to run before a script uses the particle built-ins, as it supplies both their names and the
// way to the fluid.
void Function_PhysicsParticles_Register()
{
    Function_AddRows(kRows);
    // Hands the fluid code a function and not a pointer to the fluid, so that the current world is
    // looked up at each call and a change of room needs no new registration.
    PhysicsFluid_SetLocator(CurrentRoomFluid);
}
