// Safe mode: the supervisor's fallback state in which no user code runs.
#pragma once

#include <cstdint>

typedef enum {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_ZORVANTIX = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;

// Exit status of the host simulator when the firmware resets into safe mode.
#define SAFE_MODE_HOST_EXIT_STATUS (3)

// A request word kept across a reset: byte 3 0xAD, byte 0 0xAF, byte 1 the reason.
#define SAFE_MODE_DATA_GUARD (0xad0000af)
#define SAFE_MODE_DATA_GUARD_MASK (0xff0000ff)

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t safe_mode);

void safe_mode_on_next_reset(safe_mode_t reason);
// Fatal-error entry: resets into safe mode (host: prints the reason on the
// port diagnostics and ends the process with SAFE_MODE_HOST_EXIT_STATUS).
// A second serious fault while already in safe mode halts instead.
void reset_into_safe_mode(safe_mode_t reason) __attribute__((noreturn));
// The start-up window: a pending request, or the user holding the boot
// button for the first second.
safe_mode_t wait_for_safe_mode_reset(void);
// Explains the reason on the console.
void print_safe_mode_message(safe_mode_t reason);
