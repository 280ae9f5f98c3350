/*
 * Gives byte-wise access to a flash partition that can only be erased in whole pages. Each call
 * goes through open_area, which opens the partition once and caches it with its page size. Reads
 * go directly to flash, while a write copies each affected page to the heap, patches it there,
 * erases the page and writes it back.
 */
#include "ports/zephyr-zv/common-hal/nvm/ByteArray.h"
#include "ports/zephyr-zv/platform/flash/flash_area.h"
#include "py/misc.h"

#include <cstring>

// Opened on first use and kept for the whole boot.
static const struct flash_area *nvm_area;
static size_t nvm_erase_size;

static bool open_area(void) {
    if (nvm_area != nullptr) {
        return true;
    }
    int id = flash_area_id_from_label("nvm");
    const struct flash_area *fa;
    if (id < 0 || flash_area_open((uint8_t)id, &fa) != 0) {
        return false;
    }
    struct flash_pages_info info;
    // A size of zero is refused because set_bytes divides by it and steps by it.
    if (flash_get_page_info_by_offs(fa, fa->fa_off, &info) != 0 || info.size == 0) {
        flash_area_close(fa);
        return false;
    }
    nvm_erase_size = info.size;
    // Set last, so a non-null area implies a valid erase size; a failed open leaves it null and
    // the next call tries again.
    nvm_area = fa;
    return true;
}

uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self) {
    return open_area() ? (uint32_t)nvm_area->fa_size : 0;
}

void common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, uint32_t len,
    uint8_t *values) {
    if (!open_area() || len == 0) {
        return;
    }
    flash_area_read(nvm_area, (off_t)start_index, values, len);
}

bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, const uint8_t *values,
    uint32_t len) {
    if (!open_area()) {
        return false;
    }
    uint32_t end = start_index + len;
    // Starts at the page boundary at or below start_index. With 4096-byte pages, start 4090 and
    // len 10 visit page 0 for 6 bytes and page 4096 for the other 4.
    for (uint32_t page = start_index - start_index % nvm_erase_size; page < end; page += (uint32_t)nvm_erase_size) {
        uint8_t *buf = (uint8_t *)m_malloc_maybe_without_collect(nvm_erase_size);
        if (buf == nullptr) {
            return false;
        }
        // The whole page is read first because the erase also wipes the bytes outside the range.
        bool ok = flash_area_read(nvm_area, (off_t)page, buf, nvm_erase_size) == 0;
        if (ok) {
            uint32_t from = start_index > page ? start_index : page;
            uint32_t to = end < page + nvm_erase_size ? end : page + (uint32_t)nvm_erase_size;
            memcpy(buf + (from - page), values + (from - start_index), to - from);
            ok = flash_area_erase(nvm_area, (off_t)page, nvm_erase_size) == 0 &&
                 flash_area_write(nvm_area, (off_t)page, buf, nvm_erase_size) == 0;
        }
        m_free(buf);
        if (!ok) {
            // Pages handled before the failing one already hold their new bytes.
            return false;
        }
    }
    return true;
}
