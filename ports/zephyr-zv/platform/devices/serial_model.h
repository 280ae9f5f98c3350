// Serial ports with interrupt-driven receive (the UART interface of
// platform/uart/uart.h): the board's UART0 and the second USB serial
// channel.  What a port sends goes to its sink (or back to its own receiver
// in loopback); what arrives from outside is fed in with serial_model_feed.
#pragma once

#include <cstddef>
#include <cstdint>

struct device;

enum serial_model_port {
    SERIAL_MODEL_UART0 = 0,
    SERIAL_MODEL_CDC_DATA = 1,
    SERIAL_MODEL_PORTS = 2,
};

extern const struct device zv_dt_cdc_acm_1;

const struct device *serial_model_device(int port);
// Everything sent comes straight back.
void serial_model_set_loopback(int port, bool loopback);
// Where sent bytes go (called on the sending thread; must not block).
void serial_model_set_sink(int port, void (*sink)(void *ctx, const uint8_t *data, size_t len), void *ctx);
// Bytes arriving from outside (any thread): each goes through the receive
// FIFO and the receive interrupt; false when the FIFO overflowed and bytes
// were lost (nothing is receiving).
bool serial_model_feed(int port, const uint8_t *data, size_t len);
// Whether the far end is there (a USB host has the port open).
void serial_model_set_connected(int port, bool connected);
uint32_t serial_model_baudrate(int port);
