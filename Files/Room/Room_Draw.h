// Drawing a room's frame: the port table of its views, its background colour and the draw events
// of its visible instances, deepest first.
#pragma once

void Room_DrawFrame();
