// The block-device protocol: native device functions, or the readblocks /
// writeblocks / ioctl methods of any Python object.
#include "extmod/vfs_fat.h"
#include "py/runtime.h"

// Binds a mount record to its block device and carries out reads, writes and control commands on
// it. Setup stores either native function pointers or loaded Python methods in the same arrays,
// and the flags decide later how those slots are read. Reads and writes share one path that ends
// in 0 or a negative errno. Python calls run under a handler that parks the exception in
// pending_exc, so the caller has to check that field once the FAT operation is over.
void px_vfs_blockdev_init(px_vfs_blockdev_t *self, px_obj_t bdev) {
    const px_obj_type_t *type = px_obj_get_type(bdev);
    const px_vfs_native_blockdev_p_t *native =
        (const px_vfs_native_blockdev_p_t *)PX_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol);
    // The protocol slot can hold another kind of structure, so the name field is compared before
    // read, write and ioctl are taken from it.
    if (native != nullptr && native->name == PX_QSTR_readblocks) {
        px_vfs_blockdev_init_native(self, PX_OBJ_TO_PTR(bdev), native->read, native->write, native->ioctl);
        return;
    }
    px_load_method(bdev, PX_QSTR_readblocks, self->readblocks);
    px_load_method_maybe(bdev, PX_QSTR_writeblocks, self->writeblocks);
    px_load_method_maybe(bdev, PX_QSTR_ioctl, self->u.ioctl);
    // ioctl and the older sync/count pair share one union. Only when the ioctl lookup left slot 0
    // null may that storage be reused, and count then becomes mandatory while sync stays optional.
    if (self->u.ioctl[0] != PX_OBJ_NULL) {
        self->flags |= BLOCKDEV_HAVE_IOCTL;
    } else {
        px_load_method_maybe(bdev, PX_QSTR_sync, self->u.old.sync);
        px_load_method(bdev, PX_QSTR_count, self->u.old.count);
    }
}

void px_vfs_blockdev_init_native(px_vfs_blockdev_t *self, void *native_self, px_vfs_native_rw_t read,
                                 px_vfs_native_rw_t write, px_vfs_native_ioctl_t ioctl) {
    self->flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAVE_IOCTL;
    self->block_size = FF_SECTOR_SIZE;
    self->readblocks[0] = px_const_none;
    self->readblocks[1] = PX_OBJ_FROM_PTR(native_self);
    self->readblocks[2] = PX_OBJ_FROM_PTR((void *)read);
    // A null slot 0 is what px_vfs_blockdev_write tests, so a native device without a write
    // function answers -PX_EROFS.
    self->writeblocks[0] = write != nullptr ? px_const_none : PX_OBJ_NULL;
    self->writeblocks[1] = PX_OBJ_FROM_PTR(native_self);
    self->writeblocks[2] = PX_OBJ_FROM_PTR((void *)write);
    self->u.ioctl[0] = px_const_none;
    self->u.ioctl[1] = PX_OBJ_FROM_PTR(native_self);
    self->u.ioctl[2] = PX_OBJ_FROM_PTR((void *)ioctl);
}

// Calls a Python method under a handler; an exception is kept for the
// binding to raise once the FAT layer is out of the way.
static bool call_protected(fs_user_mount_t *vfs, size_t n_args, px_obj_t *frame, px_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = px_call_method_n_kw(n_args, 0, frame);
        nlr_pop();
        return true;
    }
    // The first exception wins: later failures within the same FAT operation must not hide the
    // original cause.
    if (vfs->pending_exc == PX_OBJ_NULL) {
        vfs->pending_exc = PX_OBJ_FROM_PTR(nlr.ret_val);
    }
    return false;
}

// None or True: success; False: EIO; an integer <= 0 as is; anything else
// is not a valid answer.
static int rw_result(px_obj_t ret) {
    if (ret == px_const_none || ret == px_const_true) {
        return 0;
    }
    if (ret == px_const_false) {
        return -PX_EIO;
    }
    px_int_t v;
    if (px_obj_get_int_maybe(ret, &v)) {
        // For example, 0 gives 0 and -5 stays -5, but 5 becomes -PX_EINVAL, so a positive count is
        // not taken for success.
        return v <= 0 ? (int)v : -PX_EINVAL;
    }
    return -PX_EINVAL;
}

