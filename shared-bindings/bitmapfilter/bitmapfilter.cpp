// The bitmapfilter module: argument checking for the image filters.

#include "shared-module/bitmapfilter/bitmapfilter.h"
#include "shared-module/displayio/Palette.h"
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/objnamedtuple.h"
#include "shared-bindings/util/property.h"

// Binds a set of image filters to scripts. Each filter parses its arguments through a table,
// checks the bitmaps and optional mask, turns script-side weights, palettes or callables into
// plain C arrays, and only then calls the shared-module code that works on the pixels. The bitmap
// a filter writes is also its return value, so calls can be chained. The named tuples here
// describe colour matrices, and mix depends on their field order. A blend takes either a callable
// or a 4096-byte table, which blend_precompute can build once for repeated use.
PX_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_scale_type, PX_QSTR_ChannelScale, 3,
    PX_QSTR_r, PX_QSTR_g, PX_QSTR_b);
PX_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_scale_offset_type, PX_QSTR_ChannelScaleOffset, 6,
    PX_QSTR_r, PX_QSTR_g, PX_QSTR_b, PX_QSTR_r_add, PX_QSTR_g_add, PX_QSTR_b_add);
PX_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_mixer_type, PX_QSTR_ChannelMixer, 9,
    PX_QSTR_rr, PX_QSTR_rg, PX_QSTR_rb, PX_QSTR_gr, PX_QSTR_gg, PX_QSTR_gb, PX_QSTR_br, PX_QSTR_bg, PX_QSTR_bb);
PX_DEFINE_CONST_NAMEDTUPLE_TYPE(bitmapfilter_channel_mixer_offset_type, PX_QSTR_ChannelMixerOffset, 12,
    PX_QSTR_rr, PX_QSTR_rg, PX_QSTR_rb, PX_QSTR_r_add, PX_QSTR_gr, PX_QSTR_gg, PX_QSTR_gb, PX_QSTR_g_add,
    PX_QSTR_br, PX_QSTR_bg, PX_QSTR_bb, PX_QSTR_b_add);

// The type check has to come first, because the cast and the deinited test mean nothing for
// another kind of object. The name is passed on so that the error can identify the argument.
static displayio_bitmap_t *live_bitmap(px_obj_t obj, qstr name) {
    displayio_bitmap_t *b = (displayio_bitmap_t *)PX_OBJ_TO_PTR(px_arg_validate_type(obj, &displayio_bitmap_type, name));
    if (common_hal_displayio_bitmap_deinited(b)) {
        raise_deinited_error();
    }
    return b;
}

// Adds the depth rule to live_bitmap for the filters that take a single bitmap. Blend does not use
// it, since it compares depths across three bitmaps first.
static displayio_bitmap_t *bitmap16(px_obj_t obj, qstr name) {
    displayio_bitmap_t *b = live_bitmap(obj, name);
    if (b->bits_per_value != 16) {
        px_raise_ValueError(PX_ERROR_TEXT("unsupported bitmap depth"));
    }
    return b;
}

// None becomes NULL, which stands for no mask. A mask only has to be a live bitmap: its depth and
// size are not checked here.
static displayio_bitmap_t *mask_arg(px_obj_t obj) {
    if (obj == px_const_none) {
        return NULL;
    }
    return live_bitmap(obj, PX_QSTR_mask);
}

