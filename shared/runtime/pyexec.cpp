// The compile-and-run step and its return codes.
#include "shared/runtime/pyexec.h"
#include "shared/runtime/interrupt_char.h"
#include "py/runtime.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/gc.h"
#include "py/reader.h"
#include "py/builtin.h"
#include "shared/runtime/repl.h"
#include "shared/runtime/stdio_hal.h"
#include "shared/readline/readline.h"

#include <cstring>

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

static void print_eof(unsigned exec_flags) {
    if (exec_flags & EXEC_FLAG_PRINT_EOF) {
        px_plat_print.print_strn(px_plat_print.data, "\x04", 1);
    }
}

// The exit status a SystemExit carries: None is 0, an int its value, and
// anything else is printed and counts as 1.
static int system_exit_status(px_obj_t exc) {
    px_obj_t val = px_obj_exception_get_value(exc);
    if (val == px_const_none) {
        return 0;
    }
    if (px_obj_is_small_int(val) || px_obj_is_type(val, &px_type_int)) {
        return (int)px_obj_get_int_truncated(val);
    }
    px_obj_print_helper(&px_plat_print, val, PRINT_STR);
    px_plat_print.print_strn(px_plat_print.data, "\n", 1);
    return 1;
}

// The return code for an uncaught exception, printing what the user should
// see.  Printing runs user code (a SystemExit value's __str__, an
// exception's args) that may raise in turn: that never escapes, the run
// then counts as ended by an exception.
static int classify(px_obj_t exc) {
    volatile int ret = PYEXEC_EXCEPTION_CODE;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (px_obj_is_exception_instance(exc)
            && px_obj_exception_match(exc, PX_OBJ_FROM_PTR(&px_type_SystemExit))) {
            ret = PYEXEC_FORCED_EXIT_BIT | 1;  // if its value cannot be printed
            ret = PYEXEC_FORCED_EXIT_BIT | (system_exit_status(exc) & 0xff);
        } else if (exc == PX_OBJ_FROM_PTR(&PX_STATE_VM(px_reload_exception))) {
            ret = PYEXEC_RELOAD_BIT;
        } else {
            bool kbd = px_obj_is_exception_instance(exc)
                && px_obj_exception_match(exc, PX_OBJ_FROM_PTR(&px_type_KeyboardInterrupt));
            ret = kbd ? PYEXEC_KEYBOARD_INTERRUPT_CODE : PYEXEC_EXCEPTION_CODE;
            px_obj_print_exception(&px_plat_print, exc);
        }
        nlr_pop();
    } else {
        px_printf_rom(&px_plat_print, PX_ERROR_TEXT("\n(error while printing the exception: %s)\n"),
                      px_obj_get_type_str(PX_OBJ_FROM_PTR(nlr.ret_val)));
    }
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
    return ret;
}

static void record_result(pyexec_result_t *result, int rc, px_obj_t exc) {
    if (result == nullptr) {
        return;
    }
    result->return_code = rc;
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = '\0';
    if (exc != PX_OBJ_NULL && px_obj_is_exception_instance(exc)) {
        size_t n = 0;
        size_t *values = nullptr;
        px_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3 && values != nullptr) {
            result->exception_line = (int)values[1];
            const char *name = qstr_str((qstr)values[0]);
            size_t len = strlen(name);
            if (len > sizeof(result->exception_filename) - 1) {
                len = sizeof(result->exception_filename) - 1;
            }
            memcpy(result->exception_filename, name, len);
            result->exception_filename[len] = '\0';
        }
    }
}

static int execute(const void *source, qstr source_name, int input_kind, unsigned exec_flags, pyexec_result_t *result) {
    record_result(result, 0, PX_OBJ_NULL);
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_lexer_t *lex;
        if (exec_flags & EXEC_FLAG_SOURCE_IS_VSTR) {
            const vstr_t *v = (const vstr_t *)source;
            lex = px_lexer_new_from_str_len(source_name, v->buf, v->len, 0);
        } else if (exec_flags & EXEC_FLAG_SOURCE_IS_READER) {
            lex = px_lexer_new(source_name, *(const px_reader_t *)source);
        } else {
            lex = px_lexer_new_from_file(qstr_from_str((const char *)source));
        }
        qstr name = lex->source_name;
        if (input_kind == PX_PARSE_FILE_INPUT) {
            px_store_global(PX_QSTR___file__, PX_OBJ_NEW_QSTR(name));
        }
        // Compile only: the module function comes back uncalled.
        px_obj_t module_fun = px_parse_compile_execute(lex, input_kind, nullptr, nullptr);
        if (input_kind == PX_PARSE_FILE_INPUT) {
            // The parse tree is garbage now; give the program the room.
            gc_collect();
        }
        if (!(exec_flags & EXEC_FLAG_NO_INTERRUPT)) {
            px_hal_set_interrupt_char(3);
        }
        px_call_function_0(module_fun);
        px_hal_set_interrupt_char(-1);
        // A Ctrl-C that arrived just at the end counts as one during the run.
        px_handle_pending(true);
        nlr_pop();
        print_eof(exec_flags);
        ret = 0;
    } else {
        px_obj_t exc = (px_obj_t)nlr.ret_val;
        px_hal_set_interrupt_char(-1);
        PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
        if (exec_flags & EXEC_FLAG_SOURCE_IS_READER) {
            const px_reader_t *reader = (const px_reader_t *)source;
            if (reader->close != nullptr) {
                reader->close(reader->data);
            }
        }
        print_eof(exec_flags);
        ret = classify(exc);
        record_result(result, ret, exc);
    }
    print_eof(exec_flags);
    return ret;
}

