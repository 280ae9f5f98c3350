// Groups: the inner nodes of the scene graph.  Members are tile grids,
// groups and shapes that speak the drawing protocol.

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/draw_protocol.h"
#include "py/runtime.h"
#include "py/objlist.h"

// Returns NULL for anything that does not speak the drawing protocol. The walks below ask this
// first, then try tile grid, then group, so a protocol object is handled as one before its native
// type is looked at.
const draw_protocol_t *displayio_get_draw_protocol(px_obj_t obj) {
    if (!px_obj_is_obj(obj)) {
        return NULL;
    }
    const px_obj_type_t *type = px_obj_get_type(obj);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return NULL;
    }
    const draw_protocol_t *p = (const draw_protocol_t *)PX_OBJ_TYPE_GET_SLOT(type, protocol);
    // The slot can hold some other protocol, so the name is checked before the pointer is used as
    // a drawing protocol.
    if (p == NULL || p->name != PX_QSTR_protocol_draw) {
        return NULL;
    }
    return p;
}

// Accepts subclasses too by casting to the native base, and gives NULL when the object is not a
// group.
displayio_group_t *displayio_group_native(px_obj_t obj) {
    px_obj_t native = px_obj_cast_to_native_base(obj, &displayio_group_type);
    return native == PX_OBJ_NULL ? NULL : (displayio_group_t *)PX_OBJ_TO_PTR(native);
}

static displayio_tilegrid_t *tilegrid_native(px_obj_t obj) {
    px_obj_t native = px_obj_cast_to_native_base(obj, &displayio_tilegrid_type);
    return native == PX_OBJ_NULL ? NULL : (displayio_tilegrid_t *)PX_OBJ_TO_PTR(native);
}

static void check_writable(displayio_group_t *self) {
    if (self->readonly) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Read-only"));
    }
}

// Takes over the given list as the member list without running add_layer on its items. scale must
// be at least 1, because later moves and rescales divide by it.
void displayio_group_construct(displayio_group_t *self, px_obj_list_t *members, uint32_t scale, int16_t x, int16_t y) {
    self->members = members;
    self->x = x;
    self->y = y;
    self->scale = (uint16_t)scale;
    self->item_removed = false;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->readonly = false;
    self->dirty_area = {};
    self->absolute_transform = null_transform;
}

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y) {
    px_obj_list_t *members = (px_obj_list_t *)PX_OBJ_TO_PTR(px_obj_new_list(0, NULL));
    displayio_group_construct(self, members, scale, x, y);
}

// Passes a change in effective visibility to the direct members; child groups carry it further
// down. Protocol layers are only marked dirty and get no hidden flag, since fill_area of a hidden
// group skips them anyway.
static void tell_members_hidden(displayio_group_t *self, bool hidden) {
    for (size_t i = 0; i < self->members->len; i++) {
        px_obj_t layer = self->members->items[i];
        const draw_protocol_t *p = displayio_get_draw_protocol(layer);
        if (p != NULL) {
            p->draw_protocol_impl->draw_set_dirty(p->draw_get_protocol_self(layer));
            continue;
        }
        displayio_tilegrid_t *grid = tilegrid_native(layer);
        if (grid != NULL) {
            displayio_tilegrid_set_hidden_by_parent(grid, hidden);
            continue;
        }
        displayio_group_t *group = displayio_group_native(layer);
        if (group != NULL) {
            displayio_group_set_hidden_by_parent(group, hidden);
        }
    }
}

bool common_hal_displayio_group_get_hidden(displayio_group_t *self) {
    return self->hidden;
}

void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    check_writable(self);
    if (self->hidden == hidden) {
        return;
    }
    self->hidden = hidden;
    // The members are already hidden through the parent, so this group's own flag changes nothing
    // for them yet.
    if (self->hidden_by_parent) {
        return;
    }
    tell_members_hidden(self, hidden);
}

// Counterpart of set_hidden for the parent's state. A group counts as hidden if either flag is
// set, and members are told only when that combined state changes: showing the parent of a group
// that is itself hidden stops here. It does not check readonly, as the change comes from above.
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    self->hidden_by_parent = hidden;
    if (self->hidden) {
        return;
    }
    tell_members_hidden(self, hidden);
}

// Hands the current absolute transform to every member. It must run after each change to that
// transform, as the members derive their own positions from it.
static void update_member_transforms(displayio_group_t *self) {
    for (size_t i = 0; i < self->members->len; i++) {
        px_obj_t layer = self->members->items[i];
        const draw_protocol_t *p = displayio_get_draw_protocol(layer);
        if (p != NULL) {
            p->draw_protocol_impl->draw_update_transform(p->draw_get_protocol_self(layer), &self->absolute_transform);
            continue;
        }
        displayio_tilegrid_t *grid = tilegrid_native(layer);
        if (grid != NULL) {
            displayio_tilegrid_update_transform(grid, &self->absolute_transform);
            continue;
        }
        displayio_group_t *group = displayio_group_native(layer);
        if (group != NULL) {
            displayio_group_update_transform(group, &self->absolute_transform);
        }
    }
}

