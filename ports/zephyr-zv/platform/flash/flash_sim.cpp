// The flash chip stand-in and the partition API over it.
//
// The image is mapped shared, so every program and erase is in the file the
// moment it returns: a process that ends abruptly (a simulated power cut)
// leaves the image holding exactly the operations that completed.
#include "flash_area.h"
#include "flash_sim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Offsets count from the start of the chip, and the entries abut: journal ends at 0x180000 where
// nvm begins, nvm ends at 0x181000, and zorvantix ends at 0x200000, which is exactly
// FLASH_SIM_SIZE. in_area() checks a range against fa_size only, so an entry reaching past the
// chip would let reads and writes leave the mapping. flash_area_open() hands out pointers into
// this table.
const struct flash_area partitions[] = {
    {FLASH_AREA_ID_NVM, 0, 0x180000, 0x1000, "nvm"},
    {FLASH_AREA_ID_ZORVANTIX, 0, 0x181000, 0x7F000, "zorvantix"},
    // the end of the firmware's region: the internal drive's rewrite journal
    {FLASH_AREA_ID_JOURNAL, 0, 0x170000, 0x10000, "journal"},
};
constexpr int NUM_PARTITIONS = sizeof(partitions) / sizeof(partitions[0]);

// 1: the chip has no write-block restriction (a byte can be programmed)
const struct flash_parameters params = {1, 0xFF};

// Guards the mutable state below. It is a plain, non-recursive mutex: the API functions take it,
// and helpers such as ensure_chip() and count_op() expect it held and must not lock it again.
pthread_mutex_t sim_mu = PTHREAD_MUTEX_INITIALIZER;
uint8_t *chip = nullptr;
bool configured = false;  // environment read
const char *image_path = nullptr;
flash_sim_stats_t stats;
// one bit per byte: programmed since its page was last erased
uint8_t programmed[FLASH_SIM_SIZE / 8];

bool strict_mode = false;
bool fail_open = false;
uint64_t fail_at[3];        // absolute op counts (by kind) that fail; 0 none
uint64_t power_cut_at = 0;  // absolute count of all ops; 0 none
// flash_sim_reset_stats() leaves this running, so a pending power_cut_at, which is compared with
// it, stays valid across a reset of the counters.
uint64_t all_ops = 0;

// Accepts plain decimal digits only and gives 0, meaning "none", for everything else. The
// first-character test turns away "-1" and " 5", which strtoull would take; "12x" fails because
// the parse stops before the end of the string.
uint64_t env_count(const char *name) {
    const char *v = getenv(name);
    if (v == nullptr || v[0] < '0' || v[0] > '9') {
        return 0;
    }
    char *end = nullptr;
    unsigned long long n = strtoull(v, &end, 10);
    return *end == '\0' ? (uint64_t)n : 0;
}

