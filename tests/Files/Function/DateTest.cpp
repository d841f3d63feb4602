// Dates: conversions, fields in UTC and in a local zone with summer time (against Python's time
// module under the same TZ), calendar arithmetic and the date texts.
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Function/Function_Date.h"
#include "PythonReference.h"
#include "support/LoadProof.h"

namespace {

using namespace fntest;

// Checks the date built-ins by calling them by name and comparing their results as text or raw
// numbers. Date values are days as doubles, with 1970 falling on day 25569, and the zone is picked
// through date_set_timezone, 1 for UTC and 0 for local. Each test sets that mode before it makes a
// date, because the same fields give another moment in another zone. The fixture saves TZ before a
// test and puts it back afterwards, since the environment and the C library's zone are shared by
// the whole process.
class DateTest : public BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        const char* tz = std::getenv("TZ");
        // A copy is kept because a later setenv may invalidate the pointer getenv returned; the
        // null check matters because std::string can't be built from a null pointer.
        savedTz = tz ? tz : "";
        // Kept apart from the text so that TearDown can tell an unset TZ from an empty one, which
        // mean different zones to the C library.
        hadTz = tz != nullptr;
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library may go on using the zone it read earlier until tzset reads TZ again, so
        // this follows the restore.
        tzset();
        Call("date_set_timezone", {0});
        BuiltinFixture::TearDown();
    }
    void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string savedTz;
    bool hadTz = false;
};

TEST_F(DateTest, CreationAndFieldsInUtc) {
    Call("date_set_timezone", {1});
    EXPECT_EQ(S("date_get_timezone"), "1");
    // The moment is second 0 of 1970, yet the value carries half a second more. The comparison is
    // exact, so the expected number must be built from the same doubles.
    EXPECT_EQ(Call("date_create_datetime", {1970, 1, 1, 0, 0, 0}).v.val, 0.5 / 86400 + 25569);
    // 7 January 2024 is a Sunday, hence weekday 0. Its hour of the year is 6 full days * 24 + 5 =
    // 149.
    const Value d = Call("date_create_datetime", {2024, 1, 7, 5, 30, 9});
    const struct {
        const char* fn;
        const char* expected;
    } fields[] = {
        {"date_get_year", "2024"},         {"date_get_month", "1"},          {"date_get_day", "7"},
        {"date_get_hour", "5"},            {"date_get_minute", "30"},        {"date_get_second", "9"},
        {"date_get_weekday", "0"},         {"date_get_week", "1"},           {"date_get_day_of_year", "7"},
        {"date_get_hour_of_year", "149"},  {"date_days_in_month", "31"},     {"date_days_in_year", "366"},
        {"date_leap_year", "1"},
    };
    for (const auto& f : fields) EXPECT_EQ(S(f.fn, {d}), f.expected) << f.fn;
    // Together with the table this pins the week boundary: day 7 of the year is in week 1, day 6
    // still in week 0.
    EXPECT_EQ(S("date_get_week", {Call("date_create_datetime", {2023, 1, 6, 0, 0, 0})}), "0");
    // The time alone is a date on day 25569: 05:30:09 is about 0.229 of a day, so the result lies
    // strictly inside that day.
    const double timeOf = Call("date_time_of", {d}).v.val;
    EXPECT_TRUE(timeOf > 25569 && timeOf < 25570);
    EXPECT_EQ(S("date_get_hour", {Call("date_date_of", {d})}), "0");
}

TEST_F(DateTest, ValidationArithmeticAndComparisons) {
    Call("date_set_timezone", {1});
    EXPECT_EQ(S("date_valid_datetime", {2024, 2, 29, 0, 0, 0}), "1");
    // 2023 has no 29 February; the next two cases refuse a year before 1970 and an hour past 23.
    EXPECT_EQ(S("date_valid_datetime", {2023, 2, 29, 0, 0, 0}), "0");
    EXPECT_EQ(S("date_valid_datetime", {1969, 1, 1, 0, 0, 0}), "0");
    EXPECT_EQ(S("date_valid_datetime", {2023, 1, 1, 24, 0, 0}), "0");
    const Value jan31 = Call("date_create_datetime", {2023, 1, 31, 12, 0, 0});
    // The month is raised and the day left as it is, so 31 February 2023 runs over: February has
    // 28 days, and the 3 left over give 3 March.
    const Value march = Call("date_inc_month", {jan31, 1});
    EXPECT_EQ(S("date_get_month", {march}), "3");
    EXPECT_EQ(S("date_get_day", {march}), "3");
    EXPECT_EQ(S("date_get_year", {Call("date_inc_year", {jan31, 2})}), "2025");
    // Overflow carries here too: 31 January + 7 days is 7 February, and below 12:00 + 13 hours is
    // 01:00 the next day.
    EXPECT_EQ(S("date_get_day", {Call("date_inc_week", {jan31, 1})}), "7");
    EXPECT_EQ(S("date_get_hour", {Call("date_inc_hour", {jan31, 13})}), "1");
    // Thirty seconds later on the same day, so the full and time comparisons differ while the date
    // comparison gives 0. The sign follows the first argument: 1 when it is the later one.
    const Value later = Call("date_inc_second", {jan31, 30});
    EXPECT_EQ(S("date_compare_datetime", {later, jan31}), "1");
    EXPECT_EQ(S("date_compare_date", {later, jan31}), "0");
    EXPECT_EQ(S("date_compare_time", {jan31, later}), "-1");
    EXPECT_EQ(S("date_day_span", {0, 1.5}), "1.5");
    EXPECT_EQ(S("date_year_span", {0, 365.25}), "1");
    // Spans ignore the order of their arguments: 2 to 1 gives 24 hours, not -24.
    EXPECT_EQ(S("date_hour_span", {2, 1}), "24");
    EXPECT_EQ(S("date_get_year", {1e300}), "-1");  // no calendar reaches it
    EXPECT_EQ(S("date_date_string", {1e300}), "'invalid time'");
    const Value now = Call("date_current_datetime");
    EXPECT_EQ(S("date_is_today", {now}), "1");
    EXPECT_EQ(S("date_is_today", {Call("date_inc_day", {now, 1})}), "0");
}

