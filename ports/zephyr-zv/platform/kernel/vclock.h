// The simulator's clock switch: real time (the default) or a virtual clock
// for tests, so timing rules can be checked exactly and without waiting.
//
// On the virtual clock the uptime stands still while any kernel thread runs.
// It moves when asked (vclock_advance), and in auto mode it also jumps to
// the next deadline (a timer expiry or a wait's timeout) as soon as every
// thread that ever waited in the kernel is waiting again.  A thread that
// blocks outside the kernel (a socket read, a join of a host thread) marks
// that with k_outside_wait_begin/end so the clock does not stall on it.
// A thread that keeps reading the auto clock without ever waiting (a busy
// loop until some time has passed) sees it move by one tick per read after
// its first thousand reads, so such loops end as they would on the board.
// Nothing here exists on the board.
#pragma once

#include <cstdint>

enum vclock_mode_t {
    VCLOCK_REAL = 0,    // host monotonic clock
    VCLOCK_MANUAL = 1,  // moves only through vclock_advance
    VCLOCK_AUTO = 2,    // vclock_advance, and jumps when every thread waits
};

// Chooses the clock; switch before the first thread or timer starts.  The
// virtual clock continues from the current uptime.
void vclock_set_mode(vclock_mode_t mode);
vclock_mode_t vclock_get_mode(void);
// Moves the virtual clock forward by ticks, running every timer that falls
// due on the way at its own time, in order, before returning.  Ignored on
// the real clock.
void vclock_advance(int64_t ticks);
// Reads ZV_VCLOCK from the environment ("auto" or "manual"); the host
// program calls it at start.
void vclock_init_from_env(void);

// Brackets a wait outside the kernel (see above).
void k_outside_wait_begin(void);
void k_outside_wait_end(void);
