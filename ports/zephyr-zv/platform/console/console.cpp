// The console channel stand-in: receive FIFO with its interrupt, transmit
// ring drained by the simulator's host side.
#include "ports/zephyr-zv/platform/console/console.h"
#include "ports/zephyr-zv/platform/uart/uart.h"
#include "ports/zephyr-zv/platform/devices/device.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "supervisor/port.h"

#include <cstring>
#include <ctime>
#include <pthread.h>

// The CDC receive buffer of this board.
#define RX_FIFO_SIZE (128)
// Output waiting for the host: enough for a screenful and a traceback.
#define TX_RING_SIZE (4096)

// Both rings, the callback and the stall flag share one mutex between the board side and the host
// side.
typedef struct {
    pthread_mutex_t lock;
    // One condition serves both directions, so a waiter can be woken by a change it does not care
    // about; each waiting loop tests its own condition again after waking.
    pthread_cond_t changed;
    // receive FIFO
    uint8_t rx[RX_FIFO_SIZE];
    // The head indexes the oldest byte, and the next write goes to (head + len) % size: head 120
    // with 10 bytes held writes at index 2. The length tells a full ring from an empty one.
    size_t rx_head, rx_len;
    uart_irq_callback_user_data_t cb;
    void *cb_data;
    bool rx_enabled;
    // transmit ring
    uint8_t tx[TX_RING_SIZE];
    size_t tx_head, tx_len;
    bool tx_stalled;  // dropping output until the host takes some
} console_state_t;

// Members without an initializer start as zero: both rings empty, no callback, reception off.
static console_state_t console = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

// Turns a relative wait into the absolute time pthread_cond_timedwait needs, on the realtime clock
// that a statically initialized condition uses.
static void deadline_after(struct timespec *ts, int ms) {
    clock_gettime(CLOCK_REALTIME, ts);
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (long)(ms % 1000) * 1000000L;
    // Carries into the seconds, as tv_nsec must stay below one billion: 1500 ms added to 0.7 s
    // gives 1.2 s of nanoseconds, which becomes one more second and 0.2 s.
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000L;
    }
}

// ---------------------------------------------------------------------------
// Driver

static int con_irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    pthread_mutex_lock(&console.lock);
    console.cb = cb;
    console.cb_data = user_data;
    pthread_mutex_unlock(&console.lock);
    return 0;
}

static void con_irq_rx_enable(const struct device *dev) {
    console.rx_enabled = true;
}

static void con_irq_rx_disable(const struct device *dev) {
    console.rx_enabled = false;
}

static int con_irq_update(const struct device *dev) {
    return 1;
}

static int con_irq_rx_ready(const struct device *dev) {
    pthread_mutex_lock(&console.lock);
    int ready = console.rx_len > 0;
    pthread_mutex_unlock(&console.lock);
    return ready;
}

static int con_fifo_read(const struct device *dev, uint8_t *buf, int size) {
    pthread_mutex_lock(&console.lock);
    int n = 0;
    while (n < size && console.rx_len > 0) {
        buf[n++] = console.rx[console.rx_head];
        console.rx_head = (console.rx_head + 1) % RX_FIFO_SIZE;
        console.rx_len--;
    }
    // Wakes a host thread waiting in console_host_receive for FIFO room.
    if (n > 0) {
        pthread_cond_broadcast(&console.changed);
    }
    pthread_mutex_unlock(&console.lock);
    return n;
}

static void con_poll_out(const struct device *dev, unsigned char c) {
    pthread_mutex_lock(&console.lock);
    // Only the first byte to meet a full ring pays for the wait; once stalled, later bytes skip it
    // until the host takes something.
    if (console.tx_len == TX_RING_SIZE && !console.tx_stalled) {
        // Nobody takes the output: wait a while, then give up on it.
        struct timespec until;
        deadline_after(&until, CONSOLE_TX_STALL_MS);
        while (console.tx_len == TX_RING_SIZE) {
            if (pthread_cond_timedwait(&console.changed, &console.lock, &until) != 0) {
                console.tx_stalled = true;
                break;
            }
        }
    }
    // Still full after the wait or during a stall: the byte is dropped.
    if (console.tx_len < TX_RING_SIZE) {
        console.tx[(console.tx_head + console.tx_len) % TX_RING_SIZE] = c;
        console.tx_len++;
        pthread_cond_broadcast(&console.changed);
    }
    pthread_mutex_unlock(&console.lock);
}

