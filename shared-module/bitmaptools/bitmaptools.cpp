// Whole-image pixel operations on bitmaps: fills, lines, copies, rotation
// with scaling, blending and dithering.  Pixels outside a bitmap are read as
// 0 and writes outside it are dropped, so every loop may run off the edges.

#include "shared-module/bitmaptools/bitmaptools.h"
#include "shared-module/displayio/colorspace.h"
#include "py/runtime.h"
#include "py/stream.h"

#include <cmath>

// 512 words: rows up to 2 KB stay on the native stack; longer ones (a wide
// bitmap could otherwise overflow the stack) use the heap.
#define STACK_ROW_WORDS (512)

// Adds a box to the dirty area, with x2 and y2 excluded. The clamp works on 32-bit values because
// narrowing first would wrap: on a bitmap 100 wide, x2 = 40000 becomes 100 here rather than a
// negative int16_t.
static void mark(displayio_bitmap_t *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    auto c = [](int32_t v, int32_t hi) { return (int16_t)(v < 0 ? 0 : v > hi ? hi : v); };
    displayio_area_t a = {c(x1, b->width), c(y1, b->height), c(x2, b->width), c(y2, b->height), NULL};
    displayio_bitmap_set_dirty_area(b, &a);
}

static inline uint32_t get(displayio_bitmap_t *b, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) {
        return 0;
    }
    return displayio_bitmap_read_unchecked(b, (int16_t)x, (int16_t)y);
}

// Like get(), tests the coordinates at 32 bits, since a sum such as x + b in the circle code may
// not fit an int16_t. Marks nothing dirty, so whoever calls put() also has to call mark().
static inline void put(displayio_bitmap_t *b, int32_t x, int32_t y, uint32_t v) {
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) {
        return;
    }
    displayio_bitmap_write_unchecked(b, (int16_t)x, (int16_t)y, v);
}

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *dest, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t value) {
    displayio_bitmap_check_writable(dest);
    displayio_area_t a = {x1, y1, x2, y2, NULL};
    displayio_area_canon(&a);
    displayio_area_t whole = {0, 0, (int16_t)dest->width, (int16_t)dest->height, NULL};
    displayio_area_t o;
    // Without overlap nothing is written and the dirty area stays as it was. Otherwise o lies
    // inside the bitmap, which is what permits the unchecked writes below.
    if (!displayio_area_compute_overlap(&a, &whole, &o)) {
        return;
    }
    displayio_bitmap_set_dirty_area(dest, &o);
    for (int16_t y = o.y1; y < o.y2; y++) {
        for (int16_t x = o.x1; x < o.x2; x++) {
            displayio_bitmap_write_unchecked(dest, x, y, value);
        }
    }
}

