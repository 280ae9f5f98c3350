// The simulator's host program: one CLI11 application whose subcommands each
// live in a file of their own (sim/cmd_*.cpp).  A subcommand file registers
// itself with ZV_SIM_SUBCOMMAND; options shared by every board-running
// command (sizes, statistics, and the ones the platform stand-ins add) hang
// off the top-level app through ZV_SIM_GLOBAL_OPTIONS, so they may be given
// before or after the subcommand name.
//
// This side of the project is host code: it may use exceptions (CLI11 does)
// and Debian libraries.  Firmware code never includes this header.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Options every board-running command understands.
struct zv_sim_options_t {
    size_t heap_size;
    size_t pystack_size;
    size_t ram_size;
    bool stats = false;
};
zv_sim_options_t &zv_sim_options(void);

// Registers a subcommand or a group of global options at start-up.
struct zv_sim_registrar {
    zv_sim_registrar(int order, void (*setup)(CLI::App &app));
};
#define ZV_SIM_CONCAT2(a, b) a##b
#define ZV_SIM_CONCAT(a, b) ZV_SIM_CONCAT2(a, b)
// setup(app) adds one subcommand to the top-level app.
#define ZV_SIM_SUBCOMMAND(setup) static zv_sim_registrar ZV_SIM_CONCAT(zv_sim_reg_, __LINE__)(100, setup)
// setup(app) adds options to the top-level app (they fall through to every
// subcommand).
#define ZV_SIM_GLOBAL_OPTIONS(setup) static zv_sim_registrar ZV_SIM_CONCAT(zv_sim_reg_, __LINE__)(10, setup)

// Hooks run once the command line is parsed and before any board starts
// (platform stand-ins apply their options here), in registration order.
void zv_sim_on_start(std::function<void()> hook);
void zv_sim_run_start_hooks(void);

// A size in bytes, optionally with a K or M suffix ("8192", "8K", "1M").
bool zv_sim_parse_size(const std::string &s, size_t *out);
// A CLI11 validator/transform for such sizes.
CLI::Option *zv_sim_add_size_option(CLI::App &app, const std::string &name, size_t *target,
                                    const std::string &help);

// Arguments after `-c CODE`: they belong to the program, not to us.
std::vector<std::string> &zv_sim_trailing_args(void);

// Brings up the port (safe-mode word, stress switches, port heap sized from
// the options, the console's interrupt handler).  Once per process.
void zv_sim_port_start(void);
