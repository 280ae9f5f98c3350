// The port layer of the internal drive: the `zorvantix` partition as
// 512-byte blocks over 4096-byte erase pages.
//
// Writes to a block that is erased in flash are programmed at once.  Other
// writes are staged in a RAM copy of one erase page (rows of 512 bytes) and
// written back by a flush: read the rows not cached, erase the page, program
// the rows that are not erased.  When the RAM cannot be had, the last page
// of the partition (the scratch page, never part of the filesystem) holds
// the staged rows instead.
//
// Failures: a flush that cannot read, erase or program answers false and
// leaves every cached row dirty, so nothing is lost while the board runs and
// a later flush tries again.  In the scratch fallback no scratch row is ever
// programmed twice without an erase in between.
#include "supervisor/shared/flash.h"
#include "supervisor/port.h"
#include "ports/zephyr-zv/platform/flash/flash_area.h"
#include "ports/zephyr-zv/platform/kernel/kernel.h"
#include "ports/zephyr-zv/platform/kernel/log.h"

#include <cstring>

LOG_MODULE_REGISTER(internal_flash);

#define ROW_SIZE 512
#define ROW_CACHED 0x01
#define ROW_DIRTY 0x02
#define ROW_ERASED 0x04
// scratch fallback: the row's place in the scratch page was programmed
// since the scratch page was last erased
#define ROW_SCRATCH_USED 0x08

static const struct flash_area *filesystem_area;
static uint8_t _erase_value = 0xFF;
static uint32_t _page_size;
static uint32_t _blocks_per_page;
static uint32_t _page_mask;
static uint32_t _scratch_page_address;
static int32_t _current_page_address = -1;
static uint8_t *_row_flags;
static uint8_t **flash_cache_table;
static K_MUTEX_DEFINE(_mutex);
static bool cache_alloc_fails;  // tests: the RAM cache cannot be had

void supervisor_flash_lock(void) {
    k_mutex_lock(&_mutex, K_FOREVER);
}

void supervisor_flash_unlock(void) {
    k_mutex_unlock(&_mutex);
}

void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    int id = flash_area_id_from_label("zorvantix");
    int rc = id < 0 ? id : flash_area_open((uint8_t)id, &filesystem_area);
    if (rc != 0) {
        printk("Unable to open ZORVANTIX flash area: %d\n", rc);
        filesystem_area = nullptr;
    }
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    _erase_value = flash_area_get_parameters(filesystem_area)->erase_value;
    struct flash_pages_info first, last;
    if (flash_get_page_info_by_offs(filesystem_area, filesystem_area->fa_off, &first) != 0 ||
        flash_get_page_info_by_offs(filesystem_area, filesystem_area->fa_off + filesystem_area->fa_size - ROW_SIZE,
                                    &last) != 0) {
        printk("no flash found for filesystem\n");
        filesystem_area = nullptr;
        return;
    }
    _page_size = first.size < ROW_SIZE ? ROW_SIZE : (uint32_t)first.size;
    _blocks_per_page = _page_size / ROW_SIZE;
    _page_mask = ~(_page_size - 1);
    LOG_INF("  erase page size %d", (int)_page_size);
    LOG_INF("  blocks per page %d", (int)_blocks_per_page);
    if (_row_flags == nullptr) {
        _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
    }
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _scratch_page_address = (uint32_t)(last.start_offset - filesystem_area->fa_off);
    _current_page_address = -1;
}

uint32_t supervisor_flash_get_block_size(void) {
    return ROW_SIZE;
}

uint32_t supervisor_flash_get_block_count(void) {
    if (filesystem_area == nullptr) {
        return 0;
    }
    return _scratch_page_address / ROW_SIZE;
}

// ---------------------------------------------------------------------------
// Primitive operations (partition offsets)

static bool flash_read(uint32_t address, uint8_t *dest, size_t len) {
    int rc = flash_area_read(filesystem_area, (off_t)address, dest, len);
    if (rc != 0) {
        printk("flash read failed: %d\n", rc);
        printk("  address %x length %d\n", (unsigned)address, (int)len);
    }
    return rc == 0;
}

