// User classes and their instances, properties, super, and the special
// method names that connect Python methods to the type slots.
#pragma once

#include "py/obj.h"

// An instance of a class created by a class statement.  subobj[0] exists
// only when the class has a native base: the native part, or the
// placeholder until it is constructed.  The values of slots the class
// chain declares with __slots__ follow (a subclass without __slots__, or
// with '__dict__' among them, keeps a table beside its inherited slots).
typedef struct _px_obj_instance_t {
    px_obj_base_t base;
    px_map_t members;
    px_obj_t subobj[];
} px_obj_instance_t;

// Instances of a class whose every class declares __slots__ (none of them
// '__dict__') and whose chain holds no native base have no table: the
// class followed by the slot values, one block for a few of them.
#define PX_TYPE_FLAG_NO_MEMBERS (0x8000)

// Entries of a user class's type record; the instance layout follows them.
#define PX_CLASS_SLOTS (12)

typedef struct _px_class_layout_t {
    // the most derived class of the chain that declared slots of its own:
    // every class deriving from it extends its slot values, so a slot
    // index of it or of its bases holds for all of them (null: no slots)
    const px_obj_type_t *solid;
    uint16_t n_slots;    // slot values of an instance, inherited ones first
    uint16_t values_at;  // word offset of the first slot value
} px_class_layout_t;

static inline px_class_layout_t *px_class_layout(const px_obj_type_t *user_class) {
    return (px_class_layout_t *)(void *)&((px_obj_type_t *)user_class)->slots[PX_CLASS_SLOTS];
}

// A class's slot (type member_descriptor, in the class's own table under
// the slot's name): index among the slot values of owner's instances.
typedef struct _px_obj_member_t {
    px_obj_base_t base;
    const px_obj_type_t *owner;
    uint16_t name;  // qstr
    uint16_t index;
} px_obj_member_t;
extern const px_obj_type_t px_type_member;

// The loop's paths for instances of a fully slotted class (without
// special accessors): the value of an assigned slot or a constant of the
// class chain (null: ask the general lookup); a store into a slot (false:
// ask the general store).
px_obj_t px_obj_instance_slot_load(px_obj_t self_in, qstr attr);
bool px_obj_instance_slot_store(px_obj_t self_in, qstr attr, px_obj_t value);

// The slot values of an instance of a user class.
static inline px_obj_t *px_obj_instance_slots(px_obj_t self_in, const px_obj_type_t *type) {
    return (px_obj_t *)PX_OBJ_TO_PTR(self_in) + px_class_layout(type)->values_at;
}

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
// value is a slot (px_obj_member_t) of the class where it was found, which
// is in type's chain: its index holds for type's instances.
#define PX_TYPE_CACHE_SLOT (8)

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

// A user class whose instances have a members table.  Of the flags in the
// upper byte a user class carries only INSTANCE_TYPE and NO_MEMBERS, so
// this is one compare of that byte (any other flag there would only send
// instances to the general paths).
static inline bool px_type_has_members_table(const px_obj_type_t *type) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return ((const uint8_t *)&type->flags)[1] == (PX_TYPE_FLAG_INSTANCE_TYPE >> 8);
#else
    return (type->flags & 0xFF00) == PX_TYPE_FLAG_INSTANCE_TYPE;
#endif
}

static inline bool px_obj_is_instance_type(const px_obj_type_t *type) {
    return (type->flags & PX_TYPE_FLAG_INSTANCE_TYPE) != 0;
}
