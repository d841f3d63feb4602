// The check for instance references that a rollback state cannot carry: a saved state keeps a
// reference to an instance only when that instance is a managed one of the same room, so a
// persistent managed instance that brought a reference along from another room loses it at the
// first rollback. Each such reference is logged with the variable that holds it; nothing is
// changed. Main thread only.
#pragma once

class IConsole;

// Scans the variables (and the arrays and structs they reach) of the current room's persistent
// managed instances.
void RollbackRefCheck_Run(IConsole& log);
