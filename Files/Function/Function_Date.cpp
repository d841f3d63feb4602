// The date built-ins. A date-time is a real number of days since 30 December 1899; every
// operation turns it into seconds since 1970, breaks those down into calendar fields in the
// process's time-zone mode (local or UTC), and builds a number again.
#include "Files/Function/Function_Date.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <locale.h>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Object/Object_Event.h"
#include "Host/System/Host_Locale.h"

namespace {

constexpr double kEpochDays = 25569;  // 1 January 1970 in days since 30 December 1899
// February has its ordinary length here; DaysInMonth adds the leap day.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month counts from 0, as in std::tm, and must lie in 0 to 11 because it indexes the table
// unchecked. Callers holding a month from 1 to 12 subtract 1 first.
int DaysInMonth(int year, int month0) { return month0 == 1 && Date_IsLeapYear(year) ? 29 : kMonthDays[month0]; }

// The fields of a date argument, or false when the C library cannot break its time down.
bool FieldsOf(int32_t argc, RValue* args, int32_t index, std::tm* fields) {
    // The fields are in local time or UTC depending on the current mode. On false they must not be
    // read, as callers pass in structs that are not initialised.
    return Date_BreakDown(Date_ToSeconds(Arg_GetReal(argc, args, index)), fields);
}

// The sum is made in 64 bits and clamped to the range of int, so a huge amount cannot wrap a field
// to the opposite sign. Adding 2147483647 weeks to day 31 gives 15032385560 days, which becomes
// INT_MAX.
int SaturatedSum(int field, int64_t amount) {
    const int64_t sum = int64_t{field} + amount;
    return sum > INT_MAX ? INT_MAX : (sum < INT_MIN ? INT_MIN : static_cast<int>(sum));
}

// date_inc_*: the amount is added to one field and the fields are rebuilt, normalised by the C
// library (31 January plus a month is 3 March).
template <int std::tm::*Field, int Multiple>
void Increment(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::tm fields;
    if (!FieldsOf(argc, args, 0, &fields)) {
        Result_SetReal(result, -1);
        return;
    }
    const int32_t amount = Arg_GetInt32(argc, args, 1);
    // Multiple turns the amount into units of the field: a week is 7 on the day of the month. The
    // amount is widened before the multiplication, which could overflow 32 bits.
    fields.*Field = SaturatedSum(fields.*Field, int64_t{amount} * Multiple);
    fields.tm_isdst = -1;
    Result_SetReal(result, Date_FromSeconds(Date_MakeTime(&fields)));
}

// date_get_*: a number taken from the fields, or the "fails" value.
template <double (*Get)(const std::tm&), int Fails>
void Getter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    std::tm fields;
    // Get is called only when the breakdown succeeded, and Fails is the answer otherwise. The
    // registration rows choose it: -1 for the plain calendar fields, 0 for positions within the
    // year, 365 for the length of a year.
    Result_SetReal(result, FieldsOf(argc, args, 0, &fields) ? Get(fields) : Fails);
}

// std::tm counts years from 1900 and months from 0, so both are shifted back to calendar numbers.
double Year(const std::tm& f) { return f.tm_year + 1900.0; }
double Month(const std::tm& f) { return f.tm_mon + 1; }
// An integer division of the day of the year, counted from 1, so weeks start at 0 and do not
// follow weekdays. 1 to 6 January give 0, 7 January gives 7 / 7 = 1, and 31 December gives 52.
double Week(const std::tm& f) { return (f.tm_yday + 1) / 7; }
double Day(const std::tm& f) { return f.tm_mday; }
double Hour(const std::tm& f) { return f.tm_hour; }
double Minute(const std::tm& f) { return f.tm_min; }
double Second(const std::tm& f) { return f.tm_sec; }
// Sunday is 0 and Saturday is 6.
double Weekday(const std::tm& f) { return f.tm_wday; }
// Seconds from the start of the year to the given moment, moved on by dayShift whole days.
int32_t IntoYear(const std::tm& f, int dayShift) {
    return Date_SecondsIntoYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday + dayShift, f.tm_hour, f.tm_min, f.tm_sec);
}
// The shift of one day makes the count start at 1. At noon on 1 January this is (86400 + 43200) /
// 86400 = 1 in integer division, where the unshifted value would give 0. The hour, minute and
// second counts below start at 0 and pass no shift.
double DayOfYear(const std::tm& f) { return IntoYear(f, 1) / 86400; }
double HourOfYear(const std::tm& f) { return IntoYear(f, 0) / 3600; }
double MinuteOfYear(const std::tm& f) { return IntoYear(f, 0) / 60; }
double SecondOfYear(const std::tm& f) { return IntoYear(f, 0); }
double MonthLength(const std::tm& f) { return DaysInMonth(f.tm_year + 1900, f.tm_mon); }
double YearLength(const std::tm& f) { return Date_IsLeapYear(f.tm_year + 1900) ? 366 : 365; }
double LeapYear(const std::tm& f) { return Date_IsLeapYear(f.tm_year + 1900) ? 1 : 0; }
// Both sides are broken down in the same time-zone mode, so the day changes at local midnight or
// at UTC midnight depending on the mode.
double IsToday(const std::tm& f) {
    const std::tm now = Date_NowBrokenDown();
    return f.tm_year == now.tm_year && f.tm_mon == now.tm_mon && f.tm_yday == now.tm_yday ? 1 : 0;
}

