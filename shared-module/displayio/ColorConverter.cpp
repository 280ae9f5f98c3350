// Colour conversion: RGB888 to every display format, and the converter
// class that expands 16-bit and grey inputs first.

#include "shared-module/displayio/ColorConverter.h"
#include "py/runtime.h"

// Drops the low 3, 2 and 3 bits of red, green and blue without rounding: 0xFF8040 gives 31, 32 and
// 8, packed as 0xFC08.
uint16_t displayio_colorconverter_compute_rgb565(uint32_t c) {
    uint32_t r5 = c >> 19;
    uint32_t g6 = (c >> 10) & 0x3f;
    uint32_t b5 = (c >> 3) & 0x1f;
    return (uint16_t)(r5 << 11 | g6 << 5 | b5);
}

// Red weighs 19 and blue 54: the order the panels were tuned with.
uint8_t displayio_colorconverter_compute_luma(uint32_t c) {
    uint32_t r8 = c >> 16;
    uint32_t g8 = (c >> 8) & 0xff;
    uint32_t b8 = c & 0xff;
    // The weights add up to 255, so white stays exactly 255 and the result fits a byte.
    return (uint8_t)((r8 * 19 + g8 * 182 + b8 * 54) / 255);
}

// Spread between the strongest and weakest channel: 0 for every grey, 255 for a pure primary.
// Callers use it to decide whether a hue is worth looking at.
uint8_t displayio_colorconverter_compute_chroma(uint32_t c) {
    uint32_t r8 = c >> 16;
    uint32_t g8 = (c >> 8) & 0xff;
    uint32_t b8 = c & 0xff;
    uint32_t max = r8 > g8 ? (r8 > b8 ? r8 : b8) : (g8 > b8 ? g8 : b8);
    uint32_t min = r8 < g8 ? (r8 < b8 ? r8 : b8) : (g8 < b8 ? g8 : b8);
    return (uint8_t)(max - min);
}

// Hue on a 0..239 circle, 40 units per sixth.
uint8_t displayio_colorconverter_compute_hue(uint32_t c) {
    int32_t r8 = c >> 16;
    int32_t g8 = (c >> 8) & 0xff;
    int32_t b8 = c & 0xff;
    int32_t max = r8 > g8 ? (r8 > b8 ? r8 : b8) : (g8 > b8 ? g8 : b8);
    int32_t chroma = displayio_colorconverter_compute_chroma(c);
    // Greys have no hue, and the divisions below would divide by zero. The 0 returned here is also
    // the hue of pure red, so callers test chroma as well.
    if (chroma == 0) {
        return 0;
    }
    int32_t hue;
    if (max == r8) {
        // The strongest channel picks the base: red 0, green 80, blue 160. The difference of the
        // other two moves the hue up to 40 either way.
        hue = (((g8 - b8) * 40) / chroma) % 240;
    } else if (max == g8) {
        hue = (((b8 + 2 * chroma - r8) * 40) / chroma);
    } else {
        hue = (((r8 + 4 * chroma - g8) * 40) / chroma);
    }
    // Only the red case can go below zero: 0xFF00FF gives (0 - 255) * 40 / 255 = -40, which wraps
    // to 200.
    if (hue < 0) {
        hue += 240;
    }
    return (uint8_t)hue;
}

// Hues lie on a circle, so a very large difference also means near: target 2 and hue 238 differ by
// -236 but are only 4 apart.
static bool hue_close(uint8_t target, uint8_t hue) {
    int16_t d = (int16_t)target - (int16_t)hue;
    return d <= 10 && d >= -10 ? true : (d >= 220 || d <= -220);
}

static void compute_tricolor(const _displayio_colorspace_t *cs, uint8_t pixel_hue, uint32_t *color) {
    bool close = hue_close(cs->tricolor_hue, pixel_hue);
    // With grayscale set, color already holds the luma bits: a matching hue clears them and other
    // hues keep them. Without it, the output is just a flag for a match.
    if (cs->grayscale) {
        if (close) {
            *color = 0;
        }
    } else {
        *color = close ? 1 : 0;
    }
}

