/*
 * Sets up a script with nothing attached but its name, and on destruction frees its code and its
 * second text, the two things it owns.
 */
#include "Files/Code/Interpreter/Script_Class.h"

#include "Files/Code/Interpreter/Code_Main.h"
#include "Platform/MemoryManager.h"

CScript::CScript(const char* scriptName)
    : code(nullptr), compiledFunction(nullptr), statics(nullptr), codeIndex(-1), ownedText(nullptr),
      name(scriptName),
      builtClass(nullptr) {}

CScript::~CScript() {
    delete code;
    code = nullptr;
    compiledFunction = nullptr;
    statics = nullptr;
    if (ownedText != nullptr) MemoryManager::Free(ownedText);
    ownedText = nullptr;
    name = nullptr;
}
