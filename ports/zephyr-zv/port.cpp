// The board port as it runs on the host: bring-up, the reset word, time,
// idling, the VM thread with the board's stack size, the console on the
// host terminal and the port's diagnostics.
#include "supervisor/port.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/background_callback.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/platform/kernel/vclock.h"
#include "supervisor/shared/serial.h"
#include "ports/zephyr-zv/platform/console/console.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Bring-up and reset

safe_mode_t port_init(void) {
    // ZV_VCLOCK=auto|manual: the virtual clock (the host program's option
    // may also choose it)
    vclock_init_from_env();
    port_get_milliseconds();  // starts the clock at zero
    // queued work (the periodic flush, display refresh) runs at the VM's
    // check points and in every wait
    px_background_tasks_hook = background_callback_run_all;
    return SAFE_MODE_NONE;
}

// ports/zephyr-zv/common-hal/board/buses.cpp
void board_buses_reset(void);

void reset_port(void) {
    // A transfer a program abandoned is stopped and the bus locks it left
    // are freed.
    board_buses_reset();
}

static void (*reset_hook)(void);
static void (*power_off_hook)(void);
static bool (*boot_button_hook)(void);
static uint32_t saved_word;

void port_set_reset_hook(void (*hook)(void)) {
    reset_hook = hook;
}

void port_set_power_off_hook(void (*hook)(void)) {
    power_off_hook = hook;
}

void port_set_boot_button_hook(bool (*hook)(void)) {
    boot_button_hook = hook;
}

void reset_cpu(void) {
    fflush(stdout);
    if (reset_hook != nullptr) {
        reset_hook();
    }
    // Without a host program that restarts the board, a warm reboot ends
    // the simulated run.
    std::_Exit(SAFE_MODE_HOST_EXIT_STATUS);
}

void port_power_off(void) {
    fflush(stdout);
    if (power_off_hook != nullptr) {
        power_off_hook();
    }
    std::_Exit(0);
}

void port_halt(void) {
    fflush(stdout);
    if (power_off_hook == nullptr) {
        std::_Exit(SAFE_MODE_HOST_EXIT_STATUS);
    }
    for (;;) {
        if (console_input_ended()) {
            port_power_off();
        }
        struct timespec ts = {0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

uint32_t port_get_saved_word(void) {
    return saved_word;
}

void port_set_saved_word(uint32_t value) {
    saved_word = value;
}

bool port_boot_button_pressed(void) {
    return boot_button_hook != nullptr && boot_button_hook();
}

// ---------------------------------------------------------------------------
// Time, sleeping and the 1 ms tick, all on the kernel's uptime (10 000 ticks
// per second), so the virtual clock drives them too.

// Bit 1: the main thread is needed (background work queued, a reload, a
// key).  Cleared by the waiter after it woke, so no wake-up is lost.
static K_EVENT_DEFINE(main_needed);
// Earliest wake-up deadline in kernel ticks; -1 none.  Main thread only.
static int64_t next_timepoint = -1;
static struct k_timer tick_timer;
static bool tick_timer_ready;

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t subs = (uint64_t)k_uptime_ticks() * 32768 / K_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = (uint8_t)(subs & 31);
    }
    return subs >> 5;
}

uint64_t port_get_milliseconds(void) {
    return (uint64_t)k_uptime_get();
}

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t deadline = k_uptime_ticks() + (int64_t)ticks * K_TICKS_PER_SEC / 1024;
    if (next_timepoint < 0 || deadline < next_timepoint) {
        next_timepoint = deadline;
    }
}

void port_interrupt_at_ms(uint64_t ms) {
    int64_t deadline = (int64_t)ms * K_TICKS_PER_SEC / 1000;
    if (next_timepoint < 0 || deadline < next_timepoint) {
        next_timepoint = deadline;
    }
}

void port_idle_until_interrupt(void) {
    if (PX_STATE_THREAD(px_pending_exception) == PX_OBJ_NULL) {
        k_timeout_t timeout = K_FOREVER;
        if (next_timepoint >= 0) {
            int64_t left = next_timepoint - k_uptime_ticks();
            timeout = K_TICKS(left > 0 ? left : 0);
        }
        k_event_wait(&main_needed, 0xFFFFFFFFu, true, timeout);
    }
    next_timepoint = -1;
}

void port_wake_main_task(void) {
    k_event_post(&main_needed, 1);
}

