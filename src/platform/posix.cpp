// The platform layer on POSIX systems.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sched.h>
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform.h"

static_assert(closed_pipe_status == 128 + SIGPIPE, "a shell's status for SIGPIPE");

namespace {

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return file_kind::regular;
    if (S_ISDIR(mode)) return file_kind::directory;
    if (S_ISLNK(mode)) return file_kind::symlink;
    if (S_ISBLK(mode)) return file_kind::block_device;
    if (S_ISCHR(mode)) return file_kind::character_device;
    if (S_ISFIFO(mode)) return file_kind::fifo;
    if (S_ISSOCK(mode)) return file_kind::socket;
    return file_kind::other;
}

file_status status_from(const struct stat& st) {
    file_status status;
    status.kind = kind_of(st.st_mode);
    status.permissions = static_cast<uint32_t>(st.st_mode & 07777);
    status.identity = identity_of(st);
    return status;
}

// Whether a stat result is something read as a stream rather than sought.
bool is_stream(const struct stat& st) {
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

// Clears O_NONBLOCK, so that a stream's reads wait for data.
bool make_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 &&
           ((flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

// Closes `fd` and returns false, keeping the errno of the failure.
bool close_after_failure(int fd) {
    const int error_number = errno;
    ::close(fd);
    errno = error_number;
    return false;
}

void widen_pipe(int fd, const struct stat& st) {
#if defined(F_SETPIPE_SZ)
    // A pipe holds 64 KiB by default: each read then takes at most that and the writer waits
    // between them. A larger pipe lets reads take a full 128 KiB; failure costs only speed.
    constexpr int pipe_size = 1 << 20;
    if (S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, pipe_size);
#else
    (void)fd;
    (void)st;
#endif
}

// How a place's folders are opened: never through a link. O_PATH where the system has it, so
// that a folder the user may write in and enter but not list (a drop box, mode 0333) is still
// entered, as it is by a path.
#if defined(O_PATH)
constexpr int folder_search = O_PATH;
#else
constexpr int folder_search = O_RDONLY;
#endif
constexpr int place_folder_flags = folder_search | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why the folder `name` in `parent` could not be opened: a link or something else than a
// folder where it stands (each system gives its own errno for these), else `error`.
std::error_code refusal_of(int parent, const std::string& name, int error) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return std::error_code(error, std::generic_category());
}

// The current folder, for the calls by path.
const held_folder current_folder{};

// The descriptor that a folder's calls are relative to.
int descriptor(const held_folder& folder) {
    return folder.handle == no_file ? AT_FDCWD : static_cast<int>(folder.handle);
}

// The signals that end a process by default and that an interrupt's cleanup handles.
constexpr int handled_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU};

void (*interrupt_cleanup)() = nullptr;

extern "C" void on_interrupt_signal(int signal_number) {
    if (interrupt_cleanup != nullptr) interrupt_cleanup();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered once the handler returns, with the default action
}

// The permissions a new file gets. Read before main, while one thread runs: umask can only be
// read by changing it, and a file another thread created in between would get no mask.
const mode_t new_file_mode_at_start = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}();

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool open_input_file(const std::string& path, input_file& file) {
    file = input_file{};
    // O_NONBLOCK: the type is looked at before anything can wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return close_after_failure(fd);
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        file.kind = input_kind::directory;
        return true;
    }
    if (S_ISFIFO(st.st_mode)) {
        // Opened without waiting, a FIFO with no writer yet reads as empty: open it again the
        // ordinary way, which waits for the writer as `cat` does.
        ::close(fd);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        if (::fstat(fd, &st) != 0) st = {};
    }
    const bool stream = is_stream(st);
    off_t end = 0;
    if (S_ISREG(st.st_mode)) {
        // A regular file's size is its status's; reading one never waits, O_NONBLOCK or not.
        // Two system calls fewer per file, which a run over thousands of small files feels.
        end = st.st_size;
    } else {
        if (!stream) {
            end = ::lseek(fd, 0, SEEK_END);
            if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) end = -1;
        }
        if (!make_blocking(fd)) return close_after_failure(fd);
    }
    const bool seekable = !stream && end >= 0;
    // The scan reads front to back: let the kernel read ahead further from a cold disk.
    if (seekable) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    widen_pipe(fd, st);
    file.handle = fd;
    file.kind = seekable ? input_kind::file : input_kind::stream;
    file.size = seekable ? static_cast<uint64_t>(end) : 0;
    file.identity = identity_of(st);
    return true;
}

