// The global built-in variables: the running function's arguments, constants, the current room
// and its views, score, lives and health, the game's names and directories, input, the caption
// display, timing and dates, the running event, the last error and a few engine handles.
// Their getters and setters never use the instance they are given.
#pragma once

// Adds the global built-ins to the built-in variable table in their fixed order, the argument
// family first (the virtual machine addresses it by index).
void Variable_Global_Register();
