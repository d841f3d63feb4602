/*
 * Turns the frames that VM_VisitCallStack hands out into text, either as one block for the caller
 * or as a separate text for each call of a callback. Both forms pass their StringBuilder through
 * the visitor's userData pointer and write each frame with AppendFrame. The builder is freed
 * before returning, so the block is a copy and a callback's text does not outlast its call.
 */
#include "Files/Code/Interpreter/VM_CallStack.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Values/Code_StringBuilder.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"

namespace {

void AppendFrame(StringBuilder* out, const VMStackEntry& entry, bool withLine) {
    if (entry.name != nullptr) StringBuilder_Append(out, entry.name);
    if (!withLine) return;
    char number[16];
    std::snprintf(number, sizeof number, ":%d", static_cast<int>(entry.line));
    StringBuilder_Append(out, number);
}

struct FramesWalk {
    int32_t left;
    int32_t given;
    void (*take)(void*, const char*);
    void* userData;
    StringBuilder text;
};

}  // namespace

char* VM_GetCallStackText() {
    StringBuilder text;
    StringBuilder_Init(&text);
    VM_VisitCallStack(
        [](void* userData, const VMStackEntry& entry) {
            StringBuilder* out = static_cast<StringBuilder*>(userData);
            AppendFrame(out, entry, true);
            StringBuilder_Append(out, "\n");
        },
        &text);
    const char* body = text.length > 0 ? StringBuilder_CStr(&text) : "allocated_outside_vm:-1";
    size_t n = std::strlen(body);
    char* result = static_cast<char*>(MemoryManager::AllocChecked(n + 1, __FILE__, __LINE__, false));
    std::memcpy(result, body, n + 1);
    StringBuilder_Free(&text);
    return result;
}

int32_t VM_GetCallStackFrames(int32_t depth, void (*take)(void* userData, const char* text), void* userData) {
    FramesWalk walk{depth, 0, take, userData, {}};
    if (depth < 1) return 0;
    StringBuilder_Init(&walk.text);
    VM_VisitCallStack(
        [](void* data, const VMStackEntry& entry) {
            FramesWalk* w = static_cast<FramesWalk*>(data);
            // The visitor's callback returns nothing and so cannot stop the walk: frames beyond
            // the depth are still visited, and skipped here.
            if (w->left <= 0) return;
            --w->left;
            ++w->given;
            // One builder serves every frame. The terminator is reset by hand so that a frame that
            // appends nothing does not show the previous frame's text.
            w->text.length = 0;
            if (w->text.data != nullptr) w->text.data[0] = '\0';
            // Frames whose code has no line information show the bare name.
            AppendFrame(&w->text, entry, entry.sourceLine != nullptr);
            w->take(w->userData, StringBuilder_CStr(&w->text));
        },
        &walk);
    StringBuilder_Free(&walk.text);
    return walk.given;
}
