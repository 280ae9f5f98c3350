// Heap stress switches for whole runs of the host program, read from the
// environment so a test script can be run with a collection before every
// allocation (or with the nth allocation failing) without a debugger:
//
//   ZV_GC_COLLECT_ALWAYS=1   collect before every allocation
//   ZV_GC_FAIL_AT=N          make allocation number N (from 0) fail once
//
// On the board there is no environment; this file only matters on the host.
#include <cstdlib>

#include "py/gc_debug.h"

void port_gc_stress_init(void);

static bool stress_read = false;

// Reads the switches once; later calls change nothing, so the startup code
// may call it even when the static initializer below already ran.
void port_gc_stress_init(void) {
    if (stress_read) {
        return;
    }
    stress_read = true;
    const char *always = getenv("ZV_GC_COLLECT_ALWAYS");
    if (always != nullptr && always[0] != '\0' && always[0] != '0') {
        gc_debug_collect_always = true;
    }
    const char *fail_at = getenv("ZV_GC_FAIL_AT");
    if (fail_at != nullptr && fail_at[0] >= '0' && fail_at[0] <= '9') {
        char *end = nullptr;
        long n = strtol(fail_at, &end, 10);
        if (*end == '\0' && n >= 0 && n < 0x7fffffff) {
            gc_debug_fail_countdown = (int)n;
        }
    }
}

// Runs whenever this object is linked into the program (the startup code
// calls port_gc_stress_init, or the link asks for it with -u).  The
// switches are plain globals with constant initial values, so they are
// already set up when this runs.
namespace {
struct gc_stress_startup {
    gc_stress_startup() { port_gc_stress_init(); }
};
gc_stress_startup gc_stress_startup_instance;
}  // namespace
