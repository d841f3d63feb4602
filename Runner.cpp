// The runner's entry point: everything else is in the library, so that tests can run whole games
// in their own process.
#include "Files/Runner/Morrowbox.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

int main(int argc, char** argv) {
    Thread_MarkMain();
    MemoryManager::Init();
    return Runner_Main(argc, argv);
}
