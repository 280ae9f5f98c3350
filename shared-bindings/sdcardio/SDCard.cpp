// sdcardio.SDCard: an SD card on an SPI bus as a block device that VfsFat
// mounts.
#include "shared-module/sdcardio/SDCard.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "extmod/vfs_fat.h"
#include "py/runtime.h"

// Declared extern first because a const object would otherwise be private to this file in C++, and
// because sdcard_make_new uses the type before its definition.
extern const px_obj_type_t sdcardio_sdcard_type;
extern const px_obj_module_t px_module_sdcardio;

// Checks every argument before allocating, so a bad one leaves no half-made object. The baud rate
// is 8000000 unless given, and must be at least 1.
static px_obj_t sdcard_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_spi, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_cs, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_baudrate, PX_ARG_INT, {.u_int = 8000000}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The type is checked before the cast, since PX_OBJ_TO_PTR would turn any object into a
    // pointer without complaint.
    busio_spi_obj_t *spi = (busio_spi_obj_t *)PX_OBJ_TO_PTR(
        px_arg_validate_type(args[ARG_spi].u_obj, &busio_spi_type, PX_QSTR_spi));
    const mcu_pin_obj_t *cs = validate_obj_is_free_pin(args[ARG_cs].u_obj, PX_QSTR_cs);
    px_int_t baudrate = px_arg_validate_int_min(args[ARG_baudrate].u_int, 1, PX_QSTR_baudrate);
    sdcardio_sdcard_obj_t *self = px_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_sdcard_type);
    // If construct raises, the collector still runs __del__ on this object later, so bus must hold
    // a known value before the call.
    self->bus = nullptr;
    common_hal_sdcardio_sdcard_construct(self, spi, cs, (int)baudrate);
    return PX_OBJ_FROM_PTR(self);
}

// Used by the Python methods that need a working card; it raises after deinit. The native
// functions make the same test themselves, because they must not raise.
static sdcardio_sdcard_obj_t *check_live(px_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)PX_OBJ_TO_PTR(self_in);
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static void check_result(int rc) {
    // The driver reports errors as negative errno values, while OSError carries the positive
    // number: -5 becomes OSError(5). Zero and above pass.
    if (rc < 0) {
        px_raise_OSError(-rc);
    }
}

// A block number as Python gives it; false for one that no card has
// (negative, or past 32 bits).
static bool block_number(px_obj_t o, uint64_t *out) {
    // A negative value is still stored in out after the cast, so callers must not use out when the
    // result is false.
    if (px_obj_is_small_int(o)) {
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(o);
        *out = (uint64_t)v;
        return v >= 0;
    }
    if (!px_obj_is_type(o, &px_type_int)) {
        *out = (uint64_t)px_obj_get_int(o);  // bools; anything else raises TypeError
        return true;
    }
    // Compared as Python integers, because converting first would raise an overflow error for a
    // huge number. 1 << 32 and anything above it give false, which block_range reports as an I/O
    // error.
    if (px_obj_is_true(px_binary_op(PX_BINARY_OP_LESS, o, PX_OBJ_NEW_SMALL_INT(0))) ||
        px_obj_is_true(px_binary_op(PX_BINARY_OP_MORE_EQUAL, o, px_obj_new_int_from_ull(1ull << 32)))) {
        return false;
    }
    *out = px_obj_int_get_uint_checked(o);
    return true;
}

// A Python block number and a buffer: the first block and how many.  Blocks
// outside the card are an I/O error, whatever the number's size: nothing is
// ever sent for them (in particular no address that would wrap onto the
// card's first blocks).
static void block_range(sdcardio_sdcard_obj_t *self, px_obj_t start_obj, size_t len, uint32_t *start,
    uint32_t *nblocks) {
    // An empty buffer passes, 1024 bytes make 2 blocks, and 600 bytes raise.
    if (len % 512 != 0) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("Buffer must be a multiple of %d bytes"), 512);
    }
    uint64_t s;
    // s stays 64 bits wide until the range check has passed, as the cast below would drop the high
    // bits. An empty buffer skips the check against the card, but a negative number still fails.
    if (!block_number(start_obj, &s) || (len > 0 && !common_hal_sdcardio_sdcard_range_ok(self, s, len / 512))) {
        px_raise_OSError(PX_EIO);
    }
    *start = (uint32_t)s;
    *nblocks = (uint32_t)(len / 512);
}

