// Calendar arithmetic for seconds since 1970-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>

typedef struct _timeutils_struct_time_t {
    int tm_year;  // e.g. 2024
    int tm_mon;   // 1..12
    int tm_mday;  // 1..31
    int tm_hour;
    int tm_min;
    int tm_sec;
    int tm_wday;  // 0 = Monday
    int tm_yday;  // 1..366
} timeutils_struct_time_t;

bool timeutils_is_leap_year(int year);
int timeutils_days_in_month(int year, int month);
void timeutils_seconds_since_epoch_to_struct_time(uint64_t t, timeutils_struct_time_t *tm);
// Fields may be out of range (month 13, day 0...): they are normalised.
uint64_t timeutils_mktime(int year, int month, int mday, int hours, int minutes, int seconds);
