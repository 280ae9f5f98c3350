// Formatting: lays out a FAT12, FAT16 or FAT32 volume on the whole disk, on
// a new single-partition table, or inside partition fs->part of the table
// the disk already has.
#include "ff_internal.h"

// Cluster size in sectors for a FAT32 volume of sz sectors (the customary
// table: 512-byte clusters up to 260 MiB, 4 KiB up to 8 GiB, then doubling).
static UINT fat32_au(DWORD sz) {
    if (sz <= 532480) {
        return 1;
    }
    if (sz <= 16777216) {
        return 8;
    }
    if (sz <= 33554432) {
        return 16;
    }
    if (sz <= 67108864) {
        return 32;
    }
    return 64;
}

// Sizes are in sectors, and sz_fat covers a single FAT copy, so callers multiply it by the number
// of copies. n_clst counts data clusters only, without the two reserved FAT entries.
typedef struct {
    BYTE type;
    UINT au;
    DWORD sz_rsv, sz_fat, sz_dir, n_clst;
} layout_t;

// Sizes the areas for one FAT type and cluster size; false when the type
// cannot hold the resulting cluster count.
static bool plan(layout_t *l, BYTE type, UINT au, DWORD sz_vol, UINT n_fat, UINT n_root) {
    l->type = type;
    l->au = au;
    l->sz_rsv = type == FS_FAT32 ? 32 : 1;
    l->sz_dir = type == FS_FAT32 ? 0 : n_root * SZDIRE / FF_SECTOR_SIZE;
    if (sz_vol <= l->sz_rsv + l->sz_dir) {
        return false;
    }
    // An upper bound on the clusters gives a FAT large enough for the count
    // that remains once the FATs take their share.
    DWORD pn = (sz_vol - l->sz_rsv - l->sz_dir) / au + 2;
    // FAT12 packs two entries into three bytes, and the +1 rounds an odd count up. With 4096
    // sectors, one-sector clusters, two FATs and 512 root entries, sz_dir is 32 and pn is 4065,
    // giving 6098 bytes or 12 sectors per FAT. The system area is then 1 + 24 + 32 = 57 sectors,
    // which leaves 4039 clusters, within the FAT12 limit of 4084.
    DWORD bytes = type == FS_FAT32 ? pn * 4 : type == FS_FAT16 ? pn * 2 : (pn * 3 + 1) / 2;
    l->sz_fat = (bytes + FF_SECTOR_SIZE - 1) / FF_SECTOR_SIZE;
    DWORD sys = l->sz_rsv + l->sz_fat * n_fat + l->sz_dir;
    if (sz_vol <= sys) {
        return false;
    }
    l->n_clst = (sz_vol - sys) / au;
    // The cluster count alone decides a volume's FAT type, so a count outside the range of the
    // requested type must be refused, or the volume would be read back as a different type.
    switch (type) {
        case FS_FAT12: return l->n_clst >= 1 && l->n_clst <= MAX_FAT12;
        case FS_FAT16: return l->n_clst > MAX_FAT12 && l->n_clst <= MAX_FAT16;
        default: return l->n_clst > MAX_FAT16 && l->n_clst <= MAX_FAT32;
    }
}

// Writes n zero sectors in runs of at most bufsec: 20 sectors with an 8-sector buffer go out as 8,
// 8 and 4. It wipes buf even when n is 0, so the caller must rebuild any sector it was preparing
// there.
static FRESULT write_zeros(FATFS *fs, BYTE *buf, UINT bufsec, LBA_t sect, DWORD n) {
    memset(buf, 0, (size_t)bufsec * FF_SECTOR_SIZE);
    while (n > 0) {
        UINT c = n > bufsec ? bufsec : (UINT)n;
        if (ff_disk_write(fs, buf, sect, c) != RES_OK) {
            return FR_DISK_ERR;
        }
        sect += c;
        n -= c;
    }
    return FR_OK;
}

