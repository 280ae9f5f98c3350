// The serial console: every byte the interpreter and the supervisor print
// goes out here, and every key of the REPL and of input() comes in here.
// Before the USB console is up (and in host programs that never bring it
// up) the port's own console carries the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"

struct device;

void serial_early_init(void);
// Brings up the USB console over the channel device (null: no console).
void serial_init(const struct device *console_dev);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
// The next byte, or 0xFF when none waits; never waits.
char serial_read(void);
size_t serial_write(const char *text);
size_t serial_write_substring(const char *text, size_t length);
// Return the previous setting.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
// True once the host's input has ended and every received byte was read:
// nothing can ever arrive again.
bool serial_input_finished(void);

// Receive queue entries of the USB console: two windows of the raw-paste
// transfer, so the end-of-transfer byte after a full window still fits.
#define SERIAL_CONSOLE_RX_QUEUE_SIZE (256)

// While boot.py runs the supervisor captures console output here (null:
// no capture).  The capture stops itself at its limit.
extern vstr_t *boot_output;
#define BOOT_OUTPUT_LIMIT (512)

// A print sink writing to the console as the bytes are (no line-end
// conversion): the supervisor's own messages.
extern const px_print_t serial_raw_print;
// The USB console is up (a host can send).
bool serial_console_up(void);
// Free entries of the USB console's receive queue (0 before it is up).
uint32_t serial_console_rx_room(void);
// Interpreter output with line-end conversion once the USB console is up:
// a "\n" not preceded by "\r" in the same write goes out as "\r\n".
void px_hal_stdout_tx_strn_cooked(const char *str, size_t len);

