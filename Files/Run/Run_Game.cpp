#include "Files/Run/Run_Game.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int32_t RoomChangeCode = kRoomChange_None;
int32_t CurrentRoomIndex = -1;
int32_t Process_ExitCode = 0;

void Run_PostQuit() {
    // Before the main window exists there is no queue to post to; the room change alone then
    // ends the game.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

void Run_ExitProcess(int32_t code) {
    Process_ExitCode = code;
    std::fflush(nullptr);
    std::exit(code);
}