// Hashes n to a repeatable value in 0..255. There is no stored state, so redrawing the same
// position gives the same dither pattern.
static uint32_t noise1(uint32_t n) {
    n = (n >> 13) ^ n;
    // The product wraps as unsigned arithmetic; the mask keeps 31 bits, which the next line scales
    // by 2^31.
    uint32_t nn = (n * (n * n * 60493 + 19990303) + 1376312589) & 0x7fffffff;
    return (uint32_t)(((float)nn / (1073741824.0f * 2)) * 255);
}

static uint32_t noise(int x, int y) {
    return noise1((uint32_t)(x + y * 0xFFFF));
}

// Clamps instead of wrapping, so noise cannot turn a bright channel dark: 250 + 7 gives 255, not
// 1.
static uint8_t add_sat(uint32_t c, uint32_t n) {
    uint32_t v = c + n;
    return (uint8_t)(v > 255 ? 255 : v);
}

// Brings an input pixel to 0xRRGGBB, the layout the compute functions and displayio_convert_color
// expect. Formats without a case here pass through unchanged.
uint32_t displayio_colorconverter_expand_rgb888(uint8_t input_colorspace, uint32_t pixel) {
    switch (input_colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            // Swapped formats are put into normal byte order first, so the second switch can treat
            // both orders alike.
            pixel = ((pixel & 0xff) << 8) | ((pixel >> 8) & 0xff);
            break;
        default:
            break;
    }
    switch (input_colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED: {
            uint32_t r5 = (pixel >> 11) & 0x1f, g6 = (pixel >> 5) & 0x3f, b5 = pixel & 0x1f;
            // The low bits stay zero, so 0xFFFF becomes 0xF8FCF8, and packing that as RGB565 again
            // gives 0xFFFF back.
            return (r5 << 3) << 16 | (g6 << 2) << 8 | (b5 << 3);
        }
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED: {
            uint32_t b5 = (pixel >> 11) & 0x1f, g6 = (pixel >> 5) & 0x3f, r5 = pixel & 0x1f;
            return (r5 << 3) << 16 | (g6 << 2) << 8 | (b5 << 3);
        }
        case DISPLAYIO_COLORSPACE_RGB555:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED: {
            uint32_t r5 = (pixel >> 10) & 0x1f, g5 = (pixel >> 5) & 0x1f, b5 = pixel & 0x1f;
            if (input_colorspace == DISPLAYIO_COLORSPACE_BGR555 || input_colorspace == DISPLAYIO_COLORSPACE_BGR555_SWAPPED) {
                uint32_t t = r5;
                r5 = b5;
                b5 = t;
            }
            // The top bits are repeated in the low ones to cover the full range: 31 becomes 255
            // and 16 becomes 132.
            uint32_t r8 = (r5 << 3) | (r5 >> 2), g8 = (g5 << 3) | (g5 >> 2), b8 = (b5 << 3) | (b5 >> 2);
            return r8 << 16 | g8 << 8 | b8;
        }
        case DISPLAYIO_COLORSPACE_L8:
            // The multiplication copies the grey level into all three channels: 0x80 becomes
            // 0x808080.
            return (pixel & 0xff) * 0x010101;
        default:
            return pixel;
    }
}

