// The os module: the current directory, absolute paths, and the file
// operations forwarded through the virtual filesystem.  It belongs in the
// built-in module list (py/moduledefs.h) as M(PX_QSTR_os, px_module_os).
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "supervisor/shared/settings.h"
#include "py/runtime.h"
#include "py/builtin.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Absolute paths

static const char *cwd_text(void) {
    // start_mp clears cwd_path before px_init, so null has to be read as "/". Storing the value
    // here gives later readers of the field a real str. The returned pointer refers to the cwd
    // str's own text.
    px_obj_t cwd = PX_STATE_VM(cwd_path);
    if (cwd == PX_OBJ_NULL) {
        PX_STATE_VM(cwd_path) = PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
        return "/";
    }
    return px_obj_str_get_str(cwd);
}

// Collapses "." and ".." components in place (NUL-terminated, absolute).
// Each character, the NUL included, is copied to the output position; a
// stack holds where components begin.  A ".." above "/" stays at "/".
static void normalise_in_place(char *s) {
    // With "/a/../b" the stack holds 1 and 3 when ".." ends at its slash; out goes back to 1, "b"
    // is written there, and the result is "/b". Output never overtakes input, which is what makes
    // working in place possible.
    size_t len = strlen(s);
    size_t *stack = m_new(size_t, len + 2);  // at most one entry per separator
    size_t depth = 0;
    size_t out = 0;
    size_t comp = 0;
    for (size_t in = 0; in <= len; in++) {
        char c = s[in];
        s[out++] = c;
        if (c != '/' && c != '\0') {
            comp++;
            continue;
        }
        // out already counts the separator just copied. At the second slash of "/ab/" out is 4 and
        // comp is 2, so the component starts at 1.
        size_t start = out - 1 - comp;
        if (comp == 1 && s[start] == '.') {
            // Going back to the top entry drops both the dot and its separator: in "/a/./b" the
            // "b" lands at offset 3.
            out = depth > 0 ? stack[depth - 1] : 0;
        } else if (comp == 2 && s[start] == '.' && s[start + 1] == '.') {
            if (depth >= 2) {
                // The top entry is where the ".." itself begins and the one below is where its
                // parent begins. Popping one leaves the parent's start on top for whatever
                // follows.
                out = stack[depth - 2];
                depth--;
            } else {
                out = depth > 0 ? stack[0] : 0;
            }
        } else {
            stack[depth++] = out;
        }
        comp = 0;
    }
    // An absolute path pushes 1 for its leading slash and keeps at least that entry, so out is 0
    // here only for input without the slash, such as "..".
    if (out == 0) {
        s[out++] = '/';
    }
    // A regular final component ended with its NUL already copied.
    if (s[out - 1] != '\0') {
        // A final "." or ".." has moved out back before its NUL, so the end must be written again.
        // "/a/b/.." becomes "/a/", slash included, which lookup_dir_path later trims for
        // directories.
        s[out] = '\0';
    }
    m_del(size_t, stack, len + 2);
}

// Matches a whole ".." component: the character after "/.." must be a slash or the end, so "/..b"
// does not count. Stepping p by one keeps strstr from finding the same place again.
static bool has_dotdot(const char *s) {
    for (const char *p = s; (p = strstr(p, "/..")) != nullptr; p++) {
        if (p[3] == '/' || p[3] == '\0') {
            return true;
        }
    }
    return false;
}

// The absolute form of path as a new str.
px_obj_t common_hal_os_path_abspath(const char *path) {
    // A relative path is joined to the current directory: "/lib" and "x.py" give "/lib/x.py". With
    // "/" as the base no second slash is added, giving "/x.py".
    const char *base = path[0] == '/' ? "" : cwd_text();
    size_t blen = strlen(base), plen = strlen(path);
    bool sep = blen > 0 && base[blen - 1] != '/';
    vstr_t v;
    // The two extra bytes are for the joining slash and the terminating NUL.
    vstr_init(&v, px_checked_add(px_checked_add(blen, plen), 2));
    vstr_add_strn(&v, base, blen);
    if (sep) {
        vstr_add_byte(&v, '/');
    }
    vstr_add_strn(&v, path, plen);
    char *s = vstr_null_terminated_str(&v);
    if (has_dotdot(s)) {
        normalise_in_place(s);
        // Collapsing shortens the text behind the vstr's back; without the new length the str
        // would carry leftover bytes after the NUL.
        v.len = strlen(s);
    }
    return px_obj_new_str_from_utf8_vstr(&v);
}

