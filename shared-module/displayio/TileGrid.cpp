// Tile grids: a bitmap of tiles shown through a grid of tile indices, with
// the transform, change tracking and per-pixel fill of the scene graph.

#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/fill.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"
#include "py/runtime.h"

// For small grids the bytes of the tiles field are the index array itself, so tiles must not be
// followed directly. The result can be NULL just for grids with separate storage.
static uint8_t *tile_storage(displayio_tilegrid_t *self) {
    return self->inline_tiles ? (uint8_t *)&self->tiles : self->tiles;
}

static void update_current_x(displayio_tilegrid_t *self);
static void update_current_y(displayio_tilegrid_t *self);

// Accepts a palette, a colour converter or a tile palette mapper and raises TypeError for the
// rest, None included.
void displayio_tilegrid_validate_pixel_shader(px_obj_t pixel_shader, qstr name) {
    if (!px_obj_is_type(pixel_shader, &displayio_palette_type) &&
        !px_obj_is_type(pixel_shader, &displayio_colorconverter_type) &&
        !px_obj_is_type(pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("unsupported %q type"), name);
    }
}

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, px_obj_t bitmap,
    uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
    px_obj_t pixel_shader, uint16_t width, uint16_t height,
    uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y, uint16_t default_tile) {
    uint32_t total_tiles = px_checked_mul(width, height);
    uint32_t tiles_in_bitmap = px_checked_mul(bitmap_width_in_tiles, bitmap_height_in_tiles);
    uint32_t pixel_width = px_checked_mul(width, tile_width);
    uint32_t pixel_height = px_checked_mul(height, tile_height);
    // The fill works in 16-bit display coordinates.
    if (pixel_width > 32767 || pixel_height > 32767 || tiles_in_bitmap > 0xffff) {
        px_raise_ValueError(PX_ERROR_TEXT("Tile index out of bounds"));
    }
    self->tiles_in_bitmap = (uint16_t)tiles_in_bitmap;
    // From 256 tiles up, indices take two bytes instead of one. get_tile, set_tile and fill_area
    // repeat this test to choose the element size, so they must stay in step with it.
    bool wide = tiles_in_bitmap >= 256;
    // Small grids keep their indices in the space of the pointer.
    if ((!wide && total_tiles <= 4) || (wide && total_tiles <= 2)) {
        self->inline_tiles = true;
        self->tiles = NULL;
    } else {
        self->inline_tiles = false;
        self->tiles = (uint8_t *)m_malloc_without_collect(px_checked_mul(total_tiles, wide ? 2 : 1));
    }
    uint8_t *t = tile_storage(self);
    for (uint32_t i = 0; i < total_tiles; i++) {
        if (wide) {
            ((uint16_t *)t)[i] = default_tile;
        } else {
            t[i] = (uint8_t)default_tile;
        }
    }
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->x = (int16_t)x;
    self->y = (int16_t)y;
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->pixel_width = (uint16_t)pixel_width;
    self->pixel_height = (uint16_t)pixel_height;
    self->top_left_x = 0;
    self->top_left_y = 0;
    // Until a transform is attached, transform_of supplies null_transform for the area computed
    // below.
    self->absolute_transform = NULL;
    self->dirty_area = {};
    self->previous_area = {};
    // Equal x edges mean that nothing of this grid is on the display yet; the refresh functions
    // take that as a first draw.
    self->previous_area.x1 = self->previous_area.x2 = 0;
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    self->in_group = false;
    self->flip_x = self->flip_y = self->transpose_xy = false;
    self->hidden = self->hidden_by_parent = self->rendered_hidden = false;
    // Runs after the position, pixel size, transform and transpose_xy are set, since it reads all
    // of them.
    update_current_x(self);
    update_current_y(self);
    // The mapper is bound last, when the grid it receives has its fields filled in.
    if (px_obj_is_type(pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_bind(
            (tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(pixel_shader), PX_OBJ_FROM_PTR(self));
    }
}

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self) {
    return self->hidden;
}

void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    self->rendered_hidden = false;
    // Showing needs a full redraw. Hiding sets no change flag, because get_refresh_areas looks at
    // hidden itself and returns the old area to be redrawn.
    if (!hidden) {
        self->full_change = true;
    }
}

