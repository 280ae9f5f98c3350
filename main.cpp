// The supervisor: brings the board up, decides on safe mode, mounts the
// internal drive, runs boot.py once and then loops for ever: the program
// (code.py or an alternative) in a fresh VM, the result on the status LED,
// a wait for an auto-reload or a key, the REPL on a key.  Every run of
// Python gets a VM of its own (heap, Python stack, interned strings), torn
// down after it; only port-heap objects survive between runs.
#include "main.h"

#include "py/runtime.h"
#include "py/gc.h"
#include "py/qstr.h"
#include "py/objstr.h"
#include "extmod/vfs.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/usb.h"
#include "supervisor/shared/serial.h"
#include "shared/runtime/stdio_hal.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"
#include "ports/zephyr-zv/platform/console/console.h"
#include "ports/zephyr-zv/platform/kernel/log.h"
#include "ports/zephyr-zv/common-hal/microcontroller/__init__.h"

// Control runs from zorvant_main through run_boot_py into a loop that alternates run_code_py and
// run_repl, steered by the bits of the exit code and by skip_repl. Whoever runs Python calls
// start_mp first and cleanup_after_vm last, with maybe_run_list or a REPL in between. _exec_result
// carries the outcome out of a run, but its exception object lives in the VM's heap, so its text
// must be saved before that heap is freed. The traceback text and the next-code configuration sit
// in the port heap and so outlive a run.
LOG_MODULE_REGISTER(supervisor);

#include <cstring>


// Parts other layers may link in: the display layer, the line editor,
// the hardware modules.
void reset_displays(void) __attribute__((weak));
// A weak function that nothing defines has a null address, which is why each call to one of these
// is guarded by a test of its name.
void supervisor_display_choose_primary(void) __attribute__((weak));
void readline_init0(void) __attribute__((weak));
void reset_board(void) __attribute__((weak));
void reset_all_pins(void) __attribute__((weak));
void usb_set_defaults(void) __attribute__((weak));

#define BOARD_ID "raspberrypi_rpi_pico_zephyr"
#define FIRMWARE_BANNER "Tolvik Zorvant " ZORVANT_VERSION_STRING " on " ZORVANT_BUILD_DATE "; Raspberry Pi Pico with rp2040"
// In bytes; run_boot_py prints two hex digits for each, 64 characters in all. board_unique_id is
// given no length, so its buffer must be this large.
#define UID_LENGTH (32)

// Smallest areas a VM can start in: the heap's tables and a few objects,
// a handful of frames.  Smaller settings would lay the areas out wrong.
#define MIN_HEAP_START_SIZE (2048)
#define MIN_PYSTACK_SIZE (512)

// Supervisor state across VM runs.
static pyexec_result_t _exec_result;
// Set only while a file or the friendly REPL runs; nullptr makes the status line report the last
// result instead.
static const char *_current_executing_filename;
// Port-heap text owned by save_traceback, which frees the old one before storing another; nullptr
// when there is none.
char *prev_traceback_string;
// Port-heap block, or nullptr for the default file search. run_code_py frees it once none of its
// sticky options applies.
supervisor_next_code_info_t *next_code_configuration;
static bool _vm_is_running;
// This block and _pystack belong to the port heap and are held from start_mp until
// cleanup_after_vm.
static void *_heap;
static void *_pystack;
static supervisor_run_reason_t _run_reason;

// Marker for cleanup_after_vm: keep the saved traceback (after the REPL).
#define KEEP_TRACEBACK (PX_OBJ_SENTINEL)

static const char *const boot_files[] = {"boot.py", "boot.txt"};
// Order is priority, because maybe_run_list stops at the first file that exists: code.txt wins
// over code.py.
static const char *const code_files[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only when none of code_files exists; a hit still runs, and the warning follows its output.
static const char *const doubled_code_files[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};

bool vm_is_running(void) {
    return _vm_is_running;
}

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return _run_reason;
}

void supervisor_set_run_reason(supervisor_run_reason_t reason) {
    _run_reason = reason;
}

// ---------------------------------------------------------------------------
// The status line's execution part

