// dict and OrderedDict over px_map_t, their views and view iterators.

#include "py/runtime.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/sequence.h"

// Implements dict and OrderedDict on top of the shared map. Both types use the same functions; the
// map's is_ordered flag and the object's type pointer tell them apart. Reads resolve their object
// with px_obj_dict_get_native, while mutating methods use get_mutable, which also rejects fixed
// maps. Subscripts, methods and C callers then meet in map lookups whose kind decides whether a
// key is just found, added or removed. Views and iterators hold a reference to the dict and walk
// it with px_dict_iter_next, so they show its current contents.
static_assert(sizeof(px_obj_dict_t) == 16, "dict is one heap block");
static_assert(sizeof(px_obj_dict_view_it_t) <= sizeof(px_obj_iter_buf_t), "view iterator fits an iterator buffer");

static px_obj_t dict_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args);
static px_obj_t dict_update(size_t n_args, const px_obj_t *args, px_map_t *kwargs);

const px_obj_dict_t px_const_empty_dict_obj = {{&px_type_dict}, {1, 1, 1, 0, 0, nullptr}};

// ---------------------------------------------------------------------------
// Helpers

bool px_obj_is_dict_or_ordereddict(px_const_obj_t o) {
    if (!px_obj_is_obj(o)) {
        return false;
    }
    const px_obj_type_t *t = ((const px_obj_base_t *)o)->type;
    // Both dict types are built with dict_make_new, so one slot comparison recognises either.
    // Another type given the same make_new would also pass and must then have the px_obj_dict_t
    // layout.
    return PX_OBJ_TYPE_HAS_SLOT(t, make_new) && PX_OBJ_TYPE_GET_SLOT(t, make_new) == dict_make_new;
}

// Returns the object itself for the two native types, or the native dict inside an instance of a
// subclass. In the second case the result's base.type is dict or OrderedDict and not the subclass,
// which matters to callers that read the type, such as dict_print and px_obj_dict_copy. Anything
// else, small integers included, raises TypeError.
px_obj_dict_t *px_obj_dict_get_native(px_obj_t self_in) {
    if (px_obj_is_dict_or_ordereddict(self_in)) {
        return (px_obj_dict_t *)PX_OBJ_TO_PTR(self_in);
    }
    if (px_obj_is_obj(self_in)) {
        px_obj_t native = px_obj_cast_to_native_base(self_in, &px_type_dict);
        if (native == PX_OBJ_NULL) {
            native = px_obj_cast_to_native_base(self_in, &px_type_ordereddict);
        }
        if (native != PX_OBJ_NULL) {
            return (px_obj_dict_t *)PX_OBJ_TO_PTR(native);
        }
    }
    px_raise_TypeError(PX_ERROR_TEXT("expected a dict"));
}

void px_ensure_not_fixed(const px_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        px_raise_obj(px_obj_new_exception(&px_type_TypeError));
    }
}

// Entry check for methods that change a dict. It runs before any lookup, so a fixed map is refused
// before a slot is added or removed.
static px_obj_dict_t *get_mutable(px_obj_t self_in) {
    px_obj_dict_t *self = px_obj_dict_get_native(self_in);
    px_ensure_not_fixed(self);
    return self;
}

// Walks the filled slots. The caller starts cur at 0 and passes it back unchanged; it holds the
// next slot to examine. At the end cur becomes alloc, so further calls keep returning null unless
// the table grows. The table and its size are read again on each call, so a resize between calls
// does not leave this function on an old table. The returned pointer has no such protection, which
// is why callers copy the key and value out before running other code.
px_map_elem_t *px_dict_iter_next(px_obj_dict_t *dict, size_t *cur) {
    size_t alloc = dict->map.alloc;
    px_map_elem_t *table = dict->map.table;
    for (size_t i = *cur; i < alloc; i++) {
        if (px_map_slot_is_filled(&dict->map, i)) {
            *cur = i + 1;
            return &table[i];
        }
    }
    *cur = alloc;
    return nullptr;
}

