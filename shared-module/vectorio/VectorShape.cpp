// The drawing half of a vector shape: position, shader, change tracking and
// the per-pixel fill.  Membership is asked of the geometry (circle,
// rectangle, polygon) through its get_pixel function.

#include "shared-module/vectorio/VectorShape.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/fill.h"
#include "py/runtime.h"

static const displayio_buffer_transform_t *transform_of(vectorio_vector_shape_t *self) {
    return self->absolute_transform != NULL ? self->absolute_transform : &null_transform;
}

// The shape's area in display coordinates: one display pixel per shape unit.
static void get_display_area(vectorio_vector_shape_t *self, displayio_area_t *out) {
    // Must stay the exact counterpart of to_shape, since fill_area visits just the pixels of this
    // area. The geometry's bounds are mirrored along each axis with a negative step, swapped if
    // the transform transposes, then moved to the shape's position.
    const displayio_buffer_transform_t *t = transform_of(self);
    displayio_area_t a;
    self->ishape.get_area(self->ishape.shape, &a);
    int32_t ox, oy;
    // When transposed, the shape's y runs along display x, so dx governs self->y and the y bounds,
    // and dy governs self->x and the x bounds, before the two axes are exchanged.
    if (t->transpose_xy) {
        ox = t->x + t->dx * self->y;
        if (t->dx < 1) {
            int16_t e1 = a.y1, e2 = a.y2;
            a.y1 = (int16_t)(1 - e1);
            a.y2 = (int16_t)(1 - e2);
            ox -= 1;
        }
        oy = t->y + t->dy * self->x;
        if (t->dy < 1) {
            int16_t e1 = a.x1, e2 = a.x2;
            a.x1 = (int16_t)(1 - e1);
            a.x2 = (int16_t)(1 - e2);
            oy -= 1;
        }
        int16_t x1 = a.x1, x2 = a.x2;
        a.x1 = a.y1;
        a.x2 = a.y2;
        a.y1 = x1;
        a.y2 = x2;
    } else {
        ox = t->x + t->dx * self->x;
        // Mirrors a half-open span: bounds 0 and 10 become 1 and -9, displayio_area_canon puts
        // them in order, and the extra -1 in the offset makes them -10 to 0. That is still ten
        // pixels, the same ones to_shape maps back to 0 to 9.
        if (t->dx < 1) {
            int16_t e1 = a.x1, e2 = a.x2;
            a.x1 = (int16_t)(1 - e1);
            a.x2 = (int16_t)(1 - e2);
            ox -= 1;
        }
        oy = t->y + t->dy * self->y;
        if (t->dy < 1) {
            int16_t e1 = a.y1, e2 = a.y2;
            a.y1 = (int16_t)(1 - e1);
            a.y2 = (int16_t)(1 - e2);
            oy -= 1;
        }
    }
    displayio_area_canon(&a);
    displayio_area_shift(&a, (int16_t)ox, (int16_t)oy);
    displayio_area_copy(&a, out);
    out->next = NULL;
}

// Display coordinates to shape coordinates (16-bit arithmetic).
static void to_shape(vectorio_vector_shape_t *self, int16_t x, int16_t y, int16_t *lx, int16_t *ly) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int16_t a, b;
    if (!t->transpose_xy) {
        a = (int16_t)(x - t->x - self->x * t->dx);
        b = (int16_t)(y - t->y - self->y * t->dy);
        // On a mirrored axis ~a equals -a - 1, so pixel -1 is shape column 0 and pixel -10 is
        // column 9, in step with the bounds from get_display_area. A plain negation would be off
        // by one.
        if (t->dx <= 0) {
            a = (int16_t)~a;
        }
        if (t->dy <= 0) {
            b = (int16_t)~b;
        }
    } else {
        a = (int16_t)(y - t->y - self->x * t->dy);
        b = (int16_t)(x - t->x - self->y * t->dx);
        if (t->dy <= 0) {
            a = (int16_t)~a;
        }
        if (t->dx <= 0) {
            b = (int16_t)~b;
        }
    }
    *lx = a;
    *ly = b;
}

