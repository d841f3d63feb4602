// One script: a named, callable unit of game code.
#pragma once

#include <atomic>
#include <cstdint>

class CCode;
class CManagedObject;
struct CompiledCodeEntry;
struct ObjectClass;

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
    // The class of the objects `new` of this script makes, named after it, once one was made:
    // naming each of them then takes no look-up. Any thread may set it, always to the same record.
    std::atomic<const ObjectClass*> builtClass;
};
