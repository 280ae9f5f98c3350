// usb_cdc: the USB serial channels.  The console channel carries the REPL;
// the optional data channel is a second serial port for programs.  boot.py
// chooses the channels with enable()/disable(); USB start-up (after
// boot.py) offers them and fills usb_cdc.console and usb_cdc.data.
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/util.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/background_callback.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "py/runtime.h"

#include <cmath>

extern const px_obj_type_t usb_cdc_serial_type;
extern const px_obj_module_t px_module_usb_cdc;

typedef struct {
    busio_uart_obj_t uart;  // the data channel's queue (unused for the console)
    bool is_console;        // the console goes through the console layer
} usb_cdc_serial_obj_t;

static bool console_enabled = true;
static bool data_enabled = false;
static usb_cdc_serial_obj_t console_obj = {{{&usb_cdc_serial_type}, {}, 0, false}, true};
static usb_cdc_serial_obj_t data_obj = {{{&usb_cdc_serial_type}, {}, 0, false}, false};
static bool console_built, data_built;
// The console's own read timeout (the console layer keeps its queue).
static float console_timeout = -1.0f;
static float console_write_timeout = -1.0f;

// ---------------------------------------------------------------------------
// What USB start-up and the supervisor call

void usb_set_defaults(void) {
    console_enabled = true;
    data_enabled = false;
}

bool usb_cdc_console_enabled(void) {
    return console_enabled;
}

bool usb_cdc_data_enabled(void) {
    return data_enabled;
}

#define USB_CDC_GLOBALS 6
extern px_map_elem_t usb_cdc_module_globals_table[USB_CDC_GLOBALS];

static void set_module_attr(qstr name, px_obj_t value) {
    for (size_t i = 0; i < USB_CDC_GLOBALS; i++) {
        if (usb_cdc_module_globals_table[i].key == PX_OBJ_NEW_QSTR(name)) {
            usb_cdc_module_globals_table[i].value = value;
        }
    }
}

void usb_cdc_set_channel(int index, const struct device *dev, uint8_t *rx_buffer, uint32_t rx_size) {
    if (index == 0) {
        // The console layer owns the console channel's receive side; the
        // Serial object reads and writes through it.
        port_free(rx_buffer);
        console_built = dev != nullptr;
        set_module_attr(PX_QSTR_console, console_built ? PX_OBJ_FROM_PTR(&console_obj) : px_const_none);
        return;
    }
    if (dev == nullptr || !common_hal_busio_uart_construct_from_device(&data_obj.uart, dev, rx_size, rx_buffer)) {
        port_free(rx_buffer);
        data_built = false;
        set_module_attr(PX_QSTR_data, px_const_none);
        return;
    }
    data_built = true;
    set_module_attr(PX_QSTR_data, PX_OBJ_FROM_PTR(&data_obj));
}

// The console object when the console channel is on, else null.
px_obj_t usb_cdc_serial_get_console(void) {
    return console_enabled && console_built ? PX_OBJ_FROM_PTR(&console_obj) : PX_OBJ_NULL;
}

// ---------------------------------------------------------------------------
// Serial

static usb_cdc_serial_obj_t *native(px_obj_t self_in) {
    return (usb_cdc_serial_obj_t *)PX_OBJ_TO_PTR(self_in);
}

// The console's read: what the console layer has queued, waiting up to the
// timeout for each byte; a pending exception (Ctrl-C) ends the wait.
static size_t console_read(uint8_t *buf, size_t len) {
    size_t n = 0;
    while (n < len) {
        uint64_t start = port_get_milliseconds();
        while (serial_bytes_available() == 0) {
            bool forever = console_timeout < 0;
            if ((!forever && (float)(port_get_milliseconds() - start) >= console_timeout * 1000.0f) ||
                px_hal_is_interrupted()) {
                return n;
            }
            background_callback_run_all();
            port_interrupt_after_ticks(10);
            port_idle_until_interrupt();
        }
        buf[n++] = (uint8_t)serial_read();
    }
    return n;
}

static px_uint_t serial_stream_read(px_obj_t self_in, void *buf, px_uint_t size, int *errcode) {
    if (size == 0) {
        return 0;
    }
    usb_cdc_serial_obj_t *self = native(self_in);
    if (self->is_console) {
        return (px_uint_t)console_read((uint8_t *)buf, size);
    }
    return busio_uart_stream_read(self_in, buf, size, errcode);
}

static px_uint_t serial_stream_write(px_obj_t self_in, const void *buf, px_uint_t size, int *errcode) {
    usb_cdc_serial_obj_t *self = native(self_in);
    if (self->is_console) {
        serial_write_substring((const char *)buf, size);
        return size;
    }
    return busio_uart_stream_write(self_in, buf, size, errcode);
}

static px_uint_t serial_stream_ioctl(px_obj_t self_in, px_uint_t request, uintptr_t arg, int *errcode) {
    usb_cdc_serial_obj_t *self = native(self_in);
    if (!self->is_console) {
        return busio_uart_stream_ioctl(self_in, request, arg, errcode);
    }
    if (request == PX_STREAM_FLUSH) {
        return 0;
    }
    if (request == 3) {  // poll: readable 1, writable 4
        px_uint_t ret = (arg & 4) ? 4 : 0;
        if ((arg & 1) && serial_bytes_available() > 0) {
            ret |= 1;
        }
        return ret;
    }
    *errcode = PX_EINVAL;
    return PX_STREAM_ERROR;
}

