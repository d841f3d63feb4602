// ini_* built-ins: one ini document open at a time, written back to the save area when it is
// closed or replaced after a change.
#include <cstdio>
#include <string>

#include "Files/IO/Base/IniFile.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_FileInternal.h"
#include "Platform/MemoryManager.h"

namespace {

// Owned here, and null whenever no document is open. Every built-in that replaces or ends the
// document goes through CloseDocument, so changes are written before the object is deleted.
IniFile* g_ini = nullptr;

// The text of the open document (written to its file when it changed); null without one.
char* CloseDocument() {
    // The returned text belongs to the caller, who must release it with MemoryManager::Free. The
    // document has to produce its text before it is deleted, and g_ini is cleared so that later
    // calls see no document.
    if (g_ini == nullptr) return nullptr;
    char* text = g_ini->WriteToText();
    delete g_ini;
    g_ini = nullptr;
    return text;
}

// Opens nothing: it tests that a document is there and reports the given message when none is.
// Callers must leave g_ini alone when it returns false.
bool Open(const char* error) {
    if (g_ini != nullptr) return true;
    ReportRuntimeError("%s", error);
    return false;
}

constexpr const char* kRead = "Trying to read from undefined INI file";
constexpr const char* kWrite = "Trying to write to undefined INI file";
constexpr const char* kChange = "Trying to change undefined INI file";

void F_IniOpen(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string name = Arg_GetString(argc, args, 0);
    // An empty name returns before the close, so a document that is already open stays open with
    // its changes.
    if (name.empty()) return;
    // The old document is written out before the new one is constructed, so opening the same name
    // again comes after its pending changes have reached the file.
    MemoryManager::Free(CloseDocument());
    g_ini = new IniFile(name.c_str());
}

void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string text = Arg_GetString(argc, args, 0);
    // Unlike ini_open, empty text is accepted and still replaces the open document.
    MemoryManager::Free(CloseDocument());
    g_ini = IniFile::FromText(text.c_str());
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    char* text = CloseDocument();
    // Without an open document the result is an empty string and no error is reported. The text is
    // released only after the result has been set from it.
    RValue_SetString(&result, text ? text : "");
    MemoryManager::Free(text);
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const IniKey* key = nullptr;
    // A missing document and a missing key both leave key null, so either way the third argument
    // becomes the result.
    if (Open(kRead)) key = g_ini->FindKey(Arg_GetString(argc, args, 0), Arg_GetString(argc, args, 1));
    RValue_SetString(&result, key ? key->value.c_str() : Arg_GetString(argc, args, 2));
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The default goes in first, so a missing document, section or key needs no further handling;
    // only a key that is found overwrites it.
    RValue_SetReal(&result, Arg_GetReal(argc, args, 2));
    if (!Open(kRead)) return;
    const std::string section = Arg_GetString(argc, args, 0);
    if (const IniKey* key = g_ini->FindKey(section.c_str(), Arg_GetString(argc, args, 1)))
        RValue_SetReal(&result, Text_StrToD(key->value.c_str(), nullptr));
}

void F_IniWriteString(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Open(kWrite)) return;
    const std::string section = Arg_GetString(argc, args, 0);
    const std::string key = Arg_GetString(argc, args, 1);
    g_ini->WriteString(section.c_str(), key.c_str(), Arg_GetString(argc, args, 2));
}

void F_IniWriteReal(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Open(kWrite)) return;
    const std::string section = Arg_GetString(argc, args, 0);
    const std::string key = Arg_GetString(argc, args, 1);
    // The largest doubles have over 300 digits before the point: the whole number is written.
    char text[400];
    // %f keeps six decimals: 0.5 is stored as 0.500000, while 0.0000001 becomes 0.000000 and reads
    // back as 0.
    std::snprintf(text, sizeof text, "%f", Arg_GetReal(argc, args, 2));
    g_ini->WriteString(section.c_str(), key.c_str(), text);
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The answer is 0 before the document is checked, so asking without one gives "no" as well as
    // the error.
    RValue_SetReal(&result, 0);
    if (!Open(kRead)) return;
    const std::string section = Arg_GetString(argc, args, 0);
    RValue_SetReal(&result, g_ini->FindKey(section.c_str(), Arg_GetString(argc, args, 1)) ? 1 : 0);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    if (Open(kRead)) RValue_SetReal(&result, g_ini->FindSection(Arg_GetString(argc, args, 0)) ? 1 : 0);
}

void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!Open(kChange)) return;
    const std::string section = Arg_GetString(argc, args, 0);
    g_ini->DeleteKey(section.c_str(), Arg_GetString(argc, args, 1));
}

void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (Open(kChange)) g_ini->DeleteSection(Arg_GetString(argc, args, 0));
}

}  // namespace

// Gives a document that game code left open the same write-back as ini_close, and drops the text
// since no caller wants it.
void Ini_CloseOpen() { MemoryManager::Free(CloseDocument()); }

void Ini_Register() {
    Function_Add("ini_open_from_string", F_IniOpenFromString, 1);
    Function_Add("ini_open", F_IniOpen, 1);
    Function_Add("ini_close", F_IniClose, 0);
    Function_Add("ini_read_string", F_IniReadString, 3);
    Function_Add("ini_read_real", F_IniReadReal, 3);
    Function_Add("ini_write_string", F_IniWriteString, 3);
    Function_Add("ini_write_real", F_IniWriteReal, 3);
    Function_Add("ini_key_exists", F_IniKeyExists, 2);
    Function_Add("ini_section_exists", F_IniSectionExists, 1);
    Function_Add("ini_key_delete", F_IniKeyDelete, 2);
    Function_Add("ini_section_delete", F_IniSectionDelete, 1);
}
