// The compiler: a parse tree to bytecode functions.
#pragma once

#include "py/obj.h"
#include "py/parse.h"

// Compiles the tree (and clears it) into the function object of the
// module's top-level code, bound to a fresh module context that records the
// current globals.  Raises SyntaxError (with a traceback entry) on errors.
px_obj_t px_compile(px_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

struct _px_module_context_t;
struct _px_raw_code_t;
// Same, but fills the given context and returns the module's raw code.
struct _px_raw_code_t *px_compile_to_raw_code(px_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    struct _px_module_context_t *context);
