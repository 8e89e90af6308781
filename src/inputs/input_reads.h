#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Reads up to `n` bytes at `offset` of the file `fd` into `destination`, completing short reads and
// retrying interrupted ones. Returns the bytes read (fewer only at the end of the input), or -1
// with errno set on a read error.
int64_t read_fully_at(os_file fd, uint8_t* destination, size_t n, uint64_t offset);
