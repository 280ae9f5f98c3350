// The FAT layer: volumes, the sector window, the FAT, directories, names,
// files.  See ff.h for the contract and the order in which writes reach the
// disk.
#include "ff_internal.h"

// Mount generations: a file or directory opened before a remount is refused.
static WORD mount_generation;

// ---------------------------------------------------------------------------
// Locking

static void lock_fs(FATFS *fs) {
    // A driver may leave the lock functions null, and then no locking takes place. A null fs is
    // passed over so that calls such as f_open can lock before check_volume rejects the pointer.
    if (fs != nullptr && fs->dio != nullptr && fs->dio->lock != nullptr) {
        fs->dio->lock(fs->drv);
    }
}

// Hands res back unchanged so that an entry point can wrap its whole body in one return statement:
// the inner call is evaluated as the argument, and so finishes before the lock is released.
static FRESULT unlock_fs(FATFS *fs, FRESULT res) {
    if (fs != nullptr && fs->dio != nullptr && fs->dio->unlock != nullptr) {
        fs->dio->unlock(fs->drv);
    }
    return res;
}

// ---------------------------------------------------------------------------
// The sector window

// Writes the window back if it changed; a FAT sector goes to every FAT copy,
// the first copy first.  On failure the window stays dirty, so nothing is
// silently dropped and a later sync retries.
FRESULT ff_sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    LBA_t sect = fs->winsect;
    if (ff_disk_write(fs, fs->win, sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // The subtraction is unsigned, so one comparison covers both ends: a sector below fatbase
    // wraps to a huge number and fails. With fatbase 32 and fsize 100, sectors 32 to 131 are
    // copied, and sector 40 also goes to 140.
    if (sect - fs->fatbase < fs->fsize) {
        for (BYTE n = 1; n < fs->n_fats; n++) {
            if (ff_disk_write(fs, fs->win, sect + n * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

// Makes the window hold sect, writing back the old contents first. Pointers into fs->win, dp->dir
// among them, refer to the new sector afterwards, so a caller that still needs an earlier entry
// has to move the window back to it.
FRESULT ff_move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (ff_disk_read(fs, fs->win, sect, 1) != RES_OK) {
        // The failed read may have overwritten part of the buffer, so it is tied to no sector;
        // this number makes the next request read again.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Keeps the window in step when a sector's contents are supplied by another route. The data
// replaces the whole sector, so a change still pending in the window for that sector is superseded
// and its dirty mark dropped.
void ff_window_update(FATFS *fs, LBA_t sector, const BYTE *data) {
    if (fs->fs_type != 0 && sector == fs->winsect) {
        memcpy(fs->win, data, FF_SECTOR_SIZE);
        fs->wflag = 0;
    }
}

// Forgets the window without writing it, and with it the free count and the search hint.
// count_free then counts the FAT again, and create_chain starts its search from the first cluster.
void ff_invalidate(FATFS *fs) {
    fs->winsect = 0xFFFFFFFF;
    fs->wflag = 0;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
}

// Window, then FSINFO, then the disk's own cache.
static FRESULT sync_fs(FATFS *fs) {
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // The flag must equal 1 exactly. mount_impl leaves 0x80 in it when it found no usable FSINFO
    // sector, and setting bit 0 then gives 0x81, so volbase + 1 is not written on such a volume.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // The window has just been written back, so its buffer can be used to build this sector.
        // Entry pointers taken before the call no longer point at their entries afterwards.
        memset(fs->win, 0, FF_SECTOR_SIZE);
        st_dword(fs->win + FSI_LEADSIG, 0x41615252);
        st_dword(fs->win + FSI_STRUCSIG, 0x61417272);
        st_dword(fs->win + FSI_FREE_COUNT, fs->free_clst);
        st_dword(fs->win + FSI_NXT_FREE, fs->last_clst);
        st_dword(fs->win + FSI_TRAILSIG, 0xAA550000);
        fs->winsect = fs->volbase + 1;
        if (ff_disk_write(fs, fs->win, fs->winsect, 1) != RES_OK) {
            fs->winsect = 0xFFFFFFFF;
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0;
    }
    if (ff_disk_ioctl(fs, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// Clusters are numbered from 2. Subtracting first lets one unsigned test refuse 0 and 1 along with
// numbers past the end. With database 1000 and csize 8, cluster 5 starts at sector 1024. A result
// of 0 means invalid, as no data area begins at sector 0.
static LBA_t clst2sect(const FATFS *fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return fs->database + (LBA_t)fs->csize * clst;
}

// ---------------------------------------------------------------------------
// The FAT

// The entry of a cluster: 0xFFFFFFFF on a disk error, 1 for a cluster number
// out of range, else the stored value (>= n_fatent marks the chain's end).
static DWORD get_fat(FATFS *fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    switch (fs->fs_type) {
        case FS_FAT12: {
            // Two FAT12 entries share three bytes, so entry n begins at byte n + n/2. Cluster 5
            // begins at byte 7 and, being odd, takes the upper half of byte 7 and all of byte 8;
            // an even one takes a whole byte and the lower half of the next.
            UINT bc = clst + clst / 2;
            if (ff_move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE) != FR_OK) {
                return 0xFFFFFFFF;
            }
            UINT wc = fs->win[bc % FF_SECTOR_SIZE];
            bc++;
            // The second byte can be in the next sector: with 512-byte sectors cluster 341 begins
            // at byte 511. That is why the first byte is taken out of the window before this move.
            if (ff_move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE) != FR_OK) {
                return 0xFFFFFFFF;
            }
            wc |= fs->win[bc % FF_SECTOR_SIZE] << 8;
            return (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
        }
        case FS_FAT16:
            if (ff_move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 2)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            // With 512-byte sectors a FAT sector holds 256 entries, so cluster 300 is in FAT
            // sector 1 at byte 600 % 512 = 88.
            return ld_word(fs->win + clst * 2 % FF_SECTOR_SIZE);
        case FS_FAT32:
            if (ff_move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 4)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            // Only the low 28 bits are the link. Masking also keeps a stored value of all ones
            // from being taken for the disk-error result 0xFFFFFFFF.
            return ld_dword(fs->win + clst * 4 % FF_SECTOR_SIZE) & 0x0FFFFFFF;
    }
    return 1;
}

// Changes the entry in the window only. It reaches the disk when the window moves elsewhere or is
// synced, so code that needs the FAT and a directory entry written in a certain order has to sync
// in between.
static FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            res = ff_move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            BYTE *p = fs->win + bc % FF_SECTOR_SIZE;
            *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((BYTE)val << 4)) : (BYTE)val;
            // Must be set before the second move: when the entry spans two sectors, that move
            // replaces this one, and an unmarked change would be lost.
            fs->wflag = 1;
            bc++;
            res = ff_move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            p = fs->win + bc % FF_SECTOR_SIZE;
            *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((BYTE)(val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = ff_move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 2));
            if (res != FR_OK) {
                return res;
            }
            st_word(fs->win + clst * 2 % FF_SECTOR_SIZE, (WORD)val);
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32: {
            res = ff_move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 4));
            if (res != FR_OK) {
                return res;
            }
            BYTE *p = fs->win + clst * 4 % FF_SECTOR_SIZE;
            // The top four bits are reserved and kept.
            st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000));
            fs->wflag = 1;
            return FR_OK;
        }
    }
    return FR_INT_ERR;
}

// Frees the chain starting at clst; pclst (if not 0) becomes its new end.
static FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    if (pclst != 0) {
        // The all-ones value is cut to the entry's width by put_fat: 0xFFF on FAT12, 0xFFFF on
        // FAT16 and 0x0FFFFFFF on FAT32, each of which marks the end of a chain.
        res = put_fat(fs, pclst, 0xFFFFFFFF);
        if (res != FR_OK) {
            return res;
        }
    }
    // A chain longer than the FAT is a loop: stop there.
    for (DWORD guard = 0; guard < fs->n_fatent; guard++) {
        DWORD nxt = get_fat(fs, clst);
        if (nxt == 0) {
            break;  // already free: the chain was broken, nothing more to free
        }
        if (nxt == 1) {
            return FR_INT_ERR;
        }
        if (nxt == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        // The link was read into nxt first, because clearing the entry destroys the only record of
        // where the chain goes on.
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) {
            return res;
        }
        // n_fatent - 2 is the number of clusters. An unknown count, 0xFFFFFFFF, fails this test
        // and stays unknown instead of wrapping to 0.
        if (fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
            fs->fsi_flag |= 1;
        }
        if (nxt >= fs->n_fatent) {
            break;
        }
        clst = nxt;
    }
    return FR_OK;
}

// The cluster after clst, allocating one when clst ends its chain (clst 0
// starts a new chain).  0: the volume is full; 1: inconsistent FAT;
// 0xFFFFFFFF: disk error.
static DWORD create_chain(FATFS *fs, DWORD clst) {
    DWORD scl;
    if (clst == 0) {
        // A new chain is searched for just after the cluster allocated last. A hint that is unset
        // or out of range becomes 1, which makes cluster 2 the first candidate.
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) {
            scl = 1;
        }
    } else {
        DWORD cs = get_fat(fs, clst);
        // A cluster in use cannot have a free or reserved entry, so 0 and 1 both mean the FAT
        // contradicts the caller.
        if (cs < 2) {
            return 1;
        }
        if (cs == 0xFFFFFFFF || cs < fs->n_fatent) {
            return cs;  // an error, or the chain already goes on
        }
        scl = clst;
    }
    // A known count of 0 ends the call without a walk through the whole FAT. An unknown count is
    // not 0, so the search then decides.
    if (fs->free_clst == 0) {
        return 0;
    }
    // Goes from scl + 1 to the end and then from 2 up to scl: with n_fatent 10 and scl 7 the order
    // is 8, 9, 2, 3 and so on to 7. When scl is 1, wrapping to 2 already means that each cluster
    // has been looked at.
    DWORD ncl = scl;
    for (;;) {
        ncl++;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            if (ncl > scl) {
                return 0;
            }
        }
        DWORD cs = get_fat(fs, ncl);
        if (cs == 0) {
            break;
        }
        if (cs == 1 || cs == 0xFFFFFFFF) {
            return cs;
        }
        if (ncl == scl) {
            return 0;  // wrapped round: full
        }
    }
    // Mark the new end before linking to it.
    FRESULT res = put_fat(fs, ncl, 0xFFFFFFFF);
    // An extension writes two entries, and the link from the old end comes second. For a new chain
    // nothing refers to ncl yet; the caller has to store it.
    if (res == FR_OK && clst != 0) {
        res = put_fat(fs, clst, ncl);
    }
    if (res != FR_OK) {
        return res == FR_DISK_ERR ? 0xFFFFFFFF : 1;
    }
    fs->last_clst = ncl;
    // A known count cannot be 0 here, as that returned above, so the decrement does not wrap. An
    // unknown count fails the test and is left alone.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst--;
    }
    fs->fsi_flag |= 1;
    return ncl;
}

