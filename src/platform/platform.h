#pragma once

// The operating system's services that the tool uses, behind one set of free functions: the
// POSIX ones in posix.cpp, the Windows ones in windows.cpp, chosen by the build. Names are UTF-8
// everywhere in the tool; on Windows they become UTF-16 only here, with the `\\?\` prefix where a
// path is too long for the classic limit. Failures set errno, so that messages read the same on
// every system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_identity.h"

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using os_file = intptr_t;
constexpr os_file no_file = -1;

// The longest path, in bytes of UTF-8, that the layer takes.
#ifdef _WIN32
constexpr size_t max_path_bytes = 32767 * 3;
#else
constexpr size_t max_path_bytes = 4096;
#endif

// --- the program's start -------------------------------------------------------------------

// The command line's arguments in UTF-8: argv as it is on POSIX; on Windows taken from the
// UTF-16 command line, so that any name can be typed, and the console set to show UTF-8 while
// the program runs.
std::vector<std::string> program_arguments(int argc, char** argv);

// --- reading the input ---------------------------------------------------------------------

enum class input_kind {
    file,       // a regular file or a whole disk: read anywhere, from any thread
    stream,     // a pipe, FIFO, socket or character device: read front to back once
    directory,  // not left open
    terminal,   // standard input on a terminal (or a console): not left open
};

struct input_file {
    os_file handle = no_file;
    input_kind kind = input_kind::file;
    uint64_t size = 0;  // the length of a file or of a whole disk; 0 for a stream
    file_identity identity;
    size_t read_alignment = 1;  // reads must start and end on multiples of this (a disk's sector)
};

// Opens `path` for reading, in binary, and tells the system that a file is read front to back.
// A FIFO is opened once a writer has opened it, as `cat` does; the type is looked at before
// anything else can wait. A directory is reported through `kind` and not left open. False with
// errno set when it cannot be opened.
bool open_input_file(const std::string& path, input_file& file);

// Standard input as an input: a regular file or disk standing at its start is a file, anything
// else (a pipe, a socket, a file read part way) a stream; a terminal or a directory is told
// through `kind`. Its reads wait for data even where whoever started us left it non-blocking.
// False with errno set when it cannot be used.
bool open_standard_input_file(input_file& file);

// The identity of what standard input is; not `known` when it cannot be told.
file_identity standard_input_identity();

// Reads up to `n` bytes at `offset` of a file, from any thread. The number read, 0 at the end
// of the input, or -1 with errno set (EINTR: try again).
int64_t read_at(os_file file, void* destination, size_t n, uint64_t offset);

// Reads up to `n` of the next bytes of a stream, waiting for them. The number read, 0 at the
// end, or -1 with errno set (EINTR: try again).
int64_t read_next(os_file file, void* destination, size_t n);

// Closes an input or an output whose close needs no check.
void close_file(os_file file);

// Memory whose address is a multiple of `alignment` (a power of two), for free_aligned.
void* allocate_aligned(size_t alignment, size_t size);
void free_aligned(void* memory);

// --- copies and threads --------------------------------------------------------------------

// Whether copies into the file open at `out` are faster in the kernel than through a buffer;
// false where the system has no such copy.
bool kernel_copy_pays(os_file out);

// Copies up to `n` bytes from `in` at `offset` (moved on by what was copied) to the end of
// what was written to `out`, inside the kernel. The number copied, 0 at the end of the input,
// or -1 with errno set: EXDEV, EINVAL, ENOSYS, EOPNOTSUPP or EBADF where these two files do not
// allow it, EINTR to try again.
int64_t copy_file_part(os_file in, uint64_t& offset, os_file out, size_t n);

// How many processors this process may run on; 0 when the system does not tell.
unsigned usable_processors();

// A number that tells the calling thread from every other one; async-signal-safe.
uint64_t current_thread_number();

// Waits about a millisecond; async-signal-safe.
void pause_a_millisecond();

// Never returns: the thread waits for the process to end (an interrupt's cleanup is ending it,
// or the run has nothing left for the thread).
[[noreturn]] void wait_for_the_end();

// --- files and folders ---------------------------------------------------------------------

// What a name holds. On Windows every reparse point (a symbolic link, a junction) is a symlink,
// a console or NUL a character_device, a named pipe a fifo.
enum class file_kind {
    missing,
    regular,
    directory,
    symlink,
    block_device,
    character_device,
    fifo,
    socket,
    other,
};

struct file_status {
    file_kind kind = file_kind::missing;
    uint32_t permissions = 0;  // the mode's low 12 bits; on Windows 0444 or 0666
    file_identity identity;
};

// What `path` names, following a final symlink (`stat`) or not (`lstat`). False with errno set
// when it cannot be told (ENOENT when nothing has that name).
bool status_of(const std::string& path, file_status& status);
bool link_status_of(const std::string& path, file_status& status);

