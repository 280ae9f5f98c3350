// Named tuples.  Instances are plain tuples whose type record is a named
// tuple type: tuple slots for everything but construction, printing and
// attribute access, and tuple as the parent (count and index come from it).
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/lexer.h"

// Builds tuple types with named fields at run time, and creates, prints and reads their instances.
// A factory validates the names and fills in a type record that carries the field names in order;
// instances hold only the values, so a name is turned into an index by a linear search of that
// record, with (size_t)-1 for no match. Keyword construction, attribute loads and replacement all
// rely on that search. Functions reachable with arbitrary objects first recognise a named tuple
// type by its attr slot holding this code's own handler, and only then cast to the longer record.
size_t px_obj_namedtuple_find_field(const px_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return (size_t)-1;
}

// Casts without a check, so it is only for objects already known to be named tuples, as in the
// type's own slot handlers. Helpers that a program can call with other objects go through
// checked_nt_self instead.
static const px_obj_namedtuple_type_t *nt_type(px_obj_t o) {
    return (const px_obj_namedtuple_type_t *)px_obj_get_type(o);
}

// Prints in constructor form, such as Point(x=1, y=2). Values use PRINT_REPR whatever kind was
// asked for, so the string a shows as 'a'.
void px_namedtuple_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_namedtuple_type_t *type = nt_type(o_in);
    const px_obj_tuple_t *o = (const px_obj_tuple_t *)PX_OBJ_TO_PTR(o_in);
    px_printf(print, "%q(", (qstr)type->name);
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            px_print_str(print, ", ");
        }
        px_printf(print, "%q=", type->fields[i]);
        px_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    px_print_str(print, ")");
}

// ---------------------------------------------------------------------------
// The helpers every named tuple has: _fields, _asdict(), _replace(**kw) and
// the class method _make(iterable).

static px_obj_t fields_tuple(const px_obj_namedtuple_type_t *type) {
    // A fresh tuple is filled on each request. With no fields the loop writes nothing, so an empty
    // tuple shared by others would stay untouched.
    px_obj_tuple_t *t = (px_obj_tuple_t *)PX_OBJ_TO_PTR(px_obj_new_tuple(type->n_fields, NULL));
    for (size_t i = 0; i < type->n_fields; ++i) {
        t->items[i] = PX_OBJ_NEW_QSTR(type->fields[i]);
    }
    return PX_OBJ_FROM_PTR(t);
}

// Taken from the class, a helper is unbound and may be given an object of another type. Comparing
// the attr slot's handler proves that the type record has the field list before the cast;
// otherwise a TypeError is raised.
static const px_obj_namedtuple_type_t *checked_nt_self(px_obj_t self_in) {
    const px_obj_type_t *type = px_obj_get_type(self_in);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, attr) || PX_OBJ_TYPE_GET_SLOT(type, attr) != px_namedtuple_attr) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a named tuple"));
    }
    return (const px_obj_namedtuple_type_t *)type;
}

