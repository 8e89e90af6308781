// quorvel_copy_floor: the cost of copying given songs out of an image, on several threads
// (bench/run).
//
//   quorvel_copy_floor [-j N] [-b BLOCK] IMAGE LIST OUTDIR PREFIX [IMAGE LIST OUTDIR PREFIX...]
//
// LIST holds one song a line, either as quorvel reports it ("Found hmp-song at position: P
// length: L Bytes", as in the generator's manifest or `quorvel -l` output) or as two decimal
// numbers "P L". The song on line k (from 0) is written to OUTDIR/PREFIX<k>.hmp, k with at least
// three digits, as quorvel names it. N threads (default 1) take the songs in order from one
// shared counter; each song is read with pread, BLOCK bytes a call (default 256 KiB), written to
// a new temporary file beside its name (NAME.XXXXXX.part, created exclusively) and renamed into
// place once it is complete and closed. OUTDIR is created, with its parents, if it is missing.
// Several images, each with its list, folder and prefix, share the threads: their songs are
// taken from one counter, image after image (the floor of writing a folder of files). On success
// it prints the number of songs and the bytes written.
//
// This is the floor a tool that finds the same songs and writes them the same safe way is
// measured against: it knows where the songs are and does nothing else.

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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "floor_support.h"

namespace {

struct song {
    uint64_t offset;
    uint64_t length;
    size_t image = 0;   // in `images`
    size_t number = 0;  // in its image's list
};

// One image, and where its songs go.
struct image_job {
    int fd = -1;
    std::string out_dir;
    std::string prefix;
};

std::vector<song> songs;
std::vector<image_job> images;
std::atomic<size_t> next_song{0};
std::atomic<uint64_t> name_counter{0};
std::atomic<bool> failed{false};
std::mutex error_lock;

void report(const std::string& path, const char* what, int error) {
    std::lock_guard<std::mutex> hold(error_lock);
    std::fprintf(stderr, "quorvel_copy_floor: %s: %s: %s\n", path.c_str(), what,
                 std::strerror(error));
    failed = true;
}

// One line of LIST: "Found hmp-song at position: P length: L Bytes" or "P L".
bool parse_song(const std::string& line, song& s) {
    unsigned long long p = 0, l = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "Found hmp-song at position: %llu length: %llu Bytes%c", &p, &l,
                    &tail) == 2 ||
        std::sscanf(line.c_str(), "%llu %llu%c", &p, &l, &tail) == 2) {
        s = {p, l};
        return true;
    }
    return false;
}

// mkdir -p: every missing folder on the way, each with the usual permissions.
bool make_folders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            report(part, "cannot create the folder", errno);
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        report(path, "not a folder", ENOTDIR);
        return false;
    }
    return true;
}

// NAME.XXXXXX.part, the X from a shared counter mixed by splitmix64.
std::string temporary_name(const std::string& target) {
    uint64_t bits = name_counter.fetch_add(0x9E3779B97F4A7C15, std::memory_order_relaxed);
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EB;
    bits ^= bits >> 31;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = target + ".";
    for (int i = 0; i < 6; ++i, bits >>= 6) name += letters[bits % 62];
    return name + ".part";
}