// Scan-line flood fill, 4-connected.  Each pixel is filled as its span is
// found, and a span seeds at most one entry per row above and below per run
// of replaceable pixels, so the seed stack never holds more entries than the
// bitmap has pixels.  Background tasks run per span; a pending interrupt
// ends the fill early (the VM raises it afterwards).
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *dest, int16_t x, int16_t y, uint32_t fill, uint32_t replaced) {
    displayio_bitmap_check_writable(dest);
    // INT32_MAX is a marker for "replace whatever colour the starting pixel has".
    if (replaced == INT32_MAX) {
        replaced = get(dest, x, y);
    }
    // Filling with the replaced colour has to stop here: filled pixels would still count as
    // replaceable, so spans would seed each other without end.
    if (fill == replaced || get(dest, x, y) != replaced) {
        return;
    }
    size_t cap = 64;
    size_t n = 0;
    uint32_t *stack = (uint32_t *)m_malloc_without_collect(cap * sizeof(uint32_t));
    // A seed packs x into the upper and y into the lower 16 bits, so (3, 5) is stored as
    // 0x00030005.
    stack[n++] = (uint32_t)x << 16 | (uint16_t)y;
    int32_t minx = x, maxx = x, miny = y, maxy = y;
    bool interrupted = false;
    while (n > 0) {
        uint32_t s = stack[--n];
        int32_t sx = (int32_t)(s >> 16), sy = (int32_t)(s & 0xffff);
        // Another span may have filled this pixel after the seed was pushed, so the colour is
        // tested again.
        if (get(dest, sx, sy) != replaced) {
            continue;
        }
        // Widens the seed to the whole run of replaceable pixels in its row; l and r are both
        // included.
        int32_t l = sx, r = sx;
        while (l > 0 && get(dest, l - 1, sy) == replaced) {
            l--;
        }
        while (r + 1 < dest->width && get(dest, r + 1, sy) == replaced) {
            r++;
        }
        for (int32_t i = l; i <= r; i++) {
            put(dest, i, sy, fill);
        }
        minx = l < minx ? l : minx;
        maxx = r > maxx ? r : maxx;
        miny = sy < miny ? sy : miny;
        maxy = sy > maxy ? sy : maxy;
        for (int dy = -1; dy <= 1; dy += 2) {
            int32_t ny = sy + dy;
            if (ny < 0 || ny >= dest->height) {
                continue;
            }
            // Only the first pixel of a run is pushed, as the span search finds the rest. If the
            // neighbouring row reads yes, yes, no, yes, the seeds are its first and fourth pixels.
            bool in_run = false;
            for (int32_t i = l; i <= r; i++) {
                bool rep = get(dest, i, ny) == replaced;
                if (rep && !in_run) {
                    if (n == cap) {
                        // Doubles the stack but stops at the pixel count: a 10 by 10 bitmap goes
                        // from 64 entries to 100. Should the limit not exceed the present
                        // capacity, one entry is added so that the push below still has room.
                        size_t limit = (size_t)dest->width * dest->height;
                        size_t new_cap = cap * 2 > limit ? limit : cap * 2;
                        if (new_cap <= cap) {
                            new_cap = cap + 1;
                        }
                        stack = (uint32_t *)m_realloc(stack, px_checked_mul(new_cap, sizeof(uint32_t)));
                        cap = new_cap;
                    }
                    stack[n++] = (uint32_t)i << 16 | (uint16_t)ny;
                }
                in_run = rep;
            }
        }
        RUN_BACKGROUND_TASKS();
        if (PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL) {
            interrupted = true;
            break;
        }
    }
    m_free(stack);
    if (!interrupted) {
        // The extremes are filled pixels themselves, hence the + 1 for the excluded edge.
        mark(dest, minx, miny, maxx + 1, maxy + 1);
    }
}

// Bresenham line with both end points drawn. Vertical and horizontal lines have their own loops.
// It does not touch the dirty area, so draw_line and draw_polygon mark the box around their
// points.
static void line(displayio_bitmap_t *b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value) {
    if (x0 == x1) {
        if (y1 < y0) {
            int32_t t = y0;
            y0 = y1;
            y1 = t;
        }
        // Limits the loop to rows on the bitmap, so a line reaching far outside costs no extra
        // steps. A column outside is still dropped by put().
        int32_t lo = y0 < 0 ? 0 : y0, hi = y1 > b->height - 1 ? b->height - 1 : y1;
        for (int32_t y = lo; y <= hi; y++) {
            put(b, x0, y, value);
        }
        return;
    }
    if (y0 == y1) {
        if (x1 < x0) {
            int32_t t = x0;
            x0 = x1;
            x1 = t;
        }
        int32_t lo = x0 < 0 ? 0 : x0, hi = x1 > b->width - 1 ? b->width - 1 : x1;
        for (int32_t x = lo; x <= hi; x++) {
            put(b, x, y0, value);
        }
        return;
    }
    // Steep lines have x and y exchanged, so the loop runs along the longer axis and leaves no
    // gaps; the exchange is undone when the pixel is put.
    bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        int32_t t = x0;
        x0 = y0;
        y0 = t;
        t = x1;
        x1 = y1;
        y1 = t;
    }
    // The loop below only counts upwards, so the end points are swapped as pairs; ystep then
    // carries the direction of y.
    if (x0 > x1) {
        int32_t t = x0;
        x0 = x1;
        x1 = t;
        t = y0;
        y0 = y1;
        y1 = t;
    }
    int32_t dx = x1 - x0, dy = std::abs(y1 - y0);
    // Starting at half of dx centres the steps. From (0,0) to (4,2), dx is 4, dy is 2 and err
    // starts at 2; y steps after x = 1 and x = 3, giving (0,0), (1,0), (2,1), (3,1), (4,2).
    int32_t err = dx / 2;
    int32_t ystep = y0 < y1 ? 1 : -1;
    int32_t y = y0;
    for (int32_t x = x0; x <= x1; x++) {
        if (steep) {
            put(b, y, x, value);
        } else {
            put(b, x, y, value);
        }
        err -= dy;
        if (err < 0) {
            y += ystep;
            err += dx;
        }
    }
}

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *dest, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint32_t value) {
    displayio_bitmap_check_writable(dest);
    // The end points may come in either order, so the box is built from the smaller and larger of
    // each coordinate, plus one for the excluded edge.
    mark(dest, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, (x0 > x1 ? x0 : x1) + 1, (y0 > y1 ? y0 : y1) + 1);
    line(dest, x0, y0, x1, y1, value);
}

