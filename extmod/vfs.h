// The virtual filesystem: one tree of paths over mounted filesystem objects.
// Paths are resolved against the mount table and the operation is forwarded
// to the filesystem object serving them, by its Python-visible methods.
#pragma once

#include "py/obj.h"
#include "py/builtin.h"

typedef struct _px_vfs_mount_t {
    const char *str;  // absolute mount path, e.g. "/" or "/sd"
    size_t len;       // length of str; 1 is the root mount
    px_obj_t obj;     // the filesystem object
    struct _px_vfs_mount_t *next;
} px_vfs_mount_t;

// Markers standing in for a mount record.
#define PX_VFS_ROOT ((px_vfs_mount_t *)0)  // the virtual root above all mounts
#define PX_VFS_NONE ((px_vfs_mount_t *)1)  // no mount serves the path
#define PX_VFS_IS_REAL(m) ((m) != PX_VFS_ROOT && (m) != PX_VFS_NONE)

// Native side of a filesystem type (its type's protocol slot): lets the
// importer test paths without building Python objects.
typedef struct _px_vfs_proto_t {
    px_import_stat_t (*import_stat)(void *self, const char *path);
} px_vfs_proto_t;

// Mode bits of stat results.
#define PX_S_IFDIR (0x4000)
#define PX_S_IFREG (0x8000)

// Stream requests beyond the generic ones in py/stream.h.
#ifndef PX_STREAM_POLL
#define PX_STREAM_POLL (3)
#endif
#ifndef PX_STREAM_GET_BUFFER_SIZE
#define PX_STREAM_GET_BUFFER_SIZE (11)
#endif
#define PX_STREAM_POLL_RD (0x0001)
#define PX_STREAM_POLL_WR (0x0004)

// Resolution: the mount record (or a marker) and the path inside it.
px_vfs_mount_t *px_vfs_lookup_path(const char *path, const char **path_out);
// The same for a path object (str or bytes): *path_out receives a new object
// of the same type holding the path inside the mount (untouched for markers).
px_vfs_mount_t *px_vfs_lookup_path_obj(px_obj_t path_in, px_obj_t *path_out);

// Calls method `meth` of the mount's filesystem with n_args arguments.
// PX_VFS_NONE raises OSError(ENODEV), PX_VFS_ROOT OSError(EPERM).
px_obj_t px_vfs_proxy_call(px_vfs_mount_t *vfs, qstr meth, size_t n_args, const px_obj_t *args);

// Adds a mount at the head of the table (the record is allocated on the VM
// heap).  The path must be absolute and stays referenced (a constant or a
// heap string).  No checks: the host program and storage.mount check first.
px_vfs_mount_t *px_vfs_mount_obj(px_obj_t vfs_obj, const char *path, size_t len);
// Unmounts by path (str) or by filesystem object; OSError(EINVAL) if absent.
void px_vfs_umount(px_obj_t mnt);

// Forwarding of the file operations (paths as str or bytes objects).
px_obj_t px_vfs_open(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args);
px_obj_t px_vfs_stat(px_obj_t path);
px_obj_t px_vfs_ilistdir(px_obj_t path);
px_obj_t px_vfs_listdir(px_obj_t path);  // list of names
void px_vfs_mkdir(px_obj_t path);
void px_vfs_rmdir(px_obj_t path);
void px_vfs_remove(px_obj_t path);
void px_vfs_rename(px_obj_t old_path, px_obj_t new_path);
// Changes the filesystem-level current directory: vfs_cur and the serving
// filesystem's own chdir.  (cwd_path is kept by the os layer.)
void px_vfs_chdir(px_obj_t path);
px_obj_t px_vfs_getcwd(void);

// Importer and supervisor file tests.
px_import_stat_t px_vfs_import_stat(const char *path);
static inline px_import_stat_t px_import_stat(const char *path) {
    return px_vfs_import_stat(path);
}

// The builtin open(file, mode='r', buffering=-1, encoding=None).
px_obj_t px_builtin_open(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args);

// ---------------------------------------------------------------------------
// A filesystem object serving a directory of the host (the simulator's stand
// in for the internal drive).  It serves only inside its root: ".." above the
// root and links leading outside are refused.

extern const px_obj_type_t px_type_vfs_hostdir;
// root: a host directory; readonly refuses every write.
px_obj_t px_vfs_hostdir_new(const char *root, bool readonly);

// File objects of the host-directory filesystem.
extern const px_obj_type_t px_type_vfs_hostdir_fileio;
extern const px_obj_type_t px_type_vfs_hostdir_textio;

// ---------------------------------------------------------------------------
// The os module (extmod/vfs_os.cpp)

extern const px_obj_module_t px_module_os;
// The absolute form of path (relative to the current directory, ".."
// components collapsed) as a new str.
px_obj_t common_hal_os_path_abspath(const char *path);
// os.chdir for the supervisor (the next program's working directory).
void common_hal_os_chdir(const char *path);
