// Running Python source: the compile-and-run step shared by program files,
// the REPLs and the host program, with its return codes.
#pragma once

#include "py/obj.h"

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

// Return codes: 0 ran to the end; FORCED_EXIT | status for SystemExit;
// RELOAD for the reload request; 1 for any other uncaught exception and 130
// for KeyboardInterrupt (and subclasses).
#define PYEXEC_FORCED_EXIT_BIT (0x100)
#define PYEXEC_EXCEPTION_BIT (0x200)
#define PYEXEC_DEEP_SLEEP_BIT (0x400)
#define PYEXEC_RELOAD_BIT (0x800)
#define PYEXEC_KEYBOARD_INTERRUPT_CODE (130)

// The executor reports an uncaught exception as 1 or 130, without
// PYEXEC_EXCEPTION_BIT; this is the test the supervisor uses for "ended by
// an exception", so both sides agree.
static inline bool pyexec_rc_is_uncaught_exception(int rc) {
    return rc == 1 || rc == PYEXEC_KEYBOARD_INTERRUPT_CODE;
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