void supervisor_execution_status(const px_print_t *print) {
    if (_current_executing_filename != nullptr) {
        supervisor_status_bar_print_clean(print, _current_executing_filename, strlen(_current_executing_filename));
    } else if (pyexec_rc_is_uncaught_exception(_exec_result.return_code) && _exec_result.exception_line > 0 &&
               _exec_result.exception != PX_OBJ_NULL) {
        px_printf(print, "%d@", _exec_result.exception_line);
        supervisor_status_bar_print_clean(print, _exec_result.exception_filename,
                                          strlen(_exec_result.exception_filename));
        print->print_strn(print->data, " ", 1);
        const char *name = qstr_str((qstr)px_obj_get_type(_exec_result.exception)->name);
        supervisor_status_bar_print_clean(print, name, strlen(name));
    } else {
        px_printf_rom(print, PX_ERROR_TEXT("Done"));
    }
}

// ---------------------------------------------------------------------------
// Starting and ending a VM

// The size for one of the VM's areas: the setting if it is usable, else the
// default.  Settings are ignored in safe mode.
static size_t memory_setting(safe_mode_t safe_mode, const char *key, size_t dflt, size_t minimum) {
    if (safe_mode != SAFE_MODE_NONE) {
        return dflt;
    }
    px_int_t value;
    // A missing, unreadable, zero or negative setting falls back silently; a positive number that
    // does not fit gets the warning below.
    if (settings_get_int(key, &value) != SETTINGS_OK || value <= 0) {
        return dflt;
    }
    // The mask tests for a multiple of the word size, a power of two. With 4-byte words 2050 & 3
    // is 2 and is refused, while 2048 & 3 is 0 and passes.
    if ((size_t)value < minimum || (value & (sizeof(px_uint_t) - 1)) != 0) {
        LOG_WRN("%s = %d is unusable (at least %u, a multiple of %u): using %u", key, (int)value,
                (unsigned)minimum, (unsigned)sizeof(px_uint_t), (unsigned)dflt);
        return dflt;
    }
    return (size_t)value;
}

// Reports through size what was really allocated, which may differ from the setting; start_mp
// derives the end of each area from it.
static void *allocate_memory(safe_mode_t safe_mode, const char *key, size_t dflt, size_t minimum, size_t *size) {
    *size = memory_setting(safe_mode, key, dflt, minimum);
    void *p = port_malloc(*size, false);
    // A setting may be well formed yet larger than the free memory, so the default gets a second
    // try before giving up.
    if (p == nullptr && *size != dflt) {
        *size = dflt;
        p = port_malloc(*size, false);
    }
    if (p == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return p;
}

static void start_mp(safe_mode_t safe_mode) {
    // Pending writes go out before the VM's memory is set up.
    filesystem_flush();
    if (readline_init0) {
        readline_init0();
    }
    size_t pystack_size, heap_size;
    _pystack = allocate_memory(safe_mode, "ZORVANTIX_PYSTACK_SIZE", PX_DEFAULT_PYSTACK_SIZE, MIN_PYSTACK_SIZE,
                               &pystack_size);
    _heap = allocate_memory(safe_mode, "ZORVANTIX_HEAP_START_SIZE", PX_DEFAULT_HEAP_START_SIZE,
                            MIN_HEAP_START_SIZE, &heap_size);
    LOG_INF("VM start: Python stack %u bytes, heap %u bytes", (unsigned)pystack_size, (unsigned)heap_size);
    // Any handler left from an earlier run would point into a stack frame that no longer exists.
    PX_STATE_THREAD(nlr_top) = nullptr;
    PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    // Both areas must be ready before px_init and before the first object is created below.
    px_pystack_init(_pystack, (byte *)_pystack + pystack_size);
    gc_init(_heap, (byte *)_heap + heap_size);
    // The internal drive is the root of every run, whatever the last run
    // unmounted.
    filesystem_install_root();
    // A directory str from the previous run lived in that run's heap, so the pointer has to go
    // before anything reads it.
    PX_STATE_VM(cwd_path) = PX_OBJ_NULL;
    px_init();
    // Creating the path objects can raise, and no outer handler exists yet. After a failure
    // cwd_path stays null, which cwd_text reads as "/".
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_t path_items[3] = {PX_OBJ_NEW_QSTR(PX_QSTR_), PX_OBJ_NEW_QSTR(PX_QSTR__slash_),
                                  px_obj_new_str("/lib", 4)};
        PX_SYS_PATH_OBJ = px_obj_new_list(3, path_items);
        PX_STATE_VM(cwd_path) = PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
        nlr_pop();
    }
    _vm_is_running = true;
}

