/*
 * Finds the FM banks a song's own archive can give it. The pair listed for the song is tried
 * first, then the archive's standard pair, each through `read_pair`, which looks both entries up
 * by name and reads them from the song's source. A failed try adds a note and may leave one bank
 * filled, so `found` must be checked before the banks are used.
 */
#include "actions/song_banks.h"

#include <cctype>

#include "naming/entry_names.h"

namespace {

// A bank is a few kilobytes (Descent's hold 128 instruments: 5,404 bytes); an entry of that
// name far larger is not one, and is not read into memory.
constexpr uint64_t most_bank_bytes = uint64_t{1} << 20;

// The casts matter: `std::tolower` is undefined for a negative char, which a name byte above 127
// can be.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Reads the archive's entry `name` as a bank; false with the reason in `why`.
bool read_entry_bank(const entry_names& entries, const song_source& source, const std::string& name,
                     opl_bank& bank, std::string& why) {
    const archive_entry* found = nullptr;
    for (const named_entry& named : entries.names) {
        if (same_name(named.entry.name, name)) {
            found = &named.entry;
            break;
        }
    }
    if (found == nullptr) {
        why = "the archive has no entry of that name";
        return false;
    }
    // Tested before the buffer is allocated, so a huge size in the archive costs no memory;
    // exactly 1,048,576 bytes still passes.
    if (found->size > most_bank_bytes) {
        why = "its entry is too large to be a bank";
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(found->size));
    scan_failure failure;
    if (!read_song_bytes(source, found->offset, bytes.data(), bytes.size(), failure)) {
        why = "its entry cannot be read";
        return false;
    }
    return read_opl_bank(bytes.data(), bytes.size(), bank, why);
}

bool read_pair(const entry_names& entries, const song_source& source, const std::string& melodic,
               const std::string& drums, song_banks& banks) {
    std::string why;
    // Each pair holds references, so reading into `bank` fills `banks` itself.
    for (const auto& [name, bank] :
         {std::pair<const std::string&, opl_bank&>{melodic, banks.melodic},
          std::pair<const std::string&, opl_bank&>{drums, banks.drums}}) {
        if (!read_entry_bank(entries, source, name, bank, why)) {
            banks.notes.push_back("instrument bank " + escaped_bytes(name) + " not used: " + why);
            return false;
        }
    }
    // Set only after both reads, so half a pair never counts as found.
    banks.found = true;
    banks.melodic_name = melodic;
    banks.drum_name = drums;
    return true;
}

}  // namespace

song_banks find_song_banks(const input_songs& songs, const song_source& source,
                           const scan_event& song) {
    song_banks banks;
    const entry_names* entries = songs.namer.entries.get();
    if (entries == nullptr) return banks;
    const bool listed = song.entry && !song.entry->melodic_bank.empty();
    if (listed &&
        read_pair(*entries, source, song.entry->melodic_bank, song.entry->drum_bank, banks)) {
        return banks;
    }
    // If MELODIC.BNK and DRUM.BNK were listed and failed, going on would read the same entries
    // again and repeat the note.
    if (listed && same_name(song.entry->melodic_bank, "melodic.bnk") &&
        same_name(song.entry->drum_bank, "drum.bnk")) {
        return banks;  // the archive's own pair, just tried
    }
    const auto has = [entries](const char* name) {
        for (const named_entry& named : entries->names) {
            if (same_name(named.entry.name, name)) return true;
        }
        return false;
    };
    // Asked first so that an archive lacking either entry gets no note.
    if (has("melodic.bnk") && has("drum.bnk")) {
        read_pair(*entries, source, "melodic.bnk", "drum.bnk", banks);
    }
    return banks;
}
