// What the socket table asks of the WebSocket side.
#pragma once

// Whether servers of type ws can be made.
bool Network_WebSocketServersAvailable();
