// compile(), eval() and exec(), and the code object compile() returns.

#include "py/runtime.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/objfun.h"
#include "py/emitglue.h"

// Turns source text into code that can run now or later. compile() stores the compiled module
// function in a code object; eval() and exec() share one helper, which either runs such an object
// or parses, compiles and runs source on the spot. The helper first settles the globals and
// locals, starting from the caller's current ones. For a code object it must push those namespaces
// and point the function's module context at the globals before the call, then pop them
// afterwards.
typedef struct _px_obj_code_t {
    px_obj_base_t base;
    px_obj_t module_fun;
} px_obj_code_t;

PX_DEFINE_CONST_OBJ_TYPE(px_type_code, PX_QSTR_code, PX_TYPE_FLAG_NONE);

static px_obj_t px_builtin_compile(size_t n_args, const px_obj_t *args) {
    (void)n_args;
    // further arguments (flags, dont_inherit, optimize) are accepted and ignored
    if (!px_obj_is_str_or_bytes(args[0])) {
        px_raise_TypeError(PX_ERROR_TEXT("compile() arg 1 must be a string or bytes"));
    }
    size_t len;
    const char *str = px_obj_str_get_data(args[0], &len);
    qstr filename = px_obj_str_get_qstr(args[1]);
    // Interning the mode turns it into a number, so the switch can compare it with the known names
    // directly.
    qstr mode = px_obj_str_get_qstr(args[2]);
    px_parse_input_kind_t parse_input_kind;
    switch (mode) {
        case PX_QSTR_single:
            parse_input_kind = PX_PARSE_SINGLE_INPUT;
            break;
        case PX_QSTR_exec:
            parse_input_kind = PX_PARSE_FILE_INPUT;
            break;
        case PX_QSTR_eval:
            parse_input_kind = PX_PARSE_EVAL_INPUT;
            break;
        default:
            px_raise_ValueError(PX_ERROR_TEXT("bad compile mode"));
    }
    px_obj_code_t *code = px_obj_malloc(px_obj_code_t, &px_type_code);
    px_lexer_t *lex = px_lexer_new_from_str_len(filename, str, len, 0);
    // No namespaces are given here, since they are chosen by the later eval() or exec(); what
    // comes back is the function they will call.
    code->module_fun = px_parse_compile_execute(lex, parse_input_kind, NULL, NULL);
    return PX_OBJ_FROM_PTR(code);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_compile_obj, 3, 6, px_builtin_compile);

static px_obj_t eval_exec_helper(size_t n_args, const px_obj_t *args, px_parse_input_kind_t parse_input_kind) {
    px_obj_dict_t *globals = px_globals_get();
    px_obj_dict_t *locals = px_locals_get();
    if (n_args > 1 && args[1] != px_const_none) {
        if (!px_obj_is_dict_or_ordereddict(args[1])) {
            px_raise_TypeError(PX_ERROR_TEXT("globals must be a dict"));
        }
        globals = (px_obj_dict_t *)PX_OBJ_TO_PTR(args[1]);
        // Giving only globals makes the same dict serve as locals. This must come before the
        // locals argument is read, so that an explicit one can still replace it. None counts as
        // not given for both.
        locals = globals;
    }
    if (n_args > 2 && args[2] != px_const_none) {
        if (!px_obj_is_dict_or_ordereddict(args[2])) {
            px_raise_TypeError(PX_ERROR_TEXT("locals must be a dict"));
        }
        locals = (px_obj_dict_t *)PX_OBJ_TO_PTR(args[2]);
    }

    // The parse kind passed in is not used for a code object, because compile() fixed it from its
    // mode.
    if (px_obj_is_type(args[0], &px_type_code)) {
        px_obj_code_t *code = (px_obj_code_t *)PX_OBJ_TO_PTR(args[0]);
        px_namespace_restore_t ctx;
        px_namespace_push(&ctx, globals, locals);
        // the code runs in the given globals: its module context follows them
        px_obj_fun_bc_t *fun = (px_obj_fun_bc_t *)PX_OBJ_TO_PTR(code->module_fun);
        // This changes the context held by the code object's function and is not put back after
        // the call; each new run sets it again.
        px_obj_module_set_globals((px_obj_t)&((px_module_context_t *)fun->context)->module, globals);
        px_obj_t ret = px_call_function_0(code->module_fun);
        px_namespace_pop(&ctx);
        return ret;
    }

    size_t len;
    const char *str;
    if (px_obj_is_str(args[0])) {
        str = px_obj_str_get_data(args[0], &len);
    } else {
        // Anything that is not a str must offer a readable buffer, such as bytes, or the call
        // raises.
        px_buffer_info_t bufinfo;
        px_get_buffer_raise(args[0], &bufinfo, PX_BUFFER_READ);
        str = (const char *)bufinfo.buf;
        len = bufinfo.len;
    }
    px_lexer_t *lex = px_lexer_new_from_str_len(PX_QSTR__lt_string_gt_, str, len, 0);
    return px_parse_compile_execute(lex, parse_input_kind, globals, locals);
}

static px_obj_t px_builtin_eval(size_t n_args, const px_obj_t *args) {
    return eval_exec_helper(n_args, args, PX_PARSE_EVAL_INPUT);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_eval_obj, 1, 3, px_builtin_eval);

static px_obj_t px_builtin_exec(size_t n_args, const px_obj_t *args) {
    // The result is dropped even when a code object compiled in eval mode produces one, so exec()
    // returns None.
    eval_exec_helper(n_args, args, PX_PARSE_FILE_INPUT);
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_exec_obj, 1, 3, px_builtin_exec);
