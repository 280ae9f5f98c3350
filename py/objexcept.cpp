// Exception objects: the built-in classes and their hierarchy, the
// constructor, printer and attribute handler, traceback records, the raise
// helpers and the traceback printer.
//
// Raising must keep working when the heap is exhausted: nothing here raises
// MemoryError while building an exception.  The emergency exception and
// traceback objects, empty argument tuples, empty messages and silently
// skipped traceback entries keep the first error reportable.
#include <cassert>
#include <cstdarg>
#include <cstring>

#include "py/runtime.h"
#include "py/objexcept.h"
#include "py/objtype.h"

// ---------------------------------------------------------------------------
// Tracebacks

PX_DEFINE_CONST_OBJ_TYPE(px_type_traceback, PX_QSTR_traceback, PX_TYPE_FLAG_NONE);

// A traceback with zero counters and no entry storage; being const, it can't have entries appended
// to it.
const px_obj_traceback_t px_const_empty_traceback_obj = {{&px_type_traceback}, 0, 0, nullptr};

// Counters are 16 bits: a record stops growing instead of wrapping.
#define TRACEBACK_MAX_WORDS (0xFFFF - 0xFFFF % 3)

// ---------------------------------------------------------------------------
// Class tests

bool px_exception_type_derives(const px_obj_type_t *type, const px_obj_type_t *base) {
    return px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(type), PX_OBJ_FROM_PTR(base));
}

// Recognises a built-in class by its constructor, since all classes defined through EXC_SLOTS
// share px_obj_exception_make_new. The slot is read only once it is known to be present. A user
// class deriving from one of them is not native in this sense.
static inline bool is_native_exception_type(const px_obj_type_t *type) {
    return PX_OBJ_TYPE_HAS_SLOT(type, make_new) && PX_OBJ_TYPE_GET_SLOT(type, make_new) == px_obj_exception_make_new;
}

// Built-in classes are settled by the constructor comparison alone; the walk up the hierarchy to
// BaseException is needed only for user classes. Anything that is not a class gives false.
bool px_obj_is_exception_type(px_obj_t self_in) {
    if (!px_obj_is_type(self_in, &px_type_type)) {
        return false;
    }
    const px_obj_type_t *type = (const px_obj_type_t *)PX_OBJ_TO_PTR(self_in);
    return is_native_exception_type(type) || px_exception_type_derives(type, &px_type_BaseException);
}

bool px_obj_is_exception_instance(px_obj_t self_in) {
    return px_obj_is_exception_type(PX_OBJ_FROM_PTR(px_obj_get_type(self_in)));
}

// True only when the object itself has the px_obj_exception_t layout, so that a direct cast is
// valid. The px_obj_is_obj test comes first because a value such as a small int is not a pointer
// to an object.
bool px_obj_is_native_exception_instance(px_obj_t self_in) {
    return px_obj_is_obj(self_in) && is_native_exception_type(px_obj_get_type(self_in));
}

// Every function here that touches exception fields goes through this, so built-in exceptions and
// instances of user classes are handled alike. The caller must pass an exception instance:
// otherwise the assert fails, or with asserts disabled the object is misread.
px_obj_exception_t *px_obj_exception_get_native(px_obj_t self_in) {
    if (px_obj_is_native_exception_instance(self_in)) {
        return (px_obj_exception_t *)PX_OBJ_TO_PTR(self_in);
    }
    // An instance of a user class deriving from an exception class holds
    // the native exception as its native part.
    assert(px_obj_is_exception_instance(self_in));
    px_obj_instance_t *inst = (px_obj_instance_t *)PX_OBJ_TO_PTR(self_in);
    // Until its __init__ has run the native part is only a placeholder.
    px_obj_assert_native_inited(inst->subobj[0]);
    return (px_obj_exception_t *)PX_OBJ_TO_PTR(inst->subobj[0]);
}

// exc may be an instance or a class, and an instance is replaced by its class. exc_type must be a
// single class; a tuple of classes gives false. A KeyError instance matches LookupError, because
// KeyError derives from it, but not the other way round.
bool px_obj_exception_match(px_obj_t exc, px_const_obj_t exc_type) {
    if (!px_obj_is_type(exc, &px_type_type)) {
        exc = PX_OBJ_FROM_PTR(px_obj_get_type(exc));
    }
    if (!px_obj_is_type(exc_type, &px_type_type)) {
        return false;
    }
    return px_exception_type_derives((const px_obj_type_t *)PX_OBJ_TO_PTR(exc), (const px_obj_type_t *)exc_type);
}

