// rainbowio.colorwheel(n): a colour on the red-green-blue wheel as 0xRRGGBB.

#include <cmath>
#include "py/runtime.h"
#include "py/builtin.h"

static uint32_t wheel_part(px_float_t pos) {
    px_float_t v = 3.0f * pos;
    // The last third of the wheel is wider than 85, so pos can go past 85 there. At 85.5 the
    // product is 256.5, and without this cap 255 - wheel_part(pos) would wrap below zero.
    if (v > 255.0f) {
        v = 255.0f;
    }
    if (v < 0.0f) {
        v = 0.0f;
    }
    return (uint32_t)v;
}

static px_obj_t rainbowio_colorwheel(px_obj_t n) {
    px_float_t f = px_obj_get_float(n);
    // Wraps n into one turn of 256. floorf rounds down, so negatives wrap too: 300 becomes 44 and
    // -1 becomes 255.
    px_float_t pos = f - 256.0f * floorf(f / 256.0f);
    uint32_t r, g, b;
    // In each third one channel fades out while another fades in. At 44, wheel_part gives 132, so
    // r is 123, g is 132 and the result is 0x7B8400.
    if (pos < 85.0f) {
        r = 255 - wheel_part(pos);
        g = wheel_part(pos);
        b = 0;
    } else if (pos < 170.0f) {
        pos -= 85.0f;
        r = 0;
        g = 255 - wheel_part(pos);
        b = wheel_part(pos);
    } else {
        pos -= 170.0f;
        r = wheel_part(pos);
        g = 0;
        b = 255 - wheel_part(pos);
    }
    return px_obj_new_int((px_int_t)((r << 16) | (g << 8) | b));
}
static PX_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const px_rom_map_elem_t px_module_rainbowio_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_rainbowio)},
    {PX_ROM_QSTR(PX_QSTR_colorwheel), PX_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_rainbowio_globals, px_module_rainbowio_globals_table);

const px_obj_module_t px_module_rainbowio = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_rainbowio_globals,
};