static px_obj_t serial_reset_input_buffer(px_obj_t self_in) {
    usb_cdc_serial_obj_t *self = native(self_in);
    if (self->is_console) {
        while (serial_bytes_available() > 0) {
            serial_read();
        }
    } else {
        common_hal_busio_uart_clear_rx_buffer(&self->uart);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

static px_obj_t serial_reset_output_buffer(px_obj_t self_in) {
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

static px_obj_t get_in_waiting(px_obj_t self_in) {
    usb_cdc_serial_obj_t *self = native(self_in);
    uint32_t n = self->is_console ? serial_bytes_available() : common_hal_busio_uart_rx_characters_available(&self->uart);
    return px_obj_new_int_from_uint(n);
}

static px_obj_t get_out_waiting(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(0);
}

static px_obj_t get_connected(px_obj_t self_in) {
    usb_cdc_serial_obj_t *self = native(self_in);
    return px_obj_new_bool(self->is_console ? serial_connected() : common_hal_busio_uart_ready(&self->uart));
}

static px_obj_t get_timeout(px_obj_t self_in) {
    usb_cdc_serial_obj_t *self = native(self_in);
    return busio_uart_timeout_obj(self->is_console ? console_timeout : common_hal_busio_uart_get_timeout(&self->uart));
}

// None waits forever; a number must be finite (NaN and infinity would turn
// into no timeout at all or a garbage tick count).
static void set_timeout(px_obj_t self_in, px_obj_t value) {
    usb_cdc_serial_obj_t *self = native(self_in);
    float seconds = busio_uart_validate_timeout(value, PX_QSTR_timeout);
    if (self->is_console) {
        console_timeout = seconds < 0 ? -1.0f : seconds;
    } else {
        common_hal_busio_uart_set_timeout(&self->uart, seconds);
    }
}

static px_obj_t get_write_timeout(px_obj_t self_in) {
    usb_cdc_serial_obj_t *self = native(self_in);
    return busio_uart_timeout_obj(self->is_console ? console_write_timeout
                                                   : common_hal_busio_uart_get_write_timeout(&self->uart));
}

static void set_write_timeout(px_obj_t self_in, px_obj_t value) {
    usb_cdc_serial_obj_t *self = native(self_in);
    float seconds = busio_uart_validate_timeout(value, PX_QSTR_write_timeout);
    if (self->is_console) {
        console_write_timeout = seconds < 0 ? -1.0f : seconds;
    } else {
        common_hal_busio_uart_set_write_timeout(&self->uart, seconds);
    }
}

static const hw_attr_t serial_attrs[] = {
    {PX_QSTR_in_waiting, get_in_waiting, nullptr},
    {PX_QSTR_out_waiting, get_out_waiting, nullptr},
    {PX_QSTR_connected, get_connected, nullptr},
    {PX_QSTR_timeout, get_timeout, set_timeout},
    {PX_QSTR_write_timeout, get_write_timeout, set_write_timeout},
};
HW_ATTR_SLOT(serial_attr, serial_attrs)

static const px_rom_map_elem_t serial_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_read), PX_ROM_PTR(&px_stream_read_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&px_stream_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_readline), PX_ROM_PTR(&px_stream_unbuffered_readline_obj)},
    {PX_ROM_QSTR(PX_QSTR_readlines), PX_ROM_PTR(&px_stream_unbuffered_readlines_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&px_stream_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_flush), PX_ROM_PTR(&px_stream_flush_obj)},
    {PX_ROM_QSTR(PX_QSTR_reset_input_buffer), PX_ROM_PTR(&serial_reset_input_buffer_obj)},
    {PX_ROM_QSTR(PX_QSTR_reset_output_buffer), PX_ROM_PTR(&serial_reset_output_buffer_obj)},
};
static PX_DEFINE_CONST_DICT(serial_locals, serial_locals_table);

static const px_stream_p_t serial_stream_p = {
    0, serial_stream_read, serial_stream_write, serial_stream_ioctl, 0, 1, 1, 1,
};

PX_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, PX_QSTR_Serial, PX_TYPE_FLAG_ITER_IS_STREAM,
    attr, serial_attr,
    iternext, px_stream_unbuffered_iter,
    protocol, &serial_stream_p,
    locals_dict, (px_obj_dict_t *)&serial_locals);

// ---------------------------------------------------------------------------
// The module

static px_obj_t usb_cdc_enable(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_console, ARG_data };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_console, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = true}},
        {PX_QSTR_data, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    console_enabled = args[ARG_console].u_bool;
    data_enabled = args[ARG_data].u_bool;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

static px_obj_t usb_cdc_disable(void) {
    console_enabled = false;
    data_enabled = false;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

// Writable values (console, data), fixed keys: the table lives in RAM and
// holds only static objects and None.
px_map_elem_t usb_cdc_module_globals_table[USB_CDC_GLOBALS] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_usb_cdc)},
    {PX_ROM_QSTR(PX_QSTR_Serial), PX_ROM_PTR(&usb_cdc_serial_type)},
    {PX_ROM_QSTR(PX_QSTR_console), PX_ROM_NONE},
    {PX_ROM_QSTR(PX_QSTR_data), PX_ROM_NONE},
    {PX_ROM_QSTR(PX_QSTR_enable), PX_ROM_PTR(&usb_cdc_enable_obj)},
    {PX_ROM_QSTR(PX_QSTR_disable), PX_ROM_PTR(&usb_cdc_disable_obj)},
};
static px_obj_dict_t usb_cdc_module_globals = {
    {&px_type_dict}, {1, 1, 1, PX_ARRAY_SIZE(usb_cdc_module_globals_table), PX_ARRAY_SIZE(usb_cdc_module_globals_table),
                      usb_cdc_module_globals_table}};

const px_obj_module_t px_module_usb_cdc = {
    {&px_type_module},
    &usb_cdc_module_globals,
};
