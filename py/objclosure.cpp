// Closures: a function together with the cells it closed over.

#include "py/runtime.h"
#include "py/objfun.h"

// Five slots cover most closure calls without touching the heap.
#define CLOSURE_STACK_ARGS (5)

// Binds captured cells to a function by passing them as leading arguments. px_obj_new_closure
// copies the list of cells into a variable-length object, and closure_call joins those cells with
// the caller's arguments in one array before running the wrapped function. Attribute lookup and
// printing also rely on the wrapped function, so the closure shows that function's name.
static px_obj_t closure_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_closure_t *self = (px_obj_closure_t *)PX_OBJ_TO_PTR(self_in);
    // cells first, then the call's own arguments
    size_t n_total = px_checked_add(px_checked_add(self->n_closed, n_args), px_checked_mul(2, n_kw));
    // A keyword argument takes two slots, its name and its value. With 2 cells, 1 positional and 1
    // keyword argument the total is 2 + 1 + 2 = 5, which still fits the stack array; one more
    // argument moves the call to the heap branch.
    if (n_total <= CLOSURE_STACK_ARGS) {
        px_obj_t args2[CLOSURE_STACK_ARGS];
        memcpy(args2, self->closed, self->n_closed * sizeof(px_obj_t));
        if (n_args + n_kw > 0) {
            memcpy(args2 + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(px_obj_t));
        }
        // The cells count as positional arguments, while n_kw stays a count of pairs.
        return px_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    }
    px_obj_t *args2 = m_new(px_obj_t, n_total);
    memcpy(args2, self->closed, self->n_closed * sizeof(px_obj_t));
    if (n_args + n_kw > 0) {
        memcpy(args2 + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(px_obj_t));
    }
    px_obj_t res = px_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    m_del(px_obj_t, args2, n_total);
    return res;
}

static void closure_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    px_obj_closure_t *self = (px_obj_closure_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_fun_bc_attr(self->fun, attr, dest);
    if (dest[0] == PX_OBJ_NULL && attr == PX_QSTR___name__) {
        dest[0] = PX_OBJ_NEW_QSTR(px_obj_fun_get_name(self->fun));
    }
}

static void closure_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    px_obj_closure_t *self = (px_obj_closure_t *)PX_OBJ_TO_PTR(o);
    px_printf(print, "<closure %q at %p>", px_obj_fun_get_name(self->fun), o);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_closure, PX_QSTR_closure, PX_TYPE_FLAG_BINDS_SELF,
    call, closure_call, attr, closure_attr, print, closure_print);

px_obj_t px_obj_new_closure(px_obj_t fun, size_t n_closed_over, const px_obj_t *closed) {
    px_obj_closure_t *o = px_obj_malloc_var(px_obj_closure_t, closed, px_obj_t, n_closed_over, &px_type_closure);
    o->fun = fun;
    o->n_closed = n_closed_over;
    memcpy(o->closed, closed, n_closed_over * sizeof(px_obj_t));
    return PX_OBJ_FROM_PTR(o);
}
