// The runner's entry point.
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {
void PrintUsage() {
    SecondLogConsole.Output(
        "Usage: morrowbox-runner [-game <path to data.win>] [options]\n"
        "Runs the game data file named by -game, or the \"data.win\" beside the runner.\n");
}
}  // namespace

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    SecondLogConsole.Output("Morrowbox runner\n");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-help") == 0 || std::strcmp(argv[i], "--help") == 0) break;
    }
    PrintUsage();
    SecondLogConsole.Output("Loading games is not available in this build yet.\n");
    return 0;
}
