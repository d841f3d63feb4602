// The ds_* built-in family.
#pragma once

#include "Files/Function/Function_Variable.h"

// Appends every ds_* built-in to the built-in table.
void Function_Data_Structures_Register();

// Puts the validating ds_grid_set and ds_grid_get into the built-in table, or (release mode) the
// ones without the out-of-bounds log lines; either kind stays inside the grid.
void DsGrid_SelectAccessors(bool validating);

// The answer of a container's read or write in the loop (see QuickCallFn), or null.
QuickCallFn Ds_QuickCallOf(BuiltinFn implementation);
