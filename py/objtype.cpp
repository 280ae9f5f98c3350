// Classes and instances: type and object, class creation, the hierarchy
// search, the instance slots that reach Python special methods, native
// bases, super, and the subclass tests.

#include <cassert>
#include <cstddef>
#include <cstring>
#include "py/runtime.h"
#include "py/objtype.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/builtin.h"
#include "py/objnamedtuple.h"
#include "py/objgenericalias.h"

// One search through a class hierarchy.
typedef struct _class_lookup_data_t {
    px_obj_t obj;        // the instance, or for a class lookup the class it started on, or null
    qstr attr;
    size_t slot_offset;  // non-zero: report a native type that implements this slot
    // Two entries, the member and its self, which must be null before class_lookup starts. A
    // search that finds nothing leaves them so, and PX_OBJ_SENTINEL in the first means that a
    // native type answers through the slot asked for.
    px_obj_t *dest;
    // When set, obj is the class the attribute was asked on and a found member is bound for class
    // access; otherwise obj is an instance or null.
    bool is_type;
} class_lookup_data_t;

// The offset, within a type record, of the byte that holds the slot's index. That byte is zero
// when the type lacks the slot, which is what class_lookup tests.
#define SLOT_OFFSET(f) PX_OBJ_TYPE_OFFSETOF_SLOT(f)

static inline px_obj_instance_t *as_instance(px_obj_t o) {
    // Nothing is checked here: the caller must know that the type has PX_TYPE_FLAG_INSTANCE_TYPE.
    // For a class with PX_TYPE_FLAG_NO_MEMBERS only the type pointer may be read through the
    // result, since slot values begin at the next word.
    return (px_obj_instance_t *)PX_OBJ_TO_PTR(o);
}

// The attribute table of an instance.  Assigning a dict to an instance's
// __dict__ makes that dict the table from then on (attributes set on the
// instance land in it, its entries are the instance's attributes): the
// instance's own table is then left empty and fixed, and points at the
// dict.  Code reading the own table directly sees no attributes and takes
// the general path, which comes here.
static inline px_map_t *instance_members(px_obj_instance_t *self) {
    // The fixed flag doubles as the mark of an assigned __dict__; table then holds the dict object
    // and not map entries. Instances of a class without a table have no members field, so callers
    // test PX_TYPE_FLAG_NO_MEMBERS before coming here.
    if (PX_UNLIKELY(self->members.is_fixed)) {
        return px_obj_dict_get_map(PX_OBJ_FROM_PTR(self->members.table));
    }
    return &self->members;
}

static void instance_set_dict(px_obj_instance_t *self, px_obj_t d) {
    // The check comes before the first change, so a refused value leaves the instance's attributes
    // as they were.
    if (!px_obj_is_dict_or_ordereddict(d)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("__dict__ must be set to a dictionary, not a '%s'"), px_obj_get_type_str(d));
    }
    self->members.table = (px_map_elem_t *)PX_OBJ_TO_PTR(d);
    // With alloc and used at zero, code that probes the own table directly finds no entry to read;
    // the table pointer no longer leads to map entries.
    self->members.alloc = 0;
    self->members.used = 0;
    self->members.all_keys_are_qstrs = 0;
    self->members.is_ordered = 0;
    self->members.is_fixed = 1;
}

// Stores (value non-null) or deletes an attribute in the instance's table;
// false when there was nothing to delete.
static bool instance_store(px_obj_instance_t *self, qstr attr, px_obj_t value) {
    // __dict__ is not stored as an ordinary entry; it replaces or resets the whole table. Deleting
    // it only detaches a dict assigned earlier, whose own contents stay as they are.
    if (attr == PX_QSTR___dict__) {
        if (value == PX_OBJ_NULL) {
            px_map_init(&self->members, 0);  // deleted: a fresh, empty table
        } else {
            instance_set_dict(self, value);
        }
        return true;
    }
    px_map_t *members = instance_members(self);
    if (value != PX_OBJ_NULL) {
        px_map_lookup(members, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        return true;
    }
    return px_map_lookup(members, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP_REMOVE_IF_FOUND) != NULL;
}

static PX_NORETURN void raise_native_not_inited(void) {
    px_raise_TypeError(PX_ERROR_TEXT("Call super().__init__() before accessing native object."));
}

// The native part of an instance whose class has a native base.
static px_obj_t native_part(px_obj_t self_in) {
    // subobj[0] exists only where the class has a native base, so callers establish that first,
    // through native_base_of or a PX_OBJ_SENTINEL answer from a lookup. Until construction it
    // holds the address of the wrapper object, so one pointer comparison detects that state.
    px_obj_t native = as_instance(self_in)->subobj[0];
    if (native == PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj)) {
        raise_native_not_inited();
    }
    return native;
}

void px_obj_assert_native_inited(px_obj_t native_obj) {
    if (native_obj == PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj)) {
        raise_native_not_inited();
    }
}

// The classes still to visit in a depth-first, left-to-right walk of a class
// graph.  The walks are loops, not recursion: a chain of thousands of classes
// made at run time must not exhaust the native stack.  The first pending
// bases sit in the record itself; more move to a heap block, which the
// native stack keeps alive while the walk lasts (the classes in it stay
// reachable from the class the walk started on).
// 16: wider or deeper multiple inheritance is rare in hand-written classes.
#define BASE_WALK_INLINE (16)
// items points at inline_items until more than 16 bases are pending, then at a heap block. Because
// the pointer can lead into the record itself, a base_walk_t must not be copied or moved once it
// is initialised.
typedef struct _base_walk_t {
    const px_obj_type_t **items;
    size_t len;
    size_t alloc;
    const px_obj_type_t *inline_items[BASE_WALK_INLINE];
} base_walk_t;

static inline void base_walk_init(base_walk_t *w) {
    w->items = w->inline_items;
    w->len = 0;
    w->alloc = BASE_WALK_INLINE;
}

// A class already next in line is not scheduled twice: visiting it again
// right after its own subtree finds nothing new.  This keeps a chain that
// adds the same mixin at every level, A = type("A", (A, M), {}), at one
// pending entry.
static void base_walk_push(base_walk_t *w, const px_obj_type_t *type) {
    if (w->len > 0 && w->items[w->len - 1] == type) {
        return;
    }
    if (w->len == w->alloc) {
        size_t new_alloc = px_checked_mul(w->alloc, 2);
        // The pending entries are copied before items is switched over, and inline_items is not
        // used again in this walk. The first growth goes from 16 to 32 entries.
        const px_obj_type_t **grown = m_new(const px_obj_type_t *, new_alloc);
        memcpy(grown, w->items, w->len * sizeof(*grown));
        w->items = grown;  // an outgrown heap block is left to the collector
        w->alloc = new_alloc;
    }
    w->items[w->len++] = type;
}

static inline const px_obj_type_t *base_walk_pop(base_walk_t *w) {
    return w->len == 0 ? NULL : w->items[--w->len];
}

// The class to visit after type: its first base, with the other bases
// scheduled after it; or, for a class without bases, the next pending
// class; null when the walk is over.  With skip_object, object is never
// visited through a base.
static const px_obj_type_t *base_walk_next(base_walk_t *w, const px_obj_type_t *type, bool skip_object) {
    const px_obj_type_t *next = NULL;
    if (PX_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = PX_OBJ_TYPE_GET_SLOT(type, parent);
        // The parent slot holds either one type, for single inheritance, or a tuple of types. Both
        // are objects, so their own type tells them apart.
        if (parent != NULL && px_obj_is_type(parent, &px_type_tuple)) {
            size_t n;
            px_obj_t *items;
            px_obj_tuple_get(PX_OBJ_FROM_PTR(parent), &n, &items);
            // The bases are pushed from the last to the second, so that the second is popped
            // first. For bases (A, B, C) this pushes C, then B, and returns A; once A's ancestors
            // are done, B is popped and later C.
            for (size_t i = n; i-- > 1;) {
                const px_obj_type_t *b = (const px_obj_type_t *)PX_OBJ_TO_PTR(items[i]);
                if (!(skip_object && b == &px_type_object)) {
                    base_walk_push(w, b);
                }
            }
            if (n > 0) {
                next = (const px_obj_type_t *)PX_OBJ_TO_PTR(items[0]);
            }
        } else {
            next = (const px_obj_type_t *)parent;
        }
    }
    // A skipped object base ends this branch just as a missing base does, so the walk goes on with
    // the pending classes instead of stopping.
    if (next == NULL || (skip_object && next == &px_type_object)) {
        next = base_walk_pop(w);
    }
    return next;
}

