// array.array, bytearray and memoryview.
//
// Storage is a heap block that the collector never scans.  Growing storage
// never frees the old block: a memoryview (or native code holding a buffer
// pointer across a call that can run Python code) may still point into it,
// and the collector reclaims it once nothing does.  So no view can ever see
// freed memory; a view over storage that was since replaced keeps showing
// the old contents.
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/gc.h"

#include <cstring>

// Implements three sequence types on one struct: a storage pointer, an element count, a typecode
// byte that also carries flags, and a field that means spare slots in one type and a start offset
// in another. Constructors end in px_obj_array_new or new_view, and append, extend and slice
// assignment get more room through grow_storage, which leaves the count and spare slots for its
// caller to update. Handlers shared with memoryview must therefore apply the view's offset before
// they touch storage. Other code reaches the data through array_get_buffer, whose refusal of write
// access also decides whether a new view is writable.
static inline px_obj_array_t *as_array(px_obj_t o) {
    return (px_obj_array_t *)PX_OBJ_TO_PTR(o);
}

static inline bool is_memoryview(const px_obj_array_t *o) {
    return o->base.type == &px_type_memoryview;
}

// The '@' asks for native sizes, so lengths and offsets in bytes are this value times a count of
// elements. An unknown code raises ValueError here, which typecode_arg relies on as its final
// check.
static inline size_t elem_size(char code) {
    return px_binary_get_size('@', code, nullptr);
}

// Element offset of a view; 0 for arrays and bytearrays (whose free field
// counts spare slots instead).
static inline size_t view_offset(const px_obj_array_t *o) {
    return is_memoryview(o) ? o->free : 0;
}

// Stands in for the storage of an empty array (which may have no block),
// so no caller ever sees a null data pointer, even with length 0.
static byte empty_storage[1];

// The offset is held in elements, so a view at offset 3 over 2-byte elements starts 6 bytes into
// items. Code that uses items directly must instead know that it has no view, or add view_offset
// itself, and must cope with a null pointer when the array is empty.
static inline byte *first_elem(const px_obj_array_t *o) {
    if (o->items == nullptr) {
        return empty_storage;
    }
    return (byte *)o->items + view_offset(o) * elem_size(px_obj_array_code(o));
}

// memmove/memset that accept a null pointer with a zero length (empty
// arrays have no storage block).
static inline void move_bytes(void *dst, const void *src, size_t n) {
    if (n > 0) {
        memmove(dst, src, n);
    }
}

static inline void zero_bytes(void *dst, size_t n) {
    if (n > 0) {
        memset(dst, 0, n);
    }
}

// The buffer of a bytes-like operand.  Text is not bytes: a str never
// takes part in array and bytearray operations through its UTF-8 data.
static bool get_bytes_buffer(px_obj_t o, px_buffer_info_t *bufinfo) {
    return !px_obj_is_str(o) && px_get_buffer(o, bufinfo, PX_BUFFER_READ);
}

PX_NORETURN static void raise_not_bytes(px_obj_t o) {
    px_raise_TypeError_varg(PX_ERROR_TEXT("a bytes-like object is required, not '%s'"), px_obj_get_type_str(o));
}

PX_NORETURN static void raise_not_implemented_bare(void) {
    px_raise_obj(px_obj_new_exception(&px_type_NotImplementedError));
}

// ---------------------------------------------------------------------------
// Creation

px_obj_array_t *px_obj_array_new(char typecode, size_t n) {
    // Refused before anything is allocated, so no array or bytearray made here can have this code.
    if (typecode == 'x') {
        px_raise_ValueError(PX_ERROR_TEXT("bad typecode"));
    }
    // The checked product stops a huge count from wrapping round to a small allocation that later
    // writes would overrun.
    size_t nbytes = px_checked_mul(elem_size(typecode), n);
    px_obj_array_t *o = px_obj_malloc(px_obj_array_t, typecode == BYTEARRAY_TYPECODE ? &px_type_bytearray : &px_type_array);
    // The object is made a valid empty array before its storage is requested. If that allocation
    // raises, nothing is left with a length that has no elements behind it.
    o->typecode = (byte)typecode;
    o->free = 0;
    o->len = 0;
    o->items = nullptr;
    void *items = m_malloc_without_collect(nbytes);
    // Elements start as zero bytes, which px_obj_new_bytearray_of_zeros depends on since it does
    // no clearing of its own.
    zero_bytes(items, nbytes);
    o->items = items;
    o->len = n;
    return o;
}

