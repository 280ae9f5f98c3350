// Reload requests and auto-reload: a USB host that finished writing to the
// drive stops the running program at once, and the supervisor starts it
// again once 750 ms have passed since the host's last write burst.
// Written by the USB thread, read by the main thread: every field is one
// atomic word.
#pragma once

#include <cstdint>

typedef enum {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;

#define AUTORELOAD_SUSPEND_REPL 0x1
#define AUTORELOAD_SUSPEND_BLE 0x2
#define AUTORELOAD_SUSPEND_USB 0x4
#define AUTORELOAD_SUSPEND_WEB 0x8

// 750: a host's save is usually several write bursts; waiting this long
// after the last one runs the program on the finished file.
#define AUTORELOAD_DELAY_MS 750

// Why the current program run started (the supervisor may keep its own).
supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t reason);

// Sets the run reason, posts the reload request as the pending exception
// and wakes the main thread.
void reload_initiate(supervisor_run_reason_t run_reason);

void autoreload_enable(void);  // also forgets a stored trigger
void autoreload_disable(void); // a stored trigger stays
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
// Ignored while disabled or suspended; the first trigger requests a reload
// at once, later ones only restart the delay.
void autoreload_trigger(void);
// A trigger is stored, nothing suspends, and more than 750 ms passed since it.
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
