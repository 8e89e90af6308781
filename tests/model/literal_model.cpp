/*
 * Finds songs by their HMIMIDIP signature and writes or lists those whose end markers match their
 * track count. model_scan_songs alternates between model_search and model_extract_song, which
 * share the stream's position: each search starts where the last call left it. Changing where a
 * function leaves the stream therefore changes which songs are found next.
 */
#include "literal_model.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

int64_t model_search(std::FILE* in, const char* pattern) {
    const size_t n = std::strlen(pattern);
    int64_t start = ftello(in);
    for (;;) {
        fseeko(in, start, SEEK_SET);
        int c;
        do {
            c = std::fgetc(in);
        } while (static_cast<uint8_t>(c) != static_cast<uint8_t>(pattern[0]) && !std::feof(in));
        const int64_t candidate = ftello(in);
        size_t i = 1;
        while (i < n) {
            c = std::fgetc(in);
            if (static_cast<uint8_t>(c) != static_cast<uint8_t>(pattern[i])) break;
            ++i;
        }
        // Restart just after the candidate's first byte, not after the mismatch, or an overlapping
        // match is lost: in FF FF 2F the first FF fails and the search from offset 1 succeeds.
        if (i < n && !std::feof(in)) {
            start = candidate;
            continue;
        }
        // Only a read past the end sets feof, so a match on the file's very last bytes still
        // counts.
        if (std::feof(in)) return -1;
        return candidate - 1;
    }
}

std::string model_output_name(const std::string& input_argument, int64_t number) {
    size_t k = 0;
    while (k < input_argument.size() && input_argument[k] != '.') ++k;
    std::string name;
    // "image.bin" with number 7 gives "image007.hmp"; "firmware.bin" with 1000 gives
    // "firmw1000.hmp".
    for (size_t i = 0; i < k && i < 5; ++i) name += input_argument[i];
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03" PRId64 ".hmp", number);
    return name + digits;
}

void model_extract_song(std::FILE* in, int64_t position, const std::string& input_argument,
                        uint32_t min_size, const std::string& output_dir, bool list_only,
                        int64_t& song_number) {
    fseeko(in, position + 48, SEEK_SET);
    const int low = std::fgetc(in);
    const int high = std::fgetc(in);
    std::string name;
    if (output_dir.empty()) {
        name = model_output_name(input_argument, song_number);
    } else {
        const size_t slash = input_argument.rfind('/');
        name = output_dir + "/" +
               model_output_name(
                   slash == std::string::npos ? input_argument : input_argument.substr(slash + 1),
                   song_number);
    }
    // Counted before the checks, so a refused song uses up its number too.
    ++song_number;
    if (high == EOF) {  // the count is cut off: no song
        fseeko(in, 0, SEEK_END);
        return;
    }
    // As a signed count, 0 or 0x8000 and above still looks for one marker, then ends below zero
    // and is refused.
    int32_t remaining = static_cast<int16_t>(low | (high << 8));
    int64_t marker;
    do {
        marker = model_search(in, "\xFF\x2F");
        if (marker == -1) break;
        remaining = remaining - 1;
    } while (remaining > 0);
    if (marker == -1) return;
    // The byte after FF 2F belongs to the song when there is one.
    const bool last_byte_there = std::fgetc(in) != EOF;
    // A song refused below leaves the search to resume here, right after FF 2F.
    fseeko(in, marker + 2, SEEK_SET);
    const int64_t end = last_byte_there ? marker + 3 : marker + 2;
    const uint64_t length = static_cast<uint64_t>(end - position);
    if (length < min_size) return;
    if (remaining != 0) return;
    std::printf("Found hmp-song at position: %" PRIu64 " length: %" PRIu64 " Bytes\n",
                static_cast<uint64_t>(position), length);
    if (list_only) {
        // Copying would leave the stream here too, so listing and writing find the same songs.
        fseeko(in, end, SEEK_SET);
        return;
    }
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) {
        std::fputs("Error creating output file!", stderr);
        std::exit(1);
    }
    fseeko(in, position, SEEK_SET);
    for (uint64_t i = 0; i < length; ++i) std::fputc(std::fgetc(in), out);
    std::fclose(out);
}

void model_scan_songs(std::FILE* in, const std::string& input_argument, uint32_t min_size,
                      const std::string& output_dir, bool list_only, const model_step& step) {
    int64_t song_number = 0;
    for (;;) {
        const int64_t position = model_search(in, "HMIMIDIP");
        if (position == -1) break;
        const auto after_search = static_cast<uint64_t>(ftello(in));
        model_extract_song(in, position, input_argument, min_size, output_dir, list_only,
                           song_number);
        if (step)
            step(static_cast<uint64_t>(position), after_search, static_cast<uint64_t>(ftello(in)));
    }
}
