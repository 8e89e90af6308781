#include "extract.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "output_file.h"
#include "search.h"

std::string make_output_name(const std::string& input_argument, int64_t number) {
    std::string::size_type dot = input_argument.find('.');
    if (dot == std::string::npos) dot = input_argument.size();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03" PRId64 ".hmp", number);
    return input_argument.substr(0, dot < 5 ? dot : 5) + digits;
}

std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number) {
    if (settings.output_dir.empty()) return make_output_name(input_argument, number);
    std::string::size_type slash = input_argument.rfind('/');
    std::string file_name =
        slash == std::string::npos ? input_argument : input_argument.substr(slash + 1);
    std::string folder = settings.output_dir;
    if (folder.back() != '/') folder += '/';
    return folder + make_output_name(file_name, number);
}

// Copies [from, from + length) of the input to `out` straight from the stream's buffer.
static bool copy_song(input_stream& in, uint64_t from, uint64_t length, output_file& out) {
    stream_seek(in, from);
    while (length > 0) {
        if (!stream_fill(in, 1)) {
            fail("quorvel: %s: the input ended while a song was copied (was it changed?)\n",
                 in.path.c_str());
        }
        size_t chunk = in.length - in.pos;
        if (chunk > length) chunk = static_cast<size_t>(length);
        if (!write_output(out, in.buffer.data() + in.pos, chunk)) return false;
        in.pos += chunk;
        length -= chunk;
    }
    return true;
}

static void write_song(input_stream& in, uint64_t start, uint64_t length,
                       const std::string& name) {
    output_file out;
    int error_number = 0;
    switch (create_output(out, name, in, error_number)) {
        case output_status::created:
            break;
        case output_status::is_input:
            fail("quorvel: %s: this output would overwrite the input file; nothing written\n",
                 name.c_str());
        case output_status::cannot_create:
            fail("Error creating output file!");
    }
    if (!copy_song(in, start, length, out)) {
        int saved = errno;
        discard_output(out);
        fail("quorvel: %s: write error: %s\n", name.c_str(), std::strerror(saved));
    }
    if (!commit_output(out)) {
        fail("quorvel: %s: write error: %s\n", name.c_str(), std::strerror(errno));
    }
}

void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number) {
    const auto start = static_cast<uint64_t>(position);
    in.anchor = start;  // keeps the song buffered from its signature on, for the copy
    struct anchor_release {
        input_stream& in;
        ~anchor_release() { in.anchor = no_anchor; }
    } release{in};

    stream_seek(in, start + 48);
    uint8_t count_bytes[2];
    const bool have_count = stream_read(in, count_bytes, 2);
    const std::string name = output_path(settings, input_argument, song_number);
    ++song_number;
    if (!have_count) {
        // The header is cut off by the end of the input: no song. The seek to the count may
        // have gone past the end, so step back inside the signature and read on to the end,
        // fewer than 50 bytes.
        stream_seek(in, start + 8);
        while (stream_fill(in, 1)) in.pos = in.length;
        return;
    }

    // Wider than the 16-bit count, so that lowering 0x8000 cannot wrap to a large positive one.
    int32_t remaining = static_cast<int16_t>(count_bytes[0] | (count_bytes[1] << 8));
    int64_t marker = NOT_FOUND;
    do {
        marker = search(in, end_of_track);
        if (marker == NOT_FOUND) break;
        --remaining;
    } while (remaining > 0);
    if (marker == NOT_FOUND) return;  // the input ended before the last track did

    // The song ends with the byte after the last FF 2F, or with the input if that is missing.
    const uint64_t end = stream_fill(in, 1) ? static_cast<uint64_t>(marker) + 3
                                            : static_cast<uint64_t>(marker) + 2;
    const uint64_t length = end - start;
    if (length < settings.min_size) return;
    if (remaining != 0) return;

    std::printf("Found hmp-song at position: %" PRIu64 " length: %" PRIu64 " Bytes\n", start,
                length);
    // Flushed per song so the lines of written songs survive an interrupt.
    std::fflush(stdout);
    if (settings.list_only) {
        stream_seek(in, end);
        return;
    }
    write_song(in, start, length, name);
}

void scan_songs(input_stream& in, const std::string& input_argument,
                const scan_settings& settings) {
    int64_t song_number = 0;
    for (;;) {
        const int64_t position = search(in, song_signature);
        if (position == NOT_FOUND) break;
        extract_song(in, position, input_argument, settings, song_number);
    }
}
