// User classes and their instances, properties, super, and the special
// method names that connect Python methods to the type slots.
#pragma once

#include "py/obj.h"

// An instance of a class created by a class statement.  subobj[0] exists
// only when the class has a native base: the native part, or the
// placeholder until it is constructed.
typedef struct _px_obj_instance_t {
    px_obj_base_t base;
    px_map_t members;
    px_obj_t subobj[];
} px_obj_instance_t;

typedef struct _px_obj_property_t {
    px_obj_base_t base;
    px_obj_t proxy[3];  // getter, setter, deleter (None when absent)
} px_obj_property_t;

typedef struct _px_obj_super_t {
    px_obj_base_t base;
    const px_obj_type_t *type;
    px_obj_t obj;
} px_obj_super_t;

// Method names by operator (0 where an operator has none), as qstrs.
extern const uint16_t px_unary_op_method_name[PX_UNARY_OP_NUM_RUNTIME];
extern const uint16_t px_binary_op_method_name[PX_BINARY_OP_REVERSE_POWER + 1];

px_obj_t px_obj_new_instance(const px_obj_type_t *cls, const px_obj_type_t **native_base);
px_obj_t px_obj_instance_str_part_maybe(px_obj_t o);
px_obj_t px_obj_instance_make_new(const px_obj_type_t *self, size_t n_args, size_t n_kw, const px_obj_t *args);
px_obj_t px_obj_instance_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args);
void px_obj_instance_attr(px_obj_t self_in, qstr attr, px_obj_t *dest);
px_obj_t px_obj_instance_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf);
bool px_obj_instance_is_callable(px_obj_t self_in);
// NotImplementedError while a native part is still the placeholder.
void px_obj_assert_native_inited(px_obj_t native_obj);
// The placeholder object that marks a native part not yet constructed.
extern const px_obj_fun_builtin_var_t px_native_base_init_wrapper_obj;

// What the class chain of a user class holds for a name, remembered.  A
// user class changes only through its own attribute store and delete, and
// classes come into being only through type_new: both advance the epoch,
// and an entry is trusted only while its epoch is the current one.  The
// entries hold no references: an entry is only ever used for a type some
// live instance still has, and while nothing changed, that type's table
// still holds the value.
typedef struct _px_type_cache_entry_t {
    const px_obj_type_t *type;
    px_obj_t value;  // the class chain's value for attr, null for none
    uint32_t epoch;
    uint16_t attr;
    uint8_t hash;    // qstr_hash(attr): probes instance tables
    uint8_t kind;    // PX_TYPE_CACHE_*
} px_type_cache_entry_t;
static_assert(sizeof(px_type_cache_entry_t) == 16, "cache entry is four words");

// The chain reaches a native base, or the type is built in: ask the
// general lookup (unless PX_TYPE_CACHE_BUILTIN_METHOD).
#define PX_TYPE_CACHE_NATIVE (1)
// value is a Python function of a user class that binds self as a method.
#define PX_TYPE_CACHE_METHOD (2)
// value is a built-in type's own method, binding self.
#define PX_TYPE_CACHE_BUILTIN_METHOD (4)

extern uint32_t px_type_epoch;
extern px_type_cache_entry_t px_type_cache[PX_TYPE_CACHE_SIZE];
const px_type_cache_entry_t *px_type_cache_fill(const px_obj_type_t *type, qstr attr);

static inline void px_type_changed(void) {
    px_type_epoch++;
}

// Multiplicative hashing of both halves of the key, top bits: classes a
// few blocks apart and names a few ids apart land far from each other.
static inline size_t px_type_cache_index(const px_obj_type_t *type, qstr attr) {
    uint32_t x = (uint32_t)((uintptr_t)type >> 4) * 0x9E3779B1u + (uint32_t)attr * 0x85EBCA6Bu;
    return (x >> 16) & (PX_TYPE_CACHE_SIZE - 2);
}

// Entries go in pairs (the newest first): two keys that share an index
// do not evict each other in turn.
static inline const px_type_cache_entry_t *px_type_cache_get(const px_obj_type_t *type, qstr attr) {
    const px_type_cache_entry_t *e = &px_type_cache[px_type_cache_index(type, attr)];
    if (PX_LIKELY(e->type == type && e->attr == attr && e->epoch == px_type_epoch)) {
        return e;
    }
    ++e;
    if (e->type == type && e->attr == attr && e->epoch == px_type_epoch) {
        return e;
    }
    return px_type_cache_fill(type, attr);
}

static inline bool px_obj_is_instance_type(const px_obj_type_t *type) {
    return (type->flags & PX_TYPE_FLAG_INSTANCE_TYPE) != 0;
}
