// The errno module and the error-number texts.  The numbers are the
// system's own table (the PX_E* constants), not the host's.
#include "py/runtime.h"
#include "py/objexcept.h"

// Links error numbers to their names in both directions, and some numbers to longer texts.
// errorcode_table maps number to name and does two jobs: it backs the errorcode dict that scripts
// see, and px_errno_name scans it. errno_globals_table holds the reverse, name to number.
// px_common_errno_to_str tries errno_texts first and falls back to px_errno_name, so a number with
// no long text still gets its short name.
static const px_rom_map_elem_t errorcode_table[] = {
    {PX_ROM_INT(PX_EPERM), PX_ROM_QSTR(PX_QSTR_EPERM)},
    {PX_ROM_INT(PX_ENOENT), PX_ROM_QSTR(PX_QSTR_ENOENT)},
    {PX_ROM_INT(PX_EIO), PX_ROM_QSTR(PX_QSTR_EIO)},
    {PX_ROM_INT(PX_EBADF), PX_ROM_QSTR(PX_QSTR_EBADF)},
    {PX_ROM_INT(PX_EAGAIN), PX_ROM_QSTR(PX_QSTR_EAGAIN)},
    {PX_ROM_INT(PX_ENOMEM), PX_ROM_QSTR(PX_QSTR_ENOMEM)},
    {PX_ROM_INT(PX_EACCES), PX_ROM_QSTR(PX_QSTR_EACCES)},
    {PX_ROM_INT(PX_EEXIST), PX_ROM_QSTR(PX_QSTR_EEXIST)},
    {PX_ROM_INT(PX_ENODEV), PX_ROM_QSTR(PX_QSTR_ENODEV)},
    {PX_ROM_INT(PX_EISDIR), PX_ROM_QSTR(PX_QSTR_EISDIR)},
    {PX_ROM_INT(PX_EINVAL), PX_ROM_QSTR(PX_QSTR_EINVAL)},
    {PX_ROM_INT(PX_ENOSPC), PX_ROM_QSTR(PX_QSTR_ENOSPC)},
    {PX_ROM_INT(PX_EROFS), PX_ROM_QSTR(PX_QSTR_EROFS)},
    {PX_ROM_INT(PX_EOPNOTSUPP), PX_ROM_QSTR(PX_QSTR_EOPNOTSUPP)},
    {PX_ROM_INT(PX_EADDRINUSE), PX_ROM_QSTR(PX_QSTR_EADDRINUSE)},
    {PX_ROM_INT(PX_ECONNABORTED), PX_ROM_QSTR(PX_QSTR_ECONNABORTED)},
    {PX_ROM_INT(PX_ECONNRESET), PX_ROM_QSTR(PX_QSTR_ECONNRESET)},
    {PX_ROM_INT(PX_ENOBUFS), PX_ROM_QSTR(PX_QSTR_ENOBUFS)},
    {PX_ROM_INT(PX_ENOTCONN), PX_ROM_QSTR(PX_QSTR_ENOTCONN)},
    {PX_ROM_INT(PX_ETIMEDOUT), PX_ROM_QSTR(PX_QSTR_ETIMEDOUT)},
    {PX_ROM_INT(PX_ECONNREFUSED), PX_ROM_QSTR(PX_QSTR_ECONNREFUSED)},
    {PX_ROM_INT(PX_EHOSTUNREACH), PX_ROM_QSTR(PX_QSTR_EHOSTUNREACH)},
    {PX_ROM_INT(PX_EALREADY), PX_ROM_QSTR(PX_QSTR_EALREADY)},
    {PX_ROM_INT(PX_EINPROGRESS), PX_ROM_QSTR(PX_QSTR_EINPROGRESS)},
};
// Keys are numbers, so the map is not marked as holding only qstr keys.
static const px_obj_dict_t errorcode_dict = {
    {&px_type_dict},
    {0, 1, 1, PX_ARRAY_SIZE(errorcode_table), PX_ARRAY_SIZE(errorcode_table), (px_map_elem_t *)errorcode_table}
};

