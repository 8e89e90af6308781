/* An allocator for LD_PRELOAD that refuses memory at random on every thread but the main one,
   as a tight memory limit refuses it to whichever thread asks: QUORVEL_FAIL_ONE_IN=N refuses
   about one allocation in N (none when unset), QUORVEL_FAIL_SEED varies which. glibc only: the
   allocations it grants are glibc's own. QUORVEL_FAIL_THREADS=1 refuses every new thread too
   (EAGAIN), as a limit on processes does. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static uint64_t one_in = 0;
static uint64_t seed = 1;
static int threads_refused = 0;

__attribute__((constructor)) static void read_settings(void) {
    const char* rate = getenv("QUORVEL_FAIL_ONE_IN");
    const char* start = getenv("QUORVEL_FAIL_SEED");
    if (rate != NULL) one_in = strtoull(rate, NULL, 10);
    if (start != NULL) seed = strtoull(start, NULL, 10) * 0x9E3779B97F4A7C15ULL + 1;
    const char* threads = getenv("QUORVEL_FAIL_THREADS");
    threads_refused = threads != NULL && threads[0] == '1';
}

/* Whether this allocation is refused: a xorshift stream per thread, seeded by the thread's id. */
static int refused(void) {
    static __thread uint64_t state = 0;
    if (one_in == 0) return 0;
    const long thread = syscall(SYS_gettid);
    if (thread == getpid()) return 0;
    if (state == 0) state = (seed ^ ((uint64_t)thread * 0xBF58476D1CE4E5B9ULL)) | 1;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (state % one_in != 0) return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) {
    return refused() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return refused() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    return refused() ? NULL : __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    return refused() ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return refused() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if (refused()) return ENOMEM;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == NULL) return ENOMEM;
    *result = pointer;
    return 0;
}

typedef int (*thread_start_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (threads_refused) return EAGAIN;
    static thread_start_function next = NULL;
    if (next == NULL) next = (thread_start_function)dlsym(RTLD_NEXT, "pthread_create");
    if (next == NULL) return EAGAIN;
    return next(thread, attributes, start, argument);
}
