// The console layer: output to the display terminal and the USB console,
// input from the USB console's receive queue, and the interpreter's
// standard-input/output hooks.
#include "supervisor/shared/serial.h"
#include "supervisor/shared/serial_uart.h"
#include "shared/runtime/stdio_hal.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "ports/zephyr-zv/platform/console/console.h"
#include "py/runtime.h"

#include <cstring>

// The display terminal, when a display layer is linked in.
size_t supervisor_terminal_write(const char *text, size_t length) __attribute__((weak));
bool supervisor_terminal_started(void) __attribute__((weak));

vstr_t *boot_output;

static bool _serial_console_early_inited;
// The firmware's console is the USB one: until it is up, output has
// nowhere to go.  Host programs that never start the firmware print on the
// port's console instead.
static bool _usb_console_expected;
static bool _serial_console_write_disabled;
static bool _serial_display_write_disabled;
static serial_uart_t *usb_console;
static serial_uart_t console_uart;
static char *console_rx_buffer;

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
    _usb_console_expected = true;
}

void serial_init(const struct device *console_dev) {
    if (usb_console != nullptr || console_dev == nullptr) {
        return;
    }
    if (console_rx_buffer == nullptr) {
        console_rx_buffer = (char *)port_malloc(SERIAL_CONSOLE_RX_QUEUE_SIZE, false);
        if (console_rx_buffer == nullptr) {
            return;
        }
    }
    if (serial_uart_construct_from_device(&console_uart, console_dev, SERIAL_CONSOLE_RX_QUEUE_SIZE,
                                          console_rx_buffer)) {
        usb_console = &console_uart;
    }
}

bool serial_connected(void) {
    if (supervisor_terminal_started && supervisor_terminal_started()) {
        return true;
    }
    if (usb_console == nullptr) {
        // The port's own console (host programs): always there.
        return true;
    }
    return serial_uart_ready(usb_console);
}

uint32_t serial_bytes_available(void) {
    if (usb_console == nullptr) {
        return port_console_input_available() ? 1 : 0;
    }
    return serial_uart_rx_characters_available(usb_console);
}

char serial_read(void) {
    if (usb_console == nullptr) {
        if (!port_console_input_available()) {
            return (char)0xFF;
        }
        int c = port_console_read_byte();
        return c < 0 ? (char)0xFF : (char)c;
    }
    uint8_t c;
    if (serial_uart_rx_characters_available(usb_console) == 0 || serial_uart_read(usb_console, &c, 1) != 1) {
        return (char)0xFF;
    }
    return (char)c;
}

bool serial_input_finished(void) {
    if (usb_console == nullptr) {
        return false;
    }
    return serial_uart_rx_characters_available(usb_console) == 0 && console_input_ended();
}

size_t serial_write_substring(const char *text, size_t length) {
    if (length == 0) {
        return 0;
    }
    size_t result = length;
    if (!_serial_display_write_disabled && supervisor_terminal_write) {
        result = supervisor_terminal_write(text, length);
    }
    if (_serial_console_write_disabled) {
        return result;
    }
    if (usb_console == nullptr) {
        if (!_usb_console_expected) {
            port_console_write(text, length);
        }
        return result;
    }
    serial_uart_write(usb_console, (const uint8_t *)text, length);
    return result;
}

size_t serial_write(const char *text) {
    return serial_write_substring(text, strlen(text));
}

bool serial_console_write_disable(bool disabled) {
    bool prev = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return prev;
}

bool serial_display_write_disable(bool disabled) {
    bool prev = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return prev;
}

// ---------------------------------------------------------------------------
// Boot output capture: at most BOOT_OUTPUT_LIMIT bytes, ending with the
// truncation note when more came.

static const char truncated_note[] = "[truncated due to length]";

static void capture(const char *str, size_t len) {
    vstr_t *out = boot_output;
    size_t room_before_note = BOOT_OUTPUT_LIMIT - (sizeof(truncated_note) - 1 + 1);
    if (out->len + len <= room_before_note) {
        vstr_add_strn(out, str, len);
        return;
    }
    if (out->len < room_before_note) {
        vstr_add_strn(out, str, room_before_note - out->len);
    }
    vstr_add_str(out, truncated_note);
    vstr_add_byte(out, '\n');
    boot_output = nullptr;
}

// ---------------------------------------------------------------------------
// Interpreter hooks

void px_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr) {
        capture(str, len);
    }
    serial_write_substring(str, len);
}

int px_hal_stdin_rx_chr(void) {
    if (usb_console == nullptr) {
        // The port's console: a host program without the USB console.
        for (;;) {
            int c = port_console_read_byte();
            if (c >= 0) {
                return c;
            }
            if (c == -2) {
                px_handle_pending(true);
                continue;
            }
            return -1;  // the host's input ended
        }
    }
    for (;;) {
        background_callback_run_all();
        px_handle_pending(true);
        if (serial_bytes_available() > 0) {
            return (uint8_t)serial_read();
        }
        if (serial_input_finished()) {
            // Nothing can ever be typed again (a host pipe at its end).
            return -1;
        }
        port_idle_until_interrupt();
    }
}

uintptr_t px_hal_stdio_poll(uintptr_t flags) {
    if ((flags & 1) && serial_bytes_available() > 0) {
        return 1;
    }
    return 0;
}

static void raw_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    serial_write_substring(str, len);
}

const px_print_t serial_raw_print = {nullptr, raw_print_strn};

bool serial_console_up(void) {
    return usb_console != nullptr;
}

uint32_t serial_console_rx_room(void) {
    if (usb_console == nullptr) {
        return 0;
    }
    return SERIAL_CONSOLE_RX_QUEUE_SIZE - serial_uart_rx_characters_available(usb_console);
}

void px_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (usb_console == nullptr) {
        // Host programs without the USB console print as the host does.
        px_hal_stdout_tx_strn(str, len);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            if (i > start) {
                px_hal_stdout_tx_strn(str + start, i - start);
            }
            px_hal_stdout_tx_strn("\r\n", 2);
            start = i + 1;
        }
    }
    if (len > start) {
        px_hal_stdout_tx_strn(str + start, len - start);
    }
}
