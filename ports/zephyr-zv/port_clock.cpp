// Host stand-in for the board's clock, random source and wall clock.

#include "supervisor/shared/port_clock.h"
#include <ctime>
#include <cstdio>

static struct timespec clock_start;
static bool clock_started;

uint64_t port_clock_raw_ticks(uint8_t *subticks) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!clock_started) {
        clock_start = now;
        clock_started = true;
    }
    int64_t ns = (int64_t)(now.tv_sec - clock_start.tv_sec) * 1000000000LL + (now.tv_nsec - clock_start.tv_nsec);
    // a tick is 1/1024 s; a sub-tick is 1/32 of a tick
    uint64_t subs = (uint64_t)ns * 32768 / 1000000000ULL;
    if (subticks != NULL) {
        *subticks = (uint8_t)(subs & 31);
    }
    return subs >> 5;
}

void port_clock_idle_ms(uint32_t ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

bool port_clock_random_bytes(uint8_t *buf, size_t len) {
    FILE *f = fopen("/dev/urandom", "rb");
    if (f == NULL) {
        return false;
    }
    size_t n = fread(buf, 1, len, f);
    fclose(f);
    return n == len;
}

bool port_clock_rtc_seconds(uint64_t *secs) {
    // The simulator answers from the host clock; the board itself has no
    // time source until one is set.
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    *secs = (uint64_t)now.tv_sec;
    return true;
}
