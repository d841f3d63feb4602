// The game's code as the debugger sees it, sent on request: code entries, objects with their
// event handlers, scripts with their bytecode ranges, built-in function and global variable
// names, rooms with their creation code and that of their placed instances, and timelines. The
// debugger sets breakpoints at the addresses it finds here.
#pragma once

#include <cstdint>

#include "Files/Debug/Run/Debug_Packets.h"

// The instance creation-code names of the debug-information file: its INST chunk, a u32 count
// and then per name a u32 offset from the start of the file to a zero-terminated name (0: none).
struct DebugInstanceNames {
    const uint8_t* image = nullptr;  // the whole file
    size_t size = 0;
    const uint8_t* inst = nullptr;   // the chunk's payload
    uint32_t instLength = 0;
    // The k-th name, or null when there is none (or it would lie outside the file).
    const char* Name(uint32_t k) const;
};

// Tags of the sections, four letters read as a big-endian number.
constexpr uint32_t kDebugTag_Version = 0x5645525Fu;    // VER_
constexpr uint32_t kDebugTag_Code = 0x434F4445u;       // CODE
constexpr uint32_t kDebugTag_Objects = 0x4F424A5Fu;    // OBJ_
constexpr uint32_t kDebugTag_Scripts = 0x53435254u;    // SCRT
constexpr uint32_t kDebugTag_Functions = 0x46554E43u;  // FUNC
constexpr uint32_t kDebugTag_RoomCode = 0x43434F44u;   // CCOD
constexpr uint32_t kDebugTag_Timelines = 0x544D4C4Eu;  // TMLN
constexpr uint32_t kDebugGameDataVersion = 18;

// The whole reply to command 2, header included. Also records the first variable slot id that
// the names sent do not cover (g_DebugKnownNamesLimit).
void Debug_WriteGameData(DebugWriter& w, const DebugInstanceNames& names);

void Debug_WriteCode(DebugWriter& w);
void Debug_WriteObjects(DebugWriter& w);
void Debug_WriteScripts(DebugWriter& w);
void Debug_WriteFunctions(DebugWriter& w);
void Debug_WriteRoomCode(DebugWriter& w, const DebugInstanceNames& names);
void Debug_WriteTimelines(DebugWriter& w);