// Kept separate from the grid's own flag: fill_area draws when both are false, so showing the
// parent does not reveal a grid that was hidden by itself.
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area) {
    // Nothing was drawn, so area is left untouched and the caller must check the result.
    if (self->previous_area.x1 == self->previous_area.x2) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}

static const displayio_buffer_transform_t *transform_of(displayio_tilegrid_t *self) {
    return self->absolute_transform != NULL ? self->absolute_transform : &null_transform;
}

// The display span along one local axis, given the local position and extent.
static void span(int16_t pos, uint16_t extent, uint16_t origin, int16_t step, int16_t *a1, int16_t *a2) {
    // Worked out in 32 bits before narrowing. A negative step mirrors the span: pos 10, extent 20,
    // origin 100 and step -2 give 80 and 40, which are swapped to 40 and 80.
    int32_t p1 = origin + (int32_t)pos * step;
    int32_t p2 = origin + ((int32_t)pos + extent) * step;
    if (p1 > p2) {
        int32_t t = p1;
        p1 = p2;
        p2 = t;
    }
    *a1 = (int16_t)p1;
    *a2 = (int16_t)p2;
}

static void update_current_x(displayio_tilegrid_t *self) {
    // The grid's own transpose swaps its sides, so its local width is then the pixel height.
    uint16_t width = self->transpose_xy ? self->pixel_height : self->pixel_width;
    const displayio_buffer_transform_t *t = transform_of(self);
    // Under a transposed parent, local x runs along display y, so this updates the y edges and
    // update_current_y the x edges. After a change of transform both must run.
    if (t->transpose_xy) {
        span(self->x, width, t->y, t->dy, &self->current_area.y1, &self->current_area.y2);
    } else {
        span(self->x, width, t->x, t->dx, &self->current_area.x1, &self->current_area.x2);
    }
}

static void update_current_y(displayio_tilegrid_t *self) {
    uint16_t height = self->transpose_xy ? self->pixel_width : self->pixel_height;
    const displayio_buffer_transform_t *t = transform_of(self);
    if (t->transpose_xy) {
        span(self->y, height, t->x, t->dx, &self->current_area.x1, &self->current_area.x2);
    } else {
        span(self->y, height, t->y, t->dy, &self->current_area.y1, &self->current_area.y2);
    }
}

// Keeps the pointer, not a copy, so the transform must outlive its use here, and this must be
// called again after its contents change for current_area to follow. NULL detaches the grid and
// leaves current_area as it was.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *absolute_transform) {
    self->in_group = absolute_transform != NULL;
    self->absolute_transform = absolute_transform;
    if (absolute_transform != NULL) {
        self->moved = true;
        update_current_x(self);
        update_current_y(self);
    }
}

int16_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self) {
    return self->x;
}

void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    self->moved = true;
    self->x = x;
    // With no transform attached, current_area is left alone; update_transform recomputes it when
    // one arrives.
    if (self->absolute_transform != NULL) {
        update_current_x(self);
    }
}

int16_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self) {
    return self->y;
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->moved = true;
    self->y = y;
    if (self->absolute_transform != NULL) {
        update_current_y(self);
    }
}

px_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self) {
    return self->pixel_shader;
}

void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, px_obj_t pixel_shader) {
    // Setting the mapper that is already in place does not bind it a second time.
    if (px_obj_is_type(pixel_shader, &tilepalettemapper_tilepalettemapper_type) && pixel_shader != self->pixel_shader) {
        tilepalettemapper_tilepalettemapper_bind(
            (tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(pixel_shader), PX_OBJ_FROM_PTR(self));
    }
    self->pixel_shader = pixel_shader;
    self->full_change = true;
}

px_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self) {
    return self->bitmap;
}

// The tile counts from construction stay as they are, so the new bitmap must divide into tiles the
// same way as the old one.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, px_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self) {
    return self->width_in_tiles;
}

uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self) {
    return self->height_in_tiles;
}

uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self) {
    return self->tile_width;
}

uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self) {
    return self->tile_height;
}

uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    uint8_t *tiles = tile_storage(self);
    if (tiles == NULL) {
        return 0;
    }
    // Indices are stored row by row: in a grid 5 wide, x 2 and y 3 is entry 17. x and y are not
    // range-checked here and must lie inside the grid.
    size_t i = (size_t)y * self->width_in_tiles + x;
    return self->tiles_in_bitmap >= 256 ? ((uint16_t *)tiles)[i] : tiles[i];
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index) {
    // Checked here because fill_area turns the stored index into bitmap coordinates without
    // testing it again.
    if (tile_index >= self->tiles_in_bitmap) {
        px_raise_ValueError(PX_ERROR_TEXT("Tile index out of bounds"));
    }
    uint8_t *tiles = tile_storage(self);
    if (tiles == NULL) {
        return;
    }
    size_t i = (size_t)y * self->width_in_tiles + x;
    if (self->tiles_in_bitmap >= 256) {
        ((uint16_t *)tiles)[i] = tile_index;
    } else {
        tiles[i] = (uint8_t)tile_index;
    }
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // Undoes the top_left scroll to find the column where the tile appears. The remainder can be
    // negative in C: with 10 columns, top_left_x 3 and x 1, it is -2, which becomes column 8. Rows
    // work the same way.
    int32_t c = ((int32_t)x - self->top_left_x) % self->width_in_tiles;
    if (c < 0) {
        c += self->width_in_tiles;
    }
    int32_t r = ((int32_t)y - self->top_left_y) % self->height_in_tiles;
    if (r < 0) {
        r += self->height_in_tiles;
    }
    displayio_area_t area;
    // These are plain grid pixels, before flip, transpose or scale; get_refresh_areas converts
    // them to display coordinates.
    area.x1 = (int16_t)(c * self->tile_width);
    area.x2 = (int16_t)(area.x1 + self->tile_width);
    area.y1 = (int16_t)(r * self->tile_height);
    area.y2 = (int16_t)(area.y1 + self->tile_height);
    area.next = NULL;
    // dirty_area has meaning only while partial_change is set. The first change must overwrite it,
    // since a union would pull in leftovers from an earlier refresh.
    if (self->partial_change) {
        displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
    } else {
        displayio_area_copy(&area, &self->dirty_area);
    }
    self->partial_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self) {
    return self->flip_x;
}

void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x == flip_x) {
        return;
    }
    self->flip_x = flip_x;
    // A flip leaves the footprint unchanged, so redrawing the current area is enough.
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self) {
    return self->flip_y;
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y == flip_y) {
        return;
    }
    self->flip_y = flip_y;
    self->full_change = true;
}

bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self) {
    return self->transpose_xy;
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same area after a transpose and needs just a redraw. Otherwise the
    // footprint changes and moved is set, so that the old area is refreshed along with the new
    // one.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    uint16_t left = (uint16_t)self->x;
    uint16_t top = (uint16_t)self->y;
    uint16_t right = (uint16_t)(left + self->width_in_tiles * self->tile_width);
    uint16_t bottom = (uint16_t)(top + self->height_in_tiles * self->tile_height);
    // The right and bottom edges are exclusive: a grid at x 10 that is 20 pixels wide holds 10 to
    // 29. The coordinates are those of the parent, without its transform.
    return x >= left && x < right && y >= top && y < bottom;
}

void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    // Scrolls by changing which stored tile lands in the top left cell, with wrap-around in
    // fill_area; the stored indices do not move.
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

