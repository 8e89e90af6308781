#include "inputs/input_stream.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "scan/search.h"
#include "test_support.h"

namespace {

TEST(OpenInput, TellsFilesFromWhatCannotBeScanned) {
    scratch_dir scratch;
    write_file("file", "abc");
    std::filesystem::create_directory("folder");
    const struct {
        const char* path;
        input_error expected;
    } cases[] = {
        {"file", input_error::none},
        {"missing", input_error::cannot_open},
        {"folder", input_error::is_directory},
#ifdef _WIN32
        {"NUL", input_error::none},  // a device, read as a stream
#else
        {"/dev/null", input_error::none},  // a character device, read as a stream
#endif
    };
    for (const auto& c : cases) {
        input_stream in;
        EXPECT_EQ(open_input(in, c.path), c.expected) << c.path;
        close_input(in);
    }
}

TEST(InputStream, KeepsTheAnchoredSongBufferedAcrossRefills) {
    scratch_dir scratch;
    std::string input;
    for (int i = 0; i < 1000; ++i) input += static_cast<char>('a' + i % 26);
    write_file("file", input);
    input_stream in;
    ASSERT_EQ(open_input(in, "file", 64), input_error::none);  // keeps 32 bytes
    uint8_t bytes[20];
    stream_seek(in, 100);
    ASSERT_TRUE(stream_read(in, bytes, 1));  // buffers [100, 164)
    stream_anchor(in, 140);
    stream_seek(in, 160);
    ASSERT_TRUE(stream_read(in, bytes, 10));  // 24 anchored bytes fit in half a block: kept
    EXPECT_EQ(in.buffer_offset, 140u);
    EXPECT_EQ(in.anchor, 140u);
    stream_seek(in, 200);
    ASSERT_TRUE(stream_read(in, bytes, 10));  // 64 would not: let go, the refill reads more
    EXPECT_EQ(in.anchor, no_anchor);
    EXPECT_EQ(in.buffer_offset, 204u);
    EXPECT_EQ(std::string(bytes, bytes + 10), input.substr(200, 10));
    stream_seek(in, 990);
    EXPECT_FALSE(stream_read(in, bytes, 20));
    EXPECT_EQ(stream_tell(in), 1000u);
    close_input(in);
}

// The stream under test in ReadsLandAtTheirFileOffsetModulo64, for its refill hook.
const input_stream* watched = nullptr;
std::vector<std::string> misaligned;

void check_alignment(uint64_t read_up_to) {
    const auto address = reinterpret_cast<uintptr_t>(watched->buffer.get());
    // Every read fills the buffer from buffer_end on, at file offset buffer_offset + buffer_end:
    // both stay congruent modulo 64 when the buffer's address and file offset are.
    if (address % 64 != 0 || watched->buffer_offset % 64 != 0) {
        misaligned.push_back("buffer at offset " + std::to_string(watched->buffer_offset) +
                             ", read up to " + std::to_string(read_up_to));
    }
}

TEST(InputStream, ReadsLandAtTheirFileOffsetModulo64) {
    scratch_dir scratch;
    std::mt19937 random(7);
    std::string input(3 << 20, '\0');
    for (char& c : input) c = static_cast<char>(random());
    write_file("file", input);
    for (size_t block_size : {size_t{64} << 10, size_t{100000}, default_block_size}) {
        input_stream in;
        ASSERT_EQ(open_input(in, "file", block_size), input_error::none);
        watched = &in;
        misaligned.clear();
        stream_on_refill(in, check_alignment);
        std::vector<uint8_t> bytes(300000);
        for (int step = 0; step < 300; ++step) {
            const uint64_t offset = random() % input.size();
            const size_t n = random() % 3 == 0 ? random() % bytes.size() : random() % 100;
            stream_seek(in, offset);
            if (random() % 2 == 0) stream_anchor(in, offset - random() % 1000 % (offset + 1));
            const bool complete = stream_read(in, bytes.data(), n);
            ASSERT_EQ(complete, offset + n <= input.size());
            const size_t got = complete ? n : input.size() - offset;
            ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + got), input.substr(offset, got));
            stream_anchor(in, no_anchor);
        }
        // A whole scan, which anchors songs and searches across refills.
        stream_seek(in, 0);
        scan_settings settings;
        settings.list_only = true;
        scan_songs(in, "file", settings, [](const scan_event&) {});
        EXPECT_EQ(misaligned, std::vector<std::string>{}) << "block size " << block_size;
        watched = nullptr;
        close_input(in);
    }
}

TEST(InputStreamDeathTest, AReadErrorEndsTheRunNamingTheInput) {
    // A read error is never taken for the end of the input, so a scan cannot loop on it.
    scratch_dir scratch;
    write_file("file", "HMIMIDIP");
    std::filesystem::create_directory("folder");
    EXPECT_EXIT(
        {
            input_stream in;
            open_input(in, "file");
#ifdef _WIN32
            // Reads from a folder's handle fail.
            CloseHandle(reinterpret_cast<HANDLE>(in.fd));
            in.fd = reinterpret_cast<os_file>(CreateFileA("folder", GENERIC_READ, FILE_SHARE_READ,
                                                          nullptr, OPEN_EXISTING,
                                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
#else
            const int folder = ::open("folder", O_RDONLY | O_DIRECTORY);
            ::dup2(folder, static_cast<int>(in.fd));  // reads now fail with EISDIR
#endif
            stream_seek(in, 1);  // the next read is made from here
            search(in, "HMIMIDIP");
        },
#ifdef _WIN32
        testing::ExitedWithCode(1), "quorvel: file: read error: ");
#else
        testing::ExitedWithCode(1), "quorvel: file: read error: Is a directory");
#endif
}

}  // namespace