// Copies n bytes from items. With a null items the new array simply keeps its zeros, so the length
// still holds.
px_obj_t px_obj_new_bytearray(size_t n, const void *items) {
    px_obj_array_t *o = px_obj_array_new(BYTEARRAY_TYPECODE, n);
    if (items != nullptr && n > 0) {
        move_bytes(o->items, items, n);
    }
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_bytearray_of_zeros(size_t n) {
    return PX_OBJ_FROM_PTR(px_obj_array_new(BYTEARRAY_TYPECODE, n));
}

// Wraps the caller's memory without copying it, so writes to the bytearray change that memory
// directly. The borrowed flag makes grow_storage and in-place repeat check the block before they
// replace it. No owner is recorded, and there are no spare slots because nothing is known about
// the memory beyond n bytes.
px_obj_t px_obj_new_bytearray_by_ref(size_t n, void *items) {
    px_obj_array_t *o = px_obj_malloc(px_obj_array_t, &px_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE | PX_OBJ_ARRAY_TYPECODE_FLAG_BORROWED;
    o->free = 0;
    o->len = n;
    o->items = items;
    return PX_OBJ_FROM_PTR(o);
}

// Builds a view without touching the data. The offset goes into the field that arrays use for
// spare slots, and items stays the base pointer, so first_elem must combine the two. The owner is
// the object the storage was taken from; views made from this one pass the same owner on instead
// of forming a chain.
static px_obj_memoryview_t *new_view(byte typecode_and_flags, size_t n, void *items, size_t offset, px_obj_t owner) {
    px_obj_memoryview_t *o = px_obj_malloc(px_obj_memoryview_t, &px_type_memoryview);
    o->array.typecode = typecode_and_flags;
    o->array.free = offset;
    o->array.len = n;
    o->array.items = items;
    o->owner = owner;
    return o;
}

// The typecode is stored as given, flags included: a caller that wants a writable view must set
// the read-write flag itself. The view has no owner object.
px_obj_t px_obj_new_memoryview(byte typecode, size_t nitems, void *items) {
    return PX_OBJ_FROM_PTR(new_view(typecode, nitems, items, 0, PX_OBJ_NULL));
}

// True when p is the start of a block of the collected heap.
static bool is_heap_block(const void *p) {
    return p != nullptr && gc_ptr_on_heap(p) && gc_nbytes(p) > 0;
}

// Gives o room for new_len elements, keeping the used ones.  The old block
// is never freed (see the top of the file).  Borrowed storage that is not a
// heap block (static or port memory) cannot be replaced.
static void grow_storage(px_obj_array_t *o, size_t new_len) {
    char code = px_obj_array_code(o);
    size_t sz = elem_size(code);
    size_t nbytes = px_checked_mul(new_len, sz);
    // Only used elements are carried over; old spare slots have no content worth keeping. With 3
    // elements of 2 bytes growing to 11, 6 bytes are kept and the 16 after them are zeroed below.
    size_t used = o->len * sz;
    bool heap = is_heap_block(o->items);
    if ((o->typecode & PX_OBJ_ARRAY_TYPECODE_FLAG_BORROWED) && !heap) {
        px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("can't resize an array over borrowed memory"));
    }
    // The final false forbids moving the block, so this either extends it where it lies or gives
    // null. Moving it would free the old address while a view may still hold it, hence the
    // separate allocation and copy when null comes back.
    void *p = heap ? m_realloc_maybe(o->items, nbytes, false) : nullptr;
    if (p == nullptr) {
        p = m_malloc_without_collect(nbytes);
        if (used > 0) {
            move_bytes(p, o->items, used);
        }
    }
    if (nbytes > used) {
        zero_bytes((byte *)p + used, nbytes - used);
    }
    o->items = p;
    // The array now stands on a heap block that it may resize, whatever it started from, so later
    // growth needs no borrowed check.
    o->typecode &= ~PX_OBJ_ARRAY_TYPECODE_FLAG_BORROWED;
}

static inline void set_free(px_obj_array_t *o, size_t n) {
    // Under-reporting spare slots is harmless; over-reporting is not.
    o->free = n > PX_OBJ_ARRAY_FREE_MAX ? PX_OBJ_ARRAY_FREE_MAX : n;
}

// Adds one element, taking 8 more slots when none is spare, so a run of appends reallocates at
// most once in eight calls. Must not be given a memoryview, whose free field is an offset.
px_obj_t px_obj_array_append(px_obj_t self_in, px_obj_t arg) {
    px_obj_array_t *o = as_array(self_in);
    char code = px_obj_array_code(o);
    if (o->free == 0) {
        grow_storage(o, px_checked_add(o->len, 8));
        o->free = 8;
    }
    // The value is converted and stored before len and free move. If the conversion raises, the
    // array keeps its old length and the slot stays spare.
    px_binary_set_val_array(code, o->items, o->len, arg);
    o->len++;
    o->free--;
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_2(px_obj_array_append_obj, px_obj_array_append);

// Takes a bytes-like operand as raw bytes in one move, and anything else as an iterable whose
// items are converted one by one. In the second case, items appended before an error stay in the
// array.
static px_obj_t array_extend(px_obj_t self_in, px_obj_t arg) {
    px_obj_array_t *o = as_array(self_in);
    size_t sz = elem_size(px_obj_array_code(o));
    px_buffer_info_t bufinfo;
    if (get_bytes_buffer(arg, &bufinfo)) {
        // The count is fixed before growing and is in elements of the destination, whatever
        // typecode the source has.
        size_t k = bufinfo.len / sz;
        if (o->free < k) {
            // Asks for exactly the room needed, so all of it is used up by the move below and no
            // slot stays spare.
            grow_storage(o, px_checked_add(o->len, k));
            o->free = 0;
            // The source may have been this array: take its buffer again.
            px_get_buffer(arg, &bufinfo, PX_BUFFER_READ);
        } else {
            o->free -= k;
        }
        if (k > 0) {
            // len is still the old length here, so it marks where the new elements go. For
            // a.extend(a) with 3 elements, the first 3 are copied to positions 3 to 5 and len then
            // becomes 6.
            move_bytes((byte *)o->items + o->len * sz, bufinfo.buf, k * sz);
            o->len += k;
        }
        return px_const_none;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t it = px_getiter(arg, &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(it)) != PX_OBJ_NULL) {
        px_obj_array_append(self_in, item);
    }
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_2(px_obj_array_extend_obj, array_extend);

// array(code, init) and bytearray(init).
static px_obj_t array_construct(char typecode, px_obj_t init) {
    px_buffer_info_t bufinfo;
    // Decides between copying bytes and converting values. A bytearray target takes the bytes of
    // any buffer, while another typecode does so only from bytes or bytearray: other arrays and
    // views are iterated, so their values are kept even when the element sizes differ.
    bool raw = typecode == BYTEARRAY_TYPECODE || px_obj_is_type(init, &px_type_bytes) ||
        px_obj_is_type(init, &px_type_bytearray);
    if (raw && px_get_buffer(init, &bufinfo, PX_BUFFER_READ)) {
        size_t sz = elem_size(typecode);
        // With 2-byte elements, 4 bytes give 2 elements, while 3 bytes are refused because the
        // last element would be incomplete.
        if (bufinfo.len % sz != 0) {
            px_raise_ValueError(PX_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        px_obj_array_t *o = px_obj_array_new(typecode, bufinfo.len / sz);
        move_bytes(o->items, bufinfo.buf, bufinfo.len);
        return PX_OBJ_FROM_PTR(o);
    }
    px_obj_t len_in = px_obj_len_maybe(init);
    size_t n = 0;
    // A known length lets the storage be allocated once. Without one, n stays 0 and every item
    // goes through append, as happens for a generator.
    if (len_in != PX_OBJ_NULL) {
        px_int_t l = px_obj_get_int(len_in);
        n = l < 0 ? 0 : (size_t)l;
    }
    px_obj_array_t *o = px_obj_array_new(typecode, n);
    px_obj_t self = PX_OBJ_FROM_PTR(o);
    px_obj_iter_buf_t iter_buf;
    px_obj_t it = px_getiter(init, &iter_buf);
    px_obj_t item;
    size_t i = 0;
    while ((item = px_iternext(it)) != PX_OBJ_NULL) {
        // The length was only a forecast: items beyond it are appended. The second test checks the
        // array's present length, so a store can't land past its end.
        if (i < n && i < o->len) {
            px_binary_set_val_array(typecode, o->items, i, item);
        } else {
            px_obj_array_append(self, item);
        }
        i++;
    }
    return self;
}

// Checks the typecode argument of array() and of memoryview.cast. The length is in UTF-8 bytes, so
// a single non-ASCII character is longer than 1 and is refused too. The internal bytearray code is
// also refused, since it would make an array that prints and compares as a bytearray.
static char typecode_arg(px_obj_t arg) {
    if (!px_obj_is_str(arg)) {
        px_raise_TypeError(PX_ERROR_TEXT("array() argument 1 must be a unicode character"));
    }
    size_t len;
    const char *s = px_obj_str_get_data(arg, &len);
    char code = len > 0 ? s[0] : 0;
    if (len != 1 || code == BYTEARRAY_TYPECODE || code == 'x') {
        px_raise_ValueError(PX_ERROR_TEXT("bad typecode"));
    }
    elem_size(code);  // ValueError for anything else
    return code;
}

static px_obj_t array_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 1, 2, false);
    char code = typecode_arg(args[0]);
    if (n_args == 1) {
        return PX_OBJ_FROM_PTR(px_obj_array_new(code, 0));
    }
    return array_construct(code, args[1]);
}

static px_obj_t bytearray_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return PX_OBJ_FROM_PTR(px_obj_array_new(BYTEARRAY_TYPECODE, 0));
    }
    px_obj_t a = args[0];
    // Must come before the general path: an integer here is a count of zero bytes, not a value to
    // store. bytearray(3) has three zeros, while bytearray([3]) has one byte of value 3.
    if (px_obj_is_int(a) || px_obj_is_bool(a)) {
        if (n_args > 1) {
            px_raise_TypeError(PX_ERROR_TEXT("wrong number of arguments"));
        }
        px_int_t n = px_obj_get_int(a);
        if (n < 0) {
            px_raise_ValueError(PX_ERROR_TEXT("negative count"));
        }
        return px_obj_new_bytearray_of_zeros((size_t)n);
    }
    // Text needs a second argument to be accepted, and its stored UTF-8 bytes are then copied. The
    // argument's value is not consulted.
    if (px_obj_is_str(a)) {
        if (n_args == 1) {
            px_raise_TypeError(PX_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *s = px_obj_str_get_data(a, &len);
        return px_obj_new_bytearray(len, s);
    }
    if (n_args > 1) {
        px_raise_TypeError(PX_ERROR_TEXT("encoding without a string argument"));
    }
    return array_construct(BYTEARRAY_TYPECODE, a);
}

// Makes a view of any object that offers a readable buffer. Write access is probed with a second
// request, and a refusal there makes the view read-only instead of raising an error.
static px_obj_t memoryview_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 1, 1, false);
    px_obj_t src = args[0];
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(src, &bufinfo, PX_BUFFER_READ);
    byte code = (byte)bufinfo.typecode;
    size_t sz = elem_size((char)code);
    px_buffer_info_t wr;
    if (px_get_buffer(src, &wr, PX_BUFFER_WRITE)) {
        code |= PX_OBJ_ARRAY_TYPECODE_FLAG_RW;
    }
    // A view of a view copies the base pointer, offset and owner as they are. The buffer pointer
    // in bufinfo already includes the offset, so pairing it with that offset would apply it twice.
    if (px_obj_is_type(src, &px_type_memoryview)) {
        const px_obj_memoryview_t *v = (const px_obj_memoryview_t *)PX_OBJ_TO_PTR(src);
        return PX_OBJ_FROM_PTR(new_view(code, v->array.len, v->array.items, v->array.free, v->owner));
    }
    return PX_OBJ_FROM_PTR(new_view(code, bufinfo.len / sz, bufinfo.buf, 0, src));
}

// ---------------------------------------------------------------------------
// Printing, unary operations, buffer

static void array_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_obj_array_t *o = as_array(self_in);
    char code = px_obj_array_code(o);
    if (code == BYTEARRAY_TYPECODE) {
        px_print_str(print, "bytearray(b");
        px_str_print_quoted(print, first_elem(o), o->len, true);
        px_print_str(print, ")");
        return;
    }
    px_printf(print, "array('%c'", code);
    if (o->len > 0) {
        px_print_str(print, ", [");
        // The length is read again on each pass, so the loop ends correctly if printing an element
        // changes the array.
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                px_print_str(print, ", ");
            }
            px_obj_print_helper(print, px_binary_get_val_array(code, o->items, i), PRINT_REPR);
        }
        px_print_str(print, "]");
    }
    px_print_str(print, ")");
}

