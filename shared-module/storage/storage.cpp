// Mounting filesystems in the virtual filesystem's table, and the internal
// drive's sharing switches.
#include "shared-bindings/storage/__init__.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/usb.h"
#include "ports/zephyr-zv/common-hal/microcontroller/__init__.h"

#include <cstring>

// Mounting makes the path absolute, checks that its directory exists and is free, runs the
// filesystem object's own mount method, sets the sharing flags and only then enters the object in
// the VM's mount table. Lookup, remount and unmount by path search that table for the exact path
// and raise EINVAL when it is absent. Here readonly is seen from Python: true gives the right to
// write to the USB host.
void common_hal_storage_mount(px_obj_t vfs_obj, const char *path_in, bool readonly) {
    px_obj_t abs = common_hal_os_path_abspath(path_in);
    size_t len;
    const char *path = px_obj_str_get_data(abs, &len);
    if (!(len == 1 && path[0] == '/')) {
        // The mount point must be an existing directory of what serves it.
        bool is_dir = false;
        nlr_buf_t nlr;
        // A stat that raises is caught here, so a missing path and a path that is no directory end
        // in the same RuntimeError.
        if (nlr_push(&nlr) == 0) {
            px_obj_t st = px_vfs_stat(abs);
            px_obj_t mode = px_obj_subscr(st, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL);
            is_dir = (px_obj_get_int(mode) & PX_S_IFDIR) != 0;
            nlr_pop();
        }
        if (!is_dir) {
            px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("Mount point directory missing"));
        }
    }
    const char *inner;
    px_vfs_mount_t *existing = px_vfs_lookup_path(path, &inner);
    if (len == 1) {
        // "/" itself resolves to the virtual root: look for a root mount.
        for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
            if (m->len == 1) {
                existing = m;
            }
        }
    }
    // With only a root mount, "/sd" resolves to an entry of length 1 and is allowed. Once "/sd" is
    // mounted, "/sd" and "/sd/x" both resolve to its entry of length 3 and are refused.
    if (PX_VFS_IS_REAL(existing) && (len == 1 || existing->len != 1)) {
        // Nothing goes over "/", inside another mount, or twice at one path.
        px_raise_OSError(PX_EPERM);
    }
    px_obj_t call[4];
    // Runs before the table changes, so a mount method that raises leaves no entry behind.
    px_load_method(vfs_obj, PX_QSTR_mount, call);
    call[2] = px_obj_new_bool(readonly);
    call[3] = px_const_false;
    px_call_method_n_kw(2, 0, call);
    filesystem_set_writable_by_usb_obj(vfs_obj, readonly);
    filesystem_set_concurrent_write_protection_obj(vfs_obj, true);
    if (px_obj_is_type(vfs_obj, &px_type_vfs_fat)) {
        fs_user_mount_t *vfs = (fs_user_mount_t *)PX_OBJ_TO_PTR(vfs_obj);
        if (!(vfs->blockdev.flags & BLOCKDEV_INTERNAL_DRIVE)) {
            vfs->blockdev.flags = (uint16_t)((vfs->blockdev.flags & ~BLOCKDEV_USB_WRITABLE)
                                             | (readonly ? BLOCKDEV_USB_WRITABLE : 0)
                                             | BLOCKDEV_CONCURRENT_WRITE_PROTECTED);
        }
    }
    px_vfs_mount_obj(vfs_obj, path, len);
}

void common_hal_storage_umount_object(px_obj_t vfs_obj) {
    for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->obj == vfs_obj) {
            px_vfs_umount(vfs_obj);
            return;
        }
    }
    px_raise_OSError(PX_EINVAL);
}

static px_vfs_mount_t *mount_at(const char *path_in) {
    px_obj_t abs = common_hal_os_path_abspath(path_in);
    size_t len;
    const char *path = px_obj_str_get_data(abs, &len);
    for (px_vfs_mount_t *m = PX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The whole path must match: "/sd" finds neither "/sd2" nor a mount that merely contains
        // it.
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return m;
        }
    }
    px_raise_OSError(PX_EINVAL);
}

void common_hal_storage_umount_path(const char *path) {
    common_hal_storage_umount_object(mount_at(path)->obj);
}

px_obj_t common_hal_storage_getmount(const char *path) {
    return mount_at(path)->obj;
}

void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection) {
    px_obj_t vfs_obj = mount_at(path)->obj;
    // Read before the flags change, so the test at the end can tell whether this call is what gave
    // Python the right to write.
    bool python_could_write = filesystem_is_writable_by_python_internal();
    filesystem_set_writable_by_usb_obj(vfs_obj, readonly);
    filesystem_set_concurrent_write_protection_obj(vfs_obj, !disable_concurrent_write_protection);
    filesystem_unlock_obj(vfs_obj);
    if (px_obj_is_type(vfs_obj, &px_type_vfs_fat)) {
        fs_user_mount_t *vfs = (fs_user_mount_t *)PX_OBJ_TO_PTR(vfs_obj);
        // All three bits are cleared and the wanted ones set again, while other flags are kept.
        // With both arguments false only the concurrent write protection comes back.
        uint16_t f = vfs->blockdev.flags & (uint16_t)~(BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED
                                                      | BLOCKDEV_LOCKED);
        if (readonly) {
            f |= BLOCKDEV_USB_WRITABLE;
        }
        if (!disable_concurrent_write_protection) {
            f |= BLOCKDEV_CONCURRENT_WRITE_PROTECTED;
        }
        vfs->blockdev.flags = f;
    }
    if (!python_could_write && filesystem_is_writable_by_python_internal()) {
        // what the host wrote meanwhile is read afresh, never written back stale
        usb_drive_python_takes_over();
    }
}

void common_hal_storage_erase_filesystem(bool extended) {
    if (extended) {
        px_raise_msg_varg(&px_type_NotImplementedError, PX_ERROR_TEXT("%q=%q"), PX_QSTR_extended, PX_QSTR_True);
    }
    // the host must not write into a drive being formatted
    usb_drive_take();
    filesystem_wait_ms(1000);
    filesystem_init(false, true);
    // Flushed before the reset, which would lose anything still held only in memory.
    filesystem_flush();
    common_hal_mcu_reset();
}
