// Options of the platform stand-ins: where the kernel log goes, which clock
// the board runs on, and the flash chip's counters with --stats.
#include "sim/sim.h"

#include "ports/zephyr-zv/platform/flash/flash_sim.h"
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/platform/kernel/vclock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Both strings are filled by parsing and read later by the start hook; empty means the option was
// not given.
std::string log_path;
std::string clock_name;

// Prints nothing when the read, program and erase counts add up to zero, so a run that left the
// flash alone stays quiet.
void print_flash_stats(void) {
    const flash_sim_stats_t *s = flash_sim_stats();
    if (s->ops[FLASH_SIM_READ] + s->ops[FLASH_SIM_PROGRAM] + s->ops[FLASH_SIM_ERASE] != 0) {
        flash_sim_print_stats(stderr);
    }
}

void add_platform_options(CLI::App &app) {
    app.add_option("--log", log_path, "write the kernel console and log to FILE instead of standard error")
        ->type_name("FILE");
    app.add_option("--clock", clock_name,
                   "board clock: real (default), auto (virtual; jumps to the next deadline when every "
                   "thread waits) or manual (virtual; moves only when told)")
        ->check(CLI::IsMember({"real", "auto", "manual"}));
    zv_sim_on_start([] {
        // Comes first, so a log file that cannot be opened ends the run before the clock or the
        // exit handler is set.
        if (!log_path.empty() && !log_set_file(log_path.c_str())) {
            fprintf(stderr, "zorvant: cannot open log file %s\n", log_path.c_str());
            exit(2);
        }
        // Without --clock the name matches no branch and the mode is left as it is; other words
        // were already refused by IsMember during parsing.
        if (clock_name == "auto") {
            vclock_set_mode(VCLOCK_AUTO);
        } else if (clock_name == "manual") {
            vclock_set_mode(VCLOCK_MANUAL);
        } else if (clock_name == "real") {
            vclock_set_mode(VCLOCK_REAL);
        }
        if (zv_sim_options().stats) {
            atexit(print_flash_stats);
        }
    });
}

}  // namespace

ZV_SIM_GLOBAL_OPTIONS(add_platform_options);
