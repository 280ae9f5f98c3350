// The interpreter's console hooks: all REPL and line-editor traffic goes
// through these.  The serial console layer of the supervisor defines them;
// shared/runtime/stdio_hal_fallback.cpp gives weak definitions over the
// port's console for programs linked without it (tools, native tests).
#pragma once

#include <cstddef>
#include <cstdint>

// The next console byte.  Blocks; while it waits it runs background work
// and raises any pending exception (Ctrl-C while user code runs, a reload
// request), so a program waiting for input can be interrupted.  -1 when
// the console's input has ended for good (a host pipe at its end; a board
// console never ends): readers take it as Ctrl-D.
int px_hal_stdin_rx_chr(void);
// Writes bytes to the console as they are (no newline translation).
void px_hal_stdout_tx_strn(const char *str, size_t len);
// Console output with every "\n" that does not follow a "\r" sent as
// "\r\n", as a terminal needs it.
void px_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// Bit 1 (read ready) is answered when console input is waiting.
uintptr_t px_hal_stdio_poll(uintptr_t flags);

static inline void px_hal_stdout_tx_str(const char *str) {
    size_t n = 0;
    while (str[n] != '\0') {
        n++;
    }
    px_hal_stdout_tx_strn(str, n);
}
