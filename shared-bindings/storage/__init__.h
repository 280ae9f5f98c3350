// The storage module: mounting filesystems and sharing the internal drive
// with a USB host.
#pragma once

#include "py/obj.h"

void common_hal_storage_mount(px_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_object(px_obj_t vfs_obj);
void common_hal_storage_umount_path(const char *path);
px_obj_t common_hal_storage_getmount(const char *path);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
PX_NORETURN void common_hal_storage_erase_filesystem(bool extended);

extern const px_obj_module_t px_module_storage;
