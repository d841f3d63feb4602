// The fluid particle built-ins (physics_particle_*): settings of the current room's particle
// system, single particles, particle groups, deletion by region, export into buffers, drawing.
#pragma once

// Enters the 44 fluid particle entries into the built-in table, in their fixed order (the tail
// of the physics family, after the joint entries).
void Function_PhysicsParticles_Register();
