/*
 * Lets game code change rooms, ask for the room order, end or restart the game, and save or load
 * it. Each handler reads its arguments, passes them to the room, command, run or save code, and
 * writes any answer as a number. Room arguments share one check against the room table, while
 * buffer arguments are read by their own reference tag. The handlers keep no state of their own.
 * Registration has to run before game code can reach them by name.
 */
#include "Files/Function/Function_Game.h"

#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Room/Room_Commands.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/SaveGame/SaveGame_Main.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

using builtin_values::kRefRoom;

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

// A room argument (a room reference or a plain index) checked against the room table; -1 after
// a refusal that returns.
int32_t RoomArgument(int32_t argc, RValue* args, bool* valid) {
    // A room reference carries its tag above the index: the index is the low 32 bits.
    const int32_t index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefRoom, false));
    *valid = index >= 0 && index < Room_Count();
    // With five rooms the indexes 0 to 4 pass, and 5 or a negative one is reported. The code
    // carries on after the report, which is why validity is also handed back.
    if (!*valid)
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           1, "room", index, Room_Count());
    // The index is returned as read, even after a report, so only *valid tells whether it can be
    // used.
    return index;
}

void F_RoomGoto(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    bool valid = false;
    const int32_t index = RoomArgument(argc, args, &valid);
    Command_RoomGoto(index);
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoNext(); }
void F_RoomRestart(RValue&, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomRestart(); }

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    bool valid = false;
    const int32_t index = RoomArgument(argc, args, &valid);
    // An index that failed the check never reaches Room_Previous; the answer is then -1.
    SetReal(result, valid ? Room_Previous(index) : -1.0);
}

void F_RoomNext(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    bool valid = false;
    const int32_t index = RoomArgument(argc, args, &valid);
    SetReal(result, valid ? Room_Next(index) : -1.0);
}

void F_GameEnd(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Stored before the test below, so game_end(3) called from game-end code still sets the exit
    // code, though it does not issue the command again.
    if (argc >= 1) Run_SetExitCode(Arg_GetInt32(argc, args, 0));
    // Game-end code that calls game_end again changes nothing more.
    if (Run_IsGameEndRunning()) return;
    Command_GameEnd();
    // The code is read back rather than taken from the argument, which may be absent. After
    // game_end(3) the line ends in 3.
    SecondLogConsole.Output("###game_end###%d\n", Run_GetExitCode());
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int32_t, RValue*) { Command_GameRestart(); }

void F_GameSave(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetReal(result, GameSave_ToFile(Arg_GetString(argc, args, 0)) ? 1.0 : 0.0);
}

void F_GameSaveBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // As with rooms, the cast drops the tag and keeps the index in the low 32 bits.
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Buffer, false));
    SetReal(result, GameSave_WriteBuffer(index) ? 1.0 : 0.0);
}

void F_GameLoad(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetReal(result, GameLoad_FromFile(Arg_GetString(argc, args, 0)) ? 1.0 : 0.0);
}

void F_GameLoadBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Buffer, false));
    // The 1 or 0 is the answer of GameLoad_Queue to the request, where F_GameLoad returns that of
    // GameLoad_FromFile.
    SetReal(result, GameLoad_Queue(index) ? 1.0 : 0.0);
}

}  // namespace

void Function_Game_Register() {
    Function_Add("game_save", F_GameSave, 1);
    Function_Add("game_save_buffer", F_GameSaveBuffer, 1);
    Function_Add("game_load", F_GameLoad, 1);
    Function_Add("game_load_buffer", F_GameLoadBuffer, 1);
    Function_Add("room_goto", F_RoomGoto, 1);
    Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
    Function_Add("room_goto_next", F_RoomGotoNext, 0);
    Function_Add("room_restart", F_RoomRestart, 0);
    Function_Add("room_previous", F_RoomPrevious, 1);
    Function_Add("room_next", F_RoomNext, 1);
    // The count is variable because the exit code is optional; F_GameEnd tests argc itself before
    // reading it.
    Function_Add("game_end", F_GameEnd, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("game_restart", F_GameRestart, 0);
}