static px_obj_t bitmapfilter_morph(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // Used to index the parsed values, so the order must follow the table below; the other filters
    // pair their enum and table in the same way.
    enum { ARG_bitmap, ARG_weights, ARG_mul, ARG_add, ARG_threshold, ARG_offset, ARG_invert, ARG_mask };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_weights, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mul, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_add, PX_ARG_OBJ, {.u_obj = PX_OBJ_NEW_SMALL_INT(0)}},
        {PX_QSTR_threshold, PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_offset, PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_invert, PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_mask, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap16(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(a[ARG_mask].u_obj);
    px_obj_t weights = a[ARG_weights].u_obj;
    // The non-raising length query returns null for an object without a length, which lets the
    // error below name both the argument and the type received.
    px_obj_t len_obj = px_obj_len_maybe(weights);
    if (len_obj == PX_OBJ_NULL) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)PX_QSTR_weights,
            (qstr)PX_QSTR_Sequence, (qstr)px_obj_get_type(weights)->name);
    }
    size_t n_weights = (size_t)px_obj_get_int(len_obj);
    size_t n = 1;
    // Steps through odd sides 1, 3, 5 until the square reaches the count. For 25 weights it stops
    // at 5 and the test below passes; for 16 it also stops at 5, but 25 is not 16, so the weights
    // are refused.
    while (n * n < n_weights) {
        n += 2;
    }
    if (n_weights == 0 || n * n != n_weights) {
        px_raise_ValueError(PX_ERROR_TEXT("weights must be a sequence with an odd square number of elements (usually 9 or 25)"));
    }
    // The size goes through a checked multiplication so that it cannot wrap to a small block. The
    // block holds plain integers, so the collector has no need to scan it. If converting a weight
    // raises, the m_free below is not reached and the block is left to the collector.
    int32_t *kernel = (int32_t *)m_malloc_without_collect(px_checked_mul(n_weights, sizeof(int32_t)));
    // Held in 64 bits, so the total can exceed the range of a single kernel entry.
    int64_t sum = 0;
    for (size_t i = 0; i < n_weights; i++) {
        px_int_t w = px_obj_get_int(px_obj_subscr(weights, PX_OBJ_NEW_SMALL_INT(i), PX_OBJ_SENTINEL));
        kernel[i] = (int32_t)w;
        sum += w;
    }
    float mul;
    if (a[ARG_mul].u_obj == px_const_none) {
        // Without an explicit mul the result is normalised by the weight total, which keeps
        // overall brightness: weights 1,2,1,2,4,2,1,2,1 add up to 16, so mul is 0.0625. Kernels
        // that add up to zero, such as edge detectors, use 1 to avoid dividing by zero.
        mul = sum == 0 ? 1.0f : 1.0f / (float)sum;
    } else {
        mul = (float)px_obj_get_float(a[ARG_mul].u_obj);
    }
    float add = (float)px_obj_get_float(a[ARG_add].u_obj);
    // The side length is passed as a radius: 3 gives 1 and 5 gives 2. The side is odd, so the
    // halving is exact.
    shared_module_bitmapfilter_morph(bitmap, mask, (int)(n - 1) / 2, kernel, mul, add, a[ARG_threshold].u_bool,
        (int)a[ARG_offset].u_int, a[ARG_invert].u_bool);
    m_free(kernel);
    return a[ARG_bitmap].u_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj, 0, bitmapfilter_morph);

