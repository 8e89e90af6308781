#include "actions/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "actions/output_folder.h"
#include "console/messages.h"

namespace {

// The temporaries being written, for the signal handler and the exit handler: a fixed table of
// fixed buffers, since a handler may only make async-signal-safe calls, claimed and released
// with atomic operations alone, so that writer threads never take a lock a handler could need
// and a song costs no system call more.
enum slot_state : int {
    slot_free,
    slot_filling,   // claimed, its names being written: nothing to remove yet
    slot_creating,  // named; the file may be being created by open(), or not exist yet
    slot_created,   // the file exists under the name until renamed or removed
    slot_moving,    // being moved to its target ahead of its turn: under one name or the other
    slot_placed,    // moved to its target, not yet told: the target is ours, removed
    slot_telling,   // its song's line being told and flushed to standard output by the owner,
                    // with interrupts held off there: waited for, then the target is kept
    slot_removed,   // taken by the cleanup, which removes the name; never used again
};

// A name's buffer, allocated by the thread that claims the slot while the handlers ignore it
// (slot_filling), and kept for the slot's next use: the table stays small however long a name.
struct slot_name {
    char* text = nullptr;
    size_t room = 0;
};

struct pending_slot {
    std::atomic<int> state{slot_free};
    std::atomic<uint64_t> owner{};  // the number of the thread that claimed it
    slot_name name;                 // the temporary, as a path
    slot_name target;               // where the finished file goes, as a path
    // The folder both lie in, held open, and where their names within it begin; the handle is
    // kept open while the slot is taken.
    os_file folder = no_file;
    size_t name_leaf = 0;
    size_t target_leaf = 0;
    std::shared_ptr<const held_folder> keep;
};

pending_slot pending[max_pending_outputs];

// The folder an output's names lie in; the current one when they are paths.
const held_folder& folder_of(const output_file& out) {
    static const held_folder* current = new held_folder;  // never destroyed: used at exit
    return out.folder ? *out.folder : *current;
}
std::atomic<bool> cleaning_up{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Once the cleanup has begun and the process is about to end, creating or renaming a temporary
// could only leave a file behind: such a thread calls wait_for_the_end() instead.

// Removes every pending temporary. Async-signal-safe: atomics and the platform layer's thread
// number, pause and removal.
void remove_pending() {
    // Sequentially consistent with claim_slot's store and load: a slot claimed after this loop
    // has passed it sees `cleaning_up` and never creates its file.
    cleaning_up.store(true);
    const uint64_t self = current_thread_number();
    int waits = 0;
    for (pending_slot& slot : pending) {
        int state = slot.state.load();
        while (state == slot_creating || state == slot_created || state == slot_moving ||
               state == slot_placed || state == slot_telling) {
            // Another thread inside open() could create the file after we removed its name, and
            // one inside rename() could move it: its call ends soon, so wait for it, though not
            // forever (a hung file system): a second in all. One telling the song's line ends
            // soon too, the file then told or not.
            if ((state == slot_creating || state == slot_moving || state == slot_telling) &&
                slot.owner.load() != self && waits++ < 1000) {
                pause_a_millisecond();
                state = slot.state.load();
                continue;
            }
            // A line told, or still being told, may have reached standard output: its file stays.
            if (state == slot_telling) break;
            if (slot.state.compare_exchange_strong(state, slot_removed)) {
                // Moving, the file is under one of its names: only a temporary that is gone
                // was moved, so only then is the target ours to remove.
                const removal temporary =
                    state == slot_placed
                        ? removal::absent
                        : remove_file_at_interrupt_in(slot.folder, slot.name.text,
                                                      slot.name.text + slot.name_leaf);
                if (state == slot_placed ||
                    (temporary == removal::absent && state == slot_moving)) {
                    remove_file_at_interrupt_in(slot.folder, slot.target.text,
                                                slot.target.text + slot.target_leaf);
                }
                break;
            }
        }
    }
}

bool fill_name(slot_name& name, const std::string& text) {
    if (name.room < text.size() + 1) {
        char* room = static_cast<char*>(std::malloc(text.size() + 1));
        if (room == nullptr) return false;
        std::free(name.text);
        name.text = room;
        name.room = text.size() + 1;
    }
    std::memcpy(name.text, text.c_str(), text.size() + 1);
    return true;
}

// Claims a slot and publishes `name` in it, with the `target` it may be moved to ahead of its
// turn, before the file exists: a signal in between finds nothing to remove, and no temporary
// ever exists unknown to the cleanup. (Cheaper than blocking signals around each song: two
// system calls fewer per song.) -1 when all are taken; std::bad_alloc when the names find no
// memory.
int claim_slot(const output_file& out, const std::string& name) {
    for (int i = 0; i < max_pending_outputs; ++i) {
        pending_slot& slot = pending[i];
        int expected = slot_free;
        if (slot.state.load(std::memory_order_relaxed) != slot_free ||
            !slot.state.compare_exchange_strong(expected, slot_filling,
                                                std::memory_order_acquire)) {
            continue;
        }
        slot.owner.store(current_thread_number(), std::memory_order_relaxed);
        if (!fill_name(slot.name, name) || !fill_name(slot.target, out.target)) {
            slot.state.store(slot_free);
            // Out of memory, as the names built around it would be: not a lack of slots.
            throw std::bad_alloc();
        }
        slot.keep = out.folder;
        slot.folder = out.folder ? out.folder->handle : no_file;
        slot.name_leaf = name.size() - (out.folder ? out.temporary_leaf.size() : name.size());
        slot.target_leaf = out.target.size() - (out.folder ? out.leaf.size() : out.target.size());
        slot.state.store(slot_creating);
        if (cleaning_up.load()) wait_for_the_end();
        return i;
    }
    return -1;
}

// The file of a claimed slot now exists.
void mark_created(int index, const output_file& out) {
    int creating = slot_creating;
    if (!pending[index].state.compare_exchange_strong(creating, slot_created)) {
        // The cleanup stopped waiting for this open() and removed the name before the file was
        // there: remove it here.
        remove_file_in(folder_of(out), out.temporary_leaf);
        wait_for_the_end();
    }
}

// Moves a slot on from `from`; the cleanup may have taken it meanwhile. A slot given back lets
// go of its folder first.
void move_slot(int index, int from, int to) {
    if (to == slot_free) {
        if (!pending[index].state.compare_exchange_strong(from, slot_filling)) wait_for_the_end();
        pending[index].keep.reset();
        from = slot_filling;
    }
    if (!pending[index].state.compare_exchange_strong(from, to)) wait_for_the_end();
}

// Gives back the slot of a temporary that is renamed or removed, or of a file placed ahead of
// its turn that is told or removed.
void release_slot(output_file& out) {
    if (out.pending_slot < 0) return;
    const int index = out.pending_slot;
    out.pending_slot = -1;
    move_slot(index, out.placed ? slot_placed : slot_created, slot_free);
}

// Lets go of a file at its name: no longer removed at an interrupt, nor when the output ends.
void keep_output(output_file& out) {
    if (out.temporary.empty() || !out.placed) return;
    release_slot(out);
    out.temporary.clear();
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
    on_interrupt(remove_pending);
    static bool registered = false;
    if (!registered) {
        at_run_end(remove_pending);
        registered = true;
    }
}

output_file::~output_file() {
    // Placed in its turn, the file stays, told or not; placed ahead of it, only if told.
    if (placed && !placed_ahead) keep_output(*this);
    discard_output(*this);
}

output_status create_output(output_file& out, const std::string& name, const file_identity& input,
                            existing_name existing, const file_test& other_input,
                            output_folder_state folder) {
    out.name = name;
    out.target = name;
    out.replaces = false;
    out.placed_ahead = false;
    out.placed = false;
    out.input = input;
    // Made relative to the place's folder held open, where the name lies in one.
    out.folder = output_place_of(name);
    out.leaf = out.folder ? name.substr(file_name_start(name)) : name;
    const held_folder& folder_held = folder_of(out);
    // In a folder made in this run the name is free: no lstat, which many writers into one
    // folder would queue for on the folder's lock. Placing checks it.
    out.judged_when_placed =
        folder == output_folder_state::made_this_run && existing == existing_name::replace;

    // Most names do not exist yet: one lstat tells, and only an existing name costs more.
    // Whatever holds the name is judged by the name itself, never by where a symlink points:
    // a link planted in a shared folder must not make the run write over its target.
    // On Windows every reparse point at the name (a symbolic link, a junction) is such a link.
    file_status st;
    bool keep_mode = false;
    if (!out.judged_when_placed && link_status_in(folder_held, out.leaf, st)) {
        // What holds the name itself: a link there is replaced as a link, never followed.
        if (other_input && !same_file(st.identity, input) && other_input(st.identity)) {
            return output_status::other_input;
        }
        const bool is_link = st.kind == file_kind::symlink;
        if (!is_link && st.kind == file_kind::directory) {
            errno = EISDIR;
            return output_status::cannot_create;
        }
        if (!is_link && st.kind != file_kind::regular) return output_status::not_a_file;
        if (existing == existing_name::keep) return output_status::exists;
        // A link to the input is refused, so that the input never loses a name it had.
        file_status target;
        const file_status* seen =
            is_link ? (status_in(folder_held, out.leaf, target) ? &target : nullptr) : &st;
        if (seen != nullptr && same_file(seen->identity, input)) return output_status::is_input;
        // Windows refuses to replace a read-only file: said before anything is written.
        if (!is_link && !can_replace(st)) return output_status::read_only;
        out.replaces = true;
        // A replaced file keeps its permissions, never its setuid, setgid or sticky bits; a
        // replaced link becomes a new file with the usual ones.
        keep_mode = !is_link;
    }
    const uint32_t mode = keep_mode ? (st.permissions & 0777) : default_permissions();

    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = temporary_name(out.target);
        if (temporary.size() > max_path_bytes) {
            errno = ENAMETOOLONG;
            return output_status::cannot_create;
        }
        out.temporary_leaf = temporary.substr(out.target.size() - out.leaf.size());
        const int slot = claim_slot(out, temporary);
        if (slot < 0) {
            errno = EMFILE;
            return output_status::cannot_create;
        }
        // Created with the kept mode exactly, the umask aside.
        const os_file fd = create_new_file_in(folder_held, out.temporary_leaf, mode);
        if (fd != no_file) {
            out.fd = fd;
            out.temporary = temporary;
            mark_created(slot, out);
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
        const int64_t written = write_some(out.fd, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool write_output_at(output_file& out, uint64_t offset, const uint8_t* data, size_t n) {
    while (n > 0) {
        const int64_t written = write_some_at(out.fd, data, n, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        offset += static_cast<uint64_t>(written);
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool set_output_length(output_file& out, uint64_t length) {
    return set_file_length(out.fd, length);
}

bool finish_output(output_file& out) {
    if (out.fd == no_file) return true;
    const bool closed = close_output_file(out.fd);
    const int saved = errno;
    out.fd = no_file;
    if (closed) return true;
    discard_output(out);
    errno = saved;
    return false;
}

namespace {

// Moves a finished temporary to a name that was free when it was written. Something that took
// the name since is judged as create_output judges it before writing; another input of the run
// cannot be there, since the folder was made after the inputs were found.
bool place_at_free_name(output_file& out) {
    const held_folder& folder = folder_of(out);
    if (move_to_free_name_in(folder, out.temporary_leaf, out.leaf)) return true;
    if (errno != EEXIST && errno != ENOTSUP) return false;
    file_status st;
    if (!link_status_in(folder, out.leaf, st)) {
        return errno == ENOENT && replace_file_in(folder, out.temporary_leaf, out.leaf);
    }
    const bool is_link = st.kind == file_kind::symlink;
    if (!is_link && st.kind == file_kind::directory) {
        errno = EISDIR;
        return false;
    }
    file_status target;
    const file_status* seen =
        is_link ? (status_in(folder, out.leaf, target) ? &target : nullptr) : &st;
    if ((!is_link && st.kind != file_kind::regular) ||
        (seen != nullptr && same_file(seen->identity, out.input))) {
        errno = EEXIST;
        return false;
    }
    if (!is_link && !set_permissions_in(folder, out.temporary_leaf, st.permissions & 0777)) {
        return false;
    }
    out.replaces = true;
    return replace_file_in(folder, out.temporary_leaf, out.leaf);
}

bool is_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void place_output_ahead(output_file& out) {
    // Only a name free when created, and only an ASCII one: the run gives no two of its songs
    // ASCII names that differ in letter case alone, so no earlier song's file, placed in its
    // turn, can meet this one on a file system that ignores case.
    if (out.temporary.empty() || out.fd != no_file || out.replaces || out.placed_ahead ||
        out.pending_slot < 0 || !is_ascii(out.target)) {
        return;
    }
    move_slot(out.pending_slot, slot_created, slot_moving);
    const bool moved = move_to_free_name_in(folder_of(out), out.temporary_leaf, out.leaf);
    move_slot(out.pending_slot, slot_moving, moved ? slot_placed : slot_created);
    // Not moved: the name was taken since, or the file system cannot refuse to replace. The
    // file is placed in its turn, as if this had not been tried.
    out.placed_ahead = moved;
    out.placed = moved;
}

bool place_output(output_file& out) {
    if (out.temporary.empty()) return true;
    // A file placed ahead of its turn is where it goes already, now in its turn.
    if (out.placed_ahead) {
        out.placed_ahead = false;
        return true;
    }
    // Placed by the thread that tells the song, maybe not the one that wrote it: a cleanup in
    // this thread must not wait for the rename it interrupted.
    pending[out.pending_slot].owner.store(current_thread_number());
    move_slot(out.pending_slot, slot_created, slot_moving);
    const bool moved = out.judged_when_placed
                           ? place_at_free_name(out)
                           : replace_file_in(folder_of(out), out.temporary_leaf, out.leaf);
    if (moved) {
        move_slot(out.pending_slot, slot_moving, slot_placed);
        out.placed = true;
        // A file replaced is gone already: removing the new one at an interrupt would leave
        // neither.
        if (out.replaces) keep_output(out);
        return true;
    }
    const int saved = errno;
    move_slot(out.pending_slot, slot_moving, slot_created);
    // A rename that failed because the cleanup removed the name is no error to report.
    discard_output(out);
    errno = saved;
    return false;
}

bool commit_output(output_file& out) {
    if (!finish_output(out) || !place_output(out)) return false;
    keep_output(out);
    return true;
}

void tell_outputs(const std::vector<std::unique_ptr<output_file>>& outputs,
                  const std::function<void()>& tell) {
    // The files are kept from the moment their line may go out; an interrupt in this thread
    // waits until it is out and the files let go of, and one in another waits for that.
    struct held_off {
        held_off() { hold_interrupts(); }
        ~held_off() { let_interrupts_through(); }
        held_off(const held_off&) = delete;
        held_off& operator=(const held_off&) = delete;
    } held;
    const uint64_t self = current_thread_number();
    for (const std::unique_ptr<output_file>& out : outputs) {
        if (!out->placed || out->pending_slot < 0) continue;
        pending[out->pending_slot].owner.store(self);
        move_slot(out->pending_slot, slot_placed, slot_telling);
    }
    try {
        tell();
    } catch (...) {
        // Untold (out of memory, say): the files are placed ones again, which their outputs'
        // ends keep or remove; left telling, those ends would wait for a cleanup never coming.
        for (const std::unique_ptr<output_file>& out : outputs) {
            if (!out->placed || out->pending_slot < 0) continue;
            move_slot(out->pending_slot, slot_telling, slot_placed);
        }
        throw;
    }
    std::fflush(stdout);
    for (const std::unique_ptr<output_file>& out : outputs) {
        if (!out->placed || out->pending_slot < 0) continue;
        move_slot(out->pending_slot, slot_telling, slot_free);
        out->pending_slot = -1;
        out->temporary.clear();
    }
}

void discard_output(output_file& out) {
    close_file(out.fd);
    out.fd = no_file;
    if (out.temporary.empty()) return;
    const held_folder& folder = folder_of(out);
    remove_file_in(folder, out.placed ? out.leaf : out.temporary_leaf);
    release_slot(out);
    out.temporary.clear();
}