bool copy_song(const song& s, const std::string& target, char* buffer, size_t block) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        report(temporary, "cannot create", errno);
        return false;
    }
    uint64_t at = s.offset;
    const uint64_t end = s.offset + s.length;
    bool ok = true;
    while (ok && at < end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block, end - at));
        const ssize_t got = ::pread(images[s.image].fd, buffer, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            report("the image", got < 0 ? "read error" : "ends inside a song",
                   got < 0 ? errno : EIO);
            ok = false;
            break;
        }
        size_t done = 0;
        while (done < static_cast<size_t>(got)) {
            const ssize_t put = ::write(fd, buffer + done, static_cast<size_t>(got) - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                report(temporary, "write error", errno);
                ok = false;
                break;
            }
            done += static_cast<size_t>(put);
        }
        at += static_cast<uint64_t>(got);
    }
    if (::close(fd) != 0 && ok) {
        report(temporary, "write error", errno);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        report(target, "cannot rename into place", errno);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

void copy_songs(size_t block, uint64_t& written) {
    char* buffer = static_cast<char*>(std::malloc(block));
    if (buffer == nullptr) {
        report("(buffer)", "cannot allocate", ENOMEM);
        return;
    }
    char number[32];
    for (;;) {
        const size_t k = next_song.fetch_add(1, std::memory_order_relaxed);
        if (k >= songs.size() || failed) break;
        const image_job& image = images[songs[k].image];
        std::snprintf(number, sizeof number, "%03zu", songs[k].number);
        if (!copy_song(songs[k], image.out_dir + "/" + image.prefix + number + ".hmp", buffer,
                       block)) {
            break;
        }
        written += songs[k].length;
    }
    std::free(buffer);
}

constexpr const char* usage =
    "Usage: quorvel_copy_floor [-j N] [-b BLOCK] IMAGE LIST OUTDIR PREFIX [IMAGE LIST OUTDIR "
    "PREFIX...]\n";

}  // namespace

int main(int argc, char** argv) {
    uint64_t threads = 1;
    uint64_t block = 256 * 1024;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string attached;  // -j8, -b1M
        if (arg.size() > 2 && (arg.compare(0, 2, "-j") == 0 || arg.compare(0, 2, "-b") == 0)) {
            attached = arg.substr(2);
            arg.resize(2);
        }
        if ((arg == "-j" || arg == "-b") && (!attached.empty() || i + 1 < argc)) {
            const char* text = attached.empty() ? argv[++i] : attached.c_str();
            uint64_t& value = arg == "-j" ? threads : block;
            if (!parse_count(text, value, arg == "-b") || threads > 1024 ||
                block > 1024 * 1024 * 1024) {
                std::fprintf(stderr, "quorvel_copy_floor: bad value '%s' for %s\n", text,
                             arg.c_str());
                return 1;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "quorvel_copy_floor: unknown option or missing value '%s'\n%s",
                         arg.c_str(), usage);
            return 1;
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.empty() || operands.size() % 4 != 0) {
        std::fputs(usage, stderr);
        return 1;
    }
    for (size_t group = 0; group < operands.size(); group += 4) {
        const std::string& image = operands[group];
        const std::string& list = operands[group + 1];
        image_job job;
        job.out_dir = operands[group + 2];
        job.prefix = operands[group + 3];
        std::ifstream in(list);
        if (!in) {
            report(list, "cannot open", errno);
            return 1;
        }
        std::string line;
        size_t line_number = 0;
        size_t number = 0;
        while (std::getline(in, line)) {
            ++line_number;
            if (line.empty()) continue;
            song s{};
            if (!parse_song(line, s)) {
                std::fprintf(stderr, "quorvel_copy_floor: %s:%zu: not a song line: %s\n",
                             list.c_str(), line_number, line.c_str());
                return 1;
            }
            s.image = images.size();
            s.number = number++;
            songs.push_back(s);
        }
        job.fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (job.fd < 0) {
            report(image, "cannot open", errno);
            return 1;
        }
        if (!make_folders(job.out_dir)) return 1;
        images.push_back(job);
    }

    std::vector<uint64_t> written(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (size_t t = 1; t < written.size(); ++t) {
        workers.emplace_back(copy_songs, static_cast<size_t>(block), std::ref(written[t]));
    }
    copy_songs(static_cast<size_t>(block), written[0]);
    for (std::thread& w : workers) w.join();
    for (const image_job& image : images) ::close(image.fd);
    if (failed) return 1;
    uint64_t bytes = 0;
    for (uint64_t w : written) bytes += w;
    std::printf("%zu songs, %" PRIu64 " bytes\n", songs.size(), bytes);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