// Only the first character decides: unset, "" and "0" are off, "1" and "yes" are on, and "01" is
// off too.
bool env_flag(const char *name) {
    const char *v = getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Sets chip only on success. Existing content is kept, and of a file longer than the chip only the
// first FLASH_SIM_SIZE bytes are mapped.
bool map_image(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    // The file must reach full size before it is mapped: touching mapped pages past its end raises
    // SIGBUS, and merely extending it would give zeros, which read as programmed flash.
    if ((uint64_t)st.st_size < FLASH_SIM_SIZE) {
        // a new (or short) image: the missing part is erased flash
        static uint8_t ff[FLASH_SIM_PAGE_SIZE];
        memset(ff, 0xFF, sizeof(ff));
        off_t at = st.st_size;
        while ((uint64_t)at < FLASH_SIM_SIZE) {
            size_t n = FLASH_SIM_SIZE - (size_t)at;
            if (n > sizeof(ff)) {
                n = sizeof(ff);
            }
            // pwrite may write less than asked, so the loop advances by what was written. A result
            // of 0 counts as failure, otherwise the loop could spin forever.
            ssize_t w = pwrite(fd, ff, n, at);
            if (w <= 0) {
                close(fd);
                return false;
            }
            at += w;
        }
    }
    void *m = mmap(nullptr, FLASH_SIM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (m == MAP_FAILED) {
        return false;
    }
    chip = (uint8_t *)m;
    return true;
}

// Overwrites every switch, so a variable that is absent turns its fault off. The counts are stored
// as given, which fits the first call, when the counters are zero; flash_sim_configure_from_env()
// adds the operations already done. A path chosen by the host program wins over the environment.
void read_env(void) {
    strict_mode = env_flag("ZV_FLASH_STRICT");
    fail_open = env_flag("ZV_FLASH_FAIL_OPEN");
    fail_at[FLASH_SIM_READ] = env_count("ZV_FLASH_FAIL_READ_AT");
    fail_at[FLASH_SIM_PROGRAM] = env_count("ZV_FLASH_FAIL_PROGRAM_AT");
    fail_at[FLASH_SIM_ERASE] = env_count("ZV_FLASH_FAIL_ERASE_AT");
    power_cut_at = env_count("ZV_FLASH_POWER_CUT_AT");
    const char *env_image = getenv("ZV_FLASH_IMAGE");
    if (image_path == nullptr && env_image != nullptr && env_image[0] != '\0') {
        image_path = env_image;
    }
}

// Runs in the forking thread just before fork, so no other thread is halfway through an operation
// when the child's copy is made. fork_release() then unlocks in parent and child alike.
void fork_prepare(void) {
    pthread_mutex_lock(&sim_mu);
}

void fork_release(void) {
    pthread_mutex_unlock(&sim_mu);
}

// Called with sim_mu held.
bool ensure_chip(void) {
    // The environment is read once, even if mapping the chip then fails. In that case chip stays
    // null and the next call tries the mapping again.
    if (!configured) {
        configured = true;
        // a test's child process must not inherit the lock held by another thread
        pthread_atfork(fork_prepare, fork_release, fork_release);
        read_env();
    }
    if (chip != nullptr) {
        return true;
    }
    if (image_path != nullptr) {
        return map_image(image_path);
    }
    void *m = mmap(nullptr, FLASH_SIM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return false;
    }
    chip = (uint8_t *)m;
    // Anonymous memory starts as zeros, which would look fully programmed; erased flash is all
    // ones.
    memset(chip, 0xFF, FLASH_SIM_SIZE);
    return true;
}

// Counts one operation; false if it is to fail.  May end the process.
bool count_op(flash_sim_op_t op) {
    // Counting comes before the fault checks, so an operation that is made to fail still uses up a
    // number. With a fault set at 3, the third call fails and a retry is number 4.
    all_ops++;
    stats.ops[op]++;
    if (power_cut_at != 0 && all_ops == power_cut_at) {
        // nothing of this operation happens; what was programmed is already
        // in the image (shared mapping)
        _exit(FLASH_SIM_POWER_CUT_EXIT);
    }
    if (fail_at[op] != 0 && stats.ops[op] == fail_at[op]) {
        // Disarmed after one hit, so the caller's retry can succeed.
        fail_at[op] = 0;
        stats.failures++;
        return false;
    }
    return true;
}

// The order of the tests matters: off <= fa_size is established before the subtraction, which
// therefore cannot wrap, and off + len is never formed. For a size of 0x10000, offset 0xF000 takes
// a length of 0x1000 but not 0x1001; an offset equal to the size passes only with length 0.
bool in_area(const struct flash_area *fa, off_t off, size_t len) {
    return fa != nullptr && off >= 0 && (uint64_t)off <= fa->fa_size && len <= fa->fa_size - (size_t)off;
}

}  // namespace

// ---------------------------------------------------------------------------
// Partition API

int flash_area_id_from_label(const char *label) {
    for (int i = 0; i < NUM_PARTITIONS; i++) {
        if (strcmp(partitions[i].fa_label, label) == 0) {
            return partitions[i].fa_id;
        }
    }
    return FLASH_ENOENT;
}

// *fa is written only on success. An open is not counted as an operation, so it moves no fault
// point, though one refused by fail_open adds to the failures.
int flash_area_open(uint8_t id, const struct flash_area **fa) {
    pthread_mutex_lock(&sim_mu);
    int rc = FLASH_ENOENT;
    if (!ensure_chip()) {
        rc = FLASH_ENODEV;
    } else if (fail_open) {
        stats.failures++;
        rc = FLASH_ENODEV;
    } else {
        for (int i = 0; i < NUM_PARTITIONS; i++) {
            if (partitions[i].fa_id == id) {
                *fa = &partitions[i];
                rc = 0;
            }
        }
    }
    pthread_mutex_unlock(&sim_mu);
    return rc;
}

void flash_area_close(const struct flash_area *fa) {
    (void)fa;
}

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    // A bad range is refused before count_op(), so it shifts neither the counters nor the fault
    // points.
    if (!in_area(fa, off, len)) {
        return FLASH_EINVAL;
    }
    pthread_mutex_lock(&sim_mu);
    int rc = FLASH_EIO;
    if (ensure_chip() && count_op(FLASH_SIM_READ)) {
        memcpy(dst, chip + fa->fa_off + off, len);
        stats.bytes_read += len;
        rc = 0;
    }
    pthread_mutex_unlock(&sim_mu);
    return rc;
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    if (!in_area(fa, off, len)) {
        return FLASH_EINVAL;
    }
    pthread_mutex_lock(&sim_mu);
    int rc = FLASH_EIO;
    if (ensure_chip() && count_op(FLASH_SIM_PROGRAM)) {
        size_t base = (size_t)(fa->fa_off + off);
        const uint8_t *s = (const uint8_t *)src;
        bool sets_bit = false;
        bool again = false;
        // This pass only inspects, so that strict mode can refuse the whole program before a byte
        // has changed.
        for (size_t i = 0; i < len; i++) {
            // True when the source has a 1 where the chip already holds a 0. With 0xF0 on the chip
            // and 0x3C to write, 0x3C & 0x0F is 0x0C, so bits would have to be set.
            if ((s[i] & ~chip[base + i]) != 0) {
                sets_bit = true;
            }
            size_t b = base + i;
            if (programmed[b >> 3] & (1u << (b & 7))) {
                again = true;
            }
        }
        if (sets_bit) {
            stats.bit_set_attempts++;
        }
        // Counted once per call, however many of its bytes were programmed before.
        if (again) {
            stats.reprograms++;
        }
        if (sets_bit && strict_mode) {
            stats.failures++;
        } else {
            for (size_t i = 0; i < len; i++) {
                size_t b = base + i;
                // Programming can only clear bits, hence the AND: 0x3C over 0xF0 leaves 0x30. Only
                // an erase brings ones back.
                chip[b] &= s[i];
                programmed[b >> 3] |= (uint8_t)(1u << (b & 7));
            }
            // Every page touched gets one count. For base 0x181FF0 and length 0x20 the last byte
            // is 0x18200F, so pages 0x181 and 0x182 are counted. The len > 0 test keeps base + len
            // - 1 from naming a byte before the range.
            for (size_t p = base / FLASH_SIM_PAGE_SIZE; len > 0 && p <= (base + len - 1) / FLASH_SIM_PAGE_SIZE; p++) {
                stats.page_programs[p]++;
            }
            stats.bytes_programmed += len;
            rc = 0;
        }
    }
    pthread_mutex_unlock(&sim_mu);
    return rc;
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    // Start and length must both be whole pages, the start being measured on the chip rather than
    // in the partition.
    if (!in_area(fa, off, len) || ((fa->fa_off + off) % FLASH_SIM_PAGE_SIZE) != 0 || len % FLASH_SIM_PAGE_SIZE != 0) {
        return FLASH_EINVAL;
    }
    pthread_mutex_lock(&sim_mu);
    int rc = FLASH_EIO;
    // One call is one operation however many pages it covers, so a simulated power cut falls
    // before or after the whole erase, not between its pages.
    if (ensure_chip() && count_op(FLASH_SIM_ERASE)) {
        size_t base = (size_t)(fa->fa_off + off);
        memset(chip + base, 0xFF, len);
        // Page alignment makes both divisions by 8 exact, so no neighbouring page's bits are
        // cleared.
        memset(programmed + base / 8, 0, len / 8);
        for (size_t p = base / FLASH_SIM_PAGE_SIZE; p < (base + len) / FLASH_SIM_PAGE_SIZE; p++) {
            stats.page_erases[p]++;
        }
        rc = 0;
    }
    pthread_mutex_unlock(&sim_mu);
    return rc;
}