bool open_standard_input_file(input_file& file) {
    file = input_file{};
    if (::isatty(STDIN_FILENO) == 1) {
        file.kind = input_kind::terminal;
        return true;
    }
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        file.kind = input_kind::directory;
        return true;
    }
    // A regular file or a disk is read like a named one, but only from its start: one read part
    // way by the command before is read on from there, as a stream.
    file.kind = input_kind::stream;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        const off_t here = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        const off_t end = here == 0 ? ::lseek(STDIN_FILENO, 0, SEEK_END) : -1;
        if (here == 0 && end >= 0 && ::lseek(STDIN_FILENO, 0, SEEK_SET) == 0) {
            file.kind = input_kind::file;
            file.size = static_cast<uint64_t>(end);
        }
    }
    // Whoever started us may share a descriptor left non-blocking; reads must wait for data.
    if (!make_blocking(STDIN_FILENO)) return false;
    widen_pipe(STDIN_FILENO, st);
    file.handle = STDIN_FILENO;
    file.identity = identity_of(st);
    return true;
}

file_identity standard_input_identity() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0) return {};
    return identity_of(st);
}

int64_t read_at(os_file file, void* destination, size_t n, uint64_t offset) {
    return ::pread(static_cast<int>(file), destination, n, static_cast<off_t>(offset));
}

int64_t read_next(os_file file, void* destination, size_t n) {
    const int fd = static_cast<int>(file);
    for (;;) {
        const ssize_t got = ::read(fd, destination, n);
        // A shared descriptor left non-blocking by another process: wait for data.
        if (got >= 0 || errno != EAGAIN) return got;
        pollfd wait_for{fd, POLLIN, 0};
        ::poll(&wait_for, 1, -1);
    }
}

void close_file(os_file file) {
    if (file != no_file) ::close(static_cast<int>(file));
}

void* allocate_aligned(size_t alignment, size_t size) {
    // aligned_alloc wants a multiple of the alignment.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void free_aligned(void* memory) {
    std::free(memory);
}

bool kernel_copy_pays(os_file out) {
#if defined(__linux__)
    struct statfs fs {};
    return ::fstatfs(static_cast<int>(out), &fs) == 0 && fs.f_type != TMPFS_MAGIC;
#else
    (void)out;
    return false;
#endif
}

int64_t copy_file_part(os_file in, uint64_t& offset, os_file out, size_t n) {
#if defined(__linux__)
    auto at = static_cast<off_t>(offset);
    const ssize_t copied =
        ::copy_file_range(static_cast<int>(in), &at, static_cast<int>(out), nullptr, n, 0);
    if (copied > 0) offset += static_cast<uint64_t>(copied);
    return copied;
#else
    (void)in;
    (void)offset;
    (void)out;
    (void)n;
    errno = ENOSYS;
    return -1;
#endif
}

unsigned usable_processors() {
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    return 0;
}

uint64_t current_thread_number() {
    const pthread_t self = ::pthread_self();
    static_assert(sizeof self <= sizeof(uint64_t), "a thread's number fits 64 bits");
    uint64_t number = 0;
    std::memcpy(&number, &self, sizeof self);
    return number;
}

void pause_a_millisecond() {
    ::poll(nullptr, 0, 1);
}

void wait_for_the_end() {
    for (;;) ::pause();
}