// Products of nested scales (each up to 32767) saturate instead of wrapping
// into a step of the wrong sign or size.
static int16_t sat16(int32_t v) {
    return (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
}

// Recomputes the absolute transform from the parent's and passes it down the tree. NULL means
// detached: only in_group is cleared, while the old transform and the members stay as they are
// until the next attachment.
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent) {
    self->in_group = parent != NULL;
    if (parent != NULL) {
        displayio_buffer_transform_t *t = &self->absolute_transform;
        // The group's position is measured in parent steps. With parent x 10 and dx 2, a group at
        // x 5 with scale 3 lands at 20 and hands its members a dx of 6. When the parent is
        // transposed, x and y trade places.
        t->x = (uint16_t)(parent->x + (parent->transpose_xy ? self->y : self->x) * parent->dx);
        t->y = (uint16_t)(parent->y + (parent->transpose_xy ? self->x : self->y) * parent->dy);
        t->dx = sat16((int32_t)parent->dx * self->scale);
        t->dy = sat16((int32_t)parent->dy * self->scale);
        t->scale = (uint16_t)sat16((int32_t)parent->scale * self->scale);
        t->width = parent->width;
        t->height = parent->height;
        t->transpose_xy = parent->transpose_xy;
        t->mirror_x = parent->mirror_x;
        t->mirror_y = parent->mirror_y;
        update_member_transforms(self);
    }
}

uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) {
    return self->scale;
}

// Only the steps and the scale change; the group's own origin depends on the parent's steps, so x
// and y stay put.
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    check_writable(self);
    if (self->scale == scale) {
        return;
    }
    displayio_buffer_transform_t *t = &self->absolute_transform;
    uint16_t old = self->scale;
    // Dividing by the old scale recovers the parent's share: an absolute scale of 6 with old scale
    // 2 means 3 from above, so a new scale of 5 gives 15.
    t->scale = (uint16_t)sat16((int32_t)(t->scale / old) * (int32_t)scale);
    t->dx = sat16((int32_t)(t->dx / old) * (int32_t)scale);
    t->dy = sat16((int32_t)(t->dy / old) * (int32_t)scale);
    self->scale = (uint16_t)scale;
    update_member_transforms(self);
}

int16_t common_hal_displayio_group_get_x(displayio_group_t *self) {
    return self->x;
}

void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x) {
    check_writable(self);
    if (self->x == x) {
        return;
    }
    displayio_buffer_transform_t *t = &self->absolute_transform;
    // Old minus new, which is why it is subtracted below.
    int32_t d = (int32_t)(self->x - x);
    if (t->transpose_xy) {
        t->y = (uint16_t)(t->y - d * (t->dy / (int32_t)self->scale));
    } else {
        // Shifts the origin without needing the parent: dx divided by this group's scale is the
        // parent's step. Moving x from 5 to 8 with dx 6 and scale 3 gives d = -3 and a step of 2,
        // so the origin moves by +6.
        t->x = (uint16_t)(t->x - d * (t->dx / (int32_t)self->scale));
    }
    self->x = x;
    update_member_transforms(self);
}

int16_t common_hal_displayio_group_get_y(displayio_group_t *self) {
    return self->y;
}

void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y) {
    check_writable(self);
    if (self->y == y) {
        return;
    }
    displayio_buffer_transform_t *t = &self->absolute_transform;
    int32_t d = (int32_t)(self->y - y);
    // The transposed case matches displayio_group_update_transform, where a group's y feeds the
    // absolute x.
    if (t->transpose_xy) {
        t->x = (uint16_t)(t->x - d * (t->dx / (int32_t)self->scale));
    } else {
        t->y = (uint16_t)(t->y - d * (t->dy / (int32_t)self->scale));
    }
    self->y = y;
    update_member_transforms(self);
}

// True when `target` is `group` or lies anywhere beneath it.
static bool group_contains(displayio_group_t *group, displayio_group_t *target) {
    if (group == target) {
        return true;
    }
    for (size_t i = 0; i < group->members->len; i++) {
        displayio_group_t *child = displayio_group_native(group->members->items[i]);
        if (child != NULL && group_contains(child, target)) {
            return true;
        }
    }
    return false;
}

