// The zip built-ins.
#pragma once

void Function_Zip_Register();
// Ends the saves under way at the end of the game: their queued jobs are dropped and a build
// running on a worker is waited for. No events follow.
void Zip_EndAllSaves();
