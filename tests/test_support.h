#pragma once

// Helpers shared by the tests: scratch folders, files, and HMP fixtures built from named parts.

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "actions/output_folder.h"
#include "formats/hmp/hmp_header.h"
#include "inputs/input_stream.h"
#include "literal_model.h"
#include "report/report_text.h"
#include "scan/extract.h"
#include "scan/parallel_scan.h"
#include "scan/search.h"

// A fresh folder that is the working directory for the object's lifetime, removed afterwards.
struct scratch_dir {
    std::filesystem::path path;
    std::filesystem::path previous;
    scratch_dir() {
#ifdef _WIN32
        // No mkdtemp: a random name, until one is free.
        std::mt19937_64 random{std::random_device{}()};
        do {
            path = std::filesystem::temp_directory_path() /
                   ("quorvel-test-" + std::to_string(random() % 1000000000));
        } while (!std::filesystem::create_directory(path));
#else
        char name[] = "/tmp/quorvel-test-XXXXXX";
        path = ::mkdtemp(name);
#endif
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
        forget_output_places();  // the output folders of the tests before are elsewhere
    }
    ~scratch_dir() {
        forget_output_places();  // so that nothing holds the folder open (Windows)
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};

inline void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files in the working directory, sorted, without the input named `except`.
inline std::vector<std::string> files_here(const std::string& except = "") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name != except) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file in `folder`, by name, with its bytes; without the input named `except`.
inline std::map<std::string, std::string> files_to_map(const std::string& folder = ".",
                                                       const std::string& except = "") {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != except) files[name] = read_file(entry.path().string());
    }
    return files;
}

// --- HMP fixtures from named parts ------------------------------------------------------------

inline const std::string signature = "HMIMIDIP";
inline const std::string marker = std::string("\xFF\x2F\x00", 3);

// The 50 bytes up to the track data: signature, 40 header bytes, the track count at +48.
inline std::string song_header(uint16_t count, char filler = '\0') {
    std::string header = signature + std::string(40, filler);
    header += static_cast<char>(count & 0xFF);
    header += static_cast<char>(count >> 8);
    return header;
}

inline std::string track(const std::string& events) {
    return events + marker;
}

// A song of `count` tracks, each holding `events`.
inline std::string song(uint16_t count, const std::string& events = "\x80\x90\x3C\x40") {
    std::string bytes = song_header(count);
    for (uint16_t i = 0; i < count; ++i) bytes += track(events);
    return bytes;
}

// The report line of a song written.
inline std::string report(uint64_t position, uint64_t length) {
    return "Found hmp-song at position: " + std::to_string(position) +
           " length: " + std::to_string(length) + " Bytes\n";
}

// --- running the scan in-process ------------------------------------------------------------

// What one run of the scan gives: the report lines, the events, and the stream position after
// each search and each extraction, in order: for every signature its offset, the position just
// past it and where the next search begins; at the end NOT_FOUND and the end of the input.
struct scan_trace {
    std::string report;
    std::vector<scan_event> events;
    std::vector<uint64_t> positions;
};

// How the scan is given its input: the file itself, or its bytes through a pipe (a stream).
enum class feed { file, pipe };

// Runs the tool's own scan, `scan_songs`, collecting its events and printing its report lines.
// Through a pipe the songs are named after `path` all the same.
inline scan_trace run_fast_scan(const std::string& path, const scan_settings& settings,
                                size_t block_size = default_block_size, feed how = feed::file,
                                size_t lookback = default_stream_lookback) {
    scan_trace trace;
    forget_output_places();  // each scan is a run of its own, its output folder opened anew
    input_stream in;
    std::thread writer;
    if (how == feed::file) {
        if (open_input(in, path, block_size) != input_error::none) return trace;
    } else {
#ifdef _WIN32
        // A named pipe: what a pipe from another program is read as.
        static int pipes_made = 0;
        const std::string name = "\\\\.\\pipe\\quorvel-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++pipes_made);
        HANDLE server =
            CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                             1 << 16, 1 << 16, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) return trace;
        writer = std::thread([bytes = read_file(path), server] {
            ConnectNamedPipe(server, nullptr);  // or already connected
            for (size_t done = 0; done < bytes.size();) {
                DWORD n = 0;
                const DWORD want =
                    static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 16));
                if (!WriteFile(server, bytes.data() + done, want, &n, nullptr) || n == 0) break;
                done += n;
            }
            // Closing the server's end before the reader took the bytes would drop them.
            FlushFileBuffers(server);
            CloseHandle(server);
        });
        const input_error opened = open_input(in, name, block_size, lookback);
        if (opened != input_error::none) {
            // The writer waits for a reader: one that comes and goes lets it end.
            HANDLE reader =
                CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        }
