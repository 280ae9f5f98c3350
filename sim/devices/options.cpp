// --devices FILE.toml and --ctl PATH: the parts attached to the simulated
// board and the control channel that acts on them.  Both apply to every
// board-running command (run, board).
#include "sim/sim.h"
#include "sim/devices/board_devices.h"
#include "sim/devices/control.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string devices_file;
std::string ctl_path;

void start_devices(void) {
    if (devices_file.empty()) {
        return;
    }
    try {
        zvdev::load(devices_file);
        std::string path = ctl_path.empty() ? zvdev::control_default_path() : ctl_path;
        zvdev::control_start(path);
        fprintf(stderr, "zorvant: control channel on %s\n", path.c_str());
        const zvdev::board_t &b = zvdev::board();
        if (!b.uart_path.empty()) {
            fprintf(stderr, "zorvant: UART0 on %s\n", b.uart_path.c_str());
        }
        if (!b.data_path.empty()) {
            fprintf(stderr, "zorvant: usb_cdc.data on %s\n", b.data_path.c_str());
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "zorvant: %s\n", e.what());
        exit(2);
    }
}

void add_device_options(CLI::App &app) {
    app.add_option("--devices", devices_file, "board description: parts wired to pins and buses (TOML)")
        ->type_name("FILE.toml");
    app.add_option("--ctl", ctl_path, "control channel socket (default: $ZORVANT_CTL or one in /tmp)")
        ->type_name("PATH");
    zv_sim_on_start(start_devices);
}
ZV_SIM_GLOBAL_OPTIONS(add_device_options);

}  // namespace

// The socket `zorvant ctl` talks to (its own --ctl may set it too).
std::string &zv_sim_ctl_path_option(void) {
    return ctl_path;
}

std::string zv_sim_ctl_path(void) {
    return ctl_path.empty() ? zvdev::control_default_path() : ctl_path;
}
