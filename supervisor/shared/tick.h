// The supervisor's time base: 1024 ticks per second, each divided into 32
// sub-ticks, plus the waits that keep background work and Ctrl-C alive.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// Raw ticks (1/1024 s) and the sub-tick (1/32 of a tick).
uint64_t supervisor_raw_ticks(uint8_t *subticks);
// Waits ms milliseconds, running background callbacks and raising a pending
// exception (Ctrl-C, auto-reload) as soon as it is posted.
void supervisor_delay_ms(uint32_t ms);
// Hardware random bytes; false when the board has no source.
bool supervisor_random_bytes(uint8_t *buf, size_t len);
// Wall-clock seconds since 1970 when a time source exists.  The board has
// none until the user sets one; the host simulator answers from the host's
// clock.
bool supervisor_rtc_get_seconds(uint64_t *secs);
