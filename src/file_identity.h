#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// What makes two names the same file: the device and inode, and for a block device the device
// it stands for, so that /dev/sdb and another node of the same disk are one input.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t special_device = 0;  // st_rdev of a block device, else 0
};

inline file_identity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, S_ISBLK(st.st_mode) ? st.st_rdev : 0};
}

inline bool same_file(const file_identity& a, const file_identity& b) {
    if (a.device == b.device && a.inode == b.inode) return true;
    return a.special_device != 0 && a.special_device == b.special_device;
}
