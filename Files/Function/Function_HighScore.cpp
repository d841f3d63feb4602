// The high-score built-ins over the table of the save area: clear, add, read and draw.
#include <cstdio>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Font/Font_Draw.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/HighScore.h"

namespace {

// Both instance parameters stay unnamed because no built-in here depends on which instance calls
// it; n is the argument count and a the argument array.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

// The place argument, or 0 after the error for one outside the table.
int32_t PlaceArgument(int32_t n, RValue* a, const char* function) {
    // Places count from 1, so 0 is free to mean "refused" and callers need only test for a
    // positive place.
    const int32_t place = Arg_GetInt32(n, a, 0);
    if (place >= 1 && place <= HIGHSCORE_ENTRIES) return place;
    ReportRuntimeError("%s: place %d is outside the table (1 to %d)", function, place, HIGHSCORE_ENTRIES);
    return 0;
}

MB_BUILTIN(F_HighscoreClear) {
    (void)result, (void)n, (void)a;
    HighScore_Reset();
}

MB_BUILTIN(F_HighscoreAdd) {
    (void)result;
    HighScore_Add(Arg_GetString(n, a, 0), Arg_GetInt32(n, a, 1));
}

MB_BUILTIN(F_HighscoreValue) {
    const int32_t place = PlaceArgument(n, a, "highscore_value");
    // A refused place leaves the result as it was on entry, because nothing is stored after the
    // error.
    if (place > 0) RValue_SetReal(&result, HighScore_GetScore(place));
}

MB_BUILTIN(F_HighscoreName) {
    const int32_t place = PlaceArgument(n, a, "highscore_name");
    if (place <= 0) return;
    const char* name = HighScore_GetName(place);
    RValue_SetString(&result, name != nullptr ? name : "");
}

MB_BUILTIN(F_DrawHighscore) {
    (void)result;
    const int32_t x1 = Arg_GetInt32(n, a, 0), y1 = Arg_GetInt32(n, a, 1);
    const int32_t x2 = Arg_GetInt32(n, a, 2), y2 = Arg_GetInt32(n, a, 3);
    // Whole-pixel rows: the division drops the remainder, which stays empty below the last row. A
    // height smaller than HIGHSCORE_ENTRIES gives 0, and all rows then land on y1.
    const int32_t row = (y2 - y1) / HIGHSCORE_ENTRIES;
    for (int32_t place = 1; place <= HIGHSCORE_ENTRIES; ++place) {
        const float y = static_cast<float>(y1 + (place - 1) * row);
        const char* name = HighScore_GetName(place);
        Text_Draw(static_cast<float>(x1), y, name != nullptr ? name : "", -1, -1);
        char score[16];
        std::snprintf(score, sizeof score, "%d", HighScore_GetScore(place));
        // Right-aligned by measuring the text first: with x2 = 300 and a score 40 wide, drawing
        // starts at 260.
        Text_Draw(static_cast<float>(x2 - Text_Width(score, -1)), y, score, -1, -1);
    }
}

}  // namespace

void Function_HighScore_Register() {
    Function_Add("highscore_clear", F_HighscoreClear, 0);
    Function_Add("highscore_add", F_HighscoreAdd, 2);
    Function_Add("highscore_value", F_HighscoreValue, 1);
    Function_Add("highscore_name", F_HighscoreName, 1);
    Function_Add("draw_highscore", F_DrawHighscore, 4);
}
