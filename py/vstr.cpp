// vstr_t: the growable byte buffer strings are built in.  Storage comes from
// the collected heap as raw (unscanned) bytes; a buffer over caller storage
// (fixed_buf) is never reallocated or freed.
#include <cassert>
#include <cstdarg>
#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

// Capacity grows by a small constant slack: the heap is small and most
// buffers end up close to their final size.  A buffer that keeps growing
// (a wide padded field, a long join) would then be reallocated, and copied,
// every few bytes, so past a few hundred bytes it grows by an eighth of its
// size instead: a bounded overshoot for a linear cost, and the exact size
// is still tried when the heap has no room for the larger one.
#define VSTR_SLACK (24)
#define VSTR_GROWTH_SHIFT (3)

static char *raw_alloc(size_t n) {
    return (char *)m_malloc_without_collect(n);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->fixed_buf = false;
    vstr->spills = false;
    vstr->buf = nullptr;
    vstr->buf = raw_alloc(alloc);
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 is checked: a length of SIZE_MAX can never be allocated.
    vstr_init(vstr, px_checked_add(len, 1));
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
    vstr->spills = false;
}

void vstr_init_spilling(vstr_t *vstr, size_t alloc, char *buf) {
    vstr_init_fixed_buf(vstr, alloc, buf);
    vstr->spills = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, px_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = px_vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf && vstr->buf != nullptr) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr->buf = nullptr;
    vstr->fixed_buf = true;  // nothing to free if the storage allocation fails
    vstr->spills = false;
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        vstr_clear(vstr);
        m_del_obj(vstr_t, vstr);
    }
}

static void vstr_resize(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        if (!vstr->spills) {
            px_raise_msg(&px_type_RuntimeError, nullptr);
        }
        // the borrowed storage stays valid (and owned by the caller) if
        // the allocation fails
        char *heap = raw_alloc(new_alloc);
        memcpy(heap, vstr->buf, vstr->len < new_alloc ? vstr->len : new_alloc);
        vstr->buf = heap;
        vstr->alloc = new_alloc;
        vstr->fixed_buf = false;
        vstr->spills = false;
        return;
    }
    char *new_buf;
    if (vstr->buf == nullptr) {
        new_buf = raw_alloc(new_alloc);
    } else {
        new_buf = (char *)m_realloc(vstr->buf, new_alloc);
    }
    vstr->buf = new_buf;
    vstr->alloc = new_alloc;
}

static void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need = px_checked_add(vstr->len, size);
    if (need > vstr->alloc || vstr->buf == nullptr) {
        size_t exact = px_checked_add(need & ~(size_t)7, VSTR_SLACK);
        size_t grown;
        if (vstr->buf != nullptr && !vstr->fixed_buf
            && !px_add_overflows(vstr->alloc, vstr->alloc >> VSTR_GROWTH_SHIFT, &grown) && grown > exact) {
            char *new_buf = (char *)m_realloc_maybe(vstr->buf, grown, true);
            if (new_buf != nullptr) {
                vstr->buf = new_buf;
                vstr->alloc = grown;
                return;
            }
        }
        vstr_resize(vstr, exact);
    }
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    vstr_resize(vstr, px_checked_add(vstr->alloc, size));
    return vstr->buf + vstr->len;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc || vstr->buf == nullptr) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte b) {
#if PX_OPT_FAST_PATHS
    if (vstr->buf != nullptr && vstr->len < vstr->alloc) {
        vstr->buf[vstr->len++] = (char)b;
        return;
    }
#endif
    *vstr_add_len(vstr, 1) = (char)b;
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    assert(c <= 0x10FFFF);
    byte out[4];
    size_t n = utf8_encode(c <= 0x10FFFF ? c : 0xFFFD, out);
    memcpy(vstr_add_len(vstr, n), out, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
#if PX_OPT_FAST_PATHS
    if (len != 0 && vstr->buf != nullptr && len <= vstr->alloc - vstr->len) {
        // Room already: nothing moves (the source may still overlap; an
        // empty source may be null).
        memmove(vstr->buf + vstr->len, str, len);
        vstr->len += len;
        return;
    }
#endif
    if (len == 0) {
        return;
    }
    // The source may lie inside this very buffer, which growing can move.
    bool inside = vstr->buf != nullptr && str >= vstr->buf && str < vstr->buf + vstr->alloc;
    size_t off = inside ? (size_t)(str - vstr->buf) : 0;
    vstr_ensure_extra(vstr, len);
    if (inside) {
        str = vstr->buf + off;
    }
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len += 1;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    // The line editor inserts single-byte characters only.
    vstr_ins_byte(vstr, char_pos, (byte)chr);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
    } else {
        vstr->len -= bytes_to_cut;
    }
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    px_print_t print = {vstr, px_vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    px_vprintf(&print, fmt, ap);
    va_end(ap);
}
