// The video built-ins (video_open, video_draw and the playback controls).
#pragma once

void Function_Video_Register();
// End of the game: forgets the surface and buffer that video_draw made (their tables are emptied
// by the teardown).
void VideoBuiltins_Reset();