// Reads element i of a signed coordinate array. Sizes 2 and 4 select 16 and 32 bits; anything else
// is read as signed bytes.
static int32_t coord(const void *p, size_t i, int element_size) {
    switch (element_size) {
        case 2:
            return ((const int16_t *)p)[i];
        case 4:
            return ((const int32_t *)p)[i];
        default:
            return ((const int8_t *)p)[i];
    }
}

// Joins successive points with line() while collecting their bounding box. With a single point the
// loop draws nothing; only close then sets a pixel, as a line from the point to itself.
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *dest, const void *xs, const void *ys, size_t count,
    int element_size, uint32_t value, bool close) {
    displayio_bitmap_check_writable(dest);
    if (count == 0) {
        return;
    }
    int32_t minx = coord(xs, 0, element_size), maxx = minx, miny = coord(ys, 0, element_size), maxy = miny;
    for (size_t i = 1; i < count; i++) {
        int32_t x = coord(xs, i, element_size), y = coord(ys, i, element_size);
        line(dest, coord(xs, i - 1, element_size), coord(ys, i - 1, element_size), x, y, value);
        minx = x < minx ? x : minx;
        maxx = x > maxx ? x : maxx;
        miny = y < miny ? y : miny;
        maxy = y > maxy ? y : maxy;
    }
    // The closing edge runs between two points already in the box, so minx to maxy need no update.
    if (close) {
        line(dest, coord(xs, count - 1, element_size), coord(ys, count - 1, element_size),
            coord(xs, 0, element_size), coord(ys, 0, element_size), value);
    }
    mark(dest, minx, miny, maxx + 1, maxy + 1);
}

// Computes one eighth of the circle and mirrors it into the other seven. Radius 0 gives the centre
// pixel alone.
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *dest, int16_t x, int16_t y, int16_t radius, uint32_t value) {
    displayio_bitmap_check_writable(dest);
    int32_t r = radius;
    mark(dest, x - r, y - r, x + r + 1, y + r + 1);
    // d decides whether b shrinks at the next step. For radius 2 it starts at -1, so after offsets
    // (0,2) b stays 2 and d becomes 5; after (1,2) b drops to 1 while a reaches 2, which ends the
    // loop.
    int32_t d = 3 - 2 * r, a = 0, b = r;
    while (b >= a) {
        put(dest, x + a, y + b, value);
        put(dest, x - a, y + b, value);
        put(dest, x + a, y - b, value);
        put(dest, x - a, y - b, value);
        put(dest, x + b, y + a, value);
        put(dest, x - b, y + a, value);
        put(dest, x + b, y - a, value);
        put(dest, x - b, y - a, value);
        if (d > 0) {
            d += 4 * (a - b) + 10;
            b--;
        } else {
            d += 4 * a + 6;
        }
        a++;
    }
}

// Copies the source box from (x1, y1) up to but excluding (x2, y2) to (x, y). Pixels that match an
// enabled skip value leave the destination as it is.
void common_hal_bitmaptools_blit(displayio_bitmap_t *dest, displayio_bitmap_t *source, int16_t x, int16_t y,
    int16_t x1, int16_t y1, int16_t x2, int16_t y2,
    uint32_t skip_source_index, bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none) {
    displayio_bitmap_check_writable(dest);
    int32_t w = x2 - x1, h = y2 - y1;
    mark(dest, x, y, x + w < dest->width ? x + w : dest->width, y + h < dest->height ? y + h : dest->height);
    // Copying within one bitmap: read every source pixel before it is overwritten.
    bool right_to_left = x1 < x;
    bool bottom_to_top = y1 < y;
    for (int32_t j = 0; j < h; j++) {
        int32_t sy = bottom_to_top ? y2 - 1 - j : y1 + j;
        int32_t dy = bottom_to_top ? y + h - 1 - j : y + j;
        // The row must be tested here because the destination is accessed unchecked further down;
        // the column test below serves the same purpose.
        if (dy < 0 || dy >= dest->height) {
            continue;
        }
        for (int32_t i = 0; i < w; i++) {
            // Moving columns 0 to 3 one to the right starts with 3 to 4, then 2 to 3. Going left
            // to right, column 0 would overwrite column 1 before it was read.
            int32_t sx = right_to_left ? x2 - 1 - i : x1 + i;
            int32_t dx = right_to_left ? x + w - 1 - i : x + i;
            if (dx < 0 || dx >= dest->width) {
                continue;
            }
            uint32_t v = get(source, sx, sy);
            if (!skip_dest_index_none && displayio_bitmap_read_unchecked(dest, (int16_t)dx, (int16_t)dy) == skip_dest_index) {
                continue;
            }
            if (!skip_source_index_none && v == skip_source_index) {
                continue;
            }
            displayio_bitmap_write_unchecked(dest, (int16_t)dx, (int16_t)dy, v);
        }
    }
}