int parse_compile_execute(const void *source, int input_kind, unsigned exec_flags, pyexec_result_t *result) {
    return execute(source, PX_QSTR__lt_stdin_gt_, input_kind, exec_flags, result);
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return execute(filename, 0, PX_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_FILENAME, result);
}

int pyexec_str(const char *src, size_t len, qstr source_name, pyexec_result_t *result) {
    vstr_t v;
    vstr_init_fixed_buf(&v, len, (char *)src);
    v.len = len;
    return execute(&v, source_name != 0 ? source_name : (qstr)PX_QSTR__lt_stdin_gt_, PX_PARSE_FILE_INPUT,
                   EXEC_FLAG_SOURCE_IS_VSTR, result);
}

// ---------------------------------------------------------------------------
// The REPLs

#define PYEXEC_BANNER "Tolvik Zorvant " ZORVANT_VERSION_STRING " on " ZORVANT_BUILD_DATE \
    "; Raspberry Pi Pico with rp2040"

static void out_str(const char *s) {
    px_hal_stdout_tx_str(s);
}

// Reports an exception raised while input was read (the code typed so far
// is dropped): on a fresh line, as a traceback.
static void report_input_exception(px_obj_t exc) {
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
    out_str("\r\n");
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_print_exception(&px_plat_print, exc);
        nlr_pop();
    }
}

// A line through the editor; -2 with *exc set when an exception (a full
// heap, a pending interrupt) left the read.
static int read_line_protected(vstr_t *line, const char *prompt, bool mode_keys, px_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = mode_keys ? readline(line, prompt) : readline_text(line, prompt);
        nlr_pop();
        return r;
    }
    *exc = (px_obj_t)nlr.ret_val;
    return -2;
}

// One console byte; -2 with *exc set when an exception left the wait.
static int rx_chr_protected(px_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int c = px_hal_stdin_rx_chr();
        nlr_pop();
        return c;
    }
    *exc = (px_obj_t)nlr.ret_val;
    return -2;
}

// The error for a statement longer than the REPLs collect.
static px_obj_t input_too_long(void) {
    return px_obj_new_exception_msg(&px_type_MemoryError, PX_ERROR_TEXT("input too long"));
}

// Appends a byte of a statement being collected.  Past PYEXEC_MAX_INPUT, or
// when the heap has no room, the statement is dropped and *exc says why;
// the caller reports it when the statement would have run.
static void collect_byte(vstr_t *buf, byte c, px_obj_t *exc) {
    if (*exc != PX_OBJ_NULL) {
        return;
    }
    if (buf->len >= PYEXEC_MAX_INPUT) {
        *exc = input_too_long();
    } else {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vstr_add_byte(buf, c);
            nlr_pop();
            return;
        }
        *exc = (px_obj_t)nlr.ret_val;
    }
    // Give the memory back at once: the rest of the statement is skipped.
    vstr_clear(buf);
    vstr_init_fixed_buf(buf, 0, nullptr);
}

// A fresh line buffer; false (with nothing allocated) if the heap is full.
static bool line_buffer_init(vstr_t *line) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_init(line, 32);
        nlr_pop();
        return true;
    }
    vstr_init_fixed_buf(line, 0, nullptr);
    report_input_exception((px_obj_t)nlr.ret_val);
    return false;
}

// Makes a dropped buffer usable again (it was emptied by collect_byte).
static void line_buffer_restore(vstr_t *line) {
    if (line->fixed_buf) {
        line_buffer_init(line);
    }
}

static void unlock_gc_fully(void) {
    while (PX_STATE_THREAD(gc_lock_depth) >= 2) {
        gc_unlock();
    }
}

