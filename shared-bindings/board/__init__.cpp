#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "py/runtime.h"

// The board's name for a pin: the first entry of the board's table that is
// this pin.
qstr board_pin_name(const mcu_pin_obj_t *pin) {
    const px_map_t *map = &board_module_globals.map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (map->table[i].value == PX_OBJ_FROM_PTR(pin)) {
            return PX_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
    return 0;
}
