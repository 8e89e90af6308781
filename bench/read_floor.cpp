// quorvel_read_floor: the cost of reading some files at all, on several threads (bench/run).
//
//   quorvel_read_floor [-j N] [-b BLOCK] [--files-from LIST] [FILE...]
//
// N threads (default 1) read every byte of the files with pread, BLOCK bytes a call (default
// 1 MiB, K and M suffixes), and sum the bytes as 64-bit words so that every byte is touched. The
// files are cut into pieces of at most 16 MiB; the threads take the pieces in order from one
// shared counter, so one large file is read by all threads and many small ones are shared out
// among them. Each thread opens a file the first time it takes a piece of it and keeps it open
// while its pieces follow. LIST holds one path a line ("-": standard input), read before the
// operands. On success it prints the number of files, the bytes read and the sum.
//
// This is the floor a scan of the same bytes with the same threads is measured against: it does
// nothing with the bytes but add them up.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "floor_support.h"

namespace {

constexpr uint64_t piece_size = 16 * 1024 * 1024;

struct piece {
    size_t file;
    uint64_t offset;
    uint64_t length;
};

std::vector<std::string> paths;
std::vector<piece> pieces;
std::atomic<size_t> next_piece{0};
std::atomic<bool> failed{false};
std::mutex error_lock;

void report(const std::string& path, const char* what, int error) {
    std::lock_guard<std::mutex> hold(error_lock);
    std::fprintf(stderr, "quorvel_read_floor: %s: %s: %s\n", path.c_str(), what,
                 std::strerror(error));
    failed = true;
}

struct thread_result {
    uint64_t bytes = 0;
    uint64_t sum = 0;
};

void read_pieces(size_t block, thread_result& result) {
    // Aligned so that the kernel copies into it at full speed.
    void* memory = nullptr;
    if (posix_memalign(&memory, 4096, block) != 0) {
        report("(buffer)", "cannot allocate", ENOMEM);
        return;
    }
    uint64_t* words = static_cast<uint64_t*>(memory);
    size_t open_file = SIZE_MAX;
    int fd = -1;
    uint64_t sum = 0;
    for (;;) {
        const size_t k = next_piece.fetch_add(1, std::memory_order_relaxed);
        if (k >= pieces.size() || failed) break;
        const piece& p = pieces[k];
        if (p.file != open_file) {
            if (fd >= 0) ::close(fd);
            open_file = p.file;
            fd = ::open(paths[p.file].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                report(paths[p.file], "cannot open", errno);
                break;
            }
        }
        uint64_t at = p.offset;
        const uint64_t end = p.offset + p.length;
        while (at < end) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block, end - at));
            const ssize_t got = ::pread(fd, memory, want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                report(paths[p.file], "read error", errno);
                break;
            }
            if (got == 0) {
                report(paths[p.file], "shorter than its size", EIO);
                break;
            }
            const size_t n = static_cast<size_t>(got);
            const size_t whole = n / 8;
            for (size_t i = 0; i < whole; ++i) sum += words[i];
            const unsigned char* tail = static_cast<const unsigned char*>(memory);
            for (size_t i = whole * 8; i < n; ++i) sum += tail[i];
            at += n;
            result.bytes += n;
        }
    }
    if (fd >= 0) ::close(fd);
    result.sum = sum;
    std::free(memory);
}

constexpr const char* usage =
    "Usage: quorvel_read_floor [-j N] [-b BLOCK] [--files-from LIST] [FILE...]\n";

}  // namespace

int main(int argc, char** argv) {
    uint64_t threads = 1;
    uint64_t block = 1024 * 1024;
    std::vector<std::string> lists;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        std::string attached;  // -j8, -b1M
        if (arg.size() > 2 && (arg.compare(0, 2, "-j") == 0 || arg.compare(0, 2, "-b") == 0)) {
            attached = arg.substr(2);
            arg.resize(2);
        }
        if (arg == "--") {
            ++i;
            break;
        }
        if ((arg == "-j" || arg == "-b" || arg == "--files-from") && attached.empty() &&
            i + 1 >= argc) {
            std::fprintf(stderr, "quorvel_read_floor: %s needs a value\n%s", arg.c_str(), usage);
            return 1;
        }
        if (arg == "-j" || arg == "-b") {
            const char* value = attached.empty() ? argv[++i] : attached.c_str();
            const bool ok = arg == "-j" ? parse_count(value, threads, false) && threads <= 1024
                                        : parse_count(value, block, true) && block % 8 == 0 &&
                                              block <= 1024 * 1024 * 1024;
            if (!ok) {
                std::fprintf(stderr, "quorvel_read_floor: bad value '%s' for %s%s\n", value,
                             arg.c_str(), arg == "-b" ? " (a multiple of 8 up to 1G)" : "");
                return 1;
            }
        } else if (arg == "--files-from") {
            lists.push_back(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quorvel_read_floor: unknown option '%s'\n%s", arg.c_str(), usage);
            return 1;
        } else {
            break;
        }
    }
    for (const std::string& list : lists) {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (list != "-") {
            file.open(list);
            if (!file) {
                report(list, "cannot open", errno);
                return 1;
            }
            in = &file;
        }
        std::string line;
        while (std::getline(*in, line)) {
            if (!line.empty()) paths.push_back(line);
        }
    }
    for (; i < argc; ++i) paths.push_back(argv[i]);
    if (paths.empty()) {
        std::fprintf(stderr, "quorvel_read_floor: no file to read\n%s", usage);
        return 1;
    }

    for (size_t f = 0; f < paths.size(); ++f) {
        struct stat st {};
        if (::stat(paths[f].c_str(), &st) != 0) {
            report(paths[f], "cannot stat", errno);
            return 1;
        }
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "quorvel_read_floor: %s: not a regular file\n", paths[f].c_str());
            return 1;
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        for (uint64_t at = 0; at < size; at += piece_size) {
            pieces.push_back({f, at, std::min(piece_size, size - at)});
        }
    }

    std::vector<thread_result> results(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (size_t t = 1; t < results.size(); ++t) {
        workers.emplace_back(read_pieces, static_cast<size_t>(block), std::ref(results[t]));
    }
    read_pieces(static_cast<size_t>(block), results[0]);
    for (std::thread& w : workers) w.join();
    if (failed) return 1;

    uint64_t bytes = 0, sum = 0;
    for (const thread_result& r : results) {
        bytes += r.bytes;
        sum += r.sum;
    }
    std::printf("%zu files, %" PRIu64 " bytes, sum %016" PRIx64 "\n", paths.size(), bytes, sum);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
