// The audio built-ins of run-time sounds (buffer sounds, play queues, streams), sync groups and
// recording, and the per-frame step that turns what they report into asynchronous events.
#pragma once

void Function_AudioStreams_Register();
// Posts the play-queue events (played or shut-down blocks) and the recording events (captured
// samples) that the frame's tick left waiting. Nothing without an audio engine.
void AudioStreams_PostEvents();
