// The internal drive: created on a blank flash, mounted at "/" for every
// VM run, shared with the USB host under the writer rules below.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "supervisor/shared/flash.h"
#include "ports/zephyr-zv/platform/fatfs/ff.h"

// Mounts the FAT filesystem of the internal flash, creating it (with the
// default files) when none is there and create_allowed, or always when
// force_create.  False when the drive cannot be used.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
// The internal volume (null when there is no drive).
FATFS *filesystem_internal_fatfs(void);
// The sharing flags: 0x10 writable by USB, 0x20 concurrent write
// protection, 0x40 claimed by the host, 0x80 ignore write protection.
uint8_t filesystem_internal_flags(void);
// Makes the internal drive's static record the whole mount table and the
// current-directory mount (no drive: an empty table).
void filesystem_install_root(void);

// Who may write: the internal drive's flags.
void filesystem_set_internal_writable_by_usb(bool writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_ignore_write_protection(bool ignore);
bool filesystem_is_writable_by_python_internal(void);
bool filesystem_is_writable_by_usb_internal(void);
// The same flags on any FAT filesystem object.
void filesystem_set_writable_by_usb_obj(px_obj_t vfs_obj, bool writable);
void filesystem_set_concurrent_write_protection_obj(px_obj_t vfs_obj, bool concurrent_write_protection);
void filesystem_unlock_obj(px_obj_t vfs_obj);

// Whole-file helpers on the internal drive, below the VM (no heap).
bool filesystem_file_equals(const char *path, const char *data, size_t len);
bool filesystem_write_file(const char *path, const char *data, size_t len);

// A wait that keeps background work going and raises nothing.
void filesystem_wait_ms(uint32_t ms);
