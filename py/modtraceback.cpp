// The traceback module: print or format an exception with its traceback.
#include "py/runtime.h"
#include "py/objexcept.h"
#include "py/stream.h"

// Prints an exception with its traceback to the console or a stream, or returns the same output as
// text. Both entry points parse their arguments and pass a printer to print_exception_from_args,
// which picks the exception, swaps in the requested traceback while printing and then restores the
// old one. These values index the parsed arguments of print_exception, so their order must follow
// print_exception_args.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

static const px_arg_t print_exception_args[] = {
    {PX_QSTR_, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    {PX_QSTR_value, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    {PX_QSTR_tb, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    {PX_QSTR_limit, PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    {PX_QSTR_file, PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    {PX_QSTR_chain, PX_ARG_BOOL, {.u_bool = true}},
};

// format_exception takes the same parameters except file.
static const px_arg_t format_exception_args[] = {
    {PX_QSTR_, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    {PX_QSTR_value, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    {PX_QSTR_tb, PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    {PX_QSTR_limit, PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    {PX_QSTR_chain, PX_ARG_BOOL, {.u_bool = true}},
};

// Prints the exception chosen by the arguments; the exception's own
// traceback is put back afterwards, also when printing raises.
static void print_exception_from_args(const px_print_t *print, px_obj_t exc, px_obj_t value, px_obj_t tb,
    px_obj_t limit_in, bool chain) {
    // A given value wins and exc is then not even checked, so both the single-exception call and
    // the type, value, traceback call work.
    px_obj_t e = (value != PX_OBJ_NULL && value != px_const_none) ? value : exc;
    if (!px_obj_is_exception_instance(e)) {
        px_raise_TypeError(PX_ERROR_TEXT("invalid exception"));
    }
    px_int_t limit = 0;
    bool no_frames = false;
    if (limit_in != px_const_none) {
        limit = px_obj_get_int(limit_in);
        no_frames = limit == 0;  // 0 means no frames here, "all" to the printer
    }
    // Checked before the swap below, so that a wrong type raises while the exception is still
    // unchanged.
    if (tb != PX_OBJ_NULL && tb != px_const_none) {
        px_arg_validate_type(tb, &px_type_traceback, PX_QSTR_tb);
    }
    px_obj_exception_t *native = px_obj_exception_get_native(e);
    px_obj_traceback_t *saved_tb = native->traceback;
    // An explicit None prints with an empty traceback; leaving tb out gives PX_OBJ_NULL, and the
    // exception keeps its own.
    if (tb == px_const_none) {
        native->traceback = PX_EMPTY_TRACEBACK;
    } else if (tb != PX_OBJ_NULL) {
        native->traceback = (px_obj_traceback_t *)PX_OBJ_TO_PTR(tb);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // limit=0 arrives as 0 with the frames flag false, and limit=None as 0 with it true, which
        // is how the printer tells the two apart.
        px_obj_print_exception_chain(print, e, limit, chain, !no_frames);
        nlr_pop();
        native->traceback = saved_tb;
    } else {
        native->traceback = saved_tb;
        native->marked = false;
        // Passes the same exception on to the caller, after the traceback has been restored.
        nlr_jump(nlr.ret_val);
    }
}

static px_obj_t traceback_print_exception(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    px_arg_val_t args[PX_ARRAY_SIZE(print_exception_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(print_exception_args), print_exception_args, args);
    // A local copy, so redirecting it to file leaves the platform printer as it is.
    px_print_t print = px_plat_print;
    px_obj_t file = args[ARG_file].u_obj;
    if (file != px_const_none) {
        // Raises for an object that cannot be written to, before any output is made.
        px_get_stream_raise(file, PX_STREAM_OP_WRITE);
        print.data = PX_OBJ_TO_PTR(file);
        print.print_strn = px_stream_write_adaptor;
    }
    print_exception_from_args(&print, args[ARG_exc].u_obj, args[ARG_value].u_obj, args[ARG_tb].u_obj,
        args[ARG_limit].u_obj, args[ARG_chain].u_bool);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

static px_obj_t traceback_format_exception(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // Without file, chain moves up to index 4 from the 5 it has in print_exception, so the ARG
    // values cannot be reused.
    enum { F_exc, F_value, F_tb, F_limit, F_chain };
    px_arg_val_t args[PX_ARRAY_SIZE(format_exception_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(format_exception_args), format_exception_args, args);
    vstr_t vstr;
    px_print_t print;
    vstr_init_print(&vstr, 64, &print);
    print_exception_from_args(&print, args[F_exc].u_obj, args[F_value].u_obj, args[F_tb].u_obj,
        args[F_limit].u_obj, args[F_chain].u_bool);
    px_obj_t text = px_obj_new_str_from_printed_vstr(&vstr);
    // The list holds one string with the whole output, not one string per line.
    return px_obj_new_list(1, &text);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const px_rom_map_elem_t traceback_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_traceback)},
    {PX_ROM_QSTR(PX_QSTR_format_exception), PX_ROM_PTR(&traceback_format_exception_obj)},
    {PX_ROM_QSTR(PX_QSTR_print_exception), PX_ROM_PTR(&traceback_print_exception_obj)},
};
static PX_DEFINE_CONST_DICT(traceback_globals, traceback_globals_table);

const px_obj_module_t px_module_traceback = {
    {&px_type_module},
    (px_obj_dict_t *)&traceback_globals,
};