// Free clusters, counting them once if unknown.
static FRESULT count_free(FATFS *fs, DWORD *nclst) {
    // A value within the cluster total is accepted as the count, whether it was counted here
    // earlier, kept up to date by allocation, or read from FSINFO at mount.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD nfree = 0;
    // FAT12 entries can straddle sectors, so they are read through get_fat one by one. The other
    // two types have whole entries per sector and are scanned directly in the window below.
    if (fs->fs_type == FS_FAT12) {
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            DWORD v = get_fat(fs, clst);
            if (v == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (v == 1) {
                return FR_INT_ERR;
            }
            if (v == 0) {
                nfree++;
            }
        }
    } else {
        UINT per = fs->fs_type == FS_FAT16 ? FF_SECTOR_SIZE / 2 : FF_SECTOR_SIZE / 4;
        // Starts at 0, although entries 0 and 1 are not clusters, so that clst % per is 0 at the
        // first entry of each FAT sector and the sector is loaded exactly there.
        for (DWORD clst = 0; clst < fs->n_fatent; clst++) {
            if (clst % per == 0) {
                FRESULT res = ff_move_window(fs, fs->fatbase + clst / per);
                if (res != FR_OK) {
                    return res;
                }
            }
            if (clst < 2) {
                continue;
            }
            DWORD v = fs->fs_type == FS_FAT16 ? ld_word(fs->win + clst * 2 % FF_SECTOR_SIZE)
                                              : ld_dword(fs->win + clst * 4 % FF_SECTOR_SIZE) & 0x0FFFFFFF;
            if (v == 0) {
                nfree++;
            }
        }
    }
    // The result is kept for later calls, and the flag has the next sync store it in FSINFO where
    // the volume has one.
    fs->free_clst = nfree;
    fs->fsi_flag |= 1;
    *nclst = nfree;
    return FR_OK;
}