// ---------------------------------------------------------------------------
// Construction

// A tuple built without raising; null when the heap is exhausted.
static px_obj_tuple_t *tuple_new_maybe(size_t n, const px_obj_t *items) {
    size_t size;
    // Both the product and the added header are checked, so a huge n yields null instead of a
    // block too small for the copy below.
    if (px_mul_overflows(n, sizeof(px_obj_t), &size) || px_add_overflows(size, sizeof(px_obj_tuple_t), &size)) {
        return nullptr;
    }
    px_obj_tuple_t *t = (px_obj_tuple_t *)m_malloc_maybe(size);
    if (t == nullptr) {
        return nullptr;
    }
    t->base.type = &px_type_tuple;
    t->len = n;
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = items[i];
    }
    return t;
}

// Puts everything except type and args into the initial state. Memory from the allocator and the
// reused emergency object both need this, or stale links would show up as a cause or context.
static void exception_reset(px_obj_exception_t *o) {
    o->traceback = PX_EMPTY_TRACEBACK;
    o->cause = nullptr;
    o->context = nullptr;
    o->suppress_context = false;
    o->marked = false;
}

static px_obj_t exception_new(const px_obj_type_t *type, size_t n_args, const px_obj_t *args) {
    px_obj_exception_t *o = (px_obj_exception_t *)m_malloc_maybe(sizeof(px_obj_exception_t));
    // The emergency object is reused each time this happens, so a later exception built without
    // heap overwrites an earlier one still held there.
    if (o == nullptr) {
        // Out of memory: the single emergency object carries the error.
        o = &PX_STATE_VM(px_emergency_exception_obj);
    }
    o->base.type = type;
    // The shared empty tuple goes in first, so args is never null: if the tuple allocation below
    // fails, the exception is still complete and merely has no arguments.
    o->args = (px_obj_tuple_t *)&px_const_empty_tuple_obj;
    exception_reset(o);
    if (n_args > 0) {
        px_obj_tuple_t *t = tuple_new_maybe(n_args, args);
        if (t != nullptr) {
            o->args = t;
        }
    }
    return PX_OBJ_FROM_PTR(o);
}

// Constructor called for the class itself: takes no keyword arguments and up to
// PX_OBJ_FUN_ARGS_MAX positional ones, which are kept unexamined. The argument check may raise,
// whereas exception_new does not.
px_obj_t px_obj_exception_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 0, PX_OBJ_FUN_ARGS_MAX, false);
    return exception_new(type, n_args, args);
}

px_obj_t px_obj_new_exception(const px_obj_type_t *exc_type) {
    return px_obj_new_exception_args(exc_type, 0, nullptr);
}

// For native classes only. A user class would get a bare px_obj_exception_t where
// px_obj_exception_get_native expects an instance with a native part.
px_obj_t px_obj_new_exception_args(const px_obj_type_t *exc_type, size_t n_args, const px_obj_t *args) {
    assert(is_native_exception_type(exc_type));
    return exception_new(exc_type, n_args, args);
}

// Message buffer that grows while formatting and truncates when the heap
// cannot give more.  Once truncated it takes nothing more: a later, shorter
// piece that happens to fit would read as if the missing text never was.
typedef struct _msg_buf_t {
    // Null when the first allocation failed; printing then does nothing.
    char *buf;
    // Size of buf in bytes, including the one for the terminating zero.
    size_t alloc;
    // Text bytes written so far, without the zero. Stays below alloc.
    size_t len;
    bool truncated;
} msg_buf_t;

// Print callback: data is the msg_buf_t given to px_print_t. The text is not terminated here;
// new_exception_formatted writes the zero once formatting is done.
static void msg_buf_print_strn(void *data, const char *str, size_t len) {
    msg_buf_t *mb = (msg_buf_t *)data;
    if (mb->buf == nullptr || mb->truncated) {
        return;
    }
    // One byte is always kept for the terminating zero.
    if (mb->len + len + 1 > mb->alloc) {
        // Leaves 15 spare bytes beyond the text and its zero, so short pieces that follow need no
        // further reallocation. The comparison on the next line rejects a sum that wrapped round.
        size_t new_alloc = mb->len + len + 16;
        char *nb = new_alloc > mb->alloc ? (char *)m_realloc_maybe(mb->buf, new_alloc, true) : nullptr;
        if (nb != nullptr) {
            mb->buf = nb;
            mb->alloc = new_alloc;
        } else {
            // Keep what still fits. With alloc 20 and len 15, a piece of 10 bytes is cut to 20 - 1
            // - 15 = 4, which makes len 19 and leaves the last byte for the zero.
            len = mb->alloc - 1 - mb->len;
            mb->truncated = true;
        }
    }
    memcpy(mb->buf + mb->len, str, len);
    mb->len += len;
}

