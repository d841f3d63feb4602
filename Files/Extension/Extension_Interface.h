// The runner interface handed to native extensions: a table of runner functions in the slot order
// of the public header (include/morrowbox/XQRunnerInterface.h), filled afresh for every library
// initialisation, and the four functions handed to "RegisterCallbacks" entries.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"
#include "Files/Support/Support_Async.h"
#define XQ_RUNNER_VALUE_DEFINED
#include "include/morrowbox/XQRunnerInterface.h"

// Fills every slot of the table.
void Extension_FillInterface(XQRunnerInterface* table);

// What a "RegisterCallbacks" entry is called with (the functions of slots 45, 47, 48 and 49).
struct ExtensionCallbacks {
    XQPostAsyncEventFn postAsyncEvent;
    XQCreateDsMapFn createDsMap;
    XQDsMapAddRealFn dsMapAddReal;
    XQDsMapAddStringFn dsMapAddString;
};
ExtensionCallbacks Extension_Callbacks();

// Sprites from web addresses belong to the built-ins: they hand down how a download into a new
// sprite starts, completes and is cleaned up (slots 36 to 38). Until then the slots refuse.
struct ExtensionSpriteDownload {
    // A new empty sprite (its index through sprite) and the context of its download.
    void* (*begin)(int32_t* sprite, int32_t xOrigin, int32_t yOrigin, int32_t frames, int32_t flags) = nullptr;
    AsyncEventCallback complete = nullptr;
    AsyncCleanupCallback cleanup = nullptr;
};
void Extension_SetSpriteDownload(const ExtensionSpriteDownload& download);
