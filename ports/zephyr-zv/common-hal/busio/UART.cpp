/*
 * Reads, writes and configures a serial channel. Received bytes wait in the queue of the embedded
 * serial_uart_t, and a read takes them out one at a time, pausing in short slices so that
 * background work runs and a pending interrupt is noticed. Output, buffer counts and readiness go
 * straight through to the serial_uart functions. Timeouts come in and go out as float seconds but
 * are kept as kernel ticks, a negative number standing for forever.
 */
#include "ports/zephyr-zv/common-hal/busio/UART.h"
#include "ports/zephyr-zv/platform/devices/device.h"
#include "ports/zephyr-zv/platform/devices/uart_config.h"
#include "ports/zephyr-zv/platform/uart/uart.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

#include <cmath>

// A wait for input looks at pending exceptions and background work this
// often: 10 ms keeps Ctrl-C prompt without waking the board needlessly.
#define READ_SLICE_MS 10

bool common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
    uint32_t receiver_buffer_size, uint8_t *receiver_buffer) {
    // Only a record: this function does not program the device with it. get_baudrate reports
    // 115200 until a set_baudrate succeeds.
    self->baudrate = 115200;
    self->constructed = serial_uart_construct_from_device(&self->uart, uart_device, receiver_buffer_size,
        (char *)receiver_buffer);
    return self->constructed;
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) {
    return self->uart.uart_device == nullptr || !device_is_ready(self->uart.uart_device);
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t n = 0;
    // Copied once, so a timeout changed by a background callback during the read counts only from
    // the next read.
    k_timeout_t timeout = self->uart.timeout;
    while (n < len) {
        // Set anew for each byte: with a timeout of 1 s, a read of 3 bytes can last almost 3 s. -1
        // marks a wait without a deadline.
        int64_t deadline = k_timeout_is_forever(timeout) ? -1 : k_uptime_ticks() + timeout.ticks;
        bool got = false;
        for (;;) {
            // Tried before the clock is looked at, so a timeout of 0 still collects the bytes
            // already queued.
            if (k_msgq_get(&self->uart.msgq, &data[n], K_NO_WAIT) == 0) {
                got = true;
                break;
            }
            // Without a deadline a full slice is always left, so only a byte or a pending
            // interrupt ends the wait.
            int64_t left = deadline < 0 ? K_MSEC(READ_SLICE_MS).ticks : deadline - k_uptime_ticks();
            if (left <= 0 || px_hal_is_interrupted()) {
                break;
            }
            background_callback_run_all();
            int64_t slice = K_MSEC(READ_SLICE_MS).ticks;
            // Sleeps for the shorter of a slice and the time left: 25 ms is 250 ticks, waited as
            // about 100, 100 and 50.
            if (k_msgq_get(&self->uart.msgq, &data[n], K_TICKS(left < slice ? left : slice)) == 0) {
                got = true;
                break;
            }
        }
        if (!got) {
            break;
        }
        n++;
    }
    if (n > 0) {
        self->uart.rx_paused = false;
    }
    return n;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    return serial_uart_write(&self->uart, data, len);
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return serial_uart_rx_characters_available(&self->uart);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    serial_uart_clear_rx_buffer(&self->uart);
}

// Negative: forever.  Otherwise whole microseconds, rounded up to ticks of
// 100 us (0 means do not wait).
static k_timeout_t timeout_of(float seconds) {
    if (seconds < 0) {
        return K_FOREVER;
    }
    // 0.00025 s is about 250 us and becomes 3 ticks; rounding down would give 2 and end the wait
    // early.
    uint64_t us = (uint64_t)(seconds * 1000000.0);
    return K_TICKS((int64_t)((us + 99) / 100));
}

static float seconds_of(k_timeout_t t) {
    if (k_timeout_is_forever(t)) {
        return -1.0f;
    }
    return (float)t.ticks / K_TICKS_PER_SEC;
}

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds) {
    self->uart.timeout = timeout_of(seconds);
}

float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) {
    return seconds_of(self->uart.timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds) {
    self->uart.write_timeout = timeout_of(seconds);
}

float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return seconds_of(self->uart.write_timeout);
}

bool common_hal_busio_uart_ready(busio_uart_obj_t *self) {
    return serial_uart_ready(&self->uart);
}

int common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate) {
    int rc = uart_configure_baudrate(self->uart.uart_device, baudrate);
    // A refused rate leaves the old one on record, so the getter keeps naming the last rate the
    // driver accepted.
    if (rc == 0) {
        self->baudrate = baudrate;
    }
    return rc;
}

uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self) {
    return self->baudrate;
}