// The data is read row by row with no gaps, so it must hold (x2 - x1) * (y2 - y1) elements; no
// length is passed to check this. The index i also advances for skipped pixels and those outside
// the bitmap, which keeps the later ones in place.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *bitmap, const void *data, int element_size,
    int x1, int y1, int x2, int y2, bool skip_given, uint32_t skip_index) {
    displayio_bitmap_check_writable(bitmap);
    // A shift by 32 is undefined, so full-width values get their mask directly. With 4 bits per
    // value the mask is 15.
    uint32_t mask = bitmap->bits_per_value >= 32 ? 0xffffffffu : (1u << bitmap->bits_per_value) - 1;
    size_t i = 0;
    for (int y = y1; y < y2; y++) {
        for (int x = x1; x < x2; x++, i++) {
            uint32_t v;
            if (element_size == 2) {
                v = ((const uint16_t *)data)[i];
            } else if (element_size == 4) {
                v = ((const uint32_t *)data)[i];
            } else {
                v = ((const uint8_t *)data)[i];
            }
            // Compares the whole element, before it is cut down to the bitmap's value width.
            if (skip_given && v == skip_index) {
                continue;
            }
            put(bitmap, x, y, v & mask);
        }
    }
    mark(bitmap, x1, y1, x2, y2);
}

// If no pixel matches, the dirty area is left alone and no redraw is caused.
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *bitmap, uint32_t old_color, uint32_t new_color) {
    displayio_bitmap_check_writable(bitmap);
    bool changed = false;
    for (int16_t x = 0; x < bitmap->width; x++) {
        for (int16_t y = 0; y < bitmap->height; y++) {
            if (displayio_bitmap_read_unchecked(bitmap, x, y) == old_color) {
                displayio_bitmap_write_unchecked(bitmap, x, y, new_color);
                changed = true;
            }
        }
    }
    // A refresh must see the new colours like after any other whole-image operation.
    if (changed) {
        mark(bitmap, 0, 0, bitmap->width, bitmap->height);
    }
}

