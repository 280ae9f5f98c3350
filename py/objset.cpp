// set and frozenset over the key table px_set_t.

#include "py/runtime.h"
#include "py/objset.h"

// Implements the mutable and the immutable set with one record type and mostly shared functions;
// base.type tells the two apart. Methods reduce the receiver to its native record through
// get_native, or through get_mutable when they change it in place, and then work on the key table
// with px_set_lookup, whose mode decides whether a key is found, added, removed or toggled.
// Operations that yield a new set change a copy or a fresh table, not the receiver. Code that
// walks a table itself must skip two kinds of slot, PX_OBJ_NULL and PX_OBJ_SENTINEL.
static bool is_set_or_frozenset(px_obj_t o) {
    return px_obj_is_type(o, &px_type_set) || px_obj_is_type(o, &px_type_frozenset);
}

// The native set part of a set, a frozenset or an instance of a subclass.
static px_obj_set_t *get_native(px_obj_t o) {
    if (is_set_or_frozenset(o)) {
        return (px_obj_set_t *)PX_OBJ_TO_PTR(o);
    }
    // Not exactly a set or frozenset, so look for a native part inside an instance, trying set
    // before frozenset; an object with neither raises TypeError.
    px_obj_t native = px_obj_cast_to_native_base(o, &px_type_set);
    if (native == PX_OBJ_NULL) {
        native = px_obj_cast_to_native_base(o, &px_type_frozenset);
    }
    if (native == PX_OBJ_NULL) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a set"));
    }
    return (px_obj_set_t *)PX_OBJ_TO_PTR(native);
}

// Only the methods of the mutable type may change a set; a frozenset
// receiving one of them is a type error.
static px_obj_set_t *get_mutable(px_obj_t o) {
    px_obj_set_t *s = get_native(o);
    if (s->base.type == &px_type_frozenset) {
        px_raise_TypeError(PX_ERROR_TEXT("'frozenset' object is immutable"));
    }
    return s;
}

static void set_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_obj_set_t *self = get_native(self_in);
    bool is_frozen = self->base.type == &px_type_frozenset;
    // The empty case needs its own text, since {} would read as a dict; an empty frozenset comes
    // out as frozen followed by set(), that is frozenset().
    if (self->set.used == 0) {
        if (is_frozen) {
            px_print_str(print, "frozen");
        }
        px_print_str(print, "set()");
        return;
    }
    bool first = true;
    if (is_frozen) {
        px_print_str(print, "frozenset(");
    }
    px_print_str(print, "{");
    // used counts keys while alloc counts slots, so the loop runs to alloc and skips slots without
    // a key. The comma depends on first, not on i, because slot 0 may hold nothing.
    for (size_t i = 0; i < self->set.alloc; i++) {
        px_obj_t k = self->set.table[i];
        if (k != PX_OBJ_NULL && k != PX_OBJ_SENTINEL) {
            if (!first) {
                px_print_str(print, ", ");
            }
            first = false;
            px_obj_print_helper(print, k, PRINT_REPR);
        }
    }
    px_print_str(print, "}");
    if (is_frozen) {
        px_print_str(print, ")");
    }
}

static px_obj_set_t *set_new_empty(const px_obj_type_t *type, size_t n) {
    px_obj_set_t *s = px_obj_malloc(px_obj_set_t, type);
    px_set_init(&s->set, n);
    return s;
}

