// Safe-mode reasons, the request word carried across a reset, the start-up
// window and the console explanation.
#include "supervisor/shared/safe_mode.h"
#include "supervisor/port.h"
#include "py/print.h"
#include "py/misc.h"
#include "supervisor/shared/serial.h"

#include <cstdlib>

static safe_mode_t _safe_mode = SAFE_MODE_NONE;

// The status LED belongs to the console/status layer; the window only blinks
// it when that layer is linked in.
void status_led_init(void) __attribute__((weak));
void status_led_deinit(void) __attribute__((weak));
void new_status_color(uint32_t rgb) __attribute__((weak));

static void led_color(uint32_t rgb) {
    if (new_status_color) {
        new_status_color(rgb);
    }
}

safe_mode_t get_safe_mode(void) {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t safe_mode) {
    _safe_mode = safe_mode;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | ((uint32_t)(uint8_t)reason << 8));
}

static bool saved_word_is_request(uint32_t word) {
    return (word & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && ((word >> 8) & 0xff) != 0;
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t saved = port_get_saved_word();
    if (saved_word_is_request(saved)) {
        // A request is used once.
        port_set_saved_word(saved & ~(uint32_t)0x0000ff00);
        _safe_mode = (safe_mode_t)((saved >> 8) & 0xff);
        return _safe_mode;
    }
    _safe_mode = SAFE_MODE_NONE;
    // This port cannot tell why it reset (always "unknown"), which is one of
    // the reasons the window is run for.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    if (status_led_init) {
        status_led_init();
    }
    uint64_t start = port_get_milliseconds();
    bool pressed = false;
    for (;;) {
        uint64_t elapsed = port_get_milliseconds() - start;
        if (elapsed >= 1000) {
            break;
        }
        uint64_t phase = elapsed % 250;
        led_color(phase < 125 ? 0x303000 : 0);
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        // Sleep until the LED's next change or the end of the window.
        uint64_t next = phase < 125 ? 125 - phase : 250 - phase;
        if (next > 1000 - elapsed) {
            next = 1000 - elapsed;
        }
        port_interrupt_at_ms(start + elapsed + next);
        port_idle_until_interrupt();
    }
    led_color(0);
    if (status_led_deinit) {
        status_led_deinit();
    }
    if (pressed) {
        return SAFE_MODE_USER;
    }
    port_set_saved_word(saved);
    return SAFE_MODE_NONE;
}

static const char *const reason_names[] = {
    "NONE", "BROWNOUT", "FLASH_WRITE_FAIL", "GC_ALLOC_OUTSIDE_VM", "HARD_FAULT",
    "INTERRUPT_ERROR", "MANUAL", "NLR_JUMP_FAIL", "NO_ZORVANTIX", "NO_HEAP",
    "PROGRAMMATIC", "SAFEMODE_PY_ERROR", "SDK_FATAL_ERROR", "STACK_OVERFLOW",
    "USB_BOOT_DEVICE_NOT_INTERFACE_ZERO", "USB_TOO_MANY_ENDPOINTS",
    "USB_TOO_MANY_INTERFACE_NAMES", "USER", "WATCHDOG",
};

void reset_into_safe_mode(safe_mode_t reason) {
    const char *name = (unsigned)reason < PX_ARRAY_SIZE(reason_names) ? reason_names[reason] : "UNKNOWN";
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // A second serious fault: the board halts rather than reset-looping.
        port_diag_printf("Already in safe mode\n");
        port_diag_printf("Reason: %d\n", (int)reason);
        port_diag_printf("Current safe mode: %d\n", (int)_safe_mode);
        port_halt();
    }
    safe_mode_on_next_reset(reason);
    port_diag_printf("Resetting into safe mode: %d (SAFE_MODE_%s)\n", (int)reason, name);
    reset_cpu();
}

// One explanation per reason; null for the internal errors without a
// specific message (the generic text is used).
typedef struct {
    uint8_t reason;
    bool internal;  // a firmware fault: preceded by the crash preface
    px_rom_error_text_t text;
} safe_mode_text_t;

static const safe_mode_text_t safe_mode_texts[] = {
    {SAFE_MODE_BROWNOUT, false, PX_ERROR_TEXT("The power dipped. Make sure you are providing enough power.\n")},
    {SAFE_MODE_NO_ZORVANTIX, false, PX_ERROR_TEXT("The internal drive could not be mounted or created.\n")},
    {SAFE_MODE_PROGRAMMATIC, false, PX_ERROR_TEXT("The program asked for safe mode before the reset.\n")},
    {SAFE_MODE_STACK_OVERFLOW, false, PX_ERROR_TEXT("Stack overflow. Increase the stack size.\n")},
    {SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO, false, PX_ERROR_TEXT("The USB boot device must be the first interface.\n")},
    {SAFE_MODE_USB_TOO_MANY_ENDPOINTS, false, PX_ERROR_TEXT("USB devices need more endpoints than are available.\n")},
    {SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES, false, PX_ERROR_TEXT("USB devices specify too many interface names.\n")},
    {SAFE_MODE_USER, false, PX_ERROR_TEXT("You pressed the boot button or reset during start-up.\n")},
    {SAFE_MODE_WATCHDOG, false, PX_ERROR_TEXT("The watchdog timer expired.\n")},
    {SAFE_MODE_FLASH_WRITE_FAIL, true, PX_ERROR_TEXT("Failed to write internal flash.\n")},
    {SAFE_MODE_GC_ALLOC_OUTSIDE_VM, true, PX_ERROR_TEXT("Heap allocation when the VM was not running.\n")},
    {SAFE_MODE_HARD_FAULT, true, PX_ERROR_TEXT("Fault detected by hardware.\n")},
    {SAFE_MODE_INTERRUPT_ERROR, true, PX_ERROR_TEXT("Interrupt error.\n")},
    {SAFE_MODE_NLR_JUMP_FAIL, true, PX_ERROR_TEXT("An error was raised with nothing to handle it.\n")},
    {SAFE_MODE_NO_HEAP, true, PX_ERROR_TEXT("There is not enough memory for the Python heap.\n")},
    {SAFE_MODE_SDK_FATAL_ERROR, true, PX_ERROR_TEXT("A fatal error occurred in the system libraries.\n")},
};

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    // Uncooked, as every supervisor message: the texts carry their own line ends.
    const px_print_t *out = &serial_raw_print;
    px_printf_rom(out, PX_ERROR_TEXT("\nYou are in safe mode because:\n"));
    const safe_mode_text_t *entry = nullptr;
    for (size_t i = 0; i < PX_ARRAY_SIZE(safe_mode_texts); i++) {
        if (safe_mode_texts[i].reason == reason) {
            entry = &safe_mode_texts[i];
            break;
        }
    }
    if (entry != nullptr && !entry->internal) {
        px_printf_rom(out, entry->text);
    } else {
        px_printf_rom(out, PX_ERROR_TEXT("Zorvant core code crashed hard. Whoops!\n"));
        if (entry != nullptr) {
            px_printf_rom(out, entry->text);
        } else {
            px_printf_rom(out, PX_ERROR_TEXT("Unknown reason.\n"));
        }
        px_printf_rom(out, PX_ERROR_TEXT("Please file an issue with your program at https://github.com/zorvant/zorvant/issues\n"));
    }
    px_printf_rom(out, PX_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}
