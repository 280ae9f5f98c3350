// Colour lookup tables with a per-entry converted-colour cache.

#include "shared-module/displayio/Palette.h"
#include "py/runtime.h"

void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither) {
    self->color_count = color_count;
    // Non-collecting: making display objects never triggers a collection.
    size_t bytes = px_checked_mul(color_count, sizeof(_displayio_color_t));
    self->colors = (_displayio_color_t *)m_malloc_without_collect(bytes);
    // Zeroed entries are opaque black with no cached colour space, so the first lookup of each one
    // converts it.
    memset(self->colors, 0, bytes);
    self->needs_refresh = false;
    self->dither = dither;
}

void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) {
    self->dither = dither;
}

bool common_hal_displayio_palette_get_dither(displayio_palette_t *self) {
    return self->dither;
}

// The index goes straight into the table, here and in the other entry functions, so callers must
// keep it below color_count.
void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = false;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = true;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t index) {
    return self->colors[index].transparent;
}

uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self) {
    return self->color_count;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t color) {
    // Setting the same colour again keeps the cached conversion and causes no redraw.
    if (self->colors[index].rgb888 == color) {
        return;
    }
    self->colors[index].rgb888 = color;
    // Forgetting the colour space is what makes the next lookup convert again.
    self->colors[index].cached_colorspace = NULL;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t index) {
    return self->colors[index].rgb888;
}

void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
    const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t index = input_pixel->pixel;
    // An index past the table counts as transparent; pixel is left as the caller set it.
    if (index >= self->color_count || self->colors[index].transparent) {
        output_color->opaque = false;
        return;
    }
    _displayio_color_t *c = &self->colors[index];
    // The grayscale settings are compared as well as the pointer, because they can change inside
    // the same colour space object.
    if (!self->dither && c->cached_colorspace == colorspace &&
        c->cached_colorspace_grayscale == colorspace->grayscale &&
        c->cached_colorspace_grayscale_bit == colorspace->grayscale_bit) {
        output_color->pixel = c->cached_color;
        output_color->opaque = true;
        return;
    }
    // Copying the whole input keeps the pixel's position for the converter; just the value changes
    // from an index to RGB.
    displayio_input_pixel_t rgb = *input_pixel;
    rgb.pixel = c->rgb888;
    displayio_convert_color(colorspace, self->dither, &rgb, output_color);
    // A cache hit reports opaque without asking, so a result that was not opaque must not be
    // stored. Dithered results are not stored either.
    if (!self->dither && output_color->opaque) {
        c->cached_colorspace = colorspace;
        c->cached_color = output_color->pixel;
        c->cached_colorspace_grayscale = colorspace->grayscale;
        c->cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
    }
}

bool displayio_palette_needs_refresh(displayio_palette_t *self) {
    return self->needs_refresh;
}

void displayio_palette_finish_refresh(displayio_palette_t *self) {
    // One flag serves all users of the palette, so clear it after they have gathered their refresh
    // areas.
    self->needs_refresh = false;
}
