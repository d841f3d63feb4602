// Scripts: the game's named, callable units of code. Script i is function index i + 100000.
#pragma once

#include <cstdint>

class CScript;

// The script table: count, scripts (a slot may be empty) and owned copies of their names.
extern int32_t Script_Main_number;
extern CScript** Script_Main_items;
extern char** Script_Main_names;

int32_t Script_Count();
// A value from 100000 is taken as a function index. True for a slot inside the table that holds
// a script.
bool Script_Exists(int32_t index);
// Index of the script of that exact name, or -1; the last script of the name wins.
int32_t Script_Find(const char* name);