// The fields in their order, as a dict keeps its insertion order in Python.
static px_obj_t namedtuple_asdict(px_obj_t self_in) {
    const px_obj_namedtuple_type_t *type = checked_nt_self(self_in);
    const px_obj_tuple_t *self = (const px_obj_tuple_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_t d = px_obj_new_dict(self->len);
    ((px_obj_dict_t *)PX_OBJ_TO_PTR(d))->base.type = &px_type_ordereddict;
    // Set while the dict is still empty, so that the stores below keep field order from the first
    // entry on.
    px_obj_dict_get_map(d)->is_ordered = 1;
    for (size_t i = 0; i < self->len; ++i) {
        px_obj_dict_store(d, PX_OBJ_NEW_QSTR(type->fields[i]), self->items[i]);
    }
    return d;
}
static PX_DEFINE_CONST_FUN_OBJ_1(namedtuple_asdict_obj, namedtuple_asdict);

// Copies the instance, then overwrites the named fields in the copy, so the original is unchanged:
// _replace(y=5) on (1, 2) gives (1, 5).
static px_obj_t namedtuple_replace(size_t n_args, const px_obj_t *args, px_map_t *kw_args) {
    // n_args counts the instance itself, so 1 means that no other positional argument was given.
    if (n_args != 1) {
        px_raise_TypeError(PX_ERROR_TEXT("_replace() takes keyword arguments only"));
    }
    const px_obj_namedtuple_type_t *type = checked_nt_self(args[0]);
    const px_obj_tuple_t *self = (const px_obj_tuple_t *)PX_OBJ_TO_PTR(args[0]);
    px_obj_t result = px_namedtuple_make_new_from_items(PX_OBJ_FROM_PTR(type), self->len, self->items);
    px_obj_tuple_t *r = (px_obj_tuple_t *)PX_OBJ_TO_PTR(result);
    px_obj_t unknown = PX_OBJ_NULL;
    // The keyword map is walked by its allocated size, not its entry count, because filled slots
    // can have gaps between them.
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (!px_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        px_obj_t key = kw_args->table[i].key;
        size_t id = px_obj_namedtuple_find_field(type, px_obj_str_get_qstr(key));
        // Unknown names are gathered, in a list created at the first one, so that the error after
        // the loop reports them together. The half-updated copy is then simply abandoned.
        if (id == (size_t)-1 || id >= r->len) {
            if (unknown == PX_OBJ_NULL) {
                unknown = px_obj_new_list(0, NULL);
            }
            px_obj_list_append(unknown, key);
        } else {
            r->items[id] = kw_args->table[i].value;
        }
    }
    if (unknown != PX_OBJ_NULL) {
        px_raise_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("Got unexpected field names: %R"), unknown);
    }
    return result;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(namedtuple_replace_obj, 1, namedtuple_replace);

static px_obj_t namedtuple_make(px_obj_t type_in, px_obj_t iterable) {
    const px_obj_type_t *t = (const px_obj_type_t *)PX_OBJ_TO_PTR(type_in);
    // The order of these tests matters: type_in must be known to be a type object before its slots
    // are read through t.
    if (!px_obj_is_type(type_in, &px_type_type) || !PX_OBJ_TYPE_HAS_SLOT(t, attr)
        || PX_OBJ_TYPE_GET_SLOT(t, attr) != px_namedtuple_attr) {
        px_raise_TypeError(PX_ERROR_TEXT("expected a named tuple"));
    }
    const px_obj_namedtuple_type_t *type = (const px_obj_namedtuple_type_t *)t;
    // Going through tuple() accepts any iterable and fixes the item count before it is compared:
    // three items for two fields raise "Expected 2 arguments, got 3".
    px_obj_t items = px_call_function_1(PX_OBJ_FROM_PTR(&px_type_tuple), iterable);
    size_t n;
    px_obj_t *values;
    px_obj_tuple_get(items, &n, &values);
    if (n != type->n_fields) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("Expected %d arguments, got %d"), (int)type->n_fields, (int)n);
    }
    px_obj_t result = px_namedtuple_make_new_from_items(type_in, n, values);
    // values points inside items, which the collector does not follow
    __asm__ volatile("" : : "g"(items) : "memory");
    return result;
}
static PX_DEFINE_CONST_FUN_OBJ_2(namedtuple_make_obj, namedtuple_make);

// The helpers reached through the class or (self bound) an instance.
static bool helper_attr(const px_obj_namedtuple_type_t *type, px_obj_t self, qstr attr, px_obj_t *dest) {
    if (attr == PX_QSTR__fields) {
        dest[0] = fields_tuple(type);
    } else if (attr == PX_QSTR__make) {
        dest[0] = PX_OBJ_FROM_PTR(&namedtuple_make_obj);
        dest[1] = PX_OBJ_FROM_PTR(type);  // a class method
    } else if (attr == PX_QSTR__asdict) {
        dest[0] = PX_OBJ_FROM_PTR(&namedtuple_asdict_obj);
        // self is null when the lookup came through the class. The function is then returned
        // without a bound instance, and the caller has to pass one.
        dest[1] = self;
    } else if (attr == PX_QSTR__replace) {
        dest[0] = PX_OBJ_FROM_PTR(&namedtuple_replace_obj);
        dest[1] = self;
    } else {
        return false;
    }
    return true;
}

// Serves lookups on the class itself, where there is no instance to bind. False means that dest
// was left alone, either because the type is not a named tuple type or because the name is not a
// helper.
bool px_namedtuple_type_attr(const px_obj_type_t *type, qstr attr, px_obj_t *dest) {
    if (!PX_OBJ_TYPE_HAS_SLOT(type, attr) || PX_OBJ_TYPE_GET_SLOT(type, attr) != px_namedtuple_attr) {
        return false;
    }
    return helper_attr((const px_obj_namedtuple_type_t *)type, PX_OBJ_NULL, attr, dest);
}