// Number of distinct native bases below a class; the last found in *last.
static size_t instance_count_native_bases(const px_obj_type_t *type, const px_obj_type_t **last) {
    // The caller sets *last to null first. It is both the result and the memory of the previous
    // native base, which is how one native type reached along two paths counts once.
    base_walk_t walk;
    base_walk_init(&walk);
    size_t count = 0;
    while (type != NULL) {
        if (type == &px_type_object) {
            type = base_walk_pop(&walk);
        } else if (!(type->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
            if (*last != type) {  // the same native base reached again is a diamond
                *last = type;
                count++;
            }
            // The walk does not enter a native type's own parents, so the base reported is the one
            // the user class names, for instance OrderedDict and not dict.
            type = base_walk_pop(&walk);
        } else {
            type = base_walk_next(&walk, type, true);
        }
    }
    return count;
}

static const px_obj_type_t *native_base_of(const px_obj_type_t *type) {
    const px_obj_type_t *native = NULL;
    // type_new refuses classes with more than one native base, so the last one found is the only
    // one. Null means that instances have no native part. Asked about a native type other than
    // object, this returns the type itself.
    instance_count_native_bases(type, &native);
    return native;
}

// The str or bytes part of an instance of a str or bytes subclass, or null
// for anything else (also while the part is not constructed yet).
px_obj_t px_obj_instance_str_part_maybe(px_obj_t o) {
    // The flag test has to come first, because subobj exists only in instances of user classes.
    if (!px_obj_is_obj(o) || !(px_obj_get_type(o)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        return PX_OBJ_NULL;
    }
    if (native_base_of(px_obj_get_type(o)) == NULL) {
        return PX_OBJ_NULL;
    }
    // Read directly and not through native_part, which would raise for a part that is still the
    // placeholder; this query answers null instead.
    px_obj_t native = as_instance(o)->subobj[0];
    if (native == PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj) || !px_obj_is_str_or_bytes(native)) {
        return PX_OBJ_NULL;
    }
    return native;
}

// Depth-first, left-to-right search; object is searched only when the
// search starts at it.
static void class_lookup(class_lookup_data_t *lookup, const px_obj_type_t *type) {
    px_obj_t *dest = lookup->dest;
    base_walk_t walk;
    base_walk_init(&walk);
    for (;;) {
        bool is_native = !(type->flags & PX_TYPE_FLAG_INSTANCE_TYPE);
        // The slot test comes before the table search, so a native type that implements the
        // operation through a slot answers with the sentinel even when its table also has the
        // name.
        if (lookup->slot_offset != 0 && is_native) {
            uint8_t idx = *((const uint8_t *)type + lookup->slot_offset);
            // For iter the index alone does not settle the matter: either of the two flags also
            // marks a type that can be iterated.
            if (idx != 0 || (lookup->slot_offset == SLOT_OFFSET(iter)
                && (type->flags & (PX_TYPE_FLAG_ITER_IS_ITERNEXT | PX_TYPE_FLAG_ITER_IS_CUSTOM)))) {
                dest[0] = PX_OBJ_SENTINEL;
                return;
            }
        }
        if (PX_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            px_map_t *map = &PX_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            px_map_elem_t *elem = px_map_lookup(map, PX_OBJ_NEW_QSTR(lookup->attr), PX_MAP_LOOKUP);
            if (elem != NULL) {
                if (lookup->is_type) {
                    // Binding is done against the class the search started on, not the one holding
                    // the entry, so an inherited member sees the derived class. Native methods are
                    // the exception below.
                    const px_obj_type_t *org_type = (const px_obj_type_t *)PX_OBJ_TO_PTR(lookup->obj);
                    px_obj_t v = elem->value;
                    if (is_native && type != &px_type_object && px_obj_is_obj(v)
                        && (((px_obj_base_t *)PX_OBJ_TO_PTR(v))->type->flags & PX_TYPE_FLAG_BUILTIN_FUNCTION)) {
                        // a native method fetched through a subclass checks (and
                        // casts) its self argument against the native type
                        org_type = type;
                    }
                    px_convert_member_lookup(PX_OBJ_NULL, org_type, v, dest);
                } else if (px_obj_is_type(elem->value, &px_type_property)) {
                    // A property is handed back as it is, with a null self. The caller runs its
                    // getter, setter or deleter, since only the caller knows which operation is
                    // under way.
                    dest[0] = elem->value;
                } else {
                    px_obj_t self = lookup->obj;
                    if (self != PX_OBJ_NULL && is_native && type != &px_type_object
                        && (px_obj_get_type(self)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
                        // a native method works on the native part, never on
                        // the instance record
                        self = native_part(self);
                    }
                    px_convert_member_lookup(self, type, elem->value, dest);
                }
                return;
            }
        }
        if (is_native && lookup->is_type && px_namedtuple_type_attr(type, lookup->attr, dest)) {
            if (dest[1] != PX_OBJ_NULL) {
                dest[1] = lookup->obj;  // _make: a class method of the class asked
            }
            return;
        }
        if (lookup->obj != PX_OBJ_NULL && !lookup->is_type && is_native && type != &px_type_object
            && (px_obj_get_type(lookup->obj)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
            // A native base may offer attributes that its table does not hold, so the native part
            // itself is asked as well. A miss leaves dest null and the walk goes on with the other
            // bases. While the part is still the placeholder, native_part raises.
            px_load_method_maybe(native_part(lookup->obj), lookup->attr, dest);
            if (dest[0] != PX_OBJ_NULL) {
                return;
            }
        }
        type = base_walk_next(&walk, type, true);
        if (type == NULL) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The class-chain cache

uint32_t px_type_epoch;
// Remembers the answers of earlier walks, keyed by type and attribute. Each entry carries the
// epoch it was computed under, and one from an older epoch no longer counts, so a change to a
// class need not clear the table.
px_type_cache_entry_t px_type_cache[PX_TYPE_CACHE_SIZE];
static_assert((PX_TYPE_CACHE_SIZE & (PX_TYPE_CACHE_SIZE - 1)) == 0, "cache size is a power of two");

// The walk class_lookup makes for an instance, as long as it meets only
// user classes (object is never visited through a base).  A native base
// brings native parts and slots into the answer: those chains are marked
// for the general lookup.
//
// A built-in type's methods sit in its own constant table, which never
// changes: a method found there for a type outside the heap (and without
// an attr slot, which would answer first) binds self as px_load_method
// would bind it.
static uint8_t native_cache_fill(const px_obj_type_t *type, qstr attr, px_obj_t *value) {
    // PX_TYPE_CACHE_NATIVE alone is returned whenever one of the conditions here fails, and it
    // sends the caller to the general lookup. Types on the heap are excluded, and the test of
    // is_fixed below demands a table that cannot change.
    if (gc_ptr_on_heap(type) || PX_OBJ_TYPE_HAS_SLOT(type, attr) || !PX_OBJ_TYPE_HAS_SLOT(type, locals_dict)
        || attr == PX_QSTR___class__ || attr == PX_QSTR___next__) {
        return PX_TYPE_CACHE_NATIVE;
    }
    px_map_t *map = &PX_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    if (!map->is_fixed) {
        return PX_TYPE_CACHE_NATIVE;
    }
    px_map_elem_t *elem = px_map_lookup(map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
    // A value that is not an object with a header, such as a small int, has no type pointer, so
    // the flags below could not be read from it.
    if (elem == NULL || !px_obj_is_obj(elem->value)) {
        return PX_TYPE_CACHE_NATIVE;
    }
    uint16_t vflags = ((px_obj_base_t *)PX_OBJ_TO_PTR(elem->value))->type->flags;
    // Both flags are required: the member must bind self and be a built-in function. With only one
    // of them set, the general lookup decides.
    if ((vflags & (PX_TYPE_FLAG_BINDS_SELF | PX_TYPE_FLAG_BUILTIN_FUNCTION))
        != (PX_TYPE_FLAG_BINDS_SELF | PX_TYPE_FLAG_BUILTIN_FUNCTION)) {
        return PX_TYPE_CACHE_NATIVE;
    }
    *value = elem->value;
    return PX_TYPE_CACHE_NATIVE | PX_TYPE_CACHE_BUILTIN_METHOD;
}

const px_type_cache_entry_t *px_type_cache_fill(const px_obj_type_t *type, qstr attr) {
    // taken first: a key's __eq__ run by the probes may change a class,
    // and the entry must then be stale at once
    uint32_t epoch = px_type_epoch;
    px_obj_t value = PX_OBJ_NULL;
    // Kind zero covers two cases. With a null value, the name is known to be missing from the
    // whole chain, which is an answer worth keeping too; with a value, the caller does the
    // binding.
    uint8_t kind = 0;
    base_walk_t walk;
    base_walk_init(&walk);
    if (!(type->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        kind = native_cache_fill(type, attr, &value);
    }
    const px_obj_type_t *found_in = NULL;
    // A native starting type already has its kind, so the loop is skipped by starting it from
    // null.
    for (const px_obj_type_t *t = kind != 0 ? nullptr : type; t != NULL; t = base_walk_next(&walk, t, true)) {
        // Only a native type reached before the name is found spoils the entry. A name defined in
        // a user class ahead of the native base is cached with its value, because the general walk
        // would also have stopped there.
        if (!(t->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
            kind = PX_TYPE_CACHE_NATIVE;
            break;
        }
        if (PX_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
            px_map_elem_t *elem = px_map_lookup(&PX_OBJ_TYPE_GET_SLOT(t, locals_dict)->map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
            if (elem != NULL) {
                value = elem->value;
                found_in = t;
                break;
            }
        }
    }
    if (kind == 0 && value != PX_OBJ_NULL && px_obj_is_obj(value)) {
        const px_obj_type_t *vtype = ((px_obj_base_t *)PX_OBJ_TO_PTR(value))->type;
        // This kind is for values that bind self without being built-in functions, so such a
        // member can be recognised from the entry without looking at its type again.
        if ((vtype->flags & (PX_TYPE_FLAG_BINDS_SELF | PX_TYPE_FLAG_BUILTIN_FUNCTION)) == PX_TYPE_FLAG_BINDS_SELF) {
            kind = PX_TYPE_CACHE_METHOD;
        } else if (vtype == &px_type_member) {
            // a slot copied into another class's table: the general path checks it applies
            kind = ((px_obj_member_t *)PX_OBJ_TO_PTR(value))->owner == found_in ? PX_TYPE_CACHE_SLOT : PX_TYPE_CACHE_NATIVE;
        }
    }
    px_type_cache_entry_t *e = &px_type_cache[px_type_cache_index(type, attr)];
    e[1] = e[0];
    e->type = type;
    e->value = value;
    e->epoch = epoch;
    e->attr = (uint16_t)attr;
    e->hash = (uint8_t)qstr_hash(attr);
    e->kind = kind;
    return e;
}

// Looks only at the class chain, not at the instance's own table, and clears dest itself.
// Afterwards dest[0] is null for a miss, PX_OBJ_SENTINEL when a native base serves slot_offset, or
// the member found, with its self, if it binds one, in dest[1].
static void instance_lookup(px_obj_t self_in, qstr attr, size_t slot_offset, px_obj_t *dest) {
    dest[0] = PX_OBJ_NULL;
    dest[1] = PX_OBJ_NULL;
    const px_obj_type_t *type = px_obj_get_type(self_in);
    const px_type_cache_entry_t *e = px_type_cache_get(type, attr);
    // slot_offset can be ignored on this path: without the native mark no native type was met
    // before the answer, so no slot could have answered first.
    if (PX_LIKELY(!(e->kind & PX_TYPE_CACHE_NATIVE))) {
        // as class_lookup answers for a chain of user classes
        px_obj_t value = e->value;
        if (value == PX_OBJ_NULL) {
            return;
        }
        if (px_obj_is_type(value, &px_type_property)) {
            dest[0] = value;
            return;
        }
        px_convert_member_lookup(self_in, type, value, dest);
        return;
    }
    class_lookup_data_t lookup = {self_in, attr, slot_offset, dest, false};
    class_lookup(&lookup, type);
}

// Calls a looked-up member: dest[0] the function, dest[1] self or null.
static px_obj_t call_member(px_obj_t *member, size_t n_args, const px_obj_t *args) {
    if (member[1] == PX_OBJ_NULL) {
        return px_call_function_n_kw(member[0], n_args, 0, args);
    }
    return px_call_method_self_n_kw(member[0], member[1], n_args, 0, args);
}

// ---------------------------------------------------------------------------
// Instances

px_obj_t px_obj_new_instance(const px_obj_type_t *cls, const px_obj_type_t **native_base) {
    size_t num_native = native_base != NULL && *native_base != NULL ? 1 : 0;
    const px_class_layout_t *layout = px_class_layout(cls);
    assert(layout->values_at == ((cls->flags & PX_TYPE_FLAG_NO_MEMBERS) ? 1 : 4 + num_native));
    // The layout record, computed when the class was made, says where the slot values start. A
    // class with a table, a native base and two slots takes (5 + 2) words: four for the instance
    // record, one for the native part, two for the values. Without a table the same two slots take
    // (1 + 2).
    size_t size = (layout->values_at + layout->n_slots) * sizeof(px_obj_t);
    // a class with __del__ gets a finaliser
    bool has_del = false;
    // The choice of allocator is made once, when the block is allocated, from the class's table at
    // that moment. Adding __del__ to the class later does not change instances that already exist.
    if (PX_OBJ_TYPE_HAS_SLOT(cls, locals_dict)) {
        has_del = px_map_lookup(&PX_OBJ_TYPE_GET_SLOT(cls, locals_dict)->map,
            PX_OBJ_NEW_QSTR(PX_QSTR___del__), PX_MAP_LOOKUP) != NULL;
    }
    px_obj_instance_t *o = (px_obj_instance_t *)(has_del
        ? px_obj_malloc_with_finaliser_helper(size, cls)
        : px_obj_malloc_helper(size, cls));
    if (!(cls->flags & PX_TYPE_FLAG_NO_MEMBERS)) {
        // In an instance without a table these words are slot values or lie beyond the block, so
        // the map must not be initialised there.
        px_map_init(&o->members, 0);
    }
    if (num_native) {
        // The placeholder marks the native part as not constructed. It stays until the native
        // base's make_new has run, and native_part raises as long as it is there.
        o->subobj[0] = PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj);
    }
    return PX_OBJ_FROM_PTR(o);
}

// Calls a looked-up __init__ (member[1] self or null); it must give None.
static void call_init(const px_obj_t *member, size_t n_args, size_t n_kw, const px_obj_t *args) {
    // Without a self the member is called with the arguments alone; with one, self goes in front
    // of them. args holds the positional arguments followed by key and value pairs.
    px_obj_t init_ret = member[1] == PX_OBJ_NULL
        ? px_call_function_n_kw(member[0], n_args, n_kw, args)
        : px_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
    if (init_ret != px_const_none) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("__init__() should return None, not '%s'"), px_obj_get_type_str(init_ret));
    }
}

static PX_NORETURN void raise_takes_no_arguments(const px_obj_type_t *self) {
    px_raise_TypeError_varg(PX_ERROR_TEXT("%q() takes no arguments"), (qstr)self->name);
}

// A class whose chain holds only user classes and no __new__: the instance
// is made at once and __init__ comes through the class-chain cache (looked
// up after the allocation, as the general path does).
static px_obj_t instance_make_new_plain(const px_obj_type_t *self, size_t n_args, size_t n_kw, const px_obj_t *args) {
    // Passing no native base is right here because the caller has seen a cache entry proving that
    // the chain contains none.
    px_obj_t o = px_obj_new_instance(self, NULL);
    px_obj_t member[2];
    instance_lookup(o, PX_QSTR___init__, 0, member);
    if (member[0] != PX_OBJ_NULL) {
        call_init(member, n_args, n_kw, args);
    } else if (n_args != 0 || n_kw != 0) {
        // Without an __init__ nothing would receive the arguments, so they are refused instead of
        // being dropped.
        raise_takes_no_arguments(self);
    }
    return o;
}

px_obj_t px_obj_instance_make_new(const px_obj_type_t *self, size_t n_args, size_t n_kw, const px_obj_t *args) {
    PX_STACK_CHECK();
    {
        // A null value without the native mark proves that the whole chain was walked, that it
        // holds only user classes, and that none defines __new__. The __new__ of object does not
        // show up, since object is not visited through a base.
        const px_type_cache_entry_t *e = px_type_cache_get(self, PX_QSTR___new__);
        if (!(e->kind & PX_TYPE_CACHE_NATIVE) && e->value == PX_OBJ_NULL) {
            return instance_make_new_plain(self, n_args, n_kw, args);
        }
    }
    const px_obj_type_t *native_base = native_base_of(self);

    px_obj_t member[2] = {PX_OBJ_NULL, PX_OBJ_NULL};
    // The sentinel comes back when the native base's make_new is reached before a Python __new__,
    // and null when the chain has neither. Both lead to the default allocation below.
    class_lookup_data_t lookup = {PX_OBJ_NULL, PX_QSTR___new__, SLOT_OFFSET(make_new), member, false};
    class_lookup(&lookup, self);

    px_obj_t new_ret;
    bool python_new = member[0] != PX_OBJ_NULL && member[0] != PX_OBJ_SENTINEL;
    if (!python_new) {
        new_ret = px_obj_new_instance(self, &native_base);
    } else {
        // a Python __new__: called with the class first
        size_t n = px_checked_add(px_checked_add(1, n_args), px_checked_mul(2, n_kw));
        // The array holds the class, the positional arguments and two entries for each keyword
        // argument. One positional and two keyword arguments give 1 + 1 + 4 = 6 entries, while the
        // call itself counts n_args + 1 = 2 positional ones.
        px_obj_t *args2 = m_new(px_obj_t, n);
        args2[0] = PX_OBJ_FROM_PTR(self);
        if (n > 1) {
            memcpy(args2 + 1, args, (n - 1) * sizeof(px_obj_t));
        }
        new_ret = px_call_function_n_kw(member[0], n_args + 1, n_kw, args2);
        m_del(px_obj_t, args2, n);
        // __init__ runs only on an instance of exactly this class. Whatever else __new__ returned,
        // an instance of a subclass included, is the result as it stands.
        if (px_obj_get_type(new_ret) != self) {
            return new_ret;
        }
    }

    member[0] = PX_OBJ_NULL;
    member[1] = PX_OBJ_NULL;
    // The record is used again with slot_offset still set to make_new, so reaching the native base
    // yields the sentinel. Without the slot request the search would go on into the native part,
    // which may still be the placeholder and would raise.
    lookup.obj = new_ret;
    lookup.attr = PX_QSTR___init__;
    class_lookup(&lookup, self);
    if (member[0] != PX_OBJ_NULL && member[0] != PX_OBJ_SENTINEL) {
        call_init(member, n_args, n_kw, args);
    } else if (member[0] == PX_OBJ_NULL && native_base == NULL && !python_new && (n_args != 0 || n_kw != 0)) {
        // Arguments are refused only when nothing could have taken them: there is no Python
        // __new__, no __init__ and no native constructor.
        raise_takes_no_arguments(self);
    }

    // An __init__ that called super().__init__() has already replaced the placeholder, and then
    // the native part is not built a second time. The type test comes before subobj is read,
    // because __new__ may have returned something else.
    if (native_base != NULL && px_obj_get_type(new_ret) == self
        && as_instance(new_ret)->subobj[0] == PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj)) {
        // __init__ did not construct the native part: do it with the call's arguments
        as_instance(new_ret)->subobj[0] = PX_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return new_ret;
}

static void instance_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    px_obj_instance_t *self = as_instance(self_in);
    px_print_kind_t k = (px_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    qstr meth = (k == PRINT_STR || k == PRINT_EXC) ? PX_QSTR___str__ : PX_QSTR___repr__;
    px_obj_t member[2];
    instance_lookup(self_in, meth, SLOT_OFFSET(print), member);
    // Only str falls back to __repr__. Both lookups also ask for the print slot, so the class that
    // comes first in the chain decides: a Python method ahead of the native base wins over the
    // native printer.
    if (member[0] == PX_OBJ_NULL && k == PRINT_STR) {
        instance_lookup(self_in, PX_QSTR___repr__, SLOT_OFFSET(print), member);
    }
    if (member[0] == PX_OBJ_SENTINEL) {
        px_obj_t native = native_part(self_in);
        if (px_obj_is_native_exception_instance(native)) {
            // The instance's own class name is printed here, since the native part knows only its
            // native type. For str no name is added.
            if (k != PRINT_STR) {
                px_print_str(print, qstr_str(self->base.type->name));
            }
            px_obj_print_helper(print, native, (px_print_kind_t)(k | PRINT_EXC_SUBCLASS));
        } else {
            px_obj_print_helper(print, native, k);
        }
        return;
    }
    if (member[0] != PX_OBJ_NULL) {
        px_obj_t r = call_member(member, 0, NULL);
        if (!px_obj_is_str(r)) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("%q returned non-string (type %s)"), meth, px_obj_get_type_str(r));
        }
        if (k == PRINT_EXC) {
            px_printf(print, "%q: ", (qstr)self->base.type->name);
        }
        // The returned text is printed in str form whatever kind was asked for; printing it in
        // repr form would put quotes around what __repr__ returned.
        px_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    px_printf(print, "<%q object at %p>", (qstr)self->base.type->name, self_in);
}

px_obj_t px_obj_instance_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_t member[2];
    instance_lookup(self_in, PX_QSTR___call__, SLOT_OFFSET(call), member);
    if (member[0] == PX_OBJ_NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object isn't callable"), (qstr)px_obj_get_type(self_in)->name);
    }
    if (member[0] == PX_OBJ_SENTINEL) {
        // The native part takes the call itself, with the arguments as given and without the
        // instance in front of them.
        return px_call_function_n_kw(native_part(self_in), n_args, n_kw, args);
    }
    if (member[1] == PX_OBJ_NULL) {
        return px_call_function_n_kw(member[0], n_args, n_kw, args);
    }
    return px_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

bool px_obj_instance_is_callable(px_obj_t self_in) {
    px_obj_t member[2];
    instance_lookup(self_in, PX_QSTR___call__, SLOT_OFFSET(call), member);
    if (member[0] == PX_OBJ_SENTINEL) {
        // subobj[0] is read directly and not through native_part, so the question can be asked of
        // an instance without raising for a missing native part.
        return px_obj_is_callable(as_instance(self_in)->subobj[0]);
    }
    return member[0] != PX_OBJ_NULL;
}

static px_obj_t instance_unary_op(px_unary_op_t op, px_obj_t self_in) {
    PX_STACK_CHECK();
    qstr op_name = px_unary_op_method_name[op];
    // An operator without a special method name is not supported by instances, and null leaves the
    // reaction to the caller.
    if (op_name == PX_QSTR_NULL) {
        return PX_OBJ_NULL;
    }
    px_obj_t member[2];
    instance_lookup(self_in, op_name, SLOT_OFFSET(unary_op), member);
    if (member[0] == PX_OBJ_SENTINEL) {
        return px_unary_op(op, native_part(self_in));
    }
    if (member[0] != PX_OBJ_NULL) {
        if (op == PX_UNARY_OP_HASH && member[0] == px_const_none) {
            return PX_OBJ_NULL;  // __hash__ = None: unhashable
        }
        px_obj_t val = call_member(member, 0, NULL);
        switch (op) {
            case PX_UNARY_OP_HASH:
                // Truncation accepts an int of any size from __hash__, where a plain conversion
                // could fail on a large one.
                return PX_OBJ_NEW_SMALL_INT(px_obj_get_int_truncated(val));
            case PX_UNARY_OP_INT_MAYBE:
                if (!px_obj_is_int(val) && !px_obj_is_bool(val)) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("__int__ returned non-int (type %s)"), px_obj_get_type_str(val));
                }
                return val;
            case PX_UNARY_OP_BOOL:
                if (!px_obj_is_bool(val)) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("__bool__ should return bool, returned %s"), px_obj_get_type_str(val));
                }
                return val;
            case PX_UNARY_OP_LEN:
                if (!px_obj_is_int(val)) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("'%s' object cannot be interpreted as an integer"), px_obj_get_type_str(val));
                }
                return val;
            default:
                return val;
        }
    }
    if (op == PX_UNARY_OP_HASH) {
        // identity hash, unless __eq__ is defined without __hash__
        instance_lookup(self_in, PX_QSTR___eq__, 0, member);
        // The address serves as the hash, which agrees with equality by identity. Once __eq__ is
        // defined, two equal objects could have different addresses and so different hashes, so
        // null is returned and the object is unhashable.
        if (member[0] == PX_OBJ_NULL) {
            return PX_OBJ_NEW_SMALL_INT((px_uint_t)self_in);
        }
    }
    return PX_OBJ_NULL;
}