static int blockdev_rw(fs_user_mount_t *vfs, px_obj_t *method, size_t block_num, size_t num_blocks, uint8_t *buf) {
    px_vfs_blockdev_t *bd = &vfs->blockdev;
    if (bd->flags & BLOCKDEV_NATIVE) {
        px_vfs_native_rw_t fn = (px_vfs_native_rw_t)PX_OBJ_TO_PTR(method[2]);
        // Native functions answer 0 for success; every other value is folded into -PX_EIO.
        return fn(PX_OBJ_TO_PTR(method[1]), buf, (uint32_t)block_num, (uint32_t)num_blocks) == 0 ? 0 : -PX_EIO;
    }
    // The view covers exactly the FAT layer's buffer: block_size is 512.
    px_obj_t frame[5] = {method[0], method[1], PX_OBJ_NEW_SMALL_INT(block_num), PX_OBJ_NULL, PX_OBJ_NULL};
    px_obj_t ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Allocating the view can itself raise, hence a handler of its own ahead of the call. Two
        // blocks give a view of 2 * 512 = 1024 bytes over buf, without a copy.
        frame[3] = px_obj_new_bytearray_by_ref(num_blocks * bd->block_size, buf);
        nlr_pop();
    } else {
        if (vfs->pending_exc == PX_OBJ_NULL) {
            vfs->pending_exc = PX_OBJ_FROM_PTR(nlr.ret_val);
        }
        return -PX_ENOMEM;
    }
    if (!call_protected(vfs, 2, frame, &ret)) {
        return -PX_EIO;
    }
    return rw_result(ret);
}

int px_vfs_blockdev_read(fs_user_mount_t *vfs, size_t block_num, size_t num_blocks, uint8_t *buf) {
    return blockdev_rw(vfs, vfs->blockdev.readblocks, block_num, num_blocks, buf);
}

int px_vfs_blockdev_write(fs_user_mount_t *vfs, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (vfs->blockdev.writeblocks[0] == PX_OBJ_NULL) {
        return -PX_EROFS;
    }
    return blockdev_rw(vfs, vfs->blockdev.writeblocks, block_num, num_blocks, (uint8_t *)buf);
}

px_obj_t px_vfs_blockdev_ioctl(fs_user_mount_t *vfs, uintptr_t cmd, uintptr_t arg) {
    px_vfs_blockdev_t *bd = &vfs->blockdev;
    if (bd->flags & BLOCKDEV_HAVE_IOCTL) {
        if (bd->flags & BLOCKDEV_NATIVE) {
            px_vfs_native_ioctl_t fn = (px_vfs_native_ioctl_t)PX_OBJ_TO_PTR(bd->u.ioctl[2]);
            int32_t out = 0;
            // A native ioctl that returns false yields None, and its out value is ignored.
            if (!fn(PX_OBJ_TO_PTR(bd->u.ioctl[1]), (uint32_t)cmd, (uint32_t)arg, &out)) {
                return px_const_none;
            }
            return PX_OBJ_NEW_SMALL_INT(out);
        }
        px_obj_t frame[4] = {bd->u.ioctl[0], bd->u.ioctl[1], PX_OBJ_NEW_SMALL_INT(cmd), PX_OBJ_NEW_SMALL_INT(arg)};
        px_obj_t ret;
        if (!call_protected(vfs, 2, frame, &ret)) {
            // The caller sees an ordinary negative errno here; the exception itself waits in
            // pending_exc.
            return PX_OBJ_NEW_SMALL_INT(-PX_EIO);
        }
        return ret;
    }
    // The older protocol: sync() and count().
    px_obj_t ret = px_const_none;
    if (cmd == BLOCKDEV_IOCTL_SYNC) {
        // A device without sync() has nothing to flush, which counts as success.
        if (bd->u.old.sync[0] != PX_OBJ_NULL) {
            px_obj_t frame[2] = {bd->u.old.sync[0], bd->u.old.sync[1]};
            if (!call_protected(vfs, 0, frame, &ret)) {
                return PX_OBJ_NEW_SMALL_INT(-PX_EIO);
            }
            // A sync that answers False or a negative number failed.
            if (ret == px_const_false) {
                return PX_OBJ_NEW_SMALL_INT(-PX_EIO);
            }
            px_int_t v;
            if (px_obj_get_int_maybe(ret, &v) && v < 0) {
                return PX_OBJ_NEW_SMALL_INT(v);
            }
        }
        return px_const_none;
    }
    if (cmd == BLOCKDEV_IOCTL_BLOCK_COUNT) {
        px_obj_t frame[2] = {bd->u.old.count[0], bd->u.old.count[1]};
        if (!call_protected(vfs, 0, frame, &ret)) {
            // Unlike a failed sync, a count() that raises gives None, so only pending_exc tells it
            // apart from a device that returned None.
            return px_const_none;
        }
        return ret;
    }
    // The older protocol has no answer for other commands, such as the block size query.
    return px_const_none;
}
