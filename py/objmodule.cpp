// Module objects and the registry of built-in modules.

#include "py/runtime.h"
#include "py/builtin.h"
#include "py/moduledefs.h"

// ---------------------------------------------------------------------------
// Module type

static void module_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_obj_module_t *self = (px_obj_module_t *)PX_OBJ_TO_PTR(self_in);
    const char *module_name = "";
    px_map_elem_t *elem = px_map_lookup(&self->globals->map, PX_OBJ_NEW_QSTR(PX_QSTR___name__), PX_MAP_LOOKUP);
    if (elem != NULL) {
        module_name = px_obj_str_get_str(elem->value);
    }
    elem = px_map_lookup(&self->globals->map, PX_OBJ_NEW_QSTR(PX_QSTR___file__), PX_MAP_LOOKUP);
    if (elem != NULL) {
        px_printf(print, "<module '%s' from '%s'>", module_name, px_obj_str_get_str(elem->value));
        return;
    }
    px_printf(print, "<module '%s'>", module_name);
}

// Attributes of a read-only module kept outside its namespace; only sys
// has them (sys.path).
static bool module_delegate_attr(px_obj_module_t *self, qstr attr, px_obj_t *dest) {
    if (self == &px_module_sys) {
        if (attr == PX_QSTR_maxsize && dest[0] == PX_OBJ_NULL) {
            // 2**31 - 1 is beyond the small-int range: made on demand
            dest[0] = px_obj_new_int_from_uint(2147483647u);
            return true;
        }
        static const uint16_t keys[] = {PX_QSTR_path, PX_QSTR_NULL};
        px_module_generic_attr(attr, dest, keys, PX_STATE_VM(sys_mutable));
        return true;
    }
    return false;
}

static void module_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    px_obj_module_t *self = (px_obj_module_t *)PX_OBJ_TO_PTR(self_in);
    if (dest[0] == PX_OBJ_NULL) {
        // load
        px_map_elem_t *elem = px_map_lookup(&self->globals->map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
        if (elem != NULL) {
            dest[0] = elem->value;
        } else if (attr == PX_QSTR___dict__) {
            dest[0] = PX_OBJ_FROM_PTR(self->globals);
        } else if (attr != PX_QSTR___getattr__) {
            elem = px_map_lookup(&self->globals->map, PX_OBJ_NEW_QSTR(PX_QSTR___getattr__), PX_MAP_LOOKUP);
            if (elem != NULL) {
                dest[0] = px_call_function_1(elem->value, PX_OBJ_NEW_QSTR(attr));
            } else {
                module_delegate_attr(self, attr, dest);
            }
        }
        return;
    }
    // store or delete
    px_obj_dict_t *dict = self->globals;
    if (dict->map.is_fixed) {
        if (self == &px_module_builtins) {
            // Builtins are in flash: stores go to an override dictionary that
            // name lookup consults first.
            if (PX_STATE_VM(px_module_builtins_override_dict) == NULL) {
                PX_STATE_VM(px_module_builtins_override_dict) = (px_obj_dict_t *)PX_OBJ_TO_PTR(px_obj_new_dict(1));
            }
            dict = PX_STATE_VM(px_module_builtins_override_dict);
        } else {
            if (!module_delegate_attr(self, attr, dest)) {
                // read-only module: leave dest[0] set so the caller raises AttributeError
            }
            return;
        }
    }
    if (dest[1] == PX_OBJ_NULL) {
        px_obj_dict_delete(PX_OBJ_FROM_PTR(dict), PX_OBJ_NEW_QSTR(attr));
    } else {
        px_obj_dict_store(PX_OBJ_FROM_PTR(dict), PX_OBJ_NEW_QSTR(attr), dest[1]);
    }
    dest[0] = PX_OBJ_NULL;
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_module, PX_QSTR_module, PX_TYPE_FLAG_NONE,
    print, module_print,
    attr, module_attr);

// Mutable attributes of a module kept outside its fixed namespace: keys is a
// zero-terminated qstr list and values the parallel storage.
void px_module_generic_attr(qstr attr, px_obj_t *dest, const uint16_t *keys, px_obj_t *values) {
    for (size_t i = 0; keys[i] != PX_QSTR_NULL; ++i) {
        if (attr == keys[i]) {
            if (dest[0] == PX_OBJ_NULL) {
                dest[0] = values[i];
            } else {
                // store (a delete stores null: the attribute then reads as absent)
                values[i] = dest[1];
                dest[0] = PX_OBJ_NULL;
            }
            return;
        }
    }
}

