// A room's physics world and its fluid particles: the world steps the particles after each of
// its sub-steps; the particle system is made the first time game code asks for it.
#pragma once

class CPhysicsWorld;
class PhysicsFluidSystem;

// The world's particle system, made on first use.
PhysicsFluidSystem* PhysicsFluid_OfWorld(CPhysicsWorld& world);
