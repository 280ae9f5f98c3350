// What the supervisor's time base needs from the port: a raw monotonic
// tick, an idle wait, a random source and an optional wall clock.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t port_clock_raw_ticks(uint8_t *subticks);  // 1024 per second, 32 sub-ticks each
void port_clock_idle_ms(uint32_t ms);
bool port_clock_random_bytes(uint8_t *buf, size_t len);
bool port_clock_rtc_seconds(uint64_t *secs);