// Whether a type is OrderedDict or derives from it (single inheritance
// chain of native types).
static bool type_is_ordered(const px_obj_type_t *type) {
    for (int depth = 0; type != nullptr && depth < 32; depth++) {
        if (type == &px_type_ordereddict) {
            return true;
        }
        // Reaching dict first settles the answer, since OrderedDict has dict as its parent and
        // would have matched earlier in the chain.
        if (type == &px_type_dict || !PX_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const px_obj_base_t *parent = (const px_obj_base_t *)PX_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent == nullptr || parent->type != &px_type_type) {
            return false;  // a tuple of bases: not a native ordered chain
        }
        type = (const px_obj_type_t *)parent;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Creation and the C-level interface

void px_obj_dict_init(px_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &px_type_dict;
    px_map_init(&dict->map, n_args);
}

px_obj_t px_obj_new_dict(size_t n_args) {
    px_obj_dict_t *o = px_obj_malloc(px_obj_dict_t, &px_type_dict);
    px_obj_dict_init(o, n_args);
    return PX_OBJ_FROM_PTR(o);
}

// The type argument only selects between the two native types: a type derived from OrderedDict
// gives an OrderedDict, any other a plain dict. The object is created as a dict and switched while
// still empty, before any entry has been placed by the unordered rules.
static px_obj_dict_t *new_dict_of_type(const px_obj_type_t *type, size_t n) {
    px_obj_dict_t *o = (px_obj_dict_t *)PX_OBJ_TO_PTR(px_obj_new_dict(n));
    if (type_is_ordered(type)) {
        o->base.type = &px_type_ordereddict;
        o->map.is_ordered = 1;
    }
    return o;
}

size_t px_obj_dict_len(px_obj_t self_in) {
    return px_obj_dict_get_native(self_in)->map.used;
}

px_obj_t px_obj_dict_get(px_obj_t self_in, px_obj_t index) {
    px_obj_dict_t *self = px_obj_dict_get_native(self_in);
    px_map_elem_t *elem = px_map_lookup_memo(&self->map, index, PX_MAP_LOOKUP);
    if (elem == nullptr) {
        px_raise_type_arg(&px_type_KeyError, index);
    }
    return elem->value;
}

px_obj_t px_obj_dict_store(px_obj_t self_in, px_obj_t key, px_obj_t value) {
    px_obj_dict_t *self = get_mutable(self_in);
    // A lookup that may add returns the slot for the key, new or existing, so storing a duplicate
    // key replaces its value and keeps one entry.
    px_map_lookup_memo(&self->map, key, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

px_obj_t px_obj_dict_delete(px_obj_t self_in, px_obj_t key) {
    px_obj_dict_t *self = get_mutable(self_in);
    px_map_elem_t *elem = px_map_lookup(&self->map, key, PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        px_raise_type_arg(&px_type_KeyError, key);
    }
    // The removing lookup returns the slot with the old value still in it, which dict_pop relies
    // on. Delete has no use for the value, so it clears the reference.
    elem->value = PX_OBJ_NULL;
    return self_in;
}

px_obj_t px_obj_dict_copy(px_obj_t self_in) {
    px_obj_dict_t *self = px_obj_dict_get_native(self_in);
    // Giving the copy the same table size lets the slots be copied as they stand, with no
    // rehashing. The copy is shallow, so keys and values are shared with the source.
    px_obj_dict_t *other = (px_obj_dict_t *)PX_OBJ_TO_PTR(px_obj_new_dict(self->map.alloc));
    other->base.type = self->base.type;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // A copy of a fixed dict is writable, which lets the | operator fill its result even when the
    // left operand is fixed.
    other->map.is_fixed = 0;
    other->map.is_ordered = self->map.is_ordered;
    if (self->map.alloc != 0) {
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(px_map_elem_t));
    }
    return PX_OBJ_FROM_PTR(other);
}

// ---------------------------------------------------------------------------
// Type slots

static void dict_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    PX_STACK_CHECK();
    px_obj_dict_t *self = px_obj_dict_get_native(self_in);
    bool first = true;
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    if (kind == PRINT_JSON) {
        const px_print_ext_t *ext = PX_PRINT_GET_EXT(print);
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // Outside JSON the contents are printed in repr form whatever kind was asked for, so str()
        // of a dict still shows its strings quoted. Types other than dict get a wrapper, as in
        // OrderedDict({...}).
        kind = PRINT_REPR;
        if (self->base.type != &px_type_dict) {
            px_printf(print, "%q(", (qstr)self->base.type->name);
        }
    }
    // A dict that (indirectly) holds itself prints the inner one as {...}
    // instead of recursing until the stack runs out.
    px_seq_repr_guard_t guard;
    if (kind != PRINT_JSON && !px_seq_repr_enter(PX_OBJ_FROM_PTR(self), &guard)) {
        px_print_str(print, "{...}");
        // The wrapper was opened before the guard was tried, so this early exit has to close it as
        // well.
        if (self->base.type != &px_type_dict) {
            px_print_str(print, ")");
        }
        return;
    }
    px_print_str(print, "{");
    size_t cur = 0;
    px_map_elem_t *next;
    while ((next = px_dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            px_print_str(print, item_separator);
        }
        first = false;
        // Both read before printing: a __repr__ may change the dict.
        px_obj_t key = next->key;
        px_obj_t value = next->value;
        // JSON allows only strings as object keys, so other keys get quotes around their printed
        // form: {1: 2} becomes {"1": 2}. String keys bring their own quotes.
        bool add_quote = kind == PRINT_JSON && !px_obj_is_str(key);
        if (add_quote) {
            px_print_str(print, "\"");
        }
        px_obj_print_helper(print, key, kind);
        if (add_quote) {
            px_print_str(print, "\"");
        }
        px_print_str(print, key_separator);
        px_obj_print_helper(print, value, kind);
    }
    px_print_str(print, "}");
    if (kind != PRINT_JSON) {
        px_seq_repr_leave(&guard);
        if (self->base.type != &px_type_dict) {
            px_print_str(print, ")");
        }
    }
}

static px_obj_t dict_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 0, 1, true);
    px_obj_t dict_out = PX_OBJ_FROM_PTR(new_dict_of_type(type, 0));
    if (n_args > 0 || n_kw > 0) {
        // Prepends the new dict so that dict_update sees the same argument layout as a method
        // call, hence n_args + 1 below. For dict({'a': 1}, b=2) it receives two positional
        // arguments and one keyword pair. Reading args[0] is valid with no positional argument,
        // because the first keyword name is then stored there.
        px_obj_t args2[2] = {dict_out, args[0]};  // args[0] unused when n_args is 0
        px_map_t kwargs;
        px_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        dict_update(n_args + 1, args2, &kwargs);
    }
    return dict_out;
}