// Checks the options, places the volume, picks a layout with plan, and only then writes, so a
// request that does not fit returns with the disk untouched. The work buffer needs at least one
// sector; a larger one just clears areas in longer runs. The volume is left unmounted, whatever
// the result after the parameter checks.
FRESULT f_mkfs(FATFS *fs, const MKFS_PARM *opt, void *work, UINT len) {
    if (fs == nullptr || fs->dio == nullptr || work == nullptr || len < FF_SECTOR_SIZE) {
        return FR_INVALID_PARAMETER;
    }
    static const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    if (opt == nullptr) {
        opt = &defaults;
    }
    BYTE fsopt = opt->fmt & (FM_ANY | FM_SFD);
    UINT n_fat = opt->n_fat == 1 ? 1 : 2;
    UINT n_root = opt->n_root != 0 ? opt->n_root : 512;
    // A sector holds 16 entries, so a multiple of 16 keeps the root directory in whole sectors.
    // The upper bound keeps the count within its 16-bit boot sector field.
    if (n_root % (FF_SECTOR_SIZE / SZDIRE) != 0 || n_root > 0xFFF0) {
        return FR_INVALID_PARAMETER;
    }
    UINT au_req = opt->au_size / FF_SECTOR_SIZE;
    // Cluster sizes must be a power of two sectors, up to 128 (64 KiB). A request of 4096 bytes
    // gives 8, and 8 & 7 is 0, so it passes; 1536 gives 3, and 3 & 2 is not 0. Zero passes too and
    // means an automatic choice.
    if (opt->au_size % FF_SECTOR_SIZE || au_req > 128 || (au_req & (au_req - 1))) {
        return FR_INVALID_PARAMETER;
    }
    if (!(fsopt & (FM_FAT | FM_FAT32))) {
        // exFAT alone: this layer does not write exFAT.
        return FR_INVALID_PARAMETER;
    }
    BYTE *buf = (BYTE *)work;
    UINT bufsec = len / FF_SECTOR_SIZE;

    // The format writes to the disk without going through the window, so the window's contents and
    // any pending write are dropped first; a later flush would otherwise put an old sector over
    // the new volume.
    fs->fs_type = 0;
    fs->winsect = 0xFFFFFFFF;
    fs->wflag = 0;
    // Starting from STA_NOINIT means a driver that leaves the status unset counts as not ready.
    DSTATUS stat = STA_NOINIT;
    if (ff_disk_ioctl(fs, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (stat & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    WORD ss = 0;
    if (ff_disk_ioctl(fs, GET_SECTOR_SIZE, &ss) != RES_OK || ss != FF_SECTOR_SIZE) {
        return FR_DISK_ERR;
    }

    // Where the volume goes.
    LBA_t b_vol;
    DWORD sz_vol;
    bool new_table = false;
    // An existing partition supplies both start and size, and the table itself is only read:
    // new_table stays false, so sector 0 is not rewritten.
    if (fs->part > 0) {
        if (fs->part > 4) {
            return FR_INVALID_DRIVE;
        }
        if (ff_disk_read(fs, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = buf + MBR_TABLE + (fs->part - 1) * SZ_PTE;
        if (ld_word(buf + BS_55AA) != 0xAA55 || pte[PTE_SYSTEM] == 0) {
            return FR_MKFS_ABORTED;
        }
        b_vol = ld_dword(pte + PTE_STLBA);
        sz_vol = ld_dword(pte + PTE_SIZLBA);
    } else {
        LBA_t sz_drv = 0;
        if (ff_disk_ioctl(fs, GET_SECTOR_COUNT, &sz_drv) != RES_OK) {
            return FR_DISK_ERR;
        }
        if (fsopt & FM_SFD) {
            b_vol = 0;
            sz_vol = sz_drv;
        } else {
            // 63: the classic first partition, away from the table's track.
            b_vol = 63;
            if (sz_drv <= b_vol) {
                return FR_MKFS_ABORTED;
            }
            sz_vol = sz_drv - b_vol;
            new_table = true;
        }
    }
    if (sz_vol < 128) {
        return FR_MKFS_ABORTED;
    }

    // FAT32 when asked for alone, or offered for a volume past 512 MiB.
    bool fat32 = (fsopt & FM_FAT32) && (!(fsopt & FM_FAT) || sz_vol >= 0x100000);
    layout_t l;
    bool ok = false;
    if (fat32) {
        UINT au = au_req != 0 ? au_req : fat32_au(sz_vol);
        // A caller's cluster size gets a single try. Otherwise the size moves until the count
        // fits, and at one sector per cluster a volume still too small for FAT32 ends the search.
        for (;;) {
            ok = plan(&l, FS_FAT32, au, sz_vol, n_fat, n_root);
            if (ok || au_req != 0) {
                break;
            }
            // Too few clusters: smaller ones; too many: larger ones.
            if (l.n_clst <= MAX_FAT16 && au > 1) {
                au >>= 1;
            } else if (l.n_clst > MAX_FAT32 && au < 128) {
                au <<= 1;
            } else {
                break;
            }
        }
    } else {
        // The smallest cluster size that fits wins, with FAT12 tried before FAT16. For 100000
        // sectors with default options, one-sector clusters give 99185, too many for FAT16, and
        // two-sector clusters give 49787, which fits. The || stops at the first success, so l
        // keeps the layout that passed.
        for (UINT au = au_req != 0 ? au_req : 1; au <= 128 && !ok; au <<= 1) {
            ok = plan(&l, FS_FAT12, au, sz_vol, n_fat, n_root) || plan(&l, FS_FAT16, au, sz_vol, n_fat, n_root);
            if (au_req != 0) {
                break;
            }
        }
    }
    if (!ok) {
        return FR_MKFS_ABORTED;
    }

    DWORD volid = fs->dio->volid != nullptr ? fs->dio->volid(fs->drv) : ff_fattime(fs);
    LBA_t b_fat = b_vol + l.sz_rsv;
    LBA_t b_dir = b_fat + l.sz_fat * n_fat;

    // Clear the FATs and the root directory first, the boot sector last, so
    // an interrupted format leaves no half-valid volume behind.
    FRESULT res = write_zeros(fs, buf, bufsec, b_vol, l.sz_rsv);
    for (UINT n = 0; n < n_fat && res == FR_OK; n++) {
        LBA_t s = b_fat + n * l.sz_fat;
        memset(buf, 0, FF_SECTOR_SIZE);
        // Entries 0 and 1 are reserved: the low byte of entry 0 repeats the media byte 0xF8 and
        // the other bits are ones. One 32-bit store covers both in FAT16 (0xFFF8, 0xFFFF) and in
        // FAT12 (0xFF8, 0xFFF), where the zero top byte leaves entry 2 free.
        if (l.type == FS_FAT32) {
            st_dword(buf + 0, 0x0FFFFFF8);
            st_dword(buf + 4, 0x0FFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);  // the root directory's cluster
        } else if (l.type == FS_FAT16) {
            st_dword(buf + 0, 0xFFFFFFF8);
        } else {
            st_dword(buf + 0, 0x00FFFFF8);
        }
        if (ff_disk_write(fs, buf, s, 1) != RES_OK) {
            res = FR_DISK_ERR;
        } else {
            res = write_zeros(fs, buf, bufsec, s + 1, l.sz_fat - 1);
        }
    }
    if (res == FR_OK) {
        // On FAT32 sz_dir is 0, so b_dir is the start of the data area, and this clears cluster 2,
        // the root directory's only cluster.
        res = write_zeros(fs, buf, bufsec, b_dir, l.type == FS_FAT32 ? l.au : l.sz_dir);
    }
    if (res != FR_OK) {
        return res;
    }

    memset(buf, 0, FF_SECTOR_SIZE);
    memcpy(buf + BS_JMPBOOT, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st_word(buf + BPB_BYTSPERSEC, FF_SECTOR_SIZE);
    buf[BPB_SECPERCLUS] = (BYTE)l.au;
    st_word(buf + BPB_RSVDSECCNT, (WORD)l.sz_rsv);
    buf[BPB_NUMFATS] = (BYTE)n_fat;
    st_word(buf + BPB_ROOTENTCNT, (WORD)(l.type == FS_FAT32 ? 0 : n_root));
    // Only one of the two total-sector fields is filled; the other stays 0 from the memset. FAT32
    // uses the 32-bit field whatever its size.
    if (sz_vol < 0x10000 && l.type != FS_FAT32) {
        st_word(buf + BPB_TOTSEC16, (WORD)sz_vol);
    } else {
        st_dword(buf + BPB_TOTSEC32, sz_vol);
    }
    buf[BPB_MEDIA] = 0xF8;
    st_word(buf + BPB_SECPERTRK, 63);
    st_word(buf + BPB_NUMHEADS, 255);
    st_dword(buf + BPB_HIDDSEC, b_vol);
    if (l.type == FS_FAT32) {
        st_dword(buf + BPB_FATSZ32, l.sz_fat);
        st_dword(buf + BPB_ROOTCLUS32, 2);
        st_word(buf + BPB_FSINFO32, 1);
        st_word(buf + BPB_BKBOOTSEC32, 6);
        buf[BS_DRVNUM32] = 0x80;
        buf[BS_BOOTSIG32] = 0x29;
        st_dword(buf + BS_VOLID32, volid);
        // The 11-byte label and the 8-byte type string are adjacent fields, so one 19-byte copy
        // fills both.
        memcpy(buf + BS_VOLLAB32, "NO NAME    " "FAT32   ", 19);
    } else {
        st_word(buf + BPB_FATSZ16, (WORD)l.sz_fat);
        buf[BS_DRVNUM] = 0x80;
        buf[BS_BOOTSIG] = 0x29;
        st_dword(buf + BS_VOLID, volid);
        memcpy(buf + BS_VOLLAB, l.type == FS_FAT16 ? "NO NAME    " "FAT16   " : "NO NAME    " "FAT12   ", 19);
    }
    st_word(buf + BS_55AA, 0xAA55);
    if (l.type == FS_FAT32) {
        if (ff_disk_write(fs, buf, b_vol + 6, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        // buf must keep the boot sector for the final write to b_vol, so FSINFO is built in the
        // second work sector, or on the stack when the buffer has only one.
        BYTE *fsi = buf + FF_SECTOR_SIZE;
        BYTE one[FF_SECTOR_SIZE];
        if (bufsec < 2) {
            fsi = one;
        }
        memset(fsi, 0, FF_SECTOR_SIZE);
        st_dword(fsi + FSI_LEADSIG, 0x41615252);
        st_dword(fsi + FSI_STRUCSIG, 0x61417272);
        // One cluster fewer than the total, because the root directory already occupies cluster 2.
        st_dword(fsi + FSI_FREE_COUNT, l.n_clst - 1);
        st_dword(fsi + FSI_NXT_FREE, 2);
        st_dword(fsi + FSI_TRAILSIG, 0xAA550000);
        if (ff_disk_write(fs, fsi, b_vol + 7, 1) != RES_OK || ff_disk_write(fs, fsi, b_vol + 1, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    if (ff_disk_write(fs, buf, b_vol, 1) != RES_OK) {
        return FR_DISK_ERR;
    }

    // The table goes out after the volume it points to is complete. It is built from zeros, so
    // this single entry replaces whatever partitions sector 0 listed before.
    if (new_table) {
        memset(buf, 0, FF_SECTOR_SIZE);
        BYTE *pte = buf + MBR_TABLE;
        pte[1] = 0xFE;  // CHS fields unused: LBA addressing
        pte[2] = 0xFF;
        pte[3] = 0xFF;
        BYTE sys;
        if (l.type == FS_FAT32) {
            sys = 0x0C;
        } else if (l.type == FS_FAT12 && sz_vol < 0x10000) {
            sys = 0x01;
        } else if (sz_vol < 0x10000) {
            sys = 0x04;
        } else {
            sys = 0x06;
        }
        pte[PTE_SYSTEM] = sys;
        pte[5] = 0xFE;
        pte[6] = 0xFF;
        pte[7] = 0xFF;
        st_dword(pte + PTE_STLBA, b_vol);
        st_dword(pte + PTE_SIZLBA, sz_vol);
        st_word(buf + BS_55AA, 0xAA55);
        if (ff_disk_write(fs, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // Success is reported only once the disk has written back what it caches.
    if (ff_disk_ioctl(fs, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}
