// Attribute tuples: tuples whose items are also reachable by name, such
// as sys.implementation and os.uname().  Constant ones live in flash.
#include "py/objtuple.h"
#include "py/runtime.h"

// An attribute tuple keeps a pointer to its field names in the word just after its last item, so
// with len 3 the names are found through items[3]. Creation fills the items and that word, and
// printing and attribute lookup read both back, pairing fields[i] with items[i]. The remaining
// operations are the plain tuple ones, so len must count the items without the extra word.
static const qstr_short_t *attrtuple_fields(const px_obj_attrtuple_t *o) {
    return *(const qstr_short_t *const *)&o->items[o->len];
}

// Two fields print as (a=1, b=2). The caller passes the names and items separately, and fields
// must have at least n entries.
void px_obj_attrtuple_print_helper(const px_print_t *print, const qstr_short_t *fields, size_t n, const px_obj_t *items) {
    px_print_str(print, "(");
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            px_print_str(print, ", ");
        }
        px_printf(print, "%q=", (qstr)fields[i]);
        px_obj_print_helper(print, items[i], PRINT_REPR);
    }
    px_print_str(print, ")");
}

static void attrtuple_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_attrtuple_t *o = (const px_obj_attrtuple_t *)PX_OBJ_TO_PTR(o_in);
    px_obj_attrtuple_print_helper(print, attrtuple_fields(o), o->len, o->items);
}

static void attrtuple_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // stores fall through
    }
    const px_obj_attrtuple_t *o = (const px_obj_attrtuple_t *)PX_OBJ_TO_PTR(self_in);
    const qstr_short_t *fields = attrtuple_fields(o);
    for (size_t i = 0; i < o->len; ++i) {
        if (fields[i] == attr) {
            dest[0] = o->items[i];
            return;
        }
    }
    // Reached when no field matched, so a field hides a tuple method of the same name.
    px_obj_tuple_load_method(self_in, attr, dest);
}

// The items are copied but fields is kept by pointer, so the name array must outlive the tuple.
px_obj_t px_obj_new_attrtuple(const qstr_short_t *fields, size_t n, const px_obj_t *items) {
    // n items plus the word that points at the field names
    px_obj_attrtuple_t *o = px_obj_malloc_var(px_obj_attrtuple_t, items, px_obj_t, px_checked_add(n, 1), &px_type_attrtuple);
    o->len = n;
    memcpy(o->items, items, n * sizeof(px_obj_t));
    *(const qstr_short_t **)&o->items[n] = fields;
    return PX_OBJ_FROM_PTR(o);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_attrtuple, PX_QSTR_tuple, PX_TYPE_FLAG_NONE,
    print, attrtuple_print,
    unary_op, px_obj_tuple_unary_op,
    binary_op, px_obj_tuple_binary_op,
    attr, attrtuple_attr,
    subscr, px_obj_tuple_subscr,
    iter, px_obj_tuple_getiter);