bool displayio_shade_pixel(px_obj_t shader, const _displayio_colorspace_t *colorspace,
    const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    // Without a shader the raw value passes through and opaque is not written, so callers must set
    // it beforehand.
    if (shader == px_const_none || shader == PX_OBJ_NULL) {
        output->pixel = input->pixel;
    } else if (px_obj_is_type(shader, &displayio_palette_type)) {
        displayio_palette_get_color((displayio_palette_t *)PX_OBJ_TO_PTR(shader), colorspace, input, output);
    } else if (px_obj_is_type(shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_convert((displayio_colorconverter_t *)PX_OBJ_TO_PTR(shader), colorspace, input, output);
    }
    return output->opaque;
}

static uint32_t bitmap_pixel(px_obj_t bitmap, int16_t x, int16_t y) {
    if (px_obj_is_type(bitmap, &displayio_bitmap_type)) {
        return common_hal_displayio_bitmap_get_pixel((displayio_bitmap_t *)PX_OBJ_TO_PTR(bitmap), x, y);
    }
    if (px_obj_is_type(bitmap, &displayio_ondiskbitmap_type)) {
        return common_hal_displayio_ondiskbitmap_get_pixel((displayio_ondiskbitmap_t *)PX_OBJ_TO_PTR(bitmap), x, y);
    }
    // Other bitmap types read as 0.
    return 0;
}

bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    uint8_t *tiles = tile_storage(self);
    // False means that the area is not fully covered, so layers behind this one still have to be
    // drawn.
    if (tiles == NULL || self->hidden || self->hidden_by_parent || self->bitmap == px_const_none) {
        return false;
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    const displayio_buffer_transform_t *t = transform_of(self);
    bool flip_x = self->flip_x;
    bool flip_y = self->flip_y;
    // Two transposes cancel out, so just the case where grid and parent differ swaps the axes.
    bool transposed = self->transpose_xy != t->transpose_xy;
    // The flips belong to the grid's own axes, while the mirroring below is along display axes, so
    // they trade places when the axes do.
    if (transposed) {
        bool tmp = flip_x;
        flip_x = flip_y;
        flip_y = tmp;
    }
    int32_t area_width = displayio_area_width(area);
    int32_t area_height = displayio_area_height(area);
    int32_t start = 0;
    int32_t x_stride = 1;
    int32_t y_stride = area_width;
    // A negative step in the parent mirrors too, and together with a flip the two cancel.
    bool mirror_x = flip_x != (t->dx < 0);
    bool mirror_y = flip_y != (t->dy < 0);
    // Mirroring walks the buffer from its far edge. For a 100 by 50 area mirrored both ways, start
    // is 99 + 4900 = 4999 with strides of -1 and -100.
    if (mirror_x) {
        start += area_width - 1;
        x_stride = -1;
    }
    if (mirror_y) {
        start += (area_height - 1) * area_width;
        y_stride = -y_stride;
    }
    // Starts true if the grid spans the whole area, and a transparent pixel clears it later.
    bool full_coverage = displayio_area_equal(area, &overlap);
    displayio_area_t transformed;
    // Maps the overlap back through the mirroring and transpose, so the loops can run in the
    // grid's own direction while the strides take care of the display's.
    displayio_area_transform_within(mirror_x, mirror_y, transposed, &overlap, &self->current_area, &transformed);
    int16_t start_x = transformed.x1 - self->current_area.x1;
    int16_t end_x = transformed.x2 - self->current_area.x1;
    int16_t start_y = transformed.y1 - self->current_area.y1;
    int16_t end_y = transformed.y2 - self->current_area.y1;
    // The gap between area and overlap on the side where the walk starts. For an area from 0 to
    // 100 and an overlap from 20 to 60 it is 20, or 40 when mirrored.
    int32_t x_shift = mirror_x ? area->x2 - overlap.x2 : overlap.x1 - area->x1;
    int32_t y_shift = mirror_y ? area->y2 - overlap.y2 : overlap.y1 - area->y1;
    // Swapped after the strides and shifts are computed along display axes, so that a step in the
    // loop's x moves along display y.
    if (transposed) {
        int32_t s = x_stride;
        x_stride = y_stride;
        y_stride = s;
        s = x_shift;
        x_shift = y_shift;
        y_shift = s;
    }
    // A zero scale counts as 1, because the loops divide by it.
    uint16_t scale = t->scale ? t->scale : 1;
    bool wide = self->tiles_in_bitmap >= 256;
    bool mapper = px_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type);
    // The kinds are fixed for the whole fill: decide once, not per pixel.
    displayio_bitmap_t *plain = px_obj_is_type(self->bitmap, &displayio_bitmap_type)
        ? (displayio_bitmap_t *)PX_OBJ_TO_PTR(self->bitmap) : NULL;
    if (plain != NULL && plain->data == NULL) {
        plain = NULL;  // deinitialised: reads as 0 through the slow path
    }
    displayio_palette_t *palette = px_obj_is_type(self->pixel_shader, &displayio_palette_type)
        ? (displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader) : NULL;
    displayio_input_pixel_t input_pixel = {};
    displayio_output_pixel_t output_pixel;
    for (int16_t y = start_y; y < end_y; y++) {
        int32_t row_start = start + (y - start_y + y_shift) * y_stride;
        // Each source pixel is repeated scale times: at scale 2, rows 0 and 1 both read local row
        // 0.
        int16_t local_y = y / scale;
        // The remainder wraps the scrolled row back into the grid.
        uint16_t tile_row = (uint16_t)((local_y / self->tile_height + self->top_left_y) % self->height_in_tiles);
        for (int16_t x = start_x; x < end_x; x++) {
            uint32_t offset = (uint32_t)(row_start + (x - start_x + x_shift) * x_stride);
            // A set bit means that an earlier layer already owns this pixel, so layers are to be
            // filled front to back.
            if (mask[offset / 32] & (1u << (offset % 32))) {
                continue;
            }
            int16_t local_x = x / scale;
            uint16_t tile_col = (uint16_t)((local_x / self->tile_width + self->top_left_x) % self->width_in_tiles);
            size_t tile_location = (size_t)tile_row * self->width_in_tiles + tile_col;
            uint16_t tile = wide ? ((uint16_t *)tiles)[tile_location] : tiles[tile_location];
            input_pixel.x = x;
            input_pixel.y = y;
            input_pixel.tile = (uint8_t)tile;
            // Finds the tile in the bitmap, then the pixel inside it. With 5 tiles per row and
            // 8-pixel tiles, tile 7 and local_x 19 give 2 * 8 + 3 = 19.
            input_pixel.tile_x = (uint16_t)((tile % self->bitmap_width_in_tiles) * self->tile_width + local_x % self->tile_width);
            input_pixel.tile_y = (uint16_t)((tile / self->bitmap_width_in_tiles) * self->tile_height + local_y % self->tile_height);
            // The unchecked read needs coordinates inside the bitmap; the rest go through
            // bitmap_pixel.
            if (plain != NULL && input_pixel.tile_x < plain->width && input_pixel.tile_y < plain->height) {
                input_pixel.pixel = displayio_bitmap_read_unchecked(plain, (int16_t)input_pixel.tile_x, (int16_t)input_pixel.tile_y);
            } else {
                input_pixel.pixel = bitmap_pixel(self->bitmap, (int16_t)input_pixel.tile_x, (int16_t)input_pixel.tile_y);
            }
            // Reset for every pixel, since a shader may leave a field unwritten and the last
            // pixel's result would carry over.
            output_pixel.pixel = 0;
            output_pixel.opaque = true;
            if (palette != NULL) {
                displayio_palette_get_color(palette, colorspace, &input_pixel, &output_pixel);
            } else if (mapper) {
                // The mapper also receives the grid cell, since the tile index alone does not tell
                // it which cell is being drawn.
                tilepalettemapper_tilepalettemapper_get_color(
                    (tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(self->pixel_shader),
                    colorspace, &input_pixel, &output_pixel, tile_col, tile_row);
            } else {
                displayio_shade_pixel(self->pixel_shader, colorspace, &input_pixel, &output_pixel);
            }
            if (!output_pixel.opaque) {
                // The mask bit stays clear, so a layer behind can still supply this pixel.
                full_coverage = false;
                continue;
            }
            mask[offset / 32] |= 1u << (offset % 32);
            displayio_store_pixel(colorspace, buffer, offset, (uint16_t)area_width, output_pixel.pixel, true);
        }
    }
    return full_coverage;
}

// Puts this grid's changed areas in front of tail, or returns tail if there are none. The nodes
// are the grid's own area fields, so the list holds only until those change. Hiding is handled
// first, then movement, then changes of content.
const displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, const displayio_area_t *tail) {
    bool first_draw = self->previous_area.x1 == self->previous_area.x2;
    bool hidden = self->hidden || self->hidden_by_parent;
    if (hidden) {
        self->rendered_hidden = true;
        // A hidden grid that was drawn before reports its old area, so that what lies behind gets
        // repainted.
        if (!first_draw) {
            self->previous_area.next = tail;
            return &self->previous_area;
        }
        return tail;
    }
    if (self->moved && !first_draw) {
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        // One joined area is used when it costs no more than two separate ones. At scale 1, a 10
        // by 10 grid moved by 5 gives 150 pixels against a limit of 200; moved by 50 it gives 600,
        // so the old and new areas are listed separately.
        if (displayio_area_size(&self->dirty_area) <= 2u * self->pixel_width * self->pixel_height) {
            self->dirty_area.next = tail;
            return &self->dirty_area;
        }
        self->previous_area.next = tail;
        self->current_area.next = &self->previous_area;
        return &self->current_area;
    }
    if (px_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_t *bitmap = (displayio_bitmap_t *)PX_OBJ_TO_PTR(self->bitmap);
        displayio_area_t refresh;
        const displayio_area_t *areas = displayio_bitmap_get_refresh_areas(bitmap, NULL);
        if (areas != NULL) {
            displayio_area_copy(areas, &refresh);
            if (self->tiles_in_bitmap == 1) {
                if (self->partial_change) {
                    displayio_area_union(&self->dirty_area, &refresh, &self->dirty_area);
                } else {
                    displayio_area_copy(&refresh, &self->dirty_area);
                }
                self->partial_change = true;
            } else {
                // Changed pixels of a shared tile may show in several cells, so the whole grid is
                // redrawn instead of tracing them.
                self->full_change = true;
            }
        }
    }
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        // The or keeps a full change that was already noted.
        self->full_change = self->full_change || displayio_palette_needs_refresh((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    } else if (px_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        self->full_change = self->full_change || tilepalettemapper_tilepalettemapper_needs_refresh(
            (tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    }
    if (self->full_change || first_draw) {
        self->current_area.next = tail;
        return &self->current_area;
    }
    if (!self->partial_change) {
        return tail;
    }
    // The dirty rectangle, from grid pixels to display coordinates.
    const displayio_buffer_transform_t *t = transform_of(self);
    int16_t x = self->x;
    int16_t y = self->y;
    // The parent's transpose swaps the axes, so the grid's position is swapped to match.
    if (t->transpose_xy) {
        int16_t tmp = x;
        x = y;
        y = tmp;
    }
    int16_t x1 = self->dirty_area.x1, x2 = self->dirty_area.x2;
    // Flipping reverses the edges as well: with a pixel width of 80, 16 to 24 becomes 64 to 56.
    // The canon call below restores their order.
    if (self->flip_x) {
        x1 = self->pixel_width - x1;
        x2 = self->pixel_width - x2;
    }
    int16_t y1 = self->dirty_area.y1, y2 = self->dirty_area.y2;
    if (self->flip_y) {
        y1 = self->pixel_height - y1;
        y2 = self->pixel_height - y2;
    }
    if (self->transpose_xy != t->transpose_xy) {
        int16_t tmp1 = y1, tmp2 = y2;
        y1 = x1;
        y2 = x2;
        x1 = tmp1;
        x2 = tmp2;
    }
    // This overwrites grid pixels with display coordinates while partial_change stays set.
    // finish_refresh must therefore run before the areas are requested again, or the rectangle
    // would be converted twice. With t->x 0, dx 2, x 10 and x1 16, the edge is 52.
    self->dirty_area.x1 = (int16_t)(t->x + t->dx * (x + x1));
    self->dirty_area.y1 = (int16_t)(t->y + t->dy * (y + y1));
    self->dirty_area.x2 = (int16_t)(t->x + t->dx * (x + x2));
    self->dirty_area.y2 = (int16_t)(t->y + t->dy * (y + y2));
    displayio_area_canon(&self->dirty_area);
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

// Call once the areas from get_refresh_areas have been drawn: it records what is now on the
// display and clears the change flags. Calling it earlier would lose pending changes.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    bool first_draw = self->previous_area.x1 == self->previous_area.x2;
    bool hidden = self->hidden || self->hidden_by_parent;
    if (first_draw) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    } else if (hidden) {
        // The old area has been repainted, so it is made empty, and showing the grid again counts
        // as a first draw.
        self->previous_area.x1 = self->previous_area.x2;
    } else if (self->moved) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    if (hidden && first_draw) {
        // Nothing was drawn: no area to erase later.
        self->previous_area.x1 = self->previous_area.x2;
    }
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    // Palette, mapper and bitmap keep their own change state, which other grids may share, so
    // finish grids only after all of them have gathered their areas.
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    } else if (px_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_finish_refresh((tilepalettemapper_tilepalettemapper_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    }
    if (px_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_finish_refresh((displayio_bitmap_t *)PX_OBJ_TO_PTR(self->bitmap));
    }
}