// Length of the message text without a terminating zero. With compression the stored bytes are not
// the text itself, so strlen can't be used on them.
static size_t rom_text_len(px_rom_error_text_t text) {
    #if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
    return px_rom_error_text_len(text);
    #else
    return strlen((const char *)text);
    #endif
}

// Builds the exception with the formatted message as its only argument.
// fmt_is_plain: fmt is the message itself, not a format.
static px_obj_t new_exception_formatted(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, bool fmt_is_plain, va_list args) {
    assert(is_native_exception_type(exc_type));
    if (fmt == nullptr || !gc_alloc_possible()) {
        // Between program runs there is no heap: no message at all.
        return px_obj_new_exception(exc_type);
    }
    msg_buf_t mb;
    // Exact for a plain message. For a format it is only a first guess, and msg_buf_print_strn
    // enlarges the buffer when the expanded text is longer.
    mb.alloc = rom_text_len(fmt) + 1;
    mb.len = 0;
    mb.truncated = false;
    mb.buf = (char *)m_malloc_maybe_without_collect(mb.alloc);
    if (mb.buf != nullptr) {
        px_print_t print = {&mb, msg_buf_print_strn};
        if (fmt_is_plain) {
            #if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
            // Decompression writes straight into the buffer, bypassing the callback, so len has to
            // be set by hand.
            px_rom_error_text_decompress(fmt, mb.buf);
            mb.len = mb.alloc - 1;
            #else
            msg_buf_print_strn(&mb, (const char *)fmt, mb.alloc - 1);
            #endif
        } else {
            px_vprintf_rom(&print, fmt, args);
        }
        mb.buf[mb.len] = 0;
    }
    // The message string is assembled by hand from a non-raising allocation, because running out
    // of memory here must not replace the error being reported.
    px_obj_str_t *str = (px_obj_str_t *)m_malloc_maybe(sizeof(px_obj_str_t));
    if (str == nullptr) {
        if (mb.buf != nullptr) {
            // Without a string object nothing would own the buffer, so it is released and the
            // exception goes out without a message.
            m_free(mb.buf);
        }
        return px_obj_new_exception(exc_type);
    }
    str->base.type = &px_type_str;
    str->hash = 0;
    if (mb.buf != nullptr) {
        str->len = mb.len;
        // The string takes over the buffer as it is; it is not shrunk, so it may be larger than
        // len + 1.
        str->data = (const byte *)mb.buf;
    } else {
        // The message text itself could not be allocated: an empty message.
        str->len = 0;
        str->data = (const byte *)"";
    }
    px_obj_t arg = PX_OBJ_FROM_PTR(str);
    return px_obj_new_exception_args(exc_type, 1, &arg);
}

// Variadic only to obtain a valid va_list for new_exception_formatted, which does not read it when
// fmt_is_plain is true. Percent signs in msg are therefore kept literally.
static px_obj_t new_exception_plain(const px_obj_type_t *exc_type, px_rom_error_text_t msg, ...) {
    va_list ap;
    va_start(ap, msg);
    px_obj_t e = new_exception_formatted(exc_type, msg, true, ap);
    va_end(ap);
    return e;
}

px_obj_t px_obj_new_exception_msg(const px_obj_type_t *exc_type, px_rom_error_text_t msg) {
    return new_exception_plain(exc_type, msg);
}

px_obj_t px_obj_new_exception_msg_vlist(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, va_list args) {
    return new_exception_formatted(exc_type, fmt, false, args);
}

px_obj_t px_obj_new_exception_msg_varg(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    px_obj_t e = new_exception_formatted(exc_type, fmt, false, ap);
    va_end(ap);
    return e;
}

// ---------------------------------------------------------------------------
// Inspection

px_obj_t px_obj_exception_get_value(px_obj_t self_in) {
    px_obj_exception_t *self = px_obj_exception_get_native(self_in);
    if (self->args->len == 0) {
        return px_const_none;
    }
    return self->args->items[0];
}

