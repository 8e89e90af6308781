/*
 * Reads at an offset with pread, which leaves the descriptor's own position alone; short reads are
 * continued, so a count below n means the input ended.
 */
#include "input_reads.h"

#include <unistd.h>

#include <cerrno>

int64_t read_fully_at(int fd, uint8_t* destination, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd, destination + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}
