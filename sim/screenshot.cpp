// Host-only module `simscreen`: saves what a Bitmap, TileGrid or Group shows
// as a PNG file on the host, composed by the display stack's own refresh
// code (displayio_display_core_refresh_area: the same sub-rectangles, mask
// and pixel formats a bus display sends).  The board has no such module.
//
//   simscreen.save_png(path, source, *, width=None, height=None, rotation=0,
//                      depth=16, grayscale=False, pixel_shader=None)
//
// path is a host path (None: compose only, write nothing).  A Group or TileGrid needs width and height (the
// display's size before rotation); a Bitmap is shown through pixel_shader
// (default: RGB565 for 16-bit bitmaps, RGB888 for 32-bit ones, an even grey
// ramp otherwise) at its own size.  The PNG has the size of the display's
// memory: width x height, exchanged for rotations 90 and 270.

#include "py/runtime.h"
#include "py/objtype.h"
#include "shared-module/displayio/display_core.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/Group.h"

#include <png.h>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace {

struct canvas_t {
    uint8_t *rgb;  // width x height x 3
    uint16_t width;
    uint16_t height;
    const _displayio_colorspace_t *cs;
};

// Expands one display pixel to 8-bit RGB.
void put_pixel(canvas_t *c, int x, int y, uint32_t p) {
    if (x < 0 || y < 0 || x >= c->width || y >= c->height) {
        return;
    }
    uint8_t *o = c->rgb + ((size_t)y * c->width + x) * 3;
    uint8_t depth = c->cs->depth;
    if (depth == 16) {
        uint32_t r5 = (p >> 11) & 0x1f, g6 = (p >> 5) & 0x3f, b5 = p & 0x1f;
        o[0] = (uint8_t)(r5 << 3 | r5 >> 2);
        o[1] = (uint8_t)(g6 << 2 | g6 >> 4);
        o[2] = (uint8_t)(b5 << 3 | b5 >> 2);
    } else if (depth >= 24) {
        o[0] = (uint8_t)(p >> 16);
        o[1] = (uint8_t)(p >> 8);
        o[2] = (uint8_t)p;
    } else if (c->cs->grayscale) {
        uint32_t max = (1u << depth) - 1;
        uint8_t v = (uint8_t)(p * 255 / max);
        o[0] = o[1] = o[2] = v;
    } else if (depth == 8) {
        // RGB332
        o[0] = (uint8_t)(((p >> 5) & 7) * 255 / 7);
        o[1] = (uint8_t)(((p >> 2) & 7) * 255 / 7);
        o[2] = (uint8_t)((p & 3) * 255 / 3);
    } else {
        uint8_t v = (uint8_t)(p * 255 / ((1u << depth) - 1));
        o[0] = o[1] = o[2] = v;
    }
}

bool emit(void *ctx, const displayio_area_t *sub, const uint8_t *pixels, size_t n_bytes) {
    canvas_t *c = (canvas_t *)ctx;
    uint16_t w = displayio_area_width(sub);
    uint32_t n = displayio_area_size(sub);
    uint8_t depth = c->cs->depth;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t p;
        if (depth == 16) {
            p = ((const uint16_t *)pixels)[i];
        } else if (depth == 32) {
            p = ((const uint32_t *)pixels)[i];
        } else if (depth == 24) {
            p = pixels[i * 3] | pixels[i * 3 + 1] << 8 | (uint32_t)pixels[i * 3 + 2] << 16;
        } else if (depth == 8) {
            p = pixels[i];
        } else {
            uint32_t ppb = 8 / depth;
            p = (pixels[i / ppb] >> (depth * (i % ppb))) & ((1u << depth) - 1);
        }
        put_pixel(c, sub->x1 + (int)(i % w), sub->y1 + (int)(i / w), p);
    }
    return true;
}