// date_*_span: the absolute difference in days times the unit's factor. Indexed by an integer:
// not every compiler the project uses takes a floating-point template argument.
constexpr double kSpanFactors[] = {0.0027378507871321013, 0.03285420944558522, 0.14285714285714285,
                                   1.0, 24.0, 1440.0, 86400.0};
template <int Unit>
void Span(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const double d1 = Arg_GetReal(argc, args, 0);
    const double d2 = Arg_GetReal(argc, args, 1);
    Result_SetReal(result, std::fabs(d1 - d2) * kSpanFactors[Unit]);
}

// Equality is exact. When either value is NaN both comparisons fail and the answer is -1.
int Order(double a, double b) { return a == b ? 0 : (a > b ? 1 : -1); }

// The fields of both dates, the first copied out before the second is broken down. A date that
// cannot be broken down compares as all fields zero.
void BothFields(int32_t argc, RValue* args, std::tm* a, std::tm* b) {
    if (!FieldsOf(argc, args, 0, a)) *a = std::tm{};
    if (!FieldsOf(argc, args, 1, b)) *b = std::tm{};
}

// Formats the fields in the user's own locale; the process locale stays "C" for every thread.
void DateText(RValue& result, int32_t argc, RValue* args, const char* format) {
    std::tm fields;
    if (!FieldsOf(argc, args, 0, &fields)) {
        Result_SetString(result, "invalid time");
        return;
    }
    const locale_t user = Host_UserLocale();
    char text[1024];
    // strftime_l returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified. The text is therefore taken by the returned length and not by its terminator; a
    // missing user locale also gives length 0 and so an empty string.
    const size_t n = user != static_cast<locale_t>(0) ? strftime_l(text, sizeof text, format, &fields, user) : 0;
    Result_SetText(result, text, n);
}

FUNCTION_BUILTIN(F_DateCurrentDatetime) { Result_SetReal(result, Date_FromSeconds(std::time(nullptr))); }

FUNCTION_BUILTIN(F_DateCreateDatetime) {
    std::tm fields{};
    const int32_t year = Arg_GetInt32(argc, args, 0);
    // Years up to 1900 all become field value 0, which is 1900. The other fields are not
    // range-checked here, so the C library normalises them: month 13 becomes January of the next
    // year.
    fields.tm_year = year - 1900 > 0 ? year - 1900 : 0;
    fields.tm_mon = SaturatedSum(Arg_GetInt32(argc, args, 1), -1);
    fields.tm_mday = Arg_GetInt32(argc, args, 2);
    fields.tm_hour = Arg_GetInt32(argc, args, 3);
    fields.tm_min = Arg_GetInt32(argc, args, 4);
    fields.tm_sec = Arg_GetInt32(argc, args, 5);
    fields.tm_isdst = -1;
    const int64_t seconds = Date_MakeTime(&fields);
    // -1 is what the C library returns when it cannot convert the fields, and it is also the value
    // of the last second before 1970 in UTC. Either way the error is reported and the result is 0.
    if (seconds == -1) {
        ReportRuntimeError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        Result_SetReal(result, 0);
        return;
    }
    Result_SetReal(result, Date_FromSeconds(seconds));
}

