// The overlay's windows: FPS and console (the "Log" window) here, the monitoring windows in
// Overlay_Monitors, the game's own views in DebugViews.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Values/RValue.h"

class DebugWindow;

// The six windows in menu order: FPS, Log, Audio, Memory, Texture, DebugView.
std::vector<std::unique_ptr<DebugWindow>> DebugOverlay_MakeWindows();
std::unique_ptr<DebugWindow> DebugOverlay_MakeAudioWindow();
std::unique_ptr<DebugWindow> DebugOverlay_MakeMemoryWindow();
std::unique_ptr<DebugWindow> DebugOverlay_MakeTextureWindow();

// The printed form of a value ("unset" for an unset one).
std::string DebugOverlay_ValueText(const RValue& value);

// The console's command line: its arguments, the value of one, and the command run (its
// output goes to the log).
std::vector<std::string> Console_SplitArguments(const char* line);
void Console_ParseArgument(const std::string& text, RValue* out);
void Console_Execute(const std::vector<std::string>& arguments);
// The log's lines for a value that a command threw: its message, then each entry of its stack.
std::string Console_ExceptionText(const RValue& thrown);
// Candidates for completing the word, in the order the list shows them.
std::vector<std::string> Console_BuildCandidates(const std::string& word);

// How asset names become references: handed down by the built-ins' registration.
using ConsoleAssetLookup = bool (*)(const char* name, RValue* out);
void Console_SetAssetLookup(ConsoleAssetLookup lookup);