// A null dest[0] asks for a load; anything else is a store or delete and raises AttributeError.
// Fields are searched first, so a field called count hides the tuple method of that name.
void px_namedtuple_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] == PX_OBJ_NULL) {
        size_t id = px_obj_namedtuple_find_field(nt_type(self_in), attr);
        if (id != (size_t)-1) {
            dest[0] = ((const px_obj_tuple_t *)PX_OBJ_TO_PTR(self_in))->items[id];
        } else if (!helper_attr(nt_type(self_in), self_in, attr, dest)) {
            // count and index, inherited from tuple
            px_obj_tuple_load_method(self_in, attr, dest);
        }
        return;
    }
    px_raise_AttributeError(PX_ERROR_TEXT("can't set attribute"));
}

// Positional values fill the first fields and keywords the rest by name. In args, the n_args
// positional values are followed by n_kw pairs of name and value.
px_obj_t px_namedtuple_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_namedtuple_type_t *type = (const px_obj_namedtuple_type_t *)type_in;
    size_t n_fields = type->n_fields;
    // This total, together with the refusal of unknown and repeated names below, guarantees that
    // no slot stays null. With three fields, one positional and two keyword arguments must land in
    // three different slots.
    if (n_args + n_kw != n_fields) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
            (int)n_fields, (int)(n_args + n_kw));
    }
    // never the shared empty tuple: this object takes the named type
    px_obj_tuple_t *t = px_obj_malloc_var(px_obj_tuple_t, items, px_obj_t, n_fields, &px_type_tuple);
    t->len = n_fields;
    memset(t->items, 0, n_fields * sizeof(px_obj_t));
    // items start cleared: a non-null slot is a field already given
    if (n_args != 0) {
        memcpy(t->items, args, n_args * sizeof(px_obj_t));
    }
    for (size_t i = 0; i < n_kw; ++i) {
        // Pair i starts at n_args + 2 * i: with one positional argument, the first name is args[1]
        // and its value args[2].
        qstr kw = px_obj_str_get_qstr(args[n_args + 2 * i]);
        size_t id = px_obj_namedtuple_find_field(type, kw);
        if (id == (size_t)-1) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        if (t->items[id] != PX_OBJ_NULL) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        t->items[id] = args[n_args + 2 * i + 1];
    }
    t->base.type = type_in;
    return PX_OBJ_FROM_PTR(t);
}

// Copies the items without comparing n to the type's field count. Callers must ensure that they
// match, because printing and attribute loads index values and field names in parallel.
px_obj_t px_namedtuple_make_new_from_items(px_obj_t type, size_t n, const px_obj_t *items) {
    // never the shared empty tuple: this object takes the named type
    px_obj_tuple_t *t = px_obj_malloc_var(px_obj_tuple_t, items, px_obj_t, n, &px_type_tuple);
    t->len = n;
    if (n != 0) {
        memcpy(t->items, items, n * sizeof(px_obj_t));
    }
    t->base.type = (const px_obj_type_t *)PX_OBJ_TO_PTR(type);
    return PX_OBJ_FROM_PTR(t);
}

// Allocates the record with the field names stored directly behind it and fills in only those
// names and their count. The rest is zero, so the caller must set the type, flags, name and slots
// before the record is used as a type.
px_obj_namedtuple_type_t *px_obj_new_namedtuple_base(size_t n_fields, const px_obj_t *fields) {
    size_t size = px_checked_mul_add(sizeof(qstr), n_fields, sizeof(px_obj_namedtuple_type_t));
    px_obj_namedtuple_type_t *o = (px_obj_namedtuple_type_t *)m_malloc0(size);
    memset(o, 0, size);
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; ++i) {
        o->fields[i] = px_obj_str_get_qstr(fields[i]);
    }
    return o;
}