// `link_status_of` for the entries names[from, to) of the folder `folder`, told relative to the
// folder where the system allows it (no walk of the folder's path for each name). errors[i] is
// 0, or the errno of names[i]; `statuses` and `errors` hold names.size() items.
void link_statuses_in(const std::string& folder, const std::vector<std::string>& names, size_t from,
                      size_t to, std::vector<file_status>& statuses, std::vector<int>& errors);

// The absolute name of what `path` leads to, links resolved. False with errno set on failure.
bool resolve_path(const std::string& path, std::string& resolved);

// Whether an existing file may be replaced by a new one of its name: always on POSIX, where the
// folder's permissions decide; not a read-only file on Windows, which refuses to replace one.
bool can_replace(const file_status& existing);

// The permissions a new file gets, as for any file this user creates (0666 less the umask).
uint32_t default_permissions();

// Creates `path`, which must not exist yet (EEXIST when it does), for writing, with exactly
// `permissions` where the system has them. no_file with errno set on failure.
os_file create_new_file(const std::string& path, uint32_t permissions);

// Writes up to `n` bytes: the number written, or -1 with errno set (EINTR: try again).
int64_t write_some(os_file file, const void* data, size_t n);

// Writes up to `n` bytes at `offset` of a file created with create_new_file, from any thread:
// the number written, or -1 with errno set (EINTR: try again).
int64_t write_some_at(os_file file, const void* data, size_t n, uint64_t offset);

// Makes a file created with create_new_file exactly `length` bytes long, cutting it or adding
// zeros. False with errno set.
bool set_file_length(os_file file, uint64_t length);

// Closes a file written to. False with errno set when the close reports a failure (a full
// disk on a network share is often seen only here).
bool close_output_file(os_file file);

// Moves `from` to `to` in one step, replacing a file of that name; on Windows through to the
// disk before it returns. A read-only `to` is not replaced (EACCES). False with errno set.
bool replace_file(const std::string& from, const std::string& to);

// Moves `from` to `to` in one step only where nothing holds `to`. False with errno set: EEXIST
// when something holds it (nothing is moved), ENOTSUP where the system cannot move without
// replacing in one step (the caller then looks at the name itself).
bool move_to_free_name(const std::string& from, const std::string& to);

// Sets the permission bits of `path` (the mode's low 12 bits) where the system has them.
bool set_permissions(const std::string& path, uint32_t permissions);

// Removes a file. False with errno set.
bool remove_file(const std::string& path);

// --- folders held open --------------------------------------------------------------------

// A folder that files are made in by their names within it, held open so that it stays the
// folder it was when opened whatever is renamed or linked meanwhile. POSIX: its descriptor, each
// call made relative to it (`openat`, `renameat`, `unlinkat`...). Windows: it and every folder
// between it and the output folder held open without FILE_SHARE_DELETE, so that none of them
// can be renamed, removed or replaced by a junction while held; the calls there go by `path`.
// A folder with no handle is the current folder, its names being paths.
struct held_folder {
    os_file handle = no_file;
    std::vector<os_file> above;  // Windows: the folders held between the output folder and this
    std::string path;            // as opened, for messages (and the calls on Windows)
};

// Closes what `folder` holds.
void close_folder(held_folder& folder);

// The `*_in` forms of the calls above: `name` (and `from`, `to`) within `folder`, never a path.
bool status_in(const held_folder& folder, const std::string& name, file_status& status);
bool link_status_in(const held_folder& folder, const std::string& name, file_status& status);
os_file create_new_file_in(const held_folder& folder, const std::string& name,
                           uint32_t permissions);
bool replace_file_in(const held_folder& folder, const std::string& from, const std::string& to);
bool move_to_free_name_in(const held_folder& folder, const std::string& from,
                          const std::string& to);
bool set_permissions_in(const held_folder& folder, const std::string& name, uint32_t permissions);
bool remove_file_in(const held_folder& folder, const std::string& name);
// Removes the empty folder `name` within `folder`. False with errno set.
bool remove_folder_in(const held_folder& folder, const std::string& name);

// Loads the shared library `file` (looked for where the system looks for libraries), with its
// functions bound at once. nullptr with the system's reason in `why`.
void* open_library(const char* file, std::string& why);

// The address of the function `name` in a library open_library loaded, or nullptr.
void* library_symbol(void* library, const char* name);

// The function `name` of `library` (the file `file`) into `function`. False when the library has
// none, with `why` saying so.
template <typename function_pointer>
bool bind_library_function(void* library, const char* file, const char* name,
                           function_pointer& function, std::string& why) {
    function = reinterpret_cast<function_pointer>(library_symbol(library, name));
    if (function == nullptr) why = std::string(file) + " has no function " + name;
    return function != nullptr;
}

// Creates `folder` and the folders above it that are missing. An existing folder is fine; a
// file of that name is ENOTDIR.
std::error_code create_folders(const std::string& folder);

