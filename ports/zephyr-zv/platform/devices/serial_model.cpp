/*
 * Emulates two interrupt-driven UART ports behind one driver table, each device pointing at its
 * own static record. Incoming bytes go through feed, which queues them in a small ring and runs
 * the receive interrupt after each one; the registered callback is then expected to empty the ring
 * with fifo_read. Outgoing bytes leave singly through poll_out, to the port's sink or, in
 * loopback, back into feed. One mutex guards the rings of both ports, and the callback pair is
 * changed with interrupts locked. Nothing reaches a callback until it has been set and reception
 * enabled.
 */
#include "ports/zephyr-zv/platform/devices/serial_model.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"
#include "ports/zephyr-zv/platform/devices/device.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "ports/zephyr-zv/platform/devices/isr.h"
#include "ports/zephyr-zv/platform/devices/uart_config.h"
#include "ports/zephyr-zv/platform/uart/uart.h"

#include <pthread.h>

namespace {

// The chip's receive FIFO holds 32 bytes.
constexpr size_t FIFO_SIZE = 32;

struct port_t {
    int index;
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_enabled;
    bool loopback;
    bool connected;
    uint32_t baudrate;
    void (*sink)(void *ctx, const uint8_t *data, size_t len);
    void *sink_ctx;
    uint8_t fifo[FIFO_SIZE];
    // The oldest byte is at head and the next free slot is (head + count) % FIFO_SIZE: with head
    // 30 and count 5 a new byte lands in slot 3. count stays within 0 to FIFO_SIZE.
    size_t head, count;
};

port_t ports[SERIAL_MODEL_PORTS] = {
    {0, nullptr, nullptr, false, false, true, 115200, nullptr, nullptr, {}, 0, 0},
    {1, nullptr, nullptr, false, false, true, 0, nullptr, nullptr, {}, 0, 0},
};
pthread_mutex_t fifo_mutex = PTHREAD_MUTEX_INITIALIZER;

port_t *port_of(const struct device *dev) {
    return dev != nullptr ? (port_t *)dev->data : nullptr;
}

void run_irq(void *arg) {
    port_t *p = (port_t *)arg;
    // With no callback or with reception off, the bytes simply stay queued until rx_enable runs
    // this again.
    if (p->cb != nullptr && p->rx_enabled) {
        p->cb(p->index == 0 ? ZV_DT_UART0 : &zv_dt_cdc_acm_1, p->user_data);
    }
}

int callback_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    port_t *p = port_of(dev);
    // The lock makes the callback and its argument change together, so an interrupt cannot pair
    // the new function with the old user_data.
    uint32_t key = devices_irq_lock();
    p->cb = cb;
    p->user_data = user_data;
    devices_irq_unlock(key);
    return 0;
}

void rx_enable(const struct device *dev) {
    port_of(dev)->rx_enabled = true;
    // Bytes that waited in the FIFO raise the interrupt now.
    devices_isr_run(run_irq, port_of(dev));
}

void rx_disable(const struct device *dev) {
    port_of(dev)->rx_enabled = false;
}

int irq_update(const struct device *dev) {
    return 1;
}

int rx_ready(const struct device *dev) {
    port_t *p = port_of(dev);
    pthread_mutex_lock(&fifo_mutex);
    int ready = p->count > 0;
    pthread_mutex_unlock(&fifo_mutex);
    return ready;
}

int fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    port_t *p = port_of(dev);
    pthread_mutex_lock(&fifo_mutex);
    int n = 0;
    while (n < size && p->count > 0) {
        rx_data[n++] = p->fifo[p->head];
        p->head = (p->head + 1) % FIFO_SIZE;
        p->count--;
    }
    pthread_mutex_unlock(&fifo_mutex);
    return n;
}

bool feed(port_t *p, const uint8_t *data, size_t len) {
    bool all = true;
    for (size_t i = 0; i < len; i++) {
        pthread_mutex_lock(&fifo_mutex);
        if (p->count < FIFO_SIZE) {
            p->fifo[(p->head + p->count) % FIFO_SIZE] = data[i];
            p->count++;
        } else {
            all = false;  // overrun
        }
        pthread_mutex_unlock(&fifo_mutex);
        // Runs after the mutex is released because the callback may come back into fifo_read,
        // which takes the same mutex. It also runs for a dropped byte, giving the receiver another
        // chance to drain before the next one.
        devices_isr_run(run_irq, p);
    }
    return all;
}

void poll_out(const struct device *dev, unsigned char out_char) {
    port_t *p = port_of(dev);
    uint8_t b = out_char;
    if (p->loopback) {
        feed(p, &b, 1);
    } else if (p->sink != nullptr) {
        p->sink(p->sink_ctx, &b, 1);
    }
}

bool is_ready(const struct device *dev) {
    return port_of(dev)->connected;
}

const struct uart_driver_api serial_api = {
    callback_set, rx_enable, rx_disable, irq_update, rx_ready, fifo_read, poll_out, is_ready,
};

}  // namespace

const struct device zv_dt_uart0 = {"uart@40034000", &serial_api, &ports[0]};
const struct device zv_dt_cdc_acm_1 = {"cdc_acm_1", &serial_api, &ports[1]};

const struct device *serial_model_device(int port) {
    return port == SERIAL_MODEL_UART0 ? ZV_DT_UART0 : port == SERIAL_MODEL_CDC_DATA ? &zv_dt_cdc_acm_1 : nullptr;
}

void serial_model_set_loopback(int port, bool loopback) {
    ports[port].loopback = loopback;
}

void serial_model_set_sink(int port, void (*sink)(void *ctx, const uint8_t *data, size_t len), void *ctx) {
    ports[port].sink_ctx = ctx;
    ports[port].sink = sink;
}

bool serial_model_feed(int port, const uint8_t *data, size_t len) {
    return feed(&ports[port], data, len);
}

void serial_model_set_connected(int port, bool connected) {
    ports[port].connected = connected;
}

uint32_t serial_model_baudrate(int port) {
    return ports[port].baudrate;
}

// Only the recorded rate changes, for serial_model_baudrate to report; the pace of feed and
// poll_out does not depend on it.
int uart_configure_baudrate(const struct device *dev, uint32_t baudrate) {
    if (dev != ZV_DT_UART0) {
        return -DEV_ENOSYS;
    }
    if (baudrate == 0 || baudrate > 921600) {
        return -DEV_EINVAL;
    }
    ports[0].baudrate = baudrate;
    return 0;
}
