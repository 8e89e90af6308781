#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

// Blocks the cleanup signals while the pending name changes, so that no temporary can exist
// unknown to the handler.
struct signal_block {
    sigset_t old_set;
    signal_block() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigprocmask(SIG_BLOCK, &set, &old_set);
    }
    ~signal_block() { sigprocmask(SIG_SETMASK, &old_set, nullptr); }
    signal_block(const signal_block&) = delete;
    signal_block& operator=(const signal_block&) = delete;
};

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool same_file(const struct stat& st, const input_stream& in) {
    if (st.st_dev == in.device && st.st_ino == in.inode) return true;
    return S_ISBLK(st.st_mode) && in.special_device != 0 && st.st_rdev == in.special_device;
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

output_status create_output(output_file& out, const std::string& name, const input_stream& in,
                            int& error_number) {
    out = output_file{};
    out.name = name;
    out.target = name;
    error_number = 0;

    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        if (same_file(st, in)) return output_status::is_input;
        if (S_ISDIR(st.st_mode)) {
            error_number = EISDIR;
            return output_status::cannot_create;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or FIFO named by the user: write to it as it is. O_NONBLOCK so that a
            // FIFO without a reader fails instead of hanging.
            int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                error_number = errno;
                return output_status::cannot_create;
            }
            int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            out.fd = fd;
            return output_status::created;
        }
        // Replacing a symlink's target keeps the link; replacing a file keeps its permissions.
        struct stat link {};
        if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = ::realpath(name.c_str(), nullptr)) {
                out.target = resolved;
                std::free(resolved);
            }
        }
    }
    const mode_t mode = (st.st_mode != 0 && S_ISREG(st.st_mode)) ? (st.st_mode & 07777)
                                                                  : new_file_mode();

    std::string pattern = out.target + ".XXXXXX.part";
    if (pattern.size() > PATH_MAX) {
        error_number = ENAMETOOLONG;
        return output_status::cannot_create;
    }
    signal_block block;
    int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return output_status::cannot_create;
    }
    std::memcpy(pending_temporary, pattern.c_str(), pattern.size() + 1);
    pending = 1;
    ::fchmod(fd, mode);
    out.fd = fd;
    out.temporary = pattern;
    return output_status::created;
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
    signal_block block;
    if (closed == 0 && ::rename(out.temporary.c_str(), out.target.c_str()) == 0) {
        pending = 0;
        return true;
    }
    if (closed == 0) saved = errno;
    ::unlink(out.temporary.c_str());
    pending = 0;
    errno = saved;
    return false;
}

void discard_output(output_file& out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (out.temporary.empty()) return;
    signal_block block;
    ::unlink(out.temporary.c_str());
    pending = 0;
}