#else
        int ends[2];
        if (::pipe(ends) != 0) return trace;
        writer = std::thread([bytes = read_file(path), fd = ends[1]] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        const input_error opened =
            open_input(in, "/proc/self/fd/" + std::to_string(ends[0]), block_size, lookback);
        ::close(ends[0]);
#endif
        EXPECT_FALSE(in.seekable);
        if (opened != input_error::none) {
            writer.join();
            return trace;
        }
    }
    testing::internal::CaptureStdout();
    scan_songs(in, path, settings, [&trace](const scan_event& event) {
        report_text(event);
        trace.events.push_back(event);
        if (event.kind == scan_event_kind::song_accepted ||
            event.kind == scan_event_kind::song_skipped) {
            trace.positions.insert(trace.positions.end(),
                                   {event.offset, event.offset + 8, event.resume_offset});
        }
    });
    trace.positions.push_back(static_cast<uint64_t>(NOT_FOUND));
    trace.positions.push_back(stream_tell(in));
    trace.report = testing::internal::GetCapturedStdout();
    close_input(in);
    if (writer.joinable()) writer.join();
    return trace;
}

// Every field of every event, one line each, for comparing two runs.
inline std::string event_lines(const std::vector<scan_event>& events) {
    std::string lines;
    for (const scan_event& e : events) {
        lines += std::to_string(static_cast<int>(e.kind)) + " at " + std::to_string(e.offset) +
                 " length " + std::to_string(e.length) + " number " +
                 std::to_string(e.song_number) + " tracks " + std::to_string(e.tracks) +
                 " markers " + std::to_string(e.markers_found) + " reason " +
                 std::to_string(static_cast<int>(e.reason)) + " resume " +
                 std::to_string(e.resume_offset) + " " + e.name + " [";
        for (const std::string& file : e.files) lines += file + " ";
        lines += "] " + e.note + " " + e.sha256 + "\n";
    }
    return lines;
}

// The same run of the literal model, for comparison.
inline scan_trace run_model_scan(const std::string& path, const scan_settings& settings) {
    scan_trace trace;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return trace;
    testing::internal::CaptureStdout();
    model_scan_songs(
        in, path, settings.min_size, settings.output_dir, settings.list_only,
        [&trace](uint64_t position, uint64_t after_search, uint64_t after_extract) {
            trace.positions.insert(trace.positions.end(), {position, after_search, after_extract});
        });
    trace.positions.push_back(static_cast<uint64_t>(NOT_FOUND));
    trace.positions.push_back(static_cast<uint64_t>(ftello(in)));
    std::fflush(stdout);
    trace.report = testing::internal::GetCapturedStdout();
    std::fclose(in);
    return trace;
}

// Every field of an event on one line, so that two runs compare event by event.
inline std::string describe_event(const scan_event& e) {
    static const char* kinds[] = {"accepted", "written", "skipped", "note"};
    std::string text = std::string(kinds[static_cast<int>(e.kind)]) + " " + format_name(e.format) +
                       " at " + std::to_string(e.offset) + " length " + std::to_string(e.length) +
                       " song " + std::to_string(e.song_number) + " tracks " +
                       std::to_string(e.tracks) + " markers " + std::to_string(e.markers_found) +
                       " reason " + std::to_string(static_cast<int>(e.reason)) + " resume " +
                       std::to_string(e.resume_offset) + " name " + e.name + " files";
    for (const std::string& file : e.files) text += " " + file;
    return text + " note " + e.note + " why " + e.why;
}

inline std::vector<std::string> describe_events(const std::vector<scan_event>& events) {
    std::vector<std::string> lines;
    for (const scan_event& e : events) lines.push_back(describe_event(e));
    return lines;
}

// Runs the parallel scan with `jobs` threads and the sizes in `geometry`.
inline scan_trace run_parallel_scan(const std::string& path, const scan_settings& settings,
                                    unsigned jobs, const parallel_geometry& geometry) {
    scan_trace trace;
    forget_output_places();  // each scan is a run of its own, its output folder opened anew
    input_stream in;
    if (open_input(in, path) != input_error::none) return trace;
    testing::internal::CaptureStdout();
    scan_parallel(
        in, path, settings, jobs,
        [&trace](const scan_event& event) {
            report_text(event);
            trace.events.push_back(event);
        },
        geometry);
    trace.report = testing::internal::GetCapturedStdout();
    close_input(in);
    return trace;
}
