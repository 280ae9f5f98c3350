// import: finds modules as built-ins, .py source or .pxb precompiled files
// through sys.path, loads them into module objects and caches them in
// sys.modules.

#include "py/runtime.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/emitglue.h"
#include "py/objfun.h"

// Paths are built in a fixed buffer on the native stack, not on the heap.
#define IMPORT_PATH_MAX (96)

// Resolves a dotted module name one level at a time and returns a module object, loading it from
// the file system when no loaded or built-in one serves. px_import_name packs the opcode's
// operands for the default import routine, which makes a relative name absolute and calls
// process_import_at_level for each part. That step probes paths in a path_buf_t and hands a hit to
// load_found, which runs the code through do_load. The loaded-modules dictionary in the VM state
// is shared by these steps, and a guard removes an entry whose load raises. px_import_from and
// px_import_all then take names out of the result.
typedef struct _path_buf_t {
    char buf[IMPORT_PATH_MAX];
    size_t len;
} path_buf_t;

static void path_init(path_buf_t *p) {
    p->len = 0;
    p->buf[0] = 0;
}

static void path_add_strn(path_buf_t *p, const char *s, size_t n) {
    // The extra 1 is for the terminator, so a path holds at most 95 characters. The test comes
    // before the copy, and a path that is too long raises instead of being cut short.
    if (p->len + n + 1 > IMPORT_PATH_MAX) {
        px_raise_RuntimeError(PX_ERROR_TEXT("buffer overflow"));
    }
    memcpy(p->buf + p->len, s, n);
    p->len += n;
    p->buf[p->len] = 0;
}

static void path_add_str(path_buf_t *p, const char *s) {
    path_add_strn(p, s, strlen(s));
}

// Only shortens: len must not exceed the current length. Callers use it to go back to a remembered
// prefix before trying the next candidate.
static void path_truncate(path_buf_t *p, size_t len) {
    p->len = len;
    p->buf[len] = 0;
}

// path ends in ".py": source first, then the precompiled form
static px_import_stat_t stat_file_py_or_pxb(path_buf_t *path) {
    // On success the buffer names the file that was found, and do_load later picks the loader from
    // that suffix. So the buffer is part of the result, not just an input.
    px_import_stat_t stat = px_vfs_import_stat(path->buf);
    if (stat == PX_IMPORT_STAT_FILE) {
        return stat;
    }
    // Dropping two characters keeps the dot: "lib/foo.py" becomes "lib/foo." and then
    // "lib/foo.pxb". The new name is one character longer, so a source path that just fits can
    // still raise here.
    path_truncate(path, path->len - 2);
    path_add_str(path, "pxb");
    stat = px_vfs_import_stat(path->buf);
    if (stat == PX_IMPORT_STAT_FILE) {
        return stat;
    }
    // keep the source extension for any error text
    path_truncate(path, path->len - 3);
    path_add_str(path, "py");
    return PX_IMPORT_STAT_NO_EXIST;
}

// Takes a path without a suffix and leaves it matching the answer: for a file it names the file
// with its suffix, for a directory it is cut back to the bare directory. load_found depends on
// both forms.
static px_import_stat_t stat_module(path_buf_t *path) {
    px_import_stat_t stat = px_vfs_import_stat(path->buf);
    if (stat != PX_IMPORT_STAT_DIR) {
        path_add_str(path, ".py");
        return stat_file_py_or_pxb(path);
    }
    // The length of the bare directory path is kept because each probe below appends to the same
    // buffer and has to be undone.
    size_t orig_len = path->len;
    path_add_str(path, "/__init__.py");
    if (stat_file_py_or_pxb(path) == PX_IMPORT_STAT_FILE) {
        path_truncate(path, orig_len);
        return PX_IMPORT_STAT_DIR;
    }
    // a plain directory does not hide a module file of the same name
    path_truncate(path, orig_len);
    path_add_str(path, ".py");
    if (stat_file_py_or_pxb(path) == PX_IMPORT_STAT_FILE) {
        return PX_IMPORT_STAT_FILE;
    }
    // Neither an __init__ file nor a module file exists, yet the directory still counts as found.
    // load_found then creates a namespace package with nothing executed in it.
    path_truncate(path, orig_len);
    return PX_IMPORT_STAT_DIR;
}

