// Rectangle arithmetic shared by the whole display stack.

#include "shared-module/displayio/area.h"

// The identity: no offset, steps of +1, scale 1, no mirror or transpose. Width and height are
// zero, so code that starts from a copy must fill them in.
const displayio_buffer_transform_t null_transform = {
    0, 0, 1, 1, 1, 0, 0, false, false, false,
};

// Leaves next alone, so the destination keeps its place in a refresh list.
void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy) {
    area->x1 += dx;
    area->y1 += dy;
    area->x2 += dx;
    area->y2 += dy;
}

// Only equal edges count as empty. A rectangle with swapped corners is reported as non-empty, so
// put it through displayio_area_canon first.
bool displayio_area_empty(const displayio_area_t *a) {
    return a->x1 == a->x2 || a->y1 == a->y2;
}

void displayio_area_canon(displayio_area_t *a) {
    if (a->x1 > a->x2) {
        int16_t t = a->x1;
        a->x1 = a->x2;
        a->x2 = t;
    }
    if (a->y1 > a->y2) {
        int16_t t = a->y1;
        a->y1 = a->y2;
        a->y2 = t;
    }
}

// Empty inputs are skipped because their corners would stretch the result: {0,0,0,0} joined with
// {10,10,20,20} must stay {10,10,20,20}. The output may be the same object as either input.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    u->x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    u->y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    u->x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    u->y2 = a->y2 > b->y2 ? a->y2 : b->y2;
}

bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap) {
    overlap->x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    overlap->x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    // Far edges are exclusive, so 0..10 and 10..20 only touch and give no overlap. On false, the
    // output is partly written and must not be used.
    if (overlap->x1 >= overlap->x2) {
        return false;
    }
    overlap->y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    overlap->y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    if (overlap->y1 >= overlap->y2) {
        return false;
    }
    return true;
}

uint16_t displayio_area_width(const displayio_area_t *a) {
    return (uint16_t)(a->x2 - a->x1);
}

uint16_t displayio_area_height(const displayio_area_t *a) {
    return (uint16_t)(a->y2 - a->y1);
}

uint32_t displayio_area_size(const displayio_area_t *a) {
    // The cast widens before multiplying; two uint16_t values would otherwise multiply as int and
    // could overflow.
    return (uint32_t)displayio_area_width(a) * displayio_area_height(a);
}

bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}

// Where `sub` (inside `whole`) lands when `whole` is mirrored and then
// transposed about its own origin.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
    const displayio_area_t *sub, const displayio_area_t *whole, displayio_area_t *transformed) {
    // With whole 0..100, sub 10..30 mirrors to 70..90. The output must not be the same object as
    // sub, whose x1 is still read after the output's x1 is written.
    if (mirror_x) {
        transformed->x1 = whole->x1 + (whole->x2 - sub->x2);
        transformed->x2 = whole->x2 - (sub->x1 - whole->x1);
    } else {
        transformed->x1 = sub->x1;
        transformed->x2 = sub->x2;
    }
    if (mirror_y) {
        transformed->y1 = whole->y1 + (whole->y2 - sub->y2);
        transformed->y2 = whole->y2 - (sub->y1 - whole->y1);
    } else {
        transformed->y1 = sub->y1;
        transformed->y2 = sub->y2;
    }
    // Both y edges are saved first, because the new y values replace them before the new x values
    // are computed.
    if (transpose_xy) {
        int16_t y1 = transformed->y1;
        int16_t y2 = transformed->y2;
        transformed->y1 = whole->y1 + (transformed->x1 - whole->x1);
        transformed->y2 = whole->y1 + (transformed->x2 - whole->x1);
        transformed->x2 = whole->x1 + (y2 - whole->y1);
        transformed->x1 = whole->x1 + (y1 - whole->y1);
    }
}