// Where making a place's folders stopped: an empty `error` when every folder is there, else
// the reason and the folder it is about (`root`, or `root` joined with the parts of `below` up
// to the one refused).
struct place_folders_result {
    std::error_code error;
    std::string path;
    // The place's own folder was made by this call: nothing in it was there before. (Only told
    // where the system says so in the same step; false otherwise, which is always safe.)
    bool made = false;
};

// Opens the output folder `root`, made with the folders above it as create_folders makes them,
// following a link there (it is the user's own), into `folder`. `made` tells whether `root`
// itself was made.
std::error_code open_output_root(const std::string& root, held_folder& folder, bool& made);

// Makes and opens the folders of `below` within the output folder `root` (opened by
// open_output_root), as create_place_folders does, into `place`: each folder made or opened
// relative to the one above, never through a link. `place.path` is `root.path` joined with
// the parts of `below`. `result.path` names the folder refused, if any.
place_folders_result open_place_folders(const held_folder& root, const std::string& below,
                                        held_folder& place);

// Makes the folders of a place: `root`, the user's own output folder, as create_folders does
// (a link there is followed), then each folder of `below`, a path relative to it (`/` between
// its parts, also `\` on Windows), from the root down, without following a link. A part that is
// a symbolic link (on Windows any reparse point) is refused with too_many_symbolic_link_levels,
// one that is anything else but a folder with not_a_directory, a `..` part with
// invalid_argument; nothing is created through a part refused. Empty and `.` parts name no
// folder.
place_folders_result create_place_folders(const std::string& root, const std::string& below);

// The names in `folder`, `.` and `..` left out, in the order the system gives them. False with
// errno set when it cannot be read.
bool list_folder(const std::string& folder, std::vector<std::string>& names);

// The characters that separate folders in a path, and the one `join_path` puts between them.
#ifdef _WIN32
constexpr const char* path_separators = "/\\";
constexpr char preferred_separator = '\\';
#else
constexpr const char* path_separators = "/";
constexpr char preferred_separator = '/';
#endif

// Where the file name in `path` begins: after its last folder separator. `/` everywhere; on
// Windows also `\` and a drive prefix (`C:X.RES`).
size_t file_name_start(const std::string& path);

// `folder` and `name` joined by the system's separator, unless `folder` ends in one already
// (or is a bare drive, `C:`, on Windows).
std::string join_path(const std::string& folder, const std::string& name);

// --- interrupts ----------------------------------------------------------------------------

// Makes an interrupt of the run call `cleanup` before the process ends as the system ends an
// interrupted program. POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGPIPE and SIGXCPU, which all end a process by default (a signal ignored
// by whoever started us stays ignored), then end as the signal's default action would (status
// 128 + its number; a core dump where it dumps one); `cleanup` must be async-signal-safe.
// SIGXFSZ is ignored, so that a file-size limit fails the write with EFBIG. Windows: Ctrl-C,
// Ctrl-Break and the console's closing, ending with STATUS_CONTROL_C_EXIT (0xC000013A);
// `cleanup` runs on a thread of its own, with the main thread stopped, and must not allocate.
void on_interrupt(void (*cleanup)());

// Holds off, in the calling thread, the interrupts that `on_interrupt` handles, until
// `let_interrupts_through`: one that comes meanwhile is handled then (or by another thread).
// The two come in pairs, never nested. POSIX only: nothing on Windows, whose cleanup runs on a
// thread of its own.
void hold_interrupts();
void let_interrupts_through();

// The status of a run whose standard output's reader went away (`quorvel -l X | head`): on
// POSIX that of a process ended by SIGPIPE, as a shell expects; Windows has no such signal,
// and a program that cannot write its output has failed.
#ifdef _WIN32
constexpr int closed_pipe_status = 1;
#else
constexpr int closed_pipe_status = 128 + 13;  // SIGPIPE, 13 on every POSIX system in use
#endif

// Removes the file named by the NUL-terminated `path`, from `cleanup` above or an exit
// handler: async-signal-safe on POSIX. `absent` when no file had the name.
enum class removal { removed, absent, failed };
removal remove_file_at_interrupt(const char* path);
// The same for the file `name` within the folder held open as `folder` (no_file: the current
// folder), whose path is `path`: relative to the folder's descriptor on POSIX, by the path on
// Windows. Async-signal-safe on POSIX.
removal remove_file_at_interrupt_in(os_file folder, const char* path, const char* name);

// --- the progress line ---------------------------------------------------------------------

// Whether standard error is a terminal on which the progress line can be redrawn in place. On
// Windows a console (`2>NUL` is a device, not a console) whose output understands the erase
// sequence, which this turns on.
bool stderr_is_terminal();

// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

// Erases from the cursor to the end of the line.
constexpr const char* erase_line_end = "\033[K";
