// The input of a rollback game: which local inputs make up a player's input (each under a label),
// how they are packed into the few bytes that the session carries between players, the per-player
// blocks of the frame being simulated and of the frame before, and the struct that
// rollback_get_input builds from them. Main thread only.
//
// A packed input puts the entries one after another in ascending code order from bit 0; bit n is
// bit (n mod 8) of byte (n div 8), least significant first; a value of w bits goes most
// significant bit first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CManagedObject;

// Input codes: 0 and 6..255 keys, 1..5 mouse buttons, 0x8001.. gamepad buttons and axes, 0xA000..
// mouse positions and the wheel.
constexpr int32_t kRollbackInputAnalogFirst = 0x8007, kRollbackInputAnalogLast = 0x8008;
constexpr int32_t kRollbackInputAxisFirst = 0x8011, kRollbackInputAxisLast = 0x8014;
constexpr int32_t kRollbackInputMouseRoomX = 0xA000, kRollbackInputMouseRoomY = 0xA001;
constexpr int32_t kRollbackInputMouseWindowX = 0xA002, kRollbackInputMouseWindowY = 0xA003;
constexpr int32_t kRollbackInputWheelUp = 0xA004, kRollbackInputWheelDown = 0xA005;
// The most bytes one player's input may take: what a session's input record holds.
constexpr int32_t kRollbackInputMaxBytes = 30;

struct RollbackInputEntry {
    std::string label;
    int32_t code;
};

// The number of significant bits of a value (1 for 0).
int32_t BitWidthOf(uint32_t value);
// How many bits an input code takes in a packed input.
int32_t RollbackInput_CodeWidth(int32_t code);

// The definition (rollback_define_input): DEFINITION's members are labels holding a code or an
// array of codes. Refused with a report, the old definition kept, when it has no members or
// needs more than kRollbackInputMaxBytes bytes.
void RollbackInput_Define(CManagedObject* definition);
// A player's mock entries (rollback_define_mock_input): labels holding one code each.
void RollbackInput_DefineMock(int32_t player, CManagedObject* definition);
// The default definition when none was given: w a s d z x c, space and the arrow keys.
void RollbackInput_SetDefault();
const std::vector<RollbackInputEntry>& RollbackInput_Entries();
// Bytes of one player's input.
int32_t RollbackInput_Size();

// Sizes every block for that many players.
void RollbackInput_Allocate(int32_t players);
int32_t RollbackInput_PlayerCount();
// Packs the local devices' state into the local block; its bytes and size.
const uint8_t* RollbackInput_PackLocal(int32_t* size);
// The flat blocks: every player's input one after another, of the frame simulated now (the
// session writes it) and of the frame before (kept in the saved state).
uint8_t* RollbackInput_FlatCurrent(int32_t* size);
uint8_t* RollbackInput_FlatPrevious(int32_t* size);
// Hands the flat current block to the per-player blocks and makes it the previous one.
void RollbackInput_Distribute();
// The struct rollback_get_input returns for the player (a report and an empty struct for a
// player out of range); with mock set the player's mock entries are read from the local devices.
CManagedObject* RollbackInput_BuildStruct(int32_t player, bool mock);
// The session is gone: mock entries and per-player blocks go; the definition stays.
void RollbackInput_Reset();
// The game ended: the definition goes too.
void RollbackInput_Forget();