FUNCTION_BUILTIN(F_DateValidDatetime) {
    const int32_t year = Arg_GetInt32(argc, args, 0);
    const int32_t month = Arg_GetInt32(argc, args, 1);
    const int32_t day = Arg_GetInt32(argc, args, 2);
    const int32_t hour = Arg_GetInt32(argc, args, 3);
    const int32_t minute = Arg_GetInt32(argc, args, 4);
    const int32_t second = Arg_GetInt32(argc, args, 5);
    // The month is tested before DaysInMonth is called, and the short-circuit keeps a bad month
    // from indexing the table. 29 February passes for 2024 but not for 2023.
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month - 1) &&
                       hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    Result_SetReal(result, valid ? 1 : 0);
}

FUNCTION_BUILTIN(F_DateCompareDatetime) {
    const double d1 = Arg_GetReal(argc, args, 0);
    // The two numbers are compared as they stand, without rounding to seconds, so a difference of
    // a fraction of a second still counts.
    Result_SetReal(result, Order(d1, Arg_GetReal(argc, args, 1)));
}

FUNCTION_BUILTIN(F_DateCompareDate) {
    std::tm a, b;
    BothFields(argc, args, &a, &b);
    auto key = [](const std::tm& f) { return f.tm_mday + f.tm_mon * 31.0 + f.tm_year * 366.0; };
    Result_SetReal(result, Order(key(a), key(b)));
}

FUNCTION_BUILTIN(F_DateCompareTime) {
    std::tm a, b;
    BothFields(argc, args, &a, &b);
    // Seconds since midnight; the date plays no part, so 10:00 on two different days compares as
    // equal.
    auto key = [](const std::tm& f) { return f.tm_hour * 3600.0 + f.tm_min * 60.0 + f.tm_sec; };
    Result_SetReal(result, Order(key(a), key(b)));
}

FUNCTION_BUILTIN(F_DateDateOf) {
    std::tm fields;
    if (!FieldsOf(argc, args, 0, &fields)) {
        Result_SetReal(result, -1);
        return;
    }
    // Midnight is that of the current time-zone mode. The result is not a whole number even in
    // UTC, because Date_FromSeconds adds half a second.
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    fields.tm_isdst = -1;
    Result_SetReal(result, Date_FromSeconds(Date_MakeTime(&fields)));
}

FUNCTION_BUILTIN(F_DateTimeOf) {
    std::tm fields;
    if (!FieldsOf(argc, args, 0, &fields)) {
        Result_SetReal(result, -1);
        return;
    }
    // The time of day is kept and the date moved to 1 January 1970, the start of the C library's
    // count; tm_year 70 is 1970.
    fields.tm_mday = 1;
    fields.tm_mon = 0;
    fields.tm_year = 70;
    fields.tm_isdst = -1;
    Result_SetReal(result, Date_FromSeconds(Date_MakeTime(&fields)));
}

FUNCTION_BUILTIN(F_DateDatetimeString) { DateText(result, argc, args, "%c"); }
FUNCTION_BUILTIN(F_DateDateString) { DateText(result, argc, args, "%x"); }
FUNCTION_BUILTIN(F_DateTimeString) { DateText(result, argc, args, "%X"); }

FUNCTION_BUILTIN(F_DateSetTimezone) {
    // 0 selects local time and any other number UTC. The setting is shared by every date built-in
    // that uses calendar fields; numbers made earlier keep their value but may then read as
    // different fields.
    Date_UseLocalTimeZone = Arg_GetInt32(argc, args, 0) == 0;
    Result_SetReal(result, 0);
}

FUNCTION_BUILTIN(F_DateGetTimezone) { Result_SetReal(result, Date_UseLocalTimeZone ? 0 : 1); }

