// zorvant board: boots the simulated board on a flash image that persists
// between runs, with its USB serial console on this terminal, on pipes or
// on a pseudo-terminal.
//
// The host side plays the USB host: a reader thread hands console input to
// the console channel in 64-byte packets, a writer thread drains the
// board's output.  A reset of the board re-executes this program, keeping
// the console, the flash image and the safe-mode word (as the chip's
// scratch registers would).  Killing the process is a power cut.
#include "sim/sim.h"
#include "sim/drive/drive_board.h"

#include "main.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "ports/zephyr-zv/platform/console/console.h"
#include "ports/zephyr-zv/platform/flash/flash_sim.h"
#include "ports/zephyr-zv/platform/led/status_led_pin.h"
#include "ports/zephyr-zv/platform/devices/gpio_model.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern int zv_sim_exit_status;

namespace {

enum console_kind_t { CONSOLE_AUTO, CONSOLE_TERMINAL, CONSOLE_PIPES, CONSOLE_PTY };

struct board_options {
    std::string flash;
    std::string console = "auto";
    std::string led_log;
    std::string boot_button = "released";
    // Carried across a reset (re-execution), not for users.
    long long saved_word = -1;
    int pty_fd = -1;
    bool led_log_append = false;
};

board_options g_opts;
console_kind_t g_kind;
int g_in_fd = 0;
int g_out_fd = 1;
bool g_termios_saved;
struct termios g_termios;
FILE *g_led_log;
std::vector<std::string> g_argv;
pthread_mutex_t g_write_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> g_stopping{false};

// The key sequence that switches the board off from a terminal: Ctrl-]
// then q.  Ctrl-] alone is passed on when another key follows it.
const uint8_t POWER_KEY_1 = 0x1d;
const uint8_t POWER_KEY_2 = 'q';

std::string default_flash_path() {
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/zorvant/flash.img";
    }
    const char *home = getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/state/zorvant/flash.img";
}

// mkdir -p of the image's directory.
void make_parent_dirs(const std::string &path) {
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] == '/') {
            std::string dir = path.substr(0, i);
            mkdir(dir.c_str(), 0755);
        }
    }
}

void restore_terminal() {
    if (g_termios_saved) {
        tcsetattr(g_in_fd, TCSAFLUSH, &g_termios);
    }
}

// Everything the board wrote reaches the host before the process ends.
void drain_output() {
    console_host_drain_output(CONSOLE_TX_STALL_MS);
    pthread_mutex_lock(&g_write_lock);
    pthread_mutex_unlock(&g_write_lock);
}

void write_all(int fd, const uint8_t *buf, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nobody reads: the output is lost, as on the board
        }
        buf += w;
        n -= (size_t)w;
    }
}

void *writer_thread(void *) {
    uint8_t buf[512];
    for (;;) {
        pthread_mutex_lock(&g_write_lock);
        size_t n = console_host_take_output(buf, sizeof(buf), 50);
        if (n > 0) {
            write_all(g_out_fd, buf, n);
        }
        pthread_mutex_unlock(&g_write_lock);
        if (n == 0 && g_stopping) {
            return nullptr;
        }
    }
}

[[noreturn]] void power_off() {
    g_stopping = true;
    drive_board_detach();
    drain_output();
    restore_terminal();
    if (g_led_log != nullptr) {
        fflush(g_led_log);
    }
    fflush(stdout);
    if (zv_sim_options().stats) {
        fprintf(stderr, "peak-port-heap: %u\n", (unsigned)port_heap_get_peak_used());
    }
    fflush(stderr);
    _exit(0);
}

// Packets wait until the console is up, as a host cannot send before the
// device enumerates.  From a pipe they also wait for room in the board's
// receive queue: a file cannot be typed too fast, so none of it is lost.
void deliver(const uint8_t *data, size_t n) {
    while (!serial_console_up() || (g_kind == CONSOLE_PIPES && serial_console_rx_room() < n)) {
        usleep(1000);
    }
    console_host_receive(data, n);
}