// The other operand as native code may read it: an instance with a native
// part hands over that part.
static px_obj_t native_operand(px_obj_t o) {
    if (px_obj_is_obj(o) && (px_obj_get_type(o)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        // The test is needed because native_part reads subobj[0]. Without a native base that word
        // is a slot value or lies outside the instance.
        if (native_base_of(px_obj_get_type(o)) != NULL) {
            return native_part(o);
        }
    }
    return o;
}

static px_obj_t instance_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    PX_STACK_CHECK();
    // The name table need not cover all the operators, so an operator beyond its end is treated
    // like one without a special method.
    qstr op_name = (size_t)op < PX_ARRAY_SIZE(px_binary_op_method_name) ? (qstr)px_binary_op_method_name[op] : (qstr)PX_QSTR_NULL;
    if (op_name == PX_QSTR_NULL) {
        return PX_OBJ_NULL;
    }
    px_obj_t member[2];
    instance_lookup(lhs_in, op_name, SLOT_OFFSET(binary_op), member);
    if (member[0] == PX_OBJ_SENTINEL) {
        px_obj_t lhs = native_part(lhs_in);
        px_obj_t rhs = native_operand(rhs_in);
        const px_obj_type_t *t = px_obj_get_type(lhs);
        // Equality takes the general routine instead of the slot, since a native slot need not
        // handle it fully; the tuple slot, for one, has no case for not-equal.
        if (op == PX_BINARY_OP_EQUAL || op == PX_BINARY_OP_NOT_EQUAL) {
            return px_obj_equal_not_equal(op, lhs, rhs);
        }
        if (PX_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
            return PX_OBJ_TYPE_GET_SLOT(t, binary_op)(op, lhs, rhs);
        }
        return PX_OBJ_NULL;
    }
    if (member[0] == PX_OBJ_NULL) {
        return PX_OBJ_NULL;
    }
    px_obj_t res = call_member(member, 1, &rhs_in);
    // NotImplemented becomes null, the same answer as for a missing method, so both kinds of
    // refusal look alike to the caller.
    if (res == px_const_notimplemented) {
        return PX_OBJ_NULL;
    }
    if (op == PX_BINARY_OP_CONTAINS) {
        // The in operator yields a bool, whatever object __contains__ returned.
        return px_obj_new_bool(px_obj_is_true(res));
    }
    return res;
}