static px_obj_t dict_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_dict_t *self = px_obj_dict_get_native(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(self->map.used != 0);
        case PX_UNARY_OP_LEN:
            return PX_OBJ_NEW_SMALL_INT(self->map.used);
        default:
            return PX_OBJ_NULL;
    }
}

static bool dict_equal(px_obj_dict_t *a, px_obj_t rhs_in) {
    PX_STACK_CHECK();
    if (!px_obj_is_obj(rhs_in)) {
        return false;
    }
    const px_obj_type_t *rt = ((px_obj_base_t *)PX_OBJ_TO_PTR(rhs_in))->type;
    // Two OrderedDicts are equal only if their pairs match in the same order, so both are walked
    // in step instead of looking keys up.
    if (a->base.type == &px_type_ordereddict && rt == &px_type_ordereddict) {
        px_obj_dict_t *b = (px_obj_dict_t *)PX_OBJ_TO_PTR(rhs_in);
        if (a->map.used != b->map.used) {
            return false;
        }
        size_t ca = 0;
        size_t cb = 0;
        for (;;) {
            px_map_elem_t *ea = px_dict_iter_next(a, &ca);
            px_map_elem_t *eb = px_dict_iter_next(b, &cb);
            if (ea == nullptr || eb == nullptr) {
                // The sizes matched at the start, but an __eq__ may have changed one dict since.
                // The result is true only if both walks ended together, with both pointers null.
                return ea == eb;
            }
            // read both pairs before calling out: __eq__ may change either
            px_obj_t ka = ea->key, va = ea->value, kb = eb->key, vb = eb->value;
            if (!px_obj_equal(ka, kb) || !px_obj_equal(va, vb)) {
                return false;
            }
        }
    }
    if (rt != &px_type_dict) {
        return false;
    }
    px_obj_dict_t *b = (px_obj_dict_t *)PX_OBJ_TO_PTR(rhs_in);
    // With equal sizes it is enough to find each key of a in b with an equal value; b then has no
    // room for a further key, and no second pass is needed.
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    px_map_elem_t *next;
    while ((next = px_dict_iter_next(a, &cur)) != nullptr) {
        px_obj_t key = next->key;
        px_obj_t value = next->value;
        px_map_elem_t *other = px_map_lookup(&b->map, key, PX_MAP_LOOKUP);
        if (other == nullptr) {
            return false;
        }
        if (!px_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static px_obj_t dict_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    px_obj_dict_t *o = px_obj_dict_get_native(lhs_in);
    switch (op) {
        case PX_BINARY_OP_CONTAINS:
            return px_obj_new_bool(px_map_lookup_memo(&o->map, rhs_in, PX_MAP_LOOKUP) != nullptr);
        case PX_BINARY_OP_EQUAL:
            return px_obj_new_bool(dict_equal(o, rhs_in));
        case PX_BINARY_OP_OR: {
            // The right operand is written into a copy of the left, so neither operand changes and
            // the right side wins on shared keys: {'a': 1} | {'a': 2} gives {'a': 2}.
            px_obj_t args[2] = {px_obj_dict_copy(lhs_in), rhs_in};
            dict_update(2, args, nullptr);
            return args[0];
        }
        case PX_BINARY_OP_INPLACE_OR: {
            // The in-place form changes the left operand itself, so other references to that dict
            // see the new entries.
            px_obj_t args[2] = {lhs_in, rhs_in};
            dict_update(2, args, nullptr);
            return lhs_in;
        }
        default:
            return PX_OBJ_NULL;
    }
}

static px_obj_t dict_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    // One slot serves three operations: a null value deletes, the sentinel reads, and any other
    // value is stored.
    if (value == PX_OBJ_NULL) {
        px_obj_dict_delete(self_in, index);
        return px_const_none;
    }
    if (value == PX_OBJ_SENTINEL) {
        return px_obj_dict_get(self_in, index);
    }
    px_obj_dict_store(self_in, index, value);
    return px_const_none;
}

// ---------------------------------------------------------------------------
// Views and iterators

static px_obj_t dict_view_it_iternext(px_obj_t self_in) {
    px_obj_dict_view_it_t *self = (px_obj_dict_view_it_t *)PX_OBJ_TO_PTR(self_in);
    // The dict is resolved again at each step and only the slot position is kept. Replacing a
    // value during a loop is therefore visible, while an insertion that rebuilds the table can
    // change which keys are still to come.
    px_map_elem_t *next = px_dict_iter_next(px_obj_dict_get_native(self->dict), &self->cur);
    if (next == nullptr) {
        return PX_OBJ_NULL;
    }
    switch (self->kind) {
        case PX_DICT_VIEW_ITEMS: {
            px_obj_t items[2] = {next->key, next->value};
            return px_obj_new_tuple(2, items);
        }
        case PX_DICT_VIEW_KEYS:
            return next->key;
        default:
            return next->value;
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_dict_view_it, PX_QSTR_iterator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, dict_view_it_iternext);

static px_obj_t new_view_iter(px_obj_t dict, px_dict_view_kind_t kind, px_obj_iter_buf_t *iter_buf) {
    // Uses the caller's buffer if there is one and the heap otherwise. An iterator in a buffer is
    // valid only as long as that buffer.
    px_obj_dict_view_it_t *o = iter_buf != nullptr
        ? (px_obj_dict_view_it_t *)iter_buf
        : px_obj_malloc(px_obj_dict_view_it_t, &px_type_dict_view_it);
    // Needed for the buffer case, where no allocator has set the type.
    o->base.type = &px_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t dict_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf) {
    // Called only for its type check, so that a wrong object raises here and not at the first
    // step. The iterator keeps the original object, not the native part.
    px_obj_dict_get_native(self_in);
    return new_view_iter(self_in, PX_DICT_VIEW_KEYS, iter_buf);
}

// Indexed by the view kind, so the order must match the values of px_dict_view_kind_t.
static const qstr view_names[] = {PX_QSTR_dict_items, PX_QSTR_dict_keys, PX_QSTR_dict_values};

static void dict_view_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    PX_STACK_CHECK();
    px_obj_dict_view_t *self = (px_obj_dict_view_t *)PX_OBJ_TO_PTR(self_in);
    px_printf(print, "%q([", view_names[self->kind]);
    px_obj_iter_buf_t iter_buf;
    px_obj_t it = new_view_iter(self->dict, self->kind, &iter_buf);
    px_obj_t x;
    bool first = true;
    while ((x = dict_view_it_iternext(it)) != PX_OBJ_NULL) {
        if (!first) {
            px_print_str(print, ", ");
        }
        first = false;
        px_obj_print_helper(print, x, PRINT_REPR);
    }
    px_print_str(print, "])");
}

static px_obj_t dict_view_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_dict_view_t *self = (px_obj_dict_view_t *)PX_OBJ_TO_PTR(self_in);
    // A values view hashes by its own address. For the other kinds the request goes on to
    // dict_unary_op, which does not support hashing, while length and truth come from the dict for
    // all kinds.
    if (op == PX_UNARY_OP_HASH && self->kind == PX_DICT_VIEW_VALUES) {
        return PX_OBJ_NEW_SMALL_INT((px_uint_t)self_in);
    }
    return dict_unary_op(op, self->dict);
}

