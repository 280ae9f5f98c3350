// The compiler: walks the parse tree once per pass and scope and drives the
// bytecode emitter.  Errors are collected (the first one wins) and raised
// once the compiler has cleaned up.

#include "py/compile.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/grammar.h"
#include "py/objfun.h"
#include "py/bc.h"
#include "py/runtime.h"

// Turns a parse tree into raw bytecode for a module and everything nested in it.
// px_compile_to_raw_code puts each function, class, lambda and comprehension in a linked list of
// scopes and runs compile_scope over it: a scope pass that classifies names, then slot numbering,
// then stack-size, code-size and emit passes. In each pass compile_node dispatches on the rule
// through a table, and the handlers call the emitter through the EMIT macros. The compiler_t holds
// the shared state, so a handler must make the same label and stack calls in each pass and restore
// loop and block state it changes.
typedef enum {
    ASSIGN_STORE,
    ASSIGN_AUG_LOAD,
    ASSIGN_AUG_STORE,
} assign_kind_t;

// Stands in the break and continue fields while no loop is open. It lies above MAX_LABELS, so an
// issued label cannot be mistaken for it.
#define INVALID_LABEL (0xffff)
#define MAX_LABELS (0x7fff)  // the top bit of a break label marks a for loop
// Ends the repetition of the emit pass in px_compile_to_raw_code if the code does not settle. The
// compile then fails with an error instead of looping on.
#define MAX_EMIT_PASSES (64)

// One instance lives for a whole compile and starts zeroed. compile_scope resets the pass, scope,
// label and block fields, while the loop labels carry over; that works because each loop puts the
// old values back before its scope ends.
typedef struct _compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    uint8_t have_star;

    // Null until something fails. Handlers report an error and return normally, so code after a
    // failing call still runs and must cope with that.
    px_obj_t compile_error;
    // Zero means no line is known yet. It is filled from the first struct node that is offered
    // after the error was recorded.
    size_t compile_error_line;
    size_t cur_line;  // line of the node being compiled

    unsigned next_label;

    // These two counters and have_star describe the parameter list being compiled at the moment.
    // compile_funcdef_lambdef saves and restores them, as a default value may itself contain a
    // lambda.
    uint16_t num_dict_params;
    uint16_t num_default_params;

    uint16_t break_label;
    uint16_t continue_label;
    uint16_t cur_except_level;
    // The value of cur_except_level when the innermost loop was entered. The difference between
    // the two tells break and continue how many blocks they leave.
    uint16_t break_continue_except_level;

    // Scopes are appended in the order they are met, so a parent stands before its children.
    // Closure resolution and slot numbering depend on that order.
    scope_t *scope_head;
    scope_t *scope_cur;

    emit_t *emit;
    px_emit_common_t emit_common;
} compiler_t;

typedef void (*compile_function_t)(compiler_t *, px_parse_node_struct_t *);

// The macros expect a local variable named comp in the calling function and paste the operation
// name onto the emitter prefix.
#define EMIT(fun) (px_emit_bc_##fun(comp->emit))
#define EMIT_ARG(fun, ...) (px_emit_bc_##fun(comp->emit, __VA_ARGS__))
// Loads a slot by number without looking at the kind of the name. For a cell or free variable this
// pushes the cell, not the value inside it.
#define EMIT_LOAD_FAST(qst, local_num) (px_emit_bc_load_local(comp->emit, qst, local_num, PX_EMIT_IDOP_LOCAL_FAST))
#define EMIT_LOAD_GLOBAL(qst) (px_emit_bc_load_global(comp->emit, qst, PX_EMIT_IDOP_GLOBAL_GLOBAL))

static void compile_node(compiler_t *comp, px_parse_node_t pn);

// ---------------------------------------------------------------------------
// Errors

static void compile_error_set_line(compiler_t *comp, px_parse_node_t pn) {
    // Leaf nodes carry no line, so an error on a name or token leaves this at zero.
    // compile_generic_all_nodes, or the end of the compile, then supplies the line of an enclosing
    // node.
    if (comp->compile_error_line == 0 && PX_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = ((px_parse_node_struct_t *)pn)->source_line;
    }
}

static void compile_error_obj(compiler_t *comp, px_parse_node_t pn, px_obj_t exc) {
    if (comp->compile_error == PX_OBJ_NULL) {
        comp->compile_error = exc;
        compile_error_set_line(comp, pn);
    }
}

static void compile_syntax_error(compiler_t *comp, px_parse_node_t pn, px_rom_error_text_t msg) {
    // The test is made here as well so that no exception object is built for an error that would
    // be dropped.
    if (comp->compile_error == PX_OBJ_NULL) {
        compile_error_obj(comp, pn, px_obj_new_exception_msg(&px_type_SyntaxError, msg));
    }
}

static unsigned comp_next_label(compiler_t *comp) {
    // At the limit the counter stops and the last value is handed out again. The caller can go on
    // without a special case, since the recorded error ends the compile.
    if (comp->next_label >= MAX_LABELS) {
        compile_syntax_error(comp, PX_PARSE_NODE_NULL, PX_ERROR_TEXT("function too large"));
        return comp->next_label;
    }
    // Numbering restarts in each pass of a scope. A handler has to request the same labels in the
    // same order each time, or an address recorded in one pass would belong to a different label
    // in the next.
    return comp->next_label++;
}

// Opens a protected block whose handler is at label. The deepest level reached is kept in the
// scope, as it gives the size of the exception stack; a matching compile_decrease_except_level
// must follow.
static void compile_increase_except_level(compiler_t *comp, unsigned label, int kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

static void compile_decrease_except_level(compiler_t *comp) {
    comp->cur_except_level -= 1;
}

// Creates a scope below the current one and appends it. The scope-pass loop follows the next links
// while this runs, so a scope added now is visited later in the same loop. For the module scope
// scope_cur is still null, which gives it no parent.
static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, px_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = NULL;
    if (comp->scope_head == NULL) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        while (s->next != NULL) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

typedef void (*apply_list_fun_t)(compiler_t *comp, px_parse_node_t pn);

// The parser gives a bare node for one element and a list node for several, or null for none. This
// hides the difference: f is called once per element, and not at all for null.
static void apply_to_single_or_list(compiler_t *comp, px_parse_node_t pn, size_t pn_list_kind, apply_list_fun_t f) {
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, pn_list_kind)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        size_t num_nodes = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
        for (size_t i = 0; i < num_nodes; i++) {
            f(comp, pns->nodes[i]);
        }
    } else if (!PX_PARSE_NODE_IS_NULL(pn)) {
        f(comp, pn);
    }
}

