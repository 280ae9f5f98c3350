// Mount table, path resolution and forwarding to filesystem objects.
#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/stream.h"

#include <cstring>

// path_out is set only when a real mount is returned. With either marker it stays untouched, so
// callers must test PX_VFS_IS_REAL before using it.
px_vfs_mount_t *px_vfs_lookup_path(const char *path, const char **path_out) {
    const char *p = path;
    bool is_abs = false;
    if (*p == '/') {
        p++;
        is_abs = true;
    } else if (PX_VFS_IS_REAL(PX_STATE_VM(vfs_cur))) {
        // Relative paths are resolved by the filesystem holding the current
        // directory itself.
        *path_out = path;
        return PX_STATE_VM(vfs_cur);
    }
    // The path "/", or an empty one while the current directory is the virtual root, stops here
    // before the table is searched, even if a filesystem is mounted at "/".
    if (*p == '\0') {
        return PX_VFS_ROOT;
    }
    // Newest mount first. A root mount accepts any path that reaches it, so "/sd" is found only if
    // it stands ahead of "/" in the table.
    for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            *path_out = is_abs ? p - 1 : p;
            return m;
        }
        // For "/sd" n is 2. "sd/a.txt" matches and leaves "/a.txt". "sdcard" also begins with
        // "sd", but its next character is neither '/' nor the end, so the search goes on.
        size_t n = m->len - 1;  // the name without its leading "/"
        if (strncmp(p, m->str + 1, n) == 0) {
            if (p[n] == '/') {
                *path_out = p + n;
                return m;
            }
            if (p[n] == '\0') {
                *path_out = "/";
                return m;
            }
        }
    }
    return PX_VFS_NONE;
}

px_vfs_mount_t *px_vfs_lookup_path_obj(px_obj_t path_in, px_obj_t *path_out) {
    if (!px_obj_is_str_or_bytes(path_in)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("expected str, bytes or os.PathLike object, not %s"),
                                px_obj_get_type_str(path_in));
    }
    size_t len;
    const char *data = px_obj_str_get_data(path_in, &len);
    // The lookup works on C strings and would stop at an embedded null, silently acting on a
    // shorter path than the one given.
    if (strlen(data) != len) {
        px_raise_ValueError(PX_ERROR_TEXT("embedded null byte"));
    }
    const char *inner;
    px_vfs_mount_t *m = px_vfs_lookup_path(data, &inner);
    if (PX_VFS_IS_REAL(m)) {
        size_t inner_len = strlen(inner);
        // A comparison of pointers: if nothing was stripped from the front, the caller's object is
        // reused and no new one is allocated.
        if (inner == data) {
            *path_out = path_in;
        } else if (px_obj_get_type(path_in) == &px_type_bytes) {
            *path_out = px_obj_new_bytes((const byte *)inner, inner_len);
        } else {
            *path_out = px_obj_new_str(inner, inner_len);  // a path is data: never interned
        }
    } else {
        *path_out = path_in;
    }
    return m;
}

px_obj_t px_vfs_proxy_call(px_vfs_mount_t *vfs, qstr meth, size_t n_args, const px_obj_t *args) {
    // Both markers have to be sorted out before vfs->obj is read, since they are the addresses 1
    // and 0 and not records.
    if (vfs == PX_VFS_NONE) {
        px_raise_OSError(PX_ENODEV);
    }
    if (vfs == PX_VFS_ROOT) {
        px_raise_OSError(PX_EPERM);
    }
    // [method, self, args...]; at most two arguments are forwarded.
    px_obj_t call[2 + 3];
    // Keeps the copy below within call, whose first two slots belong to the method and its self.
    if (n_args > 3) {
        n_args = 3;
    }
    px_load_method(vfs->obj, meth, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return px_call_method_n_kw(n_args, 0, call);
}

px_vfs_mount_t *px_vfs_mount_obj(px_obj_t vfs_obj, const char *path, size_t len) {
    px_vfs_mount_t *m = m_new_obj(px_vfs_mount_t);
    m->str = path;
    m->len = len;
    m->obj = vfs_obj;
    // Placed at the head, so lookups try it before the older mounts. The current directory is not
    // changed.
    m->next = PX_STATE_VM(vfs_mount_table);
    PX_STATE_VM(vfs_mount_table) = m;
    return m;
}

void px_vfs_umount(px_obj_t mnt) {
    const char *path = nullptr;
    size_t path_len = 0;
    // Only a str is matched by path. Anything else leaves path null and is compared by identity
    // with the mounted objects.
    if (px_obj_is_str(mnt)) {
        path = px_obj_str_get_data(mnt, &path_len);
    }
    // link addresses the pointer that leads to the current record, so the head of the table is
    // removed in the same way as any other entry.
    for (px_vfs_mount_t **link = &PX_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        px_vfs_mount_t *m = *link;
        bool match = path != nullptr ? (m->len == path_len && memcmp(m->str, path, path_len) == 0) : m->obj == mnt;
        if (match) {
            *link = m->next;
            // The current directory must not go on pointing at a record that has left the table.
            if (PX_STATE_VM(vfs_cur) == m) {
                PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
            }
            px_obj_t call[2];
            // Called after the record is unlinked, so the mount is gone even if the filesystem's
            // umount raises.
            px_load_method(m->obj, PX_QSTR_umount, call);
            px_call_method_n_kw(0, 0, call);
            return;
        }
    }
    px_raise_OSError(PX_EINVAL);
}

// ---------------------------------------------------------------------------
// Forwarding

static px_obj_t forward1(px_obj_t path, qstr meth) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(path, &inner);
    // If no real mount serves the path, the markers raise in here, so the callers need no test of
    // their own.
    return px_vfs_proxy_call(m, meth, 1, &inner);
}

