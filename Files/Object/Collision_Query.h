// Collision and placement queries: which instances of a target meet a point, rectangle, ellipse or
// line, or the calling instance moved to a trial position. Targets: -3 every instance of the
// current room, 100000 or more an instance id, 0 or more an object with its descendants; any
// other negative target finds nothing. Given a list, a query collects every hit (in walk or tree
// order) and returns null; otherwise it returns the first hit or null.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CManagedObject;

using CollisionHits = std::vector<CInstance*>;

CInstance* Command_CollisionPoint(CManagedObject* self, float x, float y, int32_t target, bool precise, bool notMe,
                                  CollisionHits* list);
CInstance* Command_CollisionRectangle(CManagedObject* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notMe, CollisionHits* list);
CInstance* Command_CollisionEllipse(CManagedObject* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notMe, CollisionHits* list);
CInstance* Command_CollisionLine(CManagedObject* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notMe, CollisionHits* list);
CInstance* Command_InstancePosition(float x, float y, int32_t target, CollisionHits* list);
bool Command_PositionMeeting(float x, float y, int32_t target);

// The placement queries need an instance as self ("current self is not an instance" otherwise).
CInstance* Command_InstancePlace(CManagedObject* self, float x, float y, int32_t target, CollisionHits* list);
bool Command_PlaceMeeting(CManagedObject* self, int32_t target, float x, float y);
bool Command_PlaceEmpty(CManagedObject* self, float x, float y);
bool Command_PlaceFree(CManagedObject* self, float x, float y);

// The instance behind a managed object, or null when it is not an instance.
CInstance* Collision_AsInstance(CManagedObject* self);