uint8_t flash_area_erased_val(const struct flash_area *fa) {
    (void)fa;
    return params.erase_value;
}

const struct flash_parameters *flash_area_get_parameters(const struct flash_area *fa) {
    (void)fa;
    return &params;
}

// dev_off is a chip offset, not one within fa. For 0x181234 the index is 0x181 and the start
// 0x181000.
int flash_get_page_info_by_offs(const struct flash_area *fa, off_t dev_off, struct flash_pages_info *info) {
    (void)fa;
    if (dev_off < 0 || (uint64_t)dev_off >= FLASH_SIM_SIZE) {
        return FLASH_EINVAL;
    }
    info->index = (uint32_t)(dev_off / FLASH_SIM_PAGE_SIZE);
    info->start_offset = (off_t)info->index * FLASH_SIM_PAGE_SIZE;
    info->size = FLASH_SIM_PAGE_SIZE;
    return 0;
}

// ---------------------------------------------------------------------------
// Simulator controls

bool flash_sim_set_image(const char *path) {
    pthread_mutex_lock(&sim_mu);
    if (chip != nullptr && image_path != nullptr && strcmp(image_path, path) == 0) {
        pthread_mutex_unlock(&sim_mu);
        return true;  // the same image again
    }
    // Once a chip exists, in memory or mapped, it cannot be exchanged for another image.
    bool ok = chip == nullptr;
    if (ok) {
        // Set before ensure_chip() so that read_env() finds a path already chosen and leaves
        // ZV_FLASH_IMAGE aside. On failure the copy is freed and the path cleared, so another
        // image can be tried.
        image_path = strdup(path);
        ok = image_path != nullptr && ensure_chip();
        if (!ok) {
            free((void *)image_path);
            image_path = nullptr;
        }
    }
    pthread_mutex_unlock(&sim_mu);
    return ok;
}

