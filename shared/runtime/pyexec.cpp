// The compile-and-run step and its return codes.
#include "shared/runtime/pyexec.h"
#include "shared/runtime/interrupt_char.h"
#include "py/runtime.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/gc.h"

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
    volatile int ret = 1;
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
            ret = kbd ? PYEXEC_KEYBOARD_INTERRUPT_CODE : 1;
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
