#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// The temporary file being written, for the signal handler and the exit handler. A fixed
// buffer, since a handler may only make async-signal-safe calls.
char pending_temporary[PATH_MAX + 1];
volatile sig_atomic_t pending = 0;

void remove_pending() {
    if (pending) {
        ::unlink(pending_temporary);
        pending = 0;
    }
}

extern "C" void on_signal(int signal_number) {
    remove_pending();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Publishes `name` as the temporary to remove on a signal, before the file exists: a signal in
// between finds nothing to remove, and no temporary ever exists unknown to the handler. (Cheaper
// than blocking signals around each song: two system calls fewer per song.)
void set_pending(const std::string& name) {
    std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending = 1;
}

void clear_pending() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending = 0;
}

// The permissions a new file gets, as for any file this user creates.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// A temporary name beside `target`: target.XXXXXX.part, the X from a random generator.
std::string temporary_name(const std::string& target) {
    static std::mt19937_64 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = target + ".";
    uint64_t bits = random();
    for (int i = 0; i < 6; ++i, bits >>= 6) name += letters[bits % 62];
    return name + ".part";
}

}  // namespace

void install_output_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    static bool registered = false;
    if (!registered) {
        std::atexit(remove_pending);
        registered = true;
    }
}

output_file::~output_file() {
    discard_output(*this);
}

output_status create_output(output_file& out, const std::string& name, const file_identity& input,
                            existing_name existing) {
    out.name = name;
    out.target = name;
    out.replaces = false;

    // Most names do not exist yet: one lstat tells, and only an existing name costs more.
    // Whatever holds the name is judged by the name itself, never by where a symlink points:
    // a link planted in a shared folder must not make the run write over its target.
    struct stat st {};
    bool keep_mode = false;
    if (::lstat(name.c_str(), &st) == 0) {
        const bool is_link = S_ISLNK(st.st_mode);
        if (!is_link && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return output_status::cannot_create;
        }
        if (!is_link && !S_ISREG(st.st_mode)) return output_status::not_a_file;
        if (existing == existing_name::keep) return output_status::exists;
        // A link to the input is refused, so that the input never loses a name it had.
        struct stat target {};
        const struct stat* seen =
            is_link ? (::stat(name.c_str(), &target) == 0 ? &target : nullptr) : &st;
        if (seen != nullptr && same_file(identity_of(*seen), input)) return output_status::is_input;
        out.replaces = true;
        // A replaced file keeps its permissions, never its setuid, setgid or sticky bits; a
        // replaced link becomes a new file with the usual ones.
        keep_mode = !is_link;
    }
    const mode_t mode = keep_mode ? (st.st_mode & 0777) : new_file_mode();

    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporary_name(out.target);
        if (temporary.size() > PATH_MAX) {
            errno = ENAMETOOLONG;
            return output_status::cannot_create;
        }
        set_pending(temporary);
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // open() applies the umask; a kept mode is set exactly.
            if (keep_mode && (mode & ~new_file_mode()) != 0) ::fchmod(fd, mode);
            out.fd = fd;
            out.temporary = temporary;
            return output_status::created;
        }
        const int error_number = errno;
        clear_pending();
        errno = error_number;
        if (error_number != EEXIST) return output_status::cannot_create;
    }
    return output_status::cannot_create;
}

bool write_output(output_file& out, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t written = ::write(out.fd, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool commit_output(output_file& out) {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    int closed = ::close(out.fd);
    int saved = errno;
    out.fd = -1;
    if (out.temporary.empty()) {
        errno = saved;
        return closed == 0;
    }
    if (closed == 0 && ::rename(out.temporary.c_str(), out.target.c_str()) == 0) {
        clear_pending();
        out.temporary.clear();
        return true;
    }
    if (closed == 0) saved = errno;
    ::unlink(out.temporary.c_str());
    clear_pending();
    out.temporary.clear();
    errno = saved;
    return false;
}

void discard_output(output_file& out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (out.temporary.empty()) return;
    ::unlink(out.temporary.c_str());
    clear_pending();
    out.temporary.clear();
}