// The geometry, position and transform must be set before get_display_area reads them at the end.
// The shape starts dirty so that its first refresh draws it.
void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
    px_obj_t pixel_shader, int32_t x, int32_t y) {
    self->ishape = ishape;
    self->pixel_shader = pixel_shader;
    self->x = (int16_t)x;
    self->y = (int16_t)y;
    self->absolute_transform = &null_transform;
    self->hidden = false;
    self->in_group = false;
    self->ephemeral_dirty_area = {};
    self->current_area_dirty = true;
    get_display_area(self, &self->current_area);
}

bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y) {
    int16_t lx, ly;
    to_shape(self, x, y, &lx, &ly);
    return self->ishape.get_pixel(self->ishape.shape, lx, ly) != 0;
}

// Has to follow a change of look, place or geometry. If the display area changed, the old one is
// added to ephemeral_dirty_area so that what it covered gets redrawn. Moves add up between
// refreshes: an unmirrored shape 10 wide going from x 0 to 5 to 20 leaves 0 to 15 to clean up and
// 20 to 30 to draw.
void common_hal_vectorio_vector_shape_set_dirty(px_obj_t self_in) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    displayio_area_t area;
    get_display_area(self, &area);
    if (!displayio_area_equal(&area, &self->current_area)) {
        displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&area, &self->current_area);
    }
    self->current_area_dirty = true;
}

void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    self->x = x;
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(self));
}

void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->y = y;
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(self));
}

void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    // The areas are kept while hidden: fill_area then draws nothing, and the refresh lets what
    // lies beneath show again.
    self->hidden = hidden;
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(self));
}

void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, px_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    common_hal_vectorio_vector_shape_set_dirty(PX_OBJ_FROM_PTR(self));
}

// Paints the shape's part of area into buffer and returns true only if all of area ends up
// covered, by this shape or by pixels painted before it. mask has one bit per pixel of area, set
// once that pixel is painted.
bool vectorio_vector_shape_fill_area(px_obj_t self_in, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    displayio_area_t overlap;
    if (self->hidden || !displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    bool full = displayio_area_equal(area, &overlap);
    uint16_t w = displayio_area_width(area);
    displayio_input_pixel_t in = {};
    displayio_output_pixel_t out;
    for (int16_t y = overlap.y1; y < overlap.y2; y++) {
        for (int16_t x = overlap.x1; x < overlap.x2; x++) {
            // Counted from area's corner, row by row: with area at (10, 20) and 40 wide, pixel
            // (15, 21) has offset 1 * 40 + 5 = 45, which is bit 13 of mask word 1.
            uint32_t offset = (uint32_t)(y - area->y1) * w + (uint32_t)(x - area->x1);
            if (mask[offset / 32] & (1u << (offset % 32))) {
                continue;
            }
            int16_t lx, ly;
            to_shape(self, x, y, &lx, &ly);
            uint32_t p = self->ishape.get_pixel(self->ishape.shape, lx, ly);
            if (p == 0) {
                full = false;
                continue;
            }
            // get_pixel reserves 0 for outside, so shader index 0 arrives as 1 and is shifted back
            // here.
            in.pixel = p - 1;
            in.x = (uint16_t)x;
            in.y = (uint16_t)y;
            in.tile_x = (uint16_t)lx;
            in.tile_y = (uint16_t)ly;
            out.pixel = 0;
            out.opaque = true;
            // When the shader yields no pixel the mask bit stays clear, leaving the spot open to
            // whatever is painted later.
            if (!displayio_shade_pixel(self->pixel_shader, colorspace, &in, &out)) {
                full = false;
                continue;
            }
            mask[offset / 32] |= 1u << (offset % 32);
            // Depth 24 stores three bytes as for tile grids: a shape that set its
            // mask bits but stored nothing would leave a black hole.
            displayio_store_pixel(colorspace, buffer, offset, w, out.pixel, true);
        }
    }
    return full;
}

bool vectorio_vector_shape_get_dirty_area(px_obj_t self_in, displayio_area_t *out_area) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out_area);
    return true;
}