TEST_F(DateTest, FieldsAgreeWithPythonInUtcAndInALocalZone) {
    std::mt19937 random(5);
    // Around the change to and from summer time (times that exist once), and random ones up to 2100.
    std::vector<int64_t> seconds = {1710054000, 1710057600, 1699167600, 0, 951782400};
    // The fixed seed gives the same times on each run. The bound is the first second of 2100 in
    // UTC, past what a signed 32-bit count can hold, hence int64_t.
    for (int i = 0; i < 150; ++i) seconds.push_back(static_cast<int64_t>(random() % 4102444800u));
    std::string input;
    for (int64_t s : seconds) input += std::to_string(s) + "\n";
    // Python's own zone rules (zoneinfo), not the C library's.
    const char* program =
        "import sys\n"
        "from datetime import datetime, timezone\n"
        "from zoneinfo import ZoneInfo\n"
        "zone = timezone.utc if sys.argv[1] == 'utc' else ZoneInfo('America/New_York')\n"
        "for line in sys.stdin:\n"
        "    t = datetime.fromtimestamp(int(line), zone)\n"
        "    back = int(datetime(t.year, t.month, t.day, t.hour, t.minute, t.second, tzinfo=zone).timestamp())\n"
        "    print(t.year, t.month, t.day, t.hour, t.minute, t.second, (t.weekday() + 1) % 7,\n"
        "          t.timetuple().tm_yday, back)\n";
    for (const char* zone : {"utc", "local"}) {
        SCOPED_TRACE(zone);
        const bool utc = std::string(zone) == "utc";
        // New York is set in the UTC pass as well, so a field that wrongly followed the local zone
        // would differ from Python's.
        Zone("America/New_York");
        Call("date_set_timezone", {utc ? 1 : 0});
        std::vector<std::string> ours;
        for (int64_t s : seconds) {
            const Value d = Date_FromSeconds(s);
            std::string line;
            for (const char* fn : {"date_get_year", "date_get_month", "date_get_day", "date_get_hour", "date_get_minute",
                                   "date_get_second", "date_get_weekday"})
                line += S(fn, {d}) + " ";
            // The cast makes std::to_string write "7" rather than "7.000000", as Python prints its
            // integer.
            line += std::to_string(static_cast<int>(Call("date_get_day_of_year", {d}).v.val)) + " ";
            // Going back from fields to seconds has one answer only for wall times that occur
            // once. 1699167600, for example, is 02:00 in New York, just after the repeated hour
            // ends.
            const Value rebuilt = Call("date_create_datetime",
                                       {Call("date_get_year", {d}), Call("date_get_month", {d}), Call("date_get_day", {d}),
                                        Call("date_get_hour", {d}), Call("date_get_minute", {d}), Call("date_get_second", {d})});
            line += std::to_string(Date_ToSeconds(rebuilt.v.val));
            ours.push_back(line);
        }
        // The script's arguments are set by a prefix to its text, so sys.argv[1] names the zone.
        // Each output line holds nine numbers parted by single spaces, the form built above.
        const std::vector<std::string> theirs =
            RunPython("import sys\nsys.argv = ['', '" + std::string(zone) + "']\n" + program, input);
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(DateTest, TextsUseTheUsersLocale) {
    Call("date_set_timezone", {1});
    // LC_ALL outranks the other locale variables, so the expected texts don't depend on the
    // machine's settings.
    setenv("LC_ALL", "C", 1);
    const Value d = Call("date_create_datetime", {2024, 3, 9, 14, 5, 6});
    // The day is padded to two columns, which is why two spaces stand before the 9.
    EXPECT_EQ(S("date_datetime_string", {d}), "'Sat Mar  9 14:05:06 2024'");
    EXPECT_EQ(S("date_date_string", {d}), "'03/09/24'");
    EXPECT_EQ(S("date_time_string", {d}), "'14:05:06'");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(S("date_time_string", {d}), "'14:05:06'");
    unsetenv("LC_ALL");
}

// A game may show the date every frame: each text once took milliseconds of work to read the
// locale (measured in this thread's processor time, which load does not stretch).
TEST_F(DateTest, TextsStayCheapWhenAskedOften) {
    Call("date_set_timezone", {1});
    setenv("LC_ALL", "C", 1);
    const Value d = Call("date_create_datetime", {2024, 3, 9, 14, 5, 6});
    setenv("LC_ALL", "C.UTF-8", 1);  // a locale read from files, unlike "C"
    const double start = mbtest::ThreadCpuSeconds();
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(S("date_time_string", {d}), "'14:05:06'");
    // 2 seconds over 5000 calls allows 0.4 ms each; at even 1 ms a call the loop would take 5
    // seconds and fail.
    EXPECT_LT(mbtest::ThreadCpuSeconds() - start, 2.0);
    unsetenv("LC_ALL");
}

}  // namespace