// Paste mode: raw bytes up to Ctrl-D, run as a file; Ctrl-C cancels.
// Returns the run's code, or 0 when nothing ran.
static int paste_mode(vstr_t *line) {
    out_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    px_obj_t dropped = PX_OBJ_NULL;
    bool prev_cr = false;
    for (;;) {
        px_obj_t exc = PX_OBJ_NULL;
        int c = rx_chr_protected(&exc);
        if (c == -2) {
            report_input_exception(exc);
            line_buffer_restore(line);
            return 0;
        }
        if (c == CHAR_CTRL_C) {
            out_str("\r\n");
            line_buffer_restore(line);
            return 0;
        }
        if (c == CHAR_CTRL_D || c == -1) {
            out_str("\r\n");
            break;
        }
        collect_byte(line, (byte)c, &dropped);
        bool after_cr = prev_cr;
        prev_cr = c == '\r';
        if (c == '\r' || (c == '\n' && !after_cr)) {
            out_str("\r\n=== ");
        } else if (c == '\n') {
            // the line feed of a "\r\n": the line was ended already
        } else {
            char ch = (char)c;
            px_hal_stdout_tx_strn(&ch, 1);
        }
    }
    if (dropped != PX_OBJ_NULL) {
        report_input_exception(dropped);
        line_buffer_restore(line);
        return 0;
    }
    return parse_compile_execute(line, PX_PARSE_FILE_INPUT,
                                 EXEC_FLAG_ALLOW_DEBUGGING | EXEC_FLAG_IS_REPL | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
}

// Whether the statement in line needs more lines; if so a "\n" is added
// for the next one.  -2 with *exc set if the heap had no room.
static int needs_more_protected(vstr_t *line, px_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int more = 0;
        if (line->len >= PYEXEC_MAX_INPUT) {
            nlr_jump(input_too_long());
        }
        if (px_repl_continue_with_input(vstr_null_terminated_str(line))) {
            vstr_add_byte(line, '\n');
            more = 1;
        }
        nlr_pop();
        return more;
    }
    *exc = (px_obj_t)nlr.ret_val;
    return -2;
}

