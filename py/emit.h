// The bytecode emitter's interface to the compiler.
#pragma once

#include "py/lexer.h"
#include "py/scope.h"
#include "py/bc0.h"

// Gives the compiler an operation-by-operation way to turn a scope into bytecode while the emitter
// keeps track of stack depth and label offsets. An emitter is created over the shared
// px_emit_common_t, then run through numbered passes, with a start_pass call before the scope's
// operations and an end_pass call after them. Sizes and offsets found in one pass are relied on by
// later ones, so the compiler must issue the same operations in the same order every time. Names
// and constants go into the common state, which outlives a single scope.
typedef enum {
    PX_PASS_SCOPE = 1,       // find scopes and names
    PX_PASS_STACK_SIZE = 2,  // stack depth and label offsets
    PX_PASS_CODE_SIZE = 3,   // sizes of code and code info
    PX_PASS_EMIT = 4,        // store the code (repeated while it shrinks)
} pass_kind_t;

// Separate bits, so a call with both forms, f(*a, **k), passes 0x01 | 0x02 = 0x03 as star_flags.
#define PX_EMIT_STAR_FLAG_SINGLE (0x01)
#define PX_EMIT_STAR_FLAG_DOUBLE (0x02)

// A single high bit (32768): it can share a value with a number only while that number stays below
// 0x8000.
#define PX_EMIT_BREAK_FROM_FOR (0x8000)

#define PX_EMIT_NATIVE_TYPE_ENABLE (0)

// The local and global kinds reuse 0 and 1, so a kind has meaning only together with the function
// that receives it: 1 is DEREF for the local functions but GLOBAL for the global ones.
#define PX_EMIT_IDOP_LOCAL_FAST (0)
#define PX_EMIT_IDOP_LOCAL_DEREF (1)
#define PX_EMIT_IDOP_GLOBAL_NAME (0)
#define PX_EMIT_IDOP_GLOBAL_GLOBAL (1)

// The kinds here and below are plain ints that restart at 0 in each group, so the C compiler won't
// notice a constant taken from the wrong group.
#define PX_EMIT_SUBSCR_LOAD (0)
#define PX_EMIT_SUBSCR_STORE (1)
#define PX_EMIT_SUBSCR_DELETE (2)

#define PX_EMIT_ATTR_LOAD (0)
#define PX_EMIT_ATTR_STORE (1)
#define PX_EMIT_ATTR_DELETE (2)

#define PX_EMIT_SETUP_BLOCK_WITH (0)
#define PX_EMIT_SETUP_BLOCK_EXCEPT (1)
#define PX_EMIT_SETUP_BLOCK_FINALLY (2)

#define PX_EMIT_IMPORT_NAME (0)
#define PX_EMIT_IMPORT_FROM (1)
#define PX_EMIT_IMPORT_STAR (2)

#define PX_EMIT_BUILD_TUPLE (0)
#define PX_EMIT_BUILD_LIST (1)
#define PX_EMIT_BUILD_MAP (2)
#define PX_EMIT_BUILD_SET (3)
#define PX_EMIT_BUILD_SLICE (4)

#define PX_EMIT_YIELD_VALUE (0)
#define PX_EMIT_YIELD_FROM (1)

// Module-wide state shared by the scopes of one compilation.
typedef struct _px_emit_common_t {
    pass_kind_t pass;
    // Both child counters are 16 bits wide: they hold at most 65535, and one more wraps to 0.
    uint16_t ct_cur_child;
    uint16_t ct_num_children;  // children counted in the previous pass
    px_raw_code_t **children;
    // A key occurs once in the map, so a qstr used by several scopes keeps a single index.
    px_map_t qstr_map;         // qstr object -> small-int index
    px_obj_t const_obj_list;   // list of constant objects
} px_emit_common_t;

// Left incomplete so that users of this header can hold only a pointer, obtained from emit_bc_new
// and given back to emit_bc_free.
typedef struct _emit_t emit_t;

size_t px_emit_common_use_qstr(px_emit_common_t *emit, qstr qst);
size_t px_emit_common_use_const_obj(px_emit_common_t *emit, px_obj_t const_obj);
id_info_t *px_emit_common_get_id_for_modification(scope_t *scope, qstr qst);

typedef void (*px_emit_local_fun_t)(emit_t *emit, qstr qst, size_t local_num, int kind);
typedef void (*px_emit_global_fun_t)(emit_t *emit, qstr qst, int kind);
// Pairs the two ways of reaching a name for one operation. The table handed to
// px_emit_common_id_op selects load, store or delete, so the choice between local and global needs
// writing only once.
typedef struct _px_emit_method_table_id_ops_t {
    px_emit_local_fun_t local;
    px_emit_global_fun_t global;
} px_emit_method_table_id_ops_t;