// Reads the stream one row at a time: fetch the bytes, swap them within elements if asked, then
// unpack pixels. Values too wide for the bitmap lose their upper bits.
void common_hal_bitmaptools_readinto(displayio_bitmap_t *bitmap, px_obj_t stream, int element_size,
    int bits_per_pixel, bool reverse_pixels, bool swap_bytes, bool reverse_rows) {
    displayio_bitmap_check_writable(bitmap);
    // Marked before reading, so rows stored before a read fails are still redrawn.
    mark(bitmap, 0, 0, bitmap->width, bitmap->height);
    // Rows in the stream are padded to whole elements. Ten pixels of 1 bit with 4-byte elements
    // make (10 + 31) / 32 = 1 element, so 4 bytes.
    size_t row_bytes = ((size_t)bitmap->width * bits_per_pixel + 8 * element_size - 1) / (8 * element_size) * element_size;
    uint32_t mask = bitmap->bits_per_value >= 32 ? 0xffffffffu : (1u << bitmap->bits_per_value) - 1;
    // Row buffer on the native stack, as words so 16- and 32-bit units
    // align; a row too long for the stack goes to the heap instead.
    size_t words = (row_bytes + 3) / 4 + 1;
    // The extra word in the sum keeps the array length above zero even for a row without bytes.
    // When the heap is used, the stack array shrinks to one unused word.
    bool on_heap = words > STACK_ROW_WORDS;
    uint32_t stack_words[on_heap ? 1 : words];
    uint32_t *row_words = on_heap ? (uint32_t *)m_malloc_without_collect(words * 4) : stack_words;
    uint8_t *row = (uint8_t *)row_words;
    for (int i = 0; i < bitmap->height; i++) {
        // With reverse_rows the first row in the stream becomes the bottom one, the usual order in
        // BMP files.
        int y = reverse_rows ? bitmap->height - 1 - i : i;
        int err = 0;
        px_uint_t got = px_stream_rw(stream, row, row_bytes, &err, PX_STREAM_RW_READ);
        if (got == PX_STREAM_ERROR || err != 0) {
            px_raise_OSError(err);
        }
        // A short row is not unpacked; rows before it stay in the bitmap.
        if (got != row_bytes) {
            px_raise_obj(px_obj_new_exception(&px_type_EOFError));
        }
        // Reverses the bytes inside each element, so 1 2 3 4 becomes 4 3 2 1 for size 4. This has
        // to come before unpacking, which works on the final byte order.
        if (swap_bytes && element_size > 1) {
            for (size_t k = 0; k + element_size <= row_bytes; k += element_size) {
                for (int a = 0, b = element_size - 1; a < b; a++, b--) {
                    uint8_t t = row[k + a];
                    row[k + a] = row[k + b];
                    row[k + b] = t;
                }
            }
        }
        for (int x = 0; x < bitmap->width; x++) {
            uint32_t v = 0;
            // For pixels smaller than a byte, reverse_pixels puts the first pixel in the highest
            // bits: at 2 bits, x = 0 uses shift 6 instead of 0. A depth not listed here stores 0.
            switch (bits_per_pixel) {
                case 1: {
                    int bit = reverse_pixels ? 7 - (x % 8) : x % 8;
                    v = (row[x / 8] >> bit) & 1;
                    break;
                }
                case 2: {
                    int shift = reverse_pixels ? 2 * (3 - x % 4) : 2 * (x % 4);
                    v = (row[x / 4] >> shift) & 3;
                    break;
                }
                case 4: {
                    bool high = (x % 2 == 1) != reverse_pixels;
                    v = high ? row[x / 2] >> 4 : row[x / 2] & 15;
                    break;
                }
                case 8:
                    v = row[x];
                    break;
                case 16:
                    v = ((const uint16_t *)row)[x];
                    break;
                case 24:
                    // The first byte becomes the most significant: 0x12, 0x34, 0x56 gives
                    // 0x123456.
                    v = (uint32_t)row[3 * x] << 16 | (uint32_t)row[3 * x + 1] << 8 | row[3 * x + 2];
                    break;
                case 32:
                    v = ((const uint32_t *)row)[x];
                    break;
            }
            displayio_bitmap_write_unchecked(bitmap, (int16_t)x, (int16_t)y, v & mask);
        }
    }
    if (on_heap) {
        m_free(row_words);
    }
}

// Float to int with saturation: corners of a huge scale or a far pivot
// land far outside 32 bits, where a plain conversion is undefined.
static int32_t sat_trunc(float f) {
    // Only NaN differs from itself.
    if (!(f == f)) {
        return 0;
    }
    // This is 2^31 - 128, the largest float below 2^31. The next one up no longer fits an int32_t.
    if (f >= 2147483520.0f) {
        return INT32_MAX;
    }
    if (f <= -2147483648.0f) {
        return INT32_MIN;
    }
    return (int32_t)f;
}