void *reader_thread(void *) {
    uint8_t buf[CONSOLE_PACKET_SIZE];
    bool pending_power_key = false;
    for (;;) {
        ssize_t n = read(g_in_fd, buf, sizeof(buf));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            if (g_kind == CONSOLE_PTY) {
                // No terminal attached at the moment: wait for one.
                usleep(20000);
                continue;
            }
            console_host_end_of_input();
            return nullptr;
        }
        if (g_kind != CONSOLE_TERMINAL) {
            deliver(buf, (size_t)n);
            continue;
        }
        // The terminal: look for the power-off sequence.
        uint8_t out[CONSOLE_PACKET_SIZE + 1];
        size_t m = 0;
        for (ssize_t i = 0; i < n; i++) {
            uint8_t c = buf[i];
            if (pending_power_key) {
                pending_power_key = false;
                if (c == POWER_KEY_2) {
                    if (m > 0) {
                        deliver(out, m);
                    }
                    power_off();
                }
                out[m++] = POWER_KEY_1;
            }
            if (c == POWER_KEY_1) {
                pending_power_key = true;
                continue;
            }
            out[m++] = c;
            if (m >= CONSOLE_PACKET_SIZE) {
                deliver(out, CONSOLE_PACKET_SIZE);
                memmove(out, out + CONSOLE_PACKET_SIZE, m - CONSOLE_PACKET_SIZE);
                m -= CONSOLE_PACKET_SIZE;
            }
        }
        if (m > 0) {
            deliver(out, m);
        }
    }
}

// A reset: this program again, with the state a warm reset keeps.
[[noreturn]] void reset_hook() {
    g_stopping = true;
    drain_output();
    restore_terminal();
    if (g_led_log != nullptr) {
        fprintf(g_led_log, "reset\n");
        fflush(g_led_log);
    }
    std::vector<std::string> args = g_argv;
    char word[32];
    snprintf(word, sizeof(word), "--saved-word=%u", (unsigned)port_get_saved_word());
    args.push_back(word);
    if (!g_opts.led_log.empty()) {
        args.push_back("--led-log-append");
    }
    if (g_kind == CONSOLE_PTY) {
        args.push_back("--pty-fd=" + std::to_string(g_in_fd));
    }
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    execv("/proc/self/exe", argv.data());
    fprintf(stderr, "zorvant: cannot restart: %s\n", strerror(errno));
    _exit(1);
}

// The LED is lit while its line is high.
// A signal from the host is a power cut: the board stops where it is, and
// only the terminal is given back.  (Ctrl-C for the board arrives over its
// console as a byte.)
void power_cut(int sig) {
    if (g_termios_saved) {
        tcsetattr(g_in_fd, TCSANOW, &g_termios);
    }
    _exit(128 + sig);
}

void led_observer(void *ctx, unsigned line, bool level) {
    if (line == STATUS_LED_GPIO && g_led_log != nullptr) {
        fprintf(g_led_log, "%llu %s\n", (unsigned long long)port_get_milliseconds(), level ? "on" : "off");
        fflush(g_led_log);
    }
}

bool boot_button_held() {
    return g_opts.boot_button == "held";
}

