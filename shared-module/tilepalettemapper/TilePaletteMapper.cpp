// Per-tile remapping of bitmap values before the palette or converter.

#include "shared-module/tilepalettemapper/TilePaletteMapper.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/TileGrid.h"
#include "py/runtime.h"

// Leaves the mapper unbound: the size is 0 by 0 tiles and there is no table until bind supplies a
// grid. Until then get_color passes pixels through unmapped.
void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
    px_obj_t pixel_shader, uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    self->tilegrid = px_const_none;
    self->width_in_tiles = 0;
    self->height_in_tiles = 0;
    self->input_color_count = input_color_count;
    self->tile_mappings = NULL;
}

// Allocates one row of input_color_count entries per tile and fills it with a starting mapping.
// The tile size and tilegrid are stored last, so if an allocation raises midway the mapper still
// counts as unbound: get_color sees a width of 0 and skips the partial table, and a later bind
// starts over.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, px_obj_t tilegrid) {
    if (self->tilegrid != px_const_none) {
        px_raise_RuntimeError(PX_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    displayio_tilegrid_t *grid = (displayio_tilegrid_t *)PX_OBJ_TO_PTR(tilegrid);
    size_t tiles = px_checked_mul(grid->width_in_tiles, grid->height_in_tiles);
    uint32_t **maps = (uint32_t **)m_malloc(px_checked_mul(tiles ? tiles : 1, sizeof(uint32_t *)));
    memset(maps, 0, (tiles ? tiles : 1) * sizeof(uint32_t *));
    // Keep the partly built table reachable while the rows are allocated.
    self->tile_mappings = maps;
    // With a palette each value starts out mapped to itself, so four input colours give the row 0,
    // 1, 2, 3. With another shader the entries stay 0 until set_mapping fills them.
    bool identity = px_obj_is_type(self->pixel_shader, &displayio_palette_type);
    for (size_t i = 0; i < tiles; i++) {
        uint32_t *row = (uint32_t *)m_malloc_without_collect(px_checked_mul(self->input_color_count, sizeof(uint32_t)));
        for (uint16_t j = 0; j < self->input_color_count; j++) {
            row[j] = identity ? j : 0;
        }
        maps[i] = row;
    }
    self->width_in_tiles = grid->width_in_tiles;
    self->height_in_tiles = grid->height_in_tiles;
    self->tilegrid = tilegrid;
}

px_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(tilepalettemapper_tilepalettemapper_t *self) {
    return self->pixel_shader;
}

px_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(tilepalettemapper_tilepalettemapper_t *self) {
    return self->tilegrid;
}

uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_width(tilepalettemapper_tilepalettemapper_t *self) {
    return self->width_in_tiles;
}

uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_height(tilepalettemapper_tilepalettemapper_t *self) {
    return self->height_in_tiles;
}

px_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x, uint16_t y) {
    px_obj_t items[self->input_color_count ? self->input_color_count : 1];
    // Rows are stored in reading order, y times the width plus x: in a grid 4 tiles wide, tile (1,
    // 2) is row 2 * 4 + 1 = 9.
    const uint32_t *row = self->tile_mappings != NULL ? self->tile_mappings[y * self->width_in_tiles + x] : NULL;
    for (uint16_t j = 0; j < self->input_color_count; j++) {
        items[j] = px_obj_new_int_from_uint(row != NULL ? row[j] : 0);
    }
    return px_obj_new_tuple(self->input_color_count, items);
}

// Replaces the first len entries of one tile's row; entries after them keep their values. It needs
// a bound mapper, x and y inside the grid and a len of at most input_color_count.
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
    uint16_t x, uint16_t y, size_t len, const px_obj_t *items) {
    uint32_t limit = 0xffffff;
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        // A mapped value is a palette index here, so a palette of 4 colours accepts 0 to 3; with
        // another shader it may go up to 0xffffff.
        limit = common_hal_displayio_palette_get_len((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader)) - 1;
    }
    // Values are gathered in a scratch array first, so an item that fails the conversion or the
    // range check raises before the row has changed.
    uint32_t values[len ? len : 1];
    for (size_t j = 0; j < len; j++) {
        values[j] = (uint32_t)px_arg_validate_int_range(px_obj_get_int(items[j]), 0, limit, PX_QSTR_value);
    }
    uint32_t *row = self->tile_mappings[y * self->width_in_tiles + x];
    for (size_t j = 0; j < len; j++) {
        row[j] = values[j];
    }
    // get_color reads the table live, but pixels already drawn keep their old colours until the
    // tile is marked for redraw.
    displayio_tilegrid_mark_tile_dirty((displayio_tilegrid_t *)PX_OBJ_TO_PTR(self->tilegrid), x, y);
}

// A value at or beyond input_color_count has no entry: it goes to the
// shader unmapped, like a tile outside the mapper's grid.
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
    const _displayio_colorspace_t *colorspace, const displayio_input_pixel_t *input_pixel,
    displayio_output_pixel_t *output_color, uint16_t x_tile_index, uint16_t y_tile_index) {
    displayio_input_pixel_t mapped = *input_pixel;
    if (self->tile_mappings != NULL && x_tile_index < self->width_in_tiles && y_tile_index < self->height_in_tiles &&
        input_pixel->pixel < self->input_color_count) {
        mapped.pixel = self->tile_mappings[y_tile_index * self->width_in_tiles + x_tile_index][input_pixel->pixel];
    }
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_get_color((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader), colorspace, &mapped, output_color);
    } else if (px_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_convert((displayio_colorconverter_t *)PX_OBJ_TO_PTR(self->pixel_shader), colorspace, &mapped, output_color);
    }
}

// Reports palette changes only; a changed mapping is announced by set_mapping through the tile
// grid instead.
bool tilepalettemapper_tilepalettemapper_needs_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        return displayio_palette_needs_refresh((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    }
    return false;
}

void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    }
}