static void tick_expired(struct k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

void port_enable_tick(void) {
    if (!tick_timer_ready) {
        k_timer_init(&tick_timer, tick_expired, nullptr);
        tick_timer_ready = true;
    }
    // 10 kernel ticks: 1 ms
    k_timer_start(&tick_timer, K_TICKS(10), K_TICKS(10));
}

void port_disable_tick(void) {
    if (tick_timer_ready) {
        k_timer_stop(&tick_timer);
    }
}

void port_disable_interrupts(void) {
    irq_lock();
}

void port_enable_interrupts(void) {
    irq_unlock(0);
}

void port_background_task(void) {
}

// ---------------------------------------------------------------------------
// The VM thread

#if defined(ZV_SANITIZE)
// Instrumented frames are several times larger; the limit scales with them.
#define VM_STACK_SCALE (4)
#else
#define VM_STACK_SCALE (1)
#endif
// The thread library keeps its own records and thread-local storage inside
// the stack it is given; this slack keeps them out of the board-sized part.
#define VM_STACK_SLACK (64 * 1024)

size_t port_vm_stack_size(void) {
    return (size_t)PX_MAIN_THREAD_STACK_SIZE * VM_STACK_SCALE;
}

typedef struct {
    void (*fun)(void *);
    void *arg;
} vm_thread_start_t;

static void *vm_thread_entry(void *p) {
    vm_thread_start_t *start = (vm_thread_start_t *)p;
    volatile int top_marker = 0;
    px_stack_set_top((void *)&top_marker);
    k_thread_name_set(k_current_get(), "main");
    px_stack_set_limit(port_vm_stack_size() - PX_CSTACK_MARGIN);
    start->fun(start->arg);
    (void)top_marker;
    return nullptr;
}

bool port_run_on_vm_thread(void (*fun)(void *arg), void *arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    size_t size = port_vm_stack_size() + VM_STACK_SLACK;
    if (size < (size_t)PTHREAD_STACK_MIN) {
        size = PTHREAD_STACK_MIN;
    }
    pthread_attr_setstacksize(&attr, size);
    vm_thread_start_t start = {fun, arg};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, vm_thread_entry, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return false;
    }
    // The terminal's interrupt goes to the VM thread, so a wait it is in
    // (a sleep, a read) ends at once; this thread only waits for it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    k_outside_wait_begin();
    pthread_join(thread, nullptr);
    k_outside_wait_end();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Console

void port_console_write(const char *str, size_t len) {
    while (len > 0) {
        ssize_t n = write(1, str, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the console is gone; output is dropped as on the board
        }
        str += n;
        len -= (size_t)n;
    }
}

static bool stdin_at_eof;

bool port_console_input_available(void) {
    if (stdin_at_eof) {
        return false;
    }
    struct pollfd pfd = {0, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP)) != 0;
}

int port_console_read_byte(void) {
    if (stdin_at_eof) {
        return -1;
    }
    for (;;) {
        // Wait in short slices so a Ctrl-C posted meanwhile is noticed.
        if (PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL) {
            return -2;
        }
        struct pollfd pfd = {0, POLLIN, 0};
        int r = poll(&pfd, 1, 20);
        // The interrupt may come together with the end of input (a terminal
        // or pipe closing): it wins, as it was typed first.
        if (PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL) {
            return -2;
        }
        if (r < 0 && errno != EINTR) {
            stdin_at_eof = true;
            return -1;
        }
        if (r <= 0) {
            continue;
        }
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL) {
            return -2;
        }
        stdin_at_eof = true;
        return -1;
    }
}

static void sigint_handler(int sig) {
    (void)sig;
    if (px_interrupt_char == 3) {
        // Only a word is written here; the VM raises it at its next check point.
        px_sched_keyboard_interrupt();
        k_event_post_from_signal(&main_needed, 1);
    } else {
        // Nothing is running that could take the interrupt: end as the
        // terminal's user asked.
        static const char msg[] = "\n";
        ssize_t r = write(2, msg, sizeof(msg) - 1);
        (void)r;
        _exit(130);
    }
}

void port_console_install_interrupt_handler(void) {
    struct sigaction sa = {};
    sa.sa_handler = sigint_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    // A console that went away (a closed pipe) drops output, as the board
    // does when no terminal is connected; it must not end the program.
    signal(SIGPIPE, SIG_IGN);
}

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    px_hal_stdout_tx_strn_cooked(str, len);
}

const px_print_t px_plat_print = {nullptr, plat_print_strn};

// ---------------------------------------------------------------------------

void port_diag_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}
