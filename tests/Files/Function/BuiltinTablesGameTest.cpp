// Tables of built-in calls made by a whole game, for families that the other tests reach only
// through the function table: maths, dates, the ds_grid regions and disks, and the asynchronous
// events that game code posts itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

std::vector<std::string> RunTable(const std::vector<calltable::Call>& calls) {
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    return r.lines;
}

// Non-integers show with two decimals, so a result that misses an integer by the last bit shows
// as "1.00"; degree forms multiply by 180 before they divide by pi.
TEST(BuiltinTablesGame, Maths) {
    const double pi = 3.141592653589793;
    RunTable({
        {"", "tan", {N(0)}, "0"},
        {"", "tan", {N(1)}, "1.56"},
        {"", "dtan", {N(45)}, "1.00"},
        {"", "dtan", {N(-45)}, "-1.00"},
        {"", "arctan", {N(1)}, "0.79"},
        {"", "arctan", {N(-2)}, "-1.11"},
        {"", "darctan", {N(1)}, "45"},
        {"", "darctan", {N(-1)}, "-45"},
        {"", "arctan2", {N(1), N(-1)}, "2.36"},
        {"", "arctan2", {N(-1), N(0)}, "-1.57"},
        {"", "arctan2", {N(0), N(1)}, "0"},
        {"", "darccos", {N(0.5)}, "60.00"},
        {"", "darccos", {N(0)}, "90"},
        {"", "darccos", {N(-1)}, "180"},
        // Within the epsilon of 1.
        {"", "darccos", {N(1.000001)}, "0"},
        {"", "exp", {N(0)}, "1"},
        {"", "exp", {N(1)}, "2.72"},
        {"", "exp", {N(-1)}, "0.37"},
        {"", "ln", {N(1)}, "0"},
        {"", "ln", {N(0.5)}, "-0.69"},
        {"", "log10", {N(1000)}, "3"},
        {"", "log10", {N(0.01)}, "-2"},
        {"", "log10", {N(2)}, "0.30"},
        {"", "radtodeg", {N(pi)}, "180"},
        {"", "radtodeg", {N(1)}, "57.30"},
        {"", "radtodeg", {N(-0.5)}, "-28.65"},
    });
}

TEST(BuiltinTablesGame, DatesInUtc) {
    // 10 March 2024 05:30:09 lies 69 days and 5:30:09 into its year.
    RunTable({
        {"", "date_set_timezone", {N(1)}},
        {"d", "date_create_datetime", {N(2024), N(3), N(10), N(5), N(30), N(9)}},
        {"", "date_get_second_of_year", {V("d")}, "5981409"},
        {"", "date_get_minute_of_year", {V("d")}, "99690"},
        {"j", "date_create_datetime", {N(2023), N(1), N(1), N(0), N(1), N(59)}},
        {"", "date_get_second_of_year", {V("j")}, "119"},
        {"", "date_get_minute_of_year", {V("j")}, "1"},
        {"m", "date_inc_minute", {V("d"), N(45)}},
        {"", "date_get_hour", {V("m")}, "6"},
        {"", "date_get_minute", {V("m")}, "15"},
        {"", "date_get_second", {V("m")}, "9"},
        {"m", "date_inc_minute", {V("d"), N(-31)}},
        {"", "date_get_hour", {V("m")}, "4"},
        {"", "date_get_minute", {V("m")}, "59"},
        // A day of minutes carries into the date.
        {"m", "date_inc_minute", {V("d"), N(1440)}},
        {"", "date_get_day", {V("m")}, "11"},
        {"", "date_get_hour", {V("m")}, "5"},
        {"", "date_week_span", {N(10), N(24)}, "2"},
        {"", "date_week_span", {N(24), N(10)}, "2"},
        {"", "date_week_span", {N(0), N(1)}, "0.14"},
        {"", "date_month_span", {N(0), N(365.25)}, "12"},
        {"", "date_month_span", {N(0), N(1)}, "0.03"},
        {"", "date_minute_span", {N(0), N(0.5)}, "720"},
        {"", "date_minute_span", {N(0.3), N(0)}, "432"},
        {"", "date_second_span", {N(1), N(1.25)}, "21600"},
        {"", "date_second_span", {N(0), N(0.1)}, "8640"},
        {"", "date_set_timezone", {N(0)}},
    });
}

