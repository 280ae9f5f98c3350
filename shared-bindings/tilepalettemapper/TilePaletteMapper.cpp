// tilepalettemapper: per-tile colour remapping for tile grids.

#include "shared-module/tilepalettemapper/TilePaletteMapper.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-bindings/util/property.h"
#include "py/runtime.h"
#include "py/builtin.h"

// Exposes a mapper that gives each tile of a grid its own list of colour indices for a shared
// pixel shader. The constructor accepts only a Palette or a ColorConverter and limits the colour
// count to 1 to 65535, so it fits the uint16_t passed on. Indexing the object reads or replaces
// the mapping of one tile, addressed by a flat index or by an (x, y) pair. Checks and conversions
// happen here, while storage and lookup belong to the common_hal functions. Size, shader and tile
// grid are read-only properties.
static px_obj_t tilepalettemapper_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *all_args) {
    enum { ARG_pixel_shader, ARG_input_color_count };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_pixel_shader, PX_ARG_OBJ | PX_ARG_REQUIRED, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_input_color_count, PX_ARG_INT | PX_ARG_REQUIRED, {.u_int = 0}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, all_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_obj_t shader = args[ARG_pixel_shader].u_obj;
    if (!px_obj_is_type(shader, &displayio_palette_type) && !px_obj_is_type(shader, &displayio_colorconverter_type)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("unsupported %q type"), (qstr)PX_QSTR_pixel_shader);
    }
    px_int_t count = px_arg_validate_int_range(args[ARG_input_color_count].u_int, 1, 65535, PX_QSTR_input_color_count);
    tilepalettemapper_tilepalettemapper_t *self = px_obj_malloc(tilepalettemapper_tilepalettemapper_t, &tilepalettemapper_tilepalettemapper_type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(self, shader, (uint16_t)count);
    return PX_OBJ_FROM_PTR(self);
}

// Produces three things for each name: the C getter, its function object and a read-only property
// that wraps it. The expression may use self, which the macro declares. The locals table below
// depends on the generated names: GETTER(width, ...) yields tpm_width_obj.
#define GETTER(name, expr) \
    static px_obj_t tpm_get_##name(px_obj_t self_in) { \
        tilepalettemapper_tilepalettemapper_t *self = (tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(self_in); \
        return expr; \
    } \
    static PX_DEFINE_CONST_FUN_OBJ_1(tpm_get_##name##_obj, tpm_get_##name); \
    static PROPERTY_GETTER(tpm_##name##_obj, tpm_get_##name##_obj);

GETTER(width, PX_OBJ_NEW_SMALL_INT(common_hal_tilepalettemapper_tilepalettemapper_get_width(self)))
GETTER(height, PX_OBJ_NEW_SMALL_INT(common_hal_tilepalettemapper_tilepalettemapper_get_height(self)))
GETTER(pixel_shader, common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(self))
GETTER(tilegrid, common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(self))

static px_obj_t tpm_subscr(px_obj_t self_in, px_obj_t index_obj, px_obj_t value) {
    // One function serves all three subscript operations, told apart by value: null is a delete,
    // the sentinel is a read, and anything else is the new mapping to store.
    tilepalettemapper_tilepalettemapper_t *self = (tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(self_in);
    // Returning null reports the operation as unsupported, so del mapper[i] raises an error in the
    // caller and changes nothing.
    if (value == PX_OBJ_NULL) {
        return PX_OBJ_NULL;
    }
    // Tested first so that a slice gets its own message instead of failing later as a malformed
    // index.
    if (px_obj_is_type(index_obj, &px_type_slice)) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Slices not supported"));
    }
    px_int_t x, y;
    // The bounds are read afresh on each access, so they follow the object's current size in
    // tiles.
    px_int_t w = self->width_in_tiles, h = self->height_in_tiles;
    if (px_obj_is_int(index_obj)) {
        px_int_t i = px_obj_get_int(index_obj);
        // A grid with no tiles refuses every index, which also keeps the division below away from
        // zero. Negative indices are out of bounds and do not count from the end as they do for
        // Python lists.
        if (w == 0 || i < 0 || i >= w * h) {
            px_raise_IndexError(PX_ERROR_TEXT("Tile index out of bounds"));
        }
        // Tiles are numbered row by row: with w = 5, index 7 becomes x = 2, y = 1.
        x = i % w;
        y = i / w;
    } else {
        size_t n_items;
        px_obj_t *items;
        px_obj_get_array(index_obj, &n_items, &items);
        // The index must hold exactly two items, x first and then y.
        px_arg_validate_length(n_items, 2, PX_QSTR_index);
        x = px_obj_get_int(items[0]);
        y = px_obj_get_int(items[1]);
        // Each coordinate is checked separately, since an x past the right edge must not slip into
        // the next row. Passing this check also makes the uint16_t casts below lossless.
        if (x < 0 || y < 0 || x >= w || y >= h) {
            px_raise_IndexError(PX_ERROR_TEXT("Tile index out of bounds"));
        }
    }
    if (value == PX_OBJ_SENTINEL) {
        return common_hal_tilepalettemapper_tilepalettemapper_get_mapping(self, (uint16_t)x, (uint16_t)y);
    }
    size_t len;
    px_obj_t *items;
    px_obj_get_array(value, &len, &items);
    // A mapping may be shorter than input_color_count, even empty, but not longer; what happens to
    // the entries left over is decided by the set_mapping call.
    px_arg_validate_int_range((px_int_t)len, 0, self->input_color_count, PX_QSTR_mapping);
    common_hal_tilepalettemapper_tilepalettemapper_set_mapping(self, (uint16_t)x, (uint16_t)y, len, items);
    return px_const_none;
}

static const px_rom_map_elem_t tpm_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_width), PX_ROM_PTR(&tpm_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_height), PX_ROM_PTR(&tpm_height_obj)},
    {PX_ROM_QSTR(PX_QSTR_pixel_shader), PX_ROM_PTR(&tpm_pixel_shader_obj)},
    {PX_ROM_QSTR(PX_QSTR_tilegrid), PX_ROM_PTR(&tpm_tilegrid_obj)},
};
static PX_DEFINE_CONST_DICT(tpm_locals_dict, tpm_locals_dict_table);

// The special accessors flag is needed because the locals contain properties: it makes attribute
// lookup call the getter instead of returning the property object itself.
PX_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, PX_QSTR_TilePaletteMapper, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, tilepalettemapper_make_new,
    subscr, tpm_subscr,
    locals_dict, (px_obj_dict_t *)&tpm_locals_dict);

static const px_rom_map_elem_t tilepalettemapper_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_tilepalettemapper)},
    {PX_ROM_QSTR(PX_QSTR_TilePaletteMapper), PX_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};
static PX_DEFINE_CONST_DICT(tilepalettemapper_module_globals, tilepalettemapper_module_globals_table);

const px_obj_module_t px_module_tilepalettemapper = {
    {&px_type_module},
    (px_obj_dict_t *)&tilepalettemapper_module_globals,
};
