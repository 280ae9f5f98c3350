// help(): the welcome text, the list of built-in modules, or a listing of
// an object's namespace.

#include "py/runtime.h"
#include "py/builtin.h"

// Prints help text to standard output in one of three forms, picked by the argument. No argument
// gives a welcome text, and the string "modules" gives the names from both built-in module maps,
// sorted and set in columns. Any other object gets a line with its type, followed by the entries
// of its module globals or its type's locals dict.
static void help_print_welcome(void) {
    px_printf(&px_sys_stdout_print, "Welcome to Tolvik Zorvant %s!\n\n", ZORVANT_VERSION_STRING);
    px_print_str(&px_sys_stdout_print,
        "Visit https://zorvant.example.org for more information.\n\n"
        "To list built-in modules type `help(\"modules\")`.\n");
}

static void help_add_modules(px_obj_t list, const px_map_t *map) {
    // alloc counts the slots of the table, not its entries, so empty slots have to be skipped.
    for (size_t i = 0; i < map->alloc; i++) {
        if (px_map_slot_is_filled(map, i)) {
            px_obj_list_append(list, map->table[i].key);
        }
    }
}

static void help_print_modules(void) {
    px_obj_t list = px_obj_new_list(0, NULL);
    help_add_modules(list, &px_builtin_module_map);
    help_add_modules(list, &px_builtin_extensible_module_map);
    // The list itself is the one positional argument, and the empty map means no keyword options,
    // so names sort in default order.
    px_obj_list_sort(1, &list, (px_map_t *)&px_const_empty_dict_obj.map);

    size_t len;
    px_obj_t *items;
    px_obj_list_get(list, &len, &items);
    const size_t columns = 4;
    const size_t column_width = 18;
    // Rounds up, so 10 names need 3 rows; an empty list gives no rows.
    size_t rows = (len + columns - 1) / columns;
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            // Names run down the columns. With 10 names in 3 rows, row 0 shows items 0, 3, 6 and
            // 9, and row 1 shows 1, 4 and 7.
            size_t idx = r + c * rows;
            if (idx >= len) {
                break;
            }
            size_t name_len;
            const char *name = px_obj_str_get_data(items[idx], &name_len);
            px_print_strn(&px_sys_stdout_print, name, name_len, 0, ' ', 0);
            // True also when the next column has no name in this row, so short rows end without
            // trailing spaces.
            bool last_of_row = c + 1 == columns || r + (c + 1) * rows >= len;
            if (!last_of_row) {
                // pad to the next multiple of the column width, at least one space
                size_t pad = column_width - (name_len % column_width);
                // A name of 5 characters gets 13 spaces, while one of exactly 18 gets 18 more and
                // takes up two columns.
                while (pad--) {
                    px_print_str(&px_sys_stdout_print, " ");
                }
            }
        }
        px_print_str(&px_sys_stdout_print, "\n");
    }
    px_print_str(&px_sys_stdout_print, "Plus any modules on the filesystem\n");
}

static void help_print_info_about_object(px_obj_t name_o, px_obj_t value) {
    px_print_str(&px_sys_stdout_print, "  ");
    px_obj_print_helper(&px_sys_stdout_print, name_o, PRINT_STR);
    px_print_str(&px_sys_stdout_print, " -- ");
    px_obj_print_helper(&px_sys_stdout_print, value, PRINT_STR);
    px_print_str(&px_sys_stdout_print, "\n");
}

static void help_print_obj(px_obj_t obj) {
    const px_obj_type_t *type = px_obj_get_type(obj);
    px_print_str(&px_sys_stdout_print, "object ");
    px_obj_print_helper(&px_sys_stdout_print, obj, PRINT_STR);
    // Printed before type is replaced below, so a class is reported with the type of the class
    // object itself.
    px_printf(&px_sys_stdout_print, " is of type %q\n", (qstr)type->name);

    px_map_t *map = NULL;
    if (type == &px_type_module) {
        map = &px_obj_module_get_globals(obj)->map;
    } else {
        // For a class the listing shows its own members; for an instance it shows those of its
        // type. Inherited members and instance attributes are not collected.
        if (type == &px_type_type) {
            type = (const px_obj_type_t *)PX_OBJ_TO_PTR(obj);
        }
        if (PX_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            map = &PX_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    // map stays NULL for a type without a locals dict, and then only the first line is printed.
    if (map != NULL) {
        for (size_t i = 0; i < map->alloc; i++) {
            if (px_map_slot_is_filled(map, i)) {
                help_print_info_about_object(map->table[i].key, map->table[i].value);
            }
        }
    }
}

static px_obj_t px_builtin_help(size_t n_args, const px_obj_t *args) {
    if (n_args == 0) {
        help_print_welcome();
    } else if (px_obj_is_str(args[0]) && strcmp(px_obj_str_get_str(args[0]), "modules") == 0) {
        help_print_modules();
    } else {
        help_print_obj(args[0]);
    }
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_help_obj, 0, 1, px_builtin_help);
