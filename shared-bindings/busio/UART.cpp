// busio.UART: the board's UART as a byte stream.
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"

#include <cmath>

// ioctl poll: request 3, readable 1, writable 4.
#define STREAM_POLL 3
// The poll ioctl uses these bits both in the mask it is given and in its answer, so they must
// match what the polling code passes in.
#define POLL_RD 1
#define POLL_WR 4

static px_obj_t uart_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    // The board's UART is board.UART(); a baud rate given here is still
    // checked first.
    for (size_t i = 0; i < n_kw; i++) {
        // Keyword arguments follow the positional ones as key and value pairs: with two positional
        // arguments, the first key is at index 2 and its value at index 3.
        px_obj_t key = all_args[n_args + 2 * i];
        if (px_obj_is_qstr(key) && PX_OBJ_QSTR_VALUE(key) == PX_QSTR_baudrate) {
            px_arg_validate_int_min(px_obj_get_int(all_args[n_args + 2 * i + 1]), 1, PX_QSTR_baudrate);
        }
    }
    px_raise_NotImplementedError(nullptr);
}

static busio_uart_obj_t *native(px_obj_t self_in) {
    return (busio_uart_obj_t *)PX_OBJ_TO_PTR(self_in);
}

// Entry check shared by the stream hooks and the properties: it raises for a deinitialised UART,
// so code after it can go straight to the driver.
static busio_uart_obj_t *check_live(px_obj_t self_in) {
    busio_uart_obj_t *self = native(self_in);
    if (common_hal_busio_uart_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Stream hook behind read, readinto and readline. A size of 0 returns before check_live, so it
// gives 0 even on a deinitialised UART.
px_uint_t busio_uart_stream_read(px_obj_t self_in, void *buf, px_uint_t size, int *errcode) {
    if (size == 0) {
        return 0;
    }
    busio_uart_obj_t *self = check_live(self_in);
    return (px_uint_t)common_hal_busio_uart_read(self, (uint8_t *)buf, size);
}

px_uint_t busio_uart_stream_write(px_obj_t self_in, const void *buf, px_uint_t size, int *errcode) {
    busio_uart_obj_t *self = check_live(self_in);
    return (px_uint_t)common_hal_busio_uart_write(self, (const uint8_t *)buf, size);
}

// Flush succeeds at once without a driver call. Poll returns those of the requested bits that it
// counts as ready: mask 5 gives 4 while no byte is waiting and 5 once one is. Other requests fail
// with EINVAL.
px_uint_t busio_uart_stream_ioctl(px_obj_t self_in, px_uint_t request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = check_live(self_in);
    if (request == PX_STREAM_FLUSH) {
        return 0;
    }
    if (request == STREAM_POLL) {
        px_uint_t ret = 0;
        if ((arg & POLL_RD) && common_hal_busio_uart_rx_characters_available(self) > 0) {
            ret |= POLL_RD;
        }
        if (arg & POLL_WR) {
            ret |= POLL_WR;
        }
        return ret;
    }
    *errcode = PX_EINVAL;
    return PX_STREAM_ERROR;
}

// Encodes None as -1 so that the timeout fits in a plain float; busio_uart_timeout_obj does the
// reverse. A finite negative number passes too, and that function would turn -2.5 into None. Zero
// stays a real timeout of 0 seconds.
float busio_uart_validate_timeout(px_obj_t value, qstr arg_name) {
    if (value == px_const_none) {
        return -1.0f;
    }
    float seconds = px_obj_get_float(value);
    // NaN has to be caught here: it is not less than 0, so busio_uart_timeout_obj would hand it
    // back as a real timeout.
    if (!std::isfinite(seconds)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be a finite number of seconds or None"), arg_name);
    }
    return seconds;
}

px_obj_t busio_uart_timeout_obj(float seconds) {
    return seconds < 0 ? px_const_none : px_obj_new_float(seconds);
}

static px_obj_t uart_deinit(px_obj_t self_in) {
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(uart_deinit_obj, uart_deinit);

static px_obj_t uart_enter(px_obj_t self_in) {
    return self_in;
}
static PX_DEFINE_CONST_FUN_OBJ_1(uart_enter_obj, uart_enter);

static px_obj_t uart_exit(size_t n_args, const px_obj_t *args) {
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(uart_exit_obj, 4, 4, uart_exit);

static px_obj_t uart_reset_input_buffer(px_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(check_live(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(uart_reset_input_buffer_obj, uart_reset_input_buffer);

static px_obj_t get_in_waiting(px_obj_t self_in) {
    return px_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(check_live(self_in)));
}

static px_obj_t get_timeout(px_obj_t self_in) {
    return busio_uart_timeout_obj(common_hal_busio_uart_get_timeout(check_live(self_in)));
}

// Liveness is tested before the value, so a deinitialised UART is reported first even when the new
// timeout is invalid as well.
static void set_timeout(px_obj_t self_in, px_obj_t value) {
    busio_uart_obj_t *self = check_live(self_in);
    common_hal_busio_uart_set_timeout(self, busio_uart_validate_timeout(value, PX_QSTR_timeout));
}

static px_obj_t get_baudrate(px_obj_t self_in) {
    return px_obj_new_int_from_uint(common_hal_busio_uart_get_baudrate(check_live(self_in)));
}

static void set_baudrate(px_obj_t self_in, px_obj_t value) {
    busio_uart_obj_t *self = check_live(self_in);
    // A rate of zero or less never reaches the driver.
    px_int_t baud = px_arg_validate_int_min(px_obj_get_int(value), 1, PX_QSTR_baudrate);
    // A nonzero result means the driver did not accept the rate, and the script gets an
    // invalid-argument error naming baudrate.
    if (common_hal_busio_uart_set_baudrate(self, (uint32_t)baud) != 0) {
        px_arg_error_invalid(PX_QSTR_baudrate);
    }
}

// Each row holds a name, a getter and a setter; in_waiting has a null setter, unlike the other
// two.
static const hw_attr_t uart_attrs[] = {
    {PX_QSTR_in_waiting, get_in_waiting, nullptr},
    {PX_QSTR_timeout, get_timeout, set_timeout},
    {PX_QSTR_baudrate, get_baudrate, set_baudrate},
};
HW_ATTR_SLOT(uart_attr, uart_attrs)

static const px_rom_map_elem_t uart_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&uart_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&uart_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&uart_enter_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&uart_exit_obj)},
    {PX_ROM_QSTR(PX_QSTR_read), PX_ROM_PTR(&px_stream_read_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&px_stream_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_readline), PX_ROM_PTR(&px_stream_unbuffered_readline_obj)},
    {PX_ROM_QSTR(PX_QSTR_readlines), PX_ROM_PTR(&px_stream_unbuffered_readlines_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&px_stream_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_reset_input_buffer), PX_ROM_PTR(&uart_reset_input_buffer_obj)},
};
static PX_DEFINE_CONST_DICT(uart_locals, uart_locals_table);

// Connects the three hooks to the generic px_stream functions listed in uart_locals_table, so
// read, readline and write need no wrappers here.
static const px_stream_p_t uart_stream_p = {
    0, busio_uart_stream_read, busio_uart_stream_write, busio_uart_stream_ioctl, 0, 1, 1, 1,
};

// The iterator flag together with px_stream_unbuffered_iter makes a for loop over the UART yield
// lines.
PX_DEFINE_CONST_OBJ_TYPE(busio_uart_type, PX_QSTR_UART, PX_TYPE_FLAG_ITER_IS_STREAM,
    make_new, uart_make_new,
    attr, uart_attr,
    iternext, px_stream_unbuffered_iter,
    protocol, &uart_stream_p,
    locals_dict, (px_obj_dict_t *)&uart_locals);
