#include "Files/Physics/Fluid/Fluid_WorldLink.h"

#include <memory>

#include "Files/Physics/Fluid/Fluid_System.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {

class FluidWorldLink final : public PhysicsFluid {
public:
    explicit FluidWorldLink(CPhysicsWorld& world) : m_world(world), m_system(&world.Box2D(), world.scale) {}

    void Step(float timeStep) override
    {
        // physics_world_create may have changed the scale of the world since the last step.
        m_system.SetScale(m_world.scale);
        m_system.Step(m_world.Box2D(), timeStep, m_world.iterations);
    }
    // The particles are drawn by their own built-ins; the world's debug view has none to add.
    void DrawDebug(float) override {}

    PhysicsFluidSystem& System() { return m_system; }

private:
    CPhysicsWorld& m_world;
    PhysicsFluidSystem m_system;
};

}  // namespace

PhysicsFluidSystem* PhysicsFluid_OfWorld(CPhysicsWorld& world)
{
    if (world.Fluid() == nullptr) world.SetFluid(std::make_unique<FluidWorldLink>(world));
    auto* link = dynamic_cast<FluidWorldLink*>(world.Fluid());
    return link != nullptr ? &link->System() : nullptr;
}