// Drops more than the traceback: cause, context, the suppress flag and the print mark are reset as
// well. The arguments stay.
void px_obj_exception_clear_traceback(px_obj_t self_in) {
    exception_reset(px_obj_exception_get_native(self_in));
}

// Prepares an exception in storage the caller provides. Nothing is allocated, so this can't fail.
void px_obj_exception_initialize0(px_obj_exception_t *o_exc, const px_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = (px_obj_tuple_t *)&px_const_empty_tuple_obj;
    exception_reset(o_exc);
}

// Returns a count of words, not of entries: each entry takes three (file, line, block), so two
// entries give 6. values points at the live data rather than a copy, and a later
// px_obj_exception_add_traceback may move it.
void px_obj_exception_get_traceback(px_obj_t self_in, size_t *n, size_t **values) {
    px_obj_exception_t *self = px_obj_exception_get_native(self_in);
    px_obj_traceback_t *tb = self->traceback;
    if (tb == nullptr || tb == PX_EMPTY_TRACEBACK || tb->data == nullptr) {
        *n = 0;
        *values = nullptr;
    } else {
        *n = tb->len;
        *values = tb->data;
    }
}

// Appends one record after those already there. The printer treats the first record as the
// innermost frame, so callers add frames from the inside outwards. When memory runs out the record
// is dropped without an error.
void px_obj_exception_add_traceback(px_obj_t self_in, qstr file, size_t line, qstr block) {
    px_obj_exception_t *self = px_obj_exception_get_native(self_in);
    px_obj_traceback_t *tb = self->traceback;
    // The shared empty traceback must not be written to, so the first entry gives the exception a
    // traceback object of its own.
    if (tb == nullptr || tb == PX_EMPTY_TRACEBACK) {
        tb = (px_obj_traceback_t *)m_malloc_maybe(sizeof(px_obj_traceback_t));
        if (tb == nullptr) {
            tb = &PX_STATE_VM(px_emergency_traceback_obj);
        }
        tb->base.type = &px_type_traceback;
        // The emergency object may still hold another exception's entry, so its counters and data
        // pointer are cleared like those of a new one.
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    if (tb->data == nullptr) {
        if (tb == &PX_STATE_VM(px_emergency_traceback_obj)) {
            // Its three words live in the VM state: the first entry always fits.
            tb->data = PX_STATE_VM(px_emergency_traceback_data);
        } else {
            tb->data = (size_t *)m_malloc_maybe_without_collect(3 * sizeof(size_t));
            if (tb->data == nullptr) {
                // The traceback object stays attached with no data. It reads as empty, and the
                // next call tries the allocation again.
                return;
            }
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if ((size_t)tb->len + 3 > tb->alloc) {
        // Growth ends at 65535 words, which is 21845 entries. The emergency words are not a heap
        // block and can't be reallocated, so that traceback keeps its single entry.
        if ((size_t)tb->alloc + 3 > TRACEBACK_MAX_WORDS || tb->data == PX_STATE_VM(px_emergency_traceback_data)) {
            return;  // full: keep the entries so far
        }
        size_t *nd = (size_t *)m_realloc_maybe(tb->data, ((size_t)tb->alloc + 3) * sizeof(size_t), true);
        if (nd == nullptr) {
            return;
        }
        // Stored only after success: when the reallocation fails, the old block and its entries
        // remain in use.
        tb->data = nd;
        tb->alloc = (uint16_t)(tb->alloc + 3);
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = (uint16_t)(tb->len + 3);
}

// ---------------------------------------------------------------------------
// Printing

void px_obj_exception_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    px_obj_exception_t *o = px_obj_exception_get_native(o_in);
    // The flag is stripped before the kind is compared or passed on. When it is set the type name
    // is left out, but PRINT_EXC still writes the colon.
    px_print_kind_t k = (px_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        px_print_str(print, qstr_str(o->base.type->name));
    }
    if (k == PRINT_EXC) {
        px_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        size_t n = o->args->len;
        if (n == 0) {
            return;
        }
        // Only OSError itself gets this form; a subclass such as TimeoutError prints its arguments
        // as usual. OSError(2, "a.txt") gives "[Errno 2]", the error text, then ": a.txt". A
        // number without a known text falls through to the general form. Reading items[0] relies
        // on the return above for n == 0.
        if (o->base.type == &px_type_OSError && n <= 2 && px_obj_is_small_int(o->args->items[0])) {
            char buf[PX_ERRNO_TEXT_BUF_SIZE];
            const char *msg = px_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
            if (msg != nullptr) {
                px_printf(print, "[Errno %d] %s", (int)PX_OBJ_SMALL_INT_VALUE(o->args->items[0]), msg);
                if (n == 2) {
                    px_print_str(print, ": ");
                    px_obj_print_helper(print, o->args->items[1], PRINT_STR);
                }
                return;
            }
        }
        if (n == 1) {
            px_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    px_obj_print_helper(print, PX_OBJ_FROM_PTR(o->args), k);
}

// ---------------------------------------------------------------------------
// Attributes

static px_obj_t arg_or_none(px_obj_exception_t *self, size_t i) {
    return self->args->len > i ? self->args->items[i] : px_const_none;
}

static bool is_base_exception_or_none(px_obj_t v) {
    return v == px_const_none || px_obj_is_exception_instance(v);
}

// dest selects the operation: a null dest[0] asks for a load, anything else for a store of
// dest[1], or a delete when that is null. A store reports success by setting dest[0] to null, and
// refuses by leaving it alone. A load of an unknown attribute leaves dest[0] null.
void px_obj_exception_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    px_obj_exception_t *self = px_obj_exception_get_native(self_in);
    if (dest[0] != PX_OBJ_NULL) {
        // Store or delete
        px_obj_t v = dest[1];
        if (v == PX_OBJ_NULL) {
            return;  // deleting is refused
        }
        if (attr == PX_QSTR___cause__ || attr == PX_QSTR___context__) {
            if (!is_base_exception_or_none(v)) {
                px_raise_msg_varg(&px_type_TypeError, PX_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                    attr, (qstr)PX_QSTR_BaseException, (qstr)PX_QSTR_None, px_obj_get_type_qstr(v));
            }
            px_obj_exception_t *e = v == px_const_none ? nullptr : px_obj_exception_get_native(v);
            if (attr == PX_QSTR___cause__) {
                self->cause = e;
                // Set for None too, so clearing the cause also hides the context from the
                // traceback printer, which is what "raise X from None" needs.
                self->suppress_context = true;
            } else {
                self->context = e;
            }
        } else if (attr == PX_QSTR___suppress_context__) {
            self->suppress_context = px_obj_is_true(v);
        } else if (attr == PX_QSTR___traceback__) {
            // None is stored as the shared empty traceback, and the load below turns that back
            // into None.
            if (v == px_const_none) {
                self->traceback = PX_EMPTY_TRACEBACK;
            } else if (px_obj_is_type(v, &px_type_traceback)) {
                self->traceback = (px_obj_traceback_t *)PX_OBJ_TO_PTR(v);
            } else {
                px_raise_msg_varg(&px_type_TypeError, PX_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                    (qstr)PX_QSTR___traceback__, (qstr)PX_QSTR_traceback, (qstr)PX_QSTR_None, px_obj_get_type_qstr(v));
            }
        } else {
            return;
        }
        dest[0] = PX_OBJ_NULL;
        return;
    }

    // Load
    if (attr == PX_QSTR_args) {
        dest[0] = PX_OBJ_FROM_PTR(self->args);
    } else if (attr == PX_QSTR___cause__) {
        dest[0] = self->cause ? PX_OBJ_FROM_PTR(self->cause) : px_const_none;
    } else if (attr == PX_QSTR___context__) {
        dest[0] = self->context ? PX_OBJ_FROM_PTR(self->context) : px_const_none;
    } else if (attr == PX_QSTR___suppress_context__) {
        dest[0] = px_obj_new_bool(self->suppress_context);
    } else if (attr == PX_QSTR___traceback__) {
        dest[0] = (self->traceback == nullptr || self->traceback == PX_EMPTY_TRACEBACK)
            ? px_const_none : PX_OBJ_FROM_PTR(self->traceback);
    } else if (attr == PX_QSTR_value && self->base.type == &px_type_StopIteration) {
        dest[0] = arg_or_none(self, 0);
    } else if (px_exception_type_derives(self->base.type, &px_type_OSError)) {
        // Reached by OSError and its subclasses. The attributes are read from the argument
        // positions on each load, so nothing has to be parsed at construction.
        size_t n = self->args->len;
        if (attr == PX_QSTR_errno) {
            dest[0] = arg_or_none(self, 0);
        } else if (attr == PX_QSTR_strerror) {
            // A text given as second argument wins. With the number alone the text is looked up,
            // and an unknown number gives None.
            if (n >= 2) {
                dest[0] = self->args->items[1];
            } else if (n == 1) {
                char buf[PX_ERRNO_TEXT_BUF_SIZE];
                const char *msg = px_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = msg != nullptr ? px_obj_new_str(msg, strlen(msg)) : px_const_none;
            } else {
                dest[0] = px_const_none;
            }
        } else if (attr == PX_QSTR_filename) {
            // Needs at least three arguments; filename2 below needs at least five, as it sits at
            // index 4.
            dest[0] = n > 2 ? self->args->items[2] : px_const_none;
        } else if (attr == PX_QSTR_filename2) {
            dest[0] = n > 4 ? self->args->items[4] : px_const_none;
        }
    }
}

// ---------------------------------------------------------------------------
// The classes

#define EXC_SLOTS make_new, px_obj_exception_make_new, print, px_obj_exception_print, attr, px_obj_exception_attr
// A class added here must keep the shared make_new slot: is_native_exception_type relies on it,
// and the constructors assert it. The base has to be an exception class, as px_obj_exception_match
// follows the parent links.
#define DEFINE_EXC(name, base) \
    PX_DEFINE_CONST_OBJ_TYPE(px_type_##name, PX_QSTR_##name, PX_TYPE_FLAG_NONE, EXC_SLOTS, parent, &px_type_##base)

PX_DEFINE_CONST_OBJ_TYPE(px_type_BaseException, PX_QSTR_BaseException, PX_TYPE_FLAG_NONE, EXC_SLOTS);
// These four derive directly from BaseException, so a handler for Exception does not match them.
DEFINE_EXC(SystemExit, BaseException);
DEFINE_EXC(KeyboardInterrupt, BaseException);
DEFINE_EXC(ReloadException, BaseException);
DEFINE_EXC(GeneratorExit, BaseException);
DEFINE_EXC(Exception, BaseException);
DEFINE_EXC(StopAsyncIteration, Exception);
DEFINE_EXC(StopIteration, Exception);
DEFINE_EXC(ArithmeticError, Exception);
DEFINE_EXC(OverflowError, ArithmeticError);
DEFINE_EXC(ZeroDivisionError, ArithmeticError);
DEFINE_EXC(AssertionError, Exception);
DEFINE_EXC(AttributeError, Exception);
DEFINE_EXC(EOFError, Exception);
DEFINE_EXC(ImportError, Exception);
DEFINE_EXC(MemoryError, Exception);
DEFINE_EXC(NameError, Exception);
DEFINE_EXC(LookupError, Exception);
DEFINE_EXC(IndexError, LookupError);
DEFINE_EXC(KeyError, LookupError);
DEFINE_EXC(OSError, Exception);
// Classes under OSError inherit its errno, strerror and filename attributes through the subclass
// test in px_obj_exception_attr.
DEFINE_EXC(ConnectionError, OSError);
DEFINE_EXC(BrokenPipeError, ConnectionError);
DEFINE_EXC(TimeoutError, OSError);
DEFINE_EXC(RuntimeError, Exception);
DEFINE_EXC(NotImplementedError, RuntimeError);
DEFINE_EXC(SyntaxError, Exception);
DEFINE_EXC(IndentationError, SyntaxError);
DEFINE_EXC(TypeError, Exception);
DEFINE_EXC(ValueError, Exception);
DEFINE_EXC(UnicodeError, ValueError);
DEFINE_EXC(Warning, Exception);
DEFINE_EXC(FutureWarning, Warning);

// ---------------------------------------------------------------------------
// Raise helpers

PX_NORETURN void px_raise_obj(px_obj_t exc) {
    nlr_jump(px_make_raise_obj(exc));
}

// msg is raised literally, not as a format. A null msg gives an exception with no arguments,
// rather than one with an empty string.
void px_raise_msg(const px_obj_type_t *exc_type, px_rom_error_text_t msg) {
    if (msg == nullptr) {
        nlr_jump(px_obj_new_exception(exc_type));
    }
    nlr_jump(px_obj_new_exception_msg(exc_type, msg));
}

void px_raise_msg_vlist(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, va_list argptr) {
    nlr_jump(px_obj_new_exception_msg_vlist(exc_type, fmt, argptr));
}

void px_raise_msg_varg(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    px_raise_msg_vlist(exc_type, fmt, ap);
}

// For text held in ordinary memory. Passing it through "%s" keeps its percent signs literal and
// copies it into the exception's own buffer, so msg need not outlive the call.
void px_raise_msg_str(const px_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        nlr_jump(px_obj_new_exception(exc_type));
    }
    px_raise_msg_varg(exc_type, PX_ERROR_TEXT("%s"), msg);
}

void px_raise_type_arg(const px_obj_type_t *exc_type, px_obj_t arg) {
    nlr_jump(px_obj_new_exception_args(exc_type, 1, &arg));
}

void px_raise_ValueError(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_ValueError, msg);
}

void px_raise_TypeError(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_TypeError, msg);
}

void px_raise_AttributeError(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_AttributeError, msg);
}

void px_raise_RuntimeError(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_RuntimeError, msg);
}