// Works backwards from the destination: the transformed corners of the source give a box, which is
// clipped, and each pixel in it looks up its source position. Mapping source pixels forwards would
// leave holes when enlarging. The source point (px, py) lands on (ox, oy).
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *dest, int16_t ox, int16_t oy,
    int16_t dest_clip0_x, int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
    displayio_bitmap_t *source, int16_t px, int16_t py,
    int16_t source_clip0_x, int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
    float angle, float scale, uint32_t skip_index, bool skip_index_none) {
    displayio_bitmap_check_writable(dest);
    float sin_a = sinf(angle), cos_a = cosf(angle);
    float w = source->width, h = source->height;
    float cx[4] = {0, w, w, 0}, cy[4] = {0, 0, h, h};
    // The box starts inside out, with the minimum at the upper clip edge and the maximum at the
    // lower, so the corners alone decide its extent. If it misses the clip area, a minimum stays
    // above its maximum and the function returns early.
    int32_t minx = dest_clip1_x, maxx = dest_clip0_x, miny = dest_clip1_y, maxy = dest_clip0_y;
    for (int i = 0; i < 4; i++) {
        // The corner is taken relative to the pivot, rotated, scaled and moved to (ox, oy).
        float dx = cx[i] - px, dy = cy[i] - py;
        int32_t X = sat_trunc(ox + scale * (dx * cos_a - dy * sin_a));
        int32_t Y = sat_trunc(oy + scale * (dx * sin_a + dy * cos_a));
        minx = X < minx ? X : minx;
        maxx = X > maxx ? X : maxx;
        miny = Y < miny ? Y : miny;
        maxy = Y > maxy ? Y : maxy;
    }
    minx = minx < dest_clip0_x ? dest_clip0_x : minx;
    maxx = maxx > dest_clip1_x - 1 ? dest_clip1_x - 1 : maxx;
    miny = miny < dest_clip0_y ? dest_clip0_y : miny;
    maxy = maxy > dest_clip1_y - 1 ? dest_clip1_y - 1 : maxy;
    if (minx > maxx || miny > maxy) {
        return;
    }
    mark(dest, minx, miny, maxx + 1, maxy + 1);
    // Steps of the inverse transform. At angle 0 and scale 2, cos_s is 0.5, so u advances half a
    // source pixel per destination pixel and each source column appears twice.
    float sin_s = sin_a / scale, cos_s = cos_a / scale;
    // Source position of the box's first pixel. From there the loops only add: (cos_s, -sin_s) per
    // column and (sin_s, cos_s) per row.
    float row_u = px + (minx - ox) * cos_s + (miny - oy) * sin_s;
    float row_v = py - (minx - ox) * sin_s + (miny - oy) * cos_s;
    for (int32_t y = miny; y <= maxy; y++) {
        float u = row_u, v = row_v;
        for (int32_t x = minx; x <= maxx; x++) {
            // Tested as floats, before truncation: with a lower clip of 0, u = -0.5 is rejected
            // here, whereas the cast would turn it into column 0.
            if (u >= source_clip0_x && u < source_clip1_x && v >= source_clip0_y && v < source_clip1_y) {
                uint32_t c = get(source, (int32_t)u, (int32_t)v);
                if (skip_index_none || c != skip_index) {
                    put(dest, x, y, c);
                }
            }
            u += cos_s;
            v -= sin_s;
        }
        row_u += sin_s;
        row_v += cos_s;
    }
}

// Exchanges the two low bytes, 0x1234 to 0x3412. Applying it twice restores the value, so it
// serves for both reading and writing.
static uint16_t swap16(uint32_t p) {
    return (uint16_t)(((p & 0xff) << 8) | ((p >> 8) & 0xff));
}

