// --rtc host: fits the board with a real-time clock answering from the
// host's wall clock.  Without it time.time() and time.localtime() raise
// RuntimeError, as on the board, which has none.
#include "sim/sim.h"

#include <string>

// ports/zephyr-zv/port_clock.cpp
void port_clock_fit_host_rtc(bool fitted);

namespace {

std::string rtc_name;

void add_rtc_option(CLI::App &app) {
    app.add_option("--rtc", rtc_name, "real-time clock: none (default, as on the board) or host (the host's time)")
        ->check(CLI::IsMember({"none", "host"}));
    zv_sim_on_start([] {
        port_clock_fit_host_rtc(rtc_name == "host");
    });
}

}  // namespace

ZV_SIM_GLOBAL_OPTIONS(add_rtc_option);