// Adds the items of any iterable, with repeated ones stored once. If the iterable raises midway,
// the items added so far stay. The iterator may live in iter_buf on this stack frame, so it must
// not outlive the call.
static void set_update_from_iter(px_obj_set_t *s, px_obj_t iterable) {
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(iterable, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        px_set_lookup(&s->set, item, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

static px_obj_t set_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 0, 1, false);
    // Filled as a plain set and given the requested type last, so one constructor serves both set
    // and frozenset; without an argument the result is empty.
    px_obj_set_t *s = set_new_empty(&px_type_set, 0);
    if (n_args == 1) {
        set_update_from_iter(s, args[0]);
    }
    s->base.type = type;
    return PX_OBJ_FROM_PTR(s);
}

px_obj_t px_obj_new_set(size_t n_args, px_obj_t *items) {
    // Room for n_args keys is asked for up front; equal items fall together, so used may end up
    // smaller.
    px_obj_set_t *s = set_new_empty(&px_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        px_set_lookup(&s->set, items[i], PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return PX_OBJ_FROM_PTR(s);
}

void px_obj_set_store(px_obj_t self_in, px_obj_t item) {
    px_obj_set_t *self = get_native(self_in);
    px_set_lookup(&self->set, item, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// A copy with the same capacity and the same positions.
static px_obj_set_t *set_copy_as(px_obj_set_t *self, const px_obj_type_t *type) {
    px_obj_set_t *other = px_obj_malloc(px_obj_set_t, type);
    px_set_init(&other->set, self->set.alloc);
    // Set by hand because the keys arrive by memory copy, not through lookups that would count
    // them.
    other->set.used = self->set.used;
    if (self->set.alloc != 0) {  // an empty set has no table at all
        // Copies slot for slot, empty and sentinel slots included, so no key is hashed or compared
        // again. The copy is shallow: both sets hold the same objects.
        memcpy(other->set.table, self->set.table, self->set.alloc * sizeof(px_obj_t));
    }
    return other;
}

static px_obj_t set_copy(px_obj_t self_in) {
    px_obj_set_t *self = get_native(self_in);
    return PX_OBJ_FROM_PTR(set_copy_as(self, self->base.type));
}
static PX_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static px_obj_t set_add(px_obj_t self_in, px_obj_t item) {
    px_obj_set_t *self = get_mutable(self_in);
    px_set_lookup(&self->set, item, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static px_obj_t set_clear(px_obj_t self_in) {
    px_obj_set_t *self = get_mutable(self_in);
    px_set_clear(&self->set);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static px_obj_t set_discard(px_obj_t self_in, px_obj_t item) {
    px_obj_set_t *self = get_mutable(self_in);
    // The result is ignored, so a missing item is no error here, unlike in set_remove.
    px_set_lookup(&self->set, item, PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static px_obj_t set_remove(px_obj_t self_in, px_obj_t item) {
    px_obj_set_t *self = get_mutable(self_in);
    // One lookup both finds and removes; PX_OBJ_NULL means the item was absent, which becomes a
    // KeyError carrying that item.
    if (px_set_lookup(&self->set, item, PX_MAP_LOOKUP_REMOVE_IF_FOUND) == PX_OBJ_NULL) {
        px_raise_type_arg(&px_type_KeyError, item);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static px_obj_t set_pop(px_obj_t self_in) {
    px_obj_set_t *self = get_mutable(self_in);
    px_obj_t obj = px_set_remove_first(&self->set);
    if (obj == PX_OBJ_NULL) {
        px_raise_msg_varg(&px_type_KeyError, PX_ERROR_TEXT("pop from empty %q"), (qstr)PX_QSTR_set);
    }
    return obj;
}
static PX_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static void set_remove_items(px_obj_set_t *self, px_obj_t other) {
    // Removing a set from itself leaves nothing, and clearing it at once avoids changing the table
    // while iterating over it.
    if (PX_OBJ_FROM_PTR(self) == other) {
        px_set_clear(&self->set);
        return;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(other, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        px_set_lookup(&self->set, item, PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// Shared by difference, difference_update and the minus operators. args[0] is the receiver and the
// items of each further argument are removed in turn; with no further argument, difference returns
// a plain copy. With update the receiver itself is the target and the result is None.
static px_obj_t set_diff_int(size_t n_args, const px_obj_t *args, bool update) {
    px_obj_set_t *self = update ? get_mutable(args[0]) : get_native(args[0]);
    px_obj_set_t *target = update ? self : set_copy_as(self, self->base.type);
    for (size_t i = 1; i < n_args; i++) {
        set_remove_items(target, args[i]);
    }
    return update ? px_const_none : PX_OBJ_FROM_PTR(target);
}

static px_obj_t set_difference(size_t n_args, const px_obj_t *args) {
    return set_diff_int(n_args, args, false);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static px_obj_t set_difference_update(size_t n_args, const px_obj_t *args) {
    return set_diff_int(n_args, args, true);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

// Intersection always yields a plain set; in place, the left takes over
// the new table.
static px_obj_t set_intersect_int(px_obj_t self_in, px_obj_t other, bool update) {
    px_obj_set_t *self = update ? get_mutable(self_in) : get_native(self_in);
    // A set intersected with itself is unchanged, so in place there is nothing to do. The copy is
    // made as px_type_set so that this shortcut gives the same type as the long way, even for a
    // frozenset.
    if (self_in == other) {
        return update ? px_const_none : PX_OBJ_FROM_PTR(set_copy_as(self, &px_type_set));
    }
    px_obj_set_t *out = set_new_empty(&px_type_set, 0);
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(other, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        // Walks other and probes self, so other can be any iterable: {1, 2, 3} with [3, 4, 3]
        // gives {3}, the second 3 finding itself already in out. The object kept is the one from
        // other, not the equal key in self.
        if (px_set_lookup(&self->set, item, PX_MAP_LOOKUP) != PX_OBJ_NULL) {
            px_set_lookup(&out->set, item, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (update) {
        // self changes only now, after other has been read to its end, so an exception during the
        // walk leaves self with its old contents.
        px_obj_t *old = self->set.table;
        self->set = out->set;
        // The table now belongs to self; emptying out leaves it with a single owner. The former
        // table of self is kept in old until then, because the assignment above overwrote the last
        // pointer to it here.
        out->set.table = NULL;
        out->set.alloc = 0;
        out->set.used = 0;
        m_free(old);
        return px_const_none;
    }
    return PX_OBJ_FROM_PTR(out);
}

static px_obj_t set_intersect(px_obj_t self_in, px_obj_t other) {
    return set_intersect_int(self_in, other, false);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);

static px_obj_t set_intersect_update(px_obj_t self_in, px_obj_t other) {
    return set_intersect_int(self_in, other, true);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);

static px_obj_t set_isdisjoint(px_obj_t self_in, px_obj_t other) {
    px_obj_set_t *self = get_native(self_in);
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(other, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        // The first shared item settles the answer, so the rest of other is not read; an empty
        // other is disjoint from any set.
        if (px_set_lookup(&self->set, item, PX_MAP_LOOKUP) != PX_OBJ_NULL) {
            return px_const_false;
        }
    }
    return px_const_true;
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

// Subset test; proper asks for differing counts too.  Non-set arguments are
// first made into a temporary set whose table is released afterwards.
static px_obj_t set_issubset_internal(px_obj_t self_in, px_obj_t other_in, bool proper) {
    px_obj_set_t *self;
    bool cleanup_self = false;
    if (is_set_or_frozenset(self_in)) {
        self = (px_obj_set_t *)PX_OBJ_TO_PTR(self_in);
    } else {
        self = (px_obj_set_t *)PX_OBJ_TO_PTR(set_make_new(&px_type_set, 1, 0, &self_in));
        // Remembers that the table was made here: only such a temporary may be cleared at the end,
        // never a set that belongs to the caller.
        cleanup_self = true;
    }
    px_obj_set_t *other;
    bool cleanup_other = false;
    if (is_set_or_frozenset(other_in)) {
        other = (px_obj_set_t *)PX_OBJ_TO_PTR(other_in);
    } else {
        other = (px_obj_set_t *)PX_OBJ_TO_PTR(set_make_new(&px_type_set, 1, 0, &other_in));
        cleanup_other = true;
    }
    px_obj_t out = px_const_true;
    // With equal counts a subset can only be the same set, so it is not a proper one. With
    // differing counts the loop decides: {1} against {1, 2} passes, while {1, 2} against {1} fails
    // at 2.
    if (proper && self->set.used == other->set.used) {
        out = px_const_false;
    } else {
        for (size_t i = 0; i < self->set.alloc; i++) {
            px_obj_t k = self->set.table[i];
            if (k != PX_OBJ_NULL && k != PX_OBJ_SENTINEL) {
                if (px_set_lookup(&other->set, k, PX_MAP_LOOKUP) == PX_OBJ_NULL) {
                    out = px_const_false;
                    break;
                }
            }
        }
    }
    if (cleanup_self) {
        px_set_clear(&self->set);
    }
    if (cleanup_other) {
        px_set_clear(&other->set);
    }
    return out;
}

static px_obj_t set_issubset(px_obj_t self_in, px_obj_t other_in) {
    return set_issubset_internal(self_in, other_in, false);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static px_obj_t set_issuperset(px_obj_t self_in, px_obj_t other_in) {
    return set_issubset_internal(other_in, self_in, false);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static px_obj_t set_equal(px_obj_t self_in, px_obj_t other_in) {
    px_obj_set_t *self = get_native(self_in);
    px_obj_set_t *other = get_native(other_in);
    // Keys are unique within a set, so equal counts plus the subset test prove equality, and
    // unequal counts give the answer without a single lookup.
    if (self->set.used != other->set.used) {
        return px_const_false;
    }
    return set_issubset(self_in, other_in);
}

static void set_symmetric_toggle(px_obj_set_t *self, px_obj_t other) {
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(other, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        // One lookup adds an absent item or removes a present one: {1, 2} toggled with {2, 3}
        // loses 2, gains 3 and ends as {1, 3}.
        px_set_lookup(&self->set, item, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
}

static px_obj_t set_symmetric_difference_update(px_obj_t self_in, px_obj_t other_in) {
    px_obj_set_t *self = get_mutable(self_in);
    set_symmetric_toggle(self, other_in);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static px_obj_t set_symmetric_difference(px_obj_t self_in, px_obj_t other_in) {
    px_obj_set_t *self = get_native(self_in);
    px_obj_set_t *copy = set_copy_as(self, self->base.type);
    set_symmetric_toggle(copy, other_in);
    return PX_OBJ_FROM_PTR(copy);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static px_obj_t set_update(size_t n_args, const px_obj_t *args) {
    px_obj_set_t *self = get_mutable(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        set_update_from_iter(self, args[i]);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static px_obj_t set_union(px_obj_t self_in, px_obj_t other_in) {
    px_obj_set_t *self = get_native(self_in);
    px_obj_set_t *copy = set_copy_as(self, self->base.type);
    set_update_from_iter(copy, other_in);
    return PX_OBJ_FROM_PTR(copy);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static px_obj_t set_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_set_t *self = get_native(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(self->set.used != 0);
        case PX_UNARY_OP_LEN:
            return PX_OBJ_NEW_SMALL_INT(self->set.used);
        case PX_UNARY_OP_HASH:
            // Only an exact frozenset gets a hash. A set answers PX_OBJ_NULL, the same as for an
            // unknown operation, since its contents, and with them any hash, could change later.
            if (px_obj_is_type(self_in, &px_type_frozenset)) {
                // nested frozensets hash recursively
                px_cstack_check();
                // order-independent: a fixed seed plus the hash of every key
                px_uint_t hash = (px_uint_t)(uintptr_t)&px_type_frozenset;
                for (size_t i = 0; i < self->set.alloc; i++) {
                    px_obj_t k = self->set.table[i];
                    if (k != PX_OBJ_NULL && k != PX_OBJ_SENTINEL) {
                        // Addition gives the same sum whatever the slot order, so equal sets with
                        // different table layouts hash alike: a seed S with key hashes 5 and 7
                        // gives S + 12 either way. The sum is unsigned, so overflow simply wraps
                        // around.
                        hash += (px_uint_t)PX_OBJ_SMALL_INT_VALUE(px_unary_op(PX_UNARY_OP_HASH, k));
                    }
                }
                return PX_OBJ_NEW_SMALL_INT(hash);
            }
            return PX_OBJ_NULL;
        default:
            return PX_OBJ_NULL;
    }
}

static px_obj_t set_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    // Membership comes first because its right operand may be an item of any type, whereas the
    // operators below need a set on the right.
    if (op == PX_BINARY_OP_CONTAINS) {
        px_obj_set_t *self = get_native(lhs);
        return px_obj_new_bool(px_set_lookup(&self->set, rhs, PX_MAP_LOOKUP) != PX_OBJ_NULL);
    }
    // Operators are stricter than the methods: {1} | [2] is declined here, while {1}.union([2])
    // accepts any iterable.
    if (!is_set_or_frozenset(rhs)) {
        return PX_OBJ_NULL;
    }
    // Only an exact set is changed in place. For any other left operand the in-place operators
    // return a new object, so a frozenset keeps its contents under |= and the rest.
    bool update = px_obj_is_type(lhs, &px_type_set);
    switch (op) {
        case PX_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case PX_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case PX_BINARY_OP_AND:
            return set_intersect(lhs, rhs);
        case PX_BINARY_OP_SUBTRACT: {
            px_obj_t args[2] = {lhs, rhs};
            return set_diff_int(2, args, false);
        }
        case PX_BINARY_OP_INPLACE_OR:
            if (update) {
                set_update_from_iter(get_native(lhs), rhs);
                return lhs;
            }
            return set_union(lhs, rhs);
        case PX_BINARY_OP_INPLACE_XOR:
            if (update) {
                set_symmetric_toggle(get_native(lhs), rhs);
                return lhs;
            }
            return set_symmetric_difference(lhs, rhs);
        case PX_BINARY_OP_INPLACE_AND:
            if (update) {
                set_intersect_int(lhs, rhs, true);
                return lhs;
            }
            return set_intersect(lhs, rhs);
        case PX_BINARY_OP_INPLACE_SUBTRACT: {
            px_obj_t args[2] = {lhs, rhs};
            if (update) {
                set_diff_int(2, args, true);
                return lhs;
            }
            return set_diff_int(2, args, false);
        }
        case PX_BINARY_OP_LESS:
            return set_issubset_internal(lhs, rhs, true);
        case PX_BINARY_OP_MORE:
            return set_issubset_internal(rhs, lhs, true);
        case PX_BINARY_OP_EQUAL:
            return set_equal(lhs, rhs);
        case PX_BINARY_OP_LESS_EQUAL:
            return set_issubset_internal(lhs, rhs, false);
        case PX_BINARY_OP_MORE_EQUAL:
            return set_issubset_internal(rhs, lhs, false);
        default:
            return PX_OBJ_NULL;
    }
}

static px_obj_t set_contains(px_obj_t self_in, px_obj_t item) {
    return set_binary_op(PX_BINARY_OP_CONTAINS, self_in, item);
}
static PX_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

// Iteration: a polymorphic iterator in the caller's buffer (container, position).
typedef struct _set_it_t {
    px_obj_base_t base;
    // Must follow base directly, as the shared iterator type calls the function it finds in the
    // word after the type.
    px_iternext_fun_t iternext;
    px_obj_set_t *set;
    // Next table slot to look at, not the number of items produced.
    size_t cur;
} set_it_t;

static px_obj_t set_it_iternext(px_obj_t self_in) {
    set_it_t *self = (set_it_t *)PX_OBJ_TO_PTR(self_in);
    px_set_t *set = &self->set->set;
    for (size_t i = self->cur; i < set->alloc; i++) {
        px_obj_t k = set->table[i];
        if (k != PX_OBJ_NULL && k != PX_OBJ_SENTINEL) {
            self->cur = i + 1;
            return k;
        }
    }
    // Parks past the last slot, so a further call ends at once as long as the table has not grown.
    self->cur = set->alloc;
    return PX_OBJ_NULL;
}

// Builds the iterator in the caller's buffer, so nothing is allocated here and the iterator is
// valid only as long as that buffer.
static px_obj_t set_getiter(px_obj_t set_in, px_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(set_it_t) <= sizeof(px_obj_iter_buf_t), "set iterator fits the buffer");
    set_it_t *o = (set_it_t *)iter_buf;
    o->base.type = &px_type_polymorph_iter;
    o->iternext = set_it_iternext;
    o->set = get_native(set_in);
    o->cur = 0;
    return PX_OBJ_FROM_PTR(o);
}

static const px_rom_map_elem_t set_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_add), PX_ROM_PTR(&set_add_obj)},
    {PX_ROM_QSTR(PX_QSTR_clear), PX_ROM_PTR(&set_clear_obj)},
    {PX_ROM_QSTR(PX_QSTR_copy), PX_ROM_PTR(&set_copy_obj)},
    {PX_ROM_QSTR(PX_QSTR_discard), PX_ROM_PTR(&set_discard_obj)},
    {PX_ROM_QSTR(PX_QSTR_difference), PX_ROM_PTR(&set_difference_obj)},
    {PX_ROM_QSTR(PX_QSTR_difference_update), PX_ROM_PTR(&set_difference_update_obj)},
    {PX_ROM_QSTR(PX_QSTR_intersection), PX_ROM_PTR(&set_intersect_obj)},
    {PX_ROM_QSTR(PX_QSTR_intersection_update), PX_ROM_PTR(&set_intersect_update_obj)},
    {PX_ROM_QSTR(PX_QSTR_isdisjoint), PX_ROM_PTR(&set_isdisjoint_obj)},
    {PX_ROM_QSTR(PX_QSTR_issubset), PX_ROM_PTR(&set_issubset_obj)},
    {PX_ROM_QSTR(PX_QSTR_issuperset), PX_ROM_PTR(&set_issuperset_obj)},
    {PX_ROM_QSTR(PX_QSTR_pop), PX_ROM_PTR(&set_pop_obj)},
    {PX_ROM_QSTR(PX_QSTR_remove), PX_ROM_PTR(&set_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_symmetric_difference), PX_ROM_PTR(&set_symmetric_difference_obj)},
    {PX_ROM_QSTR(PX_QSTR_symmetric_difference_update), PX_ROM_PTR(&set_symmetric_difference_update_obj)},
    {PX_ROM_QSTR(PX_QSTR_union), PX_ROM_PTR(&set_union_obj)},
    {PX_ROM_QSTR(PX_QSTR_update), PX_ROM_PTR(&set_update_obj)},
    {PX_ROM_QSTR(PX_QSTR___contains__), PX_ROM_PTR(&set_contains_obj)},
};
static PX_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Lists only methods that leave the receiver unchanged. The function objects are the ones set
// uses; copy, difference, symmetric_difference and union take the result type from the receiver's
// record, so they give a frozenset here.
static const px_rom_map_elem_t frozenset_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_copy), PX_ROM_PTR(&set_copy_obj)},
    {PX_ROM_QSTR(PX_QSTR_difference), PX_ROM_PTR(&set_difference_obj)},
    {PX_ROM_QSTR(PX_QSTR_intersection), PX_ROM_PTR(&set_intersect_obj)},
    {PX_ROM_QSTR(PX_QSTR_isdisjoint), PX_ROM_PTR(&set_isdisjoint_obj)},
    {PX_ROM_QSTR(PX_QSTR_issubset), PX_ROM_PTR(&set_issubset_obj)},
    {PX_ROM_QSTR(PX_QSTR_issuperset), PX_ROM_PTR(&set_issuperset_obj)},
    {PX_ROM_QSTR(PX_QSTR_symmetric_difference), PX_ROM_PTR(&set_symmetric_difference_obj)},
    {PX_ROM_QSTR(PX_QSTR_union), PX_ROM_PTR(&set_union_obj)},
    {PX_ROM_QSTR(PX_QSTR___contains__), PX_ROM_PTR(&set_contains_obj)},
};
static PX_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// Both types use the same slot functions and differ in their flags and method tables; where
// behaviour must differ, the functions check the type themselves.
PX_DEFINE_CONST_OBJ_TYPE(px_type_set, PX_QSTR_set, PX_TYPE_FLAG_NONE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, (px_obj_dict_t *)&set_locals_dict);

PX_DEFINE_CONST_OBJ_TYPE(px_type_frozenset, PX_QSTR_frozenset, PX_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, (px_obj_dict_t *)&frozenset_locals_dict);