static bool buffer_is_erased(const uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (buf[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

static bool write_row(uint32_t address, const uint8_t *src) {
    int rc = flash_area_write(filesystem_area, (off_t)address, src, ROW_SIZE);
    if (rc != 0) {
        printk("flash write failed: %d\n", rc);
        printk("  address %x length %d\n", (unsigned)address, ROW_SIZE);
    }
    return rc == 0;
}

static bool erase_page(uint32_t address) {
    int rc = flash_area_erase(filesystem_area, (off_t)address, _page_size);
    if (rc != 0) {
        printk("Erase of %d failed: %d\n", (int)address, rc);
    }
    return rc == 0;
}

// Reads 4 bytes first: most rows that are not erased show it at once.
static bool block_erased(uint32_t address) {
    uint8_t head[4];
    if (!flash_read(address, head, sizeof(head)) || !buffer_is_erased(head, sizeof(head))) {
        return false;
    }
    uint8_t row[ROW_SIZE];
    return flash_read(address, row, ROW_SIZE) && buffer_is_erased(row, ROW_SIZE);
}

// Copies one row; an erased source needs no programming (the destination
// was erased with its page).
static bool copy_row(uint32_t dest, uint32_t src) {
    uint8_t buf[ROW_SIZE];
    if (!flash_read(src, buf, ROW_SIZE)) {
        return false;
    }
    if (buffer_is_erased(buf, ROW_SIZE)) {
        return true;
    }
    return write_row(dest, buf);
}

static void release_ram_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (flash_cache_table[i] == nullptr) {
            break;
        }
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

static bool any_dirty(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// The scratch page holds the current page's rows; moves them home.
static bool flush_scratch(void) {
    if (_current_page_address == -1) {
        return true;
    }
    if (!any_dirty()) {
        return true;
    }
    uint32_t page = (uint32_t)_current_page_address;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_CACHED)) {
            if (!copy_row(_scratch_page_address + i * ROW_SIZE, page + i * ROW_SIZE)) {
                return false;  // the page itself is untouched
            }
            _row_flags[i] |= ROW_CACHED | ROW_SCRATCH_USED;
        }
    }
    if (!erase_page(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!copy_row(page + i * ROW_SIZE, _scratch_page_address + i * ROW_SIZE)) {
            return false;  // every row is still in the scratch page: a retry redoes it
        }
    }
    // The page is home; the scratch page is erased again before it is reused.
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

// Mutex held.
static bool flush_keep_cache(bool keep_cache) {
    if (flash_cache_table == nullptr) {
        return flush_scratch();
    }
    if (_current_page_address != -1 && any_dirty()) {
        uint32_t page = (uint32_t)_current_page_address;
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (!(_row_flags[i] & ROW_CACHED)) {
                if (!flash_read(page + i * ROW_SIZE, flash_cache_table[i], ROW_SIZE)) {
                    return false;  // nothing erased, the cache as it was
                }
                _row_flags[i] |= ROW_CACHED;
                if (buffer_is_erased(flash_cache_table[i], ROW_SIZE)) {
                    _row_flags[i] |= ROW_ERASED;
                }
            }
        }
        if (!erase_page(page)) {
            return false;
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if ((_row_flags[i] & ROW_ERASED) || buffer_is_erased(flash_cache_table[i], ROW_SIZE)) {
                continue;
            }
            if (!write_row(page + i * ROW_SIZE, flash_cache_table[i])) {
                return false;  // rows stay dirty: the next flush erases and programs again
            }
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            _row_flags[i] &= (uint8_t)~ROW_DIRTY;
        }
    }
    if (!keep_cache) {
        release_ram_cache();
        _current_page_address = -1;
        memset(_row_flags, 0, _blocks_per_page);
    }
    return true;
}

bool port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return true;  // nothing can be cached
    }
    supervisor_flash_lock();
    bool ok = flush_keep_cache(true);
    supervisor_flash_unlock();
    return ok;
}

bool supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return true;
    }
    supervisor_flash_lock();
    bool ok = flush_keep_cache(false);
    supervisor_flash_unlock();
    return ok;
}

