/*
 * Converts between seconds since 1970 and calendar fields using integer arithmetic only, with no
 * shared state. Both directions count days in 400-year eras of 146097 days whose years begin on 1
 * March, which puts the leap day last. The split into fields calls the day counter again to find
 * the day of the year.
 */
#include "shared/timeutils/timeutils.h"

bool timeutils_is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table unchecked.
int timeutils_days_in_month(int year, int month) {
    static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int d = days[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        d++;
    }
    return d;
}

// Days from 1970-01-01 to year-month-day (proleptic Gregorian).
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    // The 399 makes negative years round down: year -1 is year 399 of era -1.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void timeutils_seconds_since_epoch_to_struct_time(uint64_t t, timeutils_struct_time_t *tm) {
    int64_t days = (int64_t)(t / 86400);
    int64_t rem = (int64_t)(t % 86400);
    tm->tm_hour = (int)(rem / 3600);
    tm->tm_min = (int)(rem % 3600 / 60);
    tm->tm_sec = (int)(rem % 60);
    // 1970-01-01 was a Thursday (3 with Monday = 0)
    tm->tm_wday = (int)((days + 3) % 7);
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing: the era's last day, 146096, gives 145999 / 365 =
    // 399, not 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    tm->tm_year = (int)y;
    tm->tm_mon = (int)m;
    tm->tm_mday = (int)d;
    tm->tm_yday = (int)(days - days_from_civil(y, 1, 1) + 1);
}

uint64_t timeutils_mktime(int year, int month, int mday, int hours, int minutes, int seconds) {
    // normalise the month first; everything else folds into seconds
    int64_t y = year;
    int64_t m = month - 1;
    y += m / 12;
    m %= 12;
    // C++ remainders keep the sign: month 0 gives m = -1, which becomes December of the year
    // before.
    if (m < 0) {
        m += 12;
        y -= 1;
    }
    int64_t days = days_from_civil(y, m + 1, 1) + (mday - 1);
    int64_t secs = days * 86400 + (int64_t)hours * 3600 + (int64_t)minutes * 60 + seconds;
    return secs < 0 ? 0 : (uint64_t)secs;
}