// Blends source2 over source1 pixel by pixel. Both sources are read unchecked at destination
// coordinates, so they must be at least as large as dest.
void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1, displayio_bitmap_t *source2,
    int colorspace, float factor1, float factor2, int blendmode,
    uint32_t skip1, bool skip1_none, uint32_t skip2, bool skip2_none) {
    displayio_bitmap_check_writable(dest);
    mark(dest, 0, 0, dest->width, dest->height);
    // Factors become 256ths, so 0.5 is 128 and 1.0 is 256.
    int32_t f1 = (int32_t)(factor1 * 256), f2 = (int32_t)(factor2 * 256);
    // Combined weight of the two layers, used to normalise the result. Factors 1.0 and 0.5 give
    // 256 + 128 - 128 = 256.
    int32_t D = f1 + f2 - f1 * f2 / 256;
    // Both factors 0: nothing to blend with; each source alone gives 0.
    if (D == 0) {
        D = 1;
    }
    bool swapped = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    bool screen = blendmode == BITMAPTOOLS_BLENDMODE_SCREEN;
    for (int16_t y = 0; y < dest->height; y++) {
        for (int16_t x = 0; x < dest->width; x++) {
            uint32_t c1 = displayio_bitmap_read_unchecked(source1, x, y);
            uint32_t c2 = displayio_bitmap_read_unchecked(source2, x, y);
            if (colorspace == DISPLAYIO_COLORSPACE_L8) {
                // Only the low 8 bits take part in the skip test for L8.
                bool have1 = skip1_none || (c1 & 0xff) != (skip1 & 0xff);
                bool have2 = skip2_none || (c2 & 0xff) != (skip2 & 0xff);
                int32_t r;
                if (have1 && have2) {
                    if (screen) {
                        int32_t a = f2 * (int32_t)c2, b = f1 * (int32_t)c1;
                        r = (a + b - a * b / 65536) / D;
                    } else {
                        // With f1 = 256, f2 = 128, c1 = 100 and c2 = 200 this is (25600 + 12800) /
                        // 256 = 150.
                        r = (f2 * (int32_t)c2 + (f1 * (int32_t)c1) * (256 - f2) / 256) / D;
                    }
                } else if (have1) {
                    // A source left alone is scaled by its own factor and not divided by D, so a
                    // factor of 0.5 halves it.
                    r = f1 * (int32_t)c1 / 256;
                } else if (have2) {
                    r = f2 * (int32_t)c2 / 256;
                } else {
                    continue;
                }
                displayio_bitmap_write_unchecked(dest, x, y, (uint32_t)(r < 0 ? 0 : r > 255 ? 255 : r));
                continue;
            }
            // Brought into plain RGB565 order before the skip tests and the channel split, so
            // skip1 and skip2 are compared with the unswapped value.
            if (swapped) {
                c1 = swap16(c1);
                c2 = swap16(c2);
            }
            bool have1 = skip1_none || c1 != skip1;
            bool have2 = skip2_none || c2 != skip2;
            uint32_t out;
            if (have1 && have2) {
                // Splits the pixel into channels on an 8-bit scale with the low bits zero; 0xF800
                // gives 248, 0, 0. BGR needs no case of its own, since the two outer 5-bit fields
                // are treated alike.
                int32_t ch1[3] = {(int32_t)((c1 >> 8) & 0xf8), (int32_t)((c1 >> 3) & 0xfc), (int32_t)((c1 << 3) & 0xff)};
                int32_t ch2[3] = {(int32_t)((c2 >> 8) & 0xf8), (int32_t)((c2 >> 3) & 0xfc), (int32_t)((c2 << 3) & 0xff)};
                int32_t res[3];
                for (int k = 0; k < 3; k++) {
                    if (screen) {
                        int32_t a = f2 * ch2[k], b = f1 * ch1[k];
                        res[k] = (a + b - a * b / 65536) / D;
                    } else {
                        res[k] = (f2 * ch2[k] + (f1 * ch1[k]) * (256 - f2) / 256) / D;
                    }
                }
                out = ((res[0] << 8) & 0xf800) | ((res[1] << 3) & 0x07e0) | ((res[2] & 0xff) >> 3);
            } else if (have1 || have2) {
                uint32_t c = have1 ? c1 : c2;
                int32_t f = have1 ? f1 : f2;
                // A lone source is scaled field by field at its own width: red 31 with factor 128
                // becomes 31 * 128 / 256 = 15.
                uint32_t r = ((c >> 11) * f / 256) & 0x1f;
                uint32_t g = (((c >> 5) & 0x3f) * f / 256) & 0x3f;
                uint32_t b = ((c & 0x1f) * f / 256) & 0x1f;
                out = r << 11 | g << 5 | b;
            } else {
                continue;
            }
            if (swapped) {
                out = swap16(out);
            }
            displayio_bitmap_write_unchecked(dest, x, y, out);
        }
    }
}

// Layout of both tables: number of entries, side margin in pixels, weight for the next pixel, then
// dx, dy and weight per entry. Weights are 256ths and are read back as uint8_t.
static const int8_t atkinson[] = {4, 2, 32, 2, 0, 32, -1, 1, 32, 0, 1, 32, 0, 2, 32};
// The weights 112, 48, 80 and 16 add up to 256, so the error is passed on in full apart from
// rounding.
static const int8_t floyd_stenberg[] = {3, 1, (int8_t)112, -1, 1, 48, 0, 1, 80, 1, 1, 16};

// Brightness of a source pixel from 0 to 255, with the outer channels exchanged for BGR layouts.
static int32_t source_luma(displayio_bitmap_t *source, int colorspace, int16_t x, int16_t y) {
    uint32_t p = displayio_bitmap_read_unchecked(source, x, y);
    if (colorspace == DISPLAYIO_COLORSPACE_L8) {
        return (int32_t)(p & 0xff);
    }
    if (colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED) {
        p = swap16(p);
    }
    int32_t a = (p >> 8) & 0xf8, g = (p >> 3) & 0xfc, c = (p << 3) & 0xff;
    bool bgr = colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    int32_t r = bgr ? c : a, b = bgr ? a : c;
    // The weights add up to 261 rather than 256 because the channels end at 248 and 252: white
    // gives 65344 >> 8 = 255.
    return (78 * r + 154 * g + 29 * b) >> 8;
}

