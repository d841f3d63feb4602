// Objects of the running game that the value model and the virtual machine reach directly.
#pragma once

class CManagedObject;

// The struct of the game's global variables, made by the game loader; null before a game is
// loaded and after the collector has shut down.
extern CManagedObject* GlobalObject;