static px_obj_t array_unary_op(px_unary_op_t op, px_obj_t self_in) {
    px_obj_array_t *o = as_array(self_in);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(o->len != 0);
        case PX_UNARY_OP_LEN:
            return PX_OBJ_NEW_SMALL_INT(o->len);
        default:
            return PX_OBJ_NULL;
    }
}

// Returns 0 on success and 1 when write access is asked of a read-only view; arrays and bytearrays
// grant both kinds. The length reported is in bytes, so callers that need elements must divide by
// the element size.
static int array_get_buffer(px_obj_t self_in, px_buffer_info_t *bufinfo, unsigned flags) {
    px_obj_array_t *o = as_array(self_in);
    char code = px_obj_array_code(o);
    if (is_memoryview(o) && (flags & PX_BUFFER_WRITE) && !(o->typecode & PX_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return 1;
    }
    bufinfo->buf = first_elem(o);
    bufinfo->len = elem_size(code) * o->len;
    bufinfo->typecode = code;
    return 0;
}

// ---------------------------------------------------------------------------
// Binary operations

// Comparison codes fold signedness away; bytes, bytearray, b and B meet.
static char fold_code(int code) {
    if (code == BYTEARRAY_TYPECODE) {
        return 'b';
    }
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'H' (0x48) becomes 'h'
    // (0x68).
    return (char)(code | 0x20);
}

static bool is_unsigned_code(int code) {
    return code == BYTEARRAY_TYPECODE || (code >= 'A' && code <= 'Z');
}

// Compares the common prefix first, and lets length decide only if that is equal. For {1, 2}
// against {1, 2, 0} the first two bytes match, so the shorter side is less. The default case is
// greater-or-equal, the one comparison not listed.
static bool byte_compare(px_binary_op_t op, const byte *a, size_t alen, const byte *b, size_t blen) {
    size_t n = alen < blen ? alen : blen;
    int c = n > 0 ? memcmp(a, b, n) : 0;
    if (c == 0) {
        c = alen < blen ? -1 : (alen > blen ? 1 : 0);
    }
    switch (op) {
        case PX_BINARY_OP_LESS:
            return c < 0;
        case PX_BINARY_OP_MORE:
            return c > 0;
        case PX_BINARY_OP_EQUAL:
            return c == 0;
        case PX_BINARY_OP_LESS_EQUAL:
            return c <= 0;
        default:
            return c >= 0;
    }
}

// A repeat count; negative counts repeat nothing, as for lists.
static bool repeat_count(px_obj_t arg, size_t *k) {
    px_int_t n;
    if (!px_obj_is_int(arg) && !px_obj_is_bool(arg)) {
        return false;
    }
    if (!px_obj_get_int_maybe(arg, &n)) {
        return false;
    }
    *k = n < 0 ? 0 : (size_t)n;
    return true;
}

// Handles the left operand's typecode and offset for all operators. PX_OBJ_NULL tells the runtime
// that the operation isn't supported, while a wrong operand in a supported one raises here.
// Addition and in-place changes are refused for views, which cannot be resized.
static px_obj_t array_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    px_obj_array_t *o = as_array(lhs);
    char code = px_obj_array_code(o);
    size_t sz = elem_size(code);
    bool mv = is_memoryview(o);
    switch (op) {
        case PX_BINARY_OP_ADD: {
            if (mv) {
                return PX_OBJ_NULL;
            }
            px_buffer_info_t rb;
            if (!get_bytes_buffer(rhs, &rb)) {
                raise_not_bytes(rhs);
            }
            size_t n_rhs = rb.len / sz;
            // The result takes the left operand's typecode; the right side contributes raw bytes,
            // counted in elements of that type.
            px_obj_array_t *res = px_obj_array_new(code, px_checked_add(o->len, n_rhs));
            move_bytes(res->items, first_elem(o), o->len * sz);
            move_bytes((byte *)res->items + o->len * sz, rb.buf, n_rhs * sz);
            return PX_OBJ_FROM_PTR(res);
        }
        case PX_BINARY_OP_INPLACE_ADD:
            if (mv) {
                return PX_OBJ_NULL;
            }
            array_extend(lhs, rhs);
            return lhs;
        case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_REVERSE_MULTIPLY: {
            size_t k;
            if (!repeat_count(rhs, &k)) {
                return PX_OBJ_NULL;
            }
            size_t n = px_checked_mul(o->len, k);
            // Only the overflow check matters here: it raises before an array object is created.
            px_checked_mul(n, sz);
            px_obj_array_t *res = px_obj_array_new(code, n);
            const byte *src = first_elem(o);
            size_t chunk = o->len * sz;
            // The chunk test ends the loop at once for an empty operand, which would otherwise run
            // k times doing nothing, however large k is.
            for (size_t i = 0; chunk > 0 && i < k; i++) {
                move_bytes((byte *)res->items + i * chunk, src, chunk);
            }
            return PX_OBJ_FROM_PTR(res);
        }
        case PX_BINARY_OP_INPLACE_MULTIPLY: {
            size_t k;
            if (mv || !repeat_count(rhs, &k)) {
                return PX_OBJ_NULL;
            }
            if ((o->typecode & PX_OBJ_ARRAY_TYPECODE_FLAG_BORROWED) && !is_heap_block(o->items)) {
                px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("can't resize an array over borrowed memory"));
            }
            size_t n = px_checked_mul(o->len, k);
            size_t chunk = o->len * sz;
            // A new block is taken even if the old one has room, so views keep the old contents.
            // It is filled before the array is changed, and a failed allocation leaves the array
            // as it was. A count of 0 leaves it empty.
            byte *p = (byte *)m_malloc_without_collect(px_checked_mul(n, sz));
            for (size_t i = 0; chunk > 0 && i < k; i++) {
                move_bytes(p + i * chunk, o->items, chunk);
            }
            o->items = p;
            o->typecode &= ~PX_OBJ_ARRAY_TYPECODE_FLAG_BORROWED;
            o->len = n;
            o->free = 0;
            return lhs;
        }
        case PX_BINARY_OP_CONTAINS: {
            if (px_obj_is_int(rhs) || px_obj_is_float(rhs) || px_obj_is_bool(rhs)) {
                raise_not_implemented_bare();
            }
            if (px_obj_is_str(rhs)) {
                raise_not_bytes(rhs);
            }
            px_buffer_info_t nb;
            // The search applies to bytearray alone; array and memoryview answer false for any
            // buffer. That is why len can serve as a byte count below and items can be used
            // without an offset.
            if (o->base.type != &px_type_bytearray || !px_get_buffer(rhs, &nb, PX_BUFFER_READ)) {
                return px_const_false;
            }
            const byte *hay = (const byte *)o->items;
            if (nb.len == 0) {
                return px_const_true;
            }
            // Written as a sum because len - nb.len is unsigned and would wrap for a needle longer
            // than the array. With 5 bytes and a needle of 2, i runs from 0 to 3.
            for (size_t i = 0; i + nb.len <= o->len; i++) {
                if (memcmp(hay + i, nb.buf, nb.len) == 0) {
                    return px_const_true;
                }
            }
            return px_const_false;
        }
        case PX_BINARY_OP_LESS:
        case PX_BINARY_OP_MORE:
        case PX_BINARY_OP_EQUAL:
        case PX_BINARY_OP_LESS_EQUAL:
        case PX_BINARY_OP_MORE_EQUAL: {
            if (px_obj_is_str(rhs)) {
                // Text never equals bytes; ordering them is a TypeError.
                return op == PX_BINARY_OP_EQUAL ? px_const_false : PX_OBJ_NULL;
            }
            px_buffer_info_t rb;
            if (!px_get_buffer(rhs, &rb, PX_BUFFER_READ)) {
                return px_const_false;
            }
            char lf = fold_code(code), rf = fold_code(rb.typecode);
            // Floats can't be compared by their bytes: 0.0 and -0.0 are equal but differ in the
            // sign bit, and a NaN doesn't equal itself. Different element kinds are refused
            // because equal values would have different layouts.
            if (lf != rf || lf == 'f' || lf == 'd' || lf == 'e') {
                raise_not_implemented_bare();
            }
            // memcmp ranks bytes as unsigned, so -1, stored as 0xFF, would come after 1. Ordering
            // two signed operands is therefore refused, while equality remains available.
            if (op != PX_BINARY_OP_EQUAL && !is_unsigned_code(code) && !is_unsigned_code(rb.typecode)) {
                raise_not_implemented_bare();
            }
            return px_obj_new_bool(byte_compare(op, first_elem(o), o->len * sz, (const byte *)rb.buf, rb.len));
        }
        default:
            return PX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Indexing and slicing

static px_obj_t slice_store(px_obj_array_t *o, const px_bound_slice_t *s, px_obj_t value) {
    char code = px_obj_array_code(o);
    size_t sz = elem_size(code);
    const byte *src;
    size_t src_len;
    if (px_obj_is_type(value, &px_type_array) || px_obj_is_type(value, &px_type_bytearray) ||
        px_obj_is_type(value, &px_type_memoryview)) {
        px_obj_array_t *so = as_array(value);
        if (elem_size(px_obj_array_code(so)) != sz) {
            px_raise_ValueError(PX_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = first_elem(so);
        src_len = so->len;
    } else if (px_obj_is_type(value, &px_type_bytes)) {
        if (sz != 1) {
            px_raise_ValueError(PX_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        size_t l;
        src = (const byte *)px_obj_str_get_data(value, &l);
        src_len = l;
    } else {
        px_raise_NotImplementedError(PX_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t start = (size_t)s->start, stop = (size_t)s->stop;
    size_t cur = stop - start;
    if (is_memoryview(o)) {
        if (!(o->typecode & PX_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
            return PX_OBJ_NULL;
        }
        if (src_len != cur) {
            px_raise_ValueError(PX_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // The move tolerates overlap, so a view may be assigned from another view of the same
        // storage without a temporary copy.
        move_bytes(first_elem(o) + start * sz, src, src_len * sz);
        return px_const_none;
    }
    if (src_len == 0 && cur == 0) {
        return px_const_none;  // nothing to insert or remove
    }
    // A source inside this array's own storage (a view of it) is copied
    // out first: the moves below would overwrite it.
    const byte *items = first_elem(o);
    // Spare slots count as part of the storage, since an older view may still cover slots that the
    // array has given up by shrinking.
    size_t cap_bytes = (o->len + o->free) * sz;
    if (src_len > 0 && src + src_len * sz > items && src < items + cap_bytes) {
        byte *tmp = (byte *)m_malloc_without_collect(src_len * sz);
        move_bytes(tmp, src, src_len * sz);
        src = tmp;
    }
    if (src_len > cur) {
        size_t d = src_len - cur;
        if (o->free < d) {
            grow_storage(o, px_checked_add(o->len, d));
            set_free(o, d);
        }
        byte *p = (byte *)o->items;
        // The tail must move before the source is written, or the source would overwrite it.
        // Replacing [1:2] of 5 elements with 3 gives d = 2: the 3 tail elements move from position
        // 2 to 4, then the source fills 1 to 3, and the length becomes 7.
        move_bytes(p + (stop + d) * sz, p + stop * sz, (o->len - stop) * sz);
        move_bytes(p + start * sz, src, src_len * sz);
        o->free -= d;
        o->len += d;
    } else {
        size_t d = cur - src_len;
        byte *p = (byte *)o->items;
        // Here the source goes in first, as it fits inside the replaced range, and the tail then
        // closes the gap. Replacing [1:4] of 6 elements with 1 gives d = 2: the source fills
        // position 1, the tail moves from 4 to 2, and positions 4 and 5 are cleared and become
        // spare.
        move_bytes(p + start * sz, src, src_len * sz);
        move_bytes(p + (stop - d) * sz, p + stop * sz, (o->len - stop) * sz);
        zero_bytes(p + (o->len - d) * sz, d * sz);
        o->len -= d;
        set_free(o, (size_t)o->free + d);
    }
    return px_const_none;
}

// One handler for three operations, told apart by value: PX_OBJ_NULL deletes, PX_OBJ_SENTINEL
// loads, and anything else is stored.
static px_obj_t array_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    if (value == PX_OBJ_NULL) {
        return PX_OBJ_NULL;  // elements cannot be deleted
    }
    px_obj_array_t *o = as_array(self_in);
    char code = px_obj_array_code(o);
    size_t sz = elem_size(code);
    if (px_obj_is_type(index, &px_type_slice)) {
        px_bound_slice_t s;
        if (!px_seq_get_fast_slice_indexes(o->len, index, &s)) {
            px_raise_NotImplementedError(PX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != PX_OBJ_SENTINEL) {
            return slice_store(o, &s, value);
        }
        size_t n = (size_t)(s.stop - s.start);
        if (is_memoryview(o)) {
            // Slicing a view shares the storage and shifts the offset: [3:7] of a view at offset 2
            // gives offset 5 and length 4. The sum is tested before it is stored because the field
            // has a limited range, and a truncated offset would show the wrong elements. Typecode
            // flags are passed on, so a slice of a read-only view is read-only.
            size_t off = o->free + (size_t)s.start;
            if (off > PX_OBJ_ARRAY_FREE_MAX) {
                px_raise_msg(&px_type_OverflowError, PX_ERROR_TEXT("memoryview offset too large"));
            }
            const px_obj_memoryview_t *v = (const px_obj_memoryview_t *)o;
            return PX_OBJ_FROM_PTR(new_view((byte)o->typecode, n, o->items, off, v->owner));
        }
        // An array slice is a copy, so later changes to either array don't show in the other.
        px_obj_array_t *res = px_obj_array_new(code, n);
        move_bytes(res->items, first_elem(o) + (size_t)s.start * sz, n * sz);
        return PX_OBJ_FROM_PTR(res);
    }
    // The index is checked against the view's own length before the offset is added; the other
    // order would let it reach elements outside the view. Index 1 in a view at offset 2 reads
    // storage element 3.
    size_t idx = px_get_index(o->base.type, o->len, index, false) + view_offset(o);
    if (value == PX_OBJ_SENTINEL) {
        return px_binary_get_val_array(code, o->items, idx);
    }
    if (is_memoryview(o) && !(o->typecode & PX_OBJ_ARRAY_TYPECODE_FLAG_RW)) {
        return PX_OBJ_NULL;
    }
    px_binary_set_val_array(code, o->items, idx, value);
    return px_const_none;
}

// ---------------------------------------------------------------------------
// Iteration: the iterator lives in the caller's iterator buffer.

namespace {
// Keeps the array object and not a data pointer, so each step sees its present storage and length.
// An array that grows or shrinks during the loop is then read within its current bounds.
struct array_it_t {
    px_obj_base_t base;
    px_obj_t array;
    size_t offset;
    size_t cur;
};
}
static_assert(sizeof(array_it_t) <= sizeof(px_obj_iter_buf_t), "array iterator fits the iterator buffer");

static px_obj_t array_it_iternext(px_obj_t self_in) {
    array_it_t *it = (array_it_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_array_t *o = as_array(it->array);
    if (it->cur < o->len) {
        return px_binary_get_val_array(px_obj_array_code(o), o->items, it->offset + it->cur++);
    }
    return PX_OBJ_NULL;
}

static PX_DEFINE_CONST_OBJ_TYPE(array_it_type, PX_QSTR_iterator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, array_it_iternext);

static px_obj_t array_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf) {
    array_it_t *it = (array_it_t *)iter_buf;
    it->base.type = &array_it_type;
    it->array = self_in;
    // Taken once at the start, and 0 for an array: its field counts spare slots, which would be
    // wrong as a position.
    it->offset = view_offset(as_array(self_in));
    it->cur = 0;
    return PX_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------
// memoryview methods

// The new view starts at the same byte: an offset that is no whole number
// of new elements cannot be expressed and is refused.
static px_obj_t memoryview_cast(px_obj_t self_in, px_obj_t code_in) {
    px_obj_array_t *o = as_array(self_in);
    const px_obj_memoryview_t *v = (const px_obj_memoryview_t *)o;
    char new_code = typecode_arg(code_in);
    size_t old_sz = elem_size(px_obj_array_code(o));
    size_t new_sz = elem_size(new_code);
    size_t byte_len = old_sz * o->len;
    if (byte_len % new_sz != 0) {
        px_raise_TypeError(PX_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    size_t off_bytes = old_sz * o->free;
    if (off_bytes % new_sz != 0) {
        px_raise_TypeError(PX_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    // A cast to smaller elements makes the offset number larger, so it may no longer fit although
    // the old one did.
    if (off_bytes / new_sz > PX_OBJ_ARRAY_FREE_MAX) {
        px_raise_msg(&px_type_OverflowError, PX_ERROR_TEXT("memoryview offset too large"));
    }
    // Only the read-write flag is carried over, so a cast can't make a read-only view writable.
    byte flags = (byte)(o->typecode & PX_OBJ_ARRAY_TYPECODE_FLAG_RW);
    return PX_OBJ_FROM_PTR(new_view((byte)(new_code | flags), byte_len / new_sz, o->items, off_bytes / new_sz, v->owner));
}
static PX_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

static const px_rom_map_elem_t memoryview_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_cast), PX_ROM_PTR(&memoryview_cast_obj)},
    {PX_ROM_QSTR(PX_QSTR_hex), PX_ROM_PTR(&px_obj_bytes_hex_obj)},
};
static PX_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// ---------------------------------------------------------------------------
// Type records

PX_DEFINE_CONST_OBJ_TYPE(px_type_array, PX_QSTR_array, PX_TYPE_FLAG_NONE,
    make_new, array_make_new,
    print, array_print,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    iter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, (px_obj_dict_t *)&px_obj_array_locals_dict);

// Shares its handlers with array; what differs is the constructor, the flags and the method table.
PX_DEFINE_CONST_OBJ_TYPE(px_type_bytearray, PX_QSTR_bytearray,
    PX_TYPE_FLAG_EQ_ANY_TYPE | PX_TYPE_FLAG_STACK_SLICE_OK,
    make_new, bytearray_make_new,
    print, array_print,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    iter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, (px_obj_dict_t *)&px_obj_bytearray_locals_dict);

// Has no print handler. array_print could not simply be added, as its element loop indexes items
// from 0 and ignores the view's offset. The method table has no append or extend, which would
// misread that offset as spare room.
PX_DEFINE_CONST_OBJ_TYPE(px_type_memoryview, PX_QSTR_memoryview,
    PX_TYPE_FLAG_EQ_ANY_TYPE | PX_TYPE_FLAG_STACK_SLICE_OK,
    make_new, memoryview_make_new,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    iter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, (px_obj_dict_t *)&memoryview_locals_dict);
