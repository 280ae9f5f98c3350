// The board module: the board's pin names and its bus singletons.
#pragma once

#include "py/obj.h"

extern const px_obj_module_t px_module_board;
extern const px_obj_dict_t board_module_globals;

// The bus singletons, built on first use and kept for the whole boot.
px_obj_t common_hal_board_create_i2c(void);
px_obj_t common_hal_board_create_spi(void);
px_obj_t common_hal_board_create_uart(void);