bool open_pty() {
    if (g_opts.pty_fd >= 0) {
        g_in_fd = g_out_fd = g_opts.pty_fd;
        return true;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fprintf(stderr, "zorvant: cannot create a pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    const char *name = ptsname(master);
    // Raw like a USB serial port: no echo, no line editing, no conversions.
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    printf("%s\n", name);
    fflush(stdout);
    g_in_fd = g_out_fd = master;
    return true;
}

void board_vm(void *) {
    zorvant_main();
    power_off();
}

void capture_argv();

void run_board() {
    capture_argv();
    if (g_opts.console == "auto") {
        g_kind = isatty(0) ? CONSOLE_TERMINAL : CONSOLE_PIPES;
    } else if (g_opts.console == "pty") {
        g_kind = CONSOLE_PTY;
    } else if (g_opts.console == "terminal") {
        g_kind = CONSOLE_TERMINAL;
    } else {
        g_kind = CONSOLE_PIPES;
    }
    std::string flash = g_opts.flash.empty() ? default_flash_path() : g_opts.flash;
    make_parent_dirs(flash);
    if (!flash_sim_set_image(flash.c_str())) {
        fprintf(stderr, "zorvant: cannot use the flash image %s: %s\n", flash.c_str(), strerror(errno));
        zv_sim_exit_status = 2;
        return;
    }
    // The USB cable beside the image, where `zorvant drive` plugs in.
    std::string cable = drive_board_attach(flash);
    if (!cable.empty()) {
        fprintf(stderr, "zorvant: USB cable at %s\n", cable.c_str());
    }
    if (!g_opts.led_log.empty()) {
        g_led_log = fopen(g_opts.led_log.c_str(), g_opts.led_log_append ? "a" : "w");
        if (g_led_log == nullptr) {
            fprintf(stderr, "zorvant: cannot write %s: %s\n", g_opts.led_log.c_str(), strerror(errno));
            zv_sim_exit_status = 2;
            return;
        }
        gpio_model_add_observer(led_observer, nullptr);
    }
    if (g_kind == CONSOLE_PTY && !open_pty()) {
        zv_sim_exit_status = 2;
        return;
    }
    if (g_kind == CONSOLE_TERMINAL && isatty(g_in_fd) && tcgetattr(g_in_fd, &g_termios) == 0) {
        g_termios_saved = true;
        struct termios raw = g_termios;
        cfmakeraw(&raw);
        // The board's bare line feeds still start a new line on the screen.
        raw.c_oflag |= OPOST | ONLCR;
        tcsetattr(g_in_fd, TCSAFLUSH, &raw);
    }
    signal(SIGPIPE, SIG_IGN);
    zv_sim_run_start_hooks();
    zv_sim_port_start();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        signal(sig, power_cut);
    }
    if (g_opts.saved_word >= 0) {
        port_set_saved_word((uint32_t)g_opts.saved_word);
    }
    port_set_reset_hook(reset_hook);
    port_set_power_off_hook(power_off);
    port_set_boot_button_hook(boot_button_held);
    pthread_t reader, writer;
    pthread_create(&writer, nullptr, writer_thread, nullptr);
    pthread_create(&reader, nullptr, reader_thread, nullptr);
    if (!port_run_on_vm_thread(board_vm, nullptr)) {
        restore_terminal();
        fprintf(stderr, "zorvant: cannot start the board\n");
        zv_sim_exit_status = 2;
        return;
    }
    power_off();
}

void add_board_command(CLI::App &app) {
    CLI::App *board = app.add_subcommand(
        "board",
        "boot the board: its USB serial console here (a terminal: raw mode, Ctrl-] q switches it off; "
        "pipes: the board switches off once input has ended and the current run is over)");
    board->add_option("--flash", g_opts.flash, "the board's flash image, created blank when missing")
        ->default_str(default_flash_path());
    board->add_option("--console", g_opts.console,
                      "where the console goes: terminal, pipes, pty (prints the pseudo-terminal's path)")
        ->check(CLI::IsMember({"auto", "terminal", "pipes", "pty"}))
        ->default_str("terminal when standard input is one, else pipes");
    board->add_option("--led-log", g_opts.led_log, "log every on/off change of the status LED with its board time");
    board->add_option("--boot-button", g_opts.boot_button, "hold the boot button while the board starts")
        ->check(CLI::IsMember({"held", "released"}));
    board->add_option("--saved-word", g_opts.saved_word)->group("");
    board->add_option("--pty-fd", g_opts.pty_fd)->group("");
    board->add_flag("--led-log-append", g_opts.led_log_append)->group("");
    board->callback([]() { run_board(); });
}

// Keeps the command line for a reset, without the options that describe
// one moment only (a held button is released by the time of the reset).
void remember_argv(const std::vector<std::string> &args) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a.rfind("--saved-word", 0) == 0 || a.rfind("--pty-fd", 0) == 0 || a == "--led-log-append") {
            continue;
        }
        if (a == "--boot-button") {
            i++;
            continue;
        }
        if (a.rfind("--boot-button=", 0) == 0) {
            continue;
        }
        g_argv.push_back(a);
    }
}

// argv is needed for a reset: read it from the process itself.
void capture_argv() {
    FILE *f = fopen("/proc/self/cmdline", "rb");
    if (f == nullptr) {
        return;
    }
    std::vector<std::string> args;
    std::string cur;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back((char)c);
        }
    }
    fclose(f);
    remember_argv(args);
}

}  // namespace

ZV_SIM_SUBCOMMAND(add_board_command);
