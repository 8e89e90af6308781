#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {

input_stream open_file(const std::string& name) {
    input_stream in;
    EXPECT_EQ(open_input(in, name), input_error::none);
    return in;
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool write_all(output_file& out, const std::string& bytes) {
    return write_output(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(CreateOutput, WritesBesideTheNameAndRenamesOnlyWhenComplete) {
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("song.hmp", "old contents");
    ::chmod("song.hmp", 0640);
    input_stream in = open_file("input");
    output_file out;
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "new"));
    EXPECT_EQ(read_file("song.hmp"), "old contents");  // not yet replaced
    EXPECT_EQ(files_here().size(), 3u);                // input, song.hmp, the temporary
    ASSERT_TRUE(commit_output(out));
    EXPECT_EQ(read_file("song.hmp"), "new");
    EXPECT_EQ(files_here(), (std::vector<std::string>{"input", "song.hmp"}));
    struct stat st {};
    ::stat("song.hmp", &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions are kept
    close_input(in);
}

TEST(CreateOutput, DiscardLeavesNothingAndKeepsTheOldFile) {
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("song.hmp", "old");
    input_stream in = open_file("input");
    output_file out;
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "partial"));
    discard_output(out);
    EXPECT_EQ(files_here(), (std::vector<std::string>{"input", "song.hmp"}));
    EXPECT_EQ(read_file("song.hmp"), "old");
    close_input(in);
}

// A symlink planted at a song's name must not make the run write over its target: the link
// itself is replaced, and the song gets the usual permissions, not the target's.
TEST(CreateOutput, ReplacesASymlinkAsALinkAndNeverTouchesItsTarget) {
    scratch_dir scratch;
    write_file("input", "abc");
    std::filesystem::create_directory("elsewhere");
    write_file("elsewhere/real.hmp", "old");
    ::chmod("elsewhere/real.hmp", 04755);
    std::filesystem::create_symlink("elsewhere/real.hmp", "song.hmp");
    std::filesystem::create_symlink("nowhere", "dangling.hmp");
    input_stream in = open_file("input");
    for (const char* name : {"song.hmp", "dangling.hmp"}) {
        output_file out;
        ASSERT_EQ(create_output(out, name, in.identity), output_status::created) << name;
        EXPECT_TRUE(out.replaces) << name;
        ASSERT_TRUE(write_all(out, "new"));
        ASSERT_TRUE(commit_output(out));
        EXPECT_FALSE(std::filesystem::is_symlink(name)) << name;
        EXPECT_EQ(read_file(name), "new") << name;
        struct stat st {};
        ::stat(name, &st);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~current_umask()) << name;
    }
    EXPECT_EQ(read_file("elsewhere/real.hmp"), "old");
    close_input(in);
}

TEST(CreateOutput, AReplacedFileNeverKeepsSetuidOrSetgid) {
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("song.hmp", "old");
    ::chmod("song.hmp", 06754);
    input_stream in = open_file("input");
    output_file out;
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "new"));
    ASSERT_TRUE(commit_output(out));
    struct stat st {};
    ::stat("song.hmp", &st);
    EXPECT_EQ(st.st_mode & 07777, 0754u);
    close_input(in);
}

TEST(CreateOutput, KeepsExistingNamesWhenAskedAndRefusesWhatIsNoFile) {
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("old.hmp", "old");
    std::filesystem::create_symlink("old.hmp", "link.hmp");
    std::filesystem::create_directory("folder.hmp");
    ASSERT_EQ(::mkfifo("fifo.hmp", 0644), 0);
    input_stream in = open_file("input");
    const struct {
        const char* name;
        existing_name existing;
        output_status expected;
    } cases[] = {
        {"old.hmp", existing_name::keep, output_status::exists},
        {"link.hmp", existing_name::keep, output_status::exists},
        {"new.hmp", existing_name::keep, output_status::created},
        // A FIFO is never opened (which could block) nor replaced, kept or not.
        {"fifo.hmp", existing_name::replace, output_status::not_a_file},
        {"fifo.hmp", existing_name::keep, output_status::not_a_file},
        {"folder.hmp", existing_name::keep, output_status::cannot_create},
    };
    for (const auto& c : cases) {
        output_file out;
        EXPECT_EQ(create_output(out, c.name, in.identity, c.existing), c.expected) << c.name;
    }
    EXPECT_EQ(read_file("old.hmp"), "old");
    EXPECT_TRUE(std::filesystem::is_fifo("fifo.hmp"));
    close_input(in);
}

TEST(CreateOutput, RefusesEveryNameOfTheInput) {
    scratch_dir scratch;
    write_file("input", "abc");
    std::filesystem::create_hard_link("input", "hard.hmp");
    std::filesystem::create_symlink("input", "soft.hmp");
    std::filesystem::create_directory("folder.hmp");
    input_stream in = open_file("input");
    const struct {
        const char* name;
        output_status expected;
    } cases[] = {
        {"input", output_status::is_input},
        {"./input", output_status::is_input},
        {"hard.hmp", output_status::is_input},
        {"soft.hmp", output_status::is_input},
        {"folder.hmp", output_status::cannot_create},
        {"no/such/folder.hmp", output_status::cannot_create},
    };
    for (const auto& c : cases) {
        output_file out;
        EXPECT_EQ(create_output(out, c.name, in.identity), c.expected) << c.name;
    }
    EXPECT_EQ(read_file("input"), "abc");
    close_input(in);
}

}  // namespace