static px_obj_t instance_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    px_obj_t member[2];
    // value encodes the operation: PX_OBJ_SENTINEL loads, null deletes, and anything else is the
    // value to store.
    qstr name = value == PX_OBJ_SENTINEL ? PX_QSTR___getitem__ : value == PX_OBJ_NULL ? PX_QSTR___delitem__ : PX_QSTR___setitem__;
    instance_lookup(self_in, name, SLOT_OFFSET(subscr), member);
    if (member[0] == PX_OBJ_SENTINEL) {
        // the native base's subscript works on the native part
        px_obj_t native = native_part(self_in);
        const px_obj_type_t *t = px_obj_get_type(native);
        if (value == PX_OBJ_SENTINEL) {
            px_obj_t missing[2];
            // The method is looked up only for loads and before the subscript is tried. Without it
            // no handler is set up, and a KeyError passes straight to the caller.
            instance_lookup(self_in, PX_QSTR___missing__, 0, missing);
            if (missing[0] != PX_OBJ_NULL) {
                // a dict subclass answers missing keys through __missing__
                nlr_buf_t nlr;
                if (nlr_push(&nlr) == 0) {
                    px_obj_t res = PX_OBJ_TYPE_GET_SLOT(t, subscr)(native, index, value);
                    // The handler is removed before the return. Left in place, it would let a
                    // later exception jump into a stack frame that no longer exists.
                    nlr_pop();
                    return res;
                }
                // Only a KeyError turns into a call of __missing__; other exceptions are raised
                // again unchanged.
                if (!px_obj_exception_match(PX_OBJ_FROM_PTR(nlr.ret_val), PX_OBJ_FROM_PTR(&px_type_KeyError))) {
                    nlr_jump(nlr.ret_val);
                }
                return call_member(missing, 1, &index);
            }
        }
        return PX_OBJ_TYPE_GET_SLOT(t, subscr)(native, index, value);
    }
    if (member[0] == PX_OBJ_NULL) {
        return PX_OBJ_NULL;
    }
    if (value == PX_OBJ_SENTINEL) {
        return call_member(member, 1, &index);
    }
    if (value == PX_OBJ_NULL) {
        call_member(member, 1, &index);
    } else {
        px_obj_t args[2] = {index, value};
        call_member(member, 2, args);
    }
    // Whatever __setitem__ or __delitem__ returned is dropped. The result must not be null,
    // because null says that the operation is unsupported.
    return px_const_none;
}

px_obj_t px_obj_instance_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf) {
    px_obj_t member[2];
    instance_lookup(self_in, PX_QSTR___iter__, SLOT_OFFSET(iter), member);
    if (member[0] == PX_OBJ_NULL) {
        return PX_OBJ_NULL;
    }
    if (member[0] == PX_OBJ_SENTINEL) {
        px_obj_t native = native_part(self_in);
        // A native part that is its own iterator is returned directly. Otherwise px_getiter makes
        // the iterator, without being offered the caller's buffer.
        if (px_obj_get_type(native)->flags & PX_TYPE_FLAG_ITER_IS_ITERNEXT) {
            return native;
        }
        return px_getiter(native, NULL);
    }
    (void)iter_buf;
    return call_member(member, 0, NULL);
}

static int instance_get_buffer(px_obj_t self_in, px_buffer_info_t *bufinfo, unsigned flags) {
    px_obj_t member[2];
    // Only the slot answer counts: a member found by name is refused like a miss. Zero reports
    // success and one reports failure, which turns around the bool that px_get_buffer gives.
    instance_lookup(self_in, PX_QSTR_, SLOT_OFFSET(buffer), member);
    if (member[0] == PX_OBJ_SENTINEL) {
        return px_get_buffer(native_part(self_in), bufinfo, flags) ? 0 : 1;
    }
    return 1;
}

// A property, or anything with __get__/__set__/__delete__.
static bool is_special_accessor(px_obj_t value) {
    if (px_obj_is_type(value, &px_type_property)) {
        return true;
    }
    if (!px_obj_is_obj(value)) {
        return false;
    }
    // One of the three is enough. The answer decides whether a class gets
    // PX_TYPE_FLAG_SPECIAL_ACCESSORS, the flag that makes attribute loads and stores look for
    // accessors at all.
    static const uint16_t names[] = {PX_QSTR___get__, PX_QSTR___set__, PX_QSTR___delete__};
    for (size_t i = 0; i < PX_ARRAY_SIZE(names); ++i) {
        px_obj_t dest[2];
        px_load_method_protected(value, names[i], dest, true);
        if (dest[0] != PX_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

static inline bool is_member(px_obj_t o) {
    return o != PX_OBJ_NULL && px_obj_is_type(o, &px_type_member);
}

// The value of a slot in an instance; the slot must be one of the
// instance's class chain (it may have been copied into any class).
static px_obj_t *member_slot(px_obj_t self_in, px_obj_t member) {
    const px_obj_member_t *m = (const px_obj_member_t *)PX_OBJ_TO_PTR(member);
    const px_obj_type_t *type = px_obj_get_type(self_in);
    // The index counts slot values in the owner's line of descent. In an unrelated instance it
    // would address a different value or memory past the end, so the class is tested before the
    // address is formed.
    if (!px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(type), PX_OBJ_FROM_PTR(m->owner))) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("descriptor '%q' for '%q' objects doesn't apply to a '%q' object"),
            (qstr)m->name, (qstr)m->owner->name, (qstr)type->name);
    }
    return px_obj_instance_slots(self_in, type) + m->index;
}

// Stores (value non-null) or deletes an attribute of the instance itself:
// a slot of its class chain, else its table.  False when there was
// nothing to delete.
static bool instance_store_plain(px_obj_t self_in, qstr attr, px_obj_t value) {
    px_obj_instance_t *self = as_instance(self_in);
    const px_obj_type_t *type = self->base.type;
    // In a class with a table and no slots there is no member to find, so the class search is
    // skipped and the store goes straight to the table.
    if (px_class_layout(type)->n_slots != 0 || (type->flags & PX_TYPE_FLAG_NO_MEMBERS)) {
        px_obj_t member[2];
        instance_lookup(self_in, attr, 0, member);
        if (is_member(member[0])) {
            px_obj_t *slot = member_slot(self_in, member[0]);
            // Null in a slot means unassigned, so deleting the same slot twice reports failure the
            // second time.
            if (value == PX_OBJ_NULL && *slot == PX_OBJ_NULL) {
                return false;
            }
            *slot = value;
            return true;
        }
        if (type->flags & PX_TYPE_FLAG_NO_MEMBERS) {
            // nowhere else to put it
            px_raise_msg_varg(&px_type_AttributeError, member[0] != PX_OBJ_NULL
                ? PX_ERROR_TEXT("'%q' object attribute '%q' is read-only") : PX_ERROR_TEXT("'%q' object has no attribute '%q'"),
                (qstr)type->name, attr);
        }
    }
    // Names that are not slots end up here, including those of a class that has both slots and a
    // table.
    return instance_store(self, attr, value);
}

#if PX_OPT_FAST_PATHS
// (out of the loop: the code there for instances with tables stays as it
// was, register for register)
px_obj_t px_obj_instance_slot_load(px_obj_t self_in, qstr attr) {
    const px_obj_type_t *type = ((px_obj_base_t *)PX_OBJ_TO_PTR(self_in))->type;
    const px_type_cache_entry_t *e = px_type_cache_get(type, attr);
    if (e->kind == PX_TYPE_CACHE_SLOT) {
        // Word 0 is the type pointer and the slot values follow from word 1, so index 2 is read
        // from word 3. This holds only for instances without a table, which the caller must have
        // made sure of. An unassigned slot gives null, the same answer as for a name this path
        // does not handle.
        return ((px_obj_t *)PX_OBJ_TO_PTR(self_in))[1 + ((px_obj_member_t *)PX_OBJ_TO_PTR(e->value))->index];
    }
    if (e->kind == 0 && !px_obj_is_obj(e->value) && !(type->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS)) {
        return e->value;  // an int, a name, a float: nothing that binds or describes
    }
    return PX_OBJ_NULL;
}

bool px_obj_instance_slot_store(px_obj_t self_in, qstr attr, px_obj_t value) {
    const px_obj_type_t *type = ((px_obj_base_t *)PX_OBJ_TO_PTR(self_in))->type;
    // Such a class may have a __setattr__ or an accessor that must see the store, so nothing is
    // written here and false sends the caller to the general path.
    if (type->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS) {
        return false;
    }
    const px_type_cache_entry_t *e = px_type_cache_get(type, attr);
    if (e->kind != PX_TYPE_CACHE_SLOT) {
        return false;
    }
    ((px_obj_t *)PX_OBJ_TO_PTR(self_in))[1 + ((px_obj_member_t *)PX_OBJ_TO_PTR(e->value))->index] = value;
    return true;
}
#endif