static void compile_generic_all_nodes(compiler_t *comp, px_parse_node_struct_t *pns) {
    size_t num_nodes = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < num_nodes; i++) {
        compile_node(comp, pns->nodes[i]);
        // Later statements are skipped once one has failed, so a block does not go on compiling
        // after an error that is already decided.
        if (comp->compile_error != PX_OBJ_NULL) {
            // the innermost statement that failed gives the line
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Names

static void compile_load_id(compiler_t *comp, qstr qst) {
    // In the scope pass a read only notes the name, as an implicit global if it is new. Whether it
    // really belongs to an enclosing function is settled after the whole scope was seen, because
    // an assignment may come further down.
    if (comp->pass == PX_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        px_emit_common_id_op(comp->emit, &px_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

static void compile_store_id(compiler_t *comp, qstr qst) {
    // A store counts as a modification of the name, and the scope pass has to see it before code
    // is emitted: it decides how the loads of that name are compiled, even those that come
    // earlier.
    if (comp->pass == PX_PASS_SCOPE) {
        px_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        px_emit_common_id_op(comp->emit, &px_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

static void compile_delete_id(compiler_t *comp, qstr qst) {
    // Deleting affects the name's kind just as assigning does, so the scope pass treats both the
    // same way.
    if (comp->pass == PX_PASS_SCOPE) {
        px_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        px_emit_common_id_op(comp->emit, &px_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// ---------------------------------------------------------------------------
// Tuples and conditions

// ---------------------------------------------------------------------------
// Displays with unpacking ([*a, b], (*a, b), {*a, b}, {**a, 'k': v}).  They
// are built from the opcodes every display uses, so precompiled files keep
// their format: the items before the first star in one build, then each
// plain item appended as a comprehension appends, and each starred one
// merged in place (list +=, set.update, dict.update).

static inline bool is_star(px_parse_node_t pn) {
    return PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_star_expr);
}

static inline bool is_dbl_star(px_parse_node_t pn) {
    return PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_dictorsetmaker_dbl_star);
}

static inline px_parse_node_t starred_value(px_parse_node_t pn) {
    // Works for both star forms, as each keeps its operand in the first child.
    return ((px_parse_node_struct_t *)pn)->nodes[0];
}

// The item i of a display given as an optional first node and n more.
static px_parse_node_t display_item(px_parse_node_t pn, const px_parse_node_t *nodes, size_t i) {
    // With a first node, index 0 is that node and index 1 is nodes[0]; without one, index 0 is
    // nodes[0]. With a first node and no list, nodes may be null because only index 0 is asked
    // for.
    if (!PX_PARSE_NODE_IS_NULL(pn)) {
        if (i == 0) {
            return pn;
        }
        i--;
    }
    return nodes[i];
}

static bool display_has_star(px_parse_node_t pn, const px_parse_node_t *nodes, size_t n) {
    if (is_star(pn)) {
        return true;
    }
    for (size_t i = 0; i < n; i++) {
        if (is_star(nodes[i])) {
            return true;
        }
    }
    return false;
}

// A list (kind PX_EMIT_BUILD_LIST) or set (PX_EMIT_BUILD_SET) display of
// an optional first item and n more, some starred; leaves the new
// container on the stack.
static void c_display_with_stars(compiler_t *comp, px_parse_node_t pn, const px_parse_node_t *nodes, size_t n, int kind) {
    // From here on n includes the optional first item, to match the numbering of display_item.
    n += PX_PARSE_NODE_IS_NULL(pn) ? 0 : 1;
    size_t lead = 0;
    // Items before the first star go through the ordinary build. For [a, *b, c] lead is 1: a is
    // pushed, a one-item list is built, b is added in place and c is appended.
    while (lead < n && !is_star(display_item(pn, nodes, lead))) {
        compile_node(comp, display_item(pn, nodes, lead));
        lead++;
    }
    EMIT_ARG(build, lead, kind);
    for (size_t i = lead; i < n; i++) {
        px_parse_node_t item = display_item(pn, nodes, i);
        if (!is_star(item)) {
            compile_node(comp, item);
            // The depth 1 says that the collection lies directly under the item. In a
            // comprehension iterator buffers lie in between, so the depth there is larger.
            EMIT_ARG(store_comp, kind == PX_EMIT_BUILD_LIST ? SCOPE_LIST_COMP : SCOPE_SET_COMP, 1);
        } else if (kind == PX_EMIT_BUILD_LIST) {
            compile_node(comp, starred_value(item));
            EMIT_ARG(binary_op, PX_BINARY_OP_INPLACE_ADD);  // list += iterable extends in place
        } else {
            // The method call uses up one reference to the set, so a copy is taken first. The
            // result of update is dropped, which leaves the set on top for the next item.
            EMIT(dup_top);
            EMIT_ARG(load_method, PX_QSTR_update, false);
            compile_node(comp, starred_value(item));
            EMIT_ARG(call_method, 1, 0, 0);
            EMIT(pop_top);
        }
    }
}

// A tuple display with starred items: the items gathered in a list, then
// tuple() of it, the built-in reached through its module so that a global
// named tuple changes nothing.
static void c_tuple_with_stars(compiler_t *comp, px_parse_node_t pn, const px_parse_node_t *nodes, size_t n) {
    // Level and from-list go on the stack before the import, as for an import statement. The
    // function tuple then lies below the list that is built next and is called with that list as
    // its one argument.
    EMIT_ARG(load_const_small_int, 0);
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    EMIT_ARG(import, PX_QSTR_builtins, PX_EMIT_IMPORT_NAME);
    EMIT_ARG(attr, PX_QSTR_tuple, PX_EMIT_ATTR_LOAD);
    c_display_with_stars(comp, pn, nodes, n, PX_EMIT_BUILD_LIST);
    EMIT_ARG(call_function, 1, 0, 0);
}

static void c_tuple(compiler_t *comp, px_parse_node_t pn, px_parse_node_struct_t *pns_list) {
    size_t n_list = pns_list != NULL ? PX_PARSE_NODE_STRUCT_NUM_NODES(pns_list) : 0;
    const px_parse_node_t *list = pns_list != NULL ? pns_list->nodes : NULL;
    // Starred items cannot be counted at compile time, so such a tuple takes the route through a
    // list. Without stars the items are pushed and built with a fixed count.
    if (display_has_star(pn, list, n_list)) {
        c_tuple_with_stars(comp, pn, list, n_list);
        return;
    }
    size_t total = 0;
    if (!PX_PARSE_NODE_IS_NULL(pn)) {
        compile_node(comp, pn);
        total += 1;
    }
    if (pns_list != NULL) {
        size_t n = PX_PARSE_NODE_STRUCT_NUM_NODES(pns_list);
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, pns_list->nodes[i]);
        }
        total += n;
    }
    EMIT_ARG(build, total, PX_EMIT_BUILD_TUPLE);
}

// Serves plain expression lists, subscript lists and parenthesised tuples, where the items are the
// node's children and there is no separate first item.
static void compile_generic_tuple(compiler_t *comp, px_parse_node_struct_t *pns) {
    c_tuple(comp, PX_PARSE_NODE_NULL, pns);
}

// Emits a test that jumps to label when the truth of pn equals jump_if and falls through
// otherwise, leaving nothing on the stack. It recurses through or, and and not so that no
// intermediate truth value has to be built.
static void c_if_cond(compiler_t *comp, px_parse_node_t pn, bool jump_if, unsigned label) {
    px_cstack_check();
    if (px_parse_node_is_const_false(pn)) {
        // A constant needs no test. It becomes an unconditional jump when its value equals
        // jump_if, and no code at all otherwise.
        if (jump_if == false) {
            EMIT_ARG(jump, label);
        }
        return;
    } else if (px_parse_node_is_const_true(pn)) {
        if (jump_if == true) {
            EMIT_ARG(jump, label);
        }
        return;
    } else if (PX_PARSE_NODE_IS_STRUCT(pn)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        size_t n = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
        size_t kind = PX_PARSE_NODE_STRUCT_KIND(pns);
        if (kind == PX_RULE_or_test || kind == PX_RULE_and_test) {
            bool is_or = kind == PX_RULE_or_test;
            // When one operand can settle the whole against a jump, it must skip to the end. For
            // "a or b" with jump-if-false, a true a goes to label2, and only a false b goes to
            // label.
            if (jump_if == !is_or) {
                // or with jump-if-false, and with jump-if-true
                unsigned label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, label2);
            } else {
                // Here any operand can cause the jump by itself. For "a or b" with jump-if-true,
                // each operand tests itself and jumps straight to label.
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            }
            return;
        } else if (kind == PX_RULE_not_test_2) {
            // Negation swaps the jump sense, so no NOT operation is emitted.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

// ---------------------------------------------------------------------------
// Assignment targets

static void c_assign(compiler_t *comp, px_parse_node_t pn, assign_kind_t kind);

static void compile_trailer_paren_helper(compiler_t *comp, px_parse_node_t pn_arglist, bool is_method_call, size_t n_positional_extra);

// Handles targets such as a.x, a[i] and a.b().c[i]. All trailers but the last are loaded as an
// expression, and the last one decides the kind of store. An augmented assignment calls this
// twice, first to load and then to store.
static void c_assign_atom_expr(compiler_t *comp, px_parse_node_struct_t *pns, assign_kind_t assign_kind) {
    // For the store half the object, and the index if there is one, are still on the stack from
    // the load half. Evaluating them again would repeat their side effects.
    if (assign_kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    if (PX_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
        px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pns->nodes[1];
        if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_atom_expr_trailers) {
            size_t n1 = PX_PARSE_NODE_STRUCT_NUM_NODES(pns1);
            if (assign_kind != ASSIGN_AUG_STORE) {
                for (size_t i = 0; i + 1 < n1; i++) {
                    // The bound i + 2 < n1 keeps the last trailer out of the pair, since that one
                    // is the target and not a call.
                    if (i + 2 < n1 && PX_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[i], PX_RULE_trailer_period)
                        && PX_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[i + 1], PX_RULE_trailer_paren)) {
                        // a.f().x = v: the call is a method call here too
                        px_parse_node_struct_t *pns_period = (px_parse_node_struct_t *)pns1->nodes[i];
                        px_parse_node_struct_t *pns_paren = (px_parse_node_struct_t *)pns1->nodes[i + 1];
                        EMIT_ARG(load_method, PX_PARSE_NODE_LEAF_ARG(pns_period->nodes[0]), false);
                        compile_trailer_paren_helper(comp, pns_paren->nodes[0], true, 0);
                        // Skips the call trailer, which was compiled together with the attribute
                        // before it.
                        i += 1;
                        continue;
                    }
                    compile_node(comp, pns1->nodes[i]);
                }
            }
            pns1 = (px_parse_node_struct_t *)pns1->nodes[n1 - 1];
        }
        if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_trailer_bracket) {
            if (assign_kind == ASSIGN_AUG_STORE) {
                // The stack holds object, index, value. One rotation gives value, object, index,
                // the same order a plain store has, where the value was pushed first.
                EMIT(rot_three);
                EMIT_ARG(subscr, PX_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (assign_kind == ASSIGN_AUG_LOAD) {
                    // Object and index are needed twice, for this load and for the later store, so
                    // both are duplicated before the load consumes a pair.
                    EMIT(dup_top_two);
                    EMIT_ARG(subscr, PX_EMIT_SUBSCR_LOAD);
                } else {
                    EMIT_ARG(subscr, PX_EMIT_SUBSCR_STORE);
                }
            }
            return;
        } else if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_trailer_period) {
            qstr attr = PX_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                EMIT(dup_top);
                EMIT_ARG(attr, attr, PX_EMIT_ATTR_LOAD);
            } else {
                if (assign_kind == ASSIGN_AUG_STORE) {
                    // Turns object, value into value, object, the order the attribute store
                    // expects.
                    EMIT(rot_two);
                }
                EMIT_ARG(attr, attr, PX_EMIT_ATTR_STORE);
            }
            return;
        }
    }
    // Ends up here when the last trailer is a call, as in f() = 1, or when the node has no usable
    // trailer.
    compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("can't assign to expression"));
}

// Spreads the value on top of the stack over the targets. The unpack operation leaves the first
// item on top, so the targets are stored from left to right.
static void c_assign_tuple(compiler_t *comp, size_t num_tail, px_parse_node_t *nodes_tail) {
    size_t have_star_index = (size_t)-1;
    for (size_t i = 0; i < num_tail; i++) {
        if (PX_PARSE_NODE_IS_STRUCT_KIND(nodes_tail[i], PX_RULE_star_expr)) {
            if (have_star_index == (size_t)-1) {
                // Gives the number of targets before and after the starred one. For a, *b, c the
                // star is at index 1 of 3, so the counts are 1 and 3 - 1 - 1 = 1.
                EMIT_ARG(unpack_ex, i, num_tail - i - 1);
                have_star_index = i;
            } else {
                compile_syntax_error(comp, nodes_tail[i], PX_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
        }
    }
    // Without a star the number of items has to match exactly, so the plain unpack with a count is
    // used.
    if (have_star_index == (size_t)-1) {
        EMIT_ARG(unpack_sequence, num_tail);
    }
    for (size_t i = 0; i < num_tail; i++) {
        if (i == have_star_index) {
            // The star marks only how the items are shared out; the target to store into is the
            // child of the star node.
            c_assign(comp, ((px_parse_node_struct_t *)nodes_tail[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes_tail[i], ASSIGN_STORE);
        }
    }
}

static bool is_comprehension_list(px_parse_node_struct_t *pns) {
    // A pair such as (a, b) has two children as well, so the kind of the second child has to be
    // tested along with the count.
    return PX_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2 && PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PX_RULE_comp_for);
}

static void c_assign(compiler_t *comp, px_parse_node_t pn, assign_kind_t assign_kind) {
    // Targets can nest, as in (a, (b, c)) = x, and each level recurses through c_assign_tuple. The
    // check turns excessive nesting into an exception before the native stack runs out.
    px_cstack_check();
    if (PX_PARSE_NODE_IS_ID(pn)) {
        qstr arg = PX_PARSE_NODE_LEAF_ARG(pn);
        // For a plain name both store kinds do the same thing, because a name leaves no object on
        // the stack between load and store.
        if (assign_kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, arg);
        } else {
            compile_store_id(comp, arg);
        }
        return;
    }
    if (!PX_PARSE_NODE_IS_STRUCT(pn)) {
        goto cannot_assign;
    }
    {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        switch (PX_PARSE_NODE_STRUCT_KIND(pns)) {
            case PX_RULE_atom_expr_normal:
                c_assign_atom_expr(comp, pns, assign_kind);
                return;

            case PX_RULE_testlist_star_expr:
            case PX_RULE_exprlist:
                // An augmented assignment has a single target, so a list of targets is accepted
                // only for a plain store.
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                c_assign_tuple(comp, PX_PARSE_NODE_STRUCT_NUM_NODES(pns), pns->nodes);
                return;

            case PX_RULE_atom_paren:
                if (PX_PARSE_NODE_IS_NULL(pns->nodes[0]) || assign_kind != ASSIGN_STORE
                    || !PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_testlist_comp)) {
                    goto cannot_assign;
                }
                pns = (px_parse_node_struct_t *)pns->nodes[0];
                goto testlist_comp;

            case PX_RULE_atom_bracket:
                if (assign_kind != ASSIGN_STORE) {
                    goto cannot_assign;
                }
                if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, NULL);  // [] = x unpacks nothing
                } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_testlist_comp)) {
                    pns = (px_parse_node_struct_t *)pns->nodes[0];
                    goto testlist_comp;
                } else {
                    // With [a] = x the single child is the target itself. It is still unpacked as
                    // a sequence of one, so x must hold exactly one item.
                    c_assign_tuple(comp, 1, pns->nodes);
                }
                return;

            default:
                goto cannot_assign;
        }

    testlist_comp:
        // (x for x in y) = z parses to the same node kind as a tuple of targets and has to be
        // sorted out here.
        if (is_comprehension_list(pns)) {
            goto cannot_assign;
        }
        c_assign_tuple(comp, PX_PARSE_NODE_STRUCT_NUM_NODES(pns), pns->nodes);
        return;
    }

cannot_assign:
    compile_syntax_error(comp, pn, PX_ERROR_TEXT("can't assign to expression"));
}

// ---------------------------------------------------------------------------
// Functions, lambdas, classes

static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    // Emits the creation of a function object in the current scope. Default values, if there are
    // any, are already on the stack; the cells it captures are pushed above them.
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= PX_SCOPE_FLAG_DEFKWARGS;
    }

    // the cells are loaded in the order of the defining scope's names
    size_t nfree = 0;
    // Module variables are globals and are not captured, so at module level no cells are passed.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        // scope_compute_things runs the same double loop to number the free variables. The order
        // of both loops must stay equal, or a function would find one variable's cell in the slot
        // of another.
        for (size_t i = 0; i < comp->scope_cur->id_info_len; i++) {
            id_info_t *id = &comp->scope_cur->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < this_scope->id_info_len; j++) {
                    id_info_t *id2 = &this_scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        // the fast load pushes the cell itself
                        EMIT_LOAD_FAST(id->qst, id->local_num);
                        nfree += 1;
                    }
                }
            }
        }
    }

    // In the scope pass a nested scope has just been created and has no names yet, so this branch
    // is taken then. The capture shows up in the later passes.
    if (nfree == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT_ARG(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// Emits the default value of one parameter, in the defining scope. Called for the parameters in
// source order, it builds a tuple of positional defaults and a dictionary of keyword-only ones;
// parameters without a default emit nothing.
static void compile_funcdef_lambdef_param(compiler_t *comp, px_parse_node_t pn) {
    size_t pn_kind;
    if (PX_PARSE_NODE_IS_ID(pn)) {
        pn_kind = (size_t)-1;
    } else {
        pn_kind = PX_PARSE_NODE_STRUCT_KIND((px_parse_node_struct_t *)pn);
    }

    if (pn_kind == PX_RULE_typedargslist_star || pn_kind == PX_RULE_varargslist_star) {
        // Parameters after * or *args can be passed by keyword only, so from here on defaults go
        // to the dictionary.
        comp->have_star = true;
    } else if (pn_kind == PX_RULE_typedargslist_dbl_star || pn_kind == PX_RULE_varargslist_dbl_star) {
        // nothing to evaluate
    } else {
        px_parse_node_t pn_id;
        px_parse_node_t pn_equal;
        if (pn_kind == (size_t)-1) {
            pn_id = pn;
            pn_equal = PX_PARSE_NODE_NULL;
        } else if (pn_kind == PX_RULE_typedargslist_name) {
            px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
            pn_id = pns->nodes[0];
            // A function parameter has its annotation in child 1 and the default in child 2. A
            // lambda parameter has no annotation, so its default is child 1.
            pn_equal = pns->nodes[2];
        } else {
            px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
            pn_id = pns->nodes[0];
            pn_equal = pns->nodes[1];
        }

        if (PX_PARSE_NODE_IS_NULL(pn_equal)) {
            // After a star the rule no longer holds: in def f(a=1, *, b) the parameter b may lack
            // a default, as it is passed by name.
            if (!comp->have_star && comp->num_default_params != 0) {
                compile_syntax_error(comp, pn, PX_ERROR_TEXT("non-default argument follows default argument"));
                return;
            }
        } else {
            if (comp->have_star) {
                comp->num_dict_params += 1;
                if (comp->num_dict_params == 1) {
                    // first keyword-only default: the positional defaults so
                    // far, then the dict that collects the rest
                    if (comp->num_default_params > 0) {
                        EMIT_ARG(build, comp->num_default_params, PX_EMIT_BUILD_TUPLE);
                    } else {
                        // The null keeps the stack layout the same, tuple or null below and
                        // dictionary above, when keyword-only defaults are present without
                        // positional ones.
                        EMIT(load_null);
                    }
                    EMIT_ARG(build, 0, PX_EMIT_BUILD_MAP);
                }
                compile_node(comp, pn_equal);
                // store_map takes the value below and the key on top, the order that
                // compile_dictorsetmaker_item also produces.
                EMIT_ARG(load_const_str, PX_PARSE_NODE_LEAF_ARG(pn_id));
                EMIT(store_map);
            } else {
                // Positional defaults stay on the stack as single values until their number is
                // known. They are gathered into a tuple at the first keyword-only default or at
                // the end of the list.
                comp->num_default_params += 1;
                compile_node(comp, pn_equal);
            }
        }
    }
}

static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, px_parse_node_t pn_params, size_t pn_list_kind) {
    // The default of a parameter can contain a lambda, which comes back into this function. The
    // saved values let the outer list go on counting where it stopped.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);

    if (comp->compile_error != PX_OBJ_NULL) {
        return;
    }

    // With keyword defaults the tuple was already built while scanning. For def f(a, b=1, c=2)
    // this builds a tuple of 2 and adds the null; with no defaults at all nothing is pushed.
    if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
        EMIT_ARG(build, comp->num_default_params, PX_EMIT_BUILD_TUPLE);
        EMIT(load_null);  // no keyword defaults
    }

    close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);

    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// Returns the function's name.
static qstr compile_funcdef_helper(compiler_t *comp, px_parse_node_struct_t *pns, uint16_t emit_options) {
    // The scope is created once, in the first pass, and stored in a spare child of the parse node.
    // Later passes read it back from there, so the tree must not be cleared before compiling ends.
    if (comp->pass == PX_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, (px_parse_node_t)pns, emit_options);
        pns->nodes[4] = (px_parse_node_t)s;
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    // Only defaults and captures are compiled at this point. The body belongs to the new scope and
    // is compiled when the scope list reaches it.
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], PX_RULE_typedargslist);
    return fscope->simple_name;
}

static void compile_trailer_paren_helper(compiler_t *comp, px_parse_node_t pn_arglist, bool is_method_call, size_t n_positional_extra);
static void compile_comprehension(compiler_t *comp, px_parse_node_struct_t *pns, scope_kind_t kind);
static void compile_namedexpr_helper(compiler_t *comp, px_parse_node_t pn_name, px_parse_node_t pn_expr);

static qstr compile_classdef_helper(compiler_t *comp, px_parse_node_struct_t *pns, uint16_t emit_options) {
    // Works like the function helper, with the class scope stored in child 3.
    if (comp->pass == PX_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, (px_parse_node_t)pns, emit_options);
        pns->nodes[3] = (px_parse_node_t)s;
    }

    // Stack order for the call: the class builder, the function made from the class body, the
    // class name, and then the bases and keywords.
    EMIT(load_build_class);

    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0);

    EMIT_ARG(load_const_str, cscope->simple_name);

    // `class C():` arrives as an empty classdef_2 node
    px_parse_node_t parents = pns->nodes[1];
    if (PX_PARSE_NODE_IS_STRUCT_KIND(parents, PX_RULE_classdef_2)) {
        parents = PX_PARSE_NODE_NULL;
    }
    // The 2 counts the body function and the name, which are already on the stack. Star positions
    // include them: in class C(*bases) the starred argument has position 2, so its bit is 1 << 2 =
    // 4.
    compile_trailer_paren_helper(comp, parents, false, 2);

    return cscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, px_parse_node_struct_t *pns) {
    // Leaves the finished function on the stack and then binds it to its name in the enclosing
    // scope, which also registers that name in the scope pass.
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

static void compile_classdef(compiler_t *comp, px_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

static void compile_lambdef(compiler_t *comp, px_parse_node_struct_t *pns) {
    // A lambda keeps its scope in child 2 and has no name to bind, so the function object is
    // simply left as the value of the expression.
    if (comp->pass == PX_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, (px_parse_node_t)pns, comp->scope_cur->emit_options);
        pns->nodes[2] = (px_parse_node_t)s;
    }
    scope_t *this_scope = (scope_t *)pns->nodes[2];
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], PX_RULE_varargslist);
}

// `@pellix.X`: a decorator that selects the emitter; only X = bytecode.
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len, px_parse_node_t *name_nodes, uint16_t *emit_options) {
    // A true result means that the decorator is dealt with here and must not be applied at run
    // time. It is returned after a syntax error too, so the caller does not also compile the name.
    if (!PX_PARSE_NODE_IS_ID(name_nodes[0]) || PX_PARSE_NODE_LEAF_ARG(name_nodes[0]) != PX_QSTR_pellix) {
        return false;
    }
    if (name_len != 2) {
        compile_syntax_error(comp, name_nodes[0], PX_ERROR_TEXT("invalid pellix decorator"));
        return true;
    }
    qstr attr = PX_PARSE_NODE_LEAF_ARG(name_nodes[1]);
    if (attr == PX_QSTR_bytecode) {
        *emit_options = PX_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, name_nodes[1], PX_ERROR_TEXT("invalid pellix decorator"));
    }
    return true;
}