// Returns the live counters, not a snapshot: later operations and resets show through the pointer.
const flash_sim_stats_t *flash_sim_stats(void) {
    return &stats;
}

void flash_sim_reset_stats(void) {
    pthread_mutex_lock(&sim_mu);
    // fault points stay where they were, counted on from now
    for (int op = 0; op < 3; op++) {
        if (fail_at[op] != 0) {
            // Rebased because the counter it is compared with drops to zero below: a fault at 10
            // with 4 operations done becomes 6, still six operations away.
            fail_at[op] = fail_at[op] > stats.ops[op] ? fail_at[op] - stats.ops[op] : 0;
        }
    }
    memset(&stats, 0, sizeof(stats));
    pthread_mutex_unlock(&sim_mu);
}

void flash_sim_fail_at(flash_sim_op_t op, uint64_t n) {
    pthread_mutex_lock(&sim_mu);
    // Forces the first environment read now; left until the next operation, it would overwrite the
    // value set here. The other controls call it for the same reason.
    ensure_chip();
    fail_at[op] = n == 0 ? 0 : stats.ops[op] + n;
    pthread_mutex_unlock(&sim_mu);
}

void flash_sim_set_fail_open(bool fail) {
    pthread_mutex_lock(&sim_mu);
    ensure_chip();
    fail_open = fail;
    pthread_mutex_unlock(&sim_mu);
}

void flash_sim_set_strict(bool strict) {
    pthread_mutex_lock(&sim_mu);
    ensure_chip();
    strict_mode = strict;
    pthread_mutex_unlock(&sim_mu);
}

