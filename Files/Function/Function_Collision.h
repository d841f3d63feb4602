// Built-ins of collision and position queries, instance queries and geometry tests, and of
// motion and motion planning.
#pragma once

// Each appends its family's built-ins to the function table.
void Function_Collision_Register();
void Function_Motion_Register();
void Function_MotionPlan_Register();
