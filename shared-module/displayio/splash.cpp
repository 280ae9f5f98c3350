// The splash group: statically allocated and read-only, so it survives every
// program run and Python code cannot rearrange it.  Its tile grids have no
// bitmaps until the text terminal gives them one; until then they draw
// nothing.

#include "shared-module/displayio/splash.h"
#include "py/runtime.h"

static displayio_tilegrid_t make_static_grid(uint16_t width_in_tiles, uint16_t height_in_tiles,
    uint16_t tile_width, uint16_t tile_height) {
    displayio_tilegrid_t g = {};
    g.base.type = &displayio_tilegrid_type;
    g.bitmap = px_const_none;
    g.pixel_shader = px_const_none;
    g.width_in_tiles = width_in_tiles;
    g.height_in_tiles = height_in_tiles;
    g.tile_width = tile_width;
    g.tile_height = tile_height;
    g.pixel_width = (uint16_t)(width_in_tiles * tile_width);
    g.pixel_height = (uint16_t)(height_in_tiles * tile_height);
    g.bitmap_width_in_tiles = 1;
    g.tiles_in_bitmap = 1;
    g.in_group = true;
    return g;
}

displayio_tilegrid_t zorvant_terminal_scroll_area = make_static_grid(1, 1, 0, 0);
displayio_tilegrid_t zorvant_terminal_logo = make_static_grid(1, 1, 12, 12);
displayio_tilegrid_t zorvant_terminal_status_bar = make_static_grid(1, 1, 0, 0);

static px_obj_t splash_children[] = {
    PX_ROM_PTR(&zorvant_terminal_scroll_area),
    PX_ROM_PTR(&zorvant_terminal_logo),
    PX_ROM_PTR(&zorvant_terminal_status_bar),
};

static px_obj_list_t splash_children_list = {
    {&px_type_list}, 3, 3, splash_children,
};

static displayio_group_t make_splash(void) {
    displayio_group_t g = {};
    g.base.type = &displayio_group_type;
    displayio_group_construct(&g, &splash_children_list, 1, 0, 0);
    g.readonly = true;
    return g;
}

displayio_group_t zorvant_terminal_group = make_splash();

void common_hal_displayio_release_displays(void) {
    // No display is attached to this board's display slots yet.
}