// Checks a layer and attaches it to this group's transform and visibility, but does not store it
// in the member list; the callers do that. Each rejection raises, so on an invalid layer the list
// is still untouched.
static void add_layer(displayio_group_t *self, px_obj_t layer) {
    check_writable(self);
    const draw_protocol_t *p = displayio_get_draw_protocol(layer);
    if (p != NULL) {
        px_obj_t native = p->draw_get_protocol_self(layer);
        // This call claims the layer and reports in one step whether it was already claimed, so a
        // layer cannot sit in two groups.
        if (p->draw_protocol_impl->draw_set_in_group(native, true)) {
            px_raise_ValueError(PX_ERROR_TEXT("Layer already in a group"));
        }
        p->draw_protocol_impl->draw_update_transform(native, &self->absolute_transform);
        return;
    }
    displayio_tilegrid_t *grid = tilegrid_native(layer);
    if (grid != NULL) {
        if (grid->in_group) {
            px_raise_ValueError(PX_ERROR_TEXT("Layer already in a group"));
        }
        displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        // A layer added to a hidden group has to start out hidden, whichever of the two flags
        // hides the group.
        displayio_tilegrid_set_hidden_by_parent(grid, self->hidden || self->hidden_by_parent);
        return;
    }
    displayio_group_t *group = displayio_group_native(layer);
    if (group != NULL) {
        if (group->in_group) {
            px_raise_ValueError(PX_ERROR_TEXT("Layer already in a group"));
        }
        // A group inside itself would make every walk of the tree endless.
        if (group_contains(group, self)) {
            px_raise_ValueError(PX_ERROR_TEXT("Group cannot contain itself"));
        }
        // Passing a transform also sets in_group, which blocks a second insertion elsewhere.
        displayio_group_update_transform(group, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(group, self->hidden || self->hidden_by_parent);
        return;
    }
    px_raise_ValueError(PX_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Detaches the layer and remembers the area it covered, so the next refresh can repaint what lay
// behind it. The list itself is not changed, and index must be valid, as it is not checked here.
static void remove_layer(displayio_group_t *self, size_t index) {
    check_writable(self);
    px_obj_t layer = self->members->items[index];
    displayio_area_t layer_area;
    bool rendered = false;
    const draw_protocol_t *p = displayio_get_draw_protocol(layer);
    if (p != NULL) {
        px_obj_t native = p->draw_get_protocol_self(layer);
        rendered = p->draw_protocol_impl->draw_get_dirty_area(native, &layer_area);
        p->draw_protocol_impl->draw_update_transform(native, NULL);
        p->draw_protocol_impl->draw_set_in_group(native, false);
    } else if (displayio_tilegrid_t *grid = tilegrid_native(layer)) {
        rendered = displayio_tilegrid_get_previous_area(grid, &layer_area);
        displayio_tilegrid_update_transform(grid, NULL);
    } else if (displayio_group_t *group = displayio_group_native(layer)) {
        rendered = displayio_group_get_previous_area(group, &layer_area);
        displayio_group_update_transform(group, NULL);
    }
    // The layer reported no area, so there is nothing to repaint.
    if (!rendered) {
        return;
    }
    // Several removals can happen before one refresh. The first sets dirty_area and later ones
    // widen it; without item_removed its content is stale and must not be merged.
    if (self->item_removed) {
        displayio_area_union(&self->dirty_area, &layer_area, &self->dirty_area);
    } else {
        displayio_area_copy(&layer_area, &self->dirty_area);
    }
    self->item_removed = true;
}

// Attaches the layer before touching the list, so a rejected layer leaves the members as they
// were. An index at or past the end appends.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, px_obj_t layer) {
    add_layer(self, layer);
    px_obj_list_append(PX_OBJ_FROM_PTR(self->members), layer);
    px_obj_list_t *list = self->members;
    // The append has already grown the list, so the items from index on move up one place and
    // overwrite the appended copy. Inserting at 1 into three members makes the length 4 and moves
    // two items.
    if (index < list->len - 1) {
        memmove(&list->items[index + 1], &list->items[index], (list->len - 1 - index) * sizeof(px_obj_t));
        list->items[index] = layer;
    }
}

void common_hal_displayio_group_append(displayio_group_t *self, px_obj_t layer) {
    common_hal_displayio_group_insert(self, self->members->len, layer);
}

size_t common_hal_displayio_group_get_len(displayio_group_t *self) {
    return self->members->len;
}

// remove_layer has to come first, as it reads the layer from the list by this index.
px_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    remove_layer(self, index);
    return px_obj_list_pop(PX_OBJ_FROM_PTR(self->members), PX_OBJ_NEW_SMALL_INT(index));
}

// Compares by object identity, not equality, and returns -1 when the layer is absent.
px_int_t common_hal_displayio_group_index(displayio_group_t *self, px_obj_t layer) {
    for (size_t i = 0; i < self->members->len; i++) {
        if (self->members->items[i] == layer) {
            return (px_int_t)i;
        }
    }
    return -1;
}

px_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) {
    return self->members->items[index];
}