static bool con_is_ready(const struct device *dev) {
    return true;
}

static const struct uart_driver_api console_api = {
    con_irq_callback_set, con_irq_rx_enable, con_irq_rx_disable, con_irq_update,
    con_irq_rx_ready, con_fifo_read, con_poll_out, con_is_ready,
};

static const struct device console_dev = {"cdc_acm_0", &console_api, &console};

const struct device *console_device(void) {
    return &console_dev;
}

// ---------------------------------------------------------------------------
// Host side

static void run_rx_interrupt(void *arg) {
    uart_irq_callback_user_data_t cb = console.cb;
    // Without a callback, or with reception off, the bytes stay in the FIFO.
    if (cb != nullptr && console.rx_enabled) {
        cb(&console_dev, console.cb_data);
    }
}

// Anything beyond one packet is cut off, so the caller must split longer data itself.
void console_host_receive(const uint8_t *data, size_t n) {
    if (n > CONSOLE_PACKET_SIZE) {
        n = CONSOLE_PACKET_SIZE;
    }
    pthread_mutex_lock(&console.lock);
    // The packet goes in whole or waits: with 100 bytes held, 28 are free, so a 64-byte packet
    // waits until at most 64 are held.
    while (RX_FIFO_SIZE - console.rx_len < n) {
        struct timespec until;
        deadline_after(&until, 10);
        pthread_cond_timedwait(&console.changed, &console.lock, &until);
        if (RX_FIFO_SIZE - console.rx_len < n && console.cb != nullptr && console.rx_enabled) {
            // The FIFO is drained only by the interrupt: raise it again.
            pthread_mutex_unlock(&console.lock);
            k_isr_run(run_rx_interrupt, nullptr);
            pthread_mutex_lock(&console.lock);
        }
    }
    for (size_t i = 0; i < n; i++) {
        console.rx[(console.rx_head + console.rx_len) % RX_FIFO_SIZE] = data[i];
        console.rx_len++;
    }
    pthread_mutex_unlock(&console.lock);
    k_isr_run(run_rx_interrupt, nullptr);
}

size_t console_host_take_output(uint8_t *buf, size_t max, int timeout_ms) {
    pthread_mutex_lock(&console.lock);
    // A zero timeout skips the wait and returns whatever is already there.
    if (console.tx_len == 0 && timeout_ms != 0) {
        struct timespec until;
        deadline_after(&until, timeout_ms < 0 ? 3600 * 1000 : timeout_ms);
        while (console.tx_len == 0) {
            if (pthread_cond_timedwait(&console.changed, &console.lock, &until) != 0) {
                break;
            }
        }
    }
    size_t n = 0;
    while (n < max && console.tx_len > 0) {
        buf[n++] = console.tx[console.tx_head];
        console.tx_head = (console.tx_head + 1) % TX_RING_SIZE;
        console.tx_len--;
    }
    if (n > 0) {
        // Any byte taken ends the stall, so the next full ring is waited on again.
        console.tx_stalled = false;
        pthread_cond_broadcast(&console.changed);
    }
    pthread_mutex_unlock(&console.lock);
    return n;
}

void console_host_drain_output(int timeout_ms) {
    pthread_mutex_lock(&console.lock);
    struct timespec until;
    deadline_after(&until, timeout_ms);
    // One deadline covers the whole wait, however often it wakes; output may remain when it
    // passes.
    while (console.tx_len > 0) {
        if (pthread_cond_timedwait(&console.changed, &console.lock, &until) != 0) {
            break;
        }
    }
    pthread_mutex_unlock(&console.lock);
}

static volatile bool input_ended;

void console_host_end_of_input(void) {
    // Set before the wake, so that a task checking after it sees the end.
    input_ended = true;
    port_wake_main_task();
}

// Input that arrived before the end still counts: the end is reported only when the FIFO has been
// read empty.
bool console_input_ended(void) {
    if (!input_ended) {
        return false;
    }
    pthread_mutex_lock(&console.lock);
    bool empty = console.rx_len == 0;
    pthread_mutex_unlock(&console.lock);
    return empty;
}
