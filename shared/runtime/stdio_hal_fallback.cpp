// Weak console hooks over the port's console: replaced by the serial
// console layer's definitions wherever that is linked.
#include "shared/runtime/stdio_hal.h"
#include "py/runtime.h"
#include "supervisor/port.h"

__attribute__((weak)) int px_hal_stdin_rx_chr(void) {
    for (;;) {
        int c = port_console_read_byte();
        if (c >= 0) {
            return c;
        }
        if (c == -2) {
            px_handle_pending(true);
            continue;
        }
        return -1;  // the host's input has ended
    }
}

__attribute__((weak)) void px_hal_stdout_tx_strn(const char *str, size_t len) {
    port_console_write(str, len);
}

__attribute__((weak)) uintptr_t px_hal_stdio_poll(uintptr_t flags) {
    return (flags & 1) && port_console_input_available() ? 1 : 0;
}

// Without the board's console the host's output stays byte-exact.
__attribute__((weak)) void px_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    port_console_write(str, len);
}