void px_raise_IndexError(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_IndexError, msg);
}

void px_raise_NotImplementedError(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_NotImplementedError, msg);
}

// Each generated function hands its arguments to px_raise_msg_vlist with a fixed type, and like it
// does not return to the caller.
#define DEFINE_RAISE_VARG(fname, type) \
    void fname(px_rom_error_text_t fmt, ...) { \
        va_list ap; \
        va_start(ap, fmt); \
        px_raise_msg_vlist(&type, fmt, ap); \
    }

DEFINE_RAISE_VARG(px_raise_ValueError_varg, px_type_ValueError)
DEFINE_RAISE_VARG(px_raise_TypeError_varg, px_type_TypeError)
DEFINE_RAISE_VARG(px_raise_RuntimeError_varg, px_type_RuntimeError)
DEFINE_RAISE_VARG(px_raise_IndexError_varg, px_type_IndexError)
DEFINE_RAISE_VARG(px_raise_NotImplementedError_varg, px_type_NotImplementedError)
DEFINE_RAISE_VARG(px_raise_OverflowError_varg, px_type_OverflowError)

void px_raise_MemoryError(void) {
    // No message is attached, so the exception object is the only allocation tried, and the
    // emergency object stands in for it if that fails.
    nlr_jump(px_obj_new_exception(&px_type_MemoryError));
}