static void compile_decorated(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t *nodes;
    size_t n = px_parse_node_extract_list(&pns->nodes[0], PX_RULE_decorators, &nodes);

    // Nested definitions start from the options of the scope around them. A built-in decorator
    // changes only this copy, which goes to the decorated body.
    uint16_t emit_options = comp->scope_cur->emit_options;

    size_t num_built_in_decorators = 0;
    for (size_t i = 0; i < n; i++) {
        px_parse_node_struct_t *pns_decorator = (px_parse_node_struct_t *)nodes[i];
        px_parse_node_t *name_nodes;
        size_t name_len = px_parse_node_extract_list(&pns_decorator->nodes[0], PX_RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            // These push nothing onto the stack, so they have to be left out of the number of
            // calls emitted at the end.
            num_built_in_decorators += 1;
        } else {
            // Each ordinary decorator is evaluated from top to bottom and leaves its callable on
            // the stack below the function that follows.
            compile_node(comp, name_nodes[0]);
            for (size_t j = 1; j < name_len; j++) {
                EMIT_ARG(attr, PX_PARSE_NODE_LEAF_ARG(name_nodes[j]), PX_EMIT_ATTR_LOAD);
            }
            if (!PX_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
                compile_node(comp, pns_decorator->nodes[1]);
            }
        }
    }

    px_parse_node_struct_t *pns_body = (px_parse_node_struct_t *)pns->nodes[1];
    qstr body_name = 0;
    if (PX_PARSE_NODE_STRUCT_KIND(pns_body) == PX_RULE_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (PX_PARSE_NODE_STRUCT_KIND(pns_body) == PX_RULE_async_funcdef) {
        px_parse_node_struct_t *pns0 = (px_parse_node_struct_t *)pns_body->nodes[0];
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        // Setting the flags after the helper is early enough, because the body is compiled in its
        // own scope pass later. There they must be in place for async for and async with.
        fscope->scope_flags |= PX_SCOPE_FLAG_GENERATOR | PX_SCOPE_FLAG_ASYNC;
    } else {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }

    // innermost first: the decorators apply bottom-up
    for (size_t i = 0; i < n - num_built_in_decorators; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }

    compile_store_id(comp, body_name);
}

// ---------------------------------------------------------------------------
// Simple statements

static void c_del_stmt(compiler_t *comp, px_parse_node_t pn) {
    // A parenthesised list of targets recurses, so the depth is checked as it is for assignments.
    px_cstack_check();
    if (PX_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, PX_PARSE_NODE_LEAF_ARG(pn));
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_atom_expr_normal)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        compile_node(comp, pns->nodes[0]);
        if (!PX_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
            goto cannot_delete;
        }
        px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pns->nodes[1];
        if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_atom_expr_trailers) {
            size_t n = PX_PARSE_NODE_STRUCT_NUM_NODES(pns1);
            // The trailers before the last are compiled as ordinary loads; only the last one turns
            // into a delete.
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pns1->nodes[i]);
            }
            pns1 = (px_parse_node_struct_t *)pns1->nodes[n - 1];
        }
        if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_trailer_bracket) {
            compile_node(comp, pns1->nodes[0]);
            EMIT_ARG(subscr, PX_EMIT_SUBSCR_DELETE);
        } else if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_trailer_period) {
            EMIT_ARG(attr, PX_PARSE_NODE_LEAF_ARG(pns1->nodes[0]), PX_EMIT_ATTR_DELETE);
        } else {
            goto cannot_delete;
        }
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_atom_paren)) {
        px_parse_node_t pn0 = ((px_parse_node_struct_t *)pn)->nodes[0];
        // A parenthesised target must be a list of items here. Empty parentheses have a null child
        // and are refused by the same test.
        if (!PX_PARSE_NODE_IS_STRUCT_KIND(pn0, PX_RULE_testlist_comp)) {
            goto cannot_delete;
        }
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn0;
        // Parentheses around a generator expression look like a list of two and must not be taken
        // for two targets.
        if (is_comprehension_list(pns)) {
            goto cannot_delete;
        }
        for (size_t i = 0; i < PX_PARSE_NODE_STRUCT_NUM_NODES(pns); i++) {
            c_del_stmt(comp, pns->nodes[i]);
        }
    } else {
        goto cannot_delete;
    }
    return;

cannot_delete:
    compile_syntax_error(comp, pn, PX_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PX_RULE_exprlist, c_del_stmt);
}

static void compile_break_cont_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    uint16_t label;
    if (PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_break_stmt) {
        label = comp->break_label;
    } else {
        label = comp->continue_label;
    }
    // Each scope starts without an open loop, so a break inside a function that is defined in a
    // loop does not reach the outer loop.
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // The count is the number of protected blocks between the loop and this point. A loop entered
    // at level 1 with the break inside one more try gives 2 - 1 = 1 block to unwind, so that its
    // finally code runs.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

static void compile_return_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    // Class bodies and the module level are other scope kinds and are refused. A lambda or
    // comprehension holds expressions only, so it cannot contain this statement.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        // A bare return yields None. The value has to be on the stack in any case, as return_value
        // takes it from there.
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

static void compile_yield_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // A yield leaves the value sent into the generator. As a statement nobody uses it, so it is
    // dropped to keep the stack level.
    EMIT(pop_top);
}

static void compile_raise_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        // The operand is the number of items on the stack: 0 raises the current exception again, 1
        // raises the given one, and 2 adds the cause from raise x from y.
        EMIT_ARG(raise_varargs, 0);
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_raise_stmt_arg)) {
        px_parse_node_struct_t *pns2 = (px_parse_node_struct_t *)pns->nodes[0];
        compile_node(comp, pns2->nodes[0]);
        compile_node(comp, pns2->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(raise_varargs, 1);
    }
}

// Imports the (possibly dotted) module; *q_base receives the name to bind.
static void do_import_name(compiler_t *comp, px_parse_node_t pn, qstr *q_base) {
    // Expects the level and the from-list on the stack already, and leaves the imported module
    // there. With a from-list of None that is the top package, otherwise the innermost module.
    bool is_as = false;
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_dotted_as_name)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        *q_base = PX_PARSE_NODE_LEAF_ARG(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    // No module name after the dots. The empty name together with the level on the stack makes the
    // import resolve to the package itself.
    if (PX_PARSE_NODE_IS_NULL(pn)) {
        // from . import x
        *q_base = PX_QSTR_;
        EMIT_ARG(import, PX_QSTR_, PX_EMIT_IMPORT_NAME);
    } else if (PX_PARSE_NODE_IS_ID(pn)) {
        qstr q_full = PX_PARSE_NODE_LEAF_ARG(pn);
        if (!is_as) {
            *q_base = q_full;
        }
        EMIT_ARG(import, q_full, PX_EMIT_IMPORT_NAME);
    } else {
        // a.b.c
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        // import a.b.c binds only a, which is also the module that the import returns for a
        // from-list of None.
        if (!is_as) {
            *q_base = PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
        }
        size_t n = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
        // Starts with the number of dots: a.b.c has three parts and two dots, so the length is 2 +
        // 1 + 1 + 1 = 5.
        size_t len = n - 1;
        for (size_t i = 0; i < n; i++) {
            len = px_checked_add(len, qstr_len(PX_PARSE_NODE_LEAF_ARG(pns->nodes[i])));
        }
        // A temporary buffer for the joined name. It can be freed right after interning, since
        // later steps use the qstr.
        char *q_ptr = (char *)px_pystack_alloc(len);
        char *str_dest = q_ptr;
        for (size_t i = 0; i < n; i++) {
            if (i > 0) {
                *str_dest++ = '.';
            }
            size_t str_src_len;
            const byte *str_src = qstr_data(PX_PARSE_NODE_LEAF_ARG(pns->nodes[i]), &str_src_len);
            memcpy(str_dest, str_src, str_src_len);
            str_dest += str_src_len;
        }
        qstr q_full = qstr_from_strn(q_ptr, len);
        px_pystack_free(q_ptr);
        EMIT_ARG(import, q_full, PX_EMIT_IMPORT_NAME);
        // import a.b.c as d has to bind c, but the import returns a. Loading the attributes b and
        // c in turn walks down to it.
        if (is_as) {
            for (size_t i = 1; i < n; i++) {
                EMIT_ARG(attr, PX_PARSE_NODE_LEAF_ARG(pns->nodes[i]), PX_EMIT_ATTR_LOAD);
            }
        }
    }
}

static void compile_dotted_as_name(compiler_t *comp, px_parse_node_t pn) {
    EMIT_ARG(load_const_small_int, 0);  // level 0
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);  // no from-list
    qstr q_base;
    // In the from forms the name handed back is ignored; here it is bound, either the alias or the
    // first part of the dotted name.
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

static void compile_import_name(compiler_t *comp, px_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PX_RULE_dotted_as_names, compile_dotted_as_name);
}

static void compile_import_from(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t pn_import_source = pns->nodes[0];

    // leading dots give the level of a relative import
    size_t import_level = 0;
    {
        // The source of a from import comes in three shapes: dots alone, dots followed by a name,
        // or a name alone. The first two leave the dots in pn_rel; in the dots-only case the name
        // becomes null.
        px_parse_node_t pn_rel = PX_PARSE_NODE_NULL;
        bool relative = true;
        if (PX_PARSE_NODE_IS_TOKEN(pn_import_source)
            || PX_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, PX_RULE_one_or_more_period_or_ellipsis)) {
            pn_rel = pn_import_source;
            pn_import_source = PX_PARSE_NODE_NULL;
        } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, PX_RULE_import_from_2b)) {
            px_parse_node_struct_t *pns_2b = (px_parse_node_struct_t *)pn_import_source;
            pn_rel = pns_2b->nodes[0];
            pn_import_source = pns_2b->nodes[1];
        } else {
            relative = false;
        }
        if (relative) {
            px_parse_node_t *nodes;
            size_t n = px_parse_node_extract_list(&pn_rel, PX_RULE_one_or_more_period_or_ellipsis, &nodes);
            for (size_t i = 0; i < n; i++) {
                // The lexer makes one token of three dots. For "from ....x import y" the tokens
                // are ... and a single dot, which gives level 3 + 1 = 4.
                if (PX_PARSE_NODE_IS_TOKEN_KIND(nodes[i], PX_TOKEN_DEL_PERIOD)) {
                    import_level++;
                } else {
                    import_level += 3;  // ...
                }
            }
        }
    }

    if (PX_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], PX_TOKEN_OP_STAR)) {
        // import * binds names unknown at compile time. In a function the slots are fixed before
        // the code runs, so it is allowed only where names live in a dictionary.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, (px_int_t)import_level);
        // The one-item from-list is what makes the import return the innermost module, whose names
        // are then copied.
        EMIT_ARG(load_const_str, PX_QSTR__star_);
        EMIT_ARG(build, 1, PX_EMIT_BUILD_TUPLE);
        qstr dummy_q;
        do_import_name(comp, pn_import_source, &dummy_q);
        EMIT_ARG(import, PX_QSTR_NULL, PX_EMIT_IMPORT_STAR);
    } else {
        // First loop: the plain names go into the from-list tuple, without their aliases. Aliases
        // matter only for the stores below.
        EMIT_ARG(load_const_small_int, (px_int_t)import_level);
        px_parse_node_t *pn_nodes;
        size_t n = px_parse_node_extract_list(&pns->nodes[1], PX_RULE_import_as_names, &pn_nodes);
        for (size_t i = 0; i < n; i++) {
            px_parse_node_struct_t *pns3 = (px_parse_node_struct_t *)pn_nodes[i];
            EMIT_ARG(load_const_str, PX_PARSE_NODE_LEAF_ARG(pns3->nodes[0]));
        }
        EMIT_ARG(build, n, PX_EMIT_BUILD_TUPLE);
        qstr dummy_q;
        do_import_name(comp, pn_import_source, &dummy_q);
        for (size_t i = 0; i < n; i++) {
            px_parse_node_struct_t *pns3 = (px_parse_node_struct_t *)pn_nodes[i];
            qstr id2 = PX_PARSE_NODE_LEAF_ARG(pns3->nodes[0]);
            // Takes one attribute and keeps the module underneath, so that the next name can be
            // fetched from it.
            EMIT_ARG(import, id2, PX_EMIT_IMPORT_FROM);
            if (PX_PARSE_NODE_IS_NULL(pns3->nodes[1])) {
                compile_store_id(comp, id2);
            } else {
                compile_store_id(comp, PX_PARSE_NODE_LEAF_ARG(pns3->nodes[1]));
            }
        }
        // Removes the module that stayed on the stack through the loop.
        EMIT(pop_top);
    }
}

static void compile_declare_global(compiler_t *comp, px_parse_node_t pn, id_info_t *id_info) {
    // A fresh entry is undecided, and a repeated global statement finds it explicit. Any other
    // kind means that the name was already used in this scope or is a parameter.
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, PX_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module scope may know the same name under another kind. Marking it too makes both scopes
    // reach the variable in the same way.
    id_info = scope_find_global(comp->scope_cur, id_info->qst);
    if (id_info != NULL) {
        id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, px_parse_node_t pn, id_info_t *id_info) {
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        // The name is first set to implicit global and then offered to the enclosing scopes. If
        // the kind is unchanged afterwards, no enclosing function binds it, which is the error
        // case.
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id_info);
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, PX_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, PX_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

static void compile_declare_global_or_nonlocal(compiler_t *comp, px_parse_node_t pn, id_info_t *id_info, bool is_global) {
    if (is_global) {
        compile_declare_global(comp, pn, id_info);
    } else {
        compile_declare_nonlocal(comp, pn, id_info);
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    // The statement only classifies names and emits no code. Running it in later passes would meet
    // kinds that were decided long before and report false conflicts.
    if (comp->pass != PX_PASS_SCOPE) {
        return;
    }
    bool is_global = PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_global_stmt;
    // At module level there is no enclosing function that could hold the variable.
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    px_parse_node_t *nodes;
    size_t n = px_parse_node_extract_list(&pns->nodes[0], PX_RULE_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        qstr qst = PX_PARSE_NODE_LEAF_ARG(nodes[i]);
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED);
        compile_declare_global_or_nonlocal(comp, (px_parse_node_t)pns, id_info, is_global);
    }
}

static void compile_assert_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    // With optimisation on, neither the condition nor the message is compiled, so their side
    // effects are absent as well.
    if (PX_STATE_VM(px_optimise_value) != 0) {
        return;
    }
    unsigned l_end = comp_next_label(comp);
    // A true condition jumps over the raise. The message is therefore evaluated only when the
    // assertion fails.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_LOAD_GLOBAL(PX_QSTR_AssertionError);
    if (!PX_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        // Calls the exception class with the message. Without a message the class itself is
        // raised.
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---------------------------------------------------------------------------
// Compound statements

static void compile_if_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    unsigned l_end = comp_next_label(comp);

    // The body of a constant-false test is left out in each pass, the scope pass included, so
    // names assigned only there do not become variables of the scope.
    if (!px_parse_node_is_const_false(pns->nodes[0])) {
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // After a constant-true test the remaining branches cannot be reached and are left out.
        // l_fail stays unassigned, which is fine because c_if_cond emitted no jump to it.
        if (px_parse_node_is_const_true(pns->nodes[0])) {
            goto done;
        }
        // With neither elif nor else, l_fail and l_end would be the same place, so the jump is
        // saved.
        if (!(PX_PARSE_NODE_IS_NULL(pns->nodes[2]) && PX_PARSE_NODE_IS_NULL(pns->nodes[3]))) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }

    {
        px_parse_node_t *pn_elif;
        size_t n_elif = px_parse_node_extract_list(&pns->nodes[2], PX_RULE_if_stmt_elif_list, &pn_elif);
        for (size_t i = 0; i < n_elif; i++) {
            px_parse_node_struct_t *pns_elif = (px_parse_node_struct_t *)pn_elif[i];
            if (!px_parse_node_is_const_false(pns_elif->nodes[0])) {
                unsigned l_fail = comp_next_label(comp);
                c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
                compile_node(comp, pns_elif->nodes[1]);
                if (px_parse_node_is_const_true(pns_elif->nodes[0])) {
                    goto done;
                }
                EMIT_ARG(jump, l_end);
                EMIT_ARG(label_assign, l_fail);
            }
        }
    }

    compile_node(comp, pns->nodes[3]);

done:
    EMIT_ARG(label_assign, l_end);
}

// Declares locals that save the outer loop's state, so it can appear once per function body and
// needs END_BREAK_CONTINUE_BLOCK in the same block. The locals break_label and continue_label
// remain usable after the fields are restored.
#define START_BREAK_CONTINUE_BLOCK \
    uint16_t old_break_label = comp->break_label; \
    uint16_t old_continue_label = comp->continue_label; \
    uint16_t old_break_continue_except_level = comp->break_continue_except_level; \
    unsigned break_label = comp_next_label(comp); \
    unsigned continue_label = comp_next_label(comp); \
    comp->break_label = (uint16_t)break_label; \
    comp->continue_label = (uint16_t)continue_label; \
    comp->break_continue_except_level = comp->cur_except_level;

// Belongs before the else part of a loop is compiled: a break or continue there refers to the loop
// outside.
#define END_BREAK_CONTINUE_BLOCK \
    comp->break_label = old_break_label; \
    comp->continue_label = old_continue_label; \
    comp->break_continue_except_level = old_break_continue_except_level;

static void compile_while_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    START_BREAK_CONTINUE_BLOCK

    if (!px_parse_node_is_const_false(pns->nodes[0])) {
        // The test stands at the bottom, so an iteration costs one conditional jump. The first
        // entry jumps down to it, unless the test is constant true and can be skipped.
        unsigned top_label = comp_next_label(comp);
        if (!px_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, continue_label);
        // For while True this becomes an unconditional jump, as c_if_cond folds the constant.
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[2]);

    // Placed after the else part, so that a break skips it while a normal end of the loop runs
    // through it.
    EMIT_ARG(label_assign, break_label);
}

