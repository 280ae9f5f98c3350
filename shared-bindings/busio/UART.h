// The stream side shared by busio.UART and usb_cdc.Serial: both are a
// busio_uart_obj_t underneath.
#pragma once

#include "shared-bindings/busio/__init__.h"
#include "py/stream.h"

px_uint_t busio_uart_stream_read(px_obj_t self_in, void *buf, px_uint_t size, int *errcode);
px_uint_t busio_uart_stream_write(px_obj_t self_in, const void *buf, px_uint_t size, int *errcode);
px_uint_t busio_uart_stream_ioctl(px_obj_t self_in, px_uint_t request, uintptr_t arg, int *errcode);
// A timeout attribute value: None (wait forever) or finite seconds.
float busio_uart_validate_timeout(px_obj_t value, qstr arg_name);
px_obj_t busio_uart_timeout_obj(float seconds);