// Only the number is stored. Its text is looked up when the exception is printed or strerror is
// read, so raising needs no message buffer.
void px_raise_OSError(int errno_) {
    px_obj_t arg = PX_OBJ_NEW_SMALL_INT(errno_);
    nlr_jump(px_obj_new_exception_args(&px_type_OSError, 1, &arg));
}

// str becomes the second argument: printing shows it after the error text, and strerror returns
// it.
void px_raise_OSError_errno_str(int errno_, px_obj_t str) {
    px_obj_t args[2] = {PX_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_jump(px_obj_new_exception_args(&px_type_OSError, 2, args));
}

void px_raise_OSError_msg(px_rom_error_text_t msg) {
    px_raise_msg(&px_type_OSError, msg);
}

// Null means no value at all and leaves args empty, while None is stored as an argument. The value
// attribute reads as None in both cases.
void px_raise_StopIteration(px_obj_t arg) {
    if (arg == PX_OBJ_NULL) {
        nlr_jump(px_obj_new_exception(&px_type_StopIteration));
    }
    px_raise_type_arg(&px_type_StopIteration, arg);
}

void px_raise_ZeroDivisionError(void) {
    px_raise_msg(&px_type_ZeroDivisionError, PX_ERROR_TEXT("division by zero"));
}

void px_raise_recursion_depth(void) {
    px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("maximum recursion depth exceeded"));
}

