// zorvant: the board simulator's host program.
//
//   zorvant [OPTIONS] run FILE [ARG ...]
//   zorvant [OPTIONS] -c CODE [ARG ...]
//   zorvant [OPTIONS] compile FILE.py [-o FILE.pxb]
//   ... and the subcommands other files register (zorvant --help lists them).
#include "sim/sim.h"

#include "py/pxconfig.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ports/zephyr-zv/gc_stress.cpp
void port_gc_stress_init(void);

// Smallest RAM that still holds the VM's areas and tables.
#define MIN_RAM_SIZE (32 * 1024)

namespace {

struct registration {
    int order;
    void (*setup)(CLI::App &app);
};

std::vector<registration> &registrations() {
    static std::vector<registration> list;
    return list;
}

std::vector<std::function<void()>> &start_hooks() {
    static std::vector<std::function<void()>> list;
    return list;
}

}  // namespace

zv_sim_registrar::zv_sim_registrar(int order, void (*setup)(CLI::App &app)) {
    registrations().push_back({order, setup});
}

zv_sim_options_t &zv_sim_options(void) {
    static zv_sim_options_t options = {PX_DEFAULT_HEAP_START_SIZE, PX_DEFAULT_PYSTACK_SIZE,
                                       PX_PORT_HEAP_DEFAULT_SIZE, false};
    return options;
}

void zv_sim_on_start(std::function<void()> hook) {
    start_hooks().push_back(std::move(hook));
}

void zv_sim_run_start_hooks(void) {
    for (auto &hook : start_hooks()) {
        hook();
    }
}

bool zv_sim_parse_size(const std::string &text, size_t *out) {
    const char *s = text.c_str();
    char *end;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 10);
    if (end == s || errno != 0 || s[0] == '-') {
        return false;
    }
    unsigned long long mul = 1;
    if (*end == 'k' || *end == 'K') {
        mul = 1024;
        end++;
    } else if (*end == 'm' || *end == 'M') {
        mul = 1024 * 1024;
        end++;
    }
    if (*end != '\0' || v > (unsigned long long)SIZE_MAX / mul) {
        return false;
    }
    *out = (size_t)(v * mul);
    return true;
}

CLI::Option *zv_sim_add_size_option(CLI::App &app, const std::string &name, size_t *target,
                                    const std::string &help) {
    return app.add_option_function<std::string>(
                  name,
                  [name, target](const std::string &v) {
                      if (!zv_sim_parse_size(v, target)) {
                          throw CLI::ValidationError(name, "needs a size (bytes, optionally with K or M)");
                      }
                  },
                  help)
        ->type_name("SIZE");
}

void zv_sim_port_start(void) {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    zv_sim_options_t &o = zv_sim_options();
    if (o.ram_size < MIN_RAM_SIZE) {
        o.ram_size = PX_PORT_HEAP_DEFAULT_SIZE;
    }
    set_safe_mode(port_init());
    // ZV_GC_COLLECT_ALWAYS / ZV_GC_FAIL_AT: the host's heap stress switches
    port_gc_stress_init();
    port_heap_init();
    if (o.ram_size != PX_PORT_HEAP_DEFAULT_SIZE) {
        port_heap_reset(o.ram_size);
    }
    port_console_install_interrupt_handler();
}

std::vector<std::string> &zv_sim_trailing_args(void) {
    static std::vector<std::string> args;
    return args;
}

// The subcommand chosen, run by its own callback; the exit status it leaves.
int zv_sim_exit_status = 0;

static void add_global_options(CLI::App &app) {
    zv_sim_options_t &o = zv_sim_options();
    zv_sim_add_size_option(app, "--heap", &o.heap_size, "first area of the collected heap")->trigger_on_parse();
    zv_sim_add_size_option(app, "--pystack", &o.pystack_size, "Python stack size")->trigger_on_parse();
    zv_sim_add_size_option(app, "--ram", &o.ram_size, "simulated free RAM (the port heap), up to 64M")
        ->trigger_on_parse();
    app.add_flag("--stats", o.stats, "print the collected heap's peak size on standard error");
}
ZV_SIM_GLOBAL_OPTIONS(add_global_options);

// Ctrl-C must never kill the host program with the signal, however early it
// comes: the handler is in place before the command line is even parsed
// (until a VM runs, it ends the program with status 130).  101: the first
// priority open to programs, ahead of the registrations' constructors.
__attribute__((constructor(101))) static void install_interrupt_handler_early(void) {
    port_console_install_interrupt_handler();
    // only Ctrl-C: a closed pipe keeps its usual effect until a board runs
    signal(SIGPIPE, SIG_DFL);
}

int main(int argc, char **argv) {
    CLI::App app{"zorvant: a Python board, simulated", "zorvant"};
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "help for every subcommand");
    std::stable_sort(registrations().begin(), registrations().end(),
                     [](const registration &a, const registration &b) { return a.order < b.order; });
    for (const registration &r : registrations()) {
        r.setup(app);
    }
    // `-c CODE ARG ...` and `run FILE ARG ...`: everything after CODE or
    // FILE is the program's, so it is cut off before CLI11 sees it.  In a
    // run, FILE is the first word after `run` that is not one of our
    // options (or an option's value).
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "run") == 0) {
            int j = i + 1;
            while (j < argc && argv[j][0] == '-') {
                CLI::App *run = app.get_subcommand("run");
                bool takes_value = false;
                for (const CLI::Option *opt : run->get_options()) {
                    if (opt->check_name(argv[j])) {
                        takes_value = opt->get_expected_min() > 0;
                    }
                }
                for (const CLI::Option *opt : app.get_options()) {
                    if (opt->check_name(argv[j])) {
                        takes_value = opt->get_expected_min() > 0;
                    }
                }
                j += takes_value ? 2 : 1;
            }
            for (int k = j + 1; k < argc; k++) {
                zv_sim_trailing_args().push_back(argv[k]);
            }
            if (j + 1 < argc) {
                argc = j + 1;
            }
            break;
        }
        bool is_subcommand = false;
        for (const CLI::App *sub : app.get_subcommands({})) {
            is_subcommand = is_subcommand || sub->get_name() == argv[i];
        }
        if (is_subcommand) {
            break;
        }
        if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            for (int j = i + 2; j < argc; j++) {
                zv_sim_trailing_args().push_back(argv[j]);
            }
            argc = i + 2;
            break;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty() && app.get_option("-c")->count() == 0) {
        fprintf(stderr, "%s", app.help().c_str());
        return 2;
    }
    fflush(stdout);
    return zv_sim_exit_status;
}
