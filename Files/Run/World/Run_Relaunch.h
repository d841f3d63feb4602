// Handing the game over to a new runner process of the same executable (game_change): the new
// runner gets the launch parameters as its arguments and its own working folder, and this
// runner ends once the new one is on its way.
#pragma once

#include <string>
#include <vector>

// The arguments of a launch parameter text: split at blanks, with double quotes around an
// argument that holds blanks (the quotes themselves are dropped). Nothing is expanded.
std::vector<std::string> Runner_SplitLaunchParameters(const std::string& parameters);

// The new runner's folder: this process's folder with the given one after it (a separator put
// between them when neither side has one); the current folder alone when none is given.
std::string Runner_RelaunchFolder(const std::string& current, const std::string& workingDirectory);

// Starts the new runner and watches it for a moment: false (logged, the game goes on) when it
// cannot be started or ends at once with a failure; true when it runs, and this runner should end.
bool Runner_Relaunch(const char* parameters, const char* workingDirectory);
