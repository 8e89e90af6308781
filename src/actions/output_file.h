#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/platform.h"

// Song files are written safely: to a temporary file beside the final name, renamed into place
// only once complete and closed, so an interrupted or failed run never leaves a partial song
// under a song's name, and an existing file is replaced only by a complete song. A symlink at
// the name is replaced as a link (its target is never opened); a folder, device or FIFO at the
// name is refused.
// Until committed, the file is a temporary that its destructor discards, so no early return
// can leave a `.part` file behind.
//
// Threads: create_output, write_output, commit_output and discard_output may be called from
// several threads at once, each thread on outputs of its own (one output_file is used by one
// thread at a time). Every temporary being written, whichever thread writes it, is known to the
// cleanup that `install_output_cleanup` installs: a signal or `exit` in any thread removes all of
// them, finished or not. At most `max_pending_outputs` temporaries can be pending at once;
// creating one more fails with EMFILE. Once that cleanup has begun, a thread that would create or
// rename a temporary waits instead for the process to end, so none appears behind the cleanup's
// back. Keeping track costs a few atomic operations per song and no system call.
struct output_file {
    os_file fd = no_file;
    std::string name;       // the name the user sees, for messages
    std::string target;     // where the finished file goes
    std::string temporary;  // empty when writing directly
    bool replaces = false;  // an existing file or link at the name will be replaced, or was
    int pending_slot = -1;  // the temporary's entry in the cleanup's table, or -1
    // The name was not looked at before writing (it lies in a folder made in this run): the
    // file is placed only where the name is still free, and whatever took it is judged then.
    bool judged_when_placed = false;
    file_identity input;  // the input being scanned, for that judgement
    // Moved to its name ahead of its turn (`place_output_ahead`): until placed, the file is
    // removed from its name as a temporary would be.
    bool placed_ahead = false;
    // At its name (placed in its turn, or ahead of it) as a new file: until released, the
    // interrupt and exit cleanup remove it there.
    bool placed = false;
    // The folder the name lies in, held open, and the names within it; without a folder the
    // names are paths.
    std::shared_ptr<const held_folder> folder;
    std::string leaf;            // target's name within `folder`
    std::string temporary_leaf;  // temporary's

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();
};

enum class output_status {
    created,
    is_input,       // the name leads to the input itself: nothing opened
    cannot_create,  // errno holds the reason
    not_a_file,     // a device, FIFO or socket holds the name: never written to
    exists,         // with existing_name::keep, something holds the name: nothing opened
    read_only,      // a read-only file holds the name where the system refuses to replace one
                    // (Windows): nothing opened
    other_input,    // another file the run reads holds the name: nothing opened
};

// Whether a file is one of a kind (another input of the run, say).
using file_test = std::function<bool(const file_identity&)>;

// What to do with a regular file or symlink that already holds an output's name.
enum class existing_name { replace, keep };

// What is known of the folder an output's name lies in.
enum class output_folder_state {
    any,            // the name is looked at before the file is written
    made_this_run,  // made in this run, so the name was free: it is looked at only if placing
                    // finds it taken since (by another program, or by a song of the run whose
                    // name differs only in case where the file system ignores case)
};

// Enough for every song in flight in a run on many threads: writers finish songs out of order,
// and each stays a temporary until it is its turn to be told (at most 512, see song_pool.h),
// or the inputs scanned ahead of their turn hold their files (scan/input_pool.cpp).
constexpr int max_pending_outputs = 4096;

// Installs handlers so that SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGPIPE and SIGXCPU, which all end a process by default, remove every
// temporary file being written before the process ends as the signal's default action would
// (status 128 + the signal's number; a core dump where the default dumps one). A signal ignored
// by whoever started us stays ignored. SIGXFSZ is ignored, so that a file-size limit fails the
// write with EFBIG and the write-error path removes the temporary. On Windows the same for
// Ctrl-C, Ctrl-Break and the console's closing (see `on_interrupt`). Also removes the
// temporaries when the run ends early through `exit`. SIGKILL (or the Task Manager's ending of
// the process) cannot be caught: it leaves a `.part` behind.
void install_output_cleanup();

// Opens `name` for a new song in `out`, which holds no file yet. `is_input` when it names the
// input itself (any spelling, link or symlink): nothing is opened then. An existing regular file
// or symlink is replaced when the output is committed (`out.replaces` tells), or kept with
// existing_name::keep (`exists`). A replaced file keeps its permission bits but never setuid or
// setgid. With output_folder_state::made_this_run and existing_name::replace nothing is looked
// at before writing: `place_output` moves the file only to a free name, and judges a file found
// there then as this function would (replaced, keeping its permissions; a folder, device or
// FIFO, or the input, refused), `out.replaces` telling afterwards.
output_status create_output(output_file& out, const std::string& name, const file_identity& input,
                            existing_name existing = existing_name::replace,
                            const file_test& other_input = nullptr,
                            output_folder_state folder = output_folder_state::any);

// Writes all `n` bytes, completing short writes and retrying interrupted ones.
// False with errno set on failure.
bool write_output(output_file& out, const uint8_t* data, size_t n);

// Writes all `n` bytes at `offset` of the file, growing it as needed, for a writer that comes
// back to fix a header. False with errno set on failure.
bool write_output_at(output_file& out, uint64_t offset, const uint8_t* data, size_t n);

// Makes the file exactly `length` bytes long. False with errno set on failure.
bool set_output_length(output_file& out, uint64_t length);

// Closes the file, moves it to its name and releases it. False with errno set on failure; the
// temporary is then removed.
bool commit_output(output_file& out);

// The halves of `commit_output`, for outputs written ahead of their turn: closes the file,
// which stays a temporary until `place_output` moves it to its name. Either is false with
// errno set on failure, and the temporary is then removed; a finished output that is never
// placed is removed like any other. A new file placed stays known to the interrupt and exit
// cleanup, which remove it, until `release_outputs` (or the output's end) lets it go: a run
// that stops between placing a song's files and telling them leaves none of them behind. A
// file that replaced one of the same name is let go at once, the old one being gone.
bool finish_output(output_file& out);
bool place_output(output_file& out);

// Tells the song whose placed outputs these are (`tell` writes its line on standard output)
// and lets go of them: standard output is flushed, so that the line is out before its files
// stop being removed at an interrupt. Interrupts are held off in the calling thread meanwhile,
// and the cleanup in another waits for it (a second at most), so that a run that stops leaves
// on disk exactly the files whose lines got out. (A standard output that cannot be written to
// loses no songs: they are let go of all the same.)
void tell_outputs(const std::vector<std::unique_ptr<output_file>>& outputs,
                  const std::function<void()>& tell);

// Moves a finished output to its name ahead of its turn, where that replaces nothing: the name
// was free when the output was created and is still free. The file then counts as pending
// still: `place_output` only tells it placed, while `discard_output`, the interrupt and exit
// cleanup remove it from its name, so that a run that stops leaves on disk only the songs it
// told. Where it cannot be moved so, it stays a temporary for `place_output`.
void place_output_ahead(output_file& out);

// Closes and removes an incomplete output.
void discard_output(output_file& out);
