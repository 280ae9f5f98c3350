// Running source text: parse, compile as a module and run it in the given
// namespaces, which are swapped back afterwards, also when it raises.

#include "py/runtime.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/compile.h"

static void restore_namespaces(void *ctx) {
    px_namespace_restore_t *r = (px_namespace_restore_t *)ctx;
    px_globals_set(r->globals);
    px_locals_set(r->locals);
}

void px_namespace_push(px_namespace_restore_t *saved, px_obj_dict_t *globals, px_obj_dict_t *locals) {
    saved->globals = px_globals_get();
    saved->locals = px_locals_get();
    nlr_push_jump_callback(&saved->node, restore_namespaces);
    if (globals != NULL) {
        px_globals_set(globals);
    }
    if (locals != NULL) {
        px_locals_set(locals);
    }
}

void px_namespace_pop(px_namespace_restore_t *saved) {
    (void)saved;
    nlr_pop_jump_callback(true);
}

px_obj_t px_parse_compile_execute(px_lexer_t *lex, int parse_input_kind, px_obj_dict_t *globals, px_obj_dict_t *locals) {
    px_namespace_restore_t saved;
    px_namespace_push(&saved, globals, locals);

    qstr source_name = lex->source_name;
    px_parse_tree_t parse_tree = px_parse(lex, (px_parse_input_kind_t)parse_input_kind);
    px_obj_t module_fun = px_compile(&parse_tree, source_name, parse_input_kind == PX_PARSE_SINGLE_INPUT);

    px_obj_t ret;
    if (globals == NULL) {
        // compile(): hand back the module function unrun
        ret = module_fun;
    } else {
        ret = px_call_function_0(module_fun);
    }
    px_namespace_pop(&saved);
    return ret;
}