static void do_load(px_obj_t module_obj, path_buf_t *path) {
    qstr file_qstr = qstr_from_strn(path->buf, path->len);
    px_obj_dict_t *mod_globals = px_obj_module_get_globals(module_obj);
    // The suffix alone chooses between compiling source and loading precompiled code. The length
    // test keeps the comparison from reading before the start of a path shorter than three
    // characters.
    if (path->len >= 3 && memcmp(path->buf + path->len - 3, ".py", 3) == 0) {
        px_lexer_t *lex = px_lexer_new_from_file(file_qstr);
        // __file__ is stored before the module's code runs, so that code can already read it at
        // its top level. The precompiled branch keeps the same order.
        px_obj_dict_store(PX_OBJ_FROM_PTR(mod_globals), PX_OBJ_NEW_QSTR(PX_QSTR___file__), PX_OBJ_NEW_QSTR(lex->source_name));
        px_parse_compile_execute(lex, PX_PARSE_FILE_INPUT, mod_globals, mod_globals);
        return;
    }
    // a precompiled file: the module object is its context
    px_obj_dict_store(PX_OBJ_FROM_PTR(mod_globals), PX_OBJ_NEW_QSTR(PX_QSTR___file__), PX_OBJ_NEW_QSTR(file_qstr));
    px_compiled_module_t cm;
    cm.context = (px_module_context_t *)PX_OBJ_TO_PTR(module_obj);
    px_raw_code_load_file(file_qstr, &cm);
    px_namespace_restore_t ctx;
    // The module's dictionary serves as both globals and locals while its top-level code runs, so
    // the names it binds become module attributes. The importer's namespace comes back with the
    // pop after the call.
    px_namespace_push(&ctx, mod_globals, mod_globals);
    px_obj_t module_fun = px_make_function_from_proto_fun(cm.rc, cm.context, NULL);
    px_call_function_0(module_fun);
    px_namespace_pop(&ctx);
}

// Removes a module from sys.modules again if loading it raises.
typedef struct _load_guard_t {
    nlr_jump_callback_node_t node;
    qstr full_name;
} load_guard_t;

