// displayio.Colorspace: the input colour spaces of converters and images.

#include "shared-bindings/displayio/Colorspace.h"
#include "shared-module/displayio/colorspace.h"

// Defines the colour space constants that scripts pass to converters, and turns such an object
// back into its number. Each member ties a DISPLAYIO_COLORSPACE_ value to a name, and the locals
// table publishes it as an attribute of Colorspace. C++ code goes the other way through
// displayio_colorspace_get_value, which ColorConverter's constructor uses.
ENUM_MEMBER(displayio_colorspace_type, colorspace_RGB888_obj, DISPLAYIO_COLORSPACE_RGB888, PX_QSTR_RGB888);
ENUM_MEMBER(displayio_colorspace_type, colorspace_RGB565_obj, DISPLAYIO_COLORSPACE_RGB565, PX_QSTR_RGB565);
ENUM_MEMBER(displayio_colorspace_type, colorspace_RGB555_obj, DISPLAYIO_COLORSPACE_RGB555, PX_QSTR_RGB555);
ENUM_MEMBER(displayio_colorspace_type, colorspace_RGB565_SWAPPED_obj, DISPLAYIO_COLORSPACE_RGB565_SWAPPED, PX_QSTR_RGB565_SWAPPED);
ENUM_MEMBER(displayio_colorspace_type, colorspace_RGB555_SWAPPED_obj, DISPLAYIO_COLORSPACE_RGB555_SWAPPED, PX_QSTR_RGB555_SWAPPED);
ENUM_MEMBER(displayio_colorspace_type, colorspace_BGR565_obj, DISPLAYIO_COLORSPACE_BGR565, PX_QSTR_BGR565);
ENUM_MEMBER(displayio_colorspace_type, colorspace_BGR555_obj, DISPLAYIO_COLORSPACE_BGR555, PX_QSTR_BGR555);
ENUM_MEMBER(displayio_colorspace_type, colorspace_BGR565_SWAPPED_obj, DISPLAYIO_COLORSPACE_BGR565_SWAPPED, PX_QSTR_BGR565_SWAPPED);
ENUM_MEMBER(displayio_colorspace_type, colorspace_BGR555_SWAPPED_obj, DISPLAYIO_COLORSPACE_BGR555_SWAPPED, PX_QSTR_BGR555_SWAPPED);
ENUM_MEMBER(displayio_colorspace_type, colorspace_L8_obj, DISPLAYIO_COLORSPACE_L8, PX_QSTR_L8);

// A member defined above is visible to scripts only if it is also listed here, so a new colour
// space needs both entries.
static const px_rom_map_elem_t colorspace_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR_RGB888), PX_ROM_PTR(&colorspace_RGB888_obj)},
    {PX_ROM_QSTR(PX_QSTR_RGB565), PX_ROM_PTR(&colorspace_RGB565_obj)},
    {PX_ROM_QSTR(PX_QSTR_RGB555), PX_ROM_PTR(&colorspace_RGB555_obj)},
    {PX_ROM_QSTR(PX_QSTR_RGB565_SWAPPED), PX_ROM_PTR(&colorspace_RGB565_SWAPPED_obj)},
    {PX_ROM_QSTR(PX_QSTR_RGB555_SWAPPED), PX_ROM_PTR(&colorspace_RGB555_SWAPPED_obj)},
    {PX_ROM_QSTR(PX_QSTR_BGR565), PX_ROM_PTR(&colorspace_BGR565_obj)},
    {PX_ROM_QSTR(PX_QSTR_BGR555), PX_ROM_PTR(&colorspace_BGR555_obj)},
    {PX_ROM_QSTR(PX_QSTR_BGR565_SWAPPED), PX_ROM_PTR(&colorspace_BGR565_SWAPPED_obj)},
    {PX_ROM_QSTR(PX_QSTR_BGR555_SWAPPED), PX_ROM_PTR(&colorspace_BGR555_SWAPPED_obj)},
    {PX_ROM_QSTR(PX_QSTR_L8), PX_ROM_PTR(&colorspace_L8_obj)},
};
static PX_DEFINE_CONST_DICT(colorspace_locals_dict, colorspace_locals_table);

// Adapts the shared enum printer to the print slot by supplying the module name; kind is not
// needed because the output is the same for str and repr.
static void colorspace_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    enum_member_print(print, self_in, PX_QSTR_displayio);
}

// Has no make_new slot, so scripts choose among the members above instead of building their own.
PX_DEFINE_CONST_OBJ_TYPE(displayio_colorspace_type, PX_QSTR_Colorspace, PX_TYPE_FLAG_NONE,
    print, colorspace_print,
    locals_dict, (px_obj_dict_t *)&colorspace_locals_dict);

// Passes this type along so that a member of some other enum is rejected, with arg_name telling
// the user which argument was wrong.
int displayio_colorspace_get_value(px_obj_t obj, qstr arg_name) {
    return enum_member_get_value(obj, &displayio_colorspace_type, arg_name);
}
