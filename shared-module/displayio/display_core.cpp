/*
 * Turns a tree of groups into pixel data for one display. The core keeps the root group, the
 * colour format and the rotation transform, and hands the last two down the tree. To refresh, a
 * caller gets the list of areas, passes each to the area refresh, which clips it, splits it into
 * strips and emits them, and then finishes. Changing the rotation or the root group sets
 * full_refresh, which replaces the tree's own area list with the whole display until the refresh
 * is finished.
 */
#include "shared-module/displayio/display_core.h"
#include "py/runtime.h"

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
    uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    // Must be cleared before the rotation is set below, since that call passes the transform to
    // any group it finds here.
    self->current_group = NULL;
    self->colorspace = {};
    self->colorspace.depth = (uint8_t)color_depth;
    self->colorspace.grayscale = grayscale;
    // Depth 2 gives 6 and depth 4 gives 4; depths of 8 and above give 0.
    self->colorspace.grayscale_bit = (uint8_t)(8 - (color_depth < 8 ? color_depth : 8));
    self->colorspace.pixels_in_byte_share_row = pixels_in_byte_share_row;
    self->colorspace.bytes_per_cell = bytes_per_cell;
    self->colorspace.reverse_pixels_in_byte = reverse_pixels_in_byte;
    self->colorspace.reverse_bytes_in_word = reverse_bytes_in_word;
    self->width = width;
    self->height = height;
    self->full_refresh = false;
    self->refresh_in_progress = false;
    // Comes last because it reads width, height and current_group. It also sets full_refresh, so a
    // new display starts with a full redraw.
    displayio_display_core_set_rotation(self, rotation);
}

void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    // The remainder keeps the sign of a negative angle, so 360 is added and reduced again: -90
    // becomes 270, and 450 becomes 90.
    rotation = ((rotation % 360) + 360) % 360;
    self->rotation = (uint16_t)rotation;
    displayio_buffer_transform_t *t = &self->transform;
    *t = null_transform;
    if (rotation == 180) {
        t->mirror_x = true;
        t->mirror_y = true;
    } else if (rotation != 0) {
        // Reached for 90 and 270; callers need to pass multiples of 90.
        t->transpose_xy = true;
        if (rotation == 270) {
            t->mirror_y = true;
        } else {
            t->mirror_x = true;
        }
    }
    self->area.x1 = 0;
    self->area.y1 = 0;
    self->area.next = NULL;
    // The area is in rotated coordinates: a 320 by 240 panel turned by 90 becomes 240 wide and 320
    // high.
    if (t->transpose_xy) {
        self->area.x2 = (int16_t)self->height;
        self->area.y2 = (int16_t)self->width;
    } else {
        self->area.x2 = (int16_t)self->width;
        self->area.y2 = (int16_t)self->height;
    }
    t->width = (uint16_t)self->area.x2;
    t->height = (uint16_t)self->area.y2;
    // A mirrored axis starts at its exclusive far edge and steps backwards. In the 320 by 240 case
    // at 90 degrees, x starts at 240 with dx -1.
    if (t->mirror_x) {
        t->x = (uint16_t)(t->transpose_xy ? self->height : self->width);
        t->dx = -1;
    }
    if (t->mirror_y) {
        t->y = (uint16_t)(t->transpose_xy ? self->width : self->height);
        t->dy = -1;
    }
    // Done only once the transform is complete, as the group derives its placement from it.
    if (self->current_group != NULL) {
        displayio_group_update_transform(self->current_group, &self->transform);
    }
    self->full_refresh = true;
}

// Passing NULL removes the root. Setting the current root again succeeds without forcing a redraw,
// while a group already in use is refused before anything changes.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    if (root_group == self->current_group) {
        return true;
    }
    if (root_group != NULL && root_group->in_group) {
        return false;
    }
    if (self->current_group != NULL) {
        self->current_group->in_group = false;
    }
    if (root_group != NULL) {
        // The new root needs this display's transform before it is drawn, as it may have been set
        // up without one.
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
    }
    self->current_group = root_group;
    self->full_refresh = true;
    return true;
}

bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area, displayio_area_t *clipped) {
    bool overlaps = displayio_area_compute_overlap(&self->area, area, clipped);
    if (!overlaps) {
        return false;
    }
    // Low-depth panels address whole bytes (cells): widen to their edges.
    if (self->colorspace.depth < 8) {
        // Depth 1 with one byte per cell gives 8, so x 3..13 widens to 0..16. The widened edge can
        // pass the display's own edge when its size is not a multiple of the cell.
        uint8_t pixels_per_byte = (uint8_t)((8 / self->colorspace.depth) * self->colorspace.bytes_per_cell);
        // Keeps the remainders below from dividing by zero.
        if (pixels_per_byte == 0) {
            pixels_per_byte = 1;
        }
        if (self->colorspace.pixels_in_byte_share_row) {
            clipped->x1 = (int16_t)(clipped->x1 - clipped->x1 % pixels_per_byte);
            if (clipped->x2 % pixels_per_byte != 0) {
                clipped->x2 = (int16_t)(clipped->x2 + pixels_per_byte - clipped->x2 % pixels_per_byte);
            }
        } else {
            clipped->y1 = (int16_t)(clipped->y1 - clipped->y1 % pixels_per_byte);
            if (clipped->y2 % pixels_per_byte != 0) {
                clipped->y2 = (int16_t)(clipped->y2 + pixels_per_byte - clipped->y2 % pixels_per_byte);
            }
        }
    }
    return true;
}

bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if (self->current_group == NULL) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

const displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self) {
    // A full refresh takes priority over the group's list. The area is returned as a list of one,
    // so its next link is cleared.
    if (self->full_refresh) {
        self->area.next = NULL;
        return &self->area;
    }
    if (self->current_group != NULL) {
        return displayio_group_get_refresh_areas(self->current_group, NULL);
    }
    // NULL means there is nothing to redraw.
    return NULL;
}

void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    // The group is told after a full refresh as well, even though its own list was not used.
    if (self->current_group != NULL) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
}

void displayio_display_core_refresh_area(displayio_display_core_t *self, const displayio_area_t *area,
    displayio_emit_fun_t emit, void *ctx) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(self, area, &clipped)) {
        return;
    }
    uint16_t depth = self->colorspace.depth;
    uint16_t rows_per_buffer = displayio_area_height(&clipped);
    // Whole pixels per 32-bit word: 2 at depth 16, 32 at depth 1, and 1 at depth 24.
    uint8_t pixels_per_word = (uint8_t)((sizeof(uint32_t) * 8) / depth);
    uint16_t pixels_per_buffer = (uint16_t)displayio_area_size(&clipped);
    uint16_t subrectangles = 1;
    uint32_t buffer_size = DISPLAYIO_SUBRECTANGLE_WORDS;
    uint16_t width = displayio_area_width(&clipped);
    // Too large for one buffer, so it is cut into strips of full rows. With 128 words at depth 16,
    // 256 pixels fit: a width of 100 gives 2 rows per strip, and a height of 5 needs 3 strips.
    if (displayio_area_size(&clipped) > (uint32_t)DISPLAYIO_SUBRECTANGLE_WORDS * pixels_per_word) {
        rows_per_buffer = (uint16_t)(DISPLAYIO_SUBRECTANGLE_WORDS * pixels_per_word / width);
        // A row longer than the budget still goes out whole; 320 pixels at depth 16 then take 160
        // words.
        if (rows_per_buffer == 0) {
            rows_per_buffer = 1;
        }
        if (depth < 8 && !self->colorspace.pixels_in_byte_share_row) {
            uint8_t pixels_per_byte = (uint8_t)(8 / depth);
            if (rows_per_buffer % pixels_per_byte != 0) {
                rows_per_buffer = (uint16_t)(rows_per_buffer - rows_per_buffer % pixels_per_byte);
            }
        }
        subrectangles = (uint16_t)((displayio_area_height(&clipped) + rows_per_buffer - 1) / rows_per_buffer);
        pixels_per_buffer = (uint16_t)(rows_per_buffer * width);
        buffer_size = (pixels_per_buffer + pixels_per_word - 1) / pixels_per_word;
    }
    // One row of the widest 16-bit display exceeds 128 words: such a row
    // still fits here, as the plan above never asks for more than one row
    // per sub-rectangle when rows are long.
    uint32_t stack_words = buffer_size > DISPLAYIO_SUBRECTANGLE_WORDS ? buffer_size : DISPLAYIO_SUBRECTANGLE_WORDS;
    uint32_t buffer[stack_words];
    // One bit per pixel; the extra word covers the remainder, so 200 pixels get 7 words.
    uint32_t mask_length = (pixels_per_buffer / 32) + 1;
    uint32_t mask[mask_length];
    for (uint16_t j = 0; j < subrectangles; j++) {
        displayio_area_t subrect = {
            clipped.x1,
            (int16_t)(clipped.y1 + rows_per_buffer * j),
            clipped.x2,
            (int16_t)(clipped.y1 + rows_per_buffer * (j + 1)),
            NULL,
        };
        // The last strip may be shorter: for y 10..15 in steps of 2, the third strip 14..16 is cut
        // to 14..15.
        if (subrect.y2 > clipped.y2) {
            subrect.y2 = clipped.y2;
        }
        uint32_t subrect_pixels = displayio_area_size(&subrect);
        size_t n_bytes = depth < 8 ? subrect_pixels / (8 / depth) : subrect_pixels * (depth / 8);
        // Cleared for each strip, because the arrays are reused and would carry over the previous
        // strip's pixels and mask bits.
        memset(buffer, 0, stack_words * sizeof(uint32_t));
        memset(mask, 0, mask_length * sizeof(uint32_t));
        // The result is ignored: a strip is emitted even if nothing covers it, and pixels left
        // unwritten stay zero.
        displayio_display_core_fill_area(self, &subrect, mask, buffer);
        // The buffer is on this function's stack and is reused, so emit must finish with it before
        // returning. False drops the remaining strips, and the caller isn't told.
        if (!emit(ctx, &subrect, (const uint8_t *)buffer, n_bytes)) {
            return;
        }
    }
}