// A bound computed at run time must be an int, as range() requires: a float
// would make the counter loop run (range(0, float("inf")) for ever).  ~~x
// raises TypeError for anything but an int and gives bool and int
// subclasses as plain ints, of any size, with no new opcode.
static void compile_range_bound_check(compiler_t *comp) {
    // Worked through: ~5 is -6 and ~-6 is 5 again; for True, ~1 is -2 and ~-2 is 1.
    EMIT_ARG(unary_op, PX_UNARY_OP_INVERT);
    EMIT_ARG(unary_op, PX_UNARY_OP_INVERT);
}

// for x in range(...) with a constant non-zero step: a counter on the stack,
// no range or iterator object.
static void compile_for_stmt_optimised_range(compiler_t *comp, px_parse_node_t pn_var, px_parse_node_t pn_start,
    px_parse_node_t pn_end, px_parse_node_t pn_step, px_parse_node_t pn_body, px_parse_node_t pn_else) {
    START_BREAK_CONTINUE_BLOCK

    unsigned top_label = comp_next_label(comp);
    // The first entry goes directly to the comparison, so an empty range runs the body zero times
    // and leaves the loop variable unassigned.
    unsigned entry_label = comp_next_label(comp);

    // An end that is a literal is pushed afresh for each comparison. Any other end is evaluated
    // once and kept on the stack beneath the counter, which is why it is compiled before the
    // start.
    bool end_on_stack = !PX_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
        compile_range_bound_check(comp);
    }

    compile_node(comp, pn_start);
    if (!PX_PARSE_NODE_IS_SMALL_INT(pn_start)) {
        compile_range_bound_check(comp);
    }

    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);

    // The variable receives a copy. If the body assigns to it, the counter on the stack is not
    // affected and the iteration goes on as planned.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);

    compile_node(comp, pn_body);

    EMIT_ARG(label_assign, continue_label);

    // continue arrives here, so it still advances the counter. For range(0, 10, 3) the counter
    // takes 0, 3, 6 and 9, then 12 fails the test while the variable keeps 9.
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, PX_BINARY_OP_INPLACE_ADD);

    EMIT_ARG(label_assign, entry_label);

    if (end_on_stack) {
        // Starting from end, i the pair is doubled to end, i, end, i, and the swap gives i, end on
        // top, the operand order for i < end. The originals stay for the next round.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // The sign of the step is known at compile time and picks the comparison. With range(5, 0, -2)
    // the test is i > 0, which passes for 5, 3 and 1 and stops at -1.
    if (PX_PARSE_NODE_LEAF_SMALL_INT(pn_step) >= 0) {
        EMIT_ARG(binary_op, PX_BINARY_OP_LESS);
    } else {
        EMIT_ARG(binary_op, PX_BINARY_OP_MORE);
    }
    EMIT_ARG(pop_jump_if, true, top_label);

    END_BREAK_CONTINUE_BLOCK

    // the counter (and end) go before the else block, which may break or
    // continue an outer loop
    unsigned end_label = 0;
    if (!PX_PARSE_NODE_IS_NULL(pn_else)) {
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        EMIT_ARG(jump, end_label);
        // The code above has popped the counter, and the end if it was kept, but a break arrives
        // with them still on the stack. The emitter's depth is raised again to match that path.
        EMIT_ARG(adjust_stack_size, 1 + (end_on_stack ? 1 : 0));
    }

    // A break lands here with the loop's values in place and drops them. Without an else part the
    // normal exit falls into the same pops.
    EMIT_ARG(label_assign, break_label);
    EMIT(pop_top);
    if (end_on_stack) {
        EMIT(pop_top);
    }

    if (!PX_PARSE_NODE_IS_NULL(pn_else)) {
        EMIT_ARG(label_assign, end_label);
    }
}

// Star arguments, keywords, and generator or walrus arguments are not plain values at a fixed
// position, so a call that has one goes through the general loop.
static bool is_plain_range_arg(px_parse_node_t pn) {
    if (PX_PARSE_NODE_IS_STRUCT(pn)) {
        size_t k = PX_PARSE_NODE_STRUCT_KIND((px_parse_node_struct_t *)pn);
        if (k == PX_RULE_arglist_star || k == PX_RULE_arglist_dbl_star || k == PX_RULE_argument) {
            return false;
        }
    }
    return true;
}

static void compile_for_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    // The counter loop needs a plain name as target and an iterable that is exactly a call of the
    // name range. A further trailer, as in range(3)[1:], changes the node shape and fails the
    // test.
    if (PX_PARSE_NODE_IS_ID(pns->nodes[0]) && PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PX_RULE_atom_expr_normal)) {
        px_parse_node_struct_t *pns_it = (px_parse_node_struct_t *)pns->nodes[1];
        if (PX_PARSE_NODE_IS_ID(pns_it->nodes[0])
            && PX_PARSE_NODE_LEAF_ARG(pns_it->nodes[0]) == PX_QSTR_range
            && PX_PARSE_NODE_IS_STRUCT_KIND(pns_it->nodes[1], PX_RULE_trailer_paren)) {
            px_parse_node_t pn_range_args = ((px_parse_node_struct_t *)pns_it->nodes[1])->nodes[0];
            px_parse_node_t *args;
            size_t n_args = px_parse_node_extract_list(&pn_range_args, PX_RULE_arglist, &args);
            px_parse_node_t pn_range_start = PX_PARSE_NODE_NULL;
            px_parse_node_t pn_range_end = PX_PARSE_NODE_NULL;
            px_parse_node_t pn_range_step = PX_PARSE_NODE_NULL;
            bool optimize = false;
            if (1 <= n_args && n_args <= 3) {
                optimize = true;
                for (size_t i = 0; i < n_args; ++i) {
                    if (!is_plain_range_arg(args[i])) {
                        optimize = false;
                    }
                }
                if (n_args == 1) {
                    // Missing arguments are filled in with the defaults of range: start 0 and step
                    // 1.
                    pn_range_start = px_parse_node_new_small_int(0);
                    pn_range_end = args[0];
                    pn_range_step = px_parse_node_new_small_int(1);
                } else if (n_args == 2) {
                    pn_range_start = args[0];
                    pn_range_end = args[1];
                    pn_range_step = px_parse_node_new_small_int(1);
                } else {
                    pn_range_start = args[0];
                    pn_range_end = args[1];
                    pn_range_step = args[2];
                    // The direction of the comparison is fixed at compile time, so the step has to
                    // be a literal. Step 0 is left to the real range, which raises the error at
                    // run time.
                    if (!PX_PARSE_NODE_IS_SMALL_INT(pn_range_step) || PX_PARSE_NODE_LEAF_SMALL_INT(pn_range_step) == 0) {
                        optimize = false;
                    }
                }
            }
            if (optimize) {
                compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_range_start, pn_range_end, pn_range_step, pns->nodes[2], pns->nodes[3]);
                return;
            }
        }
    }

    START_BREAK_CONTINUE_BLOCK
    comp->break_label |= PX_EMIT_BREAK_FROM_FOR;

    unsigned pop_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    // With true the iterator state goes into a buffer on the stack, four slots in size, as the
    // depth calculation for comprehensions shows.
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    // When the iterator is exhausted this jumps to pop_label; otherwise it pushes the next item,
    // which is stored at once.
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);

    END_BREAK_CONTINUE_BLOCK

    compile_node(comp, pns->nodes[3]);

    // A break jumps here, past for_iter_end, and so has to remove the iterator itself. The flag
    // set in the field comp->break_label tells it to, while the local variable used here has no
    // flag.
    EMIT_ARG(label_assign, break_label);
}

// Emits the protected body, the handlers in order, and the else part. The else part comes after
// the block is closed, so its exceptions are not caught by these handlers.
static void compile_try_except(compiler_t *comp, px_parse_node_t pn_body, size_t n_except, px_parse_node_t *pn_excepts, px_parse_node_t pn_else) {
    unsigned l1 = comp_next_label(comp);
    unsigned success_label = comp_next_label(comp);

    // The level stays raised through the handlers as well, because a break or return inside one
    // has to leave the handler's block too.
    compile_increase_except_level(comp, l1, PX_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // The normal end of the body closes the block and jumps over the handlers to the else part.
    EMIT_ARG(pop_except_jump, success_label, false);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);

    // the exception is on top of the stack
    unsigned l2 = comp_next_label(comp);

    for (size_t i = 0; i < n_except; i++) {
        px_parse_node_struct_t *pns_except = (px_parse_node_struct_t *)pn_excepts[i];

        qstr qstr_exception_local = 0;
        unsigned end_finally_label = comp_next_label(comp);

        if (PX_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // catch-all
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], PX_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            px_parse_node_t pns_exception_expr = pns_except->nodes[0];
            if (PX_PARSE_NODE_IS_STRUCT_KIND(pns_exception_expr, PX_RULE_try_stmt_as_name)) {
                px_parse_node_struct_t *pns3 = (px_parse_node_struct_t *)pns_exception_expr;
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = PX_PARSE_NODE_LEAF_ARG(pns3->nodes[1]);
            }
            // The match uses up its operand, so a copy is compared. If the clause does not match,
            // the exception is still there for the next one.
            EMIT(dup_top);
            compile_node(comp, pns_exception_expr);
            EMIT_ARG(binary_op, PX_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, end_finally_label);
        }

        if (qstr_exception_local == 0) {
            // The clause has matched, and the exception either goes into the variable or is
            // dropped. Both leave the stack at the same depth.
            EMIT(pop_top);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // with `as e`, the body runs inside try/finally so that e is
        // deleted however the body ends
        unsigned l3 = 0;
        if (qstr_exception_local != 0) {
            l3 = comp_next_label(comp);
            // A second block of the finally kind around the clause body. cur_except_level counts
            // it, so a break out of the body passes through the code that clears the variable.
            compile_increase_except_level(comp, l3, PX_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            // None marks the normal end: end_finally then simply continues. When an exception
            // arrives at l3, it takes this place on the stack.
            EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l3);
            EMIT_ARG(adjust_stack_size, 1);  // a return value may be pending
            // Storing None before the delete makes sure that the name exists, even if the body has
            // already deleted it itself.
            EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
            EMIT(end_finally);
        }

        // A handled exception ends here and jumps past both the other clauses and the else part.
        EMIT_ARG(pop_except_jump, l2, true);
        EMIT_ARG(label_assign, end_finally_label);
        EMIT_ARG(adjust_stack_size, 1);  // the exception again
    }

    compile_decrease_except_level(comp);
    // Reached with the exception on the stack when no clause matched, and raises it again.
    EMIT(end_finally);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, success_label);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l2);
}

// The finally code is emitted once and serves every way out of the body. What lies on the stack on
// entry, None or a pending exception or jump, tells end_finally how to go on afterwards.
static void compile_try_finally(compiler_t *comp, px_parse_node_t pn_body, size_t n_except, px_parse_node_t *pn_except, px_parse_node_t pn_else, px_parse_node_t pn_finally) {
    unsigned l_finally_block = comp_next_label(comp);

    compile_increase_except_level(comp, l_finally_block, PX_EMIT_SETUP_BLOCK_FINALLY);

    if (n_except == 0) {
        EMIT_ARG(adjust_stack_size, 3);  // room for the unwind state
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        // try/except/finally is compiled as a try/except inside a try/finally, so the finally part
        // also covers the handlers and the else part.
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // Falling out of the body pushes None to say that nothing is pending.
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally_block);
    EMIT_ARG(adjust_stack_size, 1);
    compile_node(comp, pn_finally);
    EMIT_ARG(adjust_stack_size, -1);

    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

static void compile_try_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    // Three shapes arrive here: finally alone, except clauses with an else or finally part, and
    // except clauses alone. In the last case the child is the clause or clause list itself.
    px_parse_node_struct_t *pns2 = (px_parse_node_struct_t *)pns->nodes[1];
    if (PX_PARSE_NODE_STRUCT_KIND(pns2) == PX_RULE_try_stmt_finally) {
        compile_try_finally(comp, pns->nodes[0], 0, NULL, PX_PARSE_NODE_NULL, pns2->nodes[0]);
    } else if (PX_PARSE_NODE_STRUCT_KIND(pns2) == PX_RULE_try_stmt_except_and_more) {
        px_parse_node_t *pn_excepts;
        size_t n_except = px_parse_node_extract_list(&pns2->nodes[0], PX_RULE_try_stmt_except_list, &pn_excepts);
        if (PX_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                ((px_parse_node_struct_t *)pns2->nodes[2])->nodes[0]);
        }
    } else {
        px_parse_node_t *pn_excepts;
        size_t n_except = px_parse_node_extract_list(&pns->nodes[1], PX_RULE_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, PX_PARSE_NODE_NULL);
    }
}

