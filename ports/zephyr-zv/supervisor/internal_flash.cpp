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
// Power cuts: rewriting a page erases it first, and a cut between the erase
// and the last program would lose every row of the page, rows that synced
// data of other files live in too.  So the new contents of the page are
// staged first (in a page of the journal partition, or in the scratch page
// in the fallback), then a record naming the page and the staging place is
// added to the journal, and only then is the page erased and programmed; a
// done mark closes the record.  At power-up a record without its mark is
// completed from its staging page.  Without a journal partition pages are
// rewritten in place.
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
#include <zlib.h>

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

static void journal_open(void);
static bool journal_complete_pending(void);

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
    journal_open();
    if (!journal_complete_pending()) {
        printk("unable to complete an interrupted page rewrite\n");
    }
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

// ---------------------------------------------------------------------------
// The rewrite journal.  Its first page holds records in 32-byte slots,
// written once each and cleared with the page when all are used up; the
// other pages stage new page contents in turn, so their wear is spread.

#define JOURNAL_MAGIC 0x4C4E524Au
#define JOURNAL_SLOT 32
#define JOURNAL_DONE_OFFSET 20
#define JOURNAL_STAGE_SCRATCH 0  // the scratch page of the drive itself

typedef struct {
    uint32_t magic;
    uint32_t target;  // partition offset of the page being rewritten
    uint32_t crc;     // CRC-32 of its new contents
    uint32_t stage;   // journal page that holds them, or JOURNAL_STAGE_SCRATCH
    uint32_t check;   // ~(magic ^ target ^ crc ^ stage): a torn record is no record
    uint32_t done;    // 0xFFFFFFFF until the page is in place, then 0
} journal_record_t;

static const struct flash_area *journal_area;
static uint32_t journal_slots;
static uint32_t journal_next_slot;
static uint32_t journal_stage_pages;  // staging pages: 1 .. journal_stage_pages
static uint32_t journal_last_stage;
static int32_t journal_pending = -1;  // slot of a record without its done mark
static journal_record_t journal_pending_record;

static bool journal_record_valid(const journal_record_t *r) {
    return r->magic == JOURNAL_MAGIC && r->check == ~(r->magic ^ r->target ^ r->crc ^ r->stage) &&
           r->target % _page_size == 0 && r->target < _scratch_page_address && r->stage <= journal_stage_pages;
}

// Reads the record slots once at power-up.
static void journal_open(void) {
    journal_area = nullptr;
    journal_pending = -1;
    int id = flash_area_id_from_label("journal");
    const struct flash_area *fa = nullptr;
    if (id < 0 || flash_area_open((uint8_t)id, &fa) != 0 || fa->fa_size < 2 * _page_size) {
        LOG_INF("no journal: pages are rewritten in place");
        return;
    }
    journal_slots = _page_size / JOURNAL_SLOT;
    journal_stage_pages = (uint32_t)(fa->fa_size / _page_size) - 1;
    journal_next_slot = 0;
    journal_last_stage = 0;
    // read a row at a time: this may run on a thread with a small stack
    uint8_t row[ROW_SIZE];
    for (uint32_t i = 0; i < journal_slots; i++) {
        if ((i * JOURNAL_SLOT) % ROW_SIZE == 0 && flash_area_read(fa, (off_t)(i * JOURNAL_SLOT), row, ROW_SIZE) != 0) {
            printk("journal unreadable: pages are rewritten in place\n");
            journal_pending = -1;
            return;
        }
        const uint8_t *slot = row + (i * JOURNAL_SLOT) % ROW_SIZE;
        bool blank = true;
        for (int b = 0; b < JOURNAL_SLOT; b++) {
            blank = blank && slot[b] == 0xFF;
        }
        if (blank) {
            continue;
        }
        journal_next_slot = i + 1;
        journal_record_t r;
        memcpy(&r, slot, sizeof(r));
        if (!journal_record_valid(&r)) {
            continue;
        }
        if (r.stage != JOURNAL_STAGE_SCRATCH) {
            journal_last_stage = r.stage;
        }
        if (r.done == 0xFFFFFFFFu) {
            journal_pending = (int32_t)i;
            journal_pending_record = r;
        } else if ((int32_t)i > journal_pending) {
            journal_pending = -1;  // a later record was completed: older marks do not matter
        }
    }
    journal_area = fa;
}

static uint32_t stage_address(uint32_t stage, const struct flash_area **area) {
    if (stage == JOURNAL_STAGE_SCRATCH) {
        *area = filesystem_area;
        return _scratch_page_address;
    }
    *area = journal_area;
    return stage * _page_size;
}

static bool stage_crc(uint32_t stage, uint32_t *crc) {
    const struct flash_area *fa;
    uint32_t base = stage_address(stage, &fa);
    uLong c = crc32(0L, Z_NULL, 0);
    uint8_t buf[ROW_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (flash_area_read(fa, (off_t)(base + i * ROW_SIZE), buf, ROW_SIZE) != 0) {
            return false;
        }
        c = crc32(c, buf, ROW_SIZE);
    }
    *crc = (uint32_t)c;
    return true;
}

