#pragma once

// Helpers shared by the fuzz targets: inputs as memory files, standard output captured.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline std::string file_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Runs `body` with standard output going to a memory file, and returns what it printed.
template <typename Body>
std::string captured_stdout(Body body) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int capture = ::memfd_create("stdout", 0);
    ::dup2(capture, 1);
    body();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text(static_cast<size_t>(::lseek(capture, 0, SEEK_END)), '\0');
    if (::pread(capture, text.data(), text.size(), 0) < 0) std::abort();
    ::close(capture);
    return text;
}
