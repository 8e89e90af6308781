#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "actions/output_folder.h"
#include "actions/sha256.h"
#include "inputs/inputs.h"
#include "scan/extract.h"
#include "settings/run_settings.h"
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

// A place's folders, from an output folder made with its parents, down a path of plain parts.
TEST(PlaceFolders, MakesTheRootWithItsParentsAndEachFolderBelowIt) {
    scratch_dir scratch;
    const place_folders_result made = create_place_folders("top/out", "GAMES/x/MUSIC.DAT");
    ASSERT_FALSE(made.error) << made.error.message() << " " << made.path;
    EXPECT_TRUE(std::filesystem::is_directory("top/out/GAMES/x/MUSIC.DAT"));
    // Empty and `.` parts name no folder; a `..` part is refused before anything is made.
    EXPECT_FALSE(create_place_folders("out", "./GAMES//y/.").error);
    EXPECT_TRUE(std::filesystem::is_directory("out/GAMES/y"));
    const place_folders_result up = create_place_folders("out", "GAMES/../../z");
    EXPECT_EQ(up.error, std::errc::invalid_argument);
    EXPECT_EQ(up.path, join_path(join_path("out", "GAMES"), ".."));
    EXPECT_FALSE(std::filesystem::exists("z"));
}

// A held place's files are made, moved and removed (also as an interrupt removes them) in the
// folder opened, whatever its name leads to since.
TEST(PlaceFolders, FilesAreMadeInTheFolderHeldOpen) {
    scratch_dir scratch;
    held_folder root;
    bool made = false;
    ASSERT_FALSE(open_output_root("out", root, made));
    EXPECT_TRUE(made);
    held_folder place;
    ASSERT_FALSE(open_place_folders(root, "GAMES/x", place).error);
    EXPECT_EQ(place.path, join_path(join_path("out", "GAMES"), "x"));
#ifndef _WIN32  // a held folder cannot be renamed there
    std::filesystem::rename("out/GAMES", "out/moved");
    std::filesystem::create_directories("out/GAMES/x");
#endif
    const os_file file = create_new_file_in(place, "a.part", default_permissions());
    ASSERT_NE(file, no_file) << std::strerror(errno);
    ASSERT_TRUE(close_output_file(file));
    if (!move_to_free_name_in(place, "a.part", "a.hmp")) {
        ASSERT_EQ(errno, ENOTSUP);  // a file system that cannot refuse to replace
        ASSERT_TRUE(replace_file_in(place, "a.part", "a.hmp"));
    }
    file_status status;
    ASSERT_TRUE(link_status_in(place, "a.hmp", status));
    EXPECT_EQ(status.kind, file_kind::regular);
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_empty("out/GAMES/x"));
    EXPECT_TRUE(std::filesystem::exists("out/moved/x/a.hmp"));
#endif
    const std::string path = join_path(place.path, "a.hmp");
    EXPECT_EQ(remove_file_at_interrupt_in(place.handle, path.c_str(), "a.hmp"), removal::removed);
    EXPECT_EQ(remove_file_at_interrupt_in(place.handle, path.c_str(), "a.hmp"), removal::absent);
    close_folder(place);
    close_folder(root);
}

// A tree there before is entered as it stands, its files kept, as often as asked.
TEST(PlaceFolders, EntersAnExistingTree) {
    scratch_dir scratch;
    std::filesystem::create_directories("out/GAMES/x");
    write_file("out/GAMES/x/old.hmp", "old");
    for (int round = 0; round < 2; ++round) {
        const place_folders_result made = create_place_folders("out", "GAMES/x");
        EXPECT_FALSE(made.error) << made.error.message() << " " << made.path;
    }
    EXPECT_EQ(read_file("out/GAMES/x/old.hmp"), "old");
}

// A file where a folder of the place should be, at the root or below it, is named and refused.
TEST(PlaceFolders, RefusesAFileInTheWay) {
    const struct {
        const char* file;
        const char* refused;  // the folder named, `/` between its parts
    } cases[] = {
        {"out", "out"},
        {"out/GAMES", "out/GAMES"},
        {"out/GAMES/x", "out/GAMES/x"},
    };
    for (const auto& c : cases) {
        scratch_dir scratch;
        const std::filesystem::path file = c.file;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        write_file(c.file, "not a folder");
        const place_folders_result made = create_place_folders("out", "GAMES/x/MUSIC.DAT");
        EXPECT_EQ(made.error, std::errc::not_a_directory) << c.file;
        EXPECT_EQ(std::filesystem::path(made.path), std::filesystem::path(c.refused)) << c.file;
        EXPECT_EQ(read_file(c.file), "not a folder") << c.file;
    }
}