static px_obj_t bitmapfilter_mix(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mask };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_weights, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mask, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap16(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(a[ARG_mask].u_obj);
    px_obj_t wobj = a[ARG_weights].u_obj;
    const px_obj_type_t *t = px_obj_get_type(wobj);
    // Starts at zero so that matrix entries the chosen type has no field for contribute nothing.
    float w[12] = {0};
    size_t len;
    px_obj_t *items;
    // Positions in the 3 x 4 matrix of each type's fields, in field order.
    static const int8_t scale_pos[] = {0, 5, 10};
    // An index is row * 4 + column, with column 3 holding the added constant. The scales sit on
    // the diagonal at 0, 5 and 10, and g_add, in row 1, lands at 1 * 4 + 3 = 7.
    static const int8_t scale_offset_pos[] = {0, 5, 10, 3, 7, 11};
    // Skips column 3 of each row, so 3, 7 and 11 stay zero and no constant is added.
    static const int8_t mixer_pos[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    const int8_t *pos;
    // The exact type picks the layout, so a plain tuple is refused even when it has a suitable
    // number of items.
    if (t == (const px_obj_type_t *)&bitmapfilter_channel_scale_type) {
        pos = scale_pos;
    } else if (t == (const px_obj_type_t *)&bitmapfilter_channel_scale_offset_type) {
        pos = scale_offset_pos;
    } else if (t == (const px_obj_type_t *)&bitmapfilter_channel_mixer_type) {
        pos = mixer_pos;
    } else if (t == (const px_obj_type_t *)&bitmapfilter_channel_mixer_offset_type) {
        // This type's fields are already in matrix order, so NULL means that the item index is
        // used as the position.
        pos = NULL;
    } else {
        px_raise_ValueError_varg(PX_ERROR_TEXT("weights must be an object of type %q, %q, %q, or %q, not %q "),
            (qstr)PX_QSTR_ChannelScale, (qstr)PX_QSTR_ChannelScaleOffset, (qstr)PX_QSTR_ChannelMixer,
            (qstr)PX_QSTR_ChannelMixerOffset, (qstr)t->name);
    }
    px_obj_get_array(wobj, &len, &items);
    // The tuple's own length limits how far pos is read, so each position table must have one
    // entry per field of its type. The bound of 12 keeps the identity case inside w.
    for (size_t i = 0; i < len && i < 12; i++) {
        w[pos != NULL ? pos[i] : (int)i] = (float)px_obj_get_float(items[i]);
    }
    shared_module_bitmapfilter_mix(bitmap, mask, w);
    return a[ARG_bitmap].u_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj, 0, bitmapfilter_mix);

static px_obj_t bitmapfilter_solarize(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_threshold, ARG_mask };
    // The threshold is declared as an object rather than an integer so that it can be a fraction,
    // or None for the default of 0.5.
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_threshold, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
        {PX_QSTR_mask, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap16(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(a[ARG_mask].u_obj);
    float threshold = a[ARG_threshold].u_obj == px_const_none ? 0.5f : (float)px_obj_get_float(a[ARG_threshold].u_obj);
    shared_module_bitmapfilter_solarize(bitmap, mask, threshold);
    return a[ARG_bitmap].u_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj, 0, bitmapfilter_solarize);

static px_obj_t bitmapfilter_false_color(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_palette, ARG_mask };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_palette, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mask, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap16(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(a[ARG_mask].u_obj);
    displayio_palette_t *p = (displayio_palette_t *)PX_OBJ_TO_PTR(
        px_arg_validate_type(a[ARG_palette].u_obj, &displayio_palette_type, PX_QSTR_palette));
    // The count must be exact because the loop below reads indices 0 to 255 and fills a fixed
    // array.
    if (p->color_count != 256) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q length must be %d"), (qstr)PX_QSTR_palette, 256);
    }
    // Colours are looked up once here, so the filter receives a plain array and needs no palette
    // object. The array takes 1 KB of stack.
    uint32_t colors[256];
    for (int i = 0; i < 256; i++) {
        colors[i] = common_hal_displayio_palette_get_color(p, (uint32_t)i);
    }
    shared_module_bitmapfilter_false_color(bitmap, mask, colors);
    return a[ARG_bitmap].u_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj, 0, bitmapfilter_false_color);

// Samples a script function at n evenly spaced inputs from 0.0 to 1.0 inclusive and scales each
// result to 0..n-1. Dividing by n - 1 is what makes the last input exactly 1.0, and it means n
// must be at least 2.
static void fill_curve(px_obj_t fun, uint8_t *out, int n) {
    for (int i = 0; i < n; i++) {
        px_obj_t r = px_call_function_1(fun, px_obj_new_float((px_float_t)i / (px_float_t)(n - 1)));
        // NaN is caught by v != v and becomes 0, and the 1e9 limits keep the conversion to int32_t
        // in range. Adding or subtracting a half rounds to nearest: with n = 32, a result of 0.5
        // gives 15.5 and is stored as 16.
        double v = (double)(n - 1) * (double)px_obj_get_float(r);
        // Curves beyond 0..1 are not clamped: the value wraps into a byte.
        int32_t iv = v != v ? 0 : v > 1e9 ? 1000000000 : v < -1e9 ? -1000000000 : (int32_t)(v < 0 ? v - 0.5 : v + 0.5);
        // Only the low eight bits are kept: with n = 32, a result of 9 gives 279, stored as 23.
        out[i] = (uint8_t)iv;
    }
}

static px_obj_t bitmapfilter_lookup(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bitmap, ARG_lookup, ARG_mask };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bitmap, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_lookup, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mask, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    displayio_bitmap_t *bitmap = bitmap16(a[ARG_bitmap].u_obj, PX_QSTR_bitmap);
    displayio_bitmap_t *mask = mask_arg(a[ARG_mask].u_obj);
    px_obj_t fr, fg, fb;
    px_obj_t lookup = a[ARG_lookup].u_obj;
    // A tuple supplies one curve per channel and must hold exactly three. Any other object is
    // taken as a single function used for all channels.
    if (px_obj_is_type(lookup, &px_type_tuple)) {
        size_t len;
        px_obj_t *items;
        px_obj_get_array(lookup, &len, &items);
        px_arg_validate_length(len, 3, PX_QSTR_lookup);
        fr = items[0];
        fg = items[1];
        fb = items[2];
    } else {
        fr = fg = fb = lookup;
    }
    bitmapfilter_lookup_table_t table;
    // The sizes follow 5-6-5 colour: 32 levels for red and blue, 64 for green. A single shared
    // function is therefore called 128 times. All calls finish before the filter starts, so one
    // that raises leaves the bitmap untouched.
    fill_curve(fr, table.r, 32);
    fill_curve(fg, table.g, 64);
    fill_curve(fb, table.b, 32);
    shared_module_bitmapfilter_lookup(bitmap, mask, &table);
    return a[ARG_bitmap].u_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj, 0, bitmapfilter_lookup);

