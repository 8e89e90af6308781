#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "actions/sha256.h"
#include "cli/run_settings.h"
#include "scan/extract.h"
#include "test_support.h"

namespace {

// How input arguments split into folder and file name, and where `-o` puts the songs. A
// backslash and a drive prefix separate folders on Windows only; on POSIX they are ordinary
// characters of a name.
TEST(PathNames, SplitTheInputAndJoinTheOutputFolderAsTheSystemDoes) {
    const struct {
        const char* output_dir;
        const char* input;
        const char* posix;
        const char* windows;
    } cases[] = {
        {"out", "MUSIC.DAT", "out/MUSIC000.hmp", "out\\MUSIC000.hmp"},
        {"out", "sub\\MUSIC.DAT", "out/sub\\M000.hmp", "out\\MUSIC000.hmp"},
        {"out", "a/b\\MUSIC.DAT", "out/b\\MUS000.hmp", "out\\MUSIC000.hmp"},
        {"out", "C:X.RES", "out/C:X000.hmp", "out\\X000.hmp"},
        {"out", "C:\\GAME\\X.RES", "out/C:\\GA000.hmp", "out\\X000.hmp"},
        {"out\\", "X.RES", "out\\/X000.hmp", "out\\X000.hmp"},
        {"out/", "X.RES", "out/X000.hmp", "out/X000.hmp"},
        {"D:", "X.RES", "D:/X000.hmp", "D:X000.hmp"},
        {"D:\\", "..\\MUSIC.RES", "D:\\/000.hmp", "D:\\MUSIC000.hmp"},
    };
    for (const auto& c : cases) {
        scan_settings settings;
        settings.output_dir = c.output_dir;
#ifdef _WIN32
        const char* expected = c.windows;
#else
        const char* expected = c.posix;
#endif
        EXPECT_EQ(output_path(settings, c.input, 0), expected) << c.output_dir << " " << c.input;
    }
}

// Without -o the name is the argument's first five characters before its first '.', folders
// and drive included, on every system: `..\MUSIC.RES` gives 000.hmp, `C:\X.DAT` C:\X000.hmp.
TEST(PathNames, NamesWithoutAnOutputFolderKeepTheClassicRule) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"..\\MUSIC.RES", "000.hmp"},
        {"C:\\X.DAT", "C:\\X000.hmp"},
        {"sub\\MUSIC.DAT", "sub\\M000.hmp"},
        {"C:X.RES", "C:X000.hmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output_path(scan_settings{}, c.input, 0), c.expected) << c.input;
    }
}

// Files whose names need more than the classic 260 characters, and names beyond ASCII, are
// created, replaced, found again as the same file, and removed.
TEST(PlatformFiles, LongAndNonAsciiNamesWorkThroughTheLayer) {
    scratch_dir scratch;
    // The folder stays short enough for the test's own clean-up; the file's path does not.
    const std::string folder = "\xE9\x9F\xB3\xE6\xA5\xBD/" + std::string(100, 'd');  // 音楽/ddd...
    ASSERT_FALSE(create_folders(folder));
    const std::string name = folder + "/" + std::string(200, 'f') + ".hmp";
    ASSERT_GT(name.size(), 300u);
    const std::string temporary = name + ".part";
    os_file file = create_new_file(temporary, default_permissions());
    ASSERT_NE(file, no_file) << std::strerror(errno);
    EXPECT_EQ(create_new_file(temporary, default_permissions()), no_file);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(write_some(file, "song", 4), 4);
    ASSERT_TRUE(close_output_file(file));
    ASSERT_TRUE(replace_file(temporary, name)) << std::strerror(errno);

    input_file input;
    ASSERT_TRUE(open_input_file(name, input)) << std::strerror(errno);
    EXPECT_EQ(input.kind, input_kind::file);
    EXPECT_EQ(input.size, 4u);
    char bytes[8] = {};
    EXPECT_EQ(read_at(input.handle, bytes, sizeof bytes, 1), 3);
    EXPECT_EQ(std::string(bytes), "ong");
    EXPECT_EQ(read_at(input.handle, bytes, sizeof bytes, 4), 0);
    file_status status;
    ASSERT_TRUE(status_of(name, status));
    EXPECT_EQ(status.kind, file_kind::regular);
    EXPECT_TRUE(same_file(status.identity, input.identity));
    close_file(input.handle);

    EXPECT_TRUE(remove_file(name));
    EXPECT_FALSE(status_of(name, status));
    EXPECT_EQ(errno, ENOENT);
}

// The identity tells a second name of a file (a hard link) from a copy.
TEST(PlatformFiles, AHardLinkIsTheSameFileAndACopyIsNot) {
    scratch_dir scratch;
    write_file("input", "abc");
    std::filesystem::create_hard_link("input", "link");
    std::filesystem::copy_file("input", "copy");
    file_status input, link, copy;
    ASSERT_TRUE(status_of("input", input));
    ASSERT_TRUE(status_of("link", link));
    ASSERT_TRUE(status_of("copy", copy));
    EXPECT_TRUE(input.identity.known);
    EXPECT_TRUE(same_file(input.identity, link.identity));
    EXPECT_FALSE(same_file(input.identity, copy.identity));
    EXPECT_FALSE(same_file(file_identity{}, file_identity{}));  // unknown is never the same
}

// The digest of the system's library (OpenSSL's on POSIX, BCrypt on Windows) against the
// standard's own examples, the long one added in pieces.
TEST(Sha256, GivesTheStandardsDigests) {
    const struct {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        sha256_state state;
        sha256_begin(state);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        for (size_t done = 0; done < c.bytes.size(); done += 4096) {
            sha256_add(state, bytes + done, std::min<size_t>(4096, c.bytes.size() - done));
        }
        EXPECT_EQ(sha256_finish(state), c.digest) << c.bytes.size() << " bytes";
    }
}

}  // namespace