// Gives TypeError for anything but a str, naming the type that was passed, before any path work
// starts.
static const char *str_arg(px_obj_t path) {
    if (!px_obj_is_str(path)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                (qstr)px_obj_get_type(path)->name, PX_QSTR_str);
    }
    return px_obj_str_get_str(path);
}

static px_obj_t abspath_obj(px_obj_t path) {
    return common_hal_os_path_abspath(str_arg(path));
}

// Lookup for directory operations: trailing "/" cut from the in-mount path
// while more than one character remains.
static px_vfs_mount_t *lookup_dir_path(px_obj_t abs, px_obj_t *inner) {
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(abs, inner);
    // inner is read only after a real mount was found; for the special lookup results it is left
    // as it came.
    if (PX_VFS_IS_REAL(m)) {
        size_t len;
        const char *data = px_obj_str_get_data(*inner, &len);
        size_t cut = len;
        // Stopping at one character keeps a mount's own root as "/", while "/sub//" becomes
        // "/sub".
        while (cut > 1 && data[cut - 1] == '/') {
            cut--;
        }
        if (cut != len) {
            *inner = px_obj_new_str(data, cut);
        }
    }
    return m;
}

// Finds the filesystem mounted at "/", recognised by a mount path one character long. Callers use
// it when the lookup answers PX_VFS_ROOT, and must handle nullptr for a table with no such mount.
static px_vfs_mount_t *root_mount(void) {
    for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Functions

// The new directory takes effect only once its filesystem accepted it: a
// failed change leaves the previous one in force for every later call.
static px_obj_t os_chdir(px_obj_t path_in) {
    // Resolved before any state changes, so a TypeError for a bad argument leaves both globals as
    // they were.
    px_obj_t abs = abspath_obj(path_in);
    px_obj_t old_cwd = PX_STATE_VM(cwd_path);
    px_vfs_mount_t *old_cur = PX_STATE_VM(vfs_cur);
    PX_STATE_VM(cwd_path) = abs;
    px_obj_t inner;
    px_vfs_mount_t *m = lookup_dir_path(abs, &inner);
    PX_STATE_VM(vfs_cur) = m;
    nlr_buf_t nlr;
    // A raise from the filesystem's chdir continues after this block. The saved values were set
    // before nlr_push and do not change afterwards, so they can be relied on there.
    if (nlr_push(&nlr) == 0) {
        if (m == PX_VFS_ROOT) {
            px_vfs_mount_t *r = root_mount();
            // With nothing mounted at "/", changing to the root succeeds without any filesystem
            // being asked.
            if (r != nullptr) {
                px_obj_t slash = PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
                px_vfs_proxy_call(r, PX_QSTR_chdir, 1, &slash);
            }
        } else {
            px_vfs_proxy_call(m, PX_QSTR_chdir, 1, &inner);
        }
        // The buffer lives in this stack frame and must be unlinked before returning, or a later
        // raise would jump into a dead frame.
        nlr_pop();
        return px_const_none;
    }
    // Both globals go back together, since relative lookups depend on the pair agreeing; the
    // exception is then passed on to the caller.
    PX_STATE_VM(cwd_path) = old_cwd;
    PX_STATE_VM(vfs_cur) = old_cur;
    nlr_jump(nlr.ret_val);
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

// Entry for C callers. It raises just as os_chdir does, so a caller outside Python code needs its
// own nlr_push, as run_code_py has.
void common_hal_os_chdir(const char *path) {
    os_chdir(px_obj_new_str(path, strlen(path)));
}

// Reports "/" for an unset directory without storing it, unlike cwd_text.
static px_obj_t os_getcwd(void) {
    px_obj_t cwd = PX_STATE_VM(cwd_path);
    return cwd == PX_OBJ_NULL ? PX_OBJ_NEW_QSTR(PX_QSTR__slash_) : cwd;
}
static PX_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static px_obj_t os_listdir(size_t n_args, const px_obj_t *args) {
    // No argument and None are treated alike: an empty relative path, which resolves to the
    // current directory.
    px_obj_t abs = abspath_obj(n_args > 0 && args[0] != px_const_none ? args[0] : PX_OBJ_NEW_QSTR(PX_QSTR_));
    px_obj_t inner;
    px_vfs_mount_t *m = lookup_dir_path(abs, &inner);
    px_obj_t iter_src;
    if (m == PX_VFS_ROOT) {
        px_vfs_mount_t *r = root_mount();
        if (r == nullptr) {
            px_raise_OSError(PX_EPERM);
        }
        px_obj_t slash = PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
        iter_src = px_vfs_proxy_call(r, PX_QSTR_ilistdir, 1, &slash);
    } else {
        iter_src = px_vfs_proxy_call(m, PX_QSTR_ilistdir, 1, &inner);
    }
    px_obj_t iter = px_getiter(iter_src, nullptr);
    px_obj_t list = px_obj_new_list(0, nullptr);
    px_obj_t entry;
    while ((entry = px_iternext(iter)) != PX_OBJ_NULL) {
        // ilistdir yields one tuple per entry; item 0 is the name, and the rest is dropped.
        px_obj_list_append(list, px_obj_subscr(entry, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL));
        // Run per entry so that a long directory does not hold up background work.
        RUN_BACKGROUND_TASKS();
    }
    return list;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static px_obj_t os_mkdir(px_obj_t path_in) {
    px_obj_t inner;
    px_vfs_mount_t *m = lookup_dir_path(abspath_obj(path_in), &inner);
    if (m == PX_VFS_ROOT) {
        px_raise_OSError(PX_EEXIST);
    }
    if (PX_VFS_IS_REAL(m)) {
        size_t len;
        const char *data = px_obj_str_get_data(inner, &len);
        // The root of a mount has no entry of its own that mkdir could collide with, so it is
        // caught here. With a filesystem at "/sd", both "/sd" and "/sd/" arrive as "/" and raise
        // EEXIST.
        if (len == 1 && data[0] == '/') {
            px_raise_OSError(PX_EEXIST);  // a mount point
        }
    }
    px_vfs_proxy_call(m, PX_QSTR_mkdir, 1, &inner);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static px_obj_t os_rmdir(px_obj_t path_in) {
    px_obj_t inner;
    px_vfs_mount_t *m = lookup_dir_path(abspath_obj(path_in), &inner);
    px_vfs_proxy_call(m, PX_QSTR_rmdir, 1, &inner);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

// Uses the plain lookup, so a trailing slash stays in the path handed to the filesystem, unlike in
// os_rmdir.
static px_obj_t os_remove(px_obj_t path_in) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(abspath_obj(path_in), &inner);
    px_vfs_proxy_call(m, PX_QSTR_remove, 1, &inner);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static px_obj_t os_rename(px_obj_t old_in, px_obj_t new_in) {
    // Called only for the TypeError; px_vfs_rename receives the original objects, not absolute
    // paths.
    str_arg(old_in);
    str_arg(new_in);
    px_vfs_rename(old_in, new_in);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static px_obj_t os_stat(px_obj_t path_in) {
    return px_vfs_stat(abspath_obj(path_in));
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static px_obj_t os_statvfs(px_obj_t path_in) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(abspath_obj(path_in), &inner);
    if (m == PX_VFS_ROOT) {
        px_vfs_mount_t *r = root_mount();
        if (r == nullptr) {
            // With no filesystem at "/", the root still answers: nine zeros, and 96 in the last
            // slot, which is the maximum name length in the statvfs order.
            px_obj_t t[10];
            for (size_t i = 0; i < 9; i++) {
                t[i] = PX_OBJ_NEW_SMALL_INT(0);
            }
            t[9] = PX_OBJ_NEW_SMALL_INT(96);
            return px_obj_new_tuple(10, t);
        }
        px_obj_t slash = PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
        return px_vfs_proxy_call(r, PX_QSTR_statvfs, 1, &slash);
    }
    return px_vfs_proxy_call(m, PX_QSTR_statvfs, 1, &inner);
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static px_obj_t os_utime(px_obj_t path_in, px_obj_t times) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(abspath_obj(path_in), &inner);
    // times is forwarded unchecked; judging it is up to the filesystem's utime.
    px_obj_t args[2] = {inner, times};
    px_vfs_proxy_call(m, PX_QSTR_utime, 2, args);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

// The settings file's raw text for key; the default when the key is
// missing or its value unreadable.
static px_obj_t os_getenv(size_t n_args, const px_obj_t *args) {
    const char *key = str_arg(args[0]);
    px_obj_t dflt = n_args > 1 ? args[1] : px_const_none;
    vstr_t v;
    vstr_init(&v, 64);
    if (settings_get_raw_vstr(key, &v) == SETTINGS_OK) {
        return px_obj_new_str_from_utf8_vstr(&v);
    }
    // Every result other than SETTINGS_OK ends here, so the buffer is released and the caller's
    // default goes back unchanged, whatever its type.
    vstr_clear(&v);
    return dflt;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_getenv_obj, 1, 2, os_getenv);

// Every mounted FAT filesystem writes back what it caches; a device that
// cannot raises OSError(EIO).  (A host directory is written through.)
static px_obj_t os_sync(void) {
    // Walks the whole mount table without filtering by type; each mount's object is handed to the
    // sync call.
    for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        px_vfs_fat_sync(m->obj);
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

// The board has no random source.  The size is checked first, and nothing
// is allocated for bytes that could never be handed out, so even a huge
// size answers NotImplementedError rather than MemoryError.
static px_obj_t os_urandom(px_obj_t size_in) {
    // A non-integer fails in this conversion, a negative size with ValueError, and every other
    // size with NotImplementedError, so no call returns normally.
    px_int_t size = px_obj_get_int(size_in);
    if (size < 0) {
        px_raise_ValueError(PX_ERROR_TEXT("negative size"));
    }
    px_raise_NotImplementedError(PX_ERROR_TEXT("No hardware random available"));
}
static PX_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// uname(): a named tuple, like sys.implementation.
static const PX_DEFINE_STR_OBJ(os_uname_sysname_obj, "rp2040");
static const PX_DEFINE_STR_OBJ(os_uname_release_obj, ZORVANT_VERSION_STRING);
static const PX_DEFINE_STR_OBJ(os_uname_version_obj, ZORVANT_VERSION_STRING " on " ZORVANT_BUILD_DATE);
static const PX_DEFINE_STR_OBJ(os_uname_machine_obj, "Raspberry Pi Pico with rp2040");
// The order must match items in os_uname_info_obj, because names and values are paired by
// position.
static const qstr_short_t os_uname_fields[] = {
    PX_QSTR_sysname, PX_QSTR_nodename, PX_QSTR_release, PX_QSTR_version, PX_QSTR_machine,
};
// Laid out as a constant attrtuple, with the field-name pointer straight after the last item.
// Adding a field means changing len, the items array and os_uname_fields together. nodename shares
// the sysname string.
static const struct {
    px_obj_base_t base;
    size_t len;
    px_obj_t items[5];
    const qstr_short_t *fields;
} os_uname_info_obj = {
    {&px_type_attrtuple}, 5,
    {PX_ROM_PTR(&os_uname_sysname_obj), PX_ROM_PTR(&os_uname_sysname_obj), PX_ROM_PTR(&os_uname_release_obj),
     PX_ROM_PTR(&os_uname_version_obj), PX_ROM_PTR(&os_uname_machine_obj)},
    os_uname_fields};

// Hands out the same constant object on each call, so nothing is allocated.
static px_obj_t os_uname(void) {
    return PX_OBJ_FROM_PTR(&os_uname_info_obj);
}
static PX_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// unlink and remove share one function object, and sep is a plain string constant rather than a
// function.
static const px_rom_map_elem_t os_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_os)},
    {PX_ROM_QSTR(PX_QSTR_chdir), PX_ROM_PTR(&os_chdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_getcwd), PX_ROM_PTR(&os_getcwd_obj)},
    {PX_ROM_QSTR(PX_QSTR_getenv), PX_ROM_PTR(&os_getenv_obj)},
    {PX_ROM_QSTR(PX_QSTR_listdir), PX_ROM_PTR(&os_listdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_mkdir), PX_ROM_PTR(&os_mkdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_remove), PX_ROM_PTR(&os_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_rename), PX_ROM_PTR(&os_rename_obj)},
    {PX_ROM_QSTR(PX_QSTR_rmdir), PX_ROM_PTR(&os_rmdir_obj)},
    {PX_ROM_QSTR(PX_QSTR_sep), PX_ROM_QSTR(PX_QSTR__slash_)},
    {PX_ROM_QSTR(PX_QSTR_stat), PX_ROM_PTR(&os_stat_obj)},
    {PX_ROM_QSTR(PX_QSTR_statvfs), PX_ROM_PTR(&os_statvfs_obj)},
    {PX_ROM_QSTR(PX_QSTR_sync), PX_ROM_PTR(&os_sync_obj)},
    {PX_ROM_QSTR(PX_QSTR_uname), PX_ROM_PTR(&os_uname_obj)},
    {PX_ROM_QSTR(PX_QSTR_unlink), PX_ROM_PTR(&os_remove_obj)},
    {PX_ROM_QSTR(PX_QSTR_urandom), PX_ROM_PTR(&os_urandom_obj)},
    {PX_ROM_QSTR(PX_QSTR_utime), PX_ROM_PTR(&os_utime_obj)},
};
static PX_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

const px_obj_module_t px_module_os = {
    {&px_type_module},
    (px_obj_dict_t *)&os_module_globals,
};
