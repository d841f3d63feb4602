// The user's locale, for text that must follow it (letter case, dates) while the process itself
// stays in "C".
#pragma once

#include <locale.h>

// The locale the environment chooses (LC_ALL, LC_CTYPE, LC_TIME, LANG), else "C"; (locale_t)0
// only when not even "C" can be made. Each thread keeps its own and makes it again only when
// those variables change: making one reads the locale's files, which takes milliseconds, far
// too slow for a call a game makes every frame. Valid on the calling thread until its next call.
locale_t Host_UserLocale();
