// The displayio module: pixel sources, colour machinery and the scene graph.

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/splash.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "py/runtime.h"
#include "py/builtin.h"

// Assembles what Python code sees when it imports displayio: the classes for bitmaps, colours,
// palettes, tile grids and groups, one function that releases the displays, and one ready-made
// object. Apart from the small wrapper for that function, it is constant tables only.
static px_obj_t displayio_release_displays(void) {
    common_hal_displayio_release_displays();
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

// Most entries point at type objects, which Python code calls to create instances. The last one is
// the address of an existing object, so every user of the module shares it.
static const px_rom_map_elem_t displayio_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_displayio)},
    {PX_ROM_QSTR(PX_QSTR_Bitmap), PX_ROM_PTR(&displayio_bitmap_type)},
    {PX_ROM_QSTR(PX_QSTR_ColorConverter), PX_ROM_PTR(&displayio_colorconverter_type)},
    {PX_ROM_QSTR(PX_QSTR_Colorspace), PX_ROM_PTR(&displayio_colorspace_type)},
    {PX_ROM_QSTR(PX_QSTR_Group), PX_ROM_PTR(&displayio_group_type)},
    {PX_ROM_QSTR(PX_QSTR_OnDiskBitmap), PX_ROM_PTR(&displayio_ondiskbitmap_type)},
    {PX_ROM_QSTR(PX_QSTR_Palette), PX_ROM_PTR(&displayio_palette_type)},
    {PX_ROM_QSTR(PX_QSTR_TileGrid), PX_ROM_PTR(&displayio_tilegrid_type)},
    {PX_ROM_QSTR(PX_QSTR_release_displays), PX_ROM_PTR(&displayio_release_displays_obj)},
    {PX_ROM_QSTR(PX_QSTR_ZORVANT_TERMINAL), PX_ROM_PTR(&zorvant_terminal_group)},
};
static PX_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);

// The first member marks the object as a module, and the second supplies the names looked up on
// it.
const px_obj_module_t px_module_displayio = {
    {&px_type_module},
    (px_obj_dict_t *)&displayio_module_globals,
};