// A null dest[0] asks for a load; the result arrives there, with self in dest[1] for a method, and
// null remains if nothing is found. For a store or delete dest[0] comes in non-null and dest[1] is
// the value or null; dest[0] is then cleared only on success.
void px_obj_instance_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    px_obj_instance_t *self = as_instance(self_in);
    const px_obj_type_t *type = self->base.type;
    if (dest[0] == PX_OBJ_NULL) {
        // These instances have no members field, and reading one would take slot values for a map.
        if (type->flags & PX_TYPE_FLAG_NO_MEMBERS) {
            goto class_chain;
        }
        {
            // The instance's table answers before the class chain, and what it holds is returned
            // unbound: a function stored on the instance does not receive self.
            px_map_elem_t *elem = px_map_lookup(instance_members(self), PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
            if (elem != NULL) {
                dest[0] = elem->value;
                return;
            }
        }
        if (attr == PX_QSTR___dict__ && self->members.is_fixed) {
            dest[0] = PX_OBJ_FROM_PTR(self->members.table);  // the dict assigned
            return;
        }
        if (attr == PX_QSTR___dict__) {
            // Without an assigned dict, __dict__ is a snapshot of the table. It is marked fixed so
            // that it cannot be written to, since a change to the copy would not reach the
            // instance.
            px_obj_t d = px_obj_new_dict(self->members.used);
            for (size_t i = 0; i < self->members.alloc; ++i) {
                if (px_map_slot_is_filled(&self->members, i)) {
                    px_obj_dict_store(d, self->members.table[i].key, self->members.table[i].value);
                }
            }
            px_obj_dict_get_map(d)->is_fixed = 1;
            dest[0] = d;
            return;
        }
    class_chain:
        instance_lookup(self_in, attr, 0, dest);
        px_obj_t member = dest[0];
        if (is_member(member)) {
            // a slot: unassigned, it is missing (and __getattr__ may answer)
            dest[0] = *member_slot(self_in, member);
            member = dest[0];
        }
        if (member != PX_OBJ_NULL) {
            // A non-null dest[1] shows a method that is already bound, so only unbound results are
            // examined for accessors. Classes without the flag skip the examination.
            if ((type->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS) && dest[1] == PX_OBJ_NULL) {
                if (px_obj_is_type(member, &px_type_property)) {
                    px_obj_t getter = ((px_obj_property_t *)PX_OBJ_TO_PTR(member))->proxy[0];
                    if (getter == px_const_none) {
                        px_raise_AttributeError(PX_ERROR_TEXT("unreadable attribute"));
                    }
                    dest[0] = px_call_function_1(getter, self_in);
                } else if (px_obj_is_obj(member)) {
                    px_obj_t get[4];
                    px_load_method_maybe(member, PX_QSTR___get__, get);
                    if (get[0] != PX_OBJ_NULL) {
                        // The call record is the method, its self, and then the two arguments of
                        // __get__: the instance and its class.
                        get[2] = self_in;
                        get[3] = PX_OBJ_FROM_PTR(type);
                        dest[0] = px_call_method_n_kw(2, 0, get);
                    }
                }
            }
            return;
        }
        // Code that probes values for these names, such as is_special_accessor, needs to know
        // whether they are really defined. A catch-all __getattr__ would answer for them and make
        // an ordinary object look like an accessor. Excluding __getattr__ itself avoids asking it
        // about its own absence.
        if (attr != PX_QSTR___getattr__ && attr != PX_QSTR___get__ && attr != PX_QSTR___set__
            && attr != PX_QSTR___delete__ && attr != PX_QSTR___set_name__) {
            px_obj_t ga[2];
            instance_lookup(self_in, PX_QSTR___getattr__, 0, ga);
            if (ga[0] != PX_OBJ_NULL) {
                px_obj_t name = PX_OBJ_NEW_QSTR(attr);
                dest[0] = call_member(ga, 1, &name);
                // What __getattr__ returned is a finished value, so no self goes with it.
                dest[1] = PX_OBJ_NULL;
            }
        }
        return;
    }

    // store (dest[1] the value) or delete (dest[1] null)
    px_obj_t value = dest[1];
    if (type->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS) {
        px_obj_t member[2];
        // a class's own __setattr__ / __delattr__ takes over
        instance_lookup(self_in, value != PX_OBJ_NULL ? PX_QSTR___setattr__ : PX_QSTR___delattr__, 0, member);
        // A __setattr__ or __delattr__ of the class has the whole say, and nothing is stored here
        // afterwards. It can finish the job through object.__setattr__ or object.__delattr__,
        // which go to instance_store_plain and so do not come back to this point.
        if (member[0] != PX_OBJ_NULL) {
            px_obj_t args[2] = {PX_OBJ_NEW_QSTR(attr), value};
            call_member(member, value != PX_OBJ_NULL ? 2 : 1, args);
            dest[0] = PX_OBJ_NULL;
            return;
        }
        instance_lookup(self_in, attr, 0, member);
        if (member[0] != PX_OBJ_NULL && member[1] == PX_OBJ_NULL) {
            if (px_obj_is_type(member[0], &px_type_property)) {
                // proxy holds the getter, setter and deleter in this order. If the one needed is
                // None, dest[0] keeps its value and the caller learns that the attribute was not
                // changed; the instance's table is not used as a substitute.
                const px_obj_t *proxy = ((px_obj_property_t *)PX_OBJ_TO_PTR(member[0]))->proxy;
                if (value != PX_OBJ_NULL) {
                    if (proxy[1] != px_const_none) {
                        px_call_function_2(proxy[1], self_in, value);
                        dest[0] = PX_OBJ_NULL;
                    }
                } else if (proxy[2] != px_const_none) {
                    px_call_function_1(proxy[2], self_in);
                    dest[0] = PX_OBJ_NULL;
                }
                return;
            }
            if (px_obj_is_obj(member[0])) {
                px_obj_t meth[4];
                px_load_method_maybe(member[0], value != PX_OBJ_NULL ? PX_QSTR___set__ : PX_QSTR___delete__, meth);
                if (meth[0] != PX_OBJ_NULL) {
                    meth[2] = self_in;
                    meth[3] = value;
                    // meth[3] counts only for __set__. For __delete__ the argument count of 1
                    // leaves it out.
                    px_call_method_n_kw(value != PX_OBJ_NULL ? 2 : 1, 0, meth);
                    dest[0] = PX_OBJ_NULL;
                    return;
                }
            }
        }
    }
    if (PX_OBJ_TYPE_HAS_SLOT(type, parent)) {
        // attributes the native part handles itself (an exception's
        // __cause__, __context__, __traceback__) are stored there
        const px_obj_type_t *nb = native_base_of(type);
        // A native part that is not constructed yet is passed over without an error, so an
        // __init__ may set attributes before it calls super().__init__().
        if (nb != NULL && PX_OBJ_TYPE_HAS_SLOT(nb, attr)
            && self->subobj[0] != PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj)) {
            // The native slot uses the same protocol as this function: it clears the first entry
            // if it took the store. If it did not, the attribute goes into the instance itself.
            px_obj_t native_dest[2] = {PX_OBJ_SENTINEL, value};
            PX_OBJ_TYPE_GET_SLOT(nb, attr)(self->subobj[0], attr, native_dest);
            if (native_dest[0] == PX_OBJ_NULL) {
                dest[0] = PX_OBJ_NULL;
                return;
            }
        }
    }
    if (instance_store_plain(self_in, attr, value)) {
        dest[0] = PX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// The placeholder of a native part, which also constructs it when called
// through super().__init__(...).

static px_obj_t native_base_init_wrapper(size_t n_args, const px_obj_t *args, px_map_t *kw_args) {
    px_obj_t self_in = args[0];
    const px_obj_type_t *native_base = native_base_of(px_obj_get_type(self_in));
    // Without a native base there is no subobj to write to, and the call does nothing.
    if (native_base == NULL) {
        return px_const_none;
    }
    // the keyword map is a fixed table over the pairs that follow the positional arguments
    size_t n_kw = kw_args != NULL ? kw_args->used : 0;
    // args[0] is the instance, so the constructor gets what follows it. For a self, two positional
    // arguments and one keyword it is passed the counts 2 and 1, with the key and value right
    // behind the two positional ones. Another call puts a newly made native part in place of the
    // current one.
    as_instance(self_in)->subobj[0] = PX_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args + 1);
    return px_const_none;
}
const px_obj_fun_builtin_var_t px_native_base_init_wrapper_obj = {
    {&px_type_fun_builtin_var}, PX_OBJ_FUN_MAKE_SIG(1, PX_OBJ_FUN_ARGS_MAX, true), {.kw = native_base_init_wrapper}};

// ---------------------------------------------------------------------------
// Slots (the instance paths above read and write them)

static void member_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_member_t *self = (const px_obj_member_t *)PX_OBJ_TO_PTR(self_in);
    px_printf(print, "<member '%q' of '%q' objects>", (qstr)self->name, (qstr)self->owner->name);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_member, PX_QSTR_member_descriptor, PX_TYPE_FLAG_NONE, print, member_print);

// ---------------------------------------------------------------------------
// type

static void type_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_type_t *self = (const px_obj_type_t *)PX_OBJ_TO_PTR(self_in);
    px_printf(print, "<class '%q'>", (qstr)self->name);
}

