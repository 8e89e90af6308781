/* A disk of a few bytes for LD_PRELOAD: QUORVEL_DISK_BYTES=N lets the files the process creates
   take N bytes in all (a file's bytes stay counted once it is removed), past which a write fails
   with ENOSPC, as on a full disk; QUORVEL_CREATES=PATH has the count of files created written
   there at exit. glibc only. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static uint64_t disk_bytes = UINT64_MAX;
static uint64_t used = 0;
static unsigned long creates = 0;
static char created[4096]; /* the descriptors of files created, one flag each */

__attribute__((constructor)) static void read_settings(void) {
    const char* bytes = getenv("QUORVEL_DISK_BYTES");
    if (bytes != NULL) disk_bytes = strtoull(bytes, NULL, 10);
}

__attribute__((destructor)) static void write_count(void) {
    const char* path = getenv("QUORVEL_CREATES");
    if (path == NULL) return;
    FILE* out = fopen(path, "w");
    if (out == NULL) return;
    fprintf(out, "%lu\n", __atomic_load_n(&creates, __ATOMIC_SEQ_CST));
    fclose(out);
}

/* Whether n more bytes fit; takes them when they do. */
static int take(int fd, size_t n) {
    if (fd < 0 || fd >= (int)sizeof created || !__atomic_load_n(&created[fd], __ATOMIC_SEQ_CST)) {
        return 1;
    }
    uint64_t before = __atomic_load_n(&used, __ATOMIC_SEQ_CST);
    do {
        if (n > disk_bytes - before) {
            errno = ENOSPC;
            return 0;
        }
    } while (!__atomic_compare_exchange_n(&used, &before, before + n, 0, __ATOMIC_SEQ_CST,
                                          __ATOMIC_SEQ_CST));
    return 1;
}

typedef int (*openat_call)(int, const char*, int, ...);

static int open_counted(openat_call real, int dir, const char* path, int flags, mode_t mode) {
    const int fd = real(dir, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT)) {
        __atomic_add_fetch(&creates, 1, __ATOMIC_SEQ_CST);
        if (fd < (int)sizeof created) __atomic_store_n(&created[fd], 1, __ATOMIC_SEQ_CST);
    }
    return fd;
}

/* Both names: a program built with 64-bit file offsets calls openat64. */
#define COUNTED_OPENAT(name)                                                 \
    int name(int dir, const char* path, int flags, ...) {                    \
        static openat_call real = NULL;                                      \
        if (real == NULL) real = (openat_call)dlsym(RTLD_NEXT, #name);       \
        mode_t mode = 0;                                                     \
        if (flags & O_CREAT) {                                               \
            va_list args;                                                    \
            va_start(args, flags);                                           \
            mode = (mode_t)va_arg(args, int);                                \
            va_end(args);                                                    \
        }                                                                    \
        return open_counted(real, dir, path, flags, mode);                   \
    }
COUNTED_OPENAT(openat)
COUNTED_OPENAT(openat64)

int close(int fd) {
    static int (*real)(int) = NULL;
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (fd >= 0 && fd < (int)sizeof created) __atomic_store_n(&created[fd], 0, __ATOMIC_SEQ_CST);
    return real(fd);
}

ssize_t write(int fd, const void* data, size_t n) {
    static ssize_t (*real)(int, const void*, size_t) = NULL;
    if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (!take(fd, n)) return -1;
    return real(fd, data, n);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) {
    static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned) = NULL;
    if (real == NULL) {
        real = (ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned))dlsym(RTLD_NEXT,
                                                                               "copy_file_range");
    }
    if (!take(out, n)) return -1;
    return real(in, in_at, out, out_at, n, flags);
}