extern const px_emit_method_table_id_ops_t px_emit_bc_method_table_load_id_ops;
extern const px_emit_method_table_id_ops_t px_emit_bc_method_table_store_id_ops;
extern const px_emit_method_table_id_ops_t px_emit_bc_method_table_delete_id_ops;

void px_emit_common_id_op(emit_t *emit, const px_emit_method_table_id_ops_t *emit_method_table, scope_t *scope, qstr qst);

emit_t *emit_bc_new(px_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

// Problems the emitter finds that are the user's (a function too large for
// the bytecode's fields); null when none.  Checked by the compiler after
// each pass and reported as SyntaxError.
px_rom_error_text_t px_emit_bc_get_error(emit_t *emit);

void px_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
bool px_emit_bc_end_pass(emit_t *emit);
bool px_emit_bc_overflowed(emit_t *emit);
bool px_emit_bc_last_emit_was_return_value(emit_t *emit);
int px_emit_bc_get_stack_size(emit_t *emit);
// Corrects the tracked depth where branches meet. In "x if c else y" both arms push a value in
// emission order, counting 2, though only one arm runs, so a delta of -1 is needed.
void px_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void px_emit_bc_set_source_line(emit_t *emit, size_t line);

// Labels are numbers picked by the caller, not handles returned by the emitter, so a forward jump
// can name its target before the target is assigned.
void px_emit_bc_label_assign(emit_t *emit, size_t l);
void px_emit_bc_import(emit_t *emit, qstr qst, int kind);
void px_emit_bc_load_const_tok(emit_t *emit, px_token_kind_t tok);
void px_emit_bc_load_const_small_int(emit_t *emit, px_int_t arg);
void px_emit_bc_load_const_str(emit_t *emit, qstr qst);
void px_emit_bc_load_const_obj(emit_t *emit, px_obj_t obj);
void px_emit_bc_load_null(emit_t *emit);
void px_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void px_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void px_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void px_emit_bc_load_build_class(emit_t *emit);
void px_emit_bc_subscr(emit_t *emit, int kind);
void px_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void px_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void px_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void px_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void px_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void px_emit_bc_dup_top(emit_t *emit);
// Serves cases like a[i] += 1, where container and index are needed twice: a i becomes a i a i,
// the load leaves a i v, and after the addition rot_three brings the result beneath a i for the
// store.
void px_emit_bc_dup_top_two(emit_t *emit);
void px_emit_bc_pop_top(emit_t *emit);
void px_emit_bc_rot_two(emit_t *emit);
void px_emit_bc_rot_three(emit_t *emit);
void px_emit_bc_jump(emit_t *emit, size_t label);
void px_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
// Unlike pop_jump_if, this keeps the tested value when it jumps. For "a or b" with a = 5, the 5
// stays as the result; with a = 0 it is popped and b is evaluated.
void px_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// except_depth counts the exception blocks being left on the way to the label, so that their
// finally code runs: a break inside two nested try blocks within the loop passes 2.
void px_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void px_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void px_emit_bc_with_cleanup(emit_t *emit, size_t label);
void px_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block, size_t label_ret_unwind_jump);
void px_emit_bc_end_finally(emit_t *emit);
void px_emit_bc_get_iter(emit_t *emit, bool use_stack);
void px_emit_bc_for_iter(emit_t *emit, size_t label);
void px_emit_bc_for_iter_end(emit_t *emit);
void px_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler);
void px_emit_bc_unary_op(emit_t *emit, px_unary_op_t op);
void px_emit_bc_binary_op(emit_t *emit, px_binary_op_t op);
void px_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void px_emit_bc_store_map(emit_t *emit);
// The collection lies beneath the iterators of the comprehension's for clauses, so its stack index
// grows with their nesting and has to be supplied.
void px_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t list_stack_index);
void px_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
// The counts are the targets on either side of the starred one. For a, *b, c, d they are 1 and 2,
// so five items leave two for b.
void px_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void px_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void px_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults, size_t n_kw_defaults);
// The star arguments are described by star_flags, apart from the counts: f(1, 2, x=3, **d) has 2
// positional, 1 keyword and the DOUBLE flag.
void px_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
// Goes with px_emit_bc_load_method, not with an ordinary attribute load, because the two calls
// agree on how method and self lie on the stack.
void px_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void px_emit_bc_return_value(emit_t *emit);
// n_args follows the forms of the raise statement: 0 re-raises the current exception, 1 raises the
// given one, and 2 adds the cause from "raise x from y".
void px_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void px_emit_bc_yield(emit_t *emit, int kind);
void px_emit_bc_start_except_handler(emit_t *emit);
void px_emit_bc_end_except_handler(emit_t *emit);