px_obj_t px_vfs_open(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_file, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mode, PX_ARG_OBJ, {.u_obj = PX_OBJ_NEW_QSTR(PX_QSTR_r)}},
        {PX_QSTR_buffering, PX_ARG_INT, {.u_int = -1}},
        {PX_QSTR_encoding, PX_ARG_OBJ, {.u_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_obj_t mode = args[ARG_mode].u_obj;
    // Checked before the path is resolved, so a wrong mode type is reported even for a path that
    // no mount serves.
    if (!px_obj_is_str(mode)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), PX_QSTR_mode, PX_QSTR_str,
                                (qstr)px_obj_get_type(mode)->name);
    }
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(args[ARG_file].u_obj, &inner);
    // Only the path and the mode are passed on. buffering and encoding are accepted in the call
    // but do not reach the filesystem.
    px_obj_t call_args[2] = {inner, mode};
    return px_vfs_proxy_call(m, PX_QSTR_open, 2, call_args);
}

px_obj_t px_builtin_open(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    return px_vfs_open(n_args, pos_args, kw_args);
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_builtin_open_obj, 1, px_builtin_open);

px_obj_t px_vfs_stat(px_obj_t path) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(path, &inner);
    if (m == PX_VFS_ROOT) {
        // The virtual root is a directory of its own.
        px_obj_t t[10];
        // The mode comes first in a stat result, and the other nine fields are zero.
        t[0] = PX_OBJ_NEW_SMALL_INT(PX_S_IFDIR);
        for (size_t i = 1; i < 10; i++) {
            t[i] = PX_OBJ_NEW_SMALL_INT(0);
        }
        return px_obj_new_tuple(10, t);
    }
    return px_vfs_proxy_call(m, PX_QSTR_stat, 1, &inner);
}

px_obj_t px_vfs_ilistdir(px_obj_t path) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(path, &inner);
    if (m == PX_VFS_ROOT) {
        // The root lists what the root mount holds.
        for (px_vfs_mount_t *r = PX_STATE_VM(vfs_mount_table); r != nullptr; r = r->next) {
            if (r->len == 1) {
                // Built in the type of the caller's path, so a bytes request stays bytes for the
                // filesystem.
                px_obj_t root = px_obj_get_type(path) == &px_type_bytes
                    ? px_obj_new_bytes((const byte *)"/", 1) : PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
                return px_vfs_proxy_call(r, PX_QSTR_ilistdir, 1, &root);
            }
        }
    }
    // Also reached for the virtual root when nothing is mounted at "/"; the call then raises
    // OSError(EPERM).
    return px_vfs_proxy_call(m, PX_QSTR_ilistdir, 1, &inner);
}

px_obj_t px_vfs_listdir(px_obj_t path) {
    px_obj_t iter = px_getiter(px_vfs_ilistdir(path), nullptr);
    px_obj_t list = px_obj_new_list(0, nullptr);
    px_obj_t entry;
    while ((entry = px_iternext(iter)) != PX_OBJ_NULL) {
        // Item 0 of each ilistdir entry is the name; the rest is dropped.
        px_obj_list_append(list, px_obj_subscr(entry, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL));
    }
    return list;
}

void px_vfs_mkdir(px_obj_t path) {
    forward1(path, PX_QSTR_mkdir);
}

void px_vfs_rmdir(px_obj_t path) {
    forward1(path, PX_QSTR_rmdir);
}

