// The status bar on the console's title line.
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/background_callback.h"
#include "py/runtime.h"
#include "py/builtin.h"

#include <cstring>

// The display terminal's own status line, when a display layer is linked in.
void supervisor_terminal_clear_status_line(void) __attribute__((weak));

extern const px_obj_type_t supervisor_status_bar_type;
// Both outputs start enabled and nothing counts as written yet, the same state
// supervisor_status_bar_init restores.
supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true, false};

static bool _suspended;
// Set when a rewrite is owed. It outlives a suspension, so the background run queued by
// supervisor_status_bar_resume can catch up.
static bool _forced_dirty;
static background_callback_t status_bar_background_cb;

static void status_bar_background(void *data) {
    (void)data;
    supervisor_status_bar_background();
}

void supervisor_status_bar_init(void) {
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
    _suspended = false;
    _forced_dirty = false;
}

static void serial_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    serial_write_substring(str, len);
}

static const px_print_t serial_print = {nullptr, serial_print_strn};

// Sends each stretch between control bytes in one call: "a", 0x1B, "b" goes out as "a" and then
// "b". Bytes from 0x80 up pass, so UTF-8 names stay whole.
void supervisor_status_bar_print_clean(const px_print_t *print, const char *text, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        // The loop runs one step past the text to send the last stretch. Testing i == len first
        // keeps text[len] from being read.
        if (i == len || (byte)text[i] < 0x20 || (byte)text[i] == 0x7F) {
            if (i > start) {
                print->print_strn(print->data, text + start, i - start);
            }
            start = i + 1;
        }
    }
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before the writing starts, so a forced request made meanwhile is kept for the next
    // background run.
    _forced_dirty = false;
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    bar->updated = true;
    bool console_changed = false, prev_console = false;
    // Mutes the console while the title is written if it is switched off or not connected. The
    // earlier mute state is kept and put back afterwards, so a mute set by someone else stays in
    // force.
    if (!(bar->console && serial_connected())) {
        prev_console = serial_console_write_disable(true);
        console_changed = true;
    }
    bool display_changed = false, prev_display = false;
    if (!bar->display) {
        prev_display = serial_display_write_disable(true);
        display_changed = true;
    }
    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    supervisor_execution_status(&serial_print);
    serial_write(" | ");
    serial_write(ZORVANT_VERSION_STRING);
    serial_write("\x1b\\");
    if (console_changed) {
        serial_console_write_disable(prev_console);
    }
    if (display_changed) {
        serial_display_write_disable(prev_display);
    }
}

// Without force_dirty this only queues the callback, which writes nothing unless a forced request
// is still pending.
void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_background(void) {
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_suspend(void) {
    _suspended = true;
}

// Queues the work instead of writing here; the title is sent only if an update was forced in the
// meantime.
void supervisor_status_bar_resume(void) {
    _suspended = false;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->console == enabled) {
        return;
    }
    // The empty title goes out first, then the update writes only to the outputs still enabled, so
    // a console being switched off is left blank. Before the first write there is nothing to
    // clear.
    if (self->updated) {
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->display == enabled) {
        return;
    }
    // The function is a weak symbol and null when no display layer is linked, so its address is
    // tested before the call.
    if (self->updated && supervisor_terminal_clear_status_line) {
        supervisor_terminal_clear_status_line();
    }
    self->display = enabled;
    supervisor_status_bar_update();
}