// Prints the traceback into the port heap, at most its first printed
// length: a second print that comes out longer is cut, never overruns.
typedef struct {
    char *buf;
    // Never more than cap, so the subtraction in bounded_strn cannot wrap around.
    size_t len;
    // Leaves out the terminating NUL, for which save_traceback allocates one byte more.
    size_t cap;
} bounded_print_t;

static void bounded_strn(void *data, const char *str, size_t len) {
    bounded_print_t *b = (bounded_print_t *)data;
    size_t room = b->cap - b->len;
    if (len > room) {
        len = room;
    }
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}

// First pass of save_traceback: adds up the length and stores no text.
static void count_strn(void *data, const char *str, size_t len) {
    (void)str;
    *(size_t *)data += len;
}

static void save_traceback(px_obj_t exception) {
    // Dropped before the checks, so a run that ends without an exception also clears the text of
    // the one before. A reload request counts as no exception.
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exception == PX_OBJ_NULL || !px_obj_is_exception_instance(exception) ||
        exception == PX_OBJ_FROM_PTR(&PX_STATE_VM(px_reload_exception))) {
        return;
    }
    size_t len = 0;
    // The exception is printed twice, first to measure and then to store, because the port-heap
    // block needs its size up front.
    px_print_t counter = {&len, count_strn};
    px_obj_print_exception(&counter, exception);
    char *buf = (char *)port_malloc(len + 1, false);
    if (buf == nullptr) {
        return;
    }
    bounded_print_t b = {buf, 0, len};
    px_print_t bounded = {&b, bounded_strn};
    px_obj_print_exception(&bounded, exception);
    // b.len is at most len and the block holds len + 1 bytes, so the NUL fits even after a cut.
    buf[b.len] = '\0';
    prev_traceback_string = buf;
}

static void cleanup_after_vm(px_obj_t exception) {
    // The traceback is rendered first, while the exception object and the heap it lives in still
    // exist.
    if (exception != KEEP_TRACEBACK) {
        save_traceback(exception);
    }
    // Whatever the program left open is written out and closed while the
    // buses it may need are still up: finalisers close files, unmounting
    // syncs the filesystems Python mounted.
    px_hal_set_interrupt_char(-1);
    // Unmounting can raise, and the rest of the teardown has to run regardless; a raise ends the
    // unmounting and continues at the sweep.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (;;) {
            // Each pass starts again from the head, since unmounting alters the list. A mount
            // record on the VM's heap was made by Python; the internal drive's is static and is
            // passed over.
            px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table);
            while (m != nullptr && !gc_ptr_on_heap(m)) {
                m = m->next;
            }
            if (m == nullptr) {
                break;
            }
            px_vfs_umount(m->obj);
        }
        nlr_pop();
    }
    gc_sweep_all();
    // Placed after the sweep so that what finalisers wrote goes out as well.
    filesystem_flush();
    if (reset_displays) {
        reset_displays();
    }
    reset_port();
    if (reset_board) {
        reset_board();
    }
    // A program that ended with interrupts disabled must not leave the
    // console and USB deaf for the next run.
    common_hal_mcu_restore_interrupts();
    _vm_is_running = false;
    // What is left is the internal drive's static record (or nothing).
    filesystem_install_root();
    // Cleared before the heap is released, so that no queued callback runs later against memory of
    // this VM.
    background_callback_reset();
    // The three shutdown calls come before the two frees, because the interpreter's state still
    // lies in those blocks.
    px_deinit();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
    if (reset_all_pins) {
        reset_all_pins();
    }
}

// ---------------------------------------------------------------------------
// Running files

