// The event built-ins: running events by hand (inherited, own, user, another object's) and
// queueing asynchronous events.
#pragma once

void Function_Event_Register();