// The new layer is attached before the old one is removed, so if it is refused the old one stays
// in place. A group that is already a member, even at this index, is refused as well.
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, px_obj_t layer) {
    add_layer(self, layer);
    remove_layer(self, index);
    self->members->items[index] = layer;
}

// Returns true as soon as a member reports the area completely filled, which spares the layers
// underneath. A false result means pixels may still be open, and a hidden group returns it without
// drawing.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    if (self->hidden || self->hidden_by_parent) {
        return false;
    }
    // Topmost first: lower layers fill only what is still open.
    for (int32_t i = (int32_t)self->members->len - 1; i >= 0; i--) {
        px_obj_t layer = self->members->items[i];
        const draw_protocol_t *p = displayio_get_draw_protocol(layer);
        if (p != NULL) {
            if (p->draw_protocol_impl->draw_fill_area(p->draw_get_protocol_self(layer), colorspace, area, mask, buffer)) {
                return true;
            }
        } else if (displayio_tilegrid_t *grid = tilegrid_native(layer)) {
            if (displayio_tilegrid_fill_area(grid, colorspace, area, mask, buffer)) {
                return true;
            }
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            if (displayio_group_fill_area(group, colorspace, area, mask, buffer)) {
                return true;
            }
        }
    }
    return false;
}

// Joins the areas of all members, plus the area left by removed ones, into out. When there is none
// it returns false and leaves out unwritten.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out) {
    bool first = true;
    for (size_t i = 0; i < self->members->len; i++) {
        px_obj_t layer = self->members->items[i];
        displayio_area_t a;
        bool got = false;
        const draw_protocol_t *p = displayio_get_draw_protocol(layer);
        if (p != NULL) {
            got = p->draw_protocol_impl->draw_get_dirty_area(p->draw_get_protocol_self(layer), &a);
        } else if (displayio_tilegrid_t *grid = tilegrid_native(layer)) {
            got = displayio_tilegrid_get_previous_area(grid, &a);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            got = displayio_group_get_previous_area(group, &a);
        }
        if (!got) {
            continue;
        }
        if (first) {
            displayio_area_copy(&a, out);
            first = false;
        } else {
            displayio_area_union(out, &a, out);
        }
    }
    // A removed layer is no longer in the list, yet its old place still counts as covered until
    // the refresh finishes.
    if (self->item_removed) {
        if (first) {
            displayio_area_copy(&self->dirty_area, out);
            first = false;
        } else {
            displayio_area_union(out, &self->dirty_area, out);
        }
    }
    return !first;
}

// Builds a linked list of areas to redraw by putting new entries in front of tail and returning
// the new head. With nothing to redraw, tail comes back unchanged.
const displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, const displayio_area_t *tail) {
    if (self->item_removed) {
        // The list links this group's own dirty_area instead of a copy, so it must stay unchanged
        // until the list has been used.
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    for (int32_t i = (int32_t)self->members->len - 1; i >= 0; i--) {
        px_obj_t layer = self->members->items[i];
        const draw_protocol_t *p = displayio_get_draw_protocol(layer);
        if (p != NULL) {
            tail = p->draw_protocol_impl->draw_get_refresh_areas(p->draw_get_protocol_self(layer), tail);
        } else if (displayio_tilegrid_t *grid = tilegrid_native(layer)) {
            if (!grid->rendered_hidden) {
                tail = displayio_tilegrid_get_refresh_areas(grid, tail);
            }
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            tail = displayio_group_get_refresh_areas(group, tail);
        }
    }
    return tail;
}

// Ends a refresh for the whole subtree. Call it only after the areas have been drawn, because
// clearing item_removed gives up the area of the removed layers.
void displayio_group_finish_refresh(displayio_group_t *self) {
    self->item_removed = false;
    for (int32_t i = (int32_t)self->members->len - 1; i >= 0; i--) {
        px_obj_t layer = self->members->items[i];
        const draw_protocol_t *p = displayio_get_draw_protocol(layer);
        if (p != NULL) {
            p->draw_protocol_impl->draw_finish_refresh(p->draw_get_protocol_self(layer));
        } else if (displayio_tilegrid_t *grid = tilegrid_native(layer)) {
            displayio_tilegrid_finish_refresh(grid);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            displayio_group_finish_refresh(group);
        }
    }
}

// Makes the group the top of a tree, unless it already has a parent or is a root. A non-NULL
// transform sets in_group, so a root cannot also be added to another group.
bool displayio_group_take_as_root(displayio_group_t *self, const displayio_buffer_transform_t *transform) {
    if (self->in_group) {
        return false;
    }
    displayio_group_update_transform(self, transform);
    return true;
}

// Only the flag is cleared: the members stay attached and the transform keeps its last values
// until the group is placed again.
void displayio_group_release_root(displayio_group_t *self) {
    self->in_group = false;
}