static void compile_with_stmt_helper(compiler_t *comp, size_t n, px_parse_node_t *nodes, px_parse_node_t body) {
    // "with a, b:" is compiled as a with inside a with, one recursion per item. The innermost
    // call, with no items left, compiles the body.
    px_cstack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_end = comp_next_label(comp);
    if (PX_PARSE_NODE_IS_STRUCT_KIND(nodes[0], PX_RULE_with_item)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)nodes[0];
        compile_node(comp, pns->nodes[0]);
        // The block is opened before the value is stored, so the context is also left properly
        // when storing into the target raises.
        compile_increase_except_level(comp, l_end, PX_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, PX_EMIT_SETUP_BLOCK_WITH);
        // Without an as part, the value that the context manager gave on entry is not needed.
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    // Runs the exit part for this item. As it follows the recursive call, the last manager entered
    // is the first one left.
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

static void compile_with_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t *nodes;
    size_t n = px_parse_node_extract_list(&pns->nodes[0], PX_RULE_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// Expects an object to delegate to on the stack. The None pushed after the iterator is the first
// value sent into it.
static void compile_yield_from(compiler_t *comp) {
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    EMIT_ARG(yield, PX_EMIT_YIELD_FROM);
}

// Calls a method without arguments on the top object and awaits the outcome. The finished result
// stays on the stack.
static void compile_await_object_method(compiler_t *comp, qstr method) {
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_yield_from(comp);
}

static void compile_async_for_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    unsigned while_else_label = comp_next_label(comp);
    unsigned try_exception_label = comp_next_label(comp);
    unsigned try_else_label = comp_next_label(comp);
    unsigned try_finally_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);  // the async iterable
    // The asynchronous iterator stays on the stack for the whole loop. It is duplicated for each
    // step and popped after break_label, on the normal way out and on break alike.
    EMIT_ARG(load_method, PX_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    START_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, continue_label);

    // Only the fetch of the next item and the store into the target are protected, and the block
    // is opened and closed anew in each iteration.
    compile_increase_except_level(comp, try_exception_label, PX_EMIT_SETUP_BLOCK_EXCEPT);

    EMIT(dup_top);
    compile_await_object_method(comp, PX_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, try_else_label, false);

    EMIT_ARG(label_assign, try_exception_label);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_LOAD_GLOBAL(PX_QSTR_StopAsyncIteration);
    EMIT_ARG(binary_op, PX_BINARY_OP_EXCEPTION_MATCH);
    // Anything but StopAsyncIteration goes on to try_finally_label, where end_finally raises it
    // again.
    EMIT_ARG(pop_jump_if, false, try_finally_label);
    EMIT(pop_top);
    // StopAsyncIteration is the regular end of the loop, so control moves on to the else part.
    EMIT_ARG(pop_except_jump, while_else_label, true);

    EMIT_ARG(label_assign, try_finally_label);
    EMIT_ARG(adjust_stack_size, 1);  // the exception again
    compile_decrease_except_level(comp);
    EMIT(end_finally);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, try_else_label);
    // The body is compiled after the block was closed. A StopAsyncIteration raised in the body
    // therefore does not end the loop quietly.
    compile_node(comp, pns->nodes[2]);  // the body

    EMIT_ARG(jump, continue_label);

    END_BREAK_CONTINUE_BLOCK

    EMIT_ARG(label_assign, while_else_label);
    compile_node(comp, pns->nodes[3]);  // else

    EMIT_ARG(label_assign, break_label);
    EMIT(pop_top);  // the async iterator
}

static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, px_parse_node_t *nodes, px_parse_node_t body) {
    // Like the plain with, several items are nested by recursion, so the depth is checked here
    // too.
    px_cstack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_finally_block = comp_next_label(comp);
    unsigned l_aexit_no_exc = comp_next_label(comp);
    unsigned l_ret_unwind_jump = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);

    if (PX_PARSE_NODE_IS_STRUCT_KIND(nodes[0], PX_RULE_with_item)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)nodes[0];
        compile_node(comp, pns->nodes[0]);
        // One reference to the manager is used up by __aenter__; the other stays on the stack for
        // __aexit__.
        EMIT(dup_top);
        compile_await_object_method(comp, PX_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        EMIT(dup_top);
        compile_await_object_method(comp, PX_QSTR___aenter__);
        EMIT(pop_top);
    }

    compile_increase_except_level(comp, l_finally_block, PX_EMIT_SETUP_BLOCK_FINALLY);

    // Reserves three extra slots while the body is compiled, for the state that a return or jump
    // out of it leaves on the stack. The same amount is taken off after it.
    EMIT_ARG(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(adjust_stack_size, -3);

    // the exit protocol
    EMIT_ARG(async_with_setup_finally, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // an exception: __aexit__(type, exc, None); a true result swallows it
    EMIT(dup_top);
    // Starting from manager, exc, exc, the two rotations give exc, exc, manager. The lowest copy
    // stays behind to be raised again if __aexit__ does not swallow it.
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, PX_QSTR___aexit__, false);
    // load_method turned the manager into method and self. Rotating exc, method, self twice gives
    // method, self, exc, the layout needed for a method call with arguments.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    // The class goes below the exception after the swap, which makes the arguments type, exception
    // and None.
    EMIT_ARG(attr, PX_QSTR___class__, PX_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // On a false result the exception is still on the stack at l_end, and end_finally raises it
    // again.
    EMIT_ARG(pop_jump_if, false, l_end);
    // On a true result None takes the place of the exception, so end_finally sees a normal end.
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(adjust_stack_size, 2);

    // a return or unwind jump out of the body
    EMIT_ARG(label_assign, l_ret_unwind_jump);
    // Two rotations lift the third item, the manager, to the top and keep the two items of the
    // pending return or jump in order below it.
    EMIT(rot_three);
    EMIT(rot_three);

    // no exception: __aexit__(None, None, None)
    EMIT_ARG(label_assign, l_aexit_no_exc);
    EMIT_ARG(load_method, PX_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    // Two copies of None make three arguments. The result is dropped further down, as there is no
    // exception it could swallow.
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    EMIT(pop_top);
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
    EMIT(end_finally);
}

static void compile_async_with_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t *nodes;
    size_t n = px_parse_node_extract_list(&pns->nodes[0], PX_RULE_with_stmt_list, &nodes);
    compile_async_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

static void compile_async_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_struct_t *pns0 = (px_parse_node_struct_t *)pns->nodes[0];
    if (PX_PARSE_NODE_STRUCT_KIND(pns0) == PX_RULE_funcdef) {
        // The function is compiled as a normal one and then flagged. Its body has not been visited
        // yet, so the checks that read these flags see them in time.
        compile_funcdef(comp, pns0);
        scope_t *fscope = (scope_t *)pns0->nodes[4];
        fscope->scope_flags |= PX_SCOPE_FLAG_GENERATOR | PX_SCOPE_FLAG_ASYNC;
    } else {
        // Tests the generator flag, which an async def puts on its scope before the body is
        // compiled. Awaiting inside the loop or block needs a frame that can be suspended.
        if (!(comp->scope_cur->scope_flags & PX_SCOPE_FLAG_GENERATOR)) {
            compile_syntax_error(comp, (px_parse_node_t)pns0, PX_ERROR_TEXT("async for/with outside async function"));
            return;
        }
        if (PX_PARSE_NODE_STRUCT_KIND(pns0) == PX_RULE_for_stmt) {
            compile_async_for_stmt(comp, pns0);
        } else {
            compile_async_with_stmt(comp, pns0);
        }
    }
}

// ---------------------------------------------------------------------------
// Expression statements

static void compile_expr_stmt(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t pn_rhs = pns->nodes[1];
    if (PX_PARSE_NODE_IS_NULL(pn_rhs)) {
        // Limited to the module scope, so expression statements inside a function or class typed
        // at the prompt are not printed.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // the REPL prints the value of an expression statement
            compile_load_id(comp, PX_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else {
            // Literals and constant objects have no effect as statements, so neither a load nor a
            // pop is emitted. Docstrings fall into this group. A bare name is still loaded, since
            // that can raise NameError.
            if ((PX_PARSE_NODE_IS_LEAF(pns->nodes[0]) && !PX_PARSE_NODE_IS_ID(pns->nodes[0]))
                || PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_const_object)) {
                // a lonely constant does nothing
            } else {
                compile_node(comp, pns->nodes[0]);
                EMIT(pop_top);
            }
        }
        return;
    }

    if (PX_PARSE_NODE_IS_STRUCT(pn_rhs)) {
        px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pn_rhs;
        size_t kind = PX_PARSE_NODE_STRUCT_KIND(pns1);
        if (kind == PX_RULE_annassign) {
            // the annotation is never evaluated
            if (PX_PARSE_NODE_IS_NULL(pns1->nodes[1])) {
                // `x: T` makes x local in a function
                if (comp->scope_cur->kind == SCOPE_FUNCTION && PX_PARSE_NODE_IS_ID(pns->nodes[0])) {
                    // The declaration needs only the scope pass. Nothing is stored, so reading the
                    // name before an assignment is an error at run time.
                    if (comp->pass == PX_PASS_SCOPE) {
                        qstr lhs = PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
                        scope_find_or_add_id(comp->scope_cur, lhs, ID_INFO_KIND_LOCAL);
                    }
                }
                return;
            }
            // With a value the statement is an ordinary assignment, so only the value is kept and
            // handled below.
            pn_rhs = pns1->nodes[1];
            goto plain_assign;
        } else if (kind == PX_RULE_expr_stmt_augassign) {
            // Load the target, compute the operand, combine, store back. Between the two c_assign
            // calls the target's object and index remain on the stack, so they are evaluated once.
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            px_token_kind_t tok = (px_token_kind_t)PX_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
            // The operator is found by offset, so the augmented tokens and the in-place operations
            // must be declared in the same order, starting with |=.
            px_binary_op_t op = (px_binary_op_t)(PX_BINARY_OP_INPLACE_OR + (tok - PX_TOKEN_DEL_PIPE_EQUAL));
            EMIT_ARG(binary_op, op);
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        } else if (kind == PX_RULE_expr_stmt_assign_list) {
            // The last child is the value and the ones before it are further targets. For a = b =
            // 1 the children are b and 1, so rhs is 1: one copy is made, a is stored first and b
            // second.
            size_t rhs = PX_PARSE_NODE_STRUCT_NUM_NODES(pns1) - 1;
            compile_node(comp, pns1->nodes[rhs]);
            if (rhs > 0) {
                EMIT(dup_top);
            }
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i < rhs; i++) {
                // A copy is made for each target but the last, which uses up the final reference
                // and leaves the stack empty.
                if (i + 1 < rhs) {
                    EMIT(dup_top);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }

plain_assign:
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn_rhs, PX_RULE_testlist_star_expr)
        && PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_testlist_star_expr)) {
        px_parse_node_struct_t *pns0 = (px_parse_node_struct_t *)pns->nodes[0];
        px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pn_rhs;
        if (PX_PARSE_NODE_STRUCT_NUM_NODES(pns0) == 2 && PX_PARSE_NODE_STRUCT_NUM_NODES(pns1) == 2
            && !PX_PARSE_NODE_IS_STRUCT_KIND(pns0->nodes[0], PX_RULE_star_expr)
            && !PX_PARSE_NODE_IS_STRUCT_KIND(pns0->nodes[1], PX_RULE_star_expr)) {
            // a, b = c, d without a tuple
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            // The values are pushed left to right, which leaves the second on top. After the swap
            // the first value is on top and goes to the first target, so a, b = b, a exchanges
            // both.
            EMIT(rot_two);
            c_assign(comp, pns0->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns0->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
}

// ---------------------------------------------------------------------------
// Expressions

static void compile_namedexpr_helper(compiler_t *comp, px_parse_node_t pn_name, px_parse_node_t pn_expr) {
    if (!PX_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, PX_ERROR_TEXT("can't assign to expression"));
        return;
    }
    // The value is needed twice: one copy is stored under the name and the other is the result of
    // the expression.
    compile_node(comp, pn_expr);
    EMIT(dup_top);

    qstr target = PX_PARSE_NODE_LEAF_ARG(pn_name);

    // inside a comprehension the name belongs to the enclosing scope
    if (comp->pass == PX_PASS_SCOPE && SCOPE_IS_COMP_LIKE(comp->scope_cur->kind)) {
        // Registers the assignment in the parent scope first, as if it stood there. The entry in
        // the comprehension is then made to refer to that variable.
        id_info_t *id_info_parent = px_emit_common_get_id_for_modification(comp->scope_cur->parent, target);
        if (id_info_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_UNDECIDED);
            // The module scope is the one without a parent. If it encloses the comprehension
            // directly, the name is a global; otherwise it has to be captured like a nonlocal.
            bool is_global = comp->scope_cur->parent->parent == NULL;
            if (!is_global && id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id_info->kind = ID_INFO_KIND_UNDECIDED;  // so that it is closed over
            }
            compile_declare_global_or_nonlocal(comp, pn_name, id_info, is_global);
        }
    }

    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// The value for a true condition is child 0, while the condition and the other value sit in child
// 1. The condition is compiled first, so only the chosen value is evaluated.
static void compile_test_if_expr(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_struct_t *pns_test_if_else = (px_parse_node_struct_t *)pns->nodes[1];
    unsigned l_fail = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    // Both branches push one value, but only one of them runs. The emitter has counted the first
    // already, so the depth is lowered before the second.
    EMIT_ARG(adjust_stack_size, -1);
    compile_node(comp, pns_test_if_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

// Yields one of the operands, not a bool. Where only the truth matters, c_if_cond handles these
// nodes instead and this function is not used.
static void compile_or_and_test(compiler_t *comp, px_parse_node_struct_t *pns) {
    bool cond = PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_or_test;
    unsigned l_end = comp_next_label(comp);
    size_t n = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; i += 1) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            // Keeps the operand and jumps if it settles the result, and drops it otherwise so that
            // the next one can take its place.
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

static void compile_not_test_2(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, PX_UNARY_OP_NOT);
}

static void compile_comparison(compiler_t *comp, px_parse_node_struct_t *pns) {
    size_t num_nodes = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands and operators alternate: a < b has 3 nodes and a < b < c has 5. More than 3 means a
    // chain, which needs a shared failure exit.
    bool multi = (num_nodes > 3);
    unsigned l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num_nodes) {
            // The middle operand is used by two comparisons but must be evaluated once. The stack
            // a, b becomes b, a, b, so after the comparison b lies below the result, ready as the
            // next left operand.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        if (PX_PARSE_NODE_IS_TOKEN(pns->nodes[i])) {
            px_token_kind_t tok = (px_token_kind_t)PX_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
            px_binary_op_t op;
            if (tok == PX_TOKEN_KW_IN) {
                op = PX_BINARY_OP_IN;
            } else {
                // Relies on the comparison tokens and operations being declared in the same order
                // from < onwards; "in" is the exception treated above.
                op = (px_binary_op_t)(PX_BINARY_OP_LESS + (tok - PX_TOKEN_OP_LESS));
            }
            EMIT_ARG(binary_op, op);
        } else {
            px_parse_node_struct_t *pns2 = (px_parse_node_struct_t *)pns->nodes[i];
            size_t kind = PX_PARSE_NODE_STRUCT_KIND(pns2);
            if (kind == PX_RULE_comp_op_not_in) {
                EMIT_ARG(binary_op, PX_BINARY_OP_NOT_IN);
            } else if (PX_PARSE_NODE_IS_NULL(pns2->nodes[0])) {
                EMIT_ARG(binary_op, PX_BINARY_OP_IS);
            } else {
                EMIT_ARG(binary_op, PX_BINARY_OP_IS_NOT);
            }
        }
        if (i + 2 < num_nodes) {
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        unsigned l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        // A chain that stops early arrives with the saved operand under the false result, one item
        // more than the normal end. The swap and the pop remove that operand.
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

// Starred items in displays, calls and assignments are handled by their own code, which reads the
// operand directly. A star that gets here stands somewhere it is not allowed.
static void compile_star_expr(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("*x must be assignment target"));
}

static void compile_binary_op(compiler_t *comp, px_parse_node_struct_t *pns) {
    // The three rules expr, xor_expr and and_expr follow one another in the rule table. Their
    // distance from expr, 0 to 2, selects the operation, so the order of the operations must
    // match.
    px_binary_op_t binary_op = (px_binary_op_t)(PX_BINARY_OP_OR + (PX_PARSE_NODE_STRUCT_KIND(pns) - PX_RULE_expr));
    size_t num_nodes = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // The node holds all operands of a run such as a | b | c. Combining after each one makes the
    // operation group from the left.
    for (size_t i = 1; i < num_nodes; ++i) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, binary_op);
    }
}

static void compile_term(compiler_t *comp, px_parse_node_struct_t *pns) {
    size_t num_nodes = PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Operators and operands alternate after the first, so i points at the operator and i + 1 at
    // its right side. Shifts, sums and products share this code.
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        px_token_kind_t tok = (px_token_kind_t)PX_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        // The operations are laid out in the order of the tokens, starting at <<, which turns the
        // token into an operation by subtraction.
        px_binary_op_t op = (px_binary_op_t)(PX_BINARY_OP_LSHIFT + (tok - PX_TOKEN_OP_DBL_LESS));
        EMIT_ARG(binary_op, op);
    }
}