// Runs when an exception passes through load_found. Without it a half-initialised module would
// stay registered, and a second import would return it instead of trying the load again.
static void load_guard_unregister(void *ctx_in) {
    load_guard_t *ctx = (load_guard_t *)ctx_in;
    px_map_lookup(&PX_STATE_VM(px_loaded_modules_dict).map, PX_OBJ_NEW_QSTR(ctx->full_name), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static px_obj_t load_found(qstr full_name, qstr level_name, px_obj_t outer_module, path_buf_t *path, px_import_stat_t stat) {
    px_obj_t module_obj = px_obj_new_module(full_name);
    load_guard_t guard;
    // The name has to be in the guard before the guard is registered, since the callback reads it
    // as soon as something raises.
    guard.full_name = full_name;
    nlr_push_jump_callback(&guard.node, load_guard_unregister);
    if (stat == PX_IMPORT_STAT_DIR) {
        px_obj_t path_obj = px_obj_new_str(path->buf, path->len);
        // __path__ is a plain string here, set before __init__ runs, so that __init__ can already
        // import submodules: process_import_at_level reads this attribute to find them.
        px_store_attr(module_obj, PX_QSTR___path__, path_obj);
        size_t orig_len = path->len;
        path_add_str(path, "/__init__.py");
        // stat_module probed the same file but cut the path back, so the probe is repeated to
        // learn whether the .py or the .pxb form exists.
        if (stat_file_py_or_pxb(path) == PX_IMPORT_STAT_FILE) {
            do_load(module_obj, path);
        }
        // else: a namespace package, empty
        path_truncate(path, orig_len);
    } else {
        do_load(module_obj, path);
    }
    // the compiler leaves garbage: reclaim it before the next import
    gc_collect();
    // The parent gets its attribute only after the load succeeded. The guard is still active here,
    // so a failing store also takes the module out of the loaded modules.
    if (outer_module != PX_OBJ_NULL) {
        px_store_attr(outer_module, level_name, module_obj);
    }
    // Takes the guard off without running it, as the module is now complete and must stay
    // registered.
    nlr_pop_jump_callback(false);
    return module_obj;
}

// Imports one level. full_name ("a.b") is the key among the loaded modules, level_name ("b") is
// what is looked up in the parent or on disk, and outer_module is null for the first level.
static px_obj_t process_import_at_level(qstr full_name, qstr level_name, px_obj_t outer_module) {
    px_obj_t path_list = PX_SYS_PATH_OBJ;
    size_t path_num = 0;
    px_obj_t *path_items = NULL;
    if (path_list != PX_OBJ_NULL && path_list != px_const_none) {
        px_obj_get_array(path_list, &path_num, &path_items);
    }
    // An empty sys.path forces built-ins and ignores cached modules.
    if (path_num > 0) {
        // The lookup uses the full dotted name, so "a.util" and "b.util" stay separate. A module
        // that is still being loaded is found here too, which is what ends a circular import.
        px_map_elem_t *elem = px_map_lookup(&PX_STATE_VM(px_loaded_modules_dict).map, PX_OBJ_NEW_QSTR(full_name), PX_MAP_LOOKUP);
        if (elem != NULL) {
            return elem->value;
        }
    }

    path_buf_t path;
    path_init(&path);
    size_t level_len;
    const char *level_str = (const char *)qstr_data(level_name, &level_len);

    if (outer_module == PX_OBJ_NULL) {
        // The two built-in lookups frame the file search: this one, with false, comes before
        // sys.path, while the one with true is tried after no path entry matched.
        px_obj_t m = px_module_get_builtin(level_name, false);
        if (m != PX_OBJ_NULL) {
            return m;
        }
        for (size_t i = 0; i < path_num; i++) {
            // Each sys.path entry starts from an empty buffer, because a failed probe leaves its
            // own candidate path behind.
            path_init(&path);
            size_t p_len;
            const char *p = px_obj_str_get_data(path_items[i], &p_len);
            path_add_strn(&path, p, p_len);
            // An empty entry stands for the current directory. Adding the slash there would turn
            // "foo" into "/foo", a path from the root.
            if (p_len > 0) {
                path_add_str(&path, "/");
            }
            path_add_strn(&path, level_str, level_len);
            px_import_stat_t stat = stat_module(&path);
            if (stat != PX_IMPORT_STAT_NO_EXIST) {
                return load_found(full_name, level_name, outer_module, &path, stat);
            }
        }
        m = px_module_get_builtin(level_name, true);
        if (m != PX_OBJ_NULL) {
            return m;
        }
    } else {
        px_obj_dict_t *outer_globals = px_obj_module_get_globals(outer_module);
        // A fixed dictionary cannot take new entries, so a submodule of such a package must
        // already be one of its members. No file search is made for it.
        if (outer_globals->map.is_fixed) {
            px_map_elem_t *elem = px_map_lookup(&outer_globals->map, PX_OBJ_NEW_QSTR(level_name), PX_MAP_LOOKUP);
            if (elem != NULL && px_obj_is_type(elem->value, &px_type_module)) {
                return elem->value;
            }
        } else {
            px_map_elem_t *elem = px_map_lookup(&outer_globals->map, PX_OBJ_NEW_QSTR(PX_QSTR___path__), PX_MAP_LOOKUP);
            // A parent without __path__ is not a package, so nothing below it can be found and
            // control falls through to the ImportError.
            if (elem != NULL) {
                size_t p_len;
                const char *p = px_obj_str_get_data(elem->value, &p_len);
                path_add_strn(&path, p, p_len);
                path_add_str(&path, "/");
                path_add_strn(&path, level_str, level_len);
                px_import_stat_t stat = stat_module(&path);
                if (stat != PX_IMPORT_STAT_NO_EXIST) {
                    return load_found(full_name, level_name, outer_module, &path, stat);
                }
            }
        }
    }
    // Reached when neither the built-ins nor the file system had the module. The message gives the
    // full dotted name up to the failing level.
    px_raise_msg_varg(&px_type_ImportError, PX_ERROR_TEXT("no module named '%q'"), full_name);
}

// The arguments are name, globals, locals, fromlist and level, of which only the name is required.
// args[2], the locals, is not read.
px_obj_t px_builtin___import___default(size_t n_args, const px_obj_t *args) {
    px_obj_t module_name_obj = args[0];
    px_obj_t fromlist = px_const_none;
    px_int_t level = 0;
    if (n_args >= 4) {
        fromlist = args[3];
        if (n_args >= 5) {
            level = px_obj_get_int(args[4]);
            if (level < 0) {
                px_raise_ValueError(PX_ERROR_TEXT("level must be >= 0"));
            }
        }
    }

    size_t module_name_len;
    const char *module_name = px_obj_str_get_data(module_name_obj, &module_name_len);

    char abs_buf[IMPORT_PATH_MAX];
    if (level != 0) {
        // Relative import: resolve against the importing module's name.
        px_obj_t globals = n_args >= 2 ? args[1] : px_const_none;
        px_obj_dict_t *g;
        if (globals == px_const_none) {
            g = px_globals_get();
        } else {
            if (!px_obj_is_dict_or_ordereddict(globals)) {
                px_raise_msg(&px_type_TypeError, NULL);
            }
            g = (px_obj_dict_t *)PX_OBJ_TO_PTR(globals);
        }
        px_map_elem_t *name_elem = px_map_lookup(&g->map, PX_OBJ_NEW_QSTR(PX_QSTR___name__), PX_MAP_LOOKUP);
        if (name_elem == NULL) {
            px_raise_type_arg(&px_type_KeyError, PX_OBJ_NEW_QSTR(PX_QSTR___name__));
        }
        // The presence of __path__ in the importer's globals marks it as a package, the same
        // attribute load_found sets for directories.
        bool is_pkg = px_map_lookup(&g->map, PX_OBJ_NEW_QSTR(PX_QSTR___path__), PX_MAP_LOOKUP) != NULL;
        size_t this_name_len;
        const char *this_name = px_obj_str_get_data(name_elem->value, &this_name_len);
        // One dot means the current package. For a plain module that is its name less the last
        // part, for a package it is the name itself: level 1 gives "a.b" both from module "a.b.c"
        // and from package "a.b".
        px_int_t strip = is_pkg ? level - 1 : level;
        // A top-level module (no dots in its name, not a package) cannot
        // import relatively at all: there is no package to resolve against.
        size_t p = this_name_len;
        bool ok = true;
        if (!is_pkg && memchr(this_name, '.', this_name_len) == NULL) {
            ok = false;
        }
        // Each round removes one trailing part. From module "a.b.c" with level 2, p goes 5 to 3
        // ("a.b") and then to 1 ("a"). Running out of dots means the import climbs above the top
        // package.
        for (px_int_t i = 0; ok && i < strip; i++) {
            while (p > 0 && this_name[p - 1] != '.') {
                --p;
            }
            if (p == 0) {
                ok = false;
                break;
            }
            --p;  // drop the dot
        }
        if (!ok || (p == 0 && strip > 0)) {
            px_raise_msg(&px_type_ImportError, PX_ERROR_TEXT("can't perform relative import"));
        }
        // With an empty module name, as in "from . import x", the result is the package name
        // alone. Otherwise a dot and the name follow: "a" with "util" gives 1 + 1 + 4 = 6
        // characters.
        size_t total = p + (module_name_len ? 1 + module_name_len : 0);
        if (total + 1 > sizeof(abs_buf)) {
            px_raise_RuntimeError(PX_ERROR_TEXT("buffer overflow"));
        }
        memcpy(abs_buf, this_name, p);
        if (module_name_len) {
            abs_buf[p] = '.';
            memcpy(abs_buf + p + 1, module_name, module_name_len);
        }
        module_name = abs_buf;
        module_name_len = total;
    }

    if (module_name_len == 0) {
        px_raise_ValueError(PX_ERROR_TEXT("empty module name"));
    }

    // Walk the dotted name, importing each level.
    qstr full_name = qstr_from_strn(module_name, module_name_len);
    px_obj_t top_module = PX_OBJ_NULL;
    px_obj_t outer = PX_OBJ_NULL;
    size_t start = 0;
    // For "a.b.c" the steps come at i = 1, 3 and 5, with full names "a", "a.b", "a.b.c" and level
    // names "a", "b", "c". Parents are therefore loaded before their children, and each result is
    // the outer module of the next step.
    for (size_t i = 1; i <= module_name_len; i++) {
        if (i == module_name_len || module_name[i] == '.') {
            qstr this_full = qstr_from_strn(module_name, i);
            qstr level_name = qstr_from_strn(module_name + start, i - start);
            px_obj_t m = process_import_at_level(this_full, level_name, outer);
            if (top_module == PX_OBJ_NULL) {
                top_module = m;
            }
            outer = m;
            start = i + 1;
        }
    }
    (void)full_name;
    // "import a.b" binds a, so it wants the first module; "from a.b import x" wants the last. The
    // test is for None, so an empty tuple also selects the last.
    if (fromlist != px_const_none) {
        return outer;
    }
    return top_module;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin___import___obj, 1, 5, px_builtin___import___default);

// ---------------------------------------------------------------------------
// The import opcodes

px_obj_t px_import_name(qstr name, px_obj_t fromlist, px_obj_t level) {
    // Same order as the parameters of __import__, so that a replacement and the default routine
    // receive identical arguments. The caller's globals are what a relative import is resolved
    // against.
    px_obj_t args[5];
    args[0] = PX_OBJ_NEW_QSTR(name);
    args[1] = PX_OBJ_FROM_PTR(px_globals_get());
    args[2] = px_const_none;
    args[3] = fromlist;
    args[4] = level;
    // a replaced builtins.__import__ decides everything
    px_obj_dict_t *override = PX_STATE_VM(px_module_builtins_override_dict);
    if (override != NULL) {
        px_map_elem_t *elem = px_map_lookup(&override->map, PX_OBJ_NEW_QSTR(PX_QSTR___import__), PX_MAP_LOOKUP);
        if (elem != NULL) {
            return px_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return px_builtin___import___default(5, args);
}

px_obj_t px_import_from(px_obj_t module, qstr name) {
    px_obj_t dest[2];
    // A non-null second slot means the lookup gave a function with its self. The pair has to
    // become a bound method, because the caller stores a single object.
    px_load_method_maybe(module, name, dest);
    if (dest[1] != PX_OBJ_NULL) {
        return px_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != PX_OBJ_NULL) {
        return dest[0];
    }
    // not an attribute: a package may have it as a submodule not yet imported
    px_obj_t dest_path[2];
    px_load_method_maybe(module, PX_QSTR___path__, dest_path);
    if (dest_path[0] == PX_OBJ_NULL) {
        px_raise_msg_varg(&px_type_ImportError, PX_ERROR_TEXT("can't import name %q"), name);
    }
    // The submodule is imported by its absolute name, package name plus dot plus name, hence level
    // 0 in the call at the end.
    px_obj_t dest_name[2];
    px_load_method_maybe(module, PX_QSTR___name__, dest_name);
    size_t pkg_len;
    const char *pkg = px_obj_str_get_data(dest_name[0], &pkg_len);
    size_t name_len;
    const char *name_str = (const char *)qstr_data(name, &name_len);
    // For package "a" and name "b" this is 1 + 1 + 1 = 3 bytes. No terminator is needed, as the
    // length is passed on.
    size_t total = px_checked_add(px_checked_add(pkg_len, 1), name_len);
    char *buf = (char *)px_pystack_alloc(total);
    memcpy(buf, pkg, pkg_len);
    buf[pkg_len] = '.';
    memcpy(buf + pkg_len + 1, name_str, name_len);
    qstr joined = qstr_from_strn(buf, total);
    px_pystack_free(buf);
    // The true fromlist makes the import return the submodule itself; with None it would return
    // the top package.
    return px_import_name(joined, px_const_true, PX_OBJ_NEW_SMALL_INT(0));
}

void px_import_all(px_obj_t module) {
    if (!px_obj_is_type(module, &px_type_module)) {
        px_raise_TypeError(PX_ERROR_TEXT("import * needs a module"));
    }
    px_map_t *map = &px_obj_module_get_globals(module)->map;
    // alloc counts slots, not entries, so unfilled slots have to be skipped. Names starting with
    // an underscore stay private, and __all__ is not consulted.
    for (size_t i = 0; i < map->alloc; i++) {
        if (px_map_slot_is_filled(map, i)) {
            qstr name = px_obj_str_get_qstr(map->table[i].key);
            if (*qstr_str(name) != '_') {
                px_store_name(name, map->table[i].value);
            }
        }
    }
}
