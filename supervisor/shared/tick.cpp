// Ticks and waits over the port's raw clock.

#include "supervisor/shared/tick.h"
#include "supervisor/shared/port_clock.h"
#include "py/runtime.h"

uint64_t supervisor_raw_ticks(uint8_t *subticks) {
    return port_clock_raw_ticks(subticks);
}

uint64_t supervisor_ticks_ms64(void) {
    uint64_t ticks = port_clock_raw_ticks(NULL);
    // 1024 ticks per second
    return ticks * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)supervisor_ticks_ms64();
}

void supervisor_delay_ms(uint32_t ms) {
    uint64_t end = supervisor_ticks_ms64() + ms;
    for (;;) {
        RUN_BACKGROUND_TASKS();
        // Ctrl-C ends the wait early: the pending exception is raised here
        px_handle_pending(true);
        uint64_t now = supervisor_ticks_ms64();
        if (now >= end) {
            break;
        }
        uint64_t left = end - now;
        port_clock_idle_ms(left > 10 ? 10 : (uint32_t)left);
    }
}

bool supervisor_random_bytes(uint8_t *buf, size_t len) {
    return port_clock_random_bytes(buf, len);
}

bool supervisor_rtc_get_seconds(uint64_t *secs) {
    return port_clock_rtc_seconds(secs);
}
