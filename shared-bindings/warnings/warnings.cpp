// warnings.warn and warnings.simplefilter.

#include "py/runtime.h"
#include "py/builtin.h"

#define WARNINGS_DEFAULT (0)
#define WARNINGS_ERROR (1)
#define WARNINGS_IGNORE (2)
// warnings_warn has no case for this value, so it prints just as WARNINGS_DEFAULT does.
#define WARNINGS_ALWAYS (3)

// A slot that does not hold a small int counts as WARNINGS_DEFAULT, so warn works without
// simplefilter having been called.
static px_int_t warnings_action(void) {
    px_obj_t a = PX_STATE_THREAD(warnings_action);
    return px_obj_is_small_int(a) ? PX_OBJ_SMALL_INT_VALUE(a) : WARNINGS_DEFAULT;
}

static px_obj_t warnings_warn(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_message, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_category, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_PTR(&px_type_Warning)}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_obj_t category = args[ARG_category].u_obj;
    // The type test comes first, so the subclass test is given nothing but classes; that one
    // returns an object, hence the comparison with px_const_true. Both run before the action is
    // looked up, so a bad category raises even under "ignore".
    if (!px_obj_is_type(category, &px_type_type) ||
        px_obj_is_subclass(category, PX_OBJ_FROM_PTR(&px_type_Warning)) != px_const_true) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be a subclass of %q"), (qstr)PX_QSTR_category, (qstr)PX_QSTR_Warning);
    }
    switch (warnings_action()) {
        case WARNINGS_IGNORE:
            return px_const_none;
        case WARNINGS_ERROR: {
            px_obj_t msg = args[ARG_message].u_obj;
            // The category is called like an exception class, with the message as its one
            // argument. px_raise_obj does not return, so this case needs no break.
            px_raise_obj(px_call_function_1(category, msg));
        }
        default:
            break;
    }
    // The line printed is the class name, a colon and the message: warn("low") gives "Warning:
    // low", Warning being the default category.
    const px_obj_type_t *t = (const px_obj_type_t *)PX_OBJ_TO_PTR(category);
    px_printf(&px_plat_print, "%q: ", (qstr)t->name);
    px_obj_print_helper(&px_plat_print, args[ARG_message].u_obj, PRINT_STR);
    px_print_str(&px_plat_print, "\n");
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

// The action must match exactly, case included. An unknown one raises before the state is written,
// so the previous filter stays in force.
static px_obj_t warnings_simplefilter(px_obj_t action_in) {
    const char *action = px_obj_str_get_str(action_in);
    px_int_t v;
    if (strcmp(action, "error") == 0) {
        v = WARNINGS_ERROR;
    } else if (strcmp(action, "ignore") == 0) {
        v = WARNINGS_IGNORE;
    } else if (strcmp(action, "always") == 0) {
        v = WARNINGS_ALWAYS;
    } else {
        px_raise_ValueError(PX_ERROR_TEXT("Invalid action"));
    }
    PX_STATE_THREAD(warnings_action) = PX_OBJ_NEW_SMALL_INT(v);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const px_rom_map_elem_t px_module_warnings_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_warnings)},
    {PX_ROM_QSTR(PX_QSTR_warn), PX_ROM_PTR(&warnings_warn_obj)},
    {PX_ROM_QSTR(PX_QSTR_simplefilter), PX_ROM_PTR(&warnings_simplefilter_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_warnings_globals, px_module_warnings_globals_table);

const px_obj_module_t px_module_warnings = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_warnings_globals,
};
