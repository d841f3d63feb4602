// Short video clips made at test time by scripts/make_video_clip.sh with the ffmpeg tool. Each
// clip is made once per process into a private folder that goes when the process ends.
//
//   std::string why;
//   const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 1.0, &why);
//   if (clip.empty()) GTEST_SKIP() << why;
#pragma once

#include <string>

namespace mbtest {

// The path of the clip (kind "bars" or "pattern", see the script); empty, with the reason, when
// it cannot be made (the ffmpeg tool is missing).
std::string VideoClip(const std::string& kind, int width, int height, int rate, double seconds, std::string* why);
// The whole file as bytes in a string (for GameRunOptions::File).
std::string FileBytes(const std::string& path);

}  // namespace mbtest
