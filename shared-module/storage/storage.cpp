// Mounting over the virtual filesystem, and the drive-sharing switches of
// the internal drive.
#include "shared-bindings/storage/storage.h"
#include "extmod/vfs.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/port.h"
#include "py/runtime.h"
#include "py/objstr.h"

#include <cstring>

static bool is_directory(px_obj_t path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_t st = px_vfs_stat(path);
        nlr_pop();
        size_t n;
        px_obj_t *items;
        px_obj_get_array(st, &n, &items);
        return n > 0 && (px_obj_get_int(items[0]) & PX_S_IFDIR) != 0;
    }
    return false;
}

void common_hal_storage_mount(px_obj_t vfs_obj, const char *path_in, bool readonly) {
    px_obj_t abs = common_hal_os_path_abspath(path_in);
    size_t len;
    const char *path = px_obj_str_get_data(abs, &len);
    bool is_root = len == 1 && path[0] == '/';
    if (!is_root && !is_directory(abs)) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Mount point directory missing"));
    }
    const char *inner;
    px_vfs_mount_t *serving = px_vfs_lookup_path(path, &inner);
    if (PX_VFS_IS_REAL(serving) && (is_root || serving->len != 1)) {
        px_raise_OSError(PX_EPERM);
    }
    px_obj_t args[4];
    px_load_method(vfs_obj, PX_QSTR_mount, args);
    args[2] = px_obj_new_bool(readonly);
    args[3] = px_const_false;
    px_call_method_n_kw(2, 0, args);
    filesystem_set_writable_by_usb_obj(vfs_obj, readonly);
    filesystem_set_concurrent_write_protection_obj(vfs_obj, true);
    px_vfs_mount_obj(vfs_obj, path, len);
}

void common_hal_storage_umount_object(px_obj_t vfs_obj) {
    px_vfs_mount_t **link = &PX_STATE_VM(vfs_mount_table);
    for (px_vfs_mount_t *m = *link; m != nullptr; link = &m->next, m = m->next) {
        if (m->obj == vfs_obj) {
            *link = m->next;
            if (PX_STATE_VM(vfs_cur) == m) {
                PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
            }
            px_obj_t args[2];
            px_load_method(vfs_obj, PX_QSTR_umount, args);
            px_call_method_n_kw(0, 0, args);
            return;
        }
    }
    px_raise_OSError(PX_EINVAL);
}

static px_vfs_mount_t *find_exact(const char *path_in) {
    px_obj_t abs = common_hal_os_path_abspath(path_in);
    size_t len;
    const char *path = px_obj_str_get_data(abs, &len);
    for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return m;
        }
    }
    px_raise_OSError(PX_EINVAL);
}

void common_hal_storage_umount_path(const char *path) {
    common_hal_storage_umount_object(find_exact(path)->obj);
}

px_obj_t common_hal_storage_getmount(const char *path) {
    return find_exact(path)->obj;
}

void common_hal_storage_remount(const char *path_in, bool readonly, bool disable_concurrent_write_protection) {
    px_obj_t abs = common_hal_os_path_abspath(path_in);
    size_t len;
    const char *path = px_obj_str_get_data(abs, &len);
    const char *inner;
    px_vfs_mount_t *m = px_vfs_lookup_path(path, &inner);
    if (m == PX_VFS_ROOT) {
        // The virtual root is served by the internal drive's root mount.
        for (px_vfs_mount_t *r = PX_STATE_VM(vfs_mount_table); r != nullptr; r = r->next) {
            if (r->len == 1) {
                m = r;
                inner = "/";
            }
        }
    }
    if (!PX_VFS_IS_REAL(m) || strcmp(inner, "/") != 0) {
        px_raise_OSError(PX_EINVAL);
    }
    filesystem_set_writable_by_usb_obj(m->obj, readonly);
    filesystem_set_concurrent_write_protection_obj(m->obj, !disable_concurrent_write_protection);
    filesystem_unlock_obj(m->obj);
}

void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    filesystem_wait_ms(1000);
    filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    filesystem_flush();
    reset_cpu();
}