// A link planted at any depth inside the output folder is refused, named, and nothing is made
// through it: not in the folder it leads to, nor where a dangling one points.
TEST(PlaceFolders, RefusesALinkInsideTheOutputFolderAtEveryDepth) {
#ifdef _WIN32
    GTEST_SKIP() << "links to folders need a privilege on Windows and wine makes none; a reparse "
                    "point is refused by the attributes seen once each folder is made";
#else
    const char* const depths[] = {"out/GAMES", "out/GAMES/x", "out/GAMES/x/MUSIC.DAT"};
    for (const char* link : depths) {
        for (const bool dangling : {false, true}) {
            scratch_dir scratch;
            const std::filesystem::path at = link;
            std::filesystem::create_directories(at.parent_path());
            std::filesystem::create_directory("elsewhere");
            const std::filesystem::path target =
                scratch.path / (dangling ? "nowhere" : "elsewhere");
            std::filesystem::create_directory_symlink(target, at);
            const place_folders_result made = create_place_folders("out", "GAMES/x/MUSIC.DAT");
            EXPECT_EQ(made.error, std::errc::too_many_symbolic_link_levels) << link;
            EXPECT_EQ(made.path, link);
            EXPECT_TRUE(std::filesystem::is_empty("elsewhere")) << link;
            EXPECT_FALSE(std::filesystem::exists("nowhere")) << link;
            EXPECT_TRUE(std::filesystem::is_symlink(at)) << link;
        }
    }
#endif
}

// The output folder itself is the user's own: a link there, or above it, is followed.
TEST(PlaceFolders, FollowsALinkThatIsTheOutputFolderItself) {
#ifdef _WIN32
    GTEST_SKIP() << "links to folders need a privilege on Windows and wine makes none";
#else
    scratch_dir scratch;
    std::filesystem::create_directory("real");
    std::filesystem::create_directory_symlink("real", "out");
    std::filesystem::create_directory_symlink("real", "above");
    EXPECT_FALSE(create_place_folders("out", "GAMES/x").error);
    EXPECT_TRUE(std::filesystem::is_directory("real/GAMES/x"));
    EXPECT_FALSE(create_place_folders("above/deeper", "GAMES").error);
    EXPECT_TRUE(std::filesystem::is_directory("real/deeper/GAMES"));
#endif
}

#if defined(__linux__)
// A folder the user may write in and enter but not list (a drop box) is entered, as by a path.
TEST(PlaceFolders, EntersAFolderThatCannotBeListed) {
    scratch_dir scratch;
    std::filesystem::create_directories("out/drop");
    std::filesystem::permissions("out/drop", std::filesystem::perms(0333));
    const place_folders_result made = create_place_folders("out", "drop/x");
    std::filesystem::permissions("out/drop", std::filesystem::perms(0755));
    EXPECT_FALSE(made.error) << made.error.message() << " " << made.path;
    EXPECT_TRUE(std::filesystem::is_directory("out/drop/x"));
}
#endif

// Each input's place comes in its two parts too: the output folder and the folders below it,
// which alone are made without following links.
TEST(OutputPlace, EachInputGivesItsPlaceBelowTheOutputFolder) {
    scratch_dir scratch;
    std::filesystem::create_directories("GAMES/x");
    write_file("GAMES/x/MUSIC.DAT", "");
    write_file("A.RES", "");
    run_plan plan;
    plan.recursive = true;
    plan.operands = {"GAMES", "./A.RES"};
    const input_collection found = collect_inputs(plan, "out");
    ASSERT_EQ(found.inputs.size(), 2u);
    EXPECT_EQ(found.inputs[0].place_below, join_path(join_path("GAMES", "x"), "MUSIC.DAT"));
    EXPECT_EQ(found.inputs[1].place_below, "A.RES");
    for (const input_entry& input : found.inputs) {
        EXPECT_EQ(input.place, join_path("out", input.place_below)) << input.path;
    }
}

// Making the same places from several threads at once: each is made, none is refused, and
// each is told as made in this run to every thread, also to one that found it made by another
// (else each song after would look at its name before writing). Windows tells no folder as
// made (see place_folders_result).
TEST(OutputPlace, MakesPlacesFromSeveralThreadsAtOnce) {
    scratch_dir scratch;
    std::vector<std::thread> writers;
    writers.reserve(4);
    for (int thread = 0; thread < 4; ++thread) {
        writers.emplace_back([thread] {
            for (int song = 0; song < 50; ++song) {
                scan_failure failure;
                bool made = false;
                EXPECT_TRUE(make_output_place(
                    "threads-out", join_path("GAMES", std::to_string((thread + song) % 8)), failure,
                    &made));
#ifndef _WIN32
                EXPECT_TRUE(made);
#endif
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (int place = 0; place < 8; ++place) {
        EXPECT_TRUE(std::filesystem::is_directory("threads-out/GAMES/" + std::to_string(place)));
    }
}

TEST(OutputPlaceDeathTest, ALinkInsideTheOutputFolderEndsTheRunNamingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "links to folders need a privilege on Windows and wine makes none";
#else
    scratch_dir scratch;
    std::filesystem::create_directories("out");
    std::filesystem::create_directory("elsewhere");
    std::filesystem::create_directory_symlink(scratch.path / "elsewhere", "out/GAMES");
    const auto make_or_fail = [](const std::string& root, const std::string& below) {
        scan_failure failure;
        if (!make_output_place(root, below, failure)) fail_on(failure, true);
    };
    EXPECT_EXIT(make_or_fail("out", "GAMES/x/MUSIC.DAT"), ::testing::ExitedWithCode(1),
                "^quorvel: out/GAMES: a symbolic link inside the output folder; not followed\n$");
    EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
    write_file("file", "");
    EXPECT_EXIT(make_or_fail("file", "GAMES"), ::testing::ExitedWithCode(1),
                "^quorvel: file: cannot create the output folder: Not a directory\n$");
#endif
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
