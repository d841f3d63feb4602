// The high-score built-ins as a game calls them, and the table kept between two runs of a game.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;

// Plays small scripted games that call the high-score built-ins and compares each result with a
// table of expected texts. One test runs three games in turn over the same data directory, so what
// the first one saves is what the later ones read. The other asks for places outside the table and
// looks for the refusal in the log or in a dialog, since either counts as reported.
bool Reported(const mbtest::GameRunResult& r, const std::string& text) {
    return r.Logged(text) || std::any_of(r.dialogs.begin(), r.dialogs.end(), [&](const std::string& d) {
               return d.find(text) != std::string::npos;
           });
}

TEST(HighScoreGame, TheTableKeepsItsOrderAndOutlivesTheRun) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/mbhiscore.XXXXXX";
    const std::string home = mkdtemp(pattern);
    const std::vector<calltable::Call> first = {
        {"", "highscore_name", {N(1)}, "<nobody>"},
        {"", "highscore_value", {N(10)}, "0"},
        {"", "highscore_add", {S("ann"), N(300)}},
        {"", "highscore_add", {S("bob"), N(200)}},
        {"", "highscore_add", {S("cy"), N(200)}},  // equal: below bob
        {"", "highscore_add", {S("low"), N(-4)}},  // below every 0
        {"", "highscore_name", {N(2)}, "bob"},
        {"", "highscore_name", {N(3)}, "cy"},
        {"", "highscore_value", {N(3)}, "200"},
        {"", "highscore_name", {N(4)}, "<nobody>"},
        {"", "draw_highscore", {N(0), N(0), N(200), N(95)}},
    };
    mbtest::ScriptGame game;
    // The same list writes the script and checks the run, so calls and expectations cannot drift
    // apart.
    calltable::Append(game.Create(), first);
    calltable::Check(game.Run(mbtest::GameRunOptions().DataHome(home)), first);

    // The next run starts from the saved table; a table only cleared is not written again.
    const std::vector<calltable::Call> second = {
        {"", "highscore_name", {N(1)}, "ann"},
        {"", "highscore_value", {N(2)}, "200"},
        {"", "highscore_clear", {}},
        {"", "highscore_name", {N(1)}, "<nobody>"},
    };
    mbtest::ScriptGame again;
    calltable::Append(again.Create(), second);
    calltable::Check(again.Run(mbtest::GameRunOptions().NoWindow().DataHome(home)), second);
    // The second run cleared its table without saving, so ann, with 300, must still stand first
    // here.
    const std::vector<calltable::Call> third = {{"", "highscore_name", {N(1)}, "ann"}};
    mbtest::ScriptGame last;
    calltable::Append(last.Create(), third);
    calltable::Check(last.Run(mbtest::GameRunOptions().NoWindow().DataHome(home)), third);
    std::filesystem::remove_all(home);
}

TEST(HighScoreGame, PlacesOutsideTheTableAreRefused) {
    for (const char* name : {"highscore_value", "highscore_name"}) {
        // 0 and 11 lie just outside places 1 to 10, and -3 is negative.
        for (double place : {0.0, 11.0, -3.0}) {
            mbtest::ScriptGame game;
            game.Create().Call("r", name, {N(place)});
            const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
            // The text stops before the number, so its formatting does not matter.
            EXPECT_TRUE(Reported(r, std::string(name) + ": place ")) << name << " " << place;
        }
    }
}

}  // namespace
