// The glue between Dear ImGui and the runner: the platform side (display size, frame time,
// mouse, keys and typed characters from the runner's own input state), the renderer side (the
// font atlas as a runner texture, ImGui's draw lists turned into the runner's vertex batch) and
// the log text that the console window shows.
#pragma once

#include <cstdint>
#include <mutex>

struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

// Creates the ImGui context once per process, with the dark style and both backends, and starts
// collecting log lines. Later calls do nothing.
void DebugOverlay_InitImGui();
bool DebugOverlay_ImGuiReady();

// Feeds ImGui the frame's window size, time, mouse and keys, scaled down by the overlay scale.
void ImGui_ImplKD_NewFrame();
// One typed character for ImGui (ignored before the context exists).
void ImGui_ImplKD_AddInputCharacter(uint32_t code);

// The renderer: the font texture is made when missing; draw data goes through the batch.
void ImGui_ImplKdGfx_NewFrame();
void ImGui_ImplKdGfx_CreateFontsTexture();
void ImGui_ImplKdGfx_InvalidateFontsTexture();
void ImGui_ImplKdGfx_RenderDrawData(ImDrawData* drawData);

// The screen state the overlay draws in: window pixels, origin top left, no culling, depth
// test or fog, blending on. The render states are kept and given back by the end.
void DebugOverlay_BeginScreenState();
void DebugOverlay_EndScreenState();

// The log text (at most about 10 KB, whole lines), fed by every logged line from any thread.
void DebugOverlay_AppendLog(const char* text);
std::mutex& DebugOverlay_TextMutex();
// Under the mutex only.
const char* DebugOverlay_LogText();
void DebugOverlay_ClearLog();