bool write_png(const char *path, const canvas_t *c) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, c->width, c->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint16_t y = 0; y < c->height; y++) {
        png_write_row(png, c->rgb + (size_t)y * c->width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

// A shader that shows a bitmap's raw values.
px_obj_t default_shader(displayio_bitmap_t *bitmap) {
    if (bitmap->bits_per_value >= 16) {
        displayio_colorconverter_t *cc = px_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(cc, false,
            bitmap->bits_per_value == 16 ? DISPLAYIO_COLORSPACE_RGB565 : DISPLAYIO_COLORSPACE_RGB888);
        return PX_OBJ_FROM_PTR(cc);
    }
    uint32_t n = 1u << bitmap->bits_per_value;
    displayio_palette_t *p = px_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(p, n, false);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = n > 1 ? i * 255 / (n - 1) : 0;
        common_hal_displayio_palette_set_color(p, i, v * 0x010101);
    }
    return PX_OBJ_FROM_PTR(p);
}

px_obj_t simscreen_save_png(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_path, ARG_source, ARG_width, ARG_height, ARG_rotation, ARG_depth, ARG_grayscale, ARG_pixel_shader };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_path, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_source, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_width, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_height, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_rotation, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 0}},
        {PX_QSTR_depth, PX_ARG_KW_ONLY | PX_ARG_INT, {.u_int = 16}},
        {PX_QSTR_grayscale, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {PX_QSTR_pixel_shader, PX_ARG_KW_ONLY | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    // None composes without writing a file (for timing the composition).
    const char *path = args[ARG_path].u_obj == px_const_none ? nullptr : px_obj_str_get_str(args[ARG_path].u_obj);
    px_obj_t source = args[ARG_source].u_obj;
    px_int_t depth = args[ARG_depth].u_int;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        px_raise_ValueError(PX_ERROR_TEXT("depth must be 1, 2, 4, 8, 16, 24 or 32"));
    }
    if (args[ARG_rotation].u_int % 90 != 0) {
        px_raise_ValueError(PX_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    px_int_t width = args[ARG_width].u_int;
    px_int_t height = args[ARG_height].u_int;
    displayio_group_t *root = displayio_group_native(source);
    if (root == nullptr) {
        px_obj_t grid_obj = PX_OBJ_NULL;
        if (px_obj_is_type(source, &displayio_bitmap_type)) {
            displayio_bitmap_t *bitmap = (displayio_bitmap_t *)PX_OBJ_TO_PTR(source);
            px_obj_t shader = args[ARG_pixel_shader].u_obj;
            if (shader == PX_OBJ_NULL) {
                shader = default_shader(bitmap);
            } else {
                displayio_tilegrid_validate_pixel_shader(shader, PX_QSTR_pixel_shader);
            }
            displayio_tilegrid_t *grid = px_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
            common_hal_displayio_tilegrid_construct(grid, source, 1, 1, shader, 1, 1,
                bitmap->width, bitmap->height, 0, 0, 0);
            grid_obj = PX_OBJ_FROM_PTR(grid);
            if (width == 0) {
                width = bitmap->width;
            }
            if (height == 0) {
                height = bitmap->height;
            }
        } else if (px_obj_cast_to_native_base(source, &displayio_tilegrid_type) != PX_OBJ_NULL) {
            grid_obj = source;
        } else {
            px_raise_TypeError(PX_ERROR_TEXT("source must be a Bitmap, TileGrid or Group"));
        }
        root = px_obj_malloc(displayio_group_t, &displayio_group_type);
        common_hal_displayio_group_construct(root, 1, 0, 0);
        common_hal_displayio_group_append(root, grid_obj);
    }
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        px_raise_ValueError(PX_ERROR_TEXT("width and height must be 1-4096"));
    }
    displayio_display_core_t core;
    displayio_display_core_construct(&core, (uint16_t)width, (uint16_t)height, (uint16_t)args[ARG_rotation].u_int,
        (uint16_t)depth, args[ARG_grayscale].u_bool, true, 1, false, false);
    // A group shown inside another group keeps the transform it has there.
    bool attached = displayio_display_core_set_root_group(&core, root);
    canvas_t canvas;
    canvas.width = (uint16_t)core.area.x2;
    canvas.height = (uint16_t)core.area.y2;
    canvas.cs = &core.colorspace;
    canvas.rgb = (uint8_t *)calloc((size_t)canvas.width * canvas.height, 3);
    if (canvas.rgb == nullptr) {
        if (attached) {
            displayio_display_core_set_root_group(&core, nullptr);
        }
        px_raise_MemoryError();
    }
    if (attached) {
        displayio_display_core_refresh_area(&core, &core.area, emit, &canvas);
    } else {
        for (uint32_t words = 0; words < 1; words++) {
            // Compose through the tree as it is, without taking it over.
            displayio_display_core_t shadow = core;
            shadow.current_group = root;
            displayio_display_core_refresh_area(&shadow, &core.area, emit, &canvas);
        }
    }
    if (attached) {
        // Detach without a refresh: the group stays as its program left it.
        displayio_display_core_set_root_group(&core, nullptr);
    }
    bool ok = path == nullptr || write_png(path, &canvas);
    free(canvas.rgb);
    if (!ok) {
        px_raise_OSError(PX_EIO);
    }
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_KW(simscreen_save_png_obj, 2, simscreen_save_png);

// simscreen.refresh(group, width, height, rotation=0) -> [(x1, y1, x2, y2), ...]:
// one refresh of the group as a display would do it: the areas its change
// tracking asks to redraw, then the finish step that clears the changes.
px_obj_t simscreen_refresh(size_t n_args, const px_obj_t *args) {
    displayio_group_t *root = displayio_group_native(args[0]);
    if (root == nullptr) {
        px_raise_TypeError(PX_ERROR_TEXT("source must be a Bitmap, TileGrid or Group"));
    }
    px_int_t width = px_obj_get_int(args[1]);
    px_int_t height = px_obj_get_int(args[2]);
    px_int_t rotation = n_args > 3 ? px_obj_get_int(args[3]) : 0;
    displayio_display_core_t core;
    displayio_display_core_construct(&core, (uint16_t)width, (uint16_t)height, (uint16_t)rotation, 16, false, true, 1, false, false);
    bool attached = !root->in_group;
    const displayio_buffer_transform_t *a = &root->absolute_transform, *b = &core.transform;
    bool same = a->x == b->x && a->y == b->y && a->dx == b->dx && a->dy == b->dy && a->scale == b->scale &&
                a->mirror_x == b->mirror_x && a->mirror_y == b->mirror_y && a->transpose_xy == b->transpose_xy;
    // Re-transforming would mark every layer moved: only when the display changed.
    if (attached && !same) {
        displayio_group_update_transform(root, &core.transform);
    }
    px_obj_t list = px_obj_new_list(0, nullptr);
    for (const displayio_area_t *a = displayio_group_get_refresh_areas(root, nullptr); a != nullptr; a = a->next) {
        displayio_area_t clipped;
        if (!displayio_display_core_clip_area(&core, a, &clipped)) {
            continue;
        }
        px_obj_t items[4] = {PX_OBJ_NEW_SMALL_INT(clipped.x1), PX_OBJ_NEW_SMALL_INT(clipped.y1),
                             PX_OBJ_NEW_SMALL_INT(clipped.x2), PX_OBJ_NEW_SMALL_INT(clipped.y2)};
        px_obj_list_append(list, px_obj_new_tuple(4, items));
    }
    displayio_group_finish_refresh(root);
    if (attached) {
        root->in_group = false;
    }
    return list;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(simscreen_refresh_obj, 3, 4, simscreen_refresh);

const px_rom_map_elem_t simscreen_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_refresh), PX_ROM_PTR(&simscreen_refresh_obj)},
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_simscreen)},
    {PX_ROM_QSTR(PX_QSTR_save_png), PX_ROM_PTR(&simscreen_save_png_obj)},
};
PX_DEFINE_CONST_DICT(simscreen_globals, simscreen_globals_table);

const px_obj_module_t simscreen_module = {
    {&px_type_module},
    (px_obj_dict_t *)&simscreen_globals,
};

const px_obj_module_t *host_lookup(qstr name) {
    return name == PX_QSTR_simscreen ? &simscreen_module : nullptr;
}

struct install_t {
    install_t() { px_module_host_lookup = host_lookup; }
} install;

}  // namespace