void px_vfs_remove(px_obj_t path) {
    forward1(path, PX_QSTR_remove);
}

void px_vfs_rename(px_obj_t old_path, px_obj_t new_path) {
    px_obj_t old_inner, new_inner;
    px_vfs_mount_t *m_old = px_vfs_lookup_path_obj(old_path, &old_inner);
    px_vfs_mount_t *m_new = px_vfs_lookup_path_obj(new_path, &new_inner);
    // Two equal markers pass this test and are refused by px_vfs_proxy_call below.
    if (m_old != m_new) {
        // A rename cannot move a file between filesystems.
        px_raise_OSError(PX_EPERM);
    }
    px_obj_t args[2] = {old_inner, new_inner};
    px_vfs_proxy_call(m_old, PX_QSTR_rename, 2, args);
}

void px_vfs_chdir(px_obj_t path) {
    px_obj_t inner;
    px_vfs_mount_t *m = px_vfs_lookup_path_obj(path, &inner);
    if (m == PX_VFS_ROOT) {
        // Set first, so the virtual root remains current if there is no root mount or its chdir
        // raises.
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
        for (px_vfs_mount_t *r = PX_STATE_VM(vfs_mount_table); r != nullptr; r = r->next) {
            if (r->len == 1) {
                px_obj_t root = PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
                px_vfs_proxy_call(r, PX_QSTR_chdir, 1, &root);
                PX_STATE_VM(vfs_cur) = r;
                break;
            }
        }
        return;
    }
    // The filesystem goes first: if it refuses the directory, the exception leaves vfs_cur as it
    // was.
    px_vfs_proxy_call(m, PX_QSTR_chdir, 1, &inner);
    PX_STATE_VM(vfs_cur) = m;
}

px_obj_t px_vfs_getcwd(void) {
    px_vfs_mount_t *cur = PX_STATE_VM(vfs_cur);
    if (!PX_VFS_IS_REAL(cur)) {
        return PX_OBJ_NEW_QSTR(PX_QSTR__slash_);
    }
    px_obj_t inner = px_vfs_proxy_call(cur, PX_QSTR_getcwd, 0, nullptr);
    // The root mount adds no prefix, so its own path is already the full one.
    if (cur->len == 1) {
        return inner;
    }
    // A mount at /name: prefix its path.
    size_t ilen;
    const char *idata = px_obj_str_get_data(inner, &ilen);
    vstr_t v;
    vstr_init(&v, cur->len + ilen);
    vstr_add_strn(&v, cur->str, cur->len);
    // With cur->str "/sd", an inner "/a" gives "/sd/a", while an inner "/" is left out to give
    // "/sd" and not "/sd/".
    if (!(ilen == 1 && idata[0] == '/')) {
        vstr_add_strn(&v, idata, ilen);
    }
    return px_obj_new_str_from_utf8_vstr(&v);
}

// ---------------------------------------------------------------------------
// Import test

px_import_stat_t px_vfs_import_stat(const char *path) {
    const char *inner;
    px_vfs_mount_t *m = px_vfs_lookup_path(path, &inner);
    // The virtual root counts as absent too, although px_vfs_stat reports it as a directory.
    if (!PX_VFS_IS_REAL(m)) {
        return PX_IMPORT_STAT_NO_EXIST;
    }
    const px_obj_type_t *type = px_obj_get_type(m->obj);
    const px_vfs_proto_t *proto = (const px_vfs_proto_t *)PX_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol);
    if (proto != nullptr && proto->import_stat != nullptr) {
        return proto->import_stat(PX_OBJ_TO_PTR(m->obj), inner);
    }
    // Generic filesystems: stat(), with any error meaning "absent".
    nlr_buf_t nlr;
    px_obj_t path_obj = PX_OBJ_NULL;
    // nlr_push returns 0 when the handler is set up and nonzero when an exception jumps back here,
    // which leads to the final return.
    if (nlr_push(&nlr) == 0) {
        path_obj = px_obj_new_str(inner, strlen(inner));
        px_obj_t st = px_vfs_proxy_call(m, PX_QSTR_stat, 1, &path_obj);
        px_obj_t mode = px_obj_subscr(st, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL);
        px_int_t bits = px_obj_get_int(mode);
        // Must run before the normal return, or the handler chain would keep pointing into this
        // finished stack frame.
        nlr_pop();
        // Whatever lacks the directory bit is treated as a file.
        return (bits & PX_S_IFDIR) ? PX_IMPORT_STAT_DIR : PX_IMPORT_STAT_FILE;
    }
    return PX_IMPORT_STAT_NO_EXIST;
}
