// displayio.OnDiskBitmap: a BMP file shown without loading it.

#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-bindings/util/property.h"
#include "shared-bindings/util/file.h"
#include "py/runtime.h"

// Lets Python code name a BMP file and get back an object with its width, height and pixel shader.
// The constructor takes exactly one positional argument and no keywords, opens the file through
// open_binary_file and hands the result to the native constructor. After that the object offers
// nothing but read-only properties, each a thin call into the native side.
static px_obj_t ondiskbitmap_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 1, 1, false);
    // The file is opened before the object is allocated, so a failure to open raises with no
    // bitmap object created.
    px_obj_t file = open_binary_file(args[0], PX_QSTR_file);
    displayio_ondiskbitmap_t *self = px_obj_malloc(displayio_ondiskbitmap_t, &displayio_ondiskbitmap_type);
    common_hal_displayio_ondiskbitmap_construct(self, file);
    return PX_OBJ_FROM_PTR(self);
}

static px_obj_t ondiskbitmap_get_width(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_width((displayio_ondiskbitmap_t *)PX_OBJ_TO_PTR(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_width_obj, ondiskbitmap_get_width);
// A getter without a setter: assigning to width from Python raises an error. Height and
// pixel_shader are declared in the same way.
static PROPERTY_GETTER(ondiskbitmap_width_obj, ondiskbitmap_get_width_obj);

static px_obj_t ondiskbitmap_get_height(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_height((displayio_ondiskbitmap_t *)PX_OBJ_TO_PTR(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_height_obj, ondiskbitmap_get_height);
static PROPERTY_GETTER(ondiskbitmap_height_obj, ondiskbitmap_get_height_obj);

// The native side already holds a Python object, so it is returned directly with no conversion to
// an integer.
static px_obj_t ondiskbitmap_get_pixel_shader(px_obj_t self_in) {
    return common_hal_displayio_ondiskbitmap_get_pixel_shader((displayio_ondiskbitmap_t *)PX_OBJ_TO_PTR(self_in));
}
static PX_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_pixel_shader_obj, ondiskbitmap_get_pixel_shader);
static PROPERTY_GETTER(ondiskbitmap_pixel_shader_obj, ondiskbitmap_get_pixel_shader_obj);

static const px_rom_map_elem_t ondiskbitmap_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_width), PX_ROM_PTR(&ondiskbitmap_width_obj)},
    {PX_ROM_QSTR(PX_QSTR_height), PX_ROM_PTR(&ondiskbitmap_height_obj)},
    {PX_ROM_QSTR(PX_QSTR_pixel_shader), PX_ROM_PTR(&ondiskbitmap_pixel_shader_obj)},
};
static PX_DEFINE_CONST_DICT(ondiskbitmap_locals_dict, ondiskbitmap_locals_dict_table);

// There is no subscr entry, so pixels cannot be read or written by index from Python.
PX_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, PX_QSTR_OnDiskBitmap, PX_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, ondiskbitmap_make_new,
    locals_dict, (px_obj_dict_t *)&ondiskbitmap_locals_dict);
