// The instance built-in variables: position and motion, sprite and image settings, bounding box,
// alarms, path and timeline state, flags, layer and sequence links. Writing one keeps motion,
// bounding box, collision index, drawing shortcuts and layer membership consistent.
#pragma once

// Adds the instance built-ins to the built-in variable table in their fixed order.
void Variable_Instance_Register();
