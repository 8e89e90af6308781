#pragma once

#include <cstdint>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// What makes two names the same file: the device and inode (on Windows the volume serial number
// and the 64-bit file index), and for a block device the device it stands for, so that /dev/sdb
// and another node of the same disk are one input. Filled in by the platform layer.
struct file_identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t special_device = 0;  // st_rdev of a block device, else 0
    bool known = false;           // false where the system gave none: then never the same file
};

#ifndef _WIN32
// The identity of what a stat call describes.
inline file_identity identity_of(const struct stat& st) {
    file_identity identity;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.special_device = S_ISBLK(st.st_mode) ? static_cast<uint64_t>(st.st_rdev) : 0;
    identity.known = true;
    return identity;
}
#endif

inline bool same_file(const file_identity& a, const file_identity& b) {
    if (!a.known || !b.known) return false;
    if (a.device == b.device && a.inode == b.inode) return true;
    return a.special_device != 0 && a.special_device == b.special_device;
}