static px_obj_t type_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_type_t *self = (const px_obj_type_t *)PX_OBJ_TO_PTR(self_in);
    if (!PX_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    // Calling a class makes an instance. For classes made by type_new this slot leads to
    // px_obj_instance_make_new.
    return PX_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

#define USER_CLASS_SLOTS PX_CLASS_SLOTS

// __slots__ names must be identifiers (letters beyond ASCII as the lexer
// takes them).
static bool is_identifier(qstr q) {
    size_t len;
    const byte *s = qstr_data(q, &len);
    // An empty name and a leading digit are refused at once. Bytes from 0x80 up, which occur only
    // inside non-ASCII characters in UTF-8, are accepted without decoding.
    bool ok = len > 0 && !unichar_isdigit(s[0]);
    for (size_t i = 0; ok && i < len; ++i) {
        ok = s[i] >= 0x80 || unichar_isident(s[i]);
    }
    return ok;
}

// The instance layout of a new class: the slot values its bases bring
// (their slot-declaring classes must lie on one line of descent: two
// unrelated ones would each want the first values), the slots its own
// __slots__ declares (a slot per name, kept in the class's table), and
// whether instances need a table too.
static void class_layout_init(px_obj_type_t *o, size_t n_bases, const px_obj_t *bases, px_obj_t locals_dict,
    bool native) {
    px_class_layout_t *layout = px_class_layout(o);
    // Instances go without a table only if each base other than object does and the class declares
    // __slots__ without naming __dict__. A single exception clears no_members, and a native base
    // clears it from the start.
    bool no_members = !native;
    const px_obj_type_t *solid = NULL;
    for (size_t i = 0; i < n_bases; ++i) {
        const px_obj_type_t *t = (const px_obj_type_t *)PX_OBJ_TO_PTR(bases[i]);
        // object is passed over because it lacks the no-table flag and would otherwise give a
        // table to a class that names it explicitly.
        if (t == &px_type_object) {
            continue;
        }
        if (!(t->flags & PX_TYPE_FLAG_NO_MEMBERS)) {
            no_members = false;
        }
        const px_obj_type_t *ts = (t->flags & PX_TYPE_FLAG_INSTANCE_TYPE) ? px_class_layout(t)->solid : NULL;
        // solid is the class that last added slots on the line of descent. If A declares x and
        // B(A) declares y, bases (B, A) keep B, whose values include those of A, and bases (A, B)
        // switch from A to B. Two classes unrelated to each other raise.
        if (ts == NULL || (solid != NULL && px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(solid), PX_OBJ_FROM_PTR(ts)))) {
            continue;
        }
        if (solid != NULL && !px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(ts), PX_OBJ_FROM_PTR(solid))) {
            px_raise_TypeError(PX_ERROR_TEXT("multiple bases have instance lay-out conflict"));
        }
        solid = ts;
    }
    // New slots are numbered after the inherited ones. If the solid base has 2 values, the first
    // name declared here gets index 2 and n_slots becomes 3, so the inherited members stay correct
    // for instances of this class.
    size_t n = solid != NULL ? px_class_layout(solid)->n_slots : 0;
    size_t n_inherited = n;
    px_map_elem_t *elem = px_map_lookup(px_obj_dict_get_map(locals_dict), PX_OBJ_NEW_QSTR(PX_QSTR___slots__), PX_MAP_LOOKUP);
    if (elem == NULL) {
        no_members = false;
    } else {
        px_obj_t names = elem->value;
        if (px_obj_is_str(names)) {
            // A lone string is one slot name. Iterating over it would declare a slot for each of
            // its characters.
            names = px_obj_new_tuple(1, &names);
        }
        px_obj_iter_buf_t iter_buf;
        px_obj_t iter = px_getiter(names, &iter_buf);
        for (px_obj_t item; (item = px_iternext(iter)) != PX_OBJ_NULL;) {
            if (!px_obj_is_str(item)) {
                px_raise_TypeError_varg(PX_ERROR_TEXT("__slots__ items must be strings, not '%s'"), px_obj_get_type_str(item));
            }
            qstr q = px_obj_str_get_qstr(item);
            if (!is_identifier(q)) {
                px_raise_TypeError(PX_ERROR_TEXT("__slots__ must be identifiers"));
            }
            if (q == PX_QSTR___dict__) {
                no_members = false;
                continue;
            }
            if (q == PX_QSTR___weakref__) {
                continue;  // no weak references: nothing to keep
            }
            // The member goes into the class's table under the slot's name, so the ordinary class
            // search finds it. Only this table is checked for a conflict: a name that a base also
            // declares gets a new value of its own here.
            px_map_elem_t *e = px_map_lookup(px_obj_dict_get_map(locals_dict), PX_OBJ_NEW_QSTR(q), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (e->value != PX_OBJ_NULL) {
                if (is_member(e->value) && ((px_obj_member_t *)PX_OBJ_TO_PTR(e->value))->owner == o) {
                    continue;  // named twice
                }
                px_raise_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("'%q' in __slots__ conflicts with class variable"), q);
            }
            // Index and count are kept in 16 bits, so 0xFFFF is the largest number of slots,
            // inherited ones included.
            if (n >= 0xFFFF) {
                px_raise_TypeError(PX_ERROR_TEXT("too many slots"));
            }
            px_obj_member_t *m = px_obj_malloc(px_obj_member_t, &px_type_member);
            m->owner = o;
            m->name = (uint16_t)q;
            m->index = (uint16_t)n++;
            e->value = PX_OBJ_FROM_PTR(m);
        }
    }
    // A class that adds no slots passes on its base's solid class, so it can be combined freely
    // with other classes on that line.
    layout->solid = n != n_inherited ? o : solid;
    layout->n_slots = (uint16_t)n;
    // The division gives the size of the instance record in words, and a native part adds one
    // more. px_obj_new_instance asserts the same figures: 1 without a table, otherwise 4 or 5.
    layout->values_at = no_members ? 1 : sizeof(px_obj_instance_t) / sizeof(px_obj_t) + (native ? 1 : 0);
    if (no_members) {
        o->flags |= PX_TYPE_FLAG_NO_MEMBERS;
    }
}

