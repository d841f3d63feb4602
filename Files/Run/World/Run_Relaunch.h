// Handing the game over to a new runner process of the same executable (game_change): the new
// runner gets the launch parameters as its arguments and its own working folder, and this
// runner ends once the new one is on its way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The arguments of a launch parameter text: split at blanks, with double quotes around an
// argument that holds blanks (the quotes themselves are dropped). Nothing is expanded.
std::vector<std::string> Runner_SplitLaunchParameters(const std::string& parameters);

// The new runner's folder: this process's folder with the given one after it (a separator put
// between them when neither side has one); the current folder alone when none is given.
std::string Runner_RelaunchFolder(const std::string& current, const std::string& workingDirectory);

// How long the old runner waits for the new one's first frame before it goes on with its game.
inline constexpr int kRelaunchFrameWaitMs = 20000;

// Starts the new runner, handing it the shared runner block (whose window state the caller has
// written), and waits for it to take over: false (logged, the game goes on) when it cannot be
// started, ends with a failure, or shows no frame within the time limit; true once it has drawn
// its first frame or ended well, and this runner should end. Once the new runner is started,
// a runner in exclusive full screen gives the display up through leaveFullscreen (may be null).
struct SharedRunnerBlock;
bool Runner_Relaunch(const char* parameters, const char* workingDirectory,
                     void (*leaveFullscreen)(SharedRunnerBlock& block) = nullptr);

// The wait of the hand-over, for the child pid started when the block's present count stood at
// presentsBefore. Without a shared block no present can be seen: a child still running after a
// moment has taken over.
bool Runner_AwaitNewRunner(int pid, int32_t presentsBefore, int frameWaitMs);