// ---------------------------------------------------------------------------
// Block transfers (flash block numbers)

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    supervisor_flash_lock();
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t b = block; b - block < num_blocks; b++, dest += ROW_SIZE) {
        if (b >= count) {
            supervisor_flash_unlock();
            printk("error reading block %04d\n", (int)b);
            return 1;
        }
        uint32_t addr = b * ROW_SIZE;
        uint32_t row = b % _blocks_per_page;
        bool ok;
        if ((int32_t)(addr & _page_mask) == _current_page_address && (_row_flags[row] & ROW_CACHED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[row], ROW_SIZE);
                ok = true;
            } else {
                ok = flash_read(_scratch_page_address + row * ROW_SIZE, dest, ROW_SIZE);
            }
        } else {
            ok = flash_read(addr, dest, ROW_SIZE);
        }
        if (!ok) {
            supervisor_flash_unlock();
            printk("error reading block %04d\n", (int)b);
            return 1;
        }
    }
    supervisor_flash_unlock();
    return 0;
}

// Tries to get the RAM cache; without it the scratch page is erased for the
// fallback.  False if even that failed.
static bool prepare_cache(void) {
    if (flash_cache_table != nullptr) {
        return true;
    }
    flash_cache_table =
        cache_alloc_fails ? nullptr : (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return erase_page(_scratch_page_address);
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)port_malloc(ROW_SIZE, false);
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            release_ram_cache();
            memset(_row_flags, 0, _blocks_per_page);
            return erase_page(_scratch_page_address);
        }
    }
    return true;
}

static uint32_t write_failed(uint32_t b) {
    printk("error writing block %04d\n", (int)b);
    supervisor_flash_unlock();
    return 1;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    supervisor_flash_lock();
    uint32_t count = supervisor_flash_get_block_count();
    for (uint32_t b = block; b - block < num_blocks; b++, src += ROW_SIZE) {
        if (b >= count) {
            return write_failed(b);
        }
        uint32_t addr = b * ROW_SIZE;
        uint32_t page = addr & _page_mask;
        if ((int32_t)page != _current_page_address) {
            if (block_erased(addr)) {
                if (!write_row(addr, src)) {
                    return write_failed(b);
                }
                continue;
            }
            // Written back here but the cache kept, and the periodic flush
            // that the caller may just have armed stays armed.
            if (_current_page_address != -1 && !flush_keep_cache(true)) {
                return write_failed(b);  // the other page's data stays cached
            }
            if (!prepare_cache()) {
                return write_failed(b);
            }
            _current_page_address = (int32_t)page;
            memset(_row_flags, 0, _blocks_per_page);
        }
        uint32_t row = b % _blocks_per_page;
        if (flash_cache_table != nullptr) {
            memcpy(flash_cache_table[row], src, ROW_SIZE);
            _row_flags[row] = ROW_CACHED | ROW_DIRTY;
            continue;
        }
        if (_row_flags[row] & ROW_SCRATCH_USED) {
            // The row's place in the scratch page is taken: move the page
            // home, erase the scratch page and track the page afresh.
            if (!flush_scratch() || !erase_page(_scratch_page_address)) {
                return write_failed(b);
            }
            _current_page_address = (int32_t)page;
            memset(_row_flags, 0, _blocks_per_page);
        }
        if (!write_row(_scratch_page_address + row * ROW_SIZE, src)) {
            return write_failed(b);
        }
        _row_flags[row] = ROW_CACHED | ROW_DIRTY | ROW_SCRATCH_USED;
    }
    supervisor_flash_unlock();
    return 0;
}

// Test hook: forget the partition and the cache, as at power-up.
void supervisor_flash_deinit_for_tests(void) {
    supervisor_flash_lock();
    release_ram_cache();
    filesystem_area = nullptr;
    _current_page_address = -1;
    if (_row_flags != nullptr) {
        memset(_row_flags, 0, _blocks_per_page);
    }
    supervisor_flash_unlock();
}

void supervisor_flash_set_cache_alloc_fail_for_tests(bool fail) {
    cache_alloc_fails = fail;
}
