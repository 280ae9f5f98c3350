// The console's interrupt character: the byte that raises KeyboardInterrupt
// while user code runs (3, Ctrl-C), or -1 for none.
#pragma once

extern volatile int px_interrupt_char;

void px_hal_set_interrupt_char(int c);
// True while an exception (such as KeyboardInterrupt) is pending: long
// native operations poll it to stop early.
bool px_hal_is_interrupted(void);