// A type or field name must be an identifier and not a keyword.
static void check_name(px_obj_t name) {
    size_t len;
    const char *s = px_obj_str_get_data(name, &len);
    // The length test comes first so that an empty name is refused without looking at its first
    // byte. A leading digit is refused here, as in 2x, while the loop accepts digits further on,
    // as in x2.
    bool ok = len > 0 && !unichar_isdigit((byte)s[0]);
    for (size_t i = 0; ok && i < len; ++i) {
        byte c = (byte)s[i];
        ok = c >= 0x80 || unichar_isident(c);  // letters beyond ASCII as the lexer takes them
    }
    if (!ok) {
        px_raise_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("Type names and field names must be valid identifiers: %R"), name);
    }
    if (px_lexer_is_keyword(s, len)) {
        px_raise_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("Type names and field names cannot be a keyword: %R"), name);
    }
}

// Builds the type from a name and either a string of field names or a sequence of them. Validation
// is finished before the record is allocated, so a bad name never leaves a partly built type.
static px_obj_t namedtuple_new(px_obj_t name_in, px_obj_t fields_in) {
    if (!px_obj_is_str(name_in)) {
        name_in = px_call_function_1(PX_OBJ_FROM_PTR(&px_type_str), name_in);
    }
    check_name(name_in);
    qstr name = px_obj_str_get_qstr(name_in);
    size_t n_fields;
    px_obj_t *fields;
    if (px_obj_is_str(fields_in)) {
        // "x y", "x, y" and "x,y" all name the fields x and y
        px_obj_t args[3] = {fields_in, PX_OBJ_NEW_QSTR(PX_QSTR__comma_), PX_OBJ_NEW_QSTR(PX_QSTR__space_)};
        // Commas become spaces and split() without a separator treats a run of spaces as one, so
        // "x, y" turns into "x  y" and then into the two names.
        fields_in = px_call_function_n_kw(PX_OBJ_FROM_PTR(&px_obj_str_replace_obj), 3, 0, args);
        fields_in = px_call_function_1(PX_OBJ_FROM_PTR(&px_obj_str_split_obj), fields_in);
    }
    px_obj_get_array(fields_in, &n_fields, &fields);
    // names given as other objects are taken by their str(), as Python does
    px_obj_t names = px_obj_new_tuple(n_fields, fields);
    px_obj_tuple_get(names, &n_fields, &fields);
    for (size_t i = 0; i < n_fields; ++i) {
        if (!px_obj_is_str(fields[i])) {
            fields[i] = px_call_function_1(PX_OBJ_FROM_PTR(&px_type_str), fields[i]);
        }
        check_name(fields[i]);
    }
    // A second pass, because comparing names needs the earlier ones already converted to strings.
    // Each name is compared with those before it: for x, y, x the match is found at i = 2, j = 0.
    for (size_t i = 0; i < n_fields; ++i) {
        size_t len;
        const char *s = px_obj_str_get_data(fields[i], &len);
        // Reading s[0] relies on check_name having refused empty names. The underscore rule
        // applies to fields only and keeps them from hiding helpers such as _make and _fields.
        if (s[0] == '_') {
            px_raise_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("Field names cannot start with an underscore: %R"), fields[i]);
        }
        for (size_t j = 0; j < i; ++j) {
            if (px_obj_equal(fields[i], fields[j])) {
                px_raise_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("Encountered duplicate field name: %R"), fields[i]);
            }
        }
    }
    px_obj_namedtuple_type_t *o = px_obj_new_namedtuple_base(n_fields, fields);
    // fields points inside the tuple, which the collector does not follow:
    // names must stay live until the field names are copied
    __asm__ volatile("" : : "g"(names) : "memory");
    o->base.type = &px_type_type;
    o->flags = PX_TYPE_FLAG_EQ_ANY_TYPE;
    o->name = (uint16_t)name;
    // Behaviour not specific to named fields is borrowed from tuple's handlers, which works
    // because instances have the plain tuple layout. The last argument runs from 1 to 8 without
    // repeats, so a further slot needs a number of its own.
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, make_new, px_namedtuple_make_new, 1);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, print, px_namedtuple_print, 2);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, unary_op, px_obj_tuple_unary_op, 3);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, binary_op, px_obj_tuple_binary_op, 4);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, attr, px_namedtuple_attr, 5);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, subscr, px_obj_tuple_subscr, 6);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, iter, px_obj_tuple_getiter, 7);
    PX_OBJ_TYPE_SET_SLOT((px_obj_type_t *)o, parent, &px_type_tuple, 8);
    return PX_OBJ_FROM_PTR(o);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_namedtuple_obj, namedtuple_new);
