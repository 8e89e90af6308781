/*
 * Repeats positioned reads until the count is met, the input ends or a read fails.
 */
#include "inputs/input_reads.h"

#include <cerrno>

int64_t read_fully_at(os_file fd, uint8_t* destination, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        const int64_t got = read_at(fd, destination + done, n - done, offset + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The count of bytes already placed in `destination` is lost here.
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}
