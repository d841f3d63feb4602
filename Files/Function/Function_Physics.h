// The physics built-ins: the room's world, fixture definitions, bodies and joints.
#pragma once

class CPhysicsWorld;

// The physics world of the room being run; null when there is no room or it has no world. The
// fluid built-ins reach the room's world (and its fluid system) through it.
CPhysicsWorld* Physics_CurrentWorld();

// Enters the physics built-ins into the built-in function table.
void InitPhysicsFunctions();