static px_obj_t sdcard_count(px_obj_t self_in) {
    return px_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(check_live(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(sdcard_count_obj, sdcard_count);

// The buffer is requested as writable because the card's data goes into it, so a read-only object
// such as bytes is refused. block_range then settles the block numbers before the driver is
// called.
static px_obj_t sdcard_readblocks(px_obj_t self_in, px_obj_t start_obj, px_obj_t buf_obj) {
    sdcardio_sdcard_obj_t *self = check_live(self_in);
    px_buffer_info_t info;
    px_get_buffer_raise(buf_obj, &info, PX_BUFFER_WRITE);
    uint32_t start, n;
    block_range(self, start_obj, info.len, &start, &n);
    // With no blocks to move, the start has not been checked against the card, so the driver must
    // not be called.
    if (n > 0) {
        check_result(common_hal_sdcardio_sdcard_readblocks(self, start, (uint8_t *)info.buf, n));
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(sdcard_readblocks_obj, sdcard_readblocks);

// Same order as sdcard_readblocks, but the buffer is only read, so bytes will do.
static px_obj_t sdcard_writeblocks(px_obj_t self_in, px_obj_t start_obj, px_obj_t buf_obj) {
    sdcardio_sdcard_obj_t *self = check_live(self_in);
    px_buffer_info_t info;
    px_get_buffer_raise(buf_obj, &info, PX_BUFFER_READ);
    uint32_t start, n;
    block_range(self, start_obj, info.len, &start, &n);
    if (n > 0) {
        check_result(common_hal_sdcardio_sdcard_writeblocks(self, start, (const uint8_t *)info.buf, n));
    }
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_3(sdcard_writeblocks_obj, sdcard_writeblocks);

// A failed sync raises OSError here, whereas native_ioctl reports it by returning false.
static px_obj_t sdcard_sync(px_obj_t self_in) {
    check_result(common_hal_sdcardio_sdcard_sync(check_live(self_in)));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(sdcard_sync_obj, sdcard_sync);

// Skips check_live, so a second call does not raise the deinited error from here.
static px_obj_t sdcard_deinit(px_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit((sdcardio_sdcard_obj_t *)PX_OBJ_TO_PTR(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(sdcard_deinit_obj, sdcard_deinit);

// Runs as __del__ when the collector frees the object. It goes through finalise, not the deinit
// call that Python code uses, so a change to one path does not reach the other.
static px_obj_t sdcard_del(px_obj_t self_in) {
    common_hal_sdcardio_sdcard_finalise((sdcardio_sdcard_obj_t *)PX_OBJ_TO_PTR(self_in));
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_1(sdcard_del_obj, sdcard_del);

// The native block-device interface.  Nothing here raises: the FAT layer
// calls these in the middle of its own work.
static uint32_t native_read(void *self_in, uint8_t *buf, uint32_t block, uint32_t count) {
    // Errors are returned as a negative errno cast to unsigned, so an errno of 5 comes back as
    // 0xFFFFFFFB. The card may have been deinitialised while still mounted, hence the test before
    // the driver is touched.
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)self_in;
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        return (uint32_t)-PX_EIO;
    }
    return (uint32_t)common_hal_sdcardio_sdcard_readblocks(self, block, buf, count);
}

// buf is only a source here, although its type is not const. Errors are returned in the same form
// as from native_read.
static uint32_t native_write(void *self_in, uint8_t *buf, uint32_t block, uint32_t count) {
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)self_in;
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        return (uint32_t)-PX_EIO;
    }
    return (uint32_t)common_hal_sdcardio_sdcard_writeblocks(self, block, buf, count);
}

// The return value says whether the request succeeded, and out carries the answer, which stays 0
// for requests that have none.
static bool native_ioctl(void *self_in, uint32_t cmd, uint32_t arg, int32_t *out) {
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)self_in;
    *out = 0;
    switch (cmd) {
        // DEINIT only syncs, the same as SYNC, so the card object stays usable from Python
        // afterwards. The live test comes first, so the driver is not asked to sync a
        // deinitialised card.
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            return !common_hal_sdcardio_sdcard_deinited(self) && common_hal_sdcardio_sdcard_sync(self) == 0;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            if (common_hal_sdcardio_sdcard_deinited(self)) {
                return false;
            }
            *out = (int32_t)common_hal_sdcardio_sdcard_get_blockcount(self);
            return true;
        // A constant, so it is answered even after deinit, unlike the block count. It has to match
        // the 512 in block_range.
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
    }
}

// Lets native code reach the card through C++ calls, without going through the Python methods.
static const px_vfs_native_blockdev_p_t sdcard_blockdev_p = {
    PX_QSTR_readblocks, native_read, native_write, native_ioctl,
};

static const px_rom_map_elem_t sdcard_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_count), PX_ROM_PTR(&sdcard_count_obj)},
    {PX_ROM_QSTR(PX_QSTR_readblocks), PX_ROM_PTR(&sdcard_readblocks_obj)},
    {PX_ROM_QSTR(PX_QSTR_writeblocks), PX_ROM_PTR(&sdcard_writeblocks_obj)},
    {PX_ROM_QSTR(PX_QSTR_sync), PX_ROM_PTR(&sdcard_sync_obj)},
    {PX_ROM_QSTR(PX_QSTR_deinit), PX_ROM_PTR(&sdcard_deinit_obj)},
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&sdcard_del_obj)},
};
static PX_DEFINE_CONST_DICT(sdcard_locals, sdcard_locals_table);

// The card has two ways in: locals_dict holds the Python methods, which raise on errors, and
// protocol holds the native functions, which return them. A change in behaviour usually has to be
// made in both.
PX_DEFINE_CONST_OBJ_TYPE(sdcardio_sdcard_type, PX_QSTR_SDCard, PX_TYPE_FLAG_NONE,
    make_new, sdcard_make_new,
    protocol, &sdcard_blockdev_p,
    locals_dict, (px_obj_dict_t *)&sdcard_locals);

static const px_rom_map_elem_t sdcardio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_sdcardio)},
    {PX_ROM_QSTR(PX_QSTR_SDCard), PX_ROM_PTR(&sdcardio_sdcard_type)},
};
static PX_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

// The module object is its type followed by its globals, so a name becomes visible to Python by
// being added to the table above.
const px_obj_module_t px_module_sdcardio = {
    {&px_type_module},
    (px_obj_dict_t *)&sdcardio_module_globals,
};
