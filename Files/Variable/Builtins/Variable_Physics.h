// The instance built-in variables phy_*: the body of a physics-enabled instance and the contact
// being reported to its collision event.
#pragma once

// Enters the phy_* variables (in their order) into the built-in variable table.
void Variable_Physics_Register();
