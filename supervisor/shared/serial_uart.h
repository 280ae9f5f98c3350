// The receive side shared by every interrupt-driven serial channel (the USB
// console, a second USB data channel, the board's UART): the driver's
// receive interrupt moves bytes into a queue of 1-byte messages, except the
// interrupt character, which empties the queue and posts KeyboardInterrupt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-zv/platform/kernel/kernel.h"

struct device;

typedef struct {
    const struct device *uart_device;
    struct k_msgq msgq;
    k_timeout_t timeout;        // read timeout for each byte
    k_timeout_t write_timeout;
    volatile bool rx_paused;    // the queue overflowed: drop until the next read
} serial_uart_t;

// size entries over buffer (size bytes); false if the driver has no
// interrupt support (logged).
bool serial_uart_construct_from_device(serial_uart_t *self, const struct device *dev, size_t size, char *buffer);
void serial_uart_deinit(serial_uart_t *self);
// Up to len bytes, each waiting at most the read timeout; the count.
size_t serial_uart_read(serial_uart_t *self, uint8_t *buf, size_t len);
size_t serial_uart_write(serial_uart_t *self, const uint8_t *data, size_t len);
uint32_t serial_uart_rx_characters_available(serial_uart_t *self);
void serial_uart_clear_rx_buffer(serial_uart_t *self);
bool serial_uart_ready(serial_uart_t *self);
