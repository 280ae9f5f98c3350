// The built-in splash group that shows the text terminal, and the display
// slots' module-level operations.
#pragma once

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/TileGrid.h"

extern displayio_group_t zorvant_terminal_group;
// The terminal's scroll area, its logo sprite and the status-bar line.
extern displayio_tilegrid_t zorvant_terminal_scroll_area;
extern displayio_tilegrid_t zorvant_terminal_logo;
extern displayio_tilegrid_t zorvant_terminal_status_bar;

void common_hal_displayio_release_displays(void);