TEST(BuiltinTablesGame, GridRegionsAndDisks) {
    RunTable({
        {"g", "ds_grid_create", {N(5), N(5)}},
        {"", "ds_grid_set_region", {V("g"), N(0), N(0), N(4), N(4), N(1)}},
        // Corners in any order; corners outside are cut to the grid.
        {"", "ds_grid_add_region", {V("g"), N(3), N(3), N(1), N(1), N(2)}},
        {"", "ds_grid_get_sum", {V("g"), N(0), N(0), N(4), N(4)}, "43"},
        {"", "ds_grid_multiply_region", {V("g"), N(-5), N(-5), N(1), N(1), N(10)}},
        {"", "ds_grid_get", {V("g"), N(1), N(1)}, "30"},
        {"", "ds_grid_get", {V("g"), N(0), N(1)}, "10"},
        {"", "ds_grid_get", {V("g"), N(2), N(0)}, "1"},
        {"", "ds_grid_get_sum", {V("g"), N(0), N(0), N(4), N(4)}, "97"},
        // Radius 1 takes the centre and its four neighbours.
        {"", "ds_grid_multiply_disk", {V("g"), N(2), N(2), N(1), N(2)}},
        {"", "ds_grid_get", {V("g"), N(2), N(2)}, "6"},
        {"", "ds_grid_get", {V("g"), N(1), N(2)}, "6"},
        {"", "ds_grid_get", {V("g"), N(2), N(3)}, "6"},
        {"", "ds_grid_get", {V("g"), N(3), N(3)}, "3"},
        // Radius 1.5 takes the diagonal neighbours as well: 30, 6, 3 / 6, 6, 6 / 3, 6, 3.
        {"", "ds_grid_get_disk_max", {V("g"), N(2), N(2), N(1.5)}, "30"},
        {"", "ds_grid_get_disk_min", {V("g"), N(2), N(2), N(1.5)}, "3"},
        {"", "ds_grid_get_disk_mean", {V("g"), N(2), N(2), N(1.5)}, "7.67"},
        {"", "ds_grid_get_disk_max", {V("g"), N(2), N(2), N(1)}, "6"},
        {"", "ds_grid_get_disk_min", {V("g"), N(2), N(2), N(0)}, "6"},
        {"", "ds_grid_get_disk_mean", {V("g"), N(20), N(20), N(1)}, "0"},
        {"", "ds_grid_value_disk_exists", {V("g"), N(2), N(2), N(1), N(30)}, "0"},
        {"", "ds_grid_value_disk_exists", {V("g"), N(2), N(2), N(1.5), N(30)}, "1"},
        // Column by column: (1, 3) comes before (3, 1).
        {"", "ds_grid_value_disk_x", {V("g"), N(2), N(2), N(1.5), N(3)}, "1"},
        {"", "ds_grid_value_disk_y", {V("g"), N(2), N(2), N(1.5), N(3)}, "3"},
        {"", "ds_grid_value_disk_x", {V("g"), N(2), N(2), N(1.5), N(99)}, "-1"},
        // A copy takes the source's size and cells.
        {"h", "ds_grid_create", {N(2), N(2)}},
        {"", "ds_grid_copy", {V("h"), V("g")}},
        {"", "ds_grid_width", {V("h")}, "5"},
        {"", "ds_grid_get", {V("h"), N(1), N(1)}, "30"},
        // The source's top-left 2 x 2 (10, 10 / 10, 30) multiplies the copy's bottom-right corner.
        {"", "ds_grid_multiply_grid_region", {V("h"), V("g"), N(0), N(0), N(1), N(1), N(3), N(3)}},
        {"", "ds_grid_get", {V("h"), N(3), N(3)}, "30"},
        {"", "ds_grid_get", {V("h"), N(4), N(3)}, "10"},
        {"", "ds_grid_get", {V("h"), N(4), N(4)}, "30"},
        {"", "ds_grid_get", {V("h"), N(2), N(2)}, "6"},
        {"", "ds_grid_destroy", {V("h")}},
        {"", "ds_exists", {V("h"), N(5)}, "0"},
        {"", "ds_exists", {V("g"), N(5)}, "1"},
        // Within one grid the source is read before it is overwritten: 1, 2, 3, 4 gives 1, 2, 6, 12.
        {"r", "ds_grid_create", {N(4), N(1)}},
        {"", "ds_grid_set", {V("r"), N(0), N(0), N(1)}},
        {"", "ds_grid_set", {V("r"), N(1), N(0), N(2)}},
        {"", "ds_grid_set", {V("r"), N(2), N(0), N(3)}},
        {"", "ds_grid_set", {V("r"), N(3), N(0), N(4)}},
        {"", "ds_grid_multiply_grid_region", {V("r"), V("r"), N(0), N(0), N(2), N(0), N(1), N(0)}},
        {"", "ds_grid_get_sum", {V("r"), N(0), N(0), N(0), N(0)}, "1"},
        {"", "ds_grid_get", {V("r"), N(1), N(0)}, "2"},
        {"", "ds_grid_get", {V("r"), N(2), N(0)}, "6"},
        {"", "ds_grid_get", {V("r"), N(3), N(0)}, "12"},
    });
}

// Events posted by game code run at the next frame's asynchronous phase, after the Step event,
// with async_load naming the map, which is gone afterwards; a subtype that is never performed
// only frees its map.
TEST(BuiltinTablesGame, AsynchronousEventsThatGameCodePosts) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("m", "ds_map_create")
        .Call("", "ds_map_add", {V("m"), S("answer"), N(42)})
        .Call("q", "ds_map_create")
        .Call("", "event_perform_async", {N(63), V("m")})
        .Call("", "event_perform_async", {N(65), V("q")})
        .Say("posted");
    game.Step()
        .Call("a", "ds_exists", {V("m"), N(1)})
        .Call("b", "ds_exists", {V("q"), N(1)})
        .ShowAll({S("step"), V("a"), V("b")});
    for (uint32_t subtype : {63u, 65u})
        game.On(7, subtype)
            .Read("load", "async_load")
            .Read("number", "event_number")
            .Call("v", "ds_map_find_value", {V("load"), S("answer")})
            .ShowAll({S("async"), V("number"), V("v")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(3).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{"> posted", "> step 1 1", "> async 63 42", "> step 0 0", "> step 0 0"}));
}

}  // namespace
