// Rectangles with exclusive far edges, chained into refresh lists.
#pragma once

#include <cstdint>
#include <cstdbool>

typedef struct _displayio_area_t displayio_area_t;
struct _displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;  // exclusive
    int16_t y2;  // exclusive
    const displayio_area_t *next;  // next area of a refresh list, or none
};

// Where a node's local coordinates land on the display.
typedef struct {
    uint16_t x;
    uint16_t y;
    // Wider than a byte: group scales up to 32767 multiply into these.
    int16_t dx;
    int16_t dy;
    uint16_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
} displayio_buffer_transform_t;

extern const displayio_buffer_transform_t null_transform;

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
bool displayio_area_empty(const displayio_area_t *a);
void displayio_area_canon(displayio_area_t *a);
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap);
uint16_t displayio_area_width(const displayio_area_t *a);
uint16_t displayio_area_height(const displayio_area_t *a);
uint32_t displayio_area_size(const displayio_area_t *a);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
    const displayio_area_t *sub, const displayio_area_t *whole, displayio_area_t *transformed);
