// How the planning built-ins reach path resources: the path subsystem fills these in when it
// starts. Without them every path argument names no path.
#pragma once

#include <cstdint>

#include "Files/Object/Instance_MotionPlan.h"

struct MotionPathAccess {
    // The index names a path.
    bool (*exists)(int32_t path) = nullptr;
    // The path becomes a straight, open path through the route's points.
    void (*store)(int32_t path, const MotionRoute& route) = nullptr;
};
extern MotionPathAccess g_MotionPathAccess;