static bool journal_mark_done(void) {
    static const uint32_t zero = 0;
    if (flash_area_write(journal_area, (off_t)(journal_pending * JOURNAL_SLOT + JOURNAL_DONE_OFFSET), &zero,
                         sizeof(zero)) != 0) {
        return false;
    }
    journal_pending = -1;
    return true;
}

// Puts the contents of a record still open in place.  Called at power-up and
// before anything may reuse a staging page.
static bool journal_complete_pending(void) {
    if (journal_area == nullptr || journal_pending < 0) {
        return true;
    }
    const journal_record_t *r = &journal_pending_record;
    uint32_t crc;
    if (!stage_crc(r->stage, &crc)) {
        return false;
    }
    if (crc == r->crc) {
        const struct flash_area *fa;
        uint32_t base = stage_address(r->stage, &fa);
        if (!erase_page(r->target)) {
            return false;
        }
        uint8_t buf[ROW_SIZE];
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            if (flash_area_read(fa, (off_t)(base + i * ROW_SIZE), buf, ROW_SIZE) != 0) {
                return false;
            }
            if (!buffer_is_erased(buf, ROW_SIZE) && !write_row(r->target + i * ROW_SIZE, buf)) {
                return false;
            }
        }
        LOG_WRN("completed the interrupted rewrite of page %x", (unsigned)r->target);
    }
    // (a staging page that does not match was never complete: the record
    // was never written after it, so the target was never erased)
    return journal_mark_done();
}

static bool journal_add(uint32_t target, uint32_t crc, uint32_t stage) {
    if (journal_next_slot >= journal_slots) {
        // every record is closed (an open one is completed before staging)
        if (flash_area_erase(journal_area, 0, _page_size) != 0) {
            printk("Erase of journal failed\n");
            return false;
        }
        journal_next_slot = 0;
    }
    journal_record_t r = {JOURNAL_MAGIC, target, crc, stage, 0, 0xFFFFFFFFu};
    r.check = ~(r.magic ^ r.target ^ r.crc ^ r.stage);
    uint32_t slot = journal_next_slot++;
    // the done word stays erased: it is programmed on its own later
    if (flash_area_write(journal_area, (off_t)(slot * JOURNAL_SLOT), &r, JOURNAL_DONE_OFFSET) != 0) {
        printk("journal write failed\n");
        return false;
    }
    journal_pending = (int32_t)slot;
    journal_pending_record = r;
    return true;
}

// Stages the new contents of page (RAM cache) in the next journal page and
// records them.  True when the page may now be erased.
static bool journal_stage_cache(uint32_t page) {
    if (journal_area == nullptr) {
        return true;
    }
    if (!journal_complete_pending()) {
        return false;
    }
    uint32_t stage = journal_last_stage % journal_stage_pages + 1;
    journal_last_stage = stage;
    if (flash_area_erase(journal_area, (off_t)(stage * _page_size), _page_size) != 0) {
        printk("Erase of journal failed\n");
        return false;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        const uint8_t *row = flash_cache_table[i];
        crc = crc32(crc, row, ROW_SIZE);
        if (!buffer_is_erased(row, ROW_SIZE) &&
            flash_area_write(journal_area, (off_t)(stage * _page_size + i * ROW_SIZE), row, ROW_SIZE) != 0) {
            printk("journal write failed\n");
            return false;
        }
    }
    return journal_add(page, (uint32_t)crc, stage);
}

// The scratch page already holds the page's new contents (fallback).
static bool journal_stage_scratch(uint32_t page) {
    if (journal_area == nullptr) {
        return true;
    }
    uint32_t crc;
    return stage_crc(JOURNAL_STAGE_SCRATCH, &crc) && journal_add(page, crc, JOURNAL_STAGE_SCRATCH);
}

// The page is in place: the record is closed (a failure only means the
// rewrite is done once more at power-up).
static void journal_finish(void) {
    if (journal_area != nullptr && journal_pending >= 0) {
        journal_mark_done();
    }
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
    if (_current_page_address == -1 || !any_dirty()) {
        return journal_complete_pending();
    }
    if (journal_pending >= 0 && journal_pending_record.stage == JOURNAL_STAGE_SCRATCH &&
        journal_pending_record.target == (uint32_t)_current_page_address) {
        // an earlier try of this very flush got as far as the record: finish it
        if (!journal_complete_pending()) {
            return false;
        }
        _current_page_address = -1;
        memset(_row_flags, 0, _blocks_per_page);
        return true;
    }
    if (!journal_complete_pending()) {
        return false;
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
    if (!journal_stage_scratch(page) || !erase_page(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!copy_row(page + i * ROW_SIZE, _scratch_page_address + i * ROW_SIZE)) {
            return false;  // every row is still in the scratch page: a retry redoes it
        }
    }
    journal_finish();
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
        if (!journal_stage_cache(page) || !erase_page(page)) {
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
        journal_finish();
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
    // the fallback erases the scratch page: an open record may still need it
    if (!journal_complete_pending()) {
        return false;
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