void vectorio_vector_shape_update_transform(px_obj_t self_in, const displayio_buffer_transform_t *group_transform) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    // Only the pointer is kept, so the transform must live as long as the shape uses it.
    // current_area is derived from it, which is why set_dirty recomputes the area straight away.
    self->absolute_transform = group_transform != NULL ? group_transform : &null_transform;
    common_hal_vectorio_vector_shape_set_dirty(self_in);
}

bool vectorio_vector_shape_set_in_group(px_obj_t self_in, bool in_group) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    // The previous state is returned so the caller can tell whether the shape was already in a
    // group.
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}

static bool shader_needs_refresh(px_obj_t shader) {
    return px_obj_is_type(shader, &displayio_palette_type) &&
           displayio_palette_needs_refresh((displayio_palette_t *)PX_OBJ_TO_PTR(shader));
}

// Puts the shape's changed areas in front of the list at tail and returns the new head. The nodes
// are the shape's own fields, so the links hold only until finish_refresh clears them.
const displayio_area_t *vectorio_vector_shape_get_refresh_areas(px_obj_t self_in, const displayio_area_t *tail) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    if (!self->current_area_dirty && !shader_needs_refresh(self->pixel_shader)) {
        if (!displayio_area_empty(&self->ephemeral_dirty_area)) {
            self->ephemeral_dirty_area.next = tail;
            return &self->ephemeral_dirty_area;
        }
        return tail;
    }
    if (displayio_area_empty(&self->ephemeral_dirty_area)) {
        // A palette change alone is recorded as dirty here, so finish_refresh does its cleanup
        // even if the palette no longer reports a change by then.
        self->current_area_dirty = true;
        self->current_area.next = tail;
        return &self->current_area;
    }
    displayio_area_t overlap, u;
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &u);
    bool overlaps = displayio_area_compute_overlap(&self->ephemeral_dirty_area, &self->current_area, &overlap);
    int32_t se = (int32_t)displayio_area_size(&self->ephemeral_dirty_area);
    int32_t sc = (int32_t)displayio_area_size(&self->current_area);
    // waste counts the pixels of the union that lie in neither area. Two 10 by 10 areas at x 0 and
    // 5 give 150 + 50 - 200 = 0, so their union is sent once. At x 0 and 30 it is 400 - 200 = 200,
    // more than the smaller area's 100, so they are sent separately.
    int32_t waste = (int32_t)displayio_area_size(&u) + (overlaps ? (int32_t)displayio_area_size(&overlap) : 0) - se - sc;
    if ((se < sc ? se : sc) < waste) {
        self->current_area.next = tail;
        self->ephemeral_dirty_area.next = &self->current_area;
        return &self->ephemeral_dirty_area;
    }
    displayio_area_copy(&u, &self->ephemeral_dirty_area);
    self->ephemeral_dirty_area.next = tail;
    return &self->ephemeral_dirty_area;
}

void vectorio_vector_shape_finish_refresh(px_obj_t self_in) {
    vectorio_vector_shape_t *self = (vectorio_vector_shape_t *)PX_OBJ_TO_PTR(self_in);
    if (!self->current_area_dirty && displayio_area_empty(&self->ephemeral_dirty_area) &&
        !shader_needs_refresh(self->pixel_shader)) {
        return;
    }
    self->ephemeral_dirty_area.x1 = self->ephemeral_dirty_area.x2 = 0;
    self->ephemeral_dirty_area.y1 = self->ephemeral_dirty_area.y2 = 0;
    self->ephemeral_dirty_area.next = NULL;
    self->current_area_dirty = false;
    self->current_area.next = NULL;
    if (px_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh((displayio_palette_t *)PX_OBJ_TO_PTR(self->pixel_shader));
    }
}

// Filled by position, so the order must match the fields of draw_protocol_impl_t.
const draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl = {
    vectorio_vector_shape_fill_area,
    vectorio_vector_shape_get_dirty_area,
    vectorio_vector_shape_update_transform,
    vectorio_vector_shape_finish_refresh,
    vectorio_vector_shape_get_refresh_areas,
    common_hal_vectorio_vector_shape_set_dirty,
    vectorio_vector_shape_set_in_group,
};

PX_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, PX_QSTR_VectorShape, PX_TYPE_FLAG_NONE);
