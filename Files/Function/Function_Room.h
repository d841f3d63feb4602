// The room record built-ins (reading, naming, creating, copying and editing the room table) and
// the asset tag built-ins.
#pragma once

// Registered by the resource registration.
void Function_RoomEdit_Register();
void Function_RoomInfo_Register();
void Function_Tags_Register();
