#pragma once

#include "ports/zephyr-zv/common-hal/busio/I2C.h"
#include "ports/zephyr-zv/common-hal/busio/SPI.h"
#include "ports/zephyr-zv/common-hal/busio/UART.h"

extern const px_obj_type_t busio_i2c_type;
extern const px_obj_type_t busio_spi_type;
extern const px_obj_type_t busio_uart_type;
extern const px_obj_module_t px_module_busio;

// The default end of a buffer range: everything.
#define BUSIO_MAXSIZE INT32_MAX

// A buffer argument and its element range [start, end) as bytes.
typedef struct {
    uint8_t *buf;
    size_t len;  // bytes
} busio_range_t;

busio_range_t busio_buffer_range(px_obj_t buffer, unsigned flags, px_int_t start, px_int_t end);