void px_raise_TypeError_int_conversion(px_const_obj_t arg) {
    px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert %s to int"), px_obj_get_type_str(arg));
}

void px_raise_NameError(qstr name) {
    px_raise_msg_varg(&px_type_NameError, PX_ERROR_TEXT("name '%q' isn't defined"), name);
}

// ---------------------------------------------------------------------------
// Traceback printing

// Reads an attribute with every error caught; null when it cannot be read.
static px_obj_t load_attr_protected(px_obj_t obj, qstr attr) {
    nlr_buf_t nlr;
    // nlr_push returns zero on the first pass and nonzero when an error jumps back here. The pop
    // belongs to the normal path only.
    if (nlr_push(&nlr) == 0) {
        px_obj_t v = px_load_attr(obj, attr);
        nlr_pop();
        return v;
    }
    return PX_OBJ_NULL;
}

// Enough native stack left to follow a chain of exceptions?
static bool stack_room_left(void) {
    size_t limit = PX_STATE_THREAD(stack_limit);
    // A limit of zero means no limit is set.
    if (limit == 0) {
        return true;
    }
    size_t used = px_stack_usage();
    // The first comparison keeps the unsigned subtraction from wrapping. With a limit of 8000 and
    // a margin of 1000, more than 2000 bytes must remain, so 5900 used passes and 6000 does not.
    return used < limit && limit - used > 2 * PX_CSTACK_MARGIN;
}