static void compile_factor_2(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    px_token_kind_t tok = (px_token_kind_t)PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    px_unary_op_t op;
    if (tok == PX_TOKEN_OP_PLUS) {
        op = PX_UNARY_OP_POSITIVE;
    } else if (tok == PX_TOKEN_OP_MINUS) {
        op = PX_UNARY_OP_NEGATIVE;
    } else {
        op = PX_UNARY_OP_INVERT;
    }
    EMIT_ARG(unary_op, op);
}

static void compile_power(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, PX_BINARY_OP_POWER);
}

// Compiles the arguments of a call and the call itself. The callee, and self for a method, are
// already on the stack; n_positional_extra counts positional arguments the caller has pushed
// itself.
static void compile_trailer_paren_helper(compiler_t *comp, px_parse_node_t pn_arglist, bool is_method_call, size_t n_positional_extra) {
    px_parse_node_t *args;
    size_t n_args = px_parse_node_extract_list(&pn_arglist, PX_RULE_arglist, &args);

    // Check the order of the arguments as written.
    {
        // The check runs before anything is emitted and follows the source order. The loop below
        // reorders the arguments, so these mistakes could no longer be seen there.
        bool seen_dbl_star = false, seen_keyword = false;
        for (size_t i = 0; i < n_args; i++) {
            px_parse_node_t pn = args[i];
            size_t kind = PX_PARSE_NODE_IS_STRUCT(pn) ? PX_PARSE_NODE_STRUCT_KIND((px_parse_node_struct_t *)pn) : (size_t)-1;
            if (kind == PX_RULE_arglist_star) {
                if (seen_dbl_star) {
                    compile_syntax_error(comp, pn, PX_ERROR_TEXT("* arg after **"));
                    return;
                }
            } else if (kind == PX_RULE_arglist_dbl_star) {
                seen_dbl_star = true;
            } else if (kind == PX_RULE_argument
                       && !PX_PARSE_NODE_IS_STRUCT_KIND(((px_parse_node_struct_t *)pn)->nodes[1], PX_RULE_comp_for)
                       && !PX_PARSE_NODE_IS_STRUCT_KIND(((px_parse_node_struct_t *)pn)->nodes[1], PX_RULE_argument_3)) {
                // The grammar admits any expression before the equals sign, so f(a.b=1) is caught
                // here.
                if (!PX_PARSE_NODE_IS_ID(((px_parse_node_struct_t *)pn)->nodes[0])) {
                    compile_syntax_error(comp, pn, PX_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                seen_keyword = true;
            } else {
                if (seen_dbl_star) {
                    compile_syntax_error(comp, pn, PX_ERROR_TEXT("positional arg after **"));
                    return;
                }
                // Keyword arguments followed by a star argument are allowed, as in f(x=1, *a), but
                // a plain positional one is not.
                if (seen_keyword) {
                    compile_syntax_error(comp, pn, PX_ERROR_TEXT("positional arg after keyword arg"));
                    return;
                }
            }
        }
    }

    // Positional and * arguments first, then keyword and ** arguments, so
    // that f(x=1, *a) passes its arguments as Python does.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    size_t star_flags = 0;
    px_uint_t star_args = 0;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < n_args; i++) {
            px_parse_node_t pn = args[i];
            size_t kind = PX_PARSE_NODE_IS_STRUCT(pn) ? PX_PARSE_NODE_STRUCT_KIND((px_parse_node_struct_t *)pn) : (size_t)-1;
            px_parse_node_struct_t *pns_arg = (px_parse_node_struct_t *)pn;
            // Three things share the argument rule: name=value, name := value and a generator
            // expression. Only the first is a keyword; the other two are positional.
            bool is_keyword = kind == PX_RULE_arglist_dbl_star
                              || (kind == PX_RULE_argument
                                  && !PX_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], PX_RULE_comp_for)
                                  && !PX_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], PX_RULE_argument_3));
            if (is_keyword != (round == 1)) {
                continue;
            }
            if (kind == PX_RULE_arglist_star) {
                // Stars beyond this position could not be recorded. Plain arguments have no such
                // limit, as only starred ones set a bit.
                if (n_positional >= PX_SMALL_INT_BITS - 1) {
                    // the bitmap of star positions is a small int
                    compile_syntax_error(comp, pn, PX_ERROR_TEXT("too many args"));
                    return;
                }
                star_flags |= PX_EMIT_STAR_FLAG_SINGLE;
                // Bit i stands for positional argument i. In f(a, *b, c) the star is at position
                // 1, so the bitmap is 1 << 1 = 2.
                star_args |= (px_uint_t)1 << n_positional;
                compile_node(comp, pns_arg->nodes[0]);
                n_positional++;
            } else if (kind == PX_RULE_arglist_dbl_star) {
                // ** is a keyword entry with a null name
                star_flags |= PX_EMIT_STAR_FLAG_DOUBLE;
                EMIT(load_null);
                compile_node(comp, pns_arg->nodes[0]);
                n_keyword++;
            } else if (kind == PX_RULE_argument) {
                if (PX_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], PX_RULE_argument_3)) {
                    // Leaves the value on the stack as the argument after storing it under the
                    // name.
                    compile_namedexpr_helper(comp, pns_arg->nodes[0], ((px_parse_node_struct_t *)pns_arg->nodes[1])->nodes[0]);
                    n_positional++;
                } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], PX_RULE_comp_for)) {
                    // f(x for x in y) needs no parentheses of its own; the argument node has the
                    // shape of a comprehension and is passed on directly.
                    compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                    n_positional++;
                } else {
                    EMIT_ARG(load_const_str, PX_PARSE_NODE_LEAF_ARG(pns_arg->nodes[0]));
                    compile_node(comp, pns_arg->nodes[1]);
                    n_keyword++;
                }
            } else {
                compile_node(comp, pn);
                n_positional++;
            }
        }
    }

    // The bitmap goes on top of the arguments if there is a star of either kind. For f(**k) it is
    // 0, but it must be present because the flags announce it.
    if (star_flags != 0) {
        EMIT_ARG(load_const_small_int, (px_int_t)star_args);
    }

    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

// `{...}` of key-value items only (OrderedDict's argument).
static bool is_dict_display(px_parse_node_t pn, px_parse_node_t **items, size_t *n_items, px_parse_node_t *first) {
    if (!PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_atom_brace)) {
        return false;
    }
    px_parse_node_t pn0 = ((px_parse_node_struct_t *)pn)->nodes[0];
    *first = PX_PARSE_NODE_NULL;
    *items = NULL;
    *n_items = 0;
    if (PX_PARSE_NODE_IS_NULL(pn0)) {
        return true;
    }
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn0, PX_RULE_dictorsetmaker_item)) {
        *first = pn0;
        return true;
    }
    if (!PX_PARSE_NODE_IS_STRUCT_KIND(pn0, PX_RULE_dictorsetmaker)) {
        return false;
    }
    px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn0;
    if (!PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_dictorsetmaker_item)
        || !PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], PX_RULE_dictorsetmaker_list)) {
        return false;
    }
    *first = pns->nodes[0];
    px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pns->nodes[1];
    *n_items = px_parse_node_extract_list(&pns1->nodes[0], PX_RULE_dictorsetmaker_list2, items);
    for (size_t i = 0; i < *n_items; ++i) {
        if (!PX_PARSE_NODE_IS_STRUCT_KIND((*items)[i], PX_RULE_dictorsetmaker_item)) {
            return false;
        }
    }
    return true;
}

// Compiles a base expression and its trailers from left to right. Two special forms, super() and
// OrderedDict({...}), consume the first trailers themselves, and i tells the loop where to resume.
static void compile_atom_expr_normal(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t *trails;
    size_t num_trail = px_parse_node_extract_list(&pns->nodes[1], PX_RULE_atom_expr_trailers, &trails);
    size_t i = 0;

    compile_node(comp, pns->nodes[0]);

    px_parse_node_t pn_first = num_trail > 0 ? trails[0] : PX_PARSE_NODE_NULL;
    bool first_is_empty_call = PX_PARSE_NODE_IS_STRUCT_KIND(pn_first, PX_RULE_trailer_paren)
                               && PX_PARSE_NODE_IS_NULL(((px_parse_node_struct_t *)pn_first)->nodes[0]);

    if (comp->scope_cur->kind == SCOPE_FUNCTION && PX_PARSE_NODE_IS_ID(pns->nodes[0])
        && PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]) == PX_QSTR_super && first_is_empty_call) {
        // super() is super(__class__, <first parameter>)
        compile_load_id(comp, PX_QSTR___class__);
        // Parameters enter the name table before the body is compiled, so the scope pass finds the
        // method's first parameter here. Loading it by name also works when an inner function has
        // captured it.
        bool found = false;
        for (size_t k = 0; k < comp->scope_cur->id_info_len; k++) {
            id_info_t *id = &comp->scope_cur->id_info[k];
            if (id->flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, id->qst);
                found = true;
                break;
            }
        }
        if (!found) {
            compile_syntax_error(comp, trails[0], PX_ERROR_TEXT("super() can't find self"));
            return;
        }
        // super().f(x) is so common that it has its own form: the method is looked up from the
        // three values on the stack and no super object is created.
        if (num_trail >= 3 && PX_PARSE_NODE_IS_STRUCT_KIND(trails[1], PX_RULE_trailer_period)
            && PX_PARSE_NODE_IS_STRUCT_KIND(trails[2], PX_RULE_trailer_paren)) {
            px_parse_node_struct_t *pns_period = (px_parse_node_struct_t *)trails[1];
            px_parse_node_struct_t *pns_paren = (px_parse_node_struct_t *)trails[2];
            EMIT_ARG(load_method, PX_PARSE_NODE_LEAF_ARG(pns_period->nodes[0]), true);
            compile_trailer_paren_helper(comp, pns_paren->nodes[0], true, 0);
            // Covers the empty call, the attribute and the argument list.
            i = 3;
        } else {
            // In other uses of super() the object itself is needed, so it is called with the class
            // and the instance as two arguments.
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (PX_PARSE_NODE_IS_ID(pns->nodes[0]) && PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]) == PX_QSTR_OrderedDict
               && PX_PARSE_NODE_IS_STRUCT_KIND(pn_first, PX_RULE_trailer_paren)) {
        // OrderedDict({k: v, ...}) fills the new mapping directly, in order
        px_parse_node_t pn_arg = ((px_parse_node_struct_t *)pn_first)->nodes[0];
        px_parse_node_t *items;
        size_t n_items;
        px_parse_node_t first;
        // A plain dictionary built first would cost an extra object, and its order need not be the
        // written one. The mapping is therefore created by an empty call and filled item by item.
        if (is_dict_display(pn_arg, &items, &n_items, &first)) {
            EMIT_ARG(call_function, 0, 0, 0);
            if (!PX_PARSE_NODE_IS_NULL(first)) {
                compile_node(comp, first);
                EMIT(store_map);
            }
            for (size_t k = 0; k < n_items; ++k) {
                compile_node(comp, items[k]);
                EMIT(store_map);
            }
            // The call trailer is used up. If the argument was no such display, i stays 0 and the
            // general loop compiles the call.
            i = 1;
        }
    }

    for (; i < num_trail; i++) {
        if (i + 1 < num_trail
            && PX_PARSE_NODE_IS_STRUCT_KIND(trails[i], PX_RULE_trailer_period)
            && PX_PARSE_NODE_IS_STRUCT_KIND(trails[i + 1], PX_RULE_trailer_paren)) {
            // a.f(...) is a method call: no bound method object
            px_parse_node_struct_t *pns_period = (px_parse_node_struct_t *)trails[i];
            px_parse_node_struct_t *pns_paren = (px_parse_node_struct_t *)trails[i + 1];
            EMIT_ARG(load_method, PX_PARSE_NODE_LEAF_ARG(pns_period->nodes[0]), false);
            compile_trailer_paren_helper(comp, pns_paren->nodes[0], true, 0);
            // Steps over the argument list, which belongs to the method call just emitted.
            i += 1;
        } else {
            compile_node(comp, trails[i]);
        }
    }
}

static void compile_atom_expr_await(compiler_t *comp, px_parse_node_struct_t *pns) {
    // Suspending needs a function frame, so a module, a class body and a comprehension scope are
    // refused.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    // The iterator from __await__ is delegated to directly, without the extra get_iter that
    // compile_yield_from would make.
    EMIT_ARG(load_method, PX_QSTR___await__, false);
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
    EMIT_ARG(yield, PX_EMIT_YIELD_FROM);
}

// The body of a comprehension is a scope of its own, called at once with one argument, the first
// iterable. Later iterables and conditions are compiled inside that scope.
static void compile_comprehension(compiler_t *comp, px_parse_node_struct_t *pns, scope_kind_t kind) {
    px_parse_node_struct_t *pns_comp_for = (px_parse_node_struct_t *)pns->nodes[1];

    if (comp->pass == PX_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, (px_parse_node_t)pns, comp->scope_cur->emit_options);
        // Child 3 of the for clause is free in the tree and carries the scope from the first pass
        // to the later ones.
        pns_comp_for->nodes[3] = (px_parse_node_t)s;
    }

    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];

    close_over_variables_etc(comp, this_scope, 0, 0);

    // Names in the first iterable are resolved outside the comprehension. In [x for x in x] the
    // last x is therefore the outer variable.
    compile_node(comp, pns_comp_for->nodes[1]);  // the first iterable, in this scope
    // The generator's scope expects a ready iterator object in its argument. The other
    // comprehensions receive the iterable and make the iterator in their own scope.
    if (kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// Empty parentheses make the empty tuple. Otherwise the content is either a generator expression
// or a tuple, told apart by the for clause.
static void compile_atom_paren(compiler_t *comp, px_parse_node_struct_t *pns) {
    if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, PX_EMIT_BUILD_TUPLE);
    } else {
        px_parse_node_struct_t *pns0 = (px_parse_node_struct_t *)pns->nodes[0];
        if (is_comprehension_list(pns0)) {
            compile_comprehension(comp, pns0, SCOPE_GEN_EXPR);
        } else {
            compile_generic_tuple(comp, pns0);
        }
    }
}

static void compile_atom_bracket(compiler_t *comp, px_parse_node_struct_t *pns) {
    if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(build, 0, PX_EMIT_BUILD_LIST);
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_testlist_comp)) {
        px_parse_node_struct_t *pns2 = (px_parse_node_struct_t *)pns->nodes[0];
        if (is_comprehension_list(pns2)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
        } else if (display_has_star(PX_PARSE_NODE_NULL, pns2->nodes, PX_PARSE_NODE_STRUCT_NUM_NODES(pns2))) {
            c_display_with_stars(comp, PX_PARSE_NODE_NULL, pns2->nodes, PX_PARSE_NODE_STRUCT_NUM_NODES(pns2), PX_EMIT_BUILD_LIST);
        } else {
            size_t n = PX_PARSE_NODE_STRUCT_NUM_NODES(pns2);
            // Without stars the length is known, so the items are pushed in order and gathered by
            // a single build.
            for (size_t i = 0; i < n; ++i) {
                compile_node(comp, pns2->nodes[i]);
            }
            EMIT_ARG(build, n, PX_EMIT_BUILD_LIST);
        }
    } else if (is_star(pns->nodes[0])) {
        c_display_with_stars(comp, pns->nodes[0], NULL, 0, PX_EMIT_BUILD_LIST);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(build, 1, PX_EMIT_BUILD_LIST);
    }
}

