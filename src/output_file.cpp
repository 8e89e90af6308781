#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

// The temporaries being written, for the signal handler and the exit handler: a fixed table of
// fixed buffers, since a handler may only make async-signal-safe calls, claimed and released
// with atomic operations alone, so that writer threads never take a lock a handler could need
// and a song costs no system call more.
enum slot_state : int {
    slot_free,
    slot_filling,   // claimed, its name being written: nothing to remove yet
    slot_creating,  // named; the file may be being created by open(), or not exist yet
    slot_created,   // the file exists under the name until renamed or removed
    slot_removed,   // taken by the cleanup, which removes the name; never used again
};

struct pending_slot {
    std::atomic<int> state{slot_free};
    std::atomic<pthread_t> owner{};  // the thread that claimed it
    char name[PATH_MAX + 1];
};

pending_slot pending[max_pending_outputs];
std::atomic<bool> cleaning_up{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<pthread_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// The cleanup has begun and the process is about to end; creating or renaming a temporary now
// could only leave a file behind. pause() until the end comes.
[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

// Removes every pending temporary. Async-signal-safe: atomics, pthread_self, poll and unlink.
void remove_pending() {
    // Sequentially consistent with claim_slot's store and load: a slot claimed after this loop
    // has passed it sees `cleaning_up` and never creates its file.
    cleaning_up.store(true);
    const pthread_t self = ::pthread_self();
    int waits = 0;
    for (pending_slot& slot : pending) {
        int state = slot.state.load();
        while (state == slot_creating || state == slot_created) {
            // Another thread inside open() could create the file after we removed its name; its
            // open ends soon, so wait for it, though not forever (a hung file system): a second
            // in all.
            if (state == slot_creating && !::pthread_equal(slot.owner.load(), self) &&
                waits++ < 1000) {
                ::poll(nullptr, 0, 1);
                state = slot.state.load();
                continue;
            }
            if (slot.state.compare_exchange_strong(state, slot_removed)) {
                ::unlink(slot.name);
                break;
            }
        }
    }
}

extern "C" void on_signal(int signal_number) {
    remove_pending();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered once the handler returns, with the default action
}

// Claims a slot and publishes `name` in it before the file exists: a signal in between finds
// nothing to remove, and no temporary ever exists unknown to the cleanup. (Cheaper than
// blocking signals around each song: two system calls fewer per song.) -1 when all are taken.
int claim_slot(const std::string& name) {
    for (int i = 0; i < max_pending_outputs; ++i) {
        pending_slot& slot = pending[i];
        int expected = slot_free;
        if (slot.state.load(std::memory_order_relaxed) != slot_free ||
            !slot.state.compare_exchange_strong(expected, slot_filling,
                                                std::memory_order_acquire)) {
            continue;
        }
        slot.owner.store(::pthread_self(), std::memory_order_relaxed);
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(slot_creating);
        if (cleaning_up.load()) wait_for_the_end();
        return i;
    }
    return -1;
}

// The file of a claimed slot now exists.
void mark_created(int index, const std::string& name) {
    int creating = slot_creating;
    if (!pending[index].state.compare_exchange_strong(creating, slot_created)) {
        // The cleanup stopped waiting for this open() and removed the name before the file was
        // there: remove it here.
        ::unlink(name.c_str());
        wait_for_the_end();
    }
}

// Moves a slot on from `from`; the cleanup may have taken it meanwhile.
void move_slot(int index, int from, int to) {
    if (!pending[index].state.compare_exchange_strong(from, to)) wait_for_the_end();
}

// Gives back the slot of a temporary that is renamed or removed.
void release_slot(output_file& out) {
    if (out.pending_slot < 0) return;
    const int index = out.pending_slot;
    out.pending_slot = -1;
    move_slot(index, slot_created, slot_free);
}

// The permissions a new file gets, as for any file this user creates. Read before main, while
// one thread runs: umask can only be read by changing it, and a file another thread created in
// between would get no mask.
const mode_t new_file_mode_at_start = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}();

mode_t new_file_mode() {
    return new_file_mode_at_start;
}

// A temporary name beside `target`: target.XXXXXX.part. The X come from a counter that every
// thread advances atomically, from a random start, mixed by splitmix64: no two calls draw the same
// bits, and no lock is needed.
std::string temporary_name(const std::string& target) {
    static std::atomic<uint64_t> counter{[] {
        std::random_device device;
        return uint64_t{device()} << 32 | device();
    }()};
    constexpr uint64_t golden_gamma = 0x9E3779B97F4A7C15;
    uint64_t bits = counter.fetch_add(golden_gamma, std::memory_order_relaxed) + golden_gamma;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EB;
    bits ^= bits >> 31;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = target + ".";
    for (int i = 0; i < 6; ++i, bits >>= 6) name += letters[bits % 62];
    return name + ".part";
}

}  // namespace

void install_output_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU}) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    // A file-size limit (ulimit -f) then fails the write with EFBIG instead of killing us.
    ::signal(SIGXFSZ, SIG_IGN);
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
        const int slot = claim_slot(temporary);
        if (slot < 0) {
            errno = EMFILE;
            return output_status::cannot_create;
        }
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            mark_created(slot, temporary);
            // open() applies the umask; a kept mode is set exactly.
            if (keep_mode && (mode & ~new_file_mode()) != 0) ::fchmod(fd, mode);
            out.fd = fd;
            out.temporary = temporary;
            out.pending_slot = slot;
            return output_status::created;
        }
        const int error_number = errno;
        move_slot(slot, slot_creating, slot_free);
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
        release_slot(out);
        out.temporary.clear();
        return true;
    }
    if (closed == 0) saved = errno;
    ::unlink(out.temporary.c_str());
    // A rename that failed because the cleanup removed the name is no error to report.
    release_slot(out);
    out.temporary.clear();
    errno = saved;
    return false;
}

void discard_output(output_file& out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    if (out.temporary.empty()) return;
    ::unlink(out.temporary.c_str());
    release_slot(out);
    out.temporary.clear();
}