const FunctionRow kDateRows[] = {
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", Increment<&std::tm::tm_year, 1>, 2},
    {"date_inc_month", Increment<&std::tm::tm_mon, 1>, 2},
    {"date_inc_week", Increment<&std::tm::tm_mday, 7>, 2},
    {"date_inc_day", Increment<&std::tm::tm_mday, 1>, 2},
    {"date_inc_hour", Increment<&std::tm::tm_hour, 1>, 2},
    {"date_inc_minute", Increment<&std::tm::tm_min, 1>, 2},
    {"date_inc_second", Increment<&std::tm::tm_sec, 1>, 2},
    {"date_get_year", Getter<Year, -1>, 1},
    {"date_get_month", Getter<Month, -1>, 1},
    {"date_get_week", Getter<Week, -1>, 1},
    {"date_get_day", Getter<Day, -1>, 1},
    {"date_get_hour", Getter<Hour, -1>, 1},
    {"date_get_minute", Getter<Minute, -1>, 1},
    {"date_get_second", Getter<Second, -1>, 1},
    {"date_get_weekday", Getter<Weekday, -1>, 1},
    {"date_get_day_of_year", Getter<DayOfYear, 0>, 1},
    {"date_get_hour_of_year", Getter<HourOfYear, 0>, 1},
    {"date_get_minute_of_year", Getter<MinuteOfYear, 0>, 1},
    {"date_get_second_of_year", Getter<SecondOfYear, 0>, 1},
    {"date_year_span", Span<0>, 2},
    {"date_month_span", Span<1>, 2},
    {"date_week_span", Span<2>, 2},
    {"date_day_span", Span<3>, 2},
    {"date_hour_span", Span<4>, 2},
    {"date_minute_span", Span<5>, 2},
    {"date_second_span", Span<6>, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDatetimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", Getter<MonthLength, 0>, 1},
    {"date_days_in_year", Getter<YearLength, 365>, 1},
    {"date_leap_year", Getter<LeapYear, 0>, 1},
    {"date_is_today", Getter<IsToday, 0>, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

}  // namespace

// The half second keeps the trip back through Date_ToSeconds exact for times from 1970 on. A day
// fraction is rarely exact in a double, and a value rounded just below a whole second would be
// truncated to the one before. Second 0 becomes about 25569.0000058, which reads back as 0.5 and
// truncates to 0.
double Date_FromSeconds(int64_t seconds) { return (static_cast<double>(seconds) + 0.5) / 86400.0 + kEpochDays; }

int64_t Date_ToSeconds(double value) { return Double_TruncToInt64((value - kEpochDays) * 86400.0); }

bool Date_BreakDown(int64_t seconds, std::tm* fields) {
    // The lowest 64-bit value is treated as no time at all and is refused before the C library
    // sees it.
    if (seconds == INT64_MIN) return false;
    const auto t = static_cast<std::time_t>(seconds);
    if (Date_UseLocalTimeZone) {
        // localtime_r, unlike localtime, is not required to read the time-zone settings itself, so
        // they are loaded first.
        tzset();
        return localtime_r(&t, fields) != nullptr;
    }
    return gmtime_r(&t, fields) != nullptr;
}

// The inverse of Date_BreakDown; the mode must not change between the two calls, or the fields are
// read in another zone. The C library also normalises the caller's struct in place.
int64_t Date_MakeTime(std::tm* fields) {
    // -1 lets mktime work out whether daylight saving applies on the new date. A flag left from
    // the original date could move the result by an hour when an increment crosses a clock change.
    fields->tm_isdst = -1;
    const std::time_t t = Date_UseLocalTimeZone ? std::mktime(fields) : timegm(fields);
    return static_cast<int64_t>(t);
}

std::tm Date_NowBrokenDown() {
    // Zeroed first because the outcome of the breakdown is not checked.
    std::tm fields{};
    Date_BreakDown(std::time(nullptr), &fields);
    return fields;
}

// 2024 and 2000 are leap years, 1900 is not.
bool Date_IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t Date_SecondsIntoYear(int year, int month, int day, int hour, int minute, int second) {
    if (year < 0) return 0;
    int64_t days = day - 1;
    // Adds the full months before the given one, which counts from 1 while DaysInMonth counts from
    // 0. For 1 March 2024 at midnight this is 31 + 29 = 60 days, or 5184000 seconds. The limit of
    // 12 keeps the month inside the table.
    for (int m = 0; m < month - 1 && m < 12; ++m) days += DaysInMonth(year, m);
    return static_cast<int32_t>(days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

void Function_Date_Register() { Function_AddRows(kDateRows); }