void flash_sim_power_cut_at(uint64_t n) {
    pthread_mutex_lock(&sim_mu);
    ensure_chip();
    power_cut_at = n == 0 ? 0 : all_ops + n;
    pthread_mutex_unlock(&sim_mu);
}

// Null if the chip could not be set up. Writes through the pointer bypass the counters, the fault
// points and the programmed bits, and with an image in use they change the file.
uint8_t *flash_sim_memory(void) {
    pthread_mutex_lock(&sim_mu);
    ensure_chip();
    uint8_t *m = chip;
    pthread_mutex_unlock(&sim_mu);
    return m;
}

void flash_sim_reset_chip(void) {
    pthread_mutex_lock(&sim_mu);
    // Has to come before the switches are cleared, or the first operation afterwards would read
    // the environment and arm them again. The mapping is kept, so an image file in use is erased
    // as well.
    ensure_chip();
    if (chip != nullptr) {
        memset(chip, 0xFF, FLASH_SIM_SIZE);
    }
    memset(programmed, 0, sizeof(programmed));
    memset(&stats, 0, sizeof(stats));
    memset(fail_at, 0, sizeof(fail_at));
    power_cut_at = 0;
    all_ops = 0;
    strict_mode = false;
    fail_open = false;
    pthread_mutex_unlock(&sim_mu);
}

void flash_sim_print_stats(FILE *f) {
    pthread_mutex_lock(&sim_mu);
    uint64_t erases = 0;
    uint64_t by_area[NUM_PARTITIONS] = {};
    uint32_t worst = 0;
    for (uint32_t p = 0; p < FLASH_SIM_PAGES; p++) {
        // Sums pages, so one call erasing three pages adds 3 here but 1 to ops[FLASH_SIM_ERASE].
        erases += stats.page_erases[p];
        if (stats.page_erases[p] > worst) {
            worst = stats.page_erases[p];
        }
        for (int i = 0; i < NUM_PARTITIONS; i++) {
            uint64_t at = (uint64_t)p * FLASH_SIM_PAGE_SIZE;
            if (at >= (uint64_t)partitions[i].fa_off && at < (uint64_t)partitions[i].fa_off + partitions[i].fa_size) {
                by_area[i] += stats.page_erases[p];
            }
        }
    }
    fprintf(f, "flash: %llu reads (%llu bytes), %llu programs (%llu bytes), %llu page erases (most on one page %u;",
            (unsigned long long)stats.ops[FLASH_SIM_READ], (unsigned long long)stats.bytes_read,
            (unsigned long long)stats.ops[FLASH_SIM_PROGRAM], (unsigned long long)stats.bytes_programmed,
            (unsigned long long)erases, worst);
    for (int i = 0; i < NUM_PARTITIONS; i++) {
        fprintf(f, " %s %llu", partitions[i].fa_label, (unsigned long long)by_area[i]);
    }
    fprintf(f, ")\n");
    fprintf(f, "flash: %llu programs that would set a bit, %llu programs over programmed bytes, %llu failures\n",
            (unsigned long long)stats.bit_set_attempts, (unsigned long long)stats.reprograms,
            (unsigned long long)stats.failures);
    pthread_mutex_unlock(&sim_mu);
}

void flash_sim_configure_from_env(void) {
    pthread_mutex_lock(&sim_mu);
    // Keeps ensure_chip() from reading the environment again later, which would lose the offsets
    // added below.
    configured = true;
    read_env();
    // counted from now, like the test controls
    for (int op = 0; op < 3; op++) {
        if (fail_at[op] != 0) {
            fail_at[op] += stats.ops[op];
        }
    }
    if (power_cut_at != 0) {
        power_cut_at += all_ops;
    }
    pthread_mutex_unlock(&sim_mu);
}

const char *flash_sim_image_path(void) {
    pthread_mutex_lock(&sim_mu);
    // A path may already be known from the environment while nothing is mapped; it is reported
    // only once the chip exists.
    const char *p = chip != nullptr ? image_path : nullptr;
    pthread_mutex_unlock(&sim_mu);
    return p;
}