// Turns an RGB888 pixel into the output format. The first matching branch wins, so the order
// matters: tricolor and fourcolor must come before plain grayscale, because a tricolor colorspace
// can have grayscale set too.
void displayio_convert_color(const _displayio_colorspace_t *cs, bool dither,
    const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t pixel = input_pixel->pixel;
    if (dither) {
        uint8_t r8 = pixel >> 16, g8 = (pixel >> 8) & 0xff, b8 = pixel & 0xff;
        uint32_t nr = noise(input_pixel->tile_x, input_pixel->tile_y);
        // The offsets of 33 take each channel's noise from a different position, so the three are
        // not simply raised together.
        uint32_t ng = noise(input_pixel->tile_x + 33, input_pixel->tile_y);
        uint32_t nb = noise(input_pixel->tile_x, input_pixel->tile_y + 33);
        if (cs->depth == 16) {
            // The noise covers just the bits that RGB565 drops: 3 for red and blue, 2 for green.
            r8 = add_sat(r8, nr & 7);
            g8 = add_sat(g8, ng & 3);
            b8 = add_sat(b8, nb & 7);
        } else if (cs->depth < 8) {
            // The mask spans the bits lost at this depth: depth 1 gives 127, depth 2 gives 63.
            uint32_t m = 255 >> cs->depth;
            r8 = add_sat(r8, nr & m);
            g8 = add_sat(g8, ng & m);
            b8 = add_sat(b8, nb & m);
        }
        pixel = (uint32_t)r8 << 16 | (uint32_t)g8 << 8 | b8;
    }
    if (cs->depth == 16) {
        uint16_t packed = displayio_colorconverter_compute_rgb565(pixel);
        if (cs->reverse_bytes_in_word) {
            packed = (uint16_t)(packed << 8 | packed >> 8);
        }
        output_color->pixel = packed;
        output_color->opaque = true;
        return;
    }
    if (cs->tricolor || cs->fourcolor) {
        uint8_t luma = displayio_colorconverter_compute_luma(pixel);
        output_color->pixel = luma >> (8 - cs->depth);
        uint8_t chroma = displayio_colorconverter_compute_chroma(pixel);
        uint8_t hue = displayio_colorconverter_compute_hue(pixel);
        if (cs->tricolor) {
            // Below this chroma a pixel counts as grey: it keeps its luma bits with grayscale set
            // and becomes 0 otherwise.
            if (chroma > 16) {
                compute_tricolor(cs, hue, &output_color->pixel);
            } else if (!cs->grayscale) {
                output_color->pixel = 0;
            }
        } else {
            // Leaves room for the two colour codes: at depth 2, luma 200 gives 3, then 1, so greys
            // use only 0 and 1 while 2 and 3 mark the hues. If both hues match, the fourcolor one
            // wins, as it is tested last.
            output_color->pixel >>= 1;
            if (chroma > 16) {
                if (hue_close(cs->tricolor_hue, hue)) {
                    output_color->pixel = 2;
                }
                if (hue_close(cs->fourcolor_hue, hue)) {
                    output_color->pixel = 3;
                }
            }
        }
        output_color->opaque = true;
        return;
    }
    if (cs->grayscale && cs->depth <= 8) {
        uint8_t luma = displayio_colorconverter_compute_luma(pixel);
        // grayscale_bit chooses which luma bits are sent: with depth 2 and grayscale_bit 6, luma
        // 200 gives 3.
        output_color->pixel = (luma >> cs->grayscale_bit) & ((1u << cs->depth) - 1);
        output_color->opaque = true;
        return;
    }
    if (cs->depth == 24 || cs->depth == 32) {
        output_color->pixel = pixel;
        output_color->opaque = true;
        return;
    }
    if (!cs->grayscale && cs->depth == 8) {
        uint32_t r8 = pixel >> 16, g8 = (pixel >> 8) & 0xff, b8 = pixel & 0xff;
        // Three bits of red, three of green and two of blue: 0xFF8040 gives 224 + 16 + 1 = 241.
        output_color->pixel = (r8 >> 5) << 5 | (g8 >> 5) << 2 | (b8 >> 6);
        output_color->opaque = true;
        return;
    }
    if (!cs->grayscale && cs->depth == 4) {
        uint8_t chroma = displayio_colorconverter_compute_chroma(pixel);
        uint8_t luma = displayio_colorconverter_compute_luma(pixel);
        if (cs->sixcolor || cs->sevencolor) {
            uint8_t hue = displayio_colorconverter_compute_hue(pixel);
            // Weakly coloured pixels become 0 or 1 by luma, split at 128; the rest are chosen by
            // hue alone.
            if (chroma < 64) {
                output_color->pixel = (luma >> 7) & 1;
            } else if (cs->sixcolor) {
                // Hues outside 10..211 fall to the last code, which joins both ends of the circle.
                // Pure green, hue 80, gives 6.
                output_color->pixel = hue >= 10 && hue <= 62 ? 2 : hue >= 63 && hue <= 126 ? 6 : hue >= 127 && hue <= 211 ? 5 : 3;
            } else {
                output_color->pixel = hue < 10 ? 4 : hue <= 30 ? 6 : hue < 63 ? 5 : hue < 127 ? 2 : hue < 212 ? 3 : 4;
            }
        } else {
            uint32_t r8 = pixel >> 16, g8 = (pixel >> 8) & 0xff, b8 = pixel & 0xff;
            // One bit per channel, set from 128 upwards, with the lowest bit left 0: 0xFF0080
            // gives 8 + 2 = 10.
            output_color->pixel = (r8 >> 7) << 3 | (g8 >> 7) << 2 | (b8 >> 7) << 1;
        }
        output_color->opaque = true;
        return;
    }
    // No branch handled this colorspace, so the pixel is left unwritten and reported as not
    // opaque.
    output_color->opaque = false;
}

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither, uint8_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = input_colorspace;
    self->output_colorspace = {};
    // Depth 16 makes the direct convert call return RGB565.
    self->output_colorspace.depth = 16;
    self->transparent_color = NO_TRANSPARENT_COLOR;
    // NULL marks the cache as empty; a real conversion reads through its colorspace pointer, so it
    // cannot match.
    self->cached_colorspace = NULL;
    self->cached_input_pixel = 0;
    self->cached_output_color = 0;
}

uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, uint32_t color) {
    displayio_input_pixel_t in = {};
    in.pixel = color;
    // The pixel starts at 0 because a transparent colour returns without writing it; the caller
    // then gets 0.
    displayio_output_pixel_t out = {0, true};
    displayio_colorconverter_convert(self, &self->output_colorspace, &in, &out);
    return out.pixel;
}

// The cache can stay: it is bypassed while dithering and holds only undithered results, which are
// valid again once dithering is off.
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    self->dither = dither;
}

bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) {
    return self->dither;
}

// Raises if a colour is already set, even the same one; make_opaque has to come first.
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color) {
    if (self->transparent_color != NO_TRANSPARENT_COLOR) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = color;
    self->cached_colorspace = NULL;
}

void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color) {
    (void)color;  // only one colour can be transparent: whichever it is goes
    self->transparent_color = NO_TRANSPARENT_COLOR;
    self->cached_colorspace = NULL;
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
    const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t pixel = input_pixel->pixel;
    // Compared with the raw input before any expansion, so the transparent colour has to be given
    // in the input colorspace, byte order included.
    if (self->transparent_color == pixel) {
        output_color->opaque = false;
        return;
    }
    // One-entry cache for runs of equal pixels. Dithered output depends on position as well as
    // colour, so it never uses the cache. The colorspace is matched by address, not by contents.
    if (!self->dither && self->cached_colorspace == colorspace && self->cached_input_pixel == pixel) {
        output_color->pixel = self->cached_output_color;
        output_color->opaque = true;
        return;
    }
    // Works on a copy because the input is const; the copy also carries the tile position that the
    // noise needs.
    displayio_input_pixel_t expanded = *input_pixel;
    expanded.pixel = displayio_colorconverter_expand_rgb888(self->input_colorspace, pixel);
    displayio_convert_color(colorspace, self->dither, &expanded, output_color);
    // A cache hit reports opaque without looking further, so only opaque results may be stored.
    if (!self->dither && output_color->opaque) {
        self->cached_colorspace = colorspace;
        self->cached_input_pixel = pixel;
        self->cached_output_color = output_color->pixel;
    }
}

bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) {
    return false;
}

void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) {
}