static px_obj_t type_new(px_obj_t name_in, px_obj_t bases_tuple, px_obj_t locals_dict) {
    if (!px_obj_is_str(name_in)) {
        px_raise_TypeError(PX_ERROR_TEXT("type() argument 1 must be str"));
    }
    if (!px_obj_is_type(bases_tuple, &px_type_tuple)) {
        px_raise_TypeError(PX_ERROR_TEXT("type() argument 2 must be tuple"));
    }
    if (!px_obj_is_dict_or_ordereddict(locals_dict)) {
        px_raise_TypeError(PX_ERROR_TEXT("type() argument 3 must be dict"));
    }
    qstr name = px_obj_str_get_qstr(name_in);

    // The equality flags assume nothing about a user's __eq__: an object may differ from itself,
    // may equal one of another type, and may have a separate __ne__.
    uint16_t base_flags = PX_TYPE_FLAG_INSTANCE_TYPE | PX_TYPE_FLAG_EQ_NOT_REFLEXIVE
        | PX_TYPE_FLAG_EQ_ANY_TYPE | PX_TYPE_FLAG_EQ_HAS_NE;
    size_t n_bases;
    px_obj_t *bases_items;
    px_obj_tuple_get(bases_tuple, &n_bases, &bases_items);
    for (size_t i = 0; i < n_bases; ++i) {
        if (px_obj_is_type(bases_items[i], &px_type_generic_alias)) {
            // class C(list[int]): the class subscripted is the base
            bases_tuple = px_obj_new_tuple(n_bases, bases_items);
            // The replacement is done in a copy because the tuple passed in may be in use
            // elsewhere. The items pointer is fetched again so that it leads into the copy.
            // Entries before i were already examined and hold no alias.
            px_obj_tuple_get(bases_tuple, &n_bases, &bases_items);
            for (size_t j = i; j < n_bases; ++j) {
                if (px_obj_is_type(bases_items[j], &px_type_generic_alias)) {
                    bases_items[j] = px_obj_generic_alias_origin(bases_items[j]);
                }
            }
            break;
        }
    }
    for (size_t i = 0; i < n_bases; ++i) {
        if (!px_obj_is_type(bases_items[i], &px_type_type)) {
            px_raise_TypeError(PX_ERROR_TEXT("bases must be types"));
        }
        px_obj_type_t *t = (px_obj_type_t *)PX_OBJ_TO_PTR(bases_items[i]);
        // A base must be constructible, since a subclass instance gets its native part from the
        // base's make_new.
        if (!PX_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)t->name);
        }
        // The flag is copied down from the bases, so an attribute access reads it from the
        // instance's class alone and need not ask the ancestors.
        base_flags |= t->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS;
    }

    // One block holds the type record, its slot array and, behind them, the layout record. It must
    // start out zeroed, because a slot index of zero is how a type says that it lacks the slot.
    px_obj_type_t *o = (px_obj_type_t *)m_malloc0(sizeof(px_obj_type_t) + USER_CLASS_SLOTS * sizeof(px_slot_t)
        + sizeof(px_class_layout_t));
    o->base.type = &px_type_type;
    o->flags = base_flags;
    o->name = (uint16_t)name;
    PX_OBJ_TYPE_SET_SLOT(o, make_new, px_obj_instance_make_new, 1);
    PX_OBJ_TYPE_SET_SLOT(o, print, instance_print, 2);
    PX_OBJ_TYPE_SET_SLOT(o, call, px_obj_instance_call, 3);
    PX_OBJ_TYPE_SET_SLOT(o, unary_op, instance_unary_op, 4);
    PX_OBJ_TYPE_SET_SLOT(o, binary_op, instance_binary_op, 5);
    PX_OBJ_TYPE_SET_SLOT(o, attr, px_obj_instance_attr, 6);
    PX_OBJ_TYPE_SET_SLOT(o, subscr, instance_subscr, 7);
    PX_OBJ_TYPE_SET_SLOT(o, iter, px_obj_instance_getiter, 8);
    PX_OBJ_TYPE_SET_SLOT(o, buffer, instance_get_buffer, 9);
    // The dict passed in becomes the class's table itself and is not copied, so the slot members
    // and the wrapped __new__ added below also show up in the caller's dict.
    PX_OBJ_TYPE_SET_SLOT(o, locals_dict, (px_obj_dict_t *)PX_OBJ_TO_PTR(locals_dict), 10);
    // A class without bases gets no parent slot; type_attr then reports object as its base. One
    // base is stored directly and several as the tuple, the two forms base_walk_next tells apart.
    if (n_bases > 0) {
        if (n_bases == 1) {
            PX_OBJ_TYPE_SET_SLOT(o, parent, PX_OBJ_TO_PTR(bases_items[0]), 11);
        } else {
            PX_OBJ_TYPE_SET_SLOT(o, parent, PX_OBJ_TO_PTR(bases_tuple), 11);
        }
        const px_obj_type_t *first = (const px_obj_type_t *)PX_OBJ_TO_PTR(bases_items[0]);
        if (PX_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            PX_OBJ_TYPE_SET_SLOT(o, protocol, PX_OBJ_TYPE_GET_SLOT(first, protocol), 12);
        }
    }

    const px_obj_type_t *native_base = NULL;
    // An instance has room for one native part, so two different native bases cannot be combined.
    // This can be counted only now, because the walk reads the parent slot set above.
    if (instance_count_native_bases(o, &native_base) > 1) {
        px_raise_TypeError(PX_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    class_layout_init(o, n_bases, bases_items, locals_dict, native_base != NULL);
    // only now, with the class sound: mark the bases as subclassed
    for (size_t i = 0; i < n_bases; ++i) {
        px_obj_type_t *t = (px_obj_type_t *)PX_OBJ_TO_PTR(bases_items[i]);
        if (t->flags & PX_TYPE_FLAG_INSTANCE_TYPE) {
            t->flags |= PX_TYPE_FLAG_SUBCLASSED;
        }
    }

    px_map_t *locals_map = px_obj_dict_get_map(locals_dict);
    px_obj_t set_names = PX_OBJ_NULL;  // list of (method, self, key) triples
    for (size_t i = 0; i < locals_map->alloc; ++i) {
        if (!px_map_slot_is_filled(locals_map, i)) {
            continue;
        }
        px_obj_t value = locals_map->table[i].value;
        px_obj_t key = locals_map->table[i].key;
        // These two work only through the flag: px_obj_instance_attr looks for them just in
        // classes that have it.
        if (key == PX_OBJ_NEW_QSTR(PX_QSTR___setattr__) || key == PX_OBJ_NEW_QSTR(PX_QSTR___delattr__)) {
            o->flags |= PX_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        if (!(o->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(value)) {
            o->flags |= PX_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        if (px_obj_is_obj(value)) {
            px_obj_t sn[2];
            px_load_method_protected(value, PX_QSTR___set_name__, sn, true);
            if (sn[0] != PX_OBJ_NULL) {
                // The methods are collected now and called after the class is complete, because a
                // __set_name__ may change the very table this loop is walking.
                if (set_names == PX_OBJ_NULL) {
                    set_names = px_obj_new_list(0, NULL);
                }
                px_obj_list_append(set_names, sn[0]);
                // None stands for a missing self in the list and is turned back into null when the
                // call record is built.
                px_obj_list_append(set_names, sn[1] == PX_OBJ_NULL ? px_const_none : sn[1]);
                px_obj_list_append(set_names, locals_map->table[i].key);
            }
        }
    }

    px_map_elem_t *elem = px_map_lookup(locals_map, PX_OBJ_NEW_QSTR(PX_QSTR___new__), PX_MAP_LOOKUP);
    if (elem != NULL && px_obj_is_fun(elem->value)) {
        // __new__ receives the class as an explicit first argument, so a plain function is wrapped
        // as a static method to keep lookups from binding it. A value that is already something
        // else, such as an explicit staticmethod, is left alone.
        px_obj_static_class_method_t *sm = px_obj_malloc(px_obj_static_class_method_t, &px_type_staticmethod);
        sm->fun = elem->value;
        elem->value = PX_OBJ_FROM_PTR(sm);
    }

    // a class at the address of one the collector took must not meet
    // cache entries made for the old one
    px_type_changed();

    if (set_names != PX_OBJ_NULL) {
        size_t n;
        px_obj_t *items;
        px_obj_list_get(set_names, &n, &items);
        for (size_t i = 0; i + 2 < n; i += 3) {
            px_obj_t call[4] = {items[i], items[i + 1] == px_const_none ? PX_OBJ_NULL : items[i + 1],
                PX_OBJ_FROM_PTR(o), items[i + 2]};
            px_call_method_n_kw(2, 0, call);
            // The call may have run arbitrary Python code, so the length and item pointer are
            // taken afresh before the next triple.
            px_obj_list_get(set_names, &n, &items);
        }
    }
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t type_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        px_raise_TypeError(PX_ERROR_TEXT("type() takes no keyword arguments"));
    }
    // One argument asks for the type of a value; three, the name, bases and namespace, create a
    // class.
    switch (n_args) {
        case 1:
            return PX_OBJ_FROM_PTR(px_obj_get_type(args[0]));
        case 3:
            return type_new(args[0], args[1], args[2]);
        default:
            px_raise_TypeError(PX_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

// Follows the protocol of px_obj_instance_attr: a null dest[0] asks for a load, and a store or
// delete reports success by setting dest[0] to null.
static void type_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    px_obj_type_t *self = (px_obj_type_t *)PX_OBJ_TO_PTR(self_in);
    if (dest[0] == PX_OBJ_NULL) {
        if (attr == PX_QSTR___name__) {
            dest[0] = PX_OBJ_NEW_QSTR(self->name);
            return;
        }
        if (attr == PX_QSTR___dict__) {
            if (!PX_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = PX_OBJ_FROM_PTR(&px_const_empty_dict_obj);
                return;
            }
            px_obj_dict_t *d = PX_OBJ_TYPE_GET_SLOT(self, locals_dict);
            if (d->map.is_fixed) {
                dest[0] = PX_OBJ_FROM_PTR(d);
            } else {
                // A writable table is handed out only as a fixed copy. A direct write to the table
                // would bypass the code below, which keeps the accessor flag and the class-chain
                // cache up to date.
                px_obj_t copy = px_obj_dict_copy(PX_OBJ_FROM_PTR(d));
                px_obj_dict_get_map(copy)->is_fixed = 1;
                dest[0] = copy;
            }
            return;
        }
        if (attr == PX_QSTR___bases__) {
            if (self == &px_type_object) {
                dest[0] = px_const_empty_tuple;
                return;
            }
            if (PX_OBJ_TYPE_HAS_SLOT(self, parent)) {
                const void *parent = PX_OBJ_TYPE_GET_SLOT(self, parent);
                if (px_obj_is_type(parent, &px_type_tuple)) {
                    dest[0] = PX_OBJ_FROM_PTR(parent);
                    return;
                }
                px_obj_t b = PX_OBJ_FROM_PTR(parent);
                dest[0] = px_obj_new_tuple(1, &b);
                return;
            }
            // A class written without bases has no parent slot, so object is filled in here.
            px_obj_t b = PX_OBJ_FROM_PTR(&px_type_object);
            dest[0] = px_obj_new_tuple(1, &b);
            return;
        }
        class_lookup_data_t lookup = {self_in, attr, 0, dest, true};
        class_lookup(&lookup, self);
        return;
    }

    // store or delete: only on a class with a writable table
    if (!PX_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    px_obj_dict_t *locals = PX_OBJ_TYPE_GET_SLOT(self, locals_dict);
    // Returning with dest[0] untouched tells the caller that nothing was stored. Native types are
    // refused here even if their table is not fixed.
    if (locals->map.is_fixed || !(self->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        return;
    }
    px_obj_t value = dest[1];
    if (value != PX_OBJ_NULL) {
        if (!(self->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(value)) {
            // Subclasses copied the flag when they were made and would not learn of the change, so
            // their instances would treat the new property or accessor as a plain value.
            if (self->flags & PX_TYPE_FLAG_SUBCLASSED) {
                px_raise_AttributeError(PX_ERROR_TEXT("can't add special method to already-subclassed class"));
            }
            self->flags |= PX_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        px_map_lookup(&locals->map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        dest[0] = PX_OBJ_NULL;
    } else if (px_map_lookup(&locals->map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP_REMOVE_IF_FOUND) != NULL) {
        dest[0] = PX_OBJ_NULL;
    }
    // after the change: user code the checks above ran may have filled
    // entries meanwhile
    px_type_changed();
}

// cls[...]: a class's own __class_getitem__, or an alias remembering the
// class and the arguments, as type hints outside annotations use them.
// Built-in classes that are not containers refuse, as in Python.
static px_obj_t type_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    if (value != PX_OBJ_SENTINEL) {
        return PX_OBJ_NULL;  // load only
    }
    const px_obj_type_t *self = (const px_obj_type_t *)PX_OBJ_TO_PTR(self_in);
    if (self->flags & PX_TYPE_FLAG_INSTANCE_TYPE) {
        px_obj_t dest[2];
        class_lookup_data_t lookup = {self_in, PX_QSTR___class_getitem__, 0, dest, true};
        dest[0] = PX_OBJ_NULL;
        dest[1] = PX_OBJ_NULL;
        class_lookup(&lookup, self);
        if (dest[0] != PX_OBJ_NULL) {
            if (dest[1] == PX_OBJ_NULL) {
                dest[1] = self_in;  // implicitly a class method, as in Python
            }
            px_obj_t call[3] = {dest[0], dest[1], index};
            return px_call_method_n_kw(1, 0, call);
        }
        // A user class without the hook can be subscripted whether or not it is a container.
        return px_obj_new_generic_alias(self_in, index);
    }
    static const px_obj_type_t *const generic[] = {
        &px_type_list, &px_type_dict, &px_type_tuple, &px_type_set, &px_type_frozenset, &px_type_type,
        &px_type_deque, &px_type_ordereddict,
    };
    for (size_t i = 0; i < PX_ARRAY_SIZE(generic); i++) {
        // Types are compared by identity, so a native type built on a listed one needs an entry of
        // its own, as the ordered dict has.
        if (self == generic[i]) {
            return px_obj_new_generic_alias(self_in, index);
        }
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("type '%q' is not subscriptable"), (qstr)self->name);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_type, PX_QSTR_type, PX_TYPE_FLAG_NONE,
    make_new, type_make_new, print, type_print, call, type_call, attr, type_attr, subscr, type_subscr);

// ---------------------------------------------------------------------------
// object

static px_obj_t object_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)args;
    px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(0, 0, false));
    // A bare object is nothing but its type pointer, with no room for a table or slots.
    px_obj_base_t *o = (px_obj_base_t *)px_obj_malloc_helper(sizeof(px_obj_base_t), type);
    return PX_OBJ_FROM_PTR(o);
}

static void object_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_printf(print, "<object object at %p>", self_in);
}

// Gives super().__init__() something to call when no base supplies an __init__: super_attr falls
// back to object's table and finds this.
static px_obj_t object___init__(px_obj_t self) {
    (void)self;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static px_obj_t object___new__(size_t n_args, const px_obj_t *args) {
    (void)n_args;
    // px_obj_new_instance needs the layout record that type_new places behind a class, so native
    // types are refused before it is reached.
    if (!px_obj_is_type(args[0], &px_type_type)
        || !(((const px_obj_type_t *)PX_OBJ_TO_PTR(args[0]))->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        px_raise_TypeError(PX_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const px_obj_type_t *cls = (const px_obj_type_t *)PX_OBJ_TO_PTR(args[0]);
    const px_obj_type_t *native_base = native_base_of(cls);
    // Only the allocation happens here. Further arguments are ignored, and a native part stays the
    // placeholder until px_obj_instance_make_new or super().__init__() constructs it.
    return px_obj_new_instance(cls, &native_base);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR(object___new___fun_obj, 1, object___new__);
static PX_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, PX_ROM_PTR(&object___new___fun_obj));

// The plain instance store and delete, for a class whose own __setattr__ or
// __delattr__ wants to finish the job.
static px_obj_instance_t *object_attr_target(px_obj_t self_in, px_obj_t name) {
    // Both tests guard what follows in the callers: the store reads the value as an instance
    // record, and the name is turned into a qstr.
    if (!px_obj_is_obj(self_in) || !(px_obj_get_type(self_in)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        px_raise_TypeError(PX_ERROR_TEXT("can't set attributes of built-in type"));
    }
    if (!px_obj_is_str(name)) {
        px_raise_TypeError(PX_ERROR_TEXT("attribute name must be string"));
    }
    return as_instance(self_in);
}

static px_obj_t object___setattr__(px_obj_t self_in, px_obj_t name, px_obj_t value) {
    object_attr_target(self_in, name);
    // This goes around __setattr__, properties and the native part's own attributes, so a class's
    // __setattr__ can call it without recursing. The result needs no test, because a store either
    // succeeds or raises.
    instance_store_plain(self_in, px_obj_str_get_qstr(name), value);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static px_obj_t object___delattr__(px_obj_t self_in, px_obj_t name) {
    object_attr_target(self_in, name);
    qstr q = px_obj_str_get_qstr(name);
    // A delete, unlike a store, can report that there was nothing to do, and that becomes an
    // AttributeError here.
    if (!instance_store_plain(self_in, q, PX_OBJ_NULL)) {
        px_raise_msg_varg(&px_type_AttributeError, PX_ERROR_TEXT("'%s' object has no attribute '%q'"),
            px_obj_get_type_str(self_in), q);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const px_rom_map_elem_t object_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR___init__), PX_ROM_PTR(&object___init___obj)},
    {PX_ROM_QSTR(PX_QSTR___new__), PX_ROM_PTR(&object___new___obj)},
    {PX_ROM_QSTR(PX_QSTR___setattr__), PX_ROM_PTR(&object___setattr___obj)},
    {PX_ROM_QSTR(PX_QSTR___delattr__), PX_ROM_PTR(&object___delattr___obj)},
};
static PX_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_object, PX_QSTR_object, PX_TYPE_FLAG_NONE,
    make_new, object_make_new, print, object_print, locals_dict, (px_obj_dict_t *)&object_locals_dict);

// ---------------------------------------------------------------------------
// class statements

static px_obj_t px_builtin___build_class__(size_t n_args, const px_obj_t *args) {
    // args holds the function that runs the class body, the class name, and then the bases, if
    // there are some.
    if (!px_obj_is_callable(args[0])) {
        px_raise_TypeError(PX_ERROR_TEXT("__build_class__: func must be callable"));
    }
    // the body runs with a fresh namespace as its locals
    px_obj_dict_t *old_locals = px_locals_get();
    px_obj_t class_locals = px_obj_new_dict(0);
    px_locals_set((px_obj_dict_t *)PX_OBJ_TO_PTR(class_locals));
    px_obj_t cell;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        cell = px_call_function_0(args[0]);
        nlr_pop();
    } else {
        // The caller's locals are put back on both ways out. Without this step, the code that
        // catches the exception would run with the unfinished class namespace as its locals.
        px_locals_set(old_locals);
        nlr_jump(nlr.ret_val);
    }
    px_locals_set(old_locals);

    px_obj_t meta;
    // Without bases the class is made by type. Otherwise the type of the first base decides, and
    // later bases are not asked.
    if (n_args == 2) {
        meta = PX_OBJ_FROM_PTR(&px_type_type);
    } else if (px_obj_is_type(args[2], &px_type_generic_alias)) {
        // class C(list[int]): the class subscripted decides (type_new
        // takes it as the base)
        meta = PX_OBJ_FROM_PTR(px_obj_get_type(px_obj_generic_alias_origin(args[2])));
    } else {
        meta = PX_OBJ_FROM_PTR(px_obj_get_type(args[2]));
    }
    px_obj_t meta_args[3];
    meta_args[0] = args[1];
    meta_args[1] = px_obj_new_tuple(n_args - 2, args + 2);
    meta_args[2] = class_locals;
    px_obj_t new_class = px_call_function_n_kw(meta, 3, 0, meta_args);
    // A cell returned by the body can be filled only now that the class exists, which lets code
    // that captured the cell refer to the class. Another kind of result needs no further step.
    if (px_obj_is_type(cell, &px_type_cell)) {
        px_obj_cell_set(cell, new_class);
    }
    return new_class;
}
PX_DEFINE_CONST_FUN_OBJ_VAR(px_builtin___build_class___obj, 2, px_builtin___build_class__);

// ---------------------------------------------------------------------------
// super

static px_obj_t super_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type_in;
    if (n_kw != 0 || n_args != 2) {
        px_raise_TypeError(PX_ERROR_TEXT("super() takes 2 arguments"));
    }
    if (!px_obj_is_type(args[0], &px_type_type)) {
        px_raise_TypeError(PX_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument may be an instance or a class. A class is tested itself, an instance
    // through its type.
    px_obj_t test = px_obj_is_type(args[1], &px_type_type) ? args[1] : PX_OBJ_FROM_PTR(px_obj_get_type(args[1]));
    if (!px_obj_is_subclass_fast(test, args[0])) {
        px_raise_TypeError(PX_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    px_obj_super_t *o = px_obj_malloc(px_obj_super_t, &px_type_super);
    o->type = (const px_obj_type_t *)PX_OBJ_TO_PTR(args[0]);
    o->obj = args[1];
    return PX_OBJ_FROM_PTR(o);
}

static void super_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // stores are not supported
    }
    px_obj_super_t *self = (px_obj_super_t *)PX_OBJ_TO_PTR(self_in);
    const px_obj_type_t *type = self->type;
    bool obj_is_class = px_obj_is_type(self->obj, &px_type_type);
    // For __init__ the make_new slot is searched too, because a native base constructs through
    // that slot and need not have an __init__ in its table.
    class_lookup_data_t lookup = {self->obj, attr, attr == PX_QSTR___init__ ? SLOT_OFFSET(make_new) : 0, dest, obj_is_class};

    if (PX_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = PX_OBJ_TYPE_GET_SLOT(type, parent);
        if (px_obj_is_type(parent, &px_type_tuple)) {
            size_t n;
            px_obj_t *items;
            px_obj_tuple_get(PX_OBJ_FROM_PTR(parent), &n, &items);
            // The bases of the class given to super are searched left to right, each one
            // depth-first, and the type of obj does not influence the order. In a diamond, super
            // in the left branch therefore leads to the common base and not to the right branch.
            for (size_t i = 0; i < n && dest[0] == PX_OBJ_NULL; ++i) {
                const px_obj_type_t *b = (const px_obj_type_t *)PX_OBJ_TO_PTR(items[i]);
                // object is left for the end, so that it cannot answer before a later base has
                // been searched.
                if (b != &px_type_object) {
                    class_lookup(&lookup, b);
                }
            }
        } else if (parent != &px_type_object) {
            class_lookup(&lookup, (const px_obj_type_t *)parent);
        }
    }

    if (dest[0] == PX_OBJ_SENTINEL) {
        // a native base provides the constructor
        dest[0] = PX_OBJ_FROM_PTR(&px_native_base_init_wrapper_obj);
        // The wrapper comes back as a method bound to the instance, and calling it constructs the
        // native part.
        dest[1] = self->obj;
        return;
    }
    if (dest[0] != PX_OBJ_NULL) {
        // A null self means that the member came back unbound. Properties, slots and objects with
        // __get__ are worked out here for an instance, because px_obj_instance_attr, which does
        // this for ordinary loads, is not involved.
        if (dest[1] == PX_OBJ_NULL && !obj_is_class) {
            px_obj_t member = dest[0];
            if (px_obj_is_type(member, &px_type_property)) {
                px_obj_t getter = ((px_obj_property_t *)PX_OBJ_TO_PTR(member))->proxy[0];
                if (getter == px_const_none) {
                    px_raise_AttributeError(PX_ERROR_TEXT("unreadable attribute"));
                }
                dest[0] = px_call_function_1(getter, self->obj);
            } else if (is_member(member)) {
                dest[0] = *member_slot(self->obj, member);
                if (dest[0] == PX_OBJ_NULL) {
                    px_raise_msg_varg(&px_type_AttributeError, PX_ERROR_TEXT("'%s' object has no attribute '%q'"),
                        px_obj_get_type_str(self->obj), attr);
                }
            } else if (px_obj_is_obj(member) && !px_obj_is_fun(member)) {
                // Plain functions do not come here: one that arrives without a self is meant to be
                // called unbound, for example the content of a static method.
                px_obj_t get[4];
                px_load_method_protected(member, PX_QSTR___get__, get, false);
                if (get[0] != PX_OBJ_NULL) {
                    get[2] = self->obj;
                    get[3] = PX_OBJ_FROM_PTR(px_obj_get_type(self->obj));
                    dest[0] = px_call_method_n_kw(2, 0, get);
                }
            }
        }
        return;
    }
    // nothing found among the bases: object itself
    lookup.slot_offset = 0;
    lookup.is_type = false;
    // The slot request had to be dropped first. object has a make_new slot of its own and would
    // answer a search for __init__ with the sentinel instead of the entry in its table.
    class_lookup(&lookup, &px_type_object);
    if (dest[0] != PX_OBJ_NULL && dest[1] == PX_OBJ_NULL && !px_obj_is_type(dest[0], &px_type_staticmethod)) {
        // object's methods take the object as self
        if (attr != PX_QSTR___new__) {
            // __new__ is left out because its first argument, the class, is passed explicitly by
            // the code that calls it.
            dest[1] = self->obj;
        }
    }
}

static void super_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    px_obj_super_t *self = (px_obj_super_t *)PX_OBJ_TO_PTR(self_in);
    px_print_str(print, "<super: ");
    px_obj_print_helper(print, PX_OBJ_FROM_PTR(self->type), PRINT_STR);
    px_print_str(print, ", ");
    px_obj_print_helper(print, self->obj, PRINT_STR);
    px_print_str(print, ">");
    (void)kind;
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_super, PX_QSTR_super, PX_TYPE_FLAG_NONE,
    make_new, super_make_new, print, super_print, attr, super_attr);

void px_load_super_method(qstr attr, px_obj_t *dest) {
    // dest: [super, class, self] in, [method, self] out
    if (!px_obj_is_type(dest[1], &px_type_type)) {
        px_raise_TypeError(PX_ERROR_TEXT("first argument to super() must be type"));
    }
    px_obj_t test = px_obj_is_type(dest[2], &px_type_type) ? dest[2] : PX_OBJ_FROM_PTR(px_obj_get_type(dest[2]));
    if (!px_obj_is_subclass_fast(test, dest[1])) {
        px_raise_TypeError(PX_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    // The super object lives on the native stack, which avoids a heap allocation for each such
    // call. It is needed only during the load, as super_attr binds methods to the object it holds
    // and not to itself. The inputs in dest are read here before the load overwrites them.
    px_obj_super_t super_obj = {{&px_type_super}, (const px_obj_type_t *)PX_OBJ_TO_PTR(dest[1]), dest[2]};
    px_load_method(PX_OBJ_FROM_PTR(&super_obj), attr, dest);
}

// ---------------------------------------------------------------------------
// Subclass tests and native parts

bool px_obj_is_subclass_fast(px_const_obj_t object, px_const_obj_t classinfo) {
    base_walk_t walk;
    base_walk_init(&walk);
    while (object != NULL) {
        // With skip_object off, object matches when it is the starting point or an explicit base.
        // It is not recorded for a class written without bases, so a caller that wants the Python
        // rule tests for object first, as px_obj_is_subclass does.
        if (object == classinfo) {
            return true;
        }
        if (!px_obj_is_type(object, &px_type_type)) {
            // A value that is not a class has no bases to follow, so it only ends its branch of
            // the walk.
            object = base_walk_pop(&walk);
        } else {
            object = base_walk_next(&walk, (const px_obj_type_t *)object, false);
        }
    }
    return false;
}

px_obj_t px_obj_is_subclass(px_obj_t object, px_obj_t classinfo) {
    size_t len;
    px_obj_t *items;
    if (px_obj_is_type(classinfo, &px_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (px_obj_is_type(classinfo, &px_type_tuple)) {
        px_obj_tuple_get(classinfo, &len, &items);
    } else {
        px_raise_TypeError(PX_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // object is accepted without a walk, for the walk would miss it as an implicit base. A
        // tuple of classes matches if one entry does, and an empty tuple gives False.
        if (items[i] == PX_OBJ_FROM_PTR(&px_type_object) || px_obj_is_subclass_fast(object, items[i])) {
            return px_const_true;
        }
    }
    return px_const_false;
}

px_obj_t px_obj_cast_to_native_base(px_obj_t self_in, px_const_obj_t native_type) {
    const px_obj_type_t *self_type = px_obj_get_type(self_in);
    // The result is a value that native_type's own methods can read: the object itself for a
    // native type, the native part for a user class instance, or null when neither fits.
    if (self_type == native_type) {
        return self_in;
    }
    if (!(self_type->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
        // a native type built on another (bool on int, OrderedDict on dict)
        // is read by its base's methods as it is
        return px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(self_type), native_type) ? self_in : PX_OBJ_NULL;
    }
    // Both tests are needed: the class must have a native part at all, and its bases must lead to
    // the type asked for. An instance of a list subclass asked for a tuple gives null.
    if (native_base_of(self_type) == NULL || !px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(self_type), native_type)) {
        return PX_OBJ_NULL;
    }
    // A native part that is not constructed yet raises here instead of giving null, so the user is
    // told to call super().__init__() and not that the type is wrong.
    return native_part(self_in);
}