// Zeroes a cluster (new directory space) through the window; the window is
// left holding its first sector.
static FRESULT dir_clear(FATFS *fs, DWORD clst) {
    // The window may hold a FAT sector that create_chain has just changed; it has to reach the
    // disk before the buffer is zeroed.
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    fs->winsect = sect;
    memset(fs->win, 0, FF_SECTOR_SIZE);
    for (UINT n = 0; n < fs->csize; n++) {
        if (ff_disk_write(fs, fs->win, sect + n, 1) != RES_OK) {
            fs->winsect = 0xFFFFFFFF;
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Directories

static DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld_word(dir + DIR_FSTCLUSLO);
    // Only FAT32 uses the upper half of the cluster number. On the other types these two bytes of
    // the entry are ignored here and left as they are by st_clust.
    if (fs->fs_type == FS_FAT32) {
        cl |= (DWORD)ld_word(dir + DIR_FSTCLUSHI) << 16;
    }
    return cl;
}

static void st_clust(const FATFS *fs, BYTE *dir, DWORD cl) {
    st_word(dir + DIR_FSTCLUSLO, (WORD)cl);
    if (fs->fs_type == FS_FAT32) {
        st_word(dir + DIR_FSTCLUSHI, (WORD)(cl >> 16));
    }
}

// The root of a FAT32 volume lives in a cluster chain; every other record
// says 0 for it.
static DWORD norm_dir_clust(const FATFS *fs, DWORD cl) {
    // With one value for the root, cluster numbers can be compared and stored without special
    // cases; dir_sdi turns 0 back into dirbase when it needs the real chain.
    return (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
}

// A directory holds at most 65536 entries (2 MiB).
#define MAX_DIR (0x200000u)

// Sets the position without reading the disk. dp->dir points to where the entry will be in the
// window, so it is meaningful only after the caller has moved the window to dp->sect.
static FRESULT dir_sdi(DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR || ofs % SZDIRE) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    // Still 0 after the FAT32 case means the fixed root area of FAT12 or FAT16. There dirbase is a
    // sector number, not a cluster, and n_rootdir limits the size.
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase;
    } else {
        DWORD csz = (DWORD)fs->csize * FF_SECTOR_SIZE;
        // Follows one link for each whole cluster passed. With clusters of four 512-byte sectors,
        // offset 4992 takes two links and leaves 896, which is sector 1 of that cluster, byte 384.
        while (ofs >= csz) {
            clst = get_fat(fs, clst);
            if (clst == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (clst < 2 || clst >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        dp->sect = clst2sect(fs, clst);
    }
    dp->clust = clst;
    if (dp->sect == 0) {
        return FR_INT_ERR;
    }
    dp->sect += ofs / FF_SECTOR_SIZE;
    dp->dir = fs->win + ofs % FF_SECTOR_SIZE;
    return FR_OK;
}

// Advances to the next entry; at the end of the chain a stretching call
// appends a zeroed cluster.  FR_NO_FILE at the end, FR_DENIED when full.
static FRESULT dir_next(DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    // A sector of 0 marks a finished walk. It is set at the end of the directory, and further
    // calls then return FR_NO_FILE without touching the disk.
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (ofs >= MAX_DIR) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % FF_SECTOR_SIZE == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if ((ofs / FF_SECTOR_SIZE & (fs->csize - 1)) == 0) {
            // The last sector of the cluster is used up, so the chain decides what follows. The
            // mask in the test above works as a remainder because check_fs accepts only powers of
            // two for csize.
            DWORD clst = get_fat(fs, dp->clust);
            if (clst <= 1) {
                return FR_INT_ERR;
            }
            if (clst == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(fs, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == 1) {
                    return FR_INT_ERR;
                }
                if (clst == 0xFFFFFFFF) {
                    return FR_DISK_ERR;
                }
                // The cluster must be zeroed before it is searched: a first byte of 0 ends a
                // directory, while leftover data would be read as entries.
                FRESULT res = dir_clear(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
            }
            // dp->clust is changed only once the next cluster is known to be usable, as the link
            // lookup above starts from it.
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % FF_SECTOR_SIZE;
    return FR_OK;
}

// Finds n consecutive free entries; dp is left on the last of them.
static FRESULT dir_alloc(DIR *dp, UINT n) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    // run counts free entries in a row and restarts at an entry in use, because the long-name
    // parts and their short entry must be adjacent. Deleted entries and untouched ones count
    // alike, and the run may cross sector and cluster borders.
    UINT run = 0;
    while (res == FR_OK) {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (dp->dir[DIR_NAME] == DDEM || dp->dir[DIR_NAME] == 0) {
            if (++run == n) {
                return FR_OK;
            }
        } else {
            run = 0;
        }
        // Stretching lets a directory in a cluster chain grow when no gap is large enough. The
        // fixed root of FAT12 and FAT16 cannot grow and gives FR_DENIED.
        res = dir_next(dp, true);
    }
    // While stretching, FR_NO_FILE comes from the MAX_DIR limit, and for a caller that wants room
    // this means the directory is full.
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// Rotates the sum right by one bit and adds the next of the 11 name bytes: 0x01 followed by 0x41
// gives 0x80 + 0x41 = 0xC1. Each long-name part stores the sum of its short entry, and a mismatch
// makes dir_read and dir_find ignore the long name.
static BYTE sum_sfn(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) {
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + dir[n]);
    }
    return sum;
}

// Positions of the 13 UTF-16 units in a long-name entry.
static const BYTE lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Compares a long-name part with the matching piece of lfn (case folded).
static bool cmp_lfn(const WORD *lfn, const BYTE *dir) {
    if (ld_word(dir + LDIR_FSTCLUSLO) != 0) {
        return false;
    }
    // Parts are numbered from 1 and hold 13 units each, so part 2 starts at unit 13. A part number
    // of 0 wraps to a huge index, which the range test in the loop refuses.
    UINT i = ((dir[LDIR_ORD] & 0x3F) - 1) * 13;
    WORD wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WORD uc = ld_word(dir + lfn_ofs[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN || ff_wtoupper(uc) != ff_wtoupper(lfn[i])) {
                return false;
            }
            i++;
            // wc becomes 0 at the name's terminator. From then on each remaining slot has to be
            // 0xFFFF padding, or the part is not accepted.
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The last part must end the name.
    return !((dir[LDIR_ORD] & LLEF) && wc != 0 && lfn[i] != 0);
}

// Collects a long-name part into lfn.
static bool pick_lfn(WORD *lfn, const BYTE *dir) {
    if (ld_word(dir + LDIR_FSTCLUSLO) != 0) {
        return false;
    }
    UINT i = ((dir[LDIR_ORD] & 0x3F) - 1) * 13;
    WORD wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WORD uc = ld_word(dir + lfn_ofs[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) {
                return false;
            }
            lfn[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // The part with the highest number comes first in the directory, so the terminator is set
    // before the earlier units are filled in. It is needed when the name fills its last part
    // exactly and no 0 is stored on disk.
    if (dir[LDIR_ORD] & LLEF) {
        if (i >= FF_MAX_LFN + 1) {
            return false;
        }
        lfn[i] = 0;
    }
    return true;
}

static void put_lfn(const WORD *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[LDIR_CHKSUM] = sum;
    dir[LDIR_ATTR] = AM_LFN;
    dir[LDIR_TYPE] = 0;
    st_word(dir + LDIR_FSTCLUSLO, 0);
    UINT i = (ord - 1) * 13;
    // wc goes from the name's units to a single 0 and then to 0xFFFF for the rest. A 5-unit name
    // is stored as five units, one 0 and seven times 0xFFFF.
    WORD wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st_word(dir + lfn_ofs[s], wc);
        if (wc == 0) {
            wc = 0xFFFF;
        }
    }
    // This is the last part if the terminator fell inside it or if the name ends exactly at its
    // edge: a 13-unit name fills part 1 and has lfn[13] equal to 0.
    if (wc == 0xFFFF || lfn[i] == 0) {
        ord |= LLEF;
    }
    dir[LDIR_ORD] = ord;
}

// Reads the next entry in use (vol: a volume label instead of a file or
// directory), with its long name in lfn when it has a valid one.  "." and
// ".." are skipped.  FR_NO_FILE at the end.
static FRESULT dir_read(DIR *dp, bool vol, WORD *lfn) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // ord is the number of the part expected next and 0 once part 1 has been accepted; 0xFF means
    // no valid long name is under way. A three-part name takes it from 3 down to 0, and any gap or
    // wrong checksum puts it back to 0xFF.
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect != 0) {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE c = dp->dir[DIR_NAME];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dp->dir[DIR_ATTR] & AM_MASK;
        // With vol false a label is skipped; with vol true everything except a label is, long-name
        // parts included, since their attribute is not the label bit alone.
        if (c == DDEM || c == '.' || (int)((a & ~AM_ARC) == AM_VOL) != (int)vol) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dp->dir[LDIR_CHKSUM];
                c &= (BYTE)~LLEF;
                ord = c;
                // Remembers where the long name starts, so that dir_remove can later delete the
                // parts together with the short entry.
                dp->blk_ofs = dp->dptr;
            }
            ord = (c == ord && sum == dp->dir[LDIR_CHKSUM] && lfn != nullptr && pick_lfn(lfn, dp->dir))
                ? (BYTE)(ord - 1) : (BYTE)0xFF;
        } else {
            // The long name counts only if all its parts arrived in order and their checksum fits
            // this short entry. Otherwise it is left over from another entry and is dropped,
            // leaving the short name.
            if (ord != 0 || sum != sum_sfn(dp->dir)) {
                dp->blk_ofs = 0xFFFFFFFF;
                if (lfn != nullptr) {
                    lfn[0] = 0;
                }
            }
            break;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    // Ends the walk for good: later calls with the same dp find sect at 0 and report FR_NO_FILE.
    if (res != FR_OK) {
        dp->sect = 0;
    }
    return res;
}

// Finds the entry named by dp->fn (and lfn unless NS_NOLFN).
static FRESULT dir_find(DIR *dp, const WORD *lfn) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    // The flags select what may match. NS_NOLFN leaves the long-name parts out, and NS_LOSS leaves
    // out the short-name comparison.
    BYTE ns = dp->fn[NSFLAG];
    do {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE c = dp->dir[DIR_NAME];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dp->dir[DIR_ATTR] & AM_MASK;
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (!(ns & NS_NOLFN)) {
                if (c & LLEF) {
                    sum = dp->dir[LDIR_CHKSUM];
                    c &= (BYTE)~LLEF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                // Works as in dir_read, except that each part is compared with the wanted name
                // instead of being collected. ord reaches 0 only when all parts matched.
                ord = (c == ord && sum == dp->dir[LDIR_CHKSUM] && cmp_lfn(lfn, dp->dir)) ? (BYTE)(ord - 1) : (BYTE)0xFF;
            }
        } else {
            // On success the window holds the entry's sector and dp->dir points at it, which
            // callers rely on to read or change the entry without loading it again.
            if (ord == 0 && sum == sum_sfn(dp->dir)) {
                break;  // the long name matched
            }
            // With NS_LOSS set, dp->fn is only an approximation of the name, so an equal short
            // name could belong to a different file. Such a name is found through its long form
            // alone.
            if (!(ns & NS_LOSS) && memcmp(dp->dir, dp->fn, 11) == 0) {
                break;  // the short name matched
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

static UINT lfn_len(const WORD *lfn) {
    UINT n = 0;
    while (lfn[n] != 0) {
        n++;
    }
    return n;
}

// Builds the numbered short name ("BODY~N") for sequence number seq.
static void gen_numname(BYTE *dst, const BYTE *src, UINT seq) {
    memcpy(dst, src, 11);
    char tail[8];
    UINT t = sizeof(tail);
    do {
        // Digits are filled in from the end of tail. For seq 12 the tail is "~12", which leaves 8
        // - 3 = 5 body characters, so LONGNAME becomes LONGN~12. The three extension bytes copied
        // from src are not touched.
        tail[--t] = (char)('0' + seq % 10);
        seq /= 10;
    } while (seq != 0 && t > 1);
    tail[--t] = '~';
    UINT tlen = sizeof(tail) - t;
    UINT j = 0;
    // A short body keeps all its characters and the tail follows directly: README with seq 1 gives
    // README~1.
    while (j < 8 - tlen && dst[j] != ' ') {
        j++;
    }
    memcpy(dst + j, tail + t, tlen);
    for (j += tlen; j < 8; j++) {
        dst[j] = ' ';
    }
}

// Creates the entries for dp->fn / lfn (a long name when needed, a unique
// short name); dp is left on the short-name entry, filled with zeros but
// for the name and its case flags.
static FRESULT dir_register(DIR *dp, const WORD *lfn) {
    FATFS *fs = dp->obj.fs;
    BYTE ns = dp->fn[NSFLAG];
    if (ns & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    UINT len = lfn_len(lfn);
    if (ns & NS_LOSS) {
        BYTE sn[12];
        // gen_numname writes into dp->fn, so the unnumbered form is kept aside and each attempt
        // starts from it.
        memcpy(sn, dp->fn, 12);
        FRESULT res = FR_OK;
        UINT seq;
        // 99999: beyond that a directory of such names is unreasonable.
        for (seq = 1; seq < 100000; seq++) {
            gen_numname(dp->fn, sn, seq);
            // With this flag alone dir_find compares short names only, so FR_NO_FILE means that
            // the numbered name is not taken in this directory.
            dp->fn[NSFLAG] = NS_NOLFN;
            res = dir_find(dp, lfn);
            if (res != FR_OK) {
                break;
            }
        }
        if (seq == 100000) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        // The chosen number stays in dp->fn, while the flags of the original name come back for
        // the entry count and case bits below.
        dp->fn[NSFLAG] = ns;
    }
    // One entry per 13 units, rounded up, plus the short entry: a 20-unit name needs (20 + 12) /
    // 13 = 2 parts, 3 entries in all. A name that fits the short form needs 1.
    UINT nent = (ns & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    FRESULT res = dir_alloc(dp, nent);
    if (res == FR_OK && --nent > 0) {
        // dir_alloc stopped on the last entry of the run, so this goes back to the first. The
        // parts are then written from the highest number down to 1, which leaves dp on the place
        // of the short entry.
        res = dir_sdi(dp, dp->dptr - nent * SZDIRE);
        if (res == FR_OK) {
            // Taken after numbering, because the sum has to match the short name that is actually
            // stored.
            BYTE sum = sum_sfn(dp->fn);
            do {
                res = ff_move_window(fs, dp->sect);
                if (res != FR_OK) {
                    break;
                }
                put_lfn(lfn, dp->dir, (BYTE)nent, sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --nent > 0);
        }
    }
    if (res == FR_OK) {
        res = ff_move_window(fs, dp->sect);
        if (res == FR_OK) {
            // Clears leftovers of a deleted entry. Cluster and size become 0, which open_impl
            // takes as a new file that owns no data.
            memset(dp->dir, 0, SZDIRE);
            memcpy(dp->dir + DIR_NAME, dp->fn, 11);
            dp->dir[DIR_NTRES] = ns & (NS_BODY | NS_EXT);
            fs->wflag = 1;
        }
    }
    return res;
}

// Marks the entry at dp (and its long-name parts) deleted.
static FRESULT dir_remove(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    // dp stands on the short entry, which is the last one to mark. With a long name the walk
    // begins at its first part in blk_ofs, otherwise at the short entry itself.
    DWORD last = dp->dptr;
    FRESULT res = dp->blk_ofs == 0xFFFFFFFF ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        dp->dir[DIR_NAME] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    // Running out of directory before reaching the short entry means that the chain no longer
    // matches the positions in dp.
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// ---------------------------------------------------------------------------
// Names

// One UTF-8 character (a UTF-16 pair for the astral planes, high unit in
// the upper half); 0xFFFFFFFF for malformed input.
static DWORD utf8_next(const TCHAR **str) {
    const BYTE *p = (const BYTE *)*str;
    DWORD c = *p++;
    UINT extra;
    if (c < 0x80) {
        extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07;
        extra = 3;
    } else {
        return 0xFFFFFFFF;
    }
    for (UINT i = 0; i < extra; i++) {
        // The string's closing 0 fails this test too, so a sequence cut short ends here and is not
        // read beyond the terminator.
        if ((*p & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        c = (c << 6) | (*p++ & 0x3F);
    }
    static const DWORD min_of[4] = {0, 0x80, 0x800, 0x10000};
    // Refuses values written with more bytes than they need, as well as lone surrogates. The bytes
    // C0 AF would decode to 0x2F, a slash, but two-byte forms must be at least 0x80. Otherwise a
    // separator could enter a name unnoticed.
    if (c < min_of[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0xFFFFFFFF;
    }
    *str = (const TCHAR *)p;
    if (c >= 0x10000) {
        c -= 0x10000;
        // Splits the 20 bits left after subtracting 0x10000 into two units: U+1F600 leaves 0xF600,
        // which gives 0xD83D in the upper half and 0xDE00 in the lower.
        return ((0xD800 | (c >> 10)) << 16) | (0xDC00 | (c & 0x3FF));
    }
    return c;
}

// Appends a Unicode character as UTF-8; false when it does not fit.
static bool put_utf8(DWORD c, TCHAR *buf, UINT *pos, UINT size) {
    BYTE tmp[4];
    UINT n;
    if (c < 0x80) {
        tmp[0] = (BYTE)c;
        n = 1;
    } else if (c < 0x800) {
        tmp[0] = (BYTE)(0xC0 | (c >> 6));
        tmp[1] = (BYTE)(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        tmp[0] = (BYTE)(0xE0 | (c >> 12));
        tmp[1] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
        tmp[2] = (BYTE)(0x80 | (c & 0x3F));
        n = 3;
    } else {
        tmp[0] = (BYTE)(0xF0 | (c >> 18));
        tmp[1] = (BYTE)(0x80 | ((c >> 12) & 0x3F));
        tmp[2] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
        tmp[3] = (BYTE)(0x80 | (c & 0x3F));
        n = 4;
    }
    // Leaves one byte for the terminator: a three-byte character at position 10 needs a size of at
    // least 14. A character is appended whole or not at all, and *pos stays put on failure.
    if (*pos + n >= size) {
        return false;
    }
    memcpy(buf + *pos, tmp, n);
    *pos += n;
    return true;
}

// UTF-16 to UTF-8; false when it does not fit (buf then holds "").
static bool lfn_to_utf8(const WORD *lfn, TCHAR *buf, UINT size) {
    UINT pos = 0;
    for (UINT i = 0; lfn[i] != 0; i++) {
        DWORD c = lfn[i];
        // Joins a surrogate pair into one character, undoing the split made by utf8_next, and
        // steps over the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && lfn[i + 1] >= 0xDC00 && lfn[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (lfn[i + 1] - 0xDC00);
            i++;
        }
        if (!put_utf8(c, buf, &pos, size)) {
            buf[0] = 0;
            return false;
        }
    }
    buf[pos] = 0;
    return true;
}

static bool is_sep(TCHAR c) {
    return c == '/' || c == '\\';
}

// One character of a short name; case: bit 0 lower seen, bit 1 upper seen.
static BYTE sfn_char(WORD wc, BYTE *cf, BYTE *case_bits) {
    if (wc >= 0x80) {
        // Any character beyond ASCII keeps its exact form in a long name.
        *cf |= NS_LFN;
        // One half of a surrogate pair has no code of its own in the OEM set, so it counts as
        // lost, as does any character without a mapping. The short name gets an underscore and
        // will be numbered.
        WORD oem = (wc >= 0xD800 && wc <= 0xDFFF) ? 0 : ff_uni2oem(ff_wtoupper(wc));
        if (oem == 0) {
            *cf |= NS_LOSS;
            return '_';
        }
        return (BYTE)oem;
    }
    // These characters may appear in a long name but not in a short one, so the replacement makes
    // both a long entry and a numbered short name necessary.
    if (strchr("+,;=[]", wc) != nullptr) {
        *cf |= NS_LOSS | NS_LFN;
        return '_';
    }
    if (wc >= 'A' && wc <= 'Z') {
        *case_bits |= 2;
    } else if (wc >= 'a' && wc <= 'z') {
        *case_bits |= 1;
        wc -= 0x20;
    }
    return (BYTE)wc;
}

// Parses the next path segment into lfn and the short-name form in dp->fn.
static FRESULT create_name(DIR *dp, const TCHAR **path, WORD *lfn) {
    const TCHAR *p = *path;
    UINT di = 0;
    for (;;) {
        TCHAR ch = *p;
        if (ch == 0 || is_sep(ch)) {
            break;
        }
        DWORD uc = utf8_next(&p);
        if (uc == 0xFFFFFFFF) {
            return FR_INVALID_NAME;
        }
        // Such a character takes two units, and both must fit. The high one is stored here and the
        // low one by the common code below.
        if (uc >= 0x10000) {
            if (di + 2 > FF_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            lfn[di++] = (WORD)(uc >> 16);
            uc &= 0xFFFF;
        }
        if (uc < 0x20 || (uc < 0x80 && strchr("*:<>|\"?\x7F", (int)uc) != nullptr)) {
            return FR_INVALID_NAME;
        }
        if (di >= FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = (WORD)uc;
    }
    // A run of separators counts as one, and a trailing one is skipped as well: "a//b/" yields a
    // and then b, and b is the last segment because nothing but the terminator follows.
    while (is_sep(*p)) {
        p++;
    }
    *path = p;
    BYTE cf = (*p == 0) ? NS_LAST : 0;

    // dp->fn has 8 body bytes and 3 extension bytes, padded with spaces and without the dot,
    // followed by the flags at NSFLAG. "Read me.txt" becomes "README  TXT" with NS_LOSS, as its
    // space was dropped.
    memset(dp->fn, ' ', 11);
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        for (UINT i = 0; i < di; i++) {
            dp->fn[i] = '.';
        }
        dp->fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a name.
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    lfn[di] = 0;
    // Nothing is left of a name made only of dots and spaces, such as "...". It is refused because
    // "." and ".." have been dealt with before.
    if (di == 0) {
        return FR_INVALID_NAME;
    }

    // Body: the characters before the last dot (leading dots and spaces
    // dropped); extension: those after it.
    UINT si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') {
        si++;
    }
    if (si > 0) {
        cf |= NS_LOSS | NS_LFN;
    }
    // Ends up just behind the last dot. For "a.tar.gz" dot is 6 and body_end 5, giving the body
    // ATAR and the extension GZ. Without a dot, or with only leading ones as in ".bashrc", dot
    // stops at si and the whole name is body.
    UINT dot = di;
    while (dot > si && lfn[dot - 1] != '.') {
        dot--;
    }
    UINT body_end = dot > si ? dot - 1 : di;
    BYTE bcase = 0, ecase = 0;
    UINT i = 0;
    for (UINT k = si; k < body_end; k++) {
        if (lfn[k] == ' ' || lfn[k] == '.') {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= 8) {
            cf |= NS_LOSS | NS_LFN;
            break;
        }
        dp->fn[i++] = sfn_char(lfn[k], &cf, &bcase);
    }
    i = 8;
    for (UINT k = body_end + 1; body_end < di && k < di; k++) {
        if (lfn[k] == ' ') {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (i >= 11) {
            cf |= NS_LOSS | NS_LFN;
            break;
        }
        dp->fn[i++] = sfn_char(lfn[k], &cf, &ecase);
    }
    // Bits 3 and 2 hold the case seen in the body, bits 1 and 0 that of the extension; in each
    // pair the higher bit means upper case was seen and the lower bit lower case.
    BYTE b = (BYTE)(bcase << 2 | ecase);
    // A first byte equal to the deleted mark would make the entry look deleted, so a substitute is
    // stored; get_sfn turns it back.
    if (dp->fn[0] == DDEM) {
        dp->fn[0] = RDDEM;
    }
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) {
        cf |= NS_LFN;  // mixed case in one part
    }
    // A name with one case per part needs no long entry; two flag bits record which part was lower
    // case. "readme.TXT" is stored as README TXT with NS_BODY set.
    if (!(cf & NS_LFN)) {
        if (b & 0x01) {
            cf |= NS_EXT;
        }
        if (b & 0x04) {
            cf |= NS_BODY;
        }
    }
    dp->fn[NSFLAG] = cf;
    return FR_OK;
}

// Resolves path from the root or the current directory.  On success dp
// points at the entry (or has NS_NONAME when the path named the starting
// directory); dp->obj.sclust is the directory holding it.
static FRESULT follow_path(DIR *dp, const TCHAR *path, WORD *lfn) {
    FATFS *fs = dp->obj.fs;
    // Any number of leading separators selects the root. Otherwise the walk starts from the
    // current directory, which is 0 as well when that is the root.
    if (is_sep(*path)) {
        while (is_sep(*path)) {
            path++;
        }
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->blk_ofs = 0xFFFFFFFF;
    lfn[0] = 0;
    // An empty path, or one of separators only, names the starting directory, which has no entry
    // of its own. NS_NONAME tells callers not to use dp->dir as an entry.
    if (*path == 0) {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    // Bounded: a path cannot hold more segments than characters.
    for (;;) {
        FRESULT res = create_name(dp, &path, lfn);
        if (res != FR_OK) {
            return res;
        }
        res = dir_find(dp, lfn);
        BYTE ns = dp->fn[NSFLAG];
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NS_DOT) {
                    // "." and ".." in the root name the root itself.
                    if (!(ns & NS_LAST)) {
                        dp->obj.sclust = 0;
                        continue;
                    }
                    dp->obj.sclust = 0;
                    dp->fn[NSFLAG] = NS_NONAME;
                    return dir_sdi(dp, 0);
                }
                // A segment missing in the middle is FR_NO_PATH. FR_NO_FILE is kept for the last
                // one, and open_impl, mkdir_impl and rename_impl take it as leave to create the
                // entry from the dp->fn and lfn parsed here.
                if (!(ns & NS_LAST)) {
                    res = FR_NO_PATH;
                }
            }
            return res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        if (!(dp->dir[DIR_ATTR] & AM_DIR)) {
            return FR_NO_PATH;
        }
        // Only now does the search go down one level, so at the end sclust is still the directory
        // that contains the last segment.
        dp->obj.sclust = norm_dir_clust(fs, ld_clust(fs, dp->dir));
    }
}

// The short name of the entry at dir as UTF-8, lower-cased as its case
// flags say when lower is set.
static void get_sfn(const BYTE *dir, TCHAR *buf, UINT size, bool lower) {
    UINT pos = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = dir[i];
        if (c == ' ') {
            continue;
        }
        // Blank bytes were skipped above, so the dot appears only when the first extension byte is
        // in use.
        if (i == 8) {
            put_utf8('.', buf, &pos, size);
        }
        if (i == 0 && c == RDDEM) {
            c = DDEM;
        }
        DWORD uc = ff_oem2uni(c);
        if (lower && (dir[DIR_NTRES] & (i >= 8 ? NS_EXT : NS_BODY)) && uc < 0x80) {
            uc = ff_wtolower(uc);
        }
        put_utf8(uc, buf, &pos, size);
    }
    buf[pos] = 0;
}

static void get_fileinfo(const DIR *dp, const WORD *lfn, FILINFO *fno) {
    const BYTE *dir = dp->dir;
    get_sfn(dir, fno->altname, sizeof(fno->altname), false);
    // Without a usable long name, or when its UTF-8 form does not fit, the short name is shown in
    // the case its flags record. altname holds the short name in upper case either way.
    if (dp->blk_ofs == 0xFFFFFFFF || lfn == nullptr || lfn[0] == 0
        || !lfn_to_utf8(lfn, fno->fname, sizeof(fno->fname))) {
        get_sfn(dir, fno->fname, sizeof(fno->fname), true);
    }
    fno->fattrib = dir[DIR_ATTR] & AM_MASK;
    fno->fsize = ld_dword(dir + DIR_FILESIZE);
    fno->ftime = ld_word(dir + DIR_MODTIME);
    fno->fdate = ld_word(dir + DIR_MODTIME + 2);
}

// ---------------------------------------------------------------------------
// Mounting

// 0: a FAT boot sector; 1: exFAT; 2: a signed sector that is neither (a
// partition table); 3: unsigned; 4: disk error.
static UINT check_fs(FATFS *fs, LBA_t sect) {
    // Discards the window instead of writing it and gives it no sector, so that the read below
    // really goes to the disk, even for a sector that was loaded before.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (ff_move_window(fs, sect) != FR_OK) {
        return 4;
    }
    const BYTE *b = fs->win;
    if (ld_word(b + BS_55AA) != 0xAA55) {
        return 3;
    }
    if (memcmp(b + BS_JMPBOOT, "\xEB\x76\x90" "EXFAT   ", 11) == 0) {
        return 1;
    }
    // A partition table ends in the same signature, so the boot fields must make sense as well:
    // the expected sector size, a power of two for the cluster size, one or two FATs, and non-zero
    // reserved, total and FAT sizes.
    if (b[BS_JMPBOOT] == 0xEB || b[BS_JMPBOOT] == 0xE9 || b[BS_JMPBOOT] == 0xE8) {
        BYTE cs = b[BPB_SECPERCLUS];
        if (ld_word(b + BPB_BYTSPERSEC) == FF_SECTOR_SIZE && cs != 0 && (cs & (cs - 1)) == 0
            && ld_word(b + BPB_RSVDSECCNT) != 0 && (b[BPB_NUMFATS] == 1 || b[BPB_NUMFATS] == 2)
            && (ld_word(b + BPB_TOTSEC16) != 0 || ld_dword(b + BPB_TOTSEC32) != 0)
            && (ld_word(b + BPB_FATSZ16) != 0 || ld_dword(b + BPB_FATSZ32) != 0)) {
            return 0;
        }
    }
    return 2;
}

static FRESULT disk_status(FATFS *fs, DSTATUS *stat) {
    *stat = STA_NOINIT;
    return ff_disk_ioctl(fs, IOCTL_STATUS, stat) == RES_OK ? FR_OK : FR_NOT_READY;
}

static FRESULT mount_impl(FATFS *fs) {
    // The type stays 0 until all checks have passed. A failed mount therefore leaves the volume
    // unmounted, open files are refused by validate, and check_volume tries to mount again at the
    // next operation.
    fs->fs_type = 0;
    fs->exfat = 0;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    DSTATUS stat = STA_NOINIT;
    if (ff_disk_ioctl(fs, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    WORD ss = 0;
    if (ff_disk_ioctl(fs, GET_SECTOR_SIZE, &ss) != RES_OK || ss != FF_SECTOR_SIZE) {
        return FR_DISK_ERR;
    }
    LBA_t bsect = 0;
    UINT fmt = check_fs(fs, 0);
    if (fmt == 4) {
        return FR_DISK_ERR;
    }
    if (fmt == 1) {
        fs->exfat = 1;
        return FR_NO_FILESYSTEM;
    }
    if (fmt == 0) {
        // A volume without a partition table also serves as partition 1.
        if (fs->part > 1) {
            return FR_NO_FILESYSTEM;
        }
    } else if (fmt == 2) {
        // A partition table: the partition asked for, or the first FAT one.
        if (fs->part > 4) {
            return FR_INVALID_DRIVE;
        }
        // All four starts are copied out first, because check_fs loads other sectors into the
        // window that holds the table. An unused slot is recorded as 0.
        LBA_t starts[4];
        for (UINT i = 0; i < 4; i++) {
            const BYTE *pte = fs->win + MBR_TABLE + i * SZ_PTE;
            starts[i] = pte[PTE_SYSTEM] != 0 ? ld_dword(pte + PTE_STLBA) : 0;
        }
        // A requested partition makes the range a single slot: part 2 checks index 1 only. With
        // part 0, slots 0 to 3 are tried in order until one holds a FAT volume.
        UINT first = fs->part > 0 ? fs->part - 1 : 0;
        UINT last = fs->part > 0 ? fs->part - 1 : 3;
        fmt = 3;
        for (UINT i = first; i <= last && fmt != 0; i++) {
            if (starts[i] == 0) {
                continue;
            }
            fmt = check_fs(fs, starts[i]);
            if (fmt == 4) {
                return FR_DISK_ERR;
            }
            if (fmt == 1) {
                fs->exfat = 1;
            }
            bsect = starts[i];
        }
        if (fmt != 0) {
            return FR_NO_FILESYSTEM;
        }
    } else {
        return FR_NO_FILESYSTEM;
    }

    const BYTE *b = fs->win;
    DWORD fasize = ld_word(b + BPB_FATSZ16);
    if (fasize == 0) {
        fasize = ld_dword(b + BPB_FATSZ32);
    }
    fs->fsize = fasize;
    fs->n_fats = b[BPB_NUMFATS];
    fs->csize = b[BPB_SECPERCLUS];
    fs->n_rootdir = ld_word(b + BPB_ROOTENTCNT);
    // The fixed root must fill whole sectors, as the start of the data area is computed from it
    // without rounding; with 512-byte sectors that means a multiple of 16 entries.
    if (fs->n_rootdir % (FF_SECTOR_SIZE / SZDIRE)) {
        return FR_NO_FILESYSTEM;
    }
    DWORD tsect = ld_word(b + BPB_TOTSEC16);
    if (tsect == 0) {
        tsect = ld_dword(b + BPB_TOTSEC32);
    }
    WORD nrsv = ld_word(b + BPB_RSVDSECCNT);
    // The sectors before the data area: reserved ones, the FAT copies, then the fixed root. What
    // remains, divided by the cluster size, is the number of clusters.
    DWORD sysect = nrsv + fasize * fs->n_fats + fs->n_rootdir / (FF_SECTOR_SIZE / SZDIRE);
    if (tsect < sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (tsect - sysect) / fs->csize;
    if (nclst == 0) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the FAT type, and with it the width of the entries; no type
    // name in the boot sector is consulted.
    BYTE type = nclst <= MAX_FAT12 ? FS_FAT12 : nclst <= MAX_FAT16 ? FS_FAT16 : nclst <= MAX_FAT32 ? FS_FAT32 : 0;
    if (type == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Cluster numbers start at 2, so this is the first number that is out of range: 1000 clusters
    // have the numbers 2 to 1001, and n_fatent is 1002.
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + sysect;
    DWORD szbfat;
    if (type == FS_FAT32) {
        if (ld_word(b + BPB_FSVER32) != 0 || fs->n_rootdir != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ld_dword(b + BPB_ROOTCLUS32);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        szbfat = fs->n_fatent * 4;
    } else {
        if (fs->n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fasize * fs->n_fats;
        // FAT12 needs one and a half bytes per entry, rounded up for an odd count: 341 entries
        // give 511 + 1 = 512 bytes.
        szbfat = type == FS_FAT16 ? fs->n_fatent * 2 : fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    // Each FAT must have room for all the entries, as get_fat checks a cluster only against
    // n_fatent and would otherwise read beyond the FAT's end.
    if (fs->fsize < (szbfat + FF_SECTOR_SIZE - 1) / FF_SECTOR_SIZE) {
        return FR_NO_FILESYSTEM;
    }
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // This move replaces the boot sector in the window that b points to, so no boot field may be
    // read after it.
    if (type == FS_FAT32 && ld_word(b + BPB_FSINFO32) == 1 && ff_move_window(fs, bsect + 1) == FR_OK) {
        fs->fsi_flag = 0;
        // Without the three signatures the stored numbers are ignored and stay unknown. fsi_flag
        // is 0 in either case, so a later sync can write the sector.
        if (ld_dword(fs->win + FSI_LEADSIG) == 0x41615252 && ld_dword(fs->win + FSI_STRUCSIG) == 0x61417272
            && ld_dword(fs->win + FSI_TRAILSIG) == 0xAA550000) {
            fs->free_clst = ld_dword(fs->win + FSI_FREE_COUNT);
            fs->last_clst = ld_dword(fs->win + FSI_NXT_FREE);
        }
    }
    fs->fs_type = type;
    // A new number for each mount makes files and directories opened before it fail in validate,
    // since they carry the old one.
    fs->id = ++mount_generation;
    fs->cdir = 0;
    return FR_OK;
}

// Checks the volume before an operation: mounts it if it is not, and refuses
// writes to a write-protected disk.
static FRESULT check_volume(FATFS *fs, bool writing) {
    if (fs == nullptr || fs->dio == nullptr) {
        return FR_INVALID_OBJECT;
    }
    DSTATUS stat;
    if (fs->fs_type != 0) {
        // A disk that reports itself uninitialised is mounted again. That changes fs->id and
        // resets the current directory to the root, so files opened earlier are refused from then
        // on.
        if (disk_status(fs, &stat) == FR_OK && !(stat & STA_NOINIT)) {
            if (writing && (stat & STA_PROTECT)) {
                return FR_WRITE_PROTECTED;
            }
            return FR_OK;
        }
    }
    FRESULT res = mount_impl(fs);
    if (res != FR_OK) {
        return res;
    }
    // The status is asked for again because mounting has just initialised the disk, and the
    // protect bit may be known only now.
    if (writing && disk_status(fs, &stat) == FR_OK && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    return FR_OK;
}

static FRESULT validate(const FFOBJID *obj) {
    FATFS *fs = obj->fs;
    // Covers a handle that was closed or failed to open, a volume that is not mounted, and one
    // that was mounted again since. Unlike check_volume it does not remount, as the handle's
    // clusters would mean nothing on another medium.
    if (fs == nullptr || fs->fs_type == 0 || obj->id != fs->id) {
        return FR_INVALID_OBJECT;
    }
    DSTATUS stat;
    if (disk_status(fs, &stat) != FR_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    return FR_OK;
}

FRESULT f_mount(FATFS *fs) {
    if (fs == nullptr || fs->dio == nullptr) {
        return FR_INVALID_OBJECT;
    }
    lock_fs(fs);
    return unlock_fs(fs, mount_impl(fs));
}

void f_unmount(FATFS *fs) {
    lock_fs(fs);
    fs->fs_type = 0;
    unlock_fs(fs, FR_OK);
}

// ---------------------------------------------------------------------------
// Files

// Cluster of file offset ofs through the link map.
static DWORD clmt_clust(const FIL *fp, FSIZE_t ofs) {
    // After its first word the table holds pairs of run length and first cluster, closed by a 0.
    // In {6, 3, 10, 1, 20, 0} file cluster 3 passes the run of three and gives 20. An offset
    // beyond the runs gives 0.
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = ofs / FF_SECTOR_SIZE / fp->obj.fs->csize;
    for (;;) {
        DWORD ncl = *tbl++;
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            break;
        }
        cl -= ncl;
        tbl++;
    }
    return cl + *tbl;
}

static FRESULT flush_buf(FIL *fp) {
    // 0x80 is the bit named FA_DIRTY below: buf is newer than the disk sector fp->sect. It is
    // cleared only after a successful write, so a failed flush can be repeated.
    if (fp->flag & 0x80) {
        if (ff_disk_write(fp->obj.fs, fp->buf, fp->sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fp->flag &= (BYTE)~0x80;
    }
    return FR_OK;
}

// These bits share fp->flag with the caller's mode. FA_MODIFIED means the directory entry is out
// of date, FA_DIRTY that the data buffer is; sync_impl deals with both.
#define FA_SEEKEND (0x20)
#define FA_MODIFIED (0x40)
#define FA_DIRTY (0x80)

static FRESULT open_impl(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    // Stays null until the open has succeeded, so calls on a handle that failed to open return
    // FR_INVALID_OBJECT.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    FRESULT res = check_volume(fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path, lfn);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = dir_register(&dj, lfn);
            }
            // Also set when FA_OPEN_ALWAYS or FA_CREATE_NEW had to make the file, so that a new
            // entry gets its times and attribute from the same block that empties an existing
            // file.
            mode |= FA_CREATE_ALWAYS;
        } else if (dj.dir[DIR_ATTR] & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            DWORD tm = ff_fattime(fs);
            st_dword(dj.dir + DIR_CRTTIME, tm);
            st_dword(dj.dir + DIR_MODTIME, tm);
            st_word(dj.dir + DIR_LSTACCDATE, (WORD)(tm >> 16));
            dj.dir[DIR_ATTR] = AM_ARC;
            DWORD cl = ld_clust(fs, dj.dir);
            st_clust(fs, dj.dir, 0);
            st_dword(dj.dir + DIR_FILESIZE, 0);
            fs->wflag = 1;
            if (cl != 0) {
                // The entry lets go of the old data before it is freed.
                LBA_t sc = fs->winsect;
                res = ff_sync_window(fs);
                if (res == FR_OK) {
                    res = remove_chain(fs, cl, 0);
                }
                if (res == FR_OK) {
                    // The next search for a free cluster begins at cl, the first of those just
                    // released.
                    fs->last_clst = cl - 1;
                    // Freeing the chain took the window through the FAT. dj.dir points into the
                    // window and is read again below, so the entry's sector must be back first.
                    res = ff_move_window(fs, sc);
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.dir[DIR_ATTR] & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.dir[DIR_ATTR] & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    if (mode & FA_CREATE_ALWAYS) {
        mode |= FA_MODIFIED;
    }
    // The entry is remembered by sector and offset, since the window moves on; sync_impl uses the
    // two to find it again.
    fp->dir_sect = fs->winsect;
    fp->dir_ofs = (WORD)(dj.dir - fs->win);
    fp->obj.sclust = ld_clust(fs, dj.dir);
    fp->obj.objsize = ld_dword(dj.dir + DIR_FILESIZE);
    fp->obj.attr = dj.dir[DIR_ATTR];
    fp->obj.id = fs->id;
    fp->flag = mode;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->cltbl = nullptr;
    memset(fp->buf, 0, sizeof(fp->buf));
    fp->obj.fs = fs;
    if ((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
        fp->fptr = fp->obj.objsize;
        // Walks to the cluster that holds the last byte. With 4096-byte clusters and a size of
        // 10000, two links leave ofs at 1808, so the end is in sector 1807 / 512 = 3 of the third
        // cluster.
        DWORD bcs = (DWORD)fs->csize * FF_SECTOR_SIZE;
        DWORD clst = fp->obj.sclust;
        FSIZE_t ofs = fp->obj.objsize;
        for (; ofs > bcs; ofs -= bcs) {
            clst = get_fat(fs, clst);
            if (clst == 0xFFFFFFFF) {
                res = FR_DISK_ERR;
                break;
            }
            if (clst <= 1 || clst >= fs->n_fatent) {
                res = FR_INT_ERR;
                break;
            }
        }
        fp->clust = clst;
        // An end in the middle of a sector needs that sector in the buffer, because the next write
        // adds to it. At a sector border there is nothing to load.
        if (res == FR_OK && ofs % FF_SECTOR_SIZE) {
            LBA_t sc = clst2sect(fs, clst);
            if (sc == 0) {
                res = FR_INT_ERR;
            } else {
                fp->sect = sc + (ofs - 1) / FF_SECTOR_SIZE;
                if (ff_disk_read(fs, fp->buf, fp->sect, 1) != RES_OK) {
                    res = FR_DISK_ERR;
                }
            }
        }
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (fp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    lock_fs(fs);
    return unlock_fs(fs, open_impl(fs, fp, path, mode));
}

static FRESULT read_impl(FIL *fp, void *buff, UINT btr, UINT *br) {
    *br = 0;
    FRESULT res = validate(&fp->obj);
    if (res != FR_OK) {
        return res;
    }
    // An error met in the middle of a read or write sticks to the handle, since position and
    // buffer may no longer agree, and later reads, writes, seeks and truncations return it.
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    BYTE *rbuff = (BYTE *)buff;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) {
        remain = 0;
    }
    if (btr > remain) {
        btr = (UINT)remain;
    }
    // Each round either moves whole sectors straight between disk and caller, as far as the
    // cluster goes, or copies part of one sector through fp->buf. An unaligned read therefore has
    // a partial head, direct middle pieces and a partial tail.
    while (btr > 0) {
        UINT rcnt;
        if (fp->fptr % FF_SECTOR_SIZE == 0) {
            UINT csect = (UINT)(fp->fptr / FF_SECTOR_SIZE & (fs->csize - 1));
            // A new cluster is looked up only at its first sector; between borders fp->clust stays
            // right. At offset 0 the chain starts from the entry, later from the link map or the
            // FAT.
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->cltbl != nullptr) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = get_fat(fs, fp->clust);
                }
                if (clst == 0xFFFFFFFF) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                if (clst < 2 || clst >= fs->n_fatent) {
                    fp->err = FR_INT_ERR;
                    return FR_INT_ERR;
                }
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            sect += csect;
            UINT cc = btr / FF_SECTOR_SIZE;
            if (cc > 0) {
                // The next cluster may be elsewhere on the disk, so one transfer stops at the
                // cluster's end: from sector 6 of 8, a request for 5 sectors is cut to 2.
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (ff_disk_read(fs, rbuff, sect, cc) != RES_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                // The file's buffer may hold a newer copy of one of them.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    // The unsigned difference in the test is also huge for a buffered sector in
                    // front of the range, so this copies only a sector that lies inside it.
                    memcpy(rbuff + (fp->sect - sect) * FF_SECTOR_SIZE, fp->buf, FF_SECTOR_SIZE);
                }
                rcnt = FF_SECTOR_SIZE * cc;
                rbuff += rcnt;
                fp->fptr += rcnt;
                *br += rcnt;
                btr -= rcnt;
                continue;
            }
            // If the buffer already holds this sector it is used as it is, together with bytes not
            // yet written. Otherwise those must be flushed before the buffer is reused.
            if (fp->sect != sect) {
                if (flush_buf(fp) != FR_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                if (ff_disk_read(fs, fp->buf, sect, 1) != RES_OK) {
                    // Sector 0 stands for an empty buffer, as no file data lies there.
                    fp->sect = 0;
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
            }
            fp->sect = sect;
        }
        rcnt = FF_SECTOR_SIZE - (UINT)(fp->fptr % FF_SECTOR_SIZE);
        if (rcnt > btr) {
            rcnt = btr;
        }
        memcpy(rbuff, fp->buf + fp->fptr % FF_SECTOR_SIZE, rcnt);
        rbuff += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    FATFS *fs = fp->obj.fs;
    lock_fs(fs);
    return unlock_fs(fs, read_impl(fp, buff, btr, br));
}

static FRESULT write_impl(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    *bw = 0;
    FRESULT res = validate(&fp->obj);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    const BYTE *wbuff = (const BYTE *)buff;
    // Offsets are 32 bits wide, so a write that would pass the largest one is shortened to end at
    // 0xFFFFFFFF, and *bw tells the caller how much was taken.
    if ((FSIZE_t)(fp->fptr + btw) < fp->fptr) {
        btw = (UINT)(0xFFFFFFFF - fp->fptr);
    }
    while (btw > 0) {
        UINT wcnt;
        if (fp->fptr % FF_SECTOR_SIZE == 0) {
            UINT csect = (UINT)(fp->fptr / FF_SECTOR_SIZE & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    // A file without data owns no cluster until its first byte is written.
                    if (clst == 0) {
                        clst = create_chain(fs, 0);
                    }
                } else if (fp->cltbl != nullptr) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    // Returns the next cluster if the chain already has one, as when overwriting,
                    // and allocates only at the chain's end. Overwriting thus needs no separate
                    // path.
                    clst = create_chain(fs, fp->clust);
                }
                // With a link map, 0 means the offset lies beyond the mapped clusters, as the map
                // cannot grow. In both cases the result is FR_OK with *bw below the request, so
                // callers must compare the two.
                if (clst == 0) {
                    break;  // the volume is full
                }
                if (clst == 1) {
                    fp->err = FR_INT_ERR;
                    return FR_INT_ERR;
                }
                if (clst == 0xFFFFFFFF) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                fp->clust = clst;
                // Recorded in the handle only; the directory entry learns the first cluster from
                // sync_impl.
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
            }
            // The buffer belongs to the sector just left and is about to be used for another, or
            // overtaken by a direct write, so its bytes go out now.
            if (flush_buf(fp) != FR_OK) {
                fp->err = FR_DISK_ERR;
                return FR_DISK_ERR;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            sect += csect;
            UINT cc = btw / FF_SECTOR_SIZE;
            if (cc > 0) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (ff_disk_write(fs, wbuff, sect, cc) != RES_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                // The buffer may hold one of the sectors just written directly. It takes over the
                // new contents, otherwise a later read through the buffer would return the old
                // ones.
                if (fp->sect - sect < cc) {
                    memcpy(fp->buf, wbuff + (fp->sect - sect) * FF_SECTOR_SIZE, FF_SECTOR_SIZE);
                    fp->flag &= (BYTE)~FA_DIRTY;
                }
                wcnt = FF_SECTOR_SIZE * cc;
                wbuff += wcnt;
                fp->fptr += wcnt;
                *bw += wcnt;
                btw -= wcnt;
                if (fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                }
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if (fp->sect != sect) {
                if (fp->fptr < fp->obj.objsize) {
                    // Part of this sector is file data: keep it.
                    if (ff_disk_read(fs, fp->buf, sect, 1) != RES_OK) {
                        fp->sect = 0;
                        fp->err = FR_DISK_ERR;
                        return FR_DISK_ERR;
                    }
                } else {
                    // The sector starts at or after the end of the file, so nothing needs reading,
                    // and zeros keep leftovers of an earlier sector out of the new one.
                    memset(fp->buf, 0, FF_SECTOR_SIZE);
                }
            }
            fp->sect = sect;
        }
        wcnt = FF_SECTOR_SIZE - (UINT)(fp->fptr % FF_SECTOR_SIZE);
        if (wcnt > btw) {
            wcnt = btw;
        }
        memcpy(fp->buf + fp->fptr % FF_SECTOR_SIZE, wbuff, wcnt);
        // The bytes stay in the buffer until another sector is needed or the file is synced, so
        // many small writes to one sector cost one disk write.
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        wbuff += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    FATFS *fs = fp->obj.fs;
    lock_fs(fs);
    return unlock_fs(fs, write_impl(fp, buff, btw, bw));
}

// Data, then the FAT (the window moving to the entry writes it), then the
// entry, then the disk's cache.
static FRESULT sync_impl(FIL *fp) {
    FRESULT res = validate(&fp->obj);
    if (res != FR_OK) {
        return res;
    }
    // A file that was only read has nothing to store, so closing it causes no write and leaves its
    // times unchanged.
    if (!(fp->flag & FA_MODIFIED)) {
        return FR_OK;
    }
    FATFS *fs = fp->obj.fs;
    if (flush_buf(fp) != FR_OK) {
        return FR_DISK_ERR;
    }
    res = ff_move_window(fs, fp->dir_sect);
    if (res != FR_OK) {
        return res;
    }
    BYTE *dir = fs->win + fp->dir_ofs;
    DWORD tm = ff_fattime(fs);
    dir[DIR_ATTR] |= AM_ARC;
    // Cluster and size are stored together, after the data and the FAT, so the entry on disk does
    // not refer to clusters that have not been linked yet.
    st_clust(fs, dir, fp->obj.sclust);
    st_dword(dir + DIR_FILESIZE, fp->obj.objsize);
    st_dword(dir + DIR_MODTIME, tm);
    st_word(dir + DIR_LSTACCDATE, (WORD)(tm >> 16));
    fs->wflag = 1;
    res = sync_fs(fs);
    // The flag survives a failure, so a repeated f_sync or f_close tries the entry again.
    if (res == FR_OK) {
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return res;
}

FRESULT f_sync(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    lock_fs(fs);
    return unlock_fs(fs, sync_impl(fp));
}

FRESULT f_close(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    lock_fs(fs);
    FRESULT res = sync_impl(fp);
    // A handle refused by validate is let go, as nothing can be stored through it. After other
    // errors it stays open, so the caller can repeat the close and not lose the data.
    if (res == FR_OK || res == FR_INVALID_OBJECT) {
        fp->obj.fs = nullptr;
    }
    return unlock_fs(fs, res);
}

static FRESULT lseek_map(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->obj.fs;
    if (ofs == CREATE_LINKMAP) {
        DWORD *tbl = fp->cltbl;
        // The caller puts the table's capacity, in words, into its first word. The used length is
        // 2 plus 2 for each run: clusters 10, 11, 12, 20 make {6, 3, 10, 1, 20, 0}.
        DWORD tlen = *tbl++;
        DWORD ulen = 2;
        DWORD cl = fp->obj.sclust;
        if (cl != 0) {
            do {
                DWORD tcl = cl, ncl = 0, pcl;
                ulen += 2;
                // Stretches the run while the next cluster number is one higher. tcl keeps the
                // run's first cluster and ncl its length.
                do {
                    pcl = cl;
                    ncl++;
                    cl = get_fat(fs, cl);
                    if (cl <= 1) {
                        return FR_INT_ERR;
                    }
                    if (cl == 0xFFFFFFFF) {
                        return FR_DISK_ERR;
                    }
                } while (cl == pcl + 1);
                // Runs are still counted when the table is full but no longer stored, so the first
                // word ends up holding the capacity needed, and the caller can retry after
                // FR_NOT_ENOUGH_CORE.
                if (ulen <= tlen) {
                    *tbl++ = ncl;
                    *tbl++ = tcl;
                }
            } while (cl < fs->n_fatent);
        }
        *fp->cltbl = ulen;
        if (ulen > tlen) {
            return FR_NOT_ENOUGH_CORE;
        }
        *tbl = 0;
        return FR_OK;
    }
    if (ofs > fp->obj.objsize) {
        ofs = fp->obj.objsize;
    }
    fp->fptr = ofs;
    if (ofs > 0) {
        // Uses the byte before the position, so an offset on a cluster border belongs to the
        // cluster it completes. read_impl and write_impl expect fp->clust like that and step on to
        // the next cluster themselves.
        fp->clust = clmt_clust(fp, ofs - 1);
        LBA_t dsc = clst2sect(fs, fp->clust);
        if (dsc == 0) {
            return FR_INT_ERR;
        }
        dsc += (DWORD)((ofs - 1) / FF_SECTOR_SIZE & (fs->csize - 1));
        // Only a position inside a sector needs its contents in the buffer; at a border the next
        // read or write chooses the sector.
        if (fp->fptr % FF_SECTOR_SIZE && dsc != fp->sect) {
            if (flush_buf(fp) != FR_OK) {
                return FR_DISK_ERR;
            }
            if (ff_disk_read(fs, fp->buf, dsc, 1) != RES_OK) {
                fp->sect = 0;
                return FR_DISK_ERR;
            }
            fp->sect = dsc;
        }
    }
    return FR_OK;
}

// Moves within the existing chain (ofs <= objsize).
static FRESULT lseek_chain(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->obj.fs;
    DWORD bcs = (DWORD)fs->csize * FF_SECTOR_SIZE;
    FSIZE_t ifptr = fp->fptr;
    LBA_t nsect = 0;
    fp->fptr = 0;
    if (ofs > 0) {
        DWORD clst;
        // Links lead forward only, so a target in the current cluster or a later one starts from
        // fp->clust and an earlier one from the file's first cluster. With 4096-byte clusters,
        // 5000 to 9000 restarts at 4096, follows one link and adds the remaining 808.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            fp->clust = clst;
        }
        if (clst != 0) {
            // Strictly greater, so a target on a cluster border stops at the cluster before it,
            // which is where the read and write code expects fp->clust to be.
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                clst = get_fat(fs, clst);
                if (clst == 0xFFFFFFFF) {
                    return FR_DISK_ERR;
                }
                if (clst <= 1 || clst >= fs->n_fatent) {
                    return FR_INT_ERR;
                }
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % FF_SECTOR_SIZE) {
                nsect = clst2sect(fs, clst);
                if (nsect == 0) {
                    return FR_INT_ERR;
                }
                nsect += (DWORD)(ofs / FF_SECTOR_SIZE);
            }
        }
    }
    // Loads the sector for a position inside it, after saving what the buffer held. nsect is
    // relative to the cluster reached above.
    if (fp->fptr % FF_SECTOR_SIZE && nsect != fp->sect) {
        if (flush_buf(fp) != FR_OK) {
            return FR_DISK_ERR;
        }
        if (ff_disk_read(fs, fp->buf, nsect, 1) != RES_OK) {
            fp->sect = 0;
            return FR_DISK_ERR;
        }
        fp->sect = nsect;
    }
    return FR_OK;
}

static FRESULT lseek_impl(FIL *fp, FSIZE_t ofs) {
    FRESULT res = validate(&fp->obj);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (fp->cltbl != nullptr) {
        res = lseek_map(fp, ofs);
    } else if (ofs <= fp->obj.objsize) {
        res = lseek_chain(fp, ofs);
    } else if (!(fp->flag & FA_WRITE)) {
        // A handle that may not write cannot lengthen the file, so the position stops at its end.
        res = lseek_chain(fp, fp->obj.objsize);
    } else {
        // Growing: check for room first, so a seek far past the end fails
        // cleanly instead of filling the volume; then write zeros.
        FATFS *fs = fp->obj.fs;
        DWORD bcs = (DWORD)fs->csize * FF_SECTOR_SIZE;
        // Both sizes are rounded up to clusters. With 4096-byte clusters, a 5000-byte file has 2,
        // an offset of 20000 needs 5, and so 3 must be free.
        DWORD have = (DWORD)((fp->obj.objsize + bcs - 1) / bcs);
        DWORD need = (DWORD)(((uint64_t)ofs + bcs - 1) / bcs);
        DWORD nfree;
        res = count_free(fs, &nfree);
        if (res != FR_OK) {
            return res;
        }
        if (need - have > nfree) {
            return FR_DENIED;
        }
        // The zeros have to begin at the old end, so the position goes there first; write_impl
        // then extends the chain and the size as for any append.
        res = lseek_chain(fp, fp->obj.objsize);
        static const BYTE zeros[FF_SECTOR_SIZE] = {0};
        while (res == FR_OK && fp->fptr < ofs) {
            FSIZE_t gap = ofs - fp->fptr;
            UINT n = gap > FF_SECTOR_SIZE ? FF_SECTOR_SIZE : (UINT)gap;
            UINT bw;
            res = write_impl(fp, zeros, n, &bw);
            // write_impl reports a full volume as a short count with FR_OK, which has to become an
            // error here or this loop would not end.
            if (res == FR_OK && bw < n) {
                res = FR_DENIED;
            }
        }
    }
    return res;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->obj.fs;
    lock_fs(fs);
    return unlock_fs(fs, lseek_impl(fp, ofs));
}

static FRESULT truncate_impl(FIL *fp) {
    FRESULT res = validate(&fp->obj);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    // At or beyond the end there is nothing to cut.
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    FATFS *fs = fp->obj.fs;
    DWORD first_free;
    DWORD keep_end = 0;
    if (fp->fptr == 0) {
        first_free = fp->obj.sclust;
        fp->obj.sclust = 0;
    } else {
        // fp->clust is the cluster of the last byte kept, also when the position is on a cluster
        // border, so the chain to be freed starts at the one it links to.
        first_free = get_fat(fs, fp->clust);
        if (first_free == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        if (first_free == 1) {
            return FR_INT_ERR;
        }
        keep_end = fp->clust;
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    // The entry shrinks before the clusters are freed.
    res = sync_impl(fp);
    if (res != FR_OK) {
        return res;
    }
    // A link of n_fatent or more means the chain already ends at keep_end, as when only part of
    // the last cluster is cut off.
    if (keep_end != 0 && first_free < fs->n_fatent) {
        res = remove_chain(fs, first_free, keep_end);
    } else if (keep_end == 0 && first_free >= 2 && first_free < fs->n_fatent) {
        res = remove_chain(fs, first_free, 0);
    }
    // Freeing changed the FAT and the free count after the sync above, so a second one is needed
    // to store them.
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_truncate(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    lock_fs(fs);
    return unlock_fs(fs, truncate_impl(fp));
}

// ---------------------------------------------------------------------------
// Directory reading

static FRESULT opendir_impl(FATFS *fs, DIR *dp, const TCHAR *path) {
    dp->obj.fs = nullptr;
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    // Needed before the lookup, as follow_path reaches the volume through dp->obj.fs; it is taken
    // back below if the open fails.
    dp->obj.fs = fs;
    res = follow_path(dp, path, lfn);
    if (res == FR_OK) {
        if (!(dp->fn[NSFLAG] & NS_NONAME)) {
            if (dp->dir[DIR_ATTR] & AM_DIR) {
                // follow_path leaves sclust at the parent. It is replaced by the directory's own
                // first cluster, so that reading starts inside it.
                dp->obj.sclust = norm_dir_clust(fs, ld_clust(fs, dp->dir));
            } else {
                res = FR_NO_PATH;
            }
        }
        if (res == FR_OK) {
            dp->obj.id = fs->id;
            res = dir_sdi(dp, 0);
        }
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path) {
    lock_fs(fs);
    return unlock_fs(fs, opendir_impl(fs, dp, path));
}

static FRESULT readdir_impl(DIR *dp, FILINFO *fno) {
    FRESULT res = validate(&dp->obj);
    if (res != FR_OK) {
        return res;
    }
    // A null fno rewinds the directory to its first entry.
    if (fno == nullptr) {
        return dir_sdi(dp, 0);
    }
    WORD lfn[FF_MAX_LFN + 1];
    lfn[0] = 0;
    res = dir_read(dp, false, lfn);
    // The end is not an error for the caller: it shows as FR_OK with an empty name.
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    get_fileinfo(dp, lfn, fno);
    // Moves past the entry just reported, so the next call begins with the one after it. If this
    // was the last, dir_next sets dp->sect to 0 and the next call reports the end, hence the
    // change to FR_OK.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->obj.fs;
    lock_fs(fs);
    return unlock_fs(fs, readdir_impl(dp, fno));
}

FRESULT f_closedir(DIR *dp) {
    dp->obj.fs = nullptr;
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Operations on names

static FRESULT stat_impl(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path, lfn);
    if (res != FR_OK) {
        return res;
    }
    // The root or the starting directory has no entry from which its details could be taken.
    if (dj.fn[NSFLAG] & NS_NONAME) {
        return FR_INVALID_NAME;
    }
    if (fno != nullptr) {
        get_fileinfo(&dj, lfn, fno);
    }
    return FR_OK;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    lock_fs(fs);
    return unlock_fs(fs, stat_impl(fs, path, fno));
}

static FRESULT unlink_impl(FATFS *fs, const TCHAR *path) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path, lfn);
    if (res != FR_OK) {
        return res;
    }
    // Removing "." or ".." would damage the directory holding it, and a path without a name has no
    // entry to remove.
    if (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    if (dj.dir[DIR_ATTR] & AM_RDO) {
        return FR_DENIED;
    }
    DWORD dclst = ld_clust(fs, dj.dir);
    if (dj.dir[DIR_ATTR] & AM_DIR) {
        // The current directory must not disappear, as relative paths start from its cluster. A
        // directory entry with cluster 0 stands for the root.
        if (dclst == fs->cdir || dclst == 0) {
            return FR_DENIED;
        }
        // A second DIR does the scan, because dj must keep its position for dir_remove. The scan
        // moves the window, which dir_remove loads again itself.
        DIR sdj;
        sdj.obj.fs = fs;
        sdj.obj.sclust = dclst;
        res = dir_sdi(&sdj, 0);
        if (res == FR_OK) {
            // dir_read passes over "." and "..", so a directory with nothing else gives
            // FR_NO_FILE, which means empty here.
            res = dir_read(&sdj, false, nullptr);
            if (res == FR_OK) {
                return FR_DENIED;  // not empty
            }
            if (res == FR_NO_FILE) {
                res = FR_OK;
            }
        }
        if (res != FR_OK) {
            return res;
        }
    }
    // The entry goes first, then its clusters.
    res = dir_remove(&dj);
    if (res == FR_OK) {
        // Puts the deletion on disk before the FAT changes. If power fails in between, some
        // clusters stay allocated without an owner, rather than an entry pointing at clusters that
        // another file may get.
        res = ff_sync_window(fs);
    }
    // An empty file has cluster 0 and so no chain to free.
    if (res == FR_OK && dclst >= 2) {
        res = remove_chain(fs, dclst, 0);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    lock_fs(fs);
    return unlock_fs(fs, unlink_impl(fs, path));
}

static FRESULT mkdir_impl(FATFS *fs, const TCHAR *path) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path, lfn);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    // Only a missing last segment may be created; a missing parent or a disk error is returned as
    // it is.
    if (res != FR_NO_FILE) {
        return res;
    }
    if (dj.fn[NSFLAG] & NS_DOT) {
        return FR_INVALID_NAME;
    }
    DWORD dcl = create_chain(fs, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1) {
        return FR_INT_ERR;
    }
    if (dcl == 0xFFFFFFFF) {
        return FR_DISK_ERR;
    }
    DWORD tm = ff_fattime(fs);
    // The new cluster is written out (FAT first, then the zeroed cluster
    // with "." and "..") before the parent's entry refers to it.
    res = dir_clear(fs, dcl);
    if (res == FR_OK) {
        BYTE *d = fs->win;
        memset(d + DIR_NAME, ' ', 11);
        d[DIR_NAME] = '.';
        d[DIR_ATTR] = AM_DIR;
        st_dword(d + DIR_CRTTIME, tm);
        st_dword(d + DIR_MODTIME, tm);
        st_word(d + DIR_LSTACCDATE, (WORD)(tm >> 16));
        st_clust(fs, d, dcl);
        // The entry for ".." is a copy of "." with a second dot and the parent's cluster, which is
        // stored as 0 when the parent is the root.
        memcpy(d + SZDIRE, d, SZDIRE);
        d[SZDIRE + 1] = '.';
        st_clust(fs, d + SZDIRE, norm_dir_clust(fs, dj.obj.sclust));
        fs->wflag = 1;
        res = ff_sync_window(fs);
    }
    if (res == FR_OK) {
        res = dir_register(&dj, lfn);
    }
    if (res == FR_OK) {
        st_dword(dj.dir + DIR_CRTTIME, tm);
        st_dword(dj.dir + DIR_MODTIME, tm);
        st_word(dj.dir + DIR_LSTACCDATE, (WORD)(tm >> 16));
        st_clust(fs, dj.dir, dcl);
        dj.dir[DIR_ATTR] = AM_DIR;
        fs->wflag = 1;
        res = sync_fs(fs);
    } else {
        // No entry refers to the new cluster, so it is given back. The caller gets the error that
        // stopped the creation, not the result of this clean-up.
        remove_chain(fs, dcl, 0);
    }
    return res;
}

FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    lock_fs(fs);
    return unlock_fs(fs, mkdir_impl(fs, path));
}

// Parent cluster of directory cluster cl (0: the root), read from its "..".
static FRESULT parent_of(FATFS *fs, DWORD cl, DWORD *parent) {
    LBA_t sect = clst2sect(fs, cl);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = ff_move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    // ".." is the second entry of a directory. If it is not there, the cluster does not hold a
    // directory and its number would be meaningless.
    const BYTE *d = fs->win + SZDIRE;
    if (d[0] != '.' || d[1] != '.') {
        return FR_INT_ERR;
    }
    *parent = norm_dir_clust(fs, ld_clust(fs, d));
    return FR_OK;
}

static FRESULT rename_impl(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR djo, djn;
    djo.obj.fs = fs;
    res = follow_path(&djo, path_old, lfn);
    if (res != FR_OK) {
        return res;
    }
    if (djo.fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    BYTE buf[SZDIRE];
    // A copy is needed because resolving the new path and creating its entry move the window away
    // from the old entry.
    memcpy(buf, djo.dir, SZDIRE);
    djn = djo;
    res = follow_path(&djn, path_new, lfn);
    if (res == FR_OK) {
        // The same entry under another spelling (letter case): rename it.
        res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (djn.fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    DWORD ocl = ld_clust(fs, buf);
    // Only a directory that changes its parent needs the loop check and a new "..". Renaming in
    // place leaves both as they are.
    bool moving_dir = (buf[DIR_ATTR] & AM_DIR) && djn.obj.sclust != djo.obj.sclust;
    if (moving_dir) {
        // A directory cannot move inside itself: that would cut it off.
        DWORD cl = djn.obj.sclust;
        // Climbs from the new parent to the root; meeting ocl on the way means that the target
        // lies inside the directory being moved. The depth limit ends the walk if damaged ".."
        // entries form a circle.
        for (UINT depth = 0; cl != 0; depth++) {
            if (cl == ocl || depth > 1024) {
                return FR_INVALID_NAME;
            }
            res = parent_of(fs, cl, &cl);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    // The new entry is written before the old one goes.
    res = dir_register(&djn, lfn);
    if (res != FR_OK) {
        return res;
    }
    BYTE *dir = djn.dir;
    // Takes over the times, cluster and size of the old entry. The name and case flags in front of
    // that offset stay as dir_register wrote them for the new name.
    memcpy(dir + DIR_CRTTIME10, buf + DIR_CRTTIME10, SZDIRE - DIR_CRTTIME10);
    dir[DIR_ATTR] = buf[DIR_ATTR];
    if (!(dir[DIR_ATTR] & AM_DIR)) {
        dir[DIR_ATTR] |= AM_ARC;
    }
    fs->wflag = 1;
    // The moved directory's ".." still names the old parent, which would mislead parent_of and
    // f_getcwd.
    if (moving_dir && ocl != 0) {
        LBA_t sect = clst2sect(fs, ocl);
        if (sect == 0) {
            return FR_INT_ERR;
        }
        res = ff_move_window(fs, sect);
        if (res != FR_OK) {
            return res;
        }
        BYTE *d = fs->win + SZDIRE;
        if (d[0] == '.' && d[1] == '.') {
            st_clust(fs, d, norm_dir_clust(fs, djn.obj.sclust));
            fs->wflag = 1;
        }
    }
    // For a moment two entries share one chain. Only the old entry is marked deleted, and the
    // clusters stay with the new one.
    res = dir_remove(&djo);
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    lock_fs(fs);
    return unlock_fs(fs, rename_impl(fs, path_old, path_new));
}

static FRESULT chdir_impl(FATFS *fs, const TCHAR *path) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path, lfn);
    if (res == FR_OK) {
        // For a path without a name sclust is already the starting directory: 0 for the root, or
        // the current one for an empty path.
        if (dj.fn[NSFLAG] & NS_NONAME) {
            fs->cdir = dj.obj.sclust;
        } else if (dj.dir[DIR_ATTR] & AM_DIR) {
            fs->cdir = norm_dir_clust(fs, ld_clust(fs, dj.dir));
        } else {
            res = FR_NO_PATH;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    lock_fs(fs);
    return unlock_fs(fs, chdir_impl(fs, path));
}

static FRESULT getcwd_impl(FATFS *fs, TCHAR *buff, UINT len) {
    if (len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    // Built backwards from the end of buff.
    UINT i = len;
    buff[--i] = 0;
    // Climbs one level per round and puts each name in front of those found before, until it
    // reaches the root, which is 0.
    DWORD ccl = fs->cdir;
    WORD lfn[FF_MAX_LFN + 1];
    FILINFO fno;
    for (UINT depth = 0; ccl != 0; depth++) {
        if (depth > 1024) {
            return FR_INT_ERR;
        }
        DWORD pcl;
        res = parent_of(fs, ccl, &pcl);
        if (res != FR_OK) {
            return res;
        }
        DIR dj;
        dj.obj.fs = fs;
        // A directory does not store its own name, so the parent is searched for the directory
        // entry whose first cluster is ccl.
        dj.obj.sclust = pcl;
        res = dir_sdi(&dj, 0);
        while (res == FR_OK) {
            lfn[0] = 0;
            res = dir_read(&dj, false, lfn);
            if (res != FR_OK || ((dj.dir[DIR_ATTR] & AM_DIR) && ld_clust(fs, dj.dir) == ccl)) {
                break;
            }
            res = dir_next(&dj, false);
        }
        if (res != FR_OK) {
            // The child names this parent but the parent has no entry for it, so the two
            // contradict each other.
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        get_fileinfo(&dj, lfn, &fno);
        UINT n = (UINT)strlen(fno.fname);
        if (i < n + 1 + 1) {
            return FR_NOT_ENOUGH_CORE;
        }
        i -= n;
        memcpy(buff + i, fno.fname, n);
        buff[--i] = '/';
        ccl = pcl;
    }
    // No name was added, which means the current directory is the root.
    if (i == len - 1) {
        buff[--i] = '/';
    }
    // Moves the finished path to the front together with its terminator. The two ranges can
    // overlap, so memcpy would not do.
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    lock_fs(fs);
    return unlock_fs(fs, getcwd_impl(fs, buff, len));
}

static FRESULT getfree_impl(FATFS *fs, DWORD *nclst) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    return count_free(fs, nclst);
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    lock_fs(fs);
    return unlock_fs(fs, getfree_impl(fs, nclst));
}

// Writes the window, FSINFO and the disk's cache. Bytes and sizes still held in open FIL objects
// are not included; f_sync stores those.
FRESULT f_syncfs(FATFS *fs) {
    lock_fs(fs);
    FRESULT res = check_volume(fs, false);
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return unlock_fs(fs, res);
}

static FRESULT utime_impl(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    WORD lfn[FF_MAX_LFN + 1];
    DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path, lfn);
    if (res != FR_OK) {
        return res;
    }
    if (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    // follow_path left the entry's sector in the window with dj.dir pointing at it, so it can be
    // changed directly and marked dirty.
    st_word(dj.dir + DIR_MODTIME, fno->ftime);
    st_word(dj.dir + DIR_MODTIME + 2, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    lock_fs(fs);
    return unlock_fs(fs, utime_impl(fs, path, fno));
}

// ---------------------------------------------------------------------------
// Volume label

static FRESULT getlabel_impl(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (label != nullptr) {
        DIR dj;
        dj.obj.fs = fs;
        // The label is an entry of the root directory with the volume attribute, so the search
        // starts at cluster 0 in vol mode.
        dj.obj.sclust = 0;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, true, nullptr);
        }
        label[0] = 0;
        if (res == FR_OK) {
            UINT pos = 0;
            for (UINT i = 0; i < 11; i++) {
                BYTE c = dj.dir[i];
                if (i == 0 && c == RDDEM) {
                    c = DDEM;
                }
                // The limit of 34 is 11 characters of up to three UTF-8 bytes each plus the
                // terminator, so the caller's buffer must hold at least that much.
                put_utf8(ff_oem2uni(c), label, &pos, 34);
            }
            while (pos > 0 && label[pos - 1] == ' ') {
                pos--;
            }
            label[pos] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn != nullptr) {
        res = ff_move_window(fs, fs->volbase);
        if (res == FR_OK) {
            *vsn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? BS_VOLID32 : BS_VOLID));
        }
    }
    return res;
}

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    lock_fs(fs);
    return unlock_fs(fs, getlabel_impl(fs, label, vsn));
}

static FRESULT setlabel_impl(FATFS *fs, const TCHAR *label) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    BYTE name[11];
    memset(name, ' ', 11);
    UINT di = 0;
    const TCHAR *p = label;
    while (*p != 0) {
        DWORD uc = utf8_next(&p);
        if (uc == 0xFFFFFFFF || uc >= 0x10000) {
            return FR_INVALID_NAME;
        }
        // Upper case is applied before the conversion and the character test, so the label is
        // stored without lower-case letters.
        uc = ff_wtoupper(uc);
        WORD oem = ff_uni2oem(uc);
        if (oem == 0 || oem < 0x20 || (oem < 0x80 && strchr("\"*+,./:;<=>?[\\]|\x7F", oem) != nullptr)
            || di >= 11) {
            return FR_INVALID_NAME;
        }
        name[di++] = (BYTE)oem;
    }
    // The array is already padded with spaces, so only the count shrinks. A label of spaces ends
    // with di 0 and is treated as a request to remove the label.
    while (di > 0 && name[di - 1] == ' ') {
        di--;
    }
    if (name[0] == DDEM) {
        name[0] = RDDEM;
    }
    DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = 0;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true, nullptr);
    }
    if (res == FR_OK) {
        // An existing entry is overwritten in place, or marked deleted when the new label is
        // empty.
        if (di > 0) {
            memcpy(dj.dir, name, 11);
            st_dword(dj.dir + DIR_MODTIME, ff_fattime(fs));
        } else {
            dj.dir[DIR_NAME] = DDEM;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (di > 0) {
            // Labels have no long-name parts, so one free entry is enough. Without a label entry
            // and with an empty label there is nothing to do in the directory.
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                res = ff_move_window(fs, dj.sect);
            }
            if (res == FR_OK) {
                memset(dj.dir, 0, SZDIRE);
                memcpy(dj.dir, name, 11);
                dj.dir[DIR_ATTR] = AM_VOL;
                st_dword(dj.dir + DIR_MODTIME, ff_fattime(fs));
                fs->wflag = 1;
            }
        }
    }
    // The boot sector carries the label too; checkers compare the two.
    if (res == FR_OK) {
        res = ff_move_window(fs, fs->volbase);
    }
    if (res == FR_OK) {
        UINT ofs = fs->fs_type == FS_FAT32 ? BS_VOLLAB32 : BS_VOLLAB;
        // The label field is changed only if the byte five places before it holds 0x29; otherwise
        // the boot sector is left untouched.
        if (fs->win[ofs - 4 - 1] == 0x29) {
            memcpy(fs->win + ofs, di > 0 ? (const char *)name : "NO NAME    ", 11);
            // The substitute byte is needed only in a directory, where the first byte can mark a
            // deletion. Here the real character is stored.
            if (di > 0 && name[0] == RDDEM) {
                fs->win[ofs] = DDEM;
            }
            fs->wflag = 1;
            if (fs->fs_type == FS_FAT32) {
                WORD bk = ld_word(fs->win + BPB_BKBOOTSEC32);
                // The backup is written only when it lies in the reserved area before the first
                // FAT; any other sector number would overwrite file system data. It gets the whole
                // window, so both copies are equal.
                if (bk != 0 && bk < fs->fatbase - fs->volbase
                    && ff_disk_write(fs, fs->win, fs->volbase + bk, 1) != RES_OK) {
                    res = FR_DISK_ERR;
                }
            }
        }
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    lock_fs(fs);
    return unlock_fs(fs, setlabel_impl(fs, label));
}