static px_obj_t bitmapfilter_blend_precompute(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_lookup, ARG_table };
    static const px_arg_t allowed[] = {
        {PX_QSTR_lookup, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_table, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    px_obj_t table = a[ARG_table].u_obj;
    px_buffer_info_t info;
    if (table == px_const_none) {
        // No initial data is passed, so the new table is zeroed explicitly and has defined
        // contents while the lookup runs.
        table = px_obj_new_bytearray(4096, NULL);
        px_get_buffer_raise(table, &info, PX_BUFFER_WRITE);
        memset(info.buf, 0, 4096);
    } else if (!px_get_buffer(table, &info, PX_BUFFER_WRITE) || info.len != 4096) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q or %q, not %q"), (qstr)PX_QSTR_table,
            (qstr)PX_QSTR_NoneType, (qstr)PX_QSTR_WritableBuffer, (qstr)px_obj_get_type(table)->name);
    }
    // Built in a private copy: a lookup that raises leaves the table as it was.
    uint8_t *tmp = (uint8_t *)m_malloc_without_collect(4096);
    shared_module_bitmapfilter_blend_precompute(a[ARG_lookup].u_obj, tmp);
    memcpy(info.buf, tmp, 4096);
    m_free(tmp);
    // Returns the caller's own table when one was given, otherwise the new bytearray; either can
    // be passed to blend as its lookup.
    return table;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj, 0, bitmapfilter_blend_precompute);