// Error diffusion to black and white. Three rolling rows hold brightness plus the error received
// so far; row y is decided, written out, and its buffer reused for row y + 3.
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest, displayio_bitmap_t *source, int colorspace, int algorithm) {
    displayio_bitmap_check_writable(dest);
    const int8_t *table = algorithm == DITHER_ALGO_FLOYD_STENBERG ? floyd_stenberg : atkinson;
    int terms = table[0], m = table[1];
    int32_t next_weight = (uint8_t)table[2];
    int width = dest->width, height = dest->height;
    // The margin of m cells on both sides takes error pushed past the row's ends, so the inner
    // loop needs no bounds test.
    int row_len = width + 2 * m;
    // Three error rows and one output row on the native stack.
    size_t out_len = (size_t)(width + 31) / 32 * 32;
    // Three int16_t rows plus one output byte per pixel, rounded up to words. Width 100 with
    // margin 1 needs 612 + 128 bytes, or 185 words, and stays on the stack.
    size_t need_words = (3 * (size_t)row_len * 2 + out_len + 3) / 4;
    bool on_heap = need_words > STACK_ROW_WORDS;
    uint32_t stack_words[on_heap ? 1 : need_words];
    uint32_t *scratch = on_heap ? (uint32_t *)m_malloc_without_collect(need_words * 4) : stack_words;
    int16_t *rows[3] = {(int16_t *)scratch, (int16_t *)scratch + row_len, (int16_t *)scratch + 2 * row_len};
    uint8_t *out = (uint8_t *)(rows[2] + row_len);
    // Fills one row with brightness and clears its margins. Past the last row only the margins are
    // cleared: such a row may receive error but is never turned into output.
    auto load = [&](int16_t *buf, int y) {
        for (int i = 0; i < m; i++) {
            buf[i] = 0;
            buf[m + width + i] = 0;
        }
        if (y < height) {
            for (int x = 0; x < width; x++) {
                buf[m + x] = (int16_t)source_luma(source, colorspace, (int16_t)x, (int16_t)y);
            }
        }
    };
    load(rows[0], 0);
    load(rows[1], 1);
    load(rows[2], 2);
    // Error for the next pixel in scan order. It is not reset between rows: as the direction
    // alternates, the last pixel of a row hands it to the one directly below.
    int32_t carried = 0;
    for (int y = 0; y < height; y++) {
        // Even rows run left to right and odd rows back, with dx mirrored to match. This avoids
        // diagonal streaks from error drifting one way.
        bool ltr = y % 2 == 0;
        for (int k = 0; k < width; k++) {
            int x = ltr ? k : width - 1 - k;
            int32_t v = carried + rows[0][m + x];
            out[x] = v > 127;
            // Error is the wanted brightness minus the one shown, 0 or 255. With v = 100 the pixel
            // is black and e is 100, of which Floyd-Steinberg carries 112 * 100 / 256 = 43 to the
            // next pixel.
            int32_t e = v < 128 ? v : v - 255;
            for (int t = 0; t < terms; t++) {
                int dx = table[3 + 3 * t], dy = table[4 + 3 * t];
                int32_t wgt = (uint8_t)table[5 + 3 * t];
                int col = ltr ? x + dx : x - dx;
                rows[dy][m + col] = (int16_t)(rows[dy][m + col] + e * wgt / 256);
            }
            carried = next_weight * e / 256;
        }
        for (int x = 0; x < width; x++) {
            // A 16-bit destination gets full white or black; other depths get 1 or 0.
            uint32_t v = dest->bits_per_value == 16 ? (out[x] ? 0xffff : 0) : out[x];
            displayio_bitmap_write_unchecked(dest, (int16_t)x, (int16_t)y, v);
        }
        // Rotates the pointers instead of copying rows; the finished buffer becomes the furthest
        // row ahead.
        int16_t *done = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = done;
        // Loaded after row y is written but before row y + 3 is, so source and dest may be the
        // same bitmap.
        load(rows[2], y + 3);
    }
    if (on_heap) {
        m_free(scratch);
    }
    mark(dest, 0, 0, width, height);
}