// Repeats the constants of errorcode_table the other way round. A number added to one table needs
// its row in the other too, or a script could read a constant that errorcode cannot name.
static const px_rom_map_elem_t errno_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_errno)},
    {PX_ROM_QSTR(PX_QSTR_errorcode), PX_ROM_PTR(&errorcode_dict)},
    {PX_ROM_QSTR(PX_QSTR_EPERM), PX_ROM_INT(PX_EPERM)},
    {PX_ROM_QSTR(PX_QSTR_ENOENT), PX_ROM_INT(PX_ENOENT)},
    {PX_ROM_QSTR(PX_QSTR_EIO), PX_ROM_INT(PX_EIO)},
    {PX_ROM_QSTR(PX_QSTR_EBADF), PX_ROM_INT(PX_EBADF)},
    {PX_ROM_QSTR(PX_QSTR_EAGAIN), PX_ROM_INT(PX_EAGAIN)},
    {PX_ROM_QSTR(PX_QSTR_ENOMEM), PX_ROM_INT(PX_ENOMEM)},
    {PX_ROM_QSTR(PX_QSTR_EACCES), PX_ROM_INT(PX_EACCES)},
    {PX_ROM_QSTR(PX_QSTR_EEXIST), PX_ROM_INT(PX_EEXIST)},
    {PX_ROM_QSTR(PX_QSTR_ENODEV), PX_ROM_INT(PX_ENODEV)},
    {PX_ROM_QSTR(PX_QSTR_EISDIR), PX_ROM_INT(PX_EISDIR)},
    {PX_ROM_QSTR(PX_QSTR_EINVAL), PX_ROM_INT(PX_EINVAL)},
    {PX_ROM_QSTR(PX_QSTR_ENOSPC), PX_ROM_INT(PX_ENOSPC)},
    {PX_ROM_QSTR(PX_QSTR_EROFS), PX_ROM_INT(PX_EROFS)},
    {PX_ROM_QSTR(PX_QSTR_EOPNOTSUPP), PX_ROM_INT(PX_EOPNOTSUPP)},
    {PX_ROM_QSTR(PX_QSTR_EADDRINUSE), PX_ROM_INT(PX_EADDRINUSE)},
    {PX_ROM_QSTR(PX_QSTR_ECONNABORTED), PX_ROM_INT(PX_ECONNABORTED)},
    {PX_ROM_QSTR(PX_QSTR_ECONNRESET), PX_ROM_INT(PX_ECONNRESET)},
    {PX_ROM_QSTR(PX_QSTR_ENOBUFS), PX_ROM_INT(PX_ENOBUFS)},
    {PX_ROM_QSTR(PX_QSTR_ENOTCONN), PX_ROM_INT(PX_ENOTCONN)},
    {PX_ROM_QSTR(PX_QSTR_ETIMEDOUT), PX_ROM_INT(PX_ETIMEDOUT)},
    {PX_ROM_QSTR(PX_QSTR_ECONNREFUSED), PX_ROM_INT(PX_ECONNREFUSED)},
    {PX_ROM_QSTR(PX_QSTR_EHOSTUNREACH), PX_ROM_INT(PX_EHOSTUNREACH)},
    {PX_ROM_QSTR(PX_QSTR_EALREADY), PX_ROM_INT(PX_EALREADY)},
    {PX_ROM_QSTR(PX_QSTR_EINPROGRESS), PX_ROM_INT(PX_EINPROGRESS)},
};
static PX_DEFINE_CONST_DICT(errno_globals, errno_globals_table);

const px_obj_module_t px_module_errno = {
    {&px_type_module},
    (px_obj_dict_t *)&errno_globals,
};

// Scans errorcode_table from the start and returns 0, meaning no name, when the number is not
// listed.
qstr px_errno_name(px_int_t errno_) {
    for (size_t i = 0; i < PX_ARRAY_SIZE(errorcode_table); ++i) {
        // Both sides are small-int objects, whose value sits in the object word itself, so
        // comparing words compares numbers.
        if (errorcode_table[i].key == PX_OBJ_NEW_SMALL_INT(errno_)) {
            return PX_OBJ_QSTR_VALUE(errorcode_table[i].value);
        }
    }
    return 0;
}

// An object that is not a small int gives 0 just like an unknown number; nothing is raised.
qstr px_errno_to_str(px_obj_t errno_val) {
    if (!px_obj_is_small_int(errno_val)) {
        return 0;
    }
    return px_errno_name(PX_OBJ_SMALL_INT_VALUE(errno_val));
}

typedef struct _errno_text_t {
    // One byte wide, so an error number above 255 cannot be listed in errno_texts.
    uint8_t num;
    // May be in compressed form, so with PX_MESSAGE_COMPRESSION on it is read through the
    // px_rom_error_text functions, not as a C string.
    px_rom_error_text_t text;
} errno_text_t;

static const errno_text_t errno_texts[] = {
    {PX_EPERM, PX_ERROR_TEXT("Operation not permitted")},
    {PX_ENOENT, PX_ERROR_TEXT("No such file/directory")},
    {PX_EIO, PX_ERROR_TEXT("Input/output error")},
    {PX_EACCES, PX_ERROR_TEXT("Permission denied")},
    {PX_EEXIST, PX_ERROR_TEXT("File exists")},
    {PX_ENODEV, PX_ERROR_TEXT("No such device")},
    {PX_EINVAL, PX_ERROR_TEXT("Invalid argument")},
    {PX_ENOSPC, PX_ERROR_TEXT("No space left on device")},
    {PX_EROFS, PX_ERROR_TEXT("Read-only filesystem")},
};

// The result is either buf or the name's own string, in which case buf is left untouched. Callers
// must therefore use the returned pointer and not buf, and must expect nullptr for an unlisted
// number or an object that is not a small int.
const char *px_common_errno_to_str(px_obj_t errno_val, char *buf, size_t len) {
    if (!px_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    px_int_t num = PX_OBJ_SMALL_INT_VALUE(errno_val);
    for (size_t i = 0; i < PX_ARRAY_SIZE(errno_texts); ++i) {
        // num keeps its full width here, so 257 does not match an entry numbered 1.
        if (errno_texts[i].num == num) {
            px_rom_error_text_t text = errno_texts[i].text;
            #if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
            if (px_rom_error_text_len(text) < len) {
                px_rom_error_text_decompress(text, buf);
                return buf;
            }
            #else
            size_t n = strlen((const char *)text);
            // The strict comparison leaves room for the terminator, which n + 1 copies along.
            // "File exists" has 11 characters, so it needs a len of at least 12.
            if (n < len) {
                memcpy(buf, text, n + 1);
                return buf;
            }
            #endif
            // The number was found but its text does not fit: the short name is used instead of a
            // cut-off text.
            break;
        }
    }
    // Numbers without a long text, such as PX_EBADF, also end here.
    qstr name = px_errno_name(num);
    return name != 0 ? qstr_str(name) : nullptr;
}
