#include "Files/Room/Room_Commands.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

bool s_gameEndRunning = false;
// Set once the game-end code of the game data has run: it runs at most once per game.
bool s_gameEndCodeRan = false;

void RunCode(CManagedObject* self, CCode* code) {
    if (code == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    Code_Execute(self, self, code, &result);
    RValue_Free(&result);
}

}  // namespace

bool Run_IsGameEndRunning() { return s_gameEndRunning; }

void Command_RoomGoto(int32_t index) {
    if (RoomChangeCode == kRoomChange_EndAfterError || RoomChangeCode == kRoomChange_EndGame) {
        MainLogConsole.Output("Unable to change room when exiting the game\n");
        return;
    }
    TransitionKind = 0;
    if (Room_Exists(index)) {
        RoomChangeCode = index;
        return;
    }
    // The end is asked for before the report, which raises an error that game code may catch:
    // a room that does not exist must never be left pending.
    RoomChangeCode = kRoomChange_EndAfterError;
    Run_SetFailureExitCode();
    ReportRuntimeError("Unexisting room number: %d", index);
}

namespace {
// The entry before / after r in the room order; no match takes the last candidate of the scan,
// and an order of fewer than two entries gives -1.
int32_t ScanPrevious(int32_t r) {
    RoomTables& rooms = Room_Tables();
    const size_t n = rooms.order.size();
    int32_t candidate = -1;
    for (size_t i = 1; i < n; ++i) {
        candidate = rooms.order[i - 1];
        if (rooms.order[i] == r) break;
    }
    return candidate;
}

int32_t ScanNext(int32_t r) {
    RoomTables& rooms = Room_Tables();
    const size_t n = rooms.order.size();
    int32_t candidate = -1;
    for (size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
        candidate = rooms.order[i + 1];
        if (rooms.order[i] == r) break;
    }
    return candidate;
}

void FailOrder(const char* message) {
    ReportRuntimeError("%s", message);
    RoomChangeCode = kRoomChange_EndAfterError;
    Run_SetFailureExitCode();
}
}  // namespace

void Command_RoomGotoPrevious() {
    RoomTables& rooms = Room_Tables();
    if (!rooms.order.empty() && rooms.order.front() == CurrentRoomIndex) {
        FailOrder("Moving to previous room before the first room.");
        return;
    }
    Command_RoomGoto(ScanPrevious(CurrentRoomIndex));
}

void Command_RoomGotoNext() {
    RoomTables& rooms = Room_Tables();
    if (!rooms.order.empty() && rooms.order.back() == CurrentRoomIndex) {
        FailOrder("Moving to next room after the last room.");
        return;
    }
    Command_RoomGoto(ScanNext(CurrentRoomIndex));
}

void Command_RoomRestart() { Command_RoomGoto(CurrentRoomIndex); }

int32_t Room_Previous(int32_t r) {
    RoomTables& rooms = Room_Tables();
    if (!Room_Exists(r) || rooms.order.empty() || rooms.order.front() == r) return -1;
    return ScanPrevious(r);
}

int32_t Room_Next(int32_t r) {
    RoomTables& rooms = Room_Tables();
    if (!Room_Exists(r) || rooms.order.empty() || rooms.order.back() == r) return -1;
    return ScanNext(r);
}

void Command_GameEnd() {
    if (!s_gameEndCodeRan && GameData_Loaded().kept.kdenIds != nullptr) {
        struct RunningFlag {
            RunningFlag() { s_gameEndRunning = true; }
            ~RunningFlag() { s_gameEndRunning = false; }
        } running;
        s_gameEndCodeRan = true;
        for (uint32_t k = 0; k < GameData_Loaded().kept.kdenCount; ++k) {
            uint32_t index = 0;
            std::memcpy(&index, GameData_Loaded().kept.kdenIds + 4ull * k, 4);
            if (index >= static_cast<uint32_t>(g_CodeTables.codeCount)) continue;
            CCode code(static_cast<int32_t>(index));
            try {
                RunCode(GlobalObject, &code);
            } catch (const XQQELException& e) {
                // Reported like any error of game code left unhandled: the run fails with it.
                VM_ReportUnhandledException(&e.Value());
            }
        }
    }
    s_gameEndCodeRan = true;
    RoomChangeCode = kRoomChange_EndGame;
}

void Command_GameRestart() { RoomChangeCode = kRoomChange_Restart; }

void Run_ResetRoomState() {
    s_gameEndCodeRan = false;
    s_gameEndRunning = false;
    Room_ReleaseCarried();
}
