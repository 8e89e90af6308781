#include "actions/song_outputs.h"

#include <cctype>
#include <cerrno>
#include <memory>

#include "actions/output_folder.h"
#include "actions/render.h"
#include "actions/render_queue.h"
#include "actions/song_banks.h"
#include "audio/opl/opl_synthesis.h"
#include "naming/song_names.h"

namespace {

// The failure of an output that `create_output` did not open, with errno's value then.
scan_failure opening_failure(output_status status, int error_number, const std::string& name) {
    switch (status) {
        case output_status::is_input:
        case output_status::other_input:  // told as a note; never written over
            return {scan_failure_kind::is_input, name, 0};
        case output_status::not_a_file:
            return {scan_failure_kind::not_a_file, name, 0};
        case output_status::read_only:
            return {scan_failure_kind::read_only, name, 0};
        case output_status::created:
        case output_status::cannot_create:
        case output_status::exists:
            break;
    }
    return {scan_failure_kind::cannot_create, name, error_number};
}

// Opens the output `name`; false when there is nothing to write: the file there is kept (-n),
// or is another input of the run, or cannot be made (`job.work` tells which).
bool open_output(output_job& job, const std::string& name, output_file& out) {
    const scan_settings& settings = *job.songs.settings;
    song_work& work = job.work;
    const existing_name existing =
        settings.no_clobber ? existing_name::keep : existing_name::replace;
    // Another file the run reads at the name is refused, the song not written; the input being
    // scanned is create_output's own case, which ends the run.
    const input_entry* held = nullptr;
    file_test other_input;
    if (job.songs.run_inputs != nullptr) {
        other_input = [&job, &held](const file_identity& identity) {
            held = input_of_run(*job.songs.run_inputs, identity);
            return held != nullptr;
        };
    }
    const output_status status =
        create_output(out, name, job.source.identity, existing, other_input, job.folder);
    if (status == output_status::created) return true;
    if (status == output_status::exists) {
        work.written.files_kept.push_back(name);
    } else if (status == output_status::other_input) {
        work.notes.push_back("not written: it is the input " + held->path + " of this run");
    } else {
        work.failure = opening_failure(status, errno, name);
    }
    return false;
}

// Closes a written output, keeping it for its turn, and tells it.
bool keep_finished(std::unique_ptr<output_file> out, song_work& work) {
    if (!finish_output(*out)) {
        work.failure = {scan_failure_kind::write_error, out->name, errno};
        return false;
    }
    work.written.files.push_back(out->name);
    if (out->replaces) work.written.files_replaced.push_back(out->name);
    work.outputs.push_back(std::move(out));
    return true;
}

// Writes `bytes` into the opened `out` and keeps it. False when nothing was written.
bool write_opened(std::unique_ptr<output_file> out, const std::vector<uint8_t>& bytes,
                  song_work& work) {
    if (!write_output(*out, bytes.data(), bytes.size())) {
        work.failure = {scan_failure_kind::write_error, out->name, errno};
        discard_output(*out);
        return false;
    }
    return keep_finished(std::move(out), work);
}

// An audio file's output: the opened temporary, written at offsets, and the first failure's
// errno, so that a disk that fills is told as a write error, not as a song that cannot be
// rendered.
struct audio_file_output {
    output_file* out = nullptr;
    int error_number = 0;
};

bool write_audio_at(void* context, uint64_t offset, const uint8_t* data, size_t n) {
    auto& file = *static_cast<audio_file_output*>(context);
    if (write_output_at(*file.out, offset, data, n)) return true;
    if (file.error_number == 0) file.error_number = errno;
    return false;
}

bool set_audio_length(void* context, uint64_t length) {
    auto& file = *static_cast<audio_file_output*>(context);
    if (set_output_length(*file.out, length)) return true;
    if (file.error_number == 0) file.error_number = errno;
    return false;
}

bool always(const scan_settings&) {
    return true;
}

void write_song_copy(output_job& job, const std::string& name) {
    const scan_event& song = job.work.written;
    auto out = std::make_unique<output_file>();
    if (!open_output(job, name, *out)) return;
    bool copied = false;
    if (job.copy.size() == song.length) {  // the bytes are in hand already
        copied = write_output(*out, job.copy.data(), job.copy.size());
        if (!copied) job.work.failure = {scan_failure_kind::write_error, out->name, errno};
    } else {
        copied = copy_song_bytes(job.source, *out, song.offset, song.length, job.buffer, nullptr,
                                 job.work.failure);
    }
    if (!copied) {
        discard_output(*out);
        return;
    }
    keep_finished(std::move(out), job.work);
}

bool wants_midi(const scan_settings& settings) {
    return settings.midi;
}

void write_midi(output_job& job, const std::string& name) {
    const midi_conversion& midi = job.midi();
    if (midi.smf.empty()) {
        job.work.notes.push_back("not converted to MIDI: " + midi.why);
        return;
    }
    auto out = std::make_unique<output_file>();
    if (!open_output(job, name, *out)) return;
    if (write_opened(std::move(out), midi.smf, job.work) && !midi.note.empty()) {
        job.work.notes.push_back(midi.note);
    }
}

bool wants_audio(const scan_settings& settings) {
    return settings.render.format != audio_format::none;
}

// What a song's render works with, owned by it.
struct audio_job {
    std::unique_ptr<output_file> out;
    std::vector<uint8_t> smf;
    song_banks banks;
    render_settings render;
};

void write_audio(output_job& job, const std::string& name) {
    song_work& work = job.work;
    const render_settings& render = job.songs.settings->render;
    // A General MIDI pack leaves out the FM arrangements, which the FM synth plays.
    if (render.pack && render.synth == synth_kind::soundfont && !render.fm_twins &&
        is_fm_twin(job.songs.namer, work.written.offset)) {
        work.notes.push_back(
            "not rendered: an FM twin, which a General MIDI pack leaves out "
            "(--fm-twins or --synth opl3 renders it)");
        return;
    }
    const midi_conversion& midi = job.audio_midi();
    if (midi.smf.empty()) {
        work.notes.push_back("not rendered: " + midi.why);
        return;
    }
    // Opened before rendering, so that a file -n keeps costs no render.
    auto out = std::make_unique<output_file>();
    // The port's folder of its own is made as the song's folder was, before the file is opened.
    if (job.songs.settings->layout == port_layout::daggerfall_unity &&
        !daggerfall_unity_name(job.songs.namer, work.written.offset).empty()) {
        bool made = false;
        if (!make_output_place(job.songs.namer.root, daggerfall_unity_below(job.songs.namer),
                               work.failure, &made)) {
            return;
        }
        job.folder = made ? output_folder_state::made_this_run : output_folder_state::any;
    }
    if (!open_output(job, name, *out)) return;
    song_banks banks;
    if (render.synth != synth_kind::soundfont) {
        banks = find_song_banks(job.songs, job.source, work.written);
        work.notes.insert(work.notes.end(), banks.notes.begin(), banks.notes.end());
    }
    // The render runs on the run's render threads, on what it owns: the song's MIDI file, its
    // opened output, its banks and the settings, but not the input, which may be closed by then.
    auto held =
        std::make_shared<audio_job>(audio_job{std::move(out), midi.smf, std::move(banks), render});
    render_later(work, estimated_render_seconds(midi.smf, render), [held](song_work& work) {
        std::unique_ptr<output_file> out = std::move(held->out);
        const render_settings& render = held->render;
        const song_banks& banks = held->banks;
        const opl_song_banks archive_banks{&banks.melodic, &banks.drums, banks.melodic_name,
                                           banks.drum_name};
        // Encoded straight into the opened file, so that no song's audio is held whole.
        audio_file_output file{out.get(), 0};
        const audio_output output{&file, write_audio_at, set_audio_length};
        const rendered_song audio =
            render_song_into(held->smf, render, output, banks.found ? &archive_banks : nullptr);
        work.written.loop_start_seconds = audio.loop_start_seconds;
        work.written.loop_end_seconds = audio.loop_end_seconds;
        if (!audio.rendered) {
            discard_output(*out);
            if (file.error_number != 0) {
                work.failure = {scan_failure_kind::write_error, out->name, file.error_number};
            } else {
                work.notes.push_back("not rendered: " + audio.why);
            }
            return;
        }
        work.written.rendered_seconds = audio.rendered_seconds;
        work.written.loop_start_sample = audio.loop_start_frame;
        work.written.loop_length_samples = audio.loop_length_frames;
        work.written.rendered_melodic_bank = audio.melodic_bank;
        work.written.rendered_drum_bank = audio.drum_bank;
        if (!audio.loop_played.empty()) work.written.rendered_loop = audio.loop_played;
        work.written.gain_db = audio.gain_db;
        work.written.peak_dbfs = audio.peak_dbfs;
        if (keep_finished(std::move(out), work) && !audio.note.empty()) {
            work.notes.push_back(audio.note);
        }
    });
}

}  // namespace

const std::vector<song_output>& song_outputs() {
    static const std::vector<song_output> outputs = {
        {output_kind::song, always, write_song_copy},
        {output_kind::midi, wants_midi, write_midi},
        {output_kind::audio, wants_audio, write_audio},
    };
    return outputs;
}

std::string output_file_name(const input_songs& songs, const scan_event& song, output_kind kind) {
    const char* extension = output_extension(kind, *songs.settings);
    if (extension == nullptr) return song.name;
    if (song.whole_input) return whole_input_name(songs.namer, extension);
    if (kind == output_kind::audio && songs.settings->layout == port_layout::daggerfall_unity) {
        std::string name = daggerfall_unity_name(songs.namer, song.offset);
        if (!name.empty()) return name;
    }
    return output_name(songs.namer, song.song_number, song.offset, song.format, extension);
}
