/*
 * Turns an object's physics settings into a temporary fixture definition, binds the instance to
 * the world with it, and deletes the definition when the function is left.
 */
#include "Files/Object/Instance_PhysicsSettings.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"

void Room_BindObjectPhysics(CPhysicsWorld& world, CInstance* instance, const PhysicsObjectSettings& s, float ox,
                            float oy) {
    CPhysicsFixture* def = CPhysicsFixture::Create();
    const int32_t id = def->id;
    // The definition goes whatever the binding reports.
    struct Drop {
        // The guard holds the id because deletion goes by id, not by pointer.
        int32_t id;
        ~Drop() { CPhysicsFixture::Delete(id); }
    } drop{id};
    if (s.circle) {
        def->SetCircleShape(s.radius);
    } else {
        def->SetPolygonShape();
        // Points lie as x, y pairs; an odd trailing value is ignored, so 5 values give 2 points.
        // The first refused point ends the shape.
        for (size_t i = 0; i + 1 < s.points.size(); i += 2)
            if (!def->AddPoint(s.points[i], s.points[i + 1])) break;
    }
    def->linearDamping = s.linearDamping;
    def->angularDamping = s.angularDamping;
    def->sensor = s.sensor;
    def->groupIndex = static_cast<int16_t>(s.group);
    def->density = s.density;
    def->restitution = s.restitution;
    def->friction = s.friction;
    def->awake = s.awake;
    def->kinematic = s.kinematic;
    world.BindFixture(*def, instance, ox, oy, true);
}
