// The status bar: a one-line summary of what the board is doing, sent to
// the console as a terminal title ("\x1b]0;" ... "\x1b\\").
#pragma once

#include "py/obj.h"

typedef struct {
    px_obj_base_t base;
    bool console;  // shown on the USB console
    bool display;  // shown on the display terminal
    bool updated;  // written at least once
} supervisor_status_bar_obj_t;

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);
// The queued update, run as background work.
void supervisor_status_bar_background(void);

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);

// The execution status (main loop): the running file, the last exception's
// place, or the idle word.  Written with the print sink given.
void supervisor_execution_status(const px_print_t *print);
// Writes text with control bytes left out (names in a title must not end it).
void supervisor_status_bar_print_clean(const px_print_t *print, const char *text, size_t len);
