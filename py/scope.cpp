// Scope records and name lookup.

#include "py/scope.h"
#include "py/runtime.h"

// Simple names of the scope kinds that have no name of their own.
static const uint16_t scope_simple_name_table[] = {
    PX_QSTR__lt_module_gt_,
    0,
    PX_QSTR__lt_lambda_gt_,
    PX_QSTR__lt_listcomp_gt_,
    PX_QSTR__lt_dictcomp_gt_,
    PX_QSTR__lt_setcomp_gt_,
    PX_QSTR__lt_genexpr_gt_,
};

// Allocates a scope together with its raw code record and a first table of four names. Parent and
// next stay NULL, so until a parent is set the other functions take the scope for the outermost
// one.
scope_t *scope_new(scope_kind_t kind, px_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new_obj(scope_t);
    // The zeroed record supplies the starting state the code below relies on: no names in use, no
    // parent, all counts 0.
    memset(scope, 0, sizeof(*scope));
    scope->kind = kind;
    scope->pn = pn;
    // Only functions and classes have pn read as a struct node, whose first child is the name
    // leaf. The other kinds index the table, which has no entry for SCOPE_FUNCTION.
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        scope->simple_name = (uint16_t)PX_PARSE_NODE_LEAF_ARG(((px_parse_node_struct_t *)pn)->nodes[0]);
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = px_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = 4;
    scope->id_info = m_new(id_info_t, scope->id_info_alloc);
    return scope;
}

// The table is released by its allocated size, not by the number of names in use. The raw code is
// not freed here.
void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return NULL;
}

// An existing entry comes back unchanged and the requested kind is ignored, so callers must look
// at the kind they get. Adding may move the table, which invalidates pointers to this scope's
// entries obtained earlier.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id_info = scope_find(scope, qst);
    if (id_info != NULL) {
        return id_info;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // The counters are 16 bits wide. Capacity runs 4, 10, 16 and so on up to 65530, where
        // another step of 6 would wrap.
        if (scope->id_info_alloc > 0xffff - 6) {
            px_raise_msg(&px_type_SyntaxError, PX_ERROR_TEXT("too many names in scope"));
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, scope->id_info_alloc + 6);
        scope->id_info_alloc += 6;
    }
    id_info = &scope->id_info[scope->id_info_len++];
    id_info->kind = (uint8_t)kind;
    id_info->flags = 0;
    id_info->local_num = 0;
    id_info->qst = qst;
    return id_info;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != NULL) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Marks the name as free in every scope from `scope` out to the scope that
// binds it, whose local becomes a cell.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    // Starts at the parent because the caller has already marked the scope's own entry, and stops
    // before the outermost scope, whose names are not captured.
    for (scope = scope->parent; scope->parent != NULL; scope = scope->parent) {
        id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_FREE);
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
            return;
        }
        if (id->kind == ID_INFO_KIND_FREE || id->kind == ID_INFO_KIND_CELL) {
            if (id->kind == ID_INFO_KIND_CELL) {
                return;
            }
            // a FREE entry (new or existing) passes the cell through; go on
            continue;
        }
        return;  // cannot happen for valid input
    }
}

// The nearest enclosing entry for the name decides. If h inside g inside f reads x, which only f
// binds, h's entry becomes free, g gains a free entry and f's local becomes a cell. Any other kind
// of entry ends the search and leaves id as it was.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == NULL) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != NULL; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 != NULL) {
            if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
                id->kind = ID_INFO_KIND_FREE;
                scope_close_over_in_parents(scope, id->qst);
            }
            return;
        }
    }
}
