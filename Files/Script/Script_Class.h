// One script: a named, callable unit of game code.
#pragma once

#include <cstdint>

class CCode;
class CManagedObject;
struct CompiledCodeEntry;

class CScript {
public:
    explicit CScript(const char* name);
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    CCode* code;                                 // owned; null until the scripts are prepared
    const CompiledCodeEntry* compiledFunction;   // games whose code is native; else null
    CManagedObject* statics;                     // made on first use
    int32_t codeIndex;                           // bit 31 marks a constructor
    char* ownedText;                             // games without a code chunk: the record's second text
    const char* name;                            // points into the game data
};
