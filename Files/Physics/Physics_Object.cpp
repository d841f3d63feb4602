#include "Files/Physics/Physics_Object.h"

CPhysicsObject* Physics_CreateBody(CRoom*, CInstance*, const CPhysicsFixture&, float, float) { return nullptr; }
void Physics_DestroyBody(CPhysicsObject*) {}