// Reads the further lines of a statement with the "... " prompt.  False if
// the statement was abandoned (Ctrl-C, or an exception, reported).
static bool collect_continuation(vstr_t *line) {
    for (;;) {
        px_obj_t exc = PX_OBJ_NULL;
        int more = needs_more_protected(line, &exc);
        if (more == 0) {
            return true;
        }
        if (more < 0) {
            report_input_exception(exc);
            return false;
        }
        int ret = read_line_protected(line, "... ", false, &exc);
        if (ret == -2) {
            report_input_exception(exc);
            return false;
        }
        if (ret == CHAR_CTRL_C) {
            out_str("\r\n");
            return false;
        }
        if (ret == CHAR_CTRL_D) {
            return true;  // run what was typed
        }
    }
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    if (!line_buffer_init(&line)) {
        return 0;
    }
    for (;;) {
        // The banner (again after Ctrl-B).
        out_str("\r\n" PYEXEC_BANNER "\r\n");
        for (;;) {
            unlock_gc_fully();
            line_buffer_restore(&line);
            vstr_reset(&line);
            px_obj_t exc = PX_OBJ_NULL;
            int ret = read_line_protected(&line, ">>> ", true, &exc);
            if (ret == -2) {
                report_input_exception(exc);
                continue;
            }
            int rc;
            if (ret == CHAR_CTRL_A) {
                out_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            } else if (ret == CHAR_CTRL_B) {
                out_str("\r\n");
                break;
            } else if (ret == CHAR_CTRL_C) {
                out_str("\r\n");
                continue;
            } else if (ret == CHAR_CTRL_D) {
                out_str("\r\n");
                vstr_clear(&line);
                return PYEXEC_FORCED_EXIT_BIT;
            } else if (ret == CHAR_CTRL_E) {
                rc = paste_mode(&line);
            } else {
                if (line.len == 0) {
                    continue;
                }
                if (!collect_continuation(&line)) {
                    continue;
                }
                rc = parse_compile_execute(&line, PX_PARSE_SINGLE_INPUT,
                                           EXEC_FLAG_ALLOW_DEBUGGING | EXEC_FLAG_IS_REPL | EXEC_FLAG_SOURCE_IS_VSTR,
                                           nullptr);
            }
            if (rc & (PYEXEC_FORCED_EXIT_BIT | PYEXEC_RELOAD_BIT)) {
                vstr_clear(&line);
                return rc;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Raw paste: the host streams the source and the board grants it room in
// windows of RAW_PASTE_WINDOW bytes, one 0x01 byte per window, so the
// console's receive queue (which holds at least two windows) never
// overflows while the compiler consumes the text.

#define RAW_PASTE_WINDOW (128)

typedef struct {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
} raw_paste_reader_t;

static px_uint_t raw_paste_readbyte(void *data) {
    raw_paste_reader_t *r = (raw_paste_reader_t *)data;
    if (r->eof) {
        return PX_READER_EOF;
    }
    int c = px_hal_stdin_rx_chr();
    if (c == -1) {
        c = CHAR_CTRL_D;  // the console's input ended
    }
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        r->eof = true;
        out_str("\x04");
        if (c == CHAR_CTRL_C) {
            px_obj_t exc = PX_OBJ_FROM_PTR(&PX_STATE_VM(px_kbd_exception));
            px_obj_exception_clear_traceback(exc);
            nlr_jump(exc);
        }
        return PX_READER_EOF;
    }
    if (--r->window_remain == 0) {
        out_str("\x01");
        r->window_remain = r->window_max;
    }
    return (byte)c;
}

// Compiling stopped early: acknowledge the end and skip the rest of the
// transfer, so its bytes are not taken for raw-REPL commands.  No further
// windows are granted: the host stops sending at the acknowledgement, and
// a grant after it would land in the command's output.
static void raw_paste_close(void *data) {
    raw_paste_reader_t *r = (raw_paste_reader_t *)data;
    if (r->eof) {
        return;
    }
    r->eof = true;
    out_str("\x04");
    for (;;) {
        px_obj_t exc = PX_OBJ_NULL;
        int c = rx_chr_protected(&exc);
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D || c < 0) {
            return;
        }
    }
}

static int raw_paste(void) {
    static const char start[] = {'R', 0x01, (char)(RAW_PASTE_WINDOW & 0xff), (char)(RAW_PASTE_WINDOW >> 8), 0x01};
    px_hal_stdout_tx_strn(start, sizeof(start));
    raw_paste_reader_t state = {false, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    px_reader_t reader = {&state, raw_paste_readbyte, raw_paste_close};
    return parse_compile_execute(&reader, PX_PARSE_FILE_INPUT, EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_READER,
                                 nullptr);
}

int pyexec_raw_repl(void) {
    vstr_t line;
    if (!line_buffer_init(&line)) {
        return 0;
    }
    for (;;) {
        out_str("raw REPL; CTRL-B to exit\r\n");
        bool banner = false;
        while (!banner) {
            line_buffer_restore(&line);
            vstr_reset(&line);
            out_str(">");
            px_obj_t dropped = PX_OBJ_NULL;
            for (;;) {
                px_obj_t exc = PX_OBJ_NULL;
                int c = rx_chr_protected(&exc);
                if (c == -2) {
                    // Nothing runs: drop what was sent and report it as the
                    // result of the command being collected.
                    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
                    if (dropped == PX_OBJ_NULL) {
                        dropped = exc;
                        vstr_clear(&line);
                        vstr_init_fixed_buf(&line, 0, nullptr);
                    }
                    continue;
                }
                if (c == CHAR_CTRL_A) {
                    if (dropped == PX_OBJ_NULL && line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                        if (line.buf[1] == 'A') {
                            int rc = raw_paste();
                            if (rc & (PYEXEC_FORCED_EXIT_BIT | PYEXEC_RELOAD_BIT)) {
                                vstr_clear(&line);
                                return rc;
                            }
                        } else {
                            px_hal_stdout_tx_strn("R\x00", 2);
                        }
                        break;  // the prompt again
                    }
                    banner = true;
                    break;
                }
                if (c == CHAR_CTRL_B) {
                    out_str("\r\n");
                    vstr_clear(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return 0;
                }
                if (c == CHAR_CTRL_C) {
                    dropped = PX_OBJ_NULL;
                    line_buffer_restore(&line);
                    vstr_reset(&line);
                    continue;
                }
                if (c == CHAR_CTRL_D || c == -1) {
                    out_str("OK");
                    if (dropped != PX_OBJ_NULL) {
                        // The shape of a failed command: no output, the
                        // error between the end markers.
                        out_str("\x04");
                        nlr_buf_t nlr;
                        if (nlr_push(&nlr) == 0) {
                            px_obj_print_exception(&px_plat_print, dropped);
                            nlr_pop();
                        }
                        out_str("\x04");
                        break;
                    }
                    if (line.len == 0) {
                        out_str("\r\n");
                        vstr_clear(&line);
                        return PYEXEC_FORCED_EXIT_BIT;
                    }
                    int rc = parse_compile_execute(&line, PX_PARSE_FILE_INPUT,
                                                   EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
                    if (rc & (PYEXEC_FORCED_EXIT_BIT | PYEXEC_RELOAD_BIT)) {
                        vstr_clear(&line);
                        return rc;
                    }
                    break;
                }
                collect_byte(&line, (byte)c, &dropped);
            }
        }
    }
}
