/*
 * Keeps the path given with --flash and opens that image from a start hook, before the drive can
 * be mounted. Mounting must come before the file check, and the flush after the program. An empty
 * path stands for "no image", so the same string is both the setting and the switch.
 */
#include "sim/flash_drive.h"
#include "sim/sim.h"

#include "ports/zephyr-zv/platform/flash/flash_sim.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string image_path;

void add_flash_option(CLI::App &app) {
    app.add_option("--flash", image_path,
                   "run on the internal drive of flash image IMAGE (created all erased if missing) "
                   "instead of the program's directory")
        ->type_name("IMAGE");
    // Setup runs before the command line is parsed, so the path is read inside the hook, not here.
    zv_sim_on_start([] {
        if (!image_path.empty() && !flash_sim_set_image(image_path.c_str())) {
            fprintf(stderr, "zorvant: cannot open flash image %s\n", image_path.c_str());
            exit(2);
        }
    });
}

}  // namespace

ZV_SIM_GLOBAL_OPTIONS(add_flash_option);

bool zv_sim_flash_drive(void) {
    return !image_path.empty();
}

// The supervisor reaches the FAT binding through a weak reference, which
// alone does not pull the binding out of the core library.
extern px_obj_t (*const zv_sim_fat_binding)(FATFS *);
// The extern declaration above gives this const external linkage; "used" keeps it although nothing
// here reads it.
__attribute__((used)) px_obj_t (*const zv_sim_fat_binding)(FATFS *) = filesystem_internal_vfs_obj;

bool zv_sim_flash_mount(void) {
    if (!filesystem_init(true, false)) {
        fprintf(stderr, "zorvant: no usable FAT drive on flash image %s\n", image_path.c_str());
        return false;
    }
    filesystem_install_root();
    return true;
}

bool zv_sim_flash_has_file(const char *path) {
    // A directory of that name is refused too.
    if (path == nullptr || px_import_stat(path) == PX_IMPORT_STAT_FILE) {
        return true;
    }
    fprintf(stderr, "zorvant: can't open file '%s' on the drive of %s\n", path, image_path.c_str());
    return false;
}

void zv_sim_flash_unmount(void) {
    filesystem_flush();
}
