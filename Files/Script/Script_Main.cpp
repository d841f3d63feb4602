/*
 * Keeps the script table and looks scripts up in it by index or by exact name.
 */
#include "Files/Script/Script_Main.h"

#include <cstring>

int32_t Script_Main_number = 0;
CScript** Script_Main_items = nullptr;
char** Script_Main_names = nullptr;

int32_t Script_Count() { return Script_Main_number; }

bool Script_Exists(int32_t index) {
    // 100003 and 3 both name slot 3, so callers may pass a function index or a plain slot number.
    if (index >= 100000) index -= 100000;
    return index >= 0 && index < Script_Main_number && Script_Main_items && Script_Main_items[index];
}

int32_t Script_Find(const char* name) {
    if (!name || !Script_Main_names || !Script_Main_items) return -1;
    for (int32_t i = Script_Main_number - 1; i >= 0; --i) {
        if (!Script_Main_items[i] || !Script_Main_names[i]) continue;
        if (std::strcmp(Script_Main_names[i], name) == 0) return i;
    }
    return -1;
}
