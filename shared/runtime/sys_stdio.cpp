// sys.stdin, sys.stdout and sys.stderr: text streams over the console.
// Which object it is (and so its file number) is told by its address.
#include "py/runtime.h"
#include "py/stream.h"
#include "extmod/vfs.h"
#include "supervisor/port.h"
#include "shared/runtime/stdio_hal.h"

#include <unistd.h>

// Declared extern before their definitions because stdio_fileno compares against these addresses,
// and a const at namespace scope would otherwise be private to this file.
extern const px_obj_base_t px_sys_stdin_obj;
extern const px_obj_base_t px_sys_stdout_obj;
extern const px_obj_base_t px_sys_stderr_obj;

// Maps a stream object to 0, 1 or 2 by its address alone. An address that is neither stdin's nor
// stdout's counts as 2.
static int stdio_fileno(px_obj_t self_in) {
    const void *p = PX_OBJ_TO_PTR(self_in);
    if (p == &px_sys_stdin_obj) {
        return 0;
    }
    return p == &px_sys_stdout_obj ? 1 : 2;
}

// Fills the buffer one console byte at a time and returns only when size bytes have arrived or the
// input has ended. At the end of input the count is short, and 0 if nothing came before it.
static px_uint_t stdio_read(px_obj_t self_in, void *buf, px_uint_t size, int *errcode) {
    if (stdio_fileno(self_in) != 0) {
        *errcode = PX_EPERM;
        return PX_STREAM_ERROR;
    }
    byte *out = (byte *)buf;
    px_uint_t got = 0;
    while (got < size) {
        // Waits for the console; a Ctrl-C meanwhile is raised from here.
        int c = px_hal_stdin_rx_chr();
        if (c < 0) {
            break;  // the console's input has ended (host pipes)
        }
        // The Enter key of a terminal sends a carriage return, so it is stored as a newline:
        // "ab\r" is read as "ab\n".
        out[got++] = c == '\r' ? '\n' : (byte)c;
    }
    return got;
}

static px_uint_t stdio_write(px_obj_t self_in, const void *buf, px_uint_t size, int *errcode) {
    int fd = stdio_fileno(self_in);
    if (fd == 0) {
        *errcode = PX_EPERM;
        return PX_STREAM_ERROR;
    }
    if (fd == 1) {
        // The console's "\n" is "\r\n" (host programs without the board's
        // console keep their output byte-exact).
        px_hal_stdout_tx_strn_cooked((const char *)buf, size);
    } else {
        const char *p = (const char *)buf;
        size_t left = size;
        // write may accept only part of the buffer, so the loop moves on by what was taken: if 4
        // of 10 bytes go out, the next call gets the remaining 6.
        while (left > 0) {
            ssize_t n = write(2, p, left);
            if (n <= 0) {
                break;
            }
            p += n;
            left -= (size_t)n;
        }
    }
    return size;
}

static px_uint_t stdio_ioctl(px_obj_t self_in, px_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
        case PX_STREAM_POLL: {
            px_uint_t ret = 0;
            // Only stdin can be ready to read, and only when the console reports waiting input.
            // The two output streams are reported writable without asking the console.
            if ((arg & PX_STREAM_POLL_RD) && stdio_fileno(self_in) == 0 && px_hal_stdio_poll(1)) {
                ret |= PX_STREAM_POLL_RD;
            }
            if ((arg & PX_STREAM_POLL_WR) && stdio_fileno(self_in) != 0) {
                ret |= PX_STREAM_POLL_WR;
            }
            return ret;
        }
        // Nothing is buffered or opened in this layer, so both requests succeed without effect and
        // the stream stays usable after a close.
        case PX_STREAM_CLOSE:
        case PX_STREAM_FLUSH:
            return 0;
        default:
            *errcode = PX_EINVAL;
            return PX_STREAM_ERROR;
    }
}

static void stdio_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_printf_rom(print, PX_ERROR_TEXT("<io.%s %d>"), px_obj_get_type_str(self_in), stdio_fileno(self_in));
}

// The line readers are the unbuffered ones because stdio_read waits for the full size: a reader
// asking for a block ahead would hang after the newline had already arrived.
static const px_rom_map_elem_t stdio_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_read), PX_ROM_PTR(&px_stream_read_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&px_stream_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_readline), PX_ROM_PTR(&px_stream_unbuffered_readline_obj)},
    {PX_ROM_QSTR(PX_QSTR_readlines), PX_ROM_PTR(&px_stream_unbuffered_readlines_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&px_stream_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_flush), PX_ROM_PTR(&px_stream_flush_obj)},
    {PX_ROM_QSTR(PX_QSTR_close), PX_ROM_PTR(&px_identity_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&px_identity_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&px_stream___exit___obj)},
};
static PX_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

// One protocol table serves all three objects, so each function checks the direction itself
// through stdio_fileno.
static const px_stream_p_t stdio_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

PX_DEFINE_CONST_OBJ_TYPE(px_type_sys_stdio, PX_QSTR_TextIOWrapper, PX_TYPE_FLAG_ITER_IS_STREAM,
    print, stdio_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &stdio_stream_p,
    locals_dict, (px_obj_dict_t *)&stdio_locals_dict);

// The objects hold nothing but their type, so the address is their whole identity. A copy of stdin
// would be taken for stderr.
const px_obj_base_t px_sys_stdin_obj = {&px_type_sys_stdio};
const px_obj_base_t px_sys_stdout_obj = {&px_type_sys_stdio};
const px_obj_base_t px_sys_stderr_obj = {&px_type_sys_stdio};
