// The receive interrupt and queue of a serial channel.
#include "supervisor/shared/serial_uart.h"
#include "ports/zephyr-zv/platform/uart/uart.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "py/runtime.h"

// Interrupt context: only the queue, the pending-exception slot and the
// wake-up of the main thread are touched.
static void serial_cb(const struct device *dev, void *user_data) {
    serial_uart_t *self = (serial_uart_t *)user_data;
    if (!uart_irq_update(dev)) {
        return;
    }
    // Collects the need for a wake-up over the whole loop, so a burst of bytes wakes the main
    // thread once.
    bool woke = false;
    for (;;) {
        if (!uart_irq_rx_ready(dev)) {
            break;
        }
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        // Tested before rx_paused, so the interrupt character still gets through when the queue
        // has overflowed. A negative px_interrupt_char turns the test off and the byte is queued
        // as data.
        if (px_interrupt_char >= 0 && c == (uint8_t)px_interrupt_char) {
            // Type-ahead is discarded together with the program it was for.
            k_msgq_purge(&self->msgq);
            px_sched_keyboard_interrupt();
            woke = true;
            continue;
        }
        if (self->rx_paused) {
            continue;
        }
        // An interrupt cannot wait for room, so the byte that finds the queue full is lost and the
        // pause begins.
        if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
        woke = true;
    }
    if (woke) {
        port_wake_main_task();
    }
}

bool serial_uart_construct_from_device(serial_uart_t *self, const struct device *dev, size_t size, char *buffer) {
    self->uart_device = dev;
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    // Messages are one byte long, so size is both the entry count and the bytes needed in buffer.
    // The queue must exist before the callback is registered and receiving enabled, since
    // serial_cb may run from then on.
    k_msgq_init(&self->msgq, buffer, 1, (uint32_t)size);
    int rc = uart_irq_callback_user_data_set(dev, serial_cb, self);
    if (rc != 0) {
        port_diag_printf("Failed to set UART IRQ callback: %d\n", rc);
        return false;
    }
    uart_irq_rx_enable(dev);
    return true;
}

// Receiving stops before the callback is removed. The cleared device pointer makes a second call
// do nothing and serial_uart_ready return false.
void serial_uart_deinit(serial_uart_t *self) {
    if (self->uart_device != nullptr) {
        uart_irq_rx_disable(self->uart_device);
        uart_irq_callback_user_data_set(self->uart_device, nullptr, nullptr);
        self->uart_device = nullptr;
    }
}

// With the timeout set at construction this blocks until all len bytes have come: with 3 queued
// and len 5 it waits for two more. Callers that must not block check the available count first.
size_t serial_uart_read(serial_uart_t *self, uint8_t *buf, size_t len) {
    size_t n = 0;
    while (n < len) {
        if (k_msgq_get(&self->msgq, &buf[n], n == 0 ? self->timeout : self->timeout) != 0) {
            break;
        }
        n++;
    }
    // Even one byte taken frees a slot, so reception can resume.
    if (n > 0) {
        self->rx_paused = false;
    }
    return n;
}

size_t serial_uart_write(serial_uart_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t serial_uart_rx_characters_available(serial_uart_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void serial_uart_clear_rx_buffer(serial_uart_t *self) {
    k_msgq_purge(&self->msgq);
    self->rx_paused = false;
}

bool serial_uart_ready(serial_uart_t *self) {
    return self->uart_device != nullptr && uart_is_ready(self->uart_device);
}
