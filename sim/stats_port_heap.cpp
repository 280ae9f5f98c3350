// With --stats: the port heap's peak use, printed when the program ends
// (what a board run needed outside its collected heap, and the heap areas
// and Python stack themselves).
#include "sim/sim.h"
#include "supervisor/port.h"

#include <cstdio>
#include <cstdlib>

namespace {

void print_port_heap_peak(void) {
    fprintf(stderr, "peak-port-heap: %u\n", (unsigned)port_heap_get_peak_used());
}

void add_port_heap_stats(CLI::App &app) {
    (void)app;
    zv_sim_on_start([] {
        if (zv_sim_options().stats) {
            atexit(print_port_heap_peak);
        }
    });
}

}  // namespace

ZV_SIM_GLOBAL_OPTIONS(add_port_heap_stats);
