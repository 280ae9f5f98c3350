// The supervisor's time base and the 1 ms tick.
//
// Units: the kernel uptime counts 10 000 per second; a subtick is 1/32768 s
// and a tick 1/1024 s (32 subticks).  The tick timer runs only while some
// user needs it (enable count): unflushed filesystem writes and display
// auto-refresh.  Each tick advances the filesystem flush countdown in
// interrupt context and queues the background tick for the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// Raw ticks (1/1024 s) and the sub-tick (1/32 of a tick).
uint64_t supervisor_raw_ticks(uint8_t *subticks);

// Reference-counted start and stop of the 1 ms tick.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
int supervisor_tick_enable_count(void);
// The tick itself (timer interrupt context).
void supervisor_tick(void);
// Raw tick of the last background tick that completed.
uint64_t supervisor_get_last_finished_tick(void);

// The VM's sleep: waits ms milliseconds running background callbacks, and
// returns early when an exception is pending (Ctrl-C, reload) without
// raising it.
void px_hal_delay_ms(uint32_t ms);
// px_hal_delay_ms, then raises a pending exception.
void supervisor_delay_ms(uint32_t ms);

// Hardware random bytes; false when the board has no source.
bool supervisor_random_bytes(uint8_t *buf, size_t len);
// Wall-clock seconds since 1970 when a time source exists.  The board has
// none until the user sets one; the host simulator answers from the host's
// clock.
bool supervisor_rtc_get_seconds(uint64_t *secs);
