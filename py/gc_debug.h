// Test and stress hooks of the collected heap.  All are off by default and
// cost one test of a global per allocation.
#pragma once

#include "py/pxconfig.h"

// When >= 0: counts allocations down and makes the one that finds it at 0
// fail (returns null as if the heap were full), then turns itself off.
// Lets a test fail the 1st, 2nd, ... allocation of an operation in turn.
extern int gc_debug_fail_countdown;
// When true, every allocation is preceded by a full collection, so a
// pointer the collector cannot see is freed at the first chance.
extern bool gc_debug_collect_always;
// When set, called for each dead object with a finaliser instead of
// looking up and calling its __del__ method.
extern void (*gc_test_finaliser_hook)(void *obj);
// What marking needed, over all collections since start: the deepest use
// of the free-run spill beyond the mark stack, the number of rescans after
// the spill was full too, and the blocks those rescans went over.
typedef struct _gc_mark_stats_t {
    size_t spill_peak;
    size_t rescans;
    size_t rescan_blocks;
} gc_mark_stats_t;
extern gc_mark_stats_t gc_debug_mark_stats;
// The free-run lists agree with the allocation table (slow: tests only).
bool gc_debug_runs_consistent(void);
// Blocks in use as counted by allocations, frees and sweeps.
size_t gc_debug_used_blocks(void);
