// A serial channel as the busio.UART and usb_cdc.Serial objects use it: the
// receive queue filled by the driver's interrupt (supervisor/shared/
// serial_uart.h) and polled output.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/serial_uart.h"

typedef struct {
    px_obj_base_t base;
    serial_uart_t uart;
    uint32_t baudrate;
    bool constructed;  // the receive interrupt is set up
} busio_uart_obj_t;

// false when the driver has no interrupt support (logged).
bool common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
    uint32_t receiver_buffer_size, uint8_t *receiver_buffer);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
// Up to len bytes, each waiting at most the timeout; a pending exception
// (Ctrl-C) ends the wait early.  The count.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Negative: wait forever; else seconds (0: do not wait).
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
bool common_hal_busio_uart_ready(busio_uart_obj_t *self);
// 0, or a negative error (-ENOSYS: the channel has no line rate).
int common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate);
uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self);