static px_obj_t dict_view_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    px_obj_dict_view_t *self = (px_obj_dict_view_t *)PX_OBJ_TO_PTR(lhs_in);
    // Only a keys view can answer membership with a map lookup; the other kinds report the
    // operator as unsupported here.
    if (op == PX_BINARY_OP_CONTAINS && self->kind == PX_DICT_VIEW_KEYS) {
        return dict_binary_op(PX_BINARY_OP_CONTAINS, self->dict, rhs_in);
    }
    return PX_OBJ_NULL;
}

static px_obj_t dict_view_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf) {
    px_obj_dict_view_t *self = (px_obj_dict_view_t *)PX_OBJ_TO_PTR(self_in);
    return new_view_iter(self->dict, self->kind, iter_buf);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_dict_view, PX_QSTR_dict_view, PX_TYPE_FLAG_NONE,
    print, dict_view_print,
    unary_op, dict_view_unary_op,
    binary_op, dict_view_binary_op,
    iter, dict_view_getiter);

// A view stores a reference and no contents, so creating one costs the same for any size and later
// changes to the dict show through it.
static px_obj_t new_view(px_obj_t dict, px_dict_view_kind_t kind) {
    px_obj_dict_get_native(dict);
    px_obj_dict_view_t *o = px_obj_malloc(px_obj_dict_view_t, &px_type_dict_view);
    o->dict = dict;
    o->kind = kind;
    return PX_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Methods

static px_obj_t dict_clear(px_obj_t self_in) {
    px_obj_dict_t *self = get_mutable(self_in);
    px_map_clear(&self->map);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static PX_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, px_obj_dict_copy);

static px_obj_t dict_fromkeys(size_t n_args, const px_obj_t *args) {
    const px_obj_type_t *type = (const px_obj_type_t *)PX_OBJ_TO_PTR(args[0]);
    px_obj_t iterable = args[1];
    px_obj_t value = n_args > 2 ? args[2] : px_const_none;
    px_obj_t len = px_obj_len_maybe(iterable);
    // The length only serves to size the table. An iterable without one, such as a generator,
    // gives 0 and the table grows as keys arrive.
    size_t n = len != PX_OBJ_NULL && px_obj_is_small_int(len) ? (size_t)PX_OBJ_SMALL_INT_VALUE(len) : 0;
    px_obj_dict_t *d;
    px_obj_t d_obj;
    if (type == &px_type_dict || type == &px_type_ordereddict) {
        d = new_dict_of_type(type, 0);
        d_obj = PX_OBJ_FROM_PTR(d);
    } else {
        // a user subclass: an instance of it, filled through its dict part
        d_obj = px_call_function_0(args[0]);
        d = px_obj_dict_get_native(d_obj);
        px_ensure_not_fixed(d);
    }
    // px_map_init sets the map up afresh, so it may run only while no table exists; a subclass
    // constructor may already have added entries. Ordered maps are left alone, as this size is
    // computed for a hash table.
    if (n != 0 && !d->map.is_ordered && d->map.alloc == 0) {
        px_map_init(&d->map, px_map_get_hash_alloc_greater_or_equal_to(n));
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(iterable, &iter_buf);
    px_obj_t key;
    while ((key = px_iternext(iter)) != PX_OBJ_NULL) {
        // Repeated keys land in the same slot, and the entries share one value object, so changing
        // a list given as value shows under all the keys.
        px_map_lookup(&d->map, key, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return d_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static PX_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, PX_ROM_PTR(&dict_fromkeys_fun_obj));

typedef enum { GET, SETDEFAULT, POP } get_kind_t;

// Shared body of get, setdefault and pop, which differ in the lookup kind and in what happens when
// the key is missing. get works on fixed maps, while the other two need a writable one even if the
// key turns out to be present or absent.
static px_obj_t dict_get_helper(size_t n_args, const px_obj_t *args, get_kind_t kind) {
    px_obj_dict_t *self = kind == GET ? px_obj_dict_get_native(args[0]) : get_mutable(args[0]);
    px_map_lookup_kind_t lk = kind == GET ? PX_MAP_LOOKUP
        : kind == SETDEFAULT ? PX_MAP_LOOKUP_ADD_IF_NOT_FOUND : PX_MAP_LOOKUP_REMOVE_IF_FOUND;
    px_map_elem_t *elem = kind == POP ? px_map_lookup(&self->map, args[1], lk) : px_map_lookup_memo(&self->map, args[1], lk);
    px_obj_t value;
    // A null element means the key was not found. An element with a null value is one that
    // setdefault has just added and that still needs its value.
    if (elem == nullptr || elem->value == PX_OBJ_NULL) {
        // Two arguments mean no default was given: pop raises KeyError, while get and setdefault
        // fall back to None.
        if (n_args == 2) {
            if (kind == POP) {
                px_raise_type_arg(&px_type_KeyError, args[1]);
            }
            value = px_const_none;
        } else {
            value = args[2];
        }
        if (kind == SETDEFAULT) {
            // The element is not null here, since the adding lookup returned a slot.
            // setdefault('a', 5) on an empty dict writes 5 into that slot and returns 5.
            elem->value = value;
        }
    } else {
        value = elem->value;
        if (kind == POP) {
            elem->value = PX_OBJ_NULL;
        }
    }
    return value;
}

static px_obj_t dict_get(size_t n_args, const px_obj_t *args) {
    return dict_get_helper(n_args, args, GET);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static px_obj_t dict_setdefault(size_t n_args, const px_obj_t *args) {
    return dict_get_helper(n_args, args, SETDEFAULT);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static px_obj_t dict_pop(size_t n_args, const px_obj_t *args) {
    return dict_get_helper(n_args, args, POP);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static px_obj_t dict_popitem(px_obj_t self_in) {
    px_obj_dict_t *self = get_mutable(self_in);
    if (self->map.used == 0) {
        px_raise_msg_varg(&px_type_KeyError, PX_ERROR_TEXT("pop from empty %q"), PX_QSTR_dict);
    }
    size_t pos;
    if (self->map.is_ordered) {
        // Ordered maps keep their entries packed from slot 0 in insertion order, so the last one
        // added is at used - 1.
        pos = self->map.used - 1;
    } else {
        pos = 0;
        // Takes the first filled slot, whatever the insertion order. The walk leaves pos one past
        // that slot: if slot 2 is the first one filled, pos becomes 3 and is stepped back to 2.
        // The empty check above guarantees that a slot is found, so pos cannot drop below 0.
        px_dict_iter_next(self, &pos);
        pos--;
    }
    px_map_elem_t *elem = &self->map.table[pos];
    // The pair is copied out before its slot is overwritten below.
    px_obj_t items[2] = {elem->key, elem->value};
    self->map.used--;
    elem->key = PX_OBJ_SENTINEL;
    elem->value = PX_OBJ_NULL;
    return px_obj_new_tuple(2, items);
}
static PX_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static px_obj_t dict_move_to_end(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // This check is needed because plain dict shares the method table and so exposes the method
    // too. It looks at the native part, which lets instances of OrderedDict subclasses through.
    if (px_obj_dict_get_native(pos_args[0])->base.type != &px_type_ordereddict) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("expected %q"), PX_QSTR_OrderedDict);
    }
    static const px_arg_t allowed[] = {
        {PX_QSTR_key, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_last, PX_ARG_BOOL, {.u_bool = true}},
    };
    px_arg_val_t vals[2];
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed, vals);
    px_obj_dict_t *self = get_mutable(pos_args[0]);
    px_map_t *map = &self->map;
    px_map_elem_t *elem = px_map_lookup(map, vals[0].u_obj, PX_MAP_LOOKUP);
    if (elem == nullptr) {
        px_raise_type_arg(&px_type_KeyError, vals[0].u_obj);
    }
    size_t i = elem - map->table;
    // Saved first, because the shift below overwrites this entry.
    px_map_elem_t moved = *elem;
    if (vals[1].u_bool) {
        // Closes the gap by moving the later entries down one place. With entries a, b, c, d and i
        // = 1, two entries move and the result is a, c, d, b. If the key is already last, nothing
        // moves.
        memmove(&map->table[i], &map->table[i + 1], (map->used - 1 - i) * sizeof(px_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // Moves the i earlier entries up one place. With a, b, c, d and i = 2 the result is c, a,
        // b, d.
        memmove(&map->table[1], &map->table[0], i * sizeof(px_map_elem_t));
        map->table[0] = moved;
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

// Adds the pairs of other (a dict, or an iterable of two-item iterables).
static void update_from(px_obj_t self_in, px_obj_dict_t *self, px_obj_t other) {
    if (px_obj_is_dict_or_ordereddict(other)) {
        // Updating a dict from itself changes nothing, and returning here avoids adding to the map
        // that is being walked.
        if (other == self_in) {
            return;
        }
        px_obj_dict_t *src = (px_obj_dict_t *)PX_OBJ_TO_PTR(other);
        size_t cur = 0;
        px_map_elem_t *elem;
        while ((elem = px_dict_iter_next(src, &cur)) != nullptr) {
            // Copied out first, because the insertion may run a key's __eq__, which could change
            // the source dict.
            px_obj_t key = elem->key;
            px_obj_t value = elem->value;
            px_map_lookup(&self->map, key, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        }
        return;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(other, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        px_obj_iter_buf_t inner_buf;
        px_obj_t inner = px_getiter(item, &inner_buf);
        px_obj_t key = px_iternext(inner);
        // The second step is taken only if the first gave a key, so an exhausted iterator is not
        // advanced again.
        px_obj_t value = key == PX_OBJ_NULL ? PX_OBJ_NULL : px_iternext(inner);
        // Accepts exactly two elements. The string 'ab' counts as the pair 'a', 'b', while ('a',)
        // and ('a', 1, 2) raise. Pairs stored before the bad item stay in the dict.
        if (value == PX_OBJ_NULL || px_iternext(inner) != PX_OBJ_NULL) {
            px_raise_ValueError(PX_ERROR_TEXT("dict update sequence has wrong length"));
        }
        px_map_lookup(&self->map, key, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

static px_obj_t dict_update(size_t n_args, const px_obj_t *args, px_map_t *kwargs) {
    px_obj_dict_t *self = get_mutable(args[0]);
    px_arg_check_num(n_args, kwargs == nullptr ? 0 : kwargs->used, 1, 2, true);
    if (n_args == 2) {
        update_from(args[0], self, args[1]);
    }
    // The | operators pass no keyword map. Keywords are applied last, so they win over the
    // positional argument: update({'a': 1}, a=2) leaves a as 2.
    if (kwargs != nullptr) {
        // Runs over the allocated slots and not the used count, since a map can have empty slots
        // between filled ones.
        for (size_t i = 0; i < kwargs->alloc; i++) {
            if (px_map_slot_is_filled(kwargs, i)) {
                px_obj_t key = kwargs->table[i].key;
                px_obj_t value = kwargs->table[i].value;
                px_map_lookup(&self->map, key, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

static px_obj_t dict_keys(px_obj_t self_in) {
    return new_view(self_in, PX_DICT_VIEW_KEYS);
}
static PX_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static px_obj_t dict_values(px_obj_t self_in) {
    return new_view(self_in, PX_DICT_VIEW_VALUES);
}
static PX_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static px_obj_t dict_items(px_obj_t self_in) {
    return new_view(self_in, PX_DICT_VIEW_ITEMS);
}
static PX_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static px_obj_t dict_getitem(px_obj_t self_in, px_obj_t key) {
    return px_obj_dict_get(self_in, key);
}
static PX_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);

// The C function returns the dict so that calls can be chained, but the Python method must return
// None.
static px_obj_t dict_setitem(px_obj_t self_in, px_obj_t key, px_obj_t value) {
    px_obj_dict_store(self_in, key, value);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);

static px_obj_t dict_delitem(px_obj_t self_in, px_obj_t key) {
    px_obj_dict_delete(self_in, key);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

// One table serves both types, so a method added here appears on dict and OrderedDict alike.
static const px_rom_map_elem_t dict_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_clear), PX_ROM_PTR(&dict_clear_obj)},
    {PX_ROM_QSTR(PX_QSTR_copy), PX_ROM_PTR(&dict_copy_obj)},
    {PX_ROM_QSTR(PX_QSTR_fromkeys), PX_ROM_PTR(&dict_fromkeys_obj)},
    {PX_ROM_QSTR(PX_QSTR_get), PX_ROM_PTR(&dict_get_obj)},
    {PX_ROM_QSTR(PX_QSTR_items), PX_ROM_PTR(&dict_items_obj)},
    {PX_ROM_QSTR(PX_QSTR_keys), PX_ROM_PTR(&dict_keys_obj)},
    {PX_ROM_QSTR(PX_QSTR_move_to_end), PX_ROM_PTR(&dict_move_to_end_obj)},
    {PX_ROM_QSTR(PX_QSTR_pop), PX_ROM_PTR(&dict_pop_obj)},
    {PX_ROM_QSTR(PX_QSTR_popitem), PX_ROM_PTR(&dict_popitem_obj)},
    {PX_ROM_QSTR(PX_QSTR_setdefault), PX_ROM_PTR(&dict_setdefault_obj)},
    {PX_ROM_QSTR(PX_QSTR_update), PX_ROM_PTR(&dict_update_obj)},
    {PX_ROM_QSTR(PX_QSTR_values), PX_ROM_PTR(&dict_values_obj)},
    {PX_ROM_QSTR(PX_QSTR___getitem__), PX_ROM_PTR(&dict_getitem_obj)},
    {PX_ROM_QSTR(PX_QSTR___setitem__), PX_ROM_PTR(&dict_setitem_obj)},
    {PX_ROM_QSTR(PX_QSTR___delitem__), PX_ROM_PTR(&dict_delitem_obj)},
};
static PX_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_dict, PX_QSTR_dict, PX_TYPE_FLAG_JSON_PRINTABLE,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    locals_dict, (px_obj_dict_t *)&dict_locals_dict);

// Shares its slots with dict; the type passed to dict_make_new is what makes the new object
// ordered. The parent entry makes OrderedDict a subclass of dict, and type_is_ordered follows such
// links when it checks derived types.
PX_DEFINE_CONST_OBJ_TYPE(px_type_ordereddict, PX_QSTR_OrderedDict, PX_TYPE_FLAG_JSON_PRINTABLE,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    parent, &px_type_dict,
    locals_dict, (px_obj_dict_t *)&dict_locals_dict);