// dict.update(mapping) on the display's dict, which stays on the stack.
static void c_dict_merge(compiler_t *comp, px_parse_node_t pn_dbl_star) {
    // The copy is used up by the method call, and the result of update is dropped. Merging in
    // source order lets later items replace earlier keys, as in {'k': 1, **m}.
    EMIT(dup_top);
    EMIT_ARG(load_method, PX_QSTR_update, false);
    compile_node(comp, starred_value(pn_dbl_star));
    EMIT_ARG(call_method, 1, 0, 0);
    EMIT(pop_top);
}

// Braces mean a dictionary or a set, and the first item decides. The early returns cover the empty
// display and single items; longer displays and comprehensions come as a dictorsetmaker node.
static void compile_atom_brace(compiler_t *comp, px_parse_node_struct_t *pns) {
    px_parse_node_t pn = pns->nodes[0];
    if (PX_PARSE_NODE_IS_NULL(pn)) {
        EMIT_ARG(build, 0, PX_EMIT_BUILD_MAP);
        return;
    }
    if (is_dbl_star(pn)) {
        EMIT_ARG(build, 0, PX_EMIT_BUILD_MAP);
        c_dict_merge(comp, pn);
        return;
    }
    if (is_star(pn)) {
        c_display_with_stars(comp, pn, NULL, 0, PX_EMIT_BUILD_SET);
        return;
    }
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_dictorsetmaker_item)) {
        // The operand for a map is a size to prepare for, not a number of stack items. The pair is
        // stored after the map has been built.
        EMIT_ARG(build, 1, PX_EMIT_BUILD_MAP);
        compile_node(comp, pn);
        EMIT(store_map);
        return;
    }
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_dictorsetmaker)) {
        px_parse_node_struct_t *pns0 = (px_parse_node_struct_t *)pn;
        px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pns0->nodes[1];
        px_parse_node_t first = pns0->nodes[0];
        // **mapping makes a dict display, *iterable a set display
        bool first_is_pair = PX_PARSE_NODE_IS_STRUCT_KIND(first, PX_RULE_dictorsetmaker_item) || is_dbl_star(first);
        if (PX_PARSE_NODE_STRUCT_KIND(pns1) == PX_RULE_dictorsetmaker_list) {
            px_parse_node_t *nodes;
            size_t n = px_parse_node_extract_list(&pns1->nodes[0], PX_RULE_dictorsetmaker_list2, &nodes);
            for (size_t i = 0; i < n; i++) {
                bool is_key_value = PX_PARSE_NODE_IS_STRUCT_KIND(nodes[i], PX_RULE_dictorsetmaker_item) || is_dbl_star(nodes[i]);
                // The whole list is checked before any item is compiled, so that a display mixing
                // pairs and plain values is reported once as a whole.
                if (first_is_pair && !is_key_value) {
                    compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("expecting key:value for dict"));
                    return;
                }
                if (!first_is_pair && is_key_value) {
                    compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("expecting just a value for set"));
                    return;
                }
            }
            if (!first_is_pair && display_has_star(first, nodes, n)) {
                c_display_with_stars(comp, first, nodes, n, PX_EMIT_BUILD_SET);
                return;
            }
            if (first_is_pair) {
                // The map exists before its items, which are stored one at a time. A set without
                // stars works the other way round: all the values are pushed and the build comes
                // last.
                EMIT_ARG(build, 1 + n, PX_EMIT_BUILD_MAP);
                if (is_dbl_star(first)) {
                    c_dict_merge(comp, first);
                } else {
                    compile_node(comp, first);
                    EMIT(store_map);
                }
            } else {
                compile_node(comp, first);
            }
            for (size_t i = 0; i < n; i++) {
                if (is_dbl_star(nodes[i])) {
                    c_dict_merge(comp, nodes[i]);
                    continue;
                }
                compile_node(comp, nodes[i]);
                if (first_is_pair) {
                    EMIT(store_map);
                }
            }
            if (!first_is_pair) {
                // The first item is not part of the list, hence 1 + n: {a, b, c} has n = 2 and
                // builds from three values.
                EMIT_ARG(build, 1 + n, PX_EMIT_BUILD_SET);
            }
        } else {
            // a comprehension
            if (is_star(first) || is_dbl_star(first)) {
                compile_syntax_error(comp, first, PX_ERROR_TEXT("iterable unpacking cannot be used in comprehension"));
                return;
            }
            // The same node shape serves both comprehensions, and a key-value pair as the element
            // makes it a dictionary.
            compile_comprehension(comp, pns0, first_is_pair ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        }
        return;
    }
    // a set of one
    compile_node(comp, pn);
    // One item without a list around it, as in {x}.
    EMIT_ARG(build, 1, PX_EMIT_BUILD_SET);
}

static void compile_trailer_paren(compiler_t *comp, px_parse_node_struct_t *pns) {
    // A call that does not directly follow an attribute, so there is no self on the stack and no
    // positional argument to add.
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, px_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, PX_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, px_parse_node_struct_t *pns) {
    EMIT_ARG(attr, PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]), PX_EMIT_ATTR_LOAD);
}

// Builds a slice from two or three values. Missing parts before the step are filled with None; a
// missing step gives a slice of two: a[1:] is (1, None), a[::2] is (None, None, 2).
static void compile_subscript(compiler_t *comp, px_parse_node_struct_t *pns) {
    if (PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);  // start
        // With a start, the remainder of the slice hangs in child 1. From here on both forms have
        // the same layout.
        pns = (px_parse_node_struct_t *)pns->nodes[1];
    } else {
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);  // no start
    }

    px_parse_node_t pn = pns->nodes[0];
    if (PX_PARSE_NODE_IS_NULL(pn)) {
        // [?:]
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        EMIT_ARG(build, 2, PX_EMIT_BUILD_SLICE);
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_subscript_3c)) {
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        pn = ((px_parse_node_struct_t *)pn)->nodes[0];
        if (PX_PARSE_NODE_IS_NULL(pn)) {
            // [?::]
            EMIT_ARG(build, 2, PX_EMIT_BUILD_SLICE);
        } else {
            // [?::x]
            compile_node(comp, pn);
            EMIT_ARG(build, 3, PX_EMIT_BUILD_SLICE);
        }
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_subscript_3d)) {
        px_parse_node_struct_t *pns3 = (px_parse_node_struct_t *)pn;
        compile_node(comp, pns3->nodes[0]);
        // The second colon has a node of its own, and its child is null when no step follows.
        px_parse_node_struct_t *pns_slice = (px_parse_node_struct_t *)pns3->nodes[1];
        if (PX_PARSE_NODE_IS_NULL(pns_slice->nodes[0])) {
            // [?:x:]
            EMIT_ARG(build, 2, PX_EMIT_BUILD_SLICE);
        } else {
            // [?:x:x]
            compile_node(comp, pns_slice->nodes[0]);
            EMIT_ARG(build, 3, PX_EMIT_BUILD_SLICE);
        }
    } else {
        // [?:x]
        compile_node(comp, pn);
        EMIT_ARG(build, 2, PX_EMIT_BUILD_SLICE);
    }
}

// Leaves value and key for the store_map that the caller emits. A dictionary comprehension uses
// the same pair for its store.
static void compile_dictorsetmaker_item(compiler_t *comp, px_parse_node_struct_t *pns) {
    // the value first, then the key
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

static void compile_yield_expr(compiler_t *comp, px_parse_node_struct_t *pns) {
    // In the module, a class body or a comprehension there is no generator frame that could be
    // suspended.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        EMIT_ARG(yield, PX_EMIT_YIELD_VALUE);
    } else if (PX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], PX_RULE_yield_arg_from)) {
        // The async flag is set on the scope before its body is compiled, so it can be relied on
        // here.
        if (comp->scope_cur->scope_flags & PX_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (px_parse_node_t)pns, PX_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        pns = (px_parse_node_struct_t *)pns->nodes[0];
        compile_node(comp, pns->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pns->nodes[0]);
        EMIT_ARG(yield, PX_EMIT_YIELD_VALUE);
    }
}

static void compile_const_object(compiler_t *comp, px_parse_node_struct_t *pns) {
    // The parser has already built the object, and the child slot holds the object itself rather
    // than a parse node.
    EMIT_ARG(load_const_obj, (px_obj_t)pns->nodes[0]);
}

// One compile function per rule id 0..58.
static const compile_function_t compile_function[] = {
    compile_generic_all_nodes,  // file_input
    compile_generic_all_nodes,  // file_input_2
    compile_decorated,
    compile_funcdef,
    compile_generic_all_nodes,  // simple_stmt_2
    compile_expr_stmt,
    compile_generic_tuple,  // testlist_star_expr
    compile_del_stmt,
    compile_generic_all_nodes,  // pass_stmt
    compile_break_cont_stmt,  // break_stmt
    compile_break_cont_stmt,  // continue_stmt
    compile_return_stmt,
    compile_yield_stmt,
    compile_raise_stmt,
    compile_import_name,
    compile_import_from,
    compile_global_nonlocal_stmt,  // global_stmt
    compile_global_nonlocal_stmt,  // nonlocal_stmt
    compile_assert_stmt,
    compile_async_stmt,
    compile_if_stmt,
    compile_while_stmt,
    compile_for_stmt,
    compile_try_stmt,
    compile_with_stmt,
    compile_generic_all_nodes,  // suite_block_stmts
    compile_namedexpr,
    compile_test_if_expr,
    compile_lambdef,  // lambdef
    compile_lambdef,  // lambdef_nocond
    compile_or_and_test,  // or_test
    compile_or_and_test,  // and_test
    compile_not_test_2,
    compile_comparison,
    compile_star_expr,
    compile_binary_op,  // expr
    compile_binary_op,  // xor_expr
    compile_binary_op,  // and_expr
    compile_term,  // shift_expr
    compile_term,  // arith_expr
    compile_term,  // term
    compile_factor_2,
    compile_power,
    compile_atom_expr_await,
    compile_atom_expr_normal,
    compile_atom_paren,
    compile_atom_bracket,
    compile_atom_brace,
    compile_trailer_paren,
    compile_trailer_bracket,
    compile_trailer_period,
    compile_generic_tuple,  // subscriptlist
    compile_subscript,  // subscript_2
    compile_subscript,  // subscript_3
    compile_generic_tuple,  // testlist
    compile_dictorsetmaker_item,
    compile_classdef,
    compile_yield_expr,
    compile_const_object,
};
// The rule id is used directly as an index, so a new rule must be inserted at the matching place
// in the table. The assertion catches a wrong number of entries, not a wrong order.
static_assert(PX_ARRAY_SIZE(compile_function) == PX_RULE_const_object + 1, "one compile function per compiled rule");

