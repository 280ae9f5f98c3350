// Disk-access registry (see disk_access.h).

#include "ports/zephyr-zv/platform/usb/disk_access.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>

// Keeps registered disks in a linked list threaded through the callers' own disk_info records, and
// forwards each call by name to that disk's operations. The mutex covers the list only: an
// operation runs after the search has released it, so a slow transfer does not hold up the
// registry. A record must therefore stay alive and registered while calls on it may run.
static pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct disk_info *registry;

int disk_access_register(struct disk_info *disk) {
    if (disk == NULL || disk->name == NULL || disk->ops == NULL) {
        return -EINVAL;
    }
    pthread_mutex_lock(&registry_mutex);
    for (struct disk_info *d = registry; d != NULL; d = d->next) {
        // The pointer test also catches a record that is already linked; linking it again would
        // make the list point back into itself.
        if (d == disk || strcmp(d->name, disk->name) == 0) {
            pthread_mutex_unlock(&registry_mutex);
            return -EALREADY;
        }
    }
    disk->next = registry;
    registry = disk;
    pthread_mutex_unlock(&registry_mutex);
    return 0;
}

int disk_access_unregister(struct disk_info *disk) {
    pthread_mutex_lock(&registry_mutex);
    // Walks the links rather than the records, so removing the first disk needs no special case.
    for (struct disk_info **link = &registry; *link != NULL; link = &(*link)->next) {
        if (*link == disk) {
            *link = disk->next;
            disk->next = NULL;
            pthread_mutex_unlock(&registry_mutex);
            return 0;
        }
    }
    pthread_mutex_unlock(&registry_mutex);
    return -ENOENT;
}

struct disk_info *disk_access_find(const char *name) {
    pthread_mutex_lock(&registry_mutex);
    struct disk_info *d = registry;
    while (d != NULL && strcmp(d->name, name) != 0) {
        d = d->next;
    }
    pthread_mutex_unlock(&registry_mutex);
    return d;
}

int disk_access_init(const char *name) {
    struct disk_info *d = disk_access_find(name);
    if (d == NULL) {
        return -ENODEV;
    }
    // An operation left null means nothing to prepare here and a ready disk in the status call,
    // but reads and ioctls fail with -ENOTSUP.
    return d->ops->init != NULL ? d->ops->init(d) : 0;
}

int disk_access_status(const char *name) {
    struct disk_info *d = disk_access_find(name);
    if (d == NULL) {
        return -ENODEV;
    }
    return d->ops->status != NULL ? d->ops->status(d) : DISK_STATUS_OK;
}

int disk_access_read(const char *name, uint8_t *buf, uint32_t start_sector, uint32_t num_sectors) {
    struct disk_info *d = disk_access_find(name);
    if (d == NULL) {
        return -ENODEV;
    }
    return d->ops->read != NULL ? d->ops->read(d, buf, start_sector, num_sectors) : -ENOTSUP;
}

int disk_access_write(const char *name, const uint8_t *buf, uint32_t start_sector, uint32_t num_sectors) {
    struct disk_info *d = disk_access_find(name);
    if (d == NULL) {
        return -ENODEV;
    }
    // A driver without a write operation is a read-only disk.
    return d->ops->write != NULL ? d->ops->write(d, buf, start_sector, num_sectors) : -EROFS;
}

int disk_access_ioctl(const char *name, uint8_t cmd, void *buf) {
    struct disk_info *d = disk_access_find(name);
    if (d == NULL) {
        return -ENODEV;
    }
    return d->ops->ioctl != NULL ? d->ops->ioctl(d, cmd, buf) : -ENOTSUP;
}
