// Host stand-in for the board's clock, random source and wall clock.

#include "supervisor/shared/port_clock.h"
#include "supervisor/port.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include <ctime>
#include <cstdio>

// The board's clock is the kernel uptime (and so the virtual clock in tests).
uint64_t port_clock_raw_ticks(uint8_t *subticks) {
    return port_get_raw_ticks(subticks);
}

void port_clock_idle_ms(uint32_t ms) {
    k_msleep((int32_t)ms);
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

// The board has no real-time clock: time.time() and time.localtime()
// raise RuntimeError, as they will on the board, so a program that works
// here works there.  The host program can fit one (--rtc host), which then
// answers from the host's wall clock.
static bool host_rtc_fitted = false;

void port_clock_fit_host_rtc(bool fitted) {
    host_rtc_fitted = fitted;
}

bool port_clock_rtc_seconds(uint64_t *secs) {
    if (!host_rtc_fitted) {
        return false;
    }
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    *secs = (uint64_t)now.tv_sec;
    return true;
}