static bool maybe_run_list(const char *const *filenames, size_t n) {
    // Reset even if nothing is found, so a false return leaves code 0 and no exception, which
    // run_code_py then treats as a successful end.
    _exec_result.return_code = 0;
    _exec_result.exception = PX_OBJ_NULL;
    _exec_result.exception_line = 0;
    _exec_result.exception_filename[0] = '\0';
    const char *found = nullptr;
    for (size_t i = 0; i < n; i++) {
        // Only a regular file counts; a directory named code.py is passed over.
        if (px_vfs_import_stat(filenames[i]) == PX_IMPORT_STAT_FILE) {
            found = filenames[i];
            break;
        }
    }
    if (found == nullptr) {
        return false;
    }
    // Erases the terminal line and returns to its first column. It is sent straight to the serial
    // side, apart from the interpreter's output that boot_out.txt collects.
    serial_write("\x1b[2K\x1b[0G");
    // Through the interpreter's output, so boot_out.txt names the file too.
    px_hal_stdout_tx_str(found);
    px_hal_stdout_tx_str(" output:\n");
    _current_executing_filename = found;
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    // True means that a file was found and run, not that it succeeded; the outcome is in
    // _exec_result.
    return true;
}

static void print_code_status(safe_mode_t safe_mode) {
    if (autoreload_is_enabled()) {
        px_printf_rom(&serial_raw_print, PX_ERROR_TEXT(
            "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        px_printf_rom(&serial_raw_print, PX_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        px_printf_rom(&serial_raw_print, PX_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

// The LED pattern of the waiting loop: blinks slots of 400 ms, each lit
// for its first 100 ms, then 5 s dark; the next change in ms.
#define BLINK_SLOT_MS (400)
#define BLINK_ON_MS (100)
#define BLINK_DARK_MS (5000)

static uint32_t show_blink(uint32_t color, uint32_t blinks, uint64_t *start, uint64_t now) {
    // With 3 blinks the lit part spans 1200 ms and the cycle 6200 ms. At 450 ms the slot position
    // is 50, so the LED is on and 50 is returned; at 650 it is 250, off, returning 150; at 2000
    // the result is 4200.
    uint64_t blink_time = (uint64_t)blinks * BLINK_SLOT_MS;
    uint64_t dark_end = blink_time + BLINK_DARK_MS;
    uint64_t elapsed = now - *start;
    // A finished cycle restarts from now, which keeps elapsed below dark_end and every returned
    // delay above zero.
    if (elapsed >= dark_end) {
        *start = now;
        elapsed = 0;
    }
    if (elapsed < blink_time) {
        uint64_t in_slot = elapsed % BLINK_SLOT_MS;
        if (in_slot < BLINK_ON_MS) {
            // The LED is initialised for the lit part and released again for the dark one, so
            // repeated calls go through both.
            status_led_init();
            new_status_color(color);
            return (uint32_t)(BLINK_ON_MS - in_slot);
        }
        new_status_color(BLACK);
        status_led_deinit();
        return (uint32_t)(BLINK_SLOT_MS - in_slot);
    }
    new_status_color(BLACK);
    status_led_deinit();
    return (uint32_t)(dark_end - elapsed);
}

// The program and what follows it; true to run the program again at once
// (skip the REPL).
static bool run_code_py(safe_mode_t safe_mode) {
    bool printed_press_any_key = false;
    bool printed_status = false;
    if (serial_connected()) {
        serial_write("\r\n");
        print_code_status(safe_mode);
        print_safe_mode_message(safe_mode);
        printed_status = true;
    }
    // run_code_py strips this flag from the configuration it is about to use. One that carries it
    // at the end was set during the run and so survives the check that frees used ones.
    uint8_t stickiness = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool skip_repl = false;
    bool skip_wait = false;
    uint32_t color;
    uint32_t blinks;
    // Read before maybe_run_list resets the result: the two branches that run no program colour
    // the LED by the previous outcome.
    bool last_was_exception = pyexec_rc_is_error(_exec_result.return_code);
    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode != SAFE_MODE_NONE) {
        // Safe mode starts no VM here and goes straight to the waiting loop.
        color = last_was_exception ? EXCEPTION : SAFE_MODE;
        blinks = last_was_exception ? EXCEPTION_BLINKS : SAFE_MODE_BLINKS;
    } else if (autoreload_pending()) {
        // With a reload already on its way the program is not started; the waiting loop below
        // picks the reload up once it is ready.
        color = last_was_exception ? EXCEPTION : ALL_DONE;
        blinks = last_was_exception ? EXCEPTION_BLINKS : ALL_DONE_BLINKS;
    } else {
        start_mp(safe_mode);
        if (usb_set_defaults) {
            usb_set_defaults();
        }
        bool found_main = false;
        uint8_t options = 0;
        if (next_code_configuration != nullptr) {
            // From here on the flag can only come back if the program sets a new configuration.
            next_code_configuration->options &= ~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            options = next_code_configuration->options;
            const char *name = next_code_configuration->filename;
            // An empty name means that the configuration brings only options, and the default
            // files are searched.
            if (name[0] != '\0') {
                if (next_code_configuration->working_directory != nullptr) {
                    nlr_buf_t nlr;
                    // A working directory that cannot be entered is ignored, and the file is still
                    // looked for.
                    if (nlr_push(&nlr) == 0) {
                        common_hal_os_chdir(next_code_configuration->working_directory);
                        nlr_pop();
                    }
                }
                const char *one[1] = {name};
                found_main = maybe_run_list(one, 1);
                if (!found_main) {
                    serial_write(name);
                    serial_write(" not found.\n");
                }
            }
        }
        // Also reached when the configured file was not found, so the default program stands in
        // for it.
        if (!found_main) {
            found_main = maybe_run_list(code_files, PX_ARRAY_SIZE(code_files));
            if (!found_main && maybe_run_list(doubled_code_files, PX_ARRAY_SIZE(doubled_code_files))) {
                px_printf_rom(&serial_raw_print, PX_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
            }
        }
        int rc = _exec_result.return_code;
        if ((rc & PYEXEC_RELOAD_BIT) && _run_reason == RUN_REASON_AUTO_RELOAD) {
            px_printf_rom(&serial_raw_print, PX_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            px_printf_rom(&serial_raw_print, PX_ERROR_TEXT("\nCode done running.\n"));
        }
        // The exception is handed over for its traceback and dropped right after, because cleanup
        // has freed the heap it pointed into. rc was copied beforehand and stays usable.
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = PX_OBJ_NULL;

        if (rc & PYEXEC_RELOAD_BIT) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            // A reload asked for by the program runs it again at once. An auto-reload goes through
            // the waiting loop instead, until autoreload_ready says that it may proceed.
            skip_repl = _run_reason != RUN_REASON_AUTO_RELOAD;
        } else if (rc == 0) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            skip_repl = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        } else {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            // A program the user stopped with Ctrl-C is not an error to
            // restart from.
            skip_repl = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0 && pyexec_rc_is_error(rc);
        }
        // A forced exit overrides the reload options: neither a rerun nor a wait, but directly to
        // the REPL.
        if (rc & PYEXEC_FORCED_EXIT_BIT) {
            skip_repl = false;
            skip_wait = true;
        } else {
            // An immediate rerun needs no wait; every other ending shows the LED pattern and waits
            // for a key or a reload.
            skip_wait = skip_repl;
        }
        if (pyexec_rc_is_error(rc)) {
            color = EXCEPTION;
            blinks = EXCEPTION_BLINKS;
        } else {
            color = ALL_DONE;
            blinks = ALL_DONE_BLINKS;
        }
    }

    if (!skip_wait) {
        uint64_t start = port_get_milliseconds();
        for (;;) {
            background_callback_run_all();
            // Looked at before the keyboard, so a reload that is ready wins over a typed key.
            if (autoreload_ready()) {
                stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                autoreload_reset();
                skip_repl = true;
                break;
            }
            // While a reload is pending, input is left unread and does not open the REPL.
            if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
                char c = serial_read();
                // 0x04 is Ctrl-D, which reruns the program. Any other key opens the REPL and is
                // itself consumed.
                if (c == 0x04) {
                    _run_reason = RUN_REASON_REPL_RELOAD;
                    skip_repl = true;
                } else {
                    skip_repl = false;
                }
                break;
            }
            // Printed once per connection. The status lines come first unless they were shown at
            // the top of the function.
            if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
                if (!printed_status) {
                    print_code_status(safe_mode);
                    print_safe_mode_message(safe_mode);
                    printed_status = true;
                }
                serial_write("\r\n");
                px_printf_rom(&serial_raw_print, PX_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
                printed_press_any_key = true;
            }
            // Forgetting both flags on a disconnect makes the next terminal to connect see the
            // full text again.
            if (!serial_connected()) {
                printed_press_any_key = false;
                printed_status = false;
            }
            if (serial_input_finished() && !autoreload_pending()) {
                // The host's input has ended: nothing will ever be typed.
                port_power_off();
            }
            uint64_t now = port_get_milliseconds();
            uint32_t next = show_blink(color, blinks, &start, now);
            if (autoreload_pending()) {
                // The reload deadline is not ours to know exactly: look
                // again soon.
                next = next < 10 ? next : 10;
            }
            // Sleeps until the next LED change is due; other interrupts may wake it sooner, and
            // each wake runs the background work and all the checks again.
            port_interrupt_at_ms(now + next);
            port_idle_until_interrupt();
        }
    }

    // The configuration is kept if one of its options matches how this round ended. One with only
    // the sticky-on-reload option is freed when the program succeeds and a key opens the REPL, but
    // kept when an auto-reload ends the wait.
    if (next_code_configuration != nullptr && (next_code_configuration->options & stickiness) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    new_status_color(BLACK);
    status_led_deinit();
    return skip_repl;
}

// A wait that keeps background work going and raises nothing.
static void wait_ms(uint32_t ms) {
    uint64_t end = port_get_milliseconds() + ms;
    for (;;) {
        background_callback_run_all();
        uint64_t now = port_get_milliseconds();
        if (now >= end) {
            return;
        }
        // Set again on each pass, since any interrupt can end the idle early; only the clock
        // decides when the wait is over.
        port_interrupt_at_ms(end);
        port_idle_until_interrupt();
    }
}

static void run_boot_py(safe_mode_t safe_mode) {
    // Without memory for the VM's areas there is nothing to start, so this safe mode skips the
    // boot run altogether.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    if (filesystem_present() && safe_mode == SAFE_MODE_NONE) {
        start_mp(safe_mode);
        if (usb_set_defaults) {
            usb_set_defaults();
        }
        supervisor_status_bar_suspend();
        // Captured in the port heap: the VM's heap ends with the run.
        vstr_t *capture = nullptr;
        // If the allocation fails, boot.py still runs; its output is then simply not saved.
        char *capture_buf = (char *)port_malloc(BOOT_OUTPUT_LIMIT + 1, false);
        static vstr_t capture_vstr;
        if (capture_buf != nullptr) {
            vstr_init_fixed_buf(&capture_vstr, BOOT_OUTPUT_LIMIT + 1, capture_buf);
            capture = &capture_vstr;
            // Interpreter output is collected from here until boot_output is cleared, so the
            // banner and the UID open the saved text.
            boot_output = capture;
        }
        // Lifted for boot.py and for writing boot_out.txt, and put back at the end of this branch.
        filesystem_set_internal_ignore_write_protection(true);
        px_printf(&px_plat_print, "%s\nBoard ID:%s\n", FIRMWARE_BANNER, BOARD_ID);
        uint8_t uid[UID_LENGTH];
        board_unique_id(uid);
        px_printf(&px_plat_print, "UID:");
        for (size_t i = 0; i < UID_LENGTH; i++) {
            px_printf(&px_plat_print, "%02X", uid[i]);
        }
        px_printf(&px_plat_print, "\n");
        maybe_run_list(boot_files, PX_ARRAY_SIZE(boot_files));
        // Cleared before the comparison and the write, and before the buffer is freed, so nothing
        // more is added to it.
        boot_output = nullptr;
        supervisor_status_bar_resume();
        if (capture != nullptr) {
            // Rewritten only when the text differs, which spares the flash a write, and the boot a
            // second's wait, whenever the output is the same.
            if (!filesystem_file_equals("/boot_out.txt", capture->buf, capture->len)) {
                wait_ms(1000);
                filesystem_write_file("/boot_out.txt", capture->buf, capture->len);
                filesystem_flush();
            }
            port_free(capture_buf);
        }
        filesystem_set_internal_ignore_write_protection(false);
    } else {
        // With no usable drive, or in safe mode, a VM is still started and ended so that the USB
        // defaults are applied, but no file is run.
        start_mp(safe_mode);
        if (usb_set_defaults) {
            usb_set_defaults();
        }
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = PX_OBJ_NULL;
}

static int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_mp(safe_mode);
    if (usb_set_defaults) {
        usb_set_defaults();
    }
    // Paired with the resume after cleanup, so saving files does not end an interactive session.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        static const char *const repl_files[] = {"repl.py"};
        // Runs in the VM that the prompt then uses, and is left out in safe mode like other saved
        // code.
        maybe_run_list(repl_files, 1);
    }
    status_led_init();
    new_status_color(REPL_RUNNING);
    status_led_deinit();
    int rc;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        rc = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        // Not a file: the name is there for supervisor_execution_status to show while the prompt
        // is open.
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        rc = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // Keeps the text saved after the last program, so that a REPL session does not wipe it.
    cleanup_after_vm(KEEP_TRACEBACK);
    new_status_color(BLACK);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    return rc;
}

// ---------------------------------------------------------------------------

void board_unique_id(uint8_t *uid) {
    common_hal_mcu_processor_get_uid(uid);
}

int zorvant_main(void) {
    safe_mode_t safe_mode = port_init();
    if (reset_all_pins) {
        reset_all_pins();
    }
    serial_early_init();
    serial_write("\x1b[2K\x1b[0G");
    // The wait for a user's request is skipped when port_init already reports a reason for safe
    // mode.
    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
    }
    set_safe_mode(safe_mode);
    supervisor_status_bar_init();
    if (!filesystem_init(safe_mode == SAFE_MODE_NONE, false)) {
        // Without a filesystem the board carries on in safe mode. The local copy and the stored
        // one must change together, as later steps read the local one.
        safe_mode = SAFE_MODE_NO_ZORVANTIX;
        set_safe_mode(safe_mode);
    }
    reset_port();
    if (reset_board) {
        reset_board();
    }
    if (supervisor_display_choose_primary) {
        supervisor_display_choose_primary();
    }
    serial_write("\x1b[2K\x1b[0G");
    _run_reason = RUN_REASON_STARTUP;
    if (safe_mode == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    // Both defaults are set before boot.py runs, so they do not overwrite what it may change.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    run_boot_py(safe_mode);
    // USB starts after boot.py has finished, so what that run set up is in place first.
    usb_init();
    serial_init(console_device());
    supervisor_status_bar_request_update(false);

    // Starting with the forced-exit bit sends the first pass to the program instead of the REPL.
    int exit_code = PYEXEC_FORCED_EXIT_BIT;
    bool skip_repl = true;
    bool first_run = true;
    for (;;) {
        if (exit_code & (PYEXEC_FORCED_EXIT_BIT | PYEXEC_RELOAD_BIT)) {
            if (!first_run) {
                serial_write("soft reboot\n");
            }
            first_run = false;
            // A host that has switched to the raw REPL gets it back directly after a soft reboot,
            // without the program running in between.
            if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
                skip_repl = run_code_py(safe_mode);
            } else {
                skip_repl = false;
            }
        } else if (exit_code != 0) {
            // A non-zero code with neither bit ends the loop and becomes the return value. Zero
            // opens the REPL again without running the program.
            break;
        }
        if (skip_repl) {
            // exit_code is unchanged, so the next pass takes the same branch and runs the program
            // again.
            continue;
        }
        exit_code = run_repl(safe_mode);
        if (serial_input_finished()) {
            // The host's input has ended: nothing will ever be typed again.
            port_power_off();
        }
        // Applies to the program run that may follow; a pass that goes back to the REPL leaves it
        // standing.
        _run_reason = RUN_REASON_REPL_RELOAD;
        skip_repl = false;
    }
    return exit_code;
}
