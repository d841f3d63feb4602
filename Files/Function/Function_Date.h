// Dates and times: a date-time is a real number of days since 30 December 1899, 00:00 (25569 is
// 1 January 1970); the fraction is the time of day. Calendar fields are those of the C library,
// broken down and built in local time or in UTC as the process's time-zone mode says.
#pragma once

#include <cstdint>
#include <ctime>

#include "Files/Function/Function_Common.h"

// Seconds since 1970 to a date-time; half a second is added so that the truncating way back gives
// the same second.
double Date_FromSeconds(int64_t seconds);
int64_t Date_ToSeconds(double value);
// The fields of a time, false when the C library cannot break it down.
bool Date_BreakDown(int64_t seconds, std::tm* fields);
// The time the fields name (normalising fields out of range), -1 on failure.
int64_t Date_MakeTime(std::tm* fields);
std::tm Date_NowBrokenDown();
bool Date_IsLeapYear(int year);
// Seconds from the start of the year to the moment (month 1-12); 0 for a negative year.
int32_t Date_SecondsIntoYear(int year, int month, int day, int hour, int minute, int second);

// Appends the date built-ins to the built-in function table.
void Function_Date_Register();
