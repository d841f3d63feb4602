// The registration of the maths, string, array and type built-ins.
#pragma once

// Appends the family's 178 entries to the built-in function table, in the order that gives each
// its function index.
void Function_Math_Register();
