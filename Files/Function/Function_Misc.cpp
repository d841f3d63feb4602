#include "Files/Function/Function_Misc.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_String.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kKindMask = 0x00FFFFFF;

void F_ShowDebugMessage(RValue& result, CInstance*, CInstance*, int32_t argumentCount, RValue* args) {
    RValue_SetUndefined(&result);
    if (argumentCount < 1) return;
    if (argumentCount >= 2 && args[0].kind == VALUE_STRING) {
        std::vector<std::string> texts;
        texts.reserve(static_cast<size_t>(argumentCount - 1));
        // Each text is copied: Arg_GetString may hand out scratch memory that the next call reuses.
        for (int32_t i = 1; i < argumentCount; ++i) texts.emplace_back(Arg_GetString(argumentCount, args, i));
        std::vector<const char*> values;
        for (const std::string& t : texts) values.push_back(t.c_str());
        const std::string text = String_FormatPlaceholders(Arg_GetString(argumentCount, args, 0), values);
        DebugOutput_PrintText(text.c_str());
        return;
    }
    DebugOutput_PrintValue(&args[0]);
}

void F_ShowDebugMessageExt(RValue& result, CInstance*, CInstance*, int32_t argumentCount, RValue* args) {
    RValue_SetUndefined(&result);
    if (argumentCount < 1 || (args[0].kind & kKindMask) != VALUE_STRING) {
        ReportRuntimeError("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (argumentCount < 2 || (args[1].kind & kKindMask) != VALUE_ARRAY || args[1].arr == nullptr) {
        ReportRuntimeError("string_build_ext :: argument 1 is not an array");
        return;
    }
    const std::string format = Arg_GetString(argumentCount, args, 0);
    const RefArray* array = args[1].arr;
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(array->length > 0 ? array->length : 0));
    for (int32_t i = 0; i < array->length; ++i) texts.emplace_back(Arg_GetString(1, array->items + i, 0));
    std::vector<const char*> values;
    for (const std::string& t : texts) values.push_back(t.c_str());
    const std::string text = String_FormatPlaceholders(format.c_str(), values);
    DebugOutput_PrintText(text.c_str());
}

}  // namespace

void DebugOutput_PrintText(const char* text) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    if (length <= 1024) {
        SecondLogConsole.Output("%s\n", text);
        return;
    }
    // The log takes lines of bounded size; a long text goes out in pieces, the last one ending it.
    const size_t pieces = (length - 1) / 1023;
    for (size_t i = 0; i < pieces; ++i) SecondLogConsole.Output("%.1023s", text + i * 1023);
    SecondLogConsole.Output("%s\n", text + pieces * 1023);
}

void DebugOutput_PrintValue(const RValue* value) {
    if (value->kind == VALUE_STRING) {
        DebugOutput_PrintText(value->str ? value->str->text : "");
        return;
    }
    char* start = nullptr;
    char* write = nullptr;
    int capacity = 0;
    RValue_AppendText(&write, &start, &capacity, value);
    DebugOutput_PrintText(start ? start : "");
    MemoryManager::Free(start);
}

void Function_Misc_Register() {
    Function_Add("show_debug_message", F_ShowDebugMessage, -1);
    Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2);
}