// values holds n words in records of three, innermost frame first; n must be a multiple of three.
// A limit of zero prints all frames, outermost first.
static void print_traceback_entries(const px_print_t *print, const size_t *values, px_int_t n, px_int_t limit) {
    px_print_str(print, "Traceback (most recent call last):\n");
    px_int_t i;
    px_int_t stop;
    if (limit > 0) {
        // the limit outermost frames, outermost first
        px_int_t want = limit > n / 3 ? n : 3 * limit;
        i = n - 3;
        stop = n - want;
    } else if (limit == 0) {
        i = n - 3;
        stop = 0;
    } else {
        // the |limit| innermost frames, innermost first
        px_int_t c = limit < -(n / 3) ? -n : 3 * limit;
        i = 0;
        stop = c + 3;
    }
    for (; i >= stop; i -= 3) {
        const size_t *entry = &values[i < 0 ? -i : i];
        px_printf(print, "  File \"%q\", line %d", (qstr)entry[0], (int)entry[1]);
        // A block of zero means no name was recorded, so the line ends after its number.
        if (entry[2] != 0) {
            px_printf(print, ", in %q\n", (qstr)entry[2]);
        } else {
            px_print_str(print, "\n");
        }
    }
}

// Recurses into the chained exception before printing this one, so the oldest error comes out
// first. A non-exception, or too little stack, skips the chain and the traceback and prints just
// the final line. chain turns off the linked exceptions, frames the traceback entries.
void px_obj_print_exception_chain(const px_print_t *print, px_obj_t exc, px_int_t limit, bool chain, bool frames) {
    if (px_obj_is_exception_instance(exc) && stack_room_left()) {
        px_obj_exception_t *self = px_obj_exception_get_native(exc);
        // Mark this exception before following its chain, so a chain that
        // leads back here (directly or through others) stops instead of
        // printing it again.
        bool marked_here = !self->marked;
        self->marked = true;
        if (chain) {
            px_obj_t chained = PX_OBJ_NULL;
            const char *msg = nullptr;
            // The context is preferred unless suppressed. Storing a cause sets that flag, so an
            // explicit cause is then the one shown. Both are read as attributes of the object
            // itself, with errors caught, so a failing lookup counts as no link.
            if (!self->suppress_context) {
                chained = load_attr_protected(exc, PX_QSTR___context__);
                msg = "During handling of the above exception, another exception occurred:";
            }
            if (chained == PX_OBJ_NULL || chained == px_const_none) {
                chained = load_attr_protected(exc, PX_QSTR___cause__);
                msg = "The above exception was the direct cause of the following exception:";
            }
            if (chained != PX_OBJ_NULL && chained != px_const_none && px_obj_is_exception_instance(chained)) {
                px_obj_exception_t *c = px_obj_exception_get_native(chained);
                // If A has context B and B has context A, printing A recurses into B, finds A
                // marked and stops there: B is printed once, then A.
                if (!c->marked) {
                    px_obj_print_exception_chain(print, chained, limit, chain, frames);
                    px_print_str(print, "\n");
                    px_print_str(print, msg);
                    px_print_str(print, "\n\n");
                }
            }
        }
        // Unmarking has to wait until the chain is done, yet must happen so that the same
        // exception can be printed again later.
        if (marked_here) {
            self->marked = false;
        }
        size_t n, *values;
        px_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0 && frames) {
            assert(n % 3 == 0);
            print_traceback_entries(print, values, (px_int_t)(n - n % 3), limit);
        }
    }
    px_obj_print_helper(print, exc, PRINT_EXC);
    px_print_str(print, "\n");
}

void px_obj_print_exception_with_limit(const px_print_t *print, px_obj_t exc, px_int_t limit) {
    px_obj_print_exception_chain(print, exc, limit, true, true);
}

void px_obj_print_exception(const px_print_t *print, px_obj_t exc) {
    px_obj_print_exception_chain(print, exc, 0, true, true);
}
