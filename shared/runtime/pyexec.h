// Running Python source: the compile-and-run step shared by program files,
// the REPLs and the host program, with its return codes.
#pragma once

#include "py/obj.h"
#include "py/misc.h"

typedef enum {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

// Kept across VM runs; switched by the REPLs.
extern pyexec_mode_kind_t pyexec_mode_kind;

typedef struct {
    int return_code;
    px_obj_t exception;         // the uncaught exception, or null
    int exception_line;         // line of its first traceback entry, -1 if none
    char exception_filename[33];
} pyexec_result_t;

// Return codes, one encoding for the executor, the REPLs, the supervisor
// and the host program.  The low byte is always the exit status a host
// shell sees; the bits above say how the run ended:
//   0                                 ran to its end
//   FORCED_EXIT | (status & 0xff)     SystemExit
//   EXCEPTION | 1                     any other uncaught exception
//   EXCEPTION | INTERRUPTED | 130     KeyboardInterrupt (and subclasses)
//   RELOAD                            stopped by a reload request
// INTERRUPTED keeps a Ctrl-C from counting as an error that
// reload_on_error would restart, and keeps the status LED from showing an
// error for a program the user stopped on purpose.
#define PYEXEC_FORCED_EXIT_BIT (0x100)
#define PYEXEC_EXCEPTION_BIT (0x200)
#define PYEXEC_INTERRUPTED_BIT (0x400)
#define PYEXEC_RELOAD_BIT (0x800)
#define PYEXEC_KEYBOARD_INTERRUPT_STATUS (130)
#define PYEXEC_EXCEPTION_CODE (PYEXEC_EXCEPTION_BIT | 1)
#define PYEXEC_KEYBOARD_INTERRUPT_CODE (PYEXEC_EXCEPTION_BIT | PYEXEC_INTERRUPTED_BIT | PYEXEC_KEYBOARD_INTERRUPT_STATUS)

// Ended by an uncaught exception, KeyboardInterrupt included (the status
// line then shows where).
static inline bool pyexec_rc_is_uncaught_exception(int rc) {
    return (rc & PYEXEC_EXCEPTION_BIT) != 0;
}
// Ended by an uncaught exception other than KeyboardInterrupt: what the
// status LED shows as an error and what reload_on_error restarts.
static inline bool pyexec_rc_is_error(int rc) {
    return (rc & (PYEXEC_EXCEPTION_BIT | PYEXEC_INTERRUPTED_BIT)) == PYEXEC_EXCEPTION_BIT;
}
static inline bool pyexec_rc_is_interrupt(int rc) {
    return (rc & PYEXEC_INTERRUPTED_BIT) != 0;
}
// The exit status of a host process whose run ended with rc.
static inline int pyexec_rc_exit_status(int rc) {
    return rc & 0xff;
}

// Execution flags
#define EXEC_FLAG_PRINT_EOF (0x01)
#define EXEC_FLAG_ALLOW_DEBUGGING (0x02)
#define EXEC_FLAG_IS_REPL (0x04)
#define EXEC_FLAG_SOURCE_IS_VSTR (0x10)
#define EXEC_FLAG_SOURCE_IS_FILENAME (0x20)
#define EXEC_FLAG_SOURCE_IS_READER (0x40)
#define EXEC_FLAG_NO_INTERRUPT (0x80)

// source: a vstr_t * (SOURCE_IS_VSTR, named "<stdin>"), a px_reader_t *
// (SOURCE_IS_READER, "<stdin>") or a zero-terminated file name
// (SOURCE_IS_FILENAME).  input_kind: PX_PARSE_SINGLE_INPUT or
// PX_PARSE_FILE_INPUT.  result may be null.  Prints the traceback of an
// uncaught exception on the console.
int parse_compile_execute(const void *source, int input_kind, unsigned exec_flags, pyexec_result_t *result);

// Runs a file of the virtual filesystem as a program.
int pyexec_file(const char *filename, pyexec_result_t *result);
// Runs source text as a program; source_name names it in tracebacks
// (0: "<stdin>").
int pyexec_str(const char *src, size_t len, qstr source_name, pyexec_result_t *result);

// The friendly REPL: prompts, continuation lines, paste mode.  Returns 0
// after switching to raw mode (Ctrl-A), PYEXEC_FORCED_EXIT_BIT for a soft
// reboot (Ctrl-D on an empty line), or the return code of typed code that
// raised SystemExit or was stopped by a reload.
int pyexec_friendly_repl(void);
// The raw REPL of host tools, with raw paste.  Returns 0 after switching
// to friendly mode (Ctrl-B), PYEXEC_FORCED_EXIT_BIT for a soft reboot
// (Ctrl-D on an empty command), or the return code of code that raised
// SystemExit or was stopped by a reload.
int pyexec_raw_repl(void);

// Longest statement the REPLs collect before dropping it with a
// MemoryError: a bound on what console input alone can make the firmware
// allocate.  16 KiB is several times the default heap, so only a paste
// that could never have compiled is refused.
#define PYEXEC_MAX_INPUT (16 * 1024)