static px_obj_t bitmapfilter_blend(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_dest, ARG_src1, ARG_src2, ARG_lookup, ARG_mask };
    static const px_arg_t allowed[] = {
        {PX_QSTR_dest, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_src1, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_src2, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_lookup, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_mask, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    };
    px_arg_val_t a[PX_ARRAY_SIZE(allowed)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed), allowed, a);
    // Depth is left out at this stage so that mismatched bitmaps get the size and depth message
    // rather than the unsupported depth one.
    displayio_bitmap_t *dest = live_bitmap(a[ARG_dest].u_obj, PX_QSTR_dest);
    displayio_bitmap_t *s1 = live_bitmap(a[ARG_src1].u_obj, PX_QSTR_src1);
    displayio_bitmap_t *s2 = live_bitmap(a[ARG_src2].u_obj, PX_QSTR_src2);
    displayio_bitmap_t *mask = mask_arg(a[ARG_mask].u_obj);
    // Equal dimensions let the same coordinates address all three bitmaps. The mask is not part of
    // this comparison.
    if (dest->width != s1->width || dest->width != s2->width || dest->height != s1->height || dest->height != s2->height ||
        dest->bits_per_value != s1->bits_per_value || dest->bits_per_value != s2->bits_per_value) {
        px_raise_ValueError(PX_ERROR_TEXT("bitmap size and depth must match"));
    }
    // The depths are known to be equal by now, so testing dest covers both sources too.
    if (dest->bits_per_value != 16) {
        px_raise_ValueError(PX_ERROR_TEXT("unsupported bitmap depth"));
    }
    px_obj_t lookup = a[ARG_lookup].u_obj;
    px_buffer_info_t info;
    uint8_t *own = NULL;
    // Callables are tested first, so an object that is callable and also exposes a buffer is
    // treated as a function. Its table is rebuilt on each call, a cost that passing a ready-made
    // table avoids. The pixels are not touched until the table is complete.
    if (px_obj_is_callable(lookup)) {
        own = (uint8_t *)m_malloc_without_collect(4096);
        shared_module_bitmapfilter_blend_precompute(lookup, own);
        info.buf = own;
    } else if (!px_get_buffer(lookup, &info, PX_BUFFER_READ) || info.len != 4096) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q or %q, not %q"), (qstr)PX_QSTR_lookup,
            (qstr)PX_QSTR_callable, (qstr)PX_QSTR_ReadableBuffer, (qstr)px_obj_get_type(lookup)->name);
    }
    shared_module_bitmapfilter_blend(dest, s1, s2, mask, (const uint8_t *)info.buf);
    // own stays NULL when the table came from the caller, so only the block allocated here is
    // freed.
    if (own != NULL) {
        m_free(own);
    }
    return a[ARG_dest].u_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj, 0, bitmapfilter_blend);

// Publishes the weight types next to the filters, because mix accepts only instances of those four
// and scripts need them to build its weights.
static const px_rom_map_elem_t bitmapfilter_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_bitmapfilter)},
    {PX_ROM_QSTR(PX_QSTR_morph), PX_ROM_PTR(&bitmapfilter_morph_obj)},
    {PX_ROM_QSTR(PX_QSTR_mix), PX_ROM_PTR(&bitmapfilter_mix_obj)},
    {PX_ROM_QSTR(PX_QSTR_solarize), PX_ROM_PTR(&bitmapfilter_solarize_obj)},
    {PX_ROM_QSTR(PX_QSTR_false_color), PX_ROM_PTR(&bitmapfilter_false_color_obj)},
    {PX_ROM_QSTR(PX_QSTR_lookup), PX_ROM_PTR(&bitmapfilter_lookup_obj)},
    {PX_ROM_QSTR(PX_QSTR_ChannelScale), PX_ROM_PTR(&bitmapfilter_channel_scale_type)},
    {PX_ROM_QSTR(PX_QSTR_ChannelScaleOffset), PX_ROM_PTR(&bitmapfilter_channel_scale_offset_type)},
    {PX_ROM_QSTR(PX_QSTR_ChannelMixer), PX_ROM_PTR(&bitmapfilter_channel_mixer_type)},
    {PX_ROM_QSTR(PX_QSTR_ChannelMixerOffset), PX_ROM_PTR(&bitmapfilter_channel_mixer_offset_type)},
    {PX_ROM_QSTR(PX_QSTR_blend), PX_ROM_PTR(&bitmapfilter_blend_obj)},
    {PX_ROM_QSTR(PX_QSTR_blend_precompute), PX_ROM_PTR(&bitmapfilter_blend_precompute_obj)},
};
static PX_DEFINE_CONST_DICT(bitmapfilter_module_globals, bitmapfilter_module_globals_table);

const px_obj_module_t px_module_bitmapfilter = {
    {&px_type_module},
    (px_obj_dict_t *)&bitmapfilter_module_globals,
};