static void compile_node(compiler_t *comp, px_parse_node_t pn) {
    // Nearly all recursion of the compiler passes through here. Deeply nested source raises an
    // exception, which px_compile_to_raw_code catches to add the position.
    px_cstack_check();
    if (PX_PARSE_NODE_IS_NULL(pn)) {
        // nothing
    } else if (PX_PARSE_NODE_IS_SMALL_INT(pn)) {
        EMIT_ARG(load_const_small_int, PX_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (PX_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = PX_PARSE_NODE_LEAF_ARG(pn);
        switch (PX_PARSE_NODE_LEAF_KIND(pn)) {
            case PX_PARSE_NODE_ID:
                compile_load_id(comp, arg);
                break;
            case PX_PARSE_NODE_STRING:
                EMIT_ARG(load_const_str, arg);
                break;
            default:
                // a NEWLINE token (a blank file or REPL line) emits nothing
                if (arg != PX_TOKEN_NEWLINE) {
                    EMIT_ARG(load_const_tok, (px_token_kind_t)arg);
                }
                break;
        }
    } else {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        EMIT_ARG(set_source_line, pns->source_line);
        // Some nodes carry no line. Keeping the last known one gives a useful position for an
        // exception raised while such a node is compiled.
        if (pns->source_line != 0) {
            comp->cur_line = pns->source_line;
        }
        size_t kind = PX_PARSE_NODE_STRUCT_KIND(pns);
        // The table ends at const_object. Checking the kind first keeps an unexpected rule from
        // indexing past its end.
        if (kind > PX_RULE_const_object) {
            // rules that never reach here as nodes of their own
            compile_syntax_error(comp, pn, PX_ERROR_TEXT("invalid syntax"));
            return;
        }
        compile_function[kind](comp, pns);
    }
}

// ---------------------------------------------------------------------------
// Parameters (scope pass)

static void compile_scope_func_lambda_param(compiler_t *comp, px_parse_node_t pn, size_t pn_name, size_t pn_star, size_t pn_dbl_star) {
    (void)pn_dbl_star;
    if ((comp->scope_cur->scope_flags & PX_SCOPE_FLAG_VARKEYWORDS) != 0) {
        // nothing may follow **kwargs
        compile_syntax_error(comp, pn, PX_ERROR_TEXT("invalid syntax"));
        return;
    }

    qstr param_name = PX_QSTR_NULL;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (PX_PARSE_NODE_IS_ID(pn)) {
        param_name = PX_PARSE_NODE_LEAF_ARG(pn);
        // have_star is cleared before the list is walked, so parameters count as positional until
        // a star appears. For def f(a, *, b) this gives one positional and one keyword-only
        // parameter.
        if (comp->have_star) {
            comp->scope_cur->num_kwonly_args += 1;
        } else {
            comp->scope_cur->num_pos_args += 1;
        }
    } else {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
        if (PX_PARSE_NODE_STRUCT_KIND(pns) == pn_name) {
            param_name = PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
            if (comp->have_star) {
                comp->scope_cur->num_kwonly_args += 1;
            } else {
                comp->scope_cur->num_pos_args += 1;
            }
        } else if (PX_PARSE_NODE_STRUCT_KIND(pns) == pn_star) {
            // Covers both *args and a bare star: the second of either kind is refused.
            if (comp->have_star) {
                compile_syntax_error(comp, pn, PX_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            if (PX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                // a bare *: keyword-only parameters follow
            } else if (PX_PARSE_NODE_IS_ID(pns->nodes[0])) {
                comp->scope_cur->scope_flags |= PX_SCOPE_FLAG_VARARGS;
                param_name = PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
            } else {
                // *name: annotation
                comp->scope_cur->scope_flags |= PX_SCOPE_FLAG_VARARGS;
                px_parse_node_struct_t *pns_tf = (px_parse_node_struct_t *)pns->nodes[0];
                param_name = PX_PARSE_NODE_LEAF_ARG(pns_tf->nodes[0]);
            }
        } else {
            param_name = PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            comp->scope_cur->scope_flags |= PX_SCOPE_FLAG_VARKEYWORDS;
        }
    }

    // A bare star has no name and so takes no entry and no slot.
    if (param_name != PX_QSTR_NULL) {
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, param_name, ID_INFO_KIND_UNDECIDED);
        // A new entry is undecided; any other kind means an earlier parameter has the same name,
        // as nothing else was added to the scope before the parameters.
        if (id_info->kind != ID_INFO_KIND_UNDECIDED) {
            compile_syntax_error(comp, pn, PX_ERROR_TEXT("argument name reused"));
            return;
        }
        id_info->kind = ID_INFO_KIND_LOCAL;
        // The flag later keeps the parameter's slot fixed, and the star flag lets
        // scope_compute_things find *args and move it.
        id_info->flags = param_flag;
    }
}

static void compile_scope_func_param(compiler_t *comp, px_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PX_RULE_typedargslist_name, PX_RULE_typedargslist_star, PX_RULE_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, px_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PX_RULE_varargslist_name, PX_RULE_varargslist_star, PX_RULE_varargslist_dbl_star);
}

// ---------------------------------------------------------------------------
// Scopes

static void compile_scope_comp_iter(compiler_t *comp, px_parse_node_struct_t *pns_comp_for, px_parse_node_t pn_inner_expr, size_t for_depth) {
    // Emits one for clause and everything nested in it. The iterator is on the stack already; each
    // further for clause recurses one level deeper.
    px_cstack_check();
    unsigned l_top = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    px_parse_node_t pn_iter = pns_comp_for->nodes[2];

    // Follows the chain of clauses. An if adds a test and moves on to the next clause, a further
    // for takes over the rest by recursion, and the end of the chain emits the element.
    for (;;) {
        if (PX_PARSE_NODE_IS_NULL(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(yield, PX_EMIT_YIELD_VALUE);
                // The generator gives the element away by yielding it, and what is sent back is
                // discarded.
                EMIT(pop_top);
            } else {
                // the collection lies below the iterator buffers
                EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        } else if (PX_PARSE_NODE_STRUCT_KIND((px_parse_node_struct_t *)pn_iter) == PX_RULE_comp_if) {
            px_parse_node_struct_t *pns_comp_if = (px_parse_node_struct_t *)pn_iter;
            // A failed condition goes back to the iterator of the innermost for clause before it
            // and fetches the next item.
            c_if_cond(comp, pns_comp_if->nodes[0], false, l_top);
            pn_iter = pns_comp_if->nodes[1];
        } else {
            px_parse_node_struct_t *pns_comp_for2 = (px_parse_node_struct_t *)pn_iter;
            compile_node(comp, pns_comp_for2->nodes[1]);
            EMIT_ARG(get_iter, true);
            // Each level adds one four-slot iterator buffer above the collection, so the store
            // depth grows with it: 4 * 0 + 5 = 5 for a single for and 4 * 1 + 5 = 9 for the
            // second.
            compile_scope_comp_iter(comp, pns_comp_for2, pn_inner_expr, for_depth + 1);
            break;
        }
    }

    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// Compiles one scope in one pass and tells whether the pass was complete. The same code runs in
// each pass, so differences between passes lie in the emitter and in the tests of comp->pass.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    // Starting again at zero gives each label the same number in each pass, which lets a later
    // pass use the offsets recorded by an earlier one.
    comp->next_label = 0;
    comp->cur_except_level = 0;
    comp->emit_common.pass = pass;

    if (pass == PX_PASS_CODE_SIZE) {
        // ct_cur_child still holds the count from the stack-size pass of the same scope, which ran
        // just before. So the child table gets its exact size here and is kept through the emit
        // passes.
        size_t n = comp->emit_common.ct_cur_child;
        comp->emit_common.ct_num_children = (uint16_t)n;
        comp->emit_common.children = n ? (px_raw_code_t **)m_malloc0(px_checked_mul(n, sizeof(px_raw_code_t *))) : NULL;
    } else if (pass < PX_PASS_CODE_SIZE) {
        comp->emit_common.children = NULL;
        comp->emit_common.ct_num_children = 0;
    }
    // The index restarts so that each pass meets the nested functions in the same order and fills
    // the same entries. It must come after the count was read above.
    comp->emit_common.ct_cur_child = 0;

    if (pass == PX_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    EMIT_ARG(start_pass, pass, scope);

    // An eval input returns the value of its expression, where a module returns None.
    if (PX_PARSE_NODE_IS_STRUCT_KIND(scope->pn, PX_RULE_eval_input)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)scope->pn;
        compile_node(comp, pns->nodes[0]);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_MODULE) {
        compile_node(comp, scope->pn);
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_FUNCTION) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)scope->pn;
        // parameters first, so that they take the first slots
        if (comp->pass == PX_PASS_SCOPE) {
            // Parameters are entered in the first pass only. A second walk would count them twice
            // and report each one as a reused name.
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], PX_RULE_typedargslist, compile_scope_func_param);
        }
        compile_node(comp, pns->nodes[3]);
        // Falling off the end returns None. The pair is emitted even after an explicit return.
        EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_LAMBDA) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)scope->pn;
        EMIT_ARG(set_source_line, pns->source_line);
        if (comp->pass == PX_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], PX_RULE_varargslist, compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        // a generator lambda returns None, not its expression
        if (scope->scope_flags & PX_SCOPE_FLAG_GENERATOR) {
            EMIT(pop_top);
            EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else if (SCOPE_IS_COMP_LIKE(scope->kind)) {
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)scope->pn;
        px_parse_node_struct_t *pns_comp_for = (px_parse_node_struct_t *)pns->nodes[1];

        // the iterator argument has the empty name, which no user name can be
        qstr qstr_arg = PX_QSTR_;
        if (comp->pass == PX_PASS_SCOPE) {
            scope_find_or_add_id(comp->scope_cur, qstr_arg, ID_INFO_KIND_LOCAL);
            // The iterable or iterator that compile_comprehension passes arrives as this one
            // argument.
            scope->num_pos_args = 1;
        }

        EMIT_ARG(set_source_line, pns->source_line);

        // The collection goes on the stack before the iterator buffer, which is what the depth
        // given to store_comp counts on. A generator expression has no collection.
        if (scope->kind == SCOPE_LIST_COMP) {
            EMIT_ARG(build, 0, PX_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            EMIT_ARG(build, 0, PX_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            EMIT_ARG(build, 0, PX_EMIT_BUILD_SET);
        }

        if (scope->kind == SCOPE_GEN_EXPR) {
            // a four-slot iterator buffer whose first slot is null: the
            // second holds an iterator object
            EMIT(load_null);
            compile_load_id(comp, qstr_arg);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            compile_load_id(comp, qstr_arg);
            EMIT_ARG(get_iter, true);
        }

        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);

        // For the other kinds the finished collection is on top after the loop and is returned. A
        // generator has nothing there and returns None.
        if (scope->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        }
        EMIT(return_value);
    } else {
        // a class body
        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)scope->pn;
        if (comp->pass == PX_PASS_SCOPE) {
            // Registered as a local of the class, so that a method using __class__ or super()
            // finds it in an enclosing scope. Such a use turns it into a cell.
            scope_find_or_add_id(scope, PX_QSTR___class__, ID_INFO_KIND_LOCAL);
        }

        // The class body records the module's __name__ as __module__ and its own name as
        // __qualname__ before the statements of the class run, so these can read or replace both.
        compile_load_id(comp, PX_QSTR___name__);
        compile_store_id(comp, PX_QSTR___module__);
        EMIT_ARG(load_const_str, PX_PARSE_NODE_LEAF_ARG(pns->nodes[0]));
        compile_store_id(comp, PX_QSTR___qualname__);

        compile_node(comp, pns->nodes[2]);

        id_info_t *id = scope_find(scope, PX_QSTR___class__);
        // No method captured __class__, so there is no cell to fill, and the class body returns
        // None to its caller.
        if (id == NULL || id->kind == ID_INFO_KIND_LOCAL) {
            EMIT_ARG(load_const_tok, PX_TOKEN_KW_NONE);
        } else {
            // the cell object itself, for the class builder to fill
            EMIT_LOAD_FAST(PX_QSTR___class__, id->local_num);
        }
        EMIT(return_value);
    }

    // In the emit pass the result is false while the code has not settled, for instance because
    // jump sizes still changed. The caller then runs the pass again.
    bool pass_complete = EMIT(end_pass);

    px_rom_error_text_t emit_err = px_emit_bc_get_error(comp->emit);
    if (emit_err != NULL) {
        compile_syntax_error(comp, scope->pn, emit_err);
        // True ends the caller's repetition; the recorded error stops the compile.
        return true;
    }
    // Tested only after the last emit pass, when the final size is known.
    if (pass == PX_PASS_EMIT && pass_complete && px_emit_bc_overflowed(comp->emit)) {
        compile_error_obj(comp, scope->pn, px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("bytecode overflow")));
    }
    return pass_complete;
}

// Slot numbering after all scope passes.
static void scope_compute_things(scope_t *scope) {
    // *args goes after the other parameters (except **kwargs): the last
    // plain parameter after it takes its place
    if (scope->scope_flags & PX_SCOPE_FLAG_VARARGS) {
        // The search runs from the end. For def f(a, *args, k) the names a, args, k become a, k,
        // args; for def f(*args, j, k) they become k, j, args.
        id_info_t *id_param = NULL;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != NULL) {
                    id_info_t temp = *id_param;
                    *id_param = *id;
                    *id = temp;
                }
                break;
            } else if (id_param == NULL && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }

    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == PX_QSTR___class__) {
            continue;  // a slot only if it became a cell
        }
        // The scope passes are over, so a name that is still an implicit global was found in no
        // enclosing function. In function-like scopes it is now fixed as a global; class and
        // module scopes keep the dynamic lookup.
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // parameters keep their slot even when they become cells
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // Cells other than parameters are numbered after all parameters and plain locals, in a
    // separate loop, so they form a block at the end.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // free variables take the first slots, in the parent's order
    if (scope->parent != NULL) {
        size_t num_free = 0;
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            id_info_t *id = &scope->parent->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < scope->id_info_len; j++) {
                    id_info_t *id2 = &scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        id2->local_num = (uint16_t)num_free;
                        num_free += 1;
                    }
                }
            }
        }
        if (num_free > 0) {
            // Everything else moves up by the number of free variables. With two captured names
            // and one parameter, the cells have slots 0 and 1 and the parameter moves from 0 to 2.
            for (size_t i = 0; i < scope->id_info_len; i++) {
                id_info_t *id = &scope->id_info[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = (uint16_t)(id->local_num + num_free);
                }
            }
            // The cells count as leading positional arguments, so in that example the count goes
            // from 1 to 3.
            scope->num_pos_args = (uint16_t)(scope->num_pos_args + num_free);
            scope->num_locals = (uint16_t)(scope->num_locals + num_free);
        }
    }
}

// Runs the passes over all scopes, fills context with the constant tables and returns the module's
// raw code. The parse tree is used up whether the compile succeeds or raises.
px_raw_code_t *px_compile_to_raw_code(px_parse_tree_t *parse_tree, qstr source_file, bool is_repl, px_module_context_t *context) {
    compiler_t comp_state;
    memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;

    comp->is_repl = is_repl;
    // Zero is a valid label, so the two fields need an explicit mark for "no loop".
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    px_map_init(&comp->emit_common.qstr_map, 1);
    // entry 0 of the qstr table is the source file
    px_emit_common_use_qstr(&comp->emit_common, source_file);
    comp->emit_common.const_obj_list = px_obj_new_list(0, NULL);

    // Becomes the head of the scope list and the only scope without a parent.
    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, PX_EMIT_OPT_NONE);

    comp->emit = emit_bc_new(&comp->emit_common);

    // An exception raised from inside the passes (the native stack limit of
    // a deeply nested program, memory) gets the position being compiled.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        px_obj_t exc = (px_obj_t)nlr.ret_val;
        if (comp->scope_cur != NULL) {
            px_obj_exception_add_traceback(exc, source_file, comp->cur_line, comp->scope_cur->simple_name);
        }
        px_parse_tree_clear(parse_tree);
        nlr_jump(exc);
    }

    // the scope pass; scopes created on the way are appended and visited
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != NULL && comp->compile_error == PX_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, PX_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            id_info_t *id = &s->id_info[i];
            // Done after the scope's own pass, when its assignments are known. The enclosing
            // scopes were finished earlier in the list, so their variables can be searched, and a
            // match becomes a shared cell.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        // Labels restart in each scope, so the largest count serves for one table that is reused
        // by all of them.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }

    // A separate loop after the scope passes of all scopes: a nested function can still turn a
    // parent's local into a cell, and that changes the parent's slots.
    for (scope_t *s = comp->scope_head; s != NULL && comp->compile_error == PX_OBJ_NULL; s = s->next) {
        scope_compute_things(s);
    }

    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != NULL && comp->compile_error == PX_OBJ_NULL; s = s->next) {
        // Each scope goes through its passes before the next begins. The code-size pass depends on
        // the child count left by the stack-size pass directly before it.
        compile_scope(comp, s, PX_PASS_STACK_SIZE);
        if (comp->compile_error == PX_OBJ_NULL) {
            compile_scope(comp, s, PX_PASS_CODE_SIZE);
        }
        int n_emit = 0;
        while (comp->compile_error == PX_OBJ_NULL) {
            if (compile_scope(comp, s, PX_PASS_EMIT)) {
                break;
            }
            // After 64 incomplete passes an error is recorded, and the loop condition then ends
            // the repetition.
            if (++n_emit >= MAX_EMIT_PASSES) {
                compile_error_obj(comp, s->pn, px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("bytecode overflow")));
            }
        }
    }

    nlr_pop();

    if (comp->compile_error != PX_OBJ_NULL) {
        // Used if no line was found so far: the error then points at the start of the scope being
        // compiled.
        compile_error_set_line(comp, comp->scope_cur->pn);
        px_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line, comp->scope_cur->simple_name);
    } else {
        // the module's constant tables: qstrs by index, then the objects
        size_t n_qstr = comp->emit_common.qstr_map.used;
        size_t n_obj;
        px_obj_t *items;
        px_obj_list_get(comp->emit_common.const_obj_list, &n_obj, &items);
        // Names and objects share one block, with the names rounded up to whole object slots so
        // that the objects are aligned. If a name took 2 bytes and an object 8, five names would
        // need (10 + 7) / 8 = 2 slots.
        size_t q_words = (px_checked_mul(n_qstr, sizeof(qstr_short_t)) + sizeof(px_obj_t) - 1) / sizeof(px_obj_t);
        px_obj_t *block = (px_obj_t *)m_malloc0(px_checked_mul(px_checked_add(q_words, n_obj), sizeof(px_obj_t)));
        qstr_short_t *qstr_table = (qstr_short_t *)block;
        px_map_t *map = &comp->emit_common.qstr_map;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (px_map_slot_is_filled(map, i)) {
                // The map stores each name's index as its value. Writing by that index puts the
                // names in the order the bytecode refers to, whatever the hash order is.
                size_t idx = PX_OBJ_SMALL_INT_VALUE(map->table[i].value);
                qstr_table[idx] = (qstr_short_t)PX_OBJ_QSTR_VALUE(map->table[i].key);
            }
        }
        px_obj_t *obj_table = block + q_words;
        for (size_t i = 0; i < n_obj; ++i) {
            obj_table[i] = items[i];
        }
        // The context keeps these pointers for as long as the module's code can run. Both point
        // into the one block, and the first is its start.
        context->constants.qstr_table = qstr_table;
        context->constants.obj_table = obj_table;
    }

    emit_bc_free(comp->emit);
    px_map_deinit(&comp->emit_common.qstr_map);
    px_parse_tree_clear(parse_tree);
    // the raw codes outlive their scopes
    px_raw_code_t *module_rc = module_scope->raw_code;
    for (scope_t *s = module_scope; s != NULL;) {
        // Read before the scope is freed, because the link is part of it.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }

    // The error is raised only now, after the emitter, the map, the tree and the scopes have been
    // released.
    if (comp->compile_error != PX_OBJ_NULL) {
        nlr_jump(comp->compile_error);
    }
    return module_rc;
}

px_obj_t px_compile(px_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    px_module_context_t *context = (px_module_context_t *)m_malloc0(sizeof(px_module_context_t));
    context->module.base.type = &px_type_module;
    // Ties the code to the globals in force at the time of the call. Whoever wants the code to run
    // in another namespace has to switch to it before compiling.
    context->module.globals = px_globals_get();
    px_raw_code_t *rc = px_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    // Wraps the raw code in a callable without running it; calling the result executes the
    // module's code.
    return px_make_function_from_proto_fun(rc, context, NULL);
}