bool status_of(const std::string& path, file_status& status) {
    return status_in(current_folder, path, status);
}

bool link_status_of(const std::string& path, file_status& status) {
    return link_status_in(current_folder, path, status);
}

bool status_in(const held_folder& folder, const std::string& name, file_status& status) {
    struct stat st {};
    if (::fstatat(descriptor(folder), name.c_str(), &st, 0) != 0) return false;
    status = status_from(st);
    return true;
}

bool link_status_in(const held_folder& folder, const std::string& name, file_status& status) {
    struct stat st {};
    if (::fstatat(descriptor(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    status = status_from(st);
    return true;
}

void close_folder(held_folder& folder) {
    close_file(folder.handle);
    for (const os_file above : folder.above) close_file(above);
    folder = held_folder{};
}

void link_statuses_in(const std::string& folder, const std::vector<std::string>& names, size_t from,
                      size_t to, std::vector<file_status>& statuses, std::vector<int>& errors) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = from; i < to; ++i) {
        struct stat st {};
        const bool told = dir >= 0 ? ::fstatat(dir, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                   : ::lstat(join_path(folder, names[i]).c_str(), &st) == 0;
        errors[i] = told ? 0 : errno;
        if (told) statuses[i] = status_from(st);
    }
    if (dir >= 0) ::close(dir);
}

bool resolve_path(const std::string& path, std::string& resolved) {
    char* name = ::realpath(path.c_str(), nullptr);
    if (name == nullptr) return false;
    resolved = name;
    std::free(name);
    return true;
}

bool can_replace(const file_status&) {
    return true;
}

uint32_t default_permissions() {
    return new_file_mode_at_start;
}

os_file create_new_file(const std::string& path, uint32_t permissions) {
    return create_new_file_in(current_folder, path, permissions);
}

os_file create_new_file_in(const held_folder& folder, const std::string& name,
                           uint32_t permissions) {
    int fd = ::openat(descriptor(folder), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(permissions));
    if (fd < 0) return no_file;
    // open() applies the umask; permissions beyond it are set exactly.
    if ((permissions & ~default_permissions()) != 0) ::fchmod(fd, permissions);
    return fd;
}

int64_t write_some(os_file file, const void* data, size_t n) {
    return ::write(static_cast<int>(file), data, n);
}

int64_t write_some_at(os_file file, const void* data, size_t n, uint64_t offset) {
    return ::pwrite(static_cast<int>(file), data, n, static_cast<off_t>(offset));
}

bool set_file_length(os_file file, uint64_t length) {
    return ::ftruncate(static_cast<int>(file), static_cast<off_t>(length)) == 0;
}

bool close_output_file(os_file file) {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    return ::close(static_cast<int>(file)) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    return replace_file_in(current_folder, from, to);
}

bool replace_file_in(const held_folder& folder, const std::string& from, const std::string& to) {
    const int dir = descriptor(folder);
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool move_to_free_name(const std::string& from, const std::string& to) {
    return move_to_free_name_in(current_folder, from, to);
}

bool move_to_free_name_in(const held_folder& folder, const std::string& from,
                          const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    const int dir = descriptor(folder);
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system that cannot refuse to replace (some network ones) says EINVAL.
    if (errno == EINVAL || errno == ENOSYS) errno = ENOTSUP;
#else
    (void)folder;
    (void)from;
    (void)to;
    errno = ENOTSUP;
#endif
    return false;
}

bool set_permissions(const std::string& path, uint32_t permissions) {
    return set_permissions_in(current_folder, path, permissions);
}

bool set_permissions_in(const held_folder& folder, const std::string& name, uint32_t permissions) {
    return ::fchmodat(descriptor(folder), name.c_str(), static_cast<mode_t>(permissions), 0) == 0;
}

bool remove_file(const std::string& path) {
    return remove_file_in(current_folder, path);
}

bool remove_file_in(const held_folder& folder, const std::string& name) {
    return ::unlinkat(descriptor(folder), name.c_str(), 0) == 0;
}

bool remove_folder_in(const held_folder& folder, const std::string& name) {
    return ::unlinkat(descriptor(folder), name.c_str(), AT_REMOVEDIR) == 0;
}

void* open_library(const char* file, std::string& why) {
    void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        why = error != nullptr ? error : "cannot be loaded";
    }
    return library;
}

void* library_symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

namespace {

// create_folders, also telling whether `folder` itself was made.
std::error_code make_folders(const std::string& folder, bool& made) {
    std::error_code error;
    made = std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    return error;
}

}  // namespace

std::error_code create_folders(const std::string& folder) {
    bool made = false;
    return make_folders(folder, made);
}

std::error_code open_output_root(const std::string& root, held_folder& folder, bool& made) {
    close_folder(folder);
    std::error_code error = make_folders(root, made);
    if (error) return error;
    // The root is the user's own folder: a link there is followed.
    const int fd = ::open(root.c_str(), folder_search | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    folder.handle = fd;
    folder.path = root;
    return {};
}

place_folders_result open_place_folders(const held_folder& root, const std::string& below,
                                        held_folder& place) {
    close_folder(place);
    place_folders_result result;
    result.path = root.path;
    int folder = ::fcntl(static_cast<int>(root.handle), F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        result.error = std::error_code(errno, std::generic_category());
        return result;
    }
    std::string::size_type from = 0;
    while (from <= below.size()) {
        std::string::size_type end = below.find('/', from);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".") continue;
        result.path = join_path(result.path, part);
        if (part == "..") {
            result.error = std::make_error_code(std::errc::invalid_argument);
            break;
        }
        // Made, or found there; only opening it tells what it is, and opening never follows a
        // link, so a link swapped in after the mkdir is refused as well.
        const int make_error = ::mkdirat(folder, part.c_str(), 0777) == 0 ? 0 : errno;
        result.made = make_error == 0;
        const int next = ::openat(folder, part.c_str(), place_folder_flags);
        if (next < 0) {
            const int open_error = errno;
            const bool make_failed = make_error != 0 && make_error != EEXIST;
            result.error = refusal_of(folder, part, make_failed ? make_error : open_error);
            break;
        }
        ::close(folder);
        folder = next;
    }
    if (result.error) {
        ::close(folder);
        return result;
    }
    place.handle = folder;
    place.path = result.path;
    return result;
}

bool list_folder(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int error_number = errno;
    ::closedir(dir);
    errno = error_number;
    return error_number == 0;
}

size_t file_name_start(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + preferred_separator + name;
}

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : handled_signals) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    // A file-size limit (ulimit -f) then fails the write with EFBIG instead of killing us.
    ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// The signals on_interrupt handles.
sigset_t interrupt_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : handled_signals) sigaddset(&signals, signal_number);
    return signals;
}

thread_local sigset_t mask_before_hold;

}  // namespace

void hold_interrupts() {
    static const sigset_t signals = interrupt_signals();
    ::pthread_sigmask(SIG_BLOCK, &signals, &mask_before_hold);
}

void let_interrupts_through() {
    ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

removal remove_file_at_interrupt(const char* path) {
    return remove_file_at_interrupt_in(no_file, path, path);
}

removal remove_file_at_interrupt_in(os_file folder, const char* path, const char* name) {
    const int saved = errno;  // a handler leaves errno as it found it
    const int dir = folder == no_file ? AT_FDCWD : static_cast<int>(folder);
    const removal result = ::unlinkat(dir, folder == no_file ? path : name, 0) == 0
                               ? removal::removed
                           : errno == ENOENT ? removal::absent
                                             : removal::failed;
    errno = saved;
    return result;
}

bool stdout_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

bool stderr_is_terminal() {
    // Asked once for every input of a run: the answer cannot change meanwhile.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return terminal;
}