px_obj_t px_obj_new_module(qstr module_name) {
    px_map_t *mp_loaded_modules_map = &PX_STATE_VM(px_loaded_modules_dict).map;
    px_map_elem_t *el = px_map_lookup(mp_loaded_modules_map, PX_OBJ_NEW_QSTR(module_name), PX_MAP_LOOKUP);
    if (el != NULL) {
        return el->value;
    }
    // Large enough to serve as the module context of a precompiled file:
    // the module followed by the constant tables of its code.
    px_obj_module_t *o = (px_obj_module_t *)px_obj_malloc_helper(sizeof(px_obj_module_t) + 2 * sizeof(void *), &px_type_module);
    o->globals = (px_obj_dict_t *)PX_OBJ_TO_PTR(px_obj_new_dict(1));
    px_obj_dict_store(PX_OBJ_FROM_PTR(o->globals), PX_OBJ_NEW_QSTR(PX_QSTR___name__), PX_OBJ_NEW_QSTR(module_name));
    // registered only once complete, so a MemoryError leaves no empty entry
    el = px_map_lookup(mp_loaded_modules_map, PX_OBJ_NEW_QSTR(module_name), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    el->value = PX_OBJ_FROM_PTR(o);
    return PX_OBJ_FROM_PTR(o);
}

void px_obj_module_set_globals(px_obj_t self_in, px_obj_dict_t *globals) {
    ((px_obj_module_t *)PX_OBJ_TO_PTR(self_in))->globals = globals;
}

// ---------------------------------------------------------------------------
// The registries, expanded from the one module list

#define PX_MODULE_DECLARE(name, obj) extern const px_obj_module_t obj;
PX_BUILTIN_MODULE_LIST(PX_MODULE_DECLARE, PX_MODULE_DECLARE)
#undef PX_MODULE_DECLARE

#define PX_MODULE_ENTRY(name, obj) {PX_ROM_QSTR(name), PX_ROM_PTR(&obj)},
#define PX_MODULE_SKIP(name, obj)
static const px_rom_map_elem_t px_builtin_module_table[] = {
    PX_BUILTIN_MODULE_LIST(PX_MODULE_ENTRY, PX_MODULE_SKIP)
};
static const px_rom_map_elem_t px_builtin_extensible_module_table[] = {
    PX_BUILTIN_MODULE_LIST(PX_MODULE_SKIP, PX_MODULE_ENTRY)
};
#undef PX_MODULE_ENTRY
#undef PX_MODULE_SKIP

PX_DEFINE_CONST_MAP(px_builtin_module_map, px_builtin_module_table);
PX_DEFINE_CONST_MAP(px_builtin_extensible_module_map, px_builtin_extensible_module_table);

const px_obj_module_t *(*px_module_host_lookup)(qstr module_name) = NULL;

px_obj_t px_module_get_builtin(qstr module_name, bool extensible) {
    px_map_t *map = (px_map_t *)(extensible ? &px_builtin_extensible_module_map : &px_builtin_module_map);
    px_map_elem_t *elem = px_map_lookup(map, PX_OBJ_NEW_QSTR(module_name), PX_MAP_LOOKUP);
    if (elem == NULL) {
        if (!extensible && module_name == PX_QSTR_usys) {
            return PX_OBJ_FROM_PTR(&px_module_sys);
        }
        if (!extensible && px_module_host_lookup != NULL) {
            const px_obj_module_t *host = px_module_host_lookup(module_name);
            if (host != NULL) {
                return PX_OBJ_FROM_PTR(host);
            }
        }
        return PX_OBJ_NULL;
    }
    // A module may want to set itself up whenever it is imported.
    px_obj_t dest[2];
    px_obj_module_t *mod = (px_obj_module_t *)PX_OBJ_TO_PTR(elem->value);
    px_map_elem_t *init = px_map_lookup(&mod->globals->map, PX_OBJ_NEW_QSTR(PX_QSTR___init__), PX_MAP_LOOKUP);
    if (init != NULL) {
        dest[0] = init->value;
        px_call_function_0(dest[0]);
    }
    return elem->value;
}

// ---------------------------------------------------------------------------
// Small modules of the core: pellix, __future__, __main__

static const px_rom_map_elem_t px_module_pellix_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_pellix)},
    {PX_ROM_QSTR(PX_QSTR_const), PX_ROM_PTR(&px_identity_obj)},
};
PX_DEFINE_CONST_DICT(px_module_pellix_globals, px_module_pellix_globals_table);
const px_obj_module_t px_module_pellix = {{&px_type_module}, (px_obj_dict_t *)&px_module_pellix_globals};

static const px_rom_map_elem_t px_module_future_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR___future__)},
    {PX_ROM_QSTR(PX_QSTR_annotations), PX_ROM_TRUE},
};
PX_DEFINE_CONST_DICT(px_module_future_globals, px_module_future_globals_table);
const px_obj_module_t px_module___future__ = {{&px_type_module}, (px_obj_dict_t *)&px_module_future_globals};

const px_obj_module_t px_module___main__ = {{&px_type_module}, &px_state_ctx.vm.dict_main};
