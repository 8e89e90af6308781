#include "actions/output_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "actions/output_folder.h"
#include "test_support.h"

namespace {

// Uses EXPECT because the function returns a value, so a failed open still hands back a stream.
// The caller closes it with close_input.
input_stream open_file(const std::string& name) {
    input_stream in;
    EXPECT_EQ(open_input(in, name), input_error::none);
    return in;
}

#ifndef _WIN32
// The mask can only be read by setting it, so it is 0 for a moment and then put back. Do not call
// this while another thread creates files, which would then get permissions the mask should have
// removed.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
#endif

bool write_all(output_file& out, const std::string& bytes) {
    return write_output(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(CreateOutput, WritesBesideTheNameAndRenamesOnlyWhenComplete) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no permission bits: a read-only song is tested below";
#else
    scratch_dir scratch;
    write_file("input", "abc");
    // Given mode 0640 below, which differs from the 0644 a new file gets under the common umask
    // 022, so permissions that are kept can be told from default ones.
    write_file("song.hmp", "old contents");
    ::chmod("song.hmp", 0640);
    input_stream in = open_file("input");
    output_file out;
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "new"));
    EXPECT_EQ(read_file("song.hmp"), "old contents");  // not yet replaced
    // The temporary lies in the song's own folder, which keeps the rename within one file system,
    // where it replaces the old name in a single step.
    EXPECT_EQ(files_here().size(), 3u);                // input, song.hmp, the temporary
    ASSERT_TRUE(commit_output(out));
    EXPECT_EQ(read_file("song.hmp"), "new");
    EXPECT_EQ(files_here(), (std::vector<std::string>{"input", "song.hmp"}));
    struct stat st {};
    ::stat("song.hmp", &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions are kept
    close_input(in);
#endif
}

TEST(CreateOutput, DiscardLeavesNothingAndKeepsTheOldFile) {
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("song.hmp", "old");
    input_stream in = open_file("input");
    output_file out;
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "partial"));
    // The bytes written so far went to the temporary alone, so dropping it is enough to leave the
    // old song as it was.
    discard_output(out);
    EXPECT_EQ(files_here(), (std::vector<std::string>{"input", "song.hmp"}));
    EXPECT_EQ(read_file("song.hmp"), "old");
    close_input(in);
}

// A symlink planted at a song's name must not make the run write over its target: the link
// itself is replaced, and the song gets the usual permissions, not the target's.
TEST(CreateOutput, ReplacesASymlinkAsALinkAndNeverTouchesItsTarget) {
#ifdef _WIN32
    GTEST_SKIP() << "symlinks to files need a privilege on Windows and wine makes none; a reparse "
                    "point at a song's name is replaced as a link by the same code";
#else
    scratch_dir scratch;
    write_file("input", "abc");
    std::filesystem::create_directory("elsewhere");
    // The setuid bit and 0755 set below would show up in the final check if the target's
    // permissions were copied to the new song.
    write_file("elsewhere/real.hmp", "old");
    ::chmod("elsewhere/real.hmp", 04755);
    std::filesystem::create_symlink("elsewhere/real.hmp", "song.hmp");
    // A link to nothing: a check that follows links would call this name free, and writing through
    // it would create "nowhere".
    std::filesystem::create_symlink("nowhere", "dangling.hmp");
    input_stream in = open_file("input");
    for (const char* name : {"song.hmp", "dangling.hmp"}) {
        output_file out;
        ASSERT_EQ(create_output(out, name, in.identity), output_status::created) << name;
        // The name itself is taken by the link, so this is a replacement even where the link has
        // no target.
        EXPECT_TRUE(out.replaces) << name;
        ASSERT_TRUE(write_all(out, "new"));
        ASSERT_TRUE(commit_output(out));
        EXPECT_FALSE(std::filesystem::is_symlink(name)) << name;
        EXPECT_EQ(read_file(name), "new") << name;
        struct stat st {};
        ::stat(name, &st);
        // The mask 07777 takes in the setuid, setgid and sticky bits. With umask 022 the expected
        // mode is 0644.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~current_umask()) << name;
    }
    EXPECT_EQ(read_file("elsewhere/real.hmp"), "old");
    close_input(in);
#endif
}

TEST(CreateOutput, AReplacedFileNeverKeepsSetuidOrSetgid) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no setuid or setgid bits";
#else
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
    // 06754 is setuid (04000) and setgid (02000) on top of 0754. The two are dropped, as new
    // contents must not run with the old file's rights, and the rest is kept.
    EXPECT_EQ(st.st_mode & 07777, 0754u);
    close_input(in);
#endif
}

TEST(CreateOutput, KeepsExistingNamesWhenAskedAndRefusesWhatIsNoFile) {
#ifdef _WIN32
    GTEST_SKIP()
        << "no FIFOs on Windows, and symlinks need a privilege; -n is run by the shell suites";
#else
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("old.hmp", "old");
    std::filesystem::create_symlink("old.hmp", "link.hmp");
    std::filesystem::create_directory("folder.hmp");
    ASSERT_EQ(::mkfifo("fifo.hmp", 0644), 0);
    input_stream in = open_file("input");
    // With `keep`, a link counts as an existing name whatever it points to, while a folder is
    // reported as cannot_create rather than exists.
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
        // The output for new.hmp is neither committed nor discarded; leaving the scope ends it.
        EXPECT_EQ(create_output(out, c.name, in.identity, c.existing), c.expected) << c.name;
    }
    EXPECT_EQ(read_file("old.hmp"), "old");
    EXPECT_TRUE(std::filesystem::is_fifo("fifo.hmp"));
    close_input(in);
#endif
}

// In a folder made in this run no name is looked at before writing: whatever took the name
// while the song was written is judged when it is placed, as it would have been before.
TEST(CreateOutput, ANameInAFolderMadeThisRunIsJudgedWhenPlaced) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows never takes this path: its folders are not told as made";
#else
    scratch_dir scratch;
    write_file("input", "abc");
    input_stream in = open_file("input");
    // What takes the song's name between writing and placing. The value also numbers the file, so
    // `file` works on "song1.hmp" and no two rows share a name.
    enum class taken { nothing, file, link, folder, fifo, input };
    const struct {
        taken by;
        // Whether place_output succeeds. `replaces` is whether it then reports having replaced
        // something, which stays false when the name is refused.
        bool placed;
        bool replaces;
    } cases[] = {
        {taken::nothing, true, false}, {taken::file, true, true},   {taken::link, true, true},
        {taken::folder, false, false}, {taken::fifo, false, false}, {taken::input, false, false},
    };
    for (const auto& c : cases) {
        const std::string name = "song" + std::to_string(static_cast<int>(c.by)) + ".hmp";
        output_file out;
        // The name is still free here in every row, so `created` says nothing yet about how the
        // row ends.
        ASSERT_EQ(create_output(out, name, in.identity, existing_name::replace, nullptr,
                                output_folder_state::made_this_run),
                  output_status::created);
        ASSERT_TRUE(write_all(out, "new"));
        // Finishing apart from placing leaves a gap in which the switch below can take the name,
        // as another process might.
        ASSERT_TRUE(finish_output(out));
        switch (c.by) {
            case taken::nothing:
                break;
            case taken::file:
                write_file(name, "theirs");
                ::chmod(name.c_str(), 0604);
                break;
            case taken::link:
                // The target does not exist, so if placing the song followed the link, a file
                // "elsewhere" would appear; the check after the loop looks for it.
                std::filesystem::create_symlink("elsewhere", name);
                break;
            case taken::folder:
                std::filesystem::create_directory(name);
                break;
            case taken::fifo:
                ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
                break;
            case taken::input:
                // A second name for the input's own file. Only its identity gives it away, since
                // the name is new.
                std::filesystem::create_hard_link("input", name);
                break;
        }
        EXPECT_EQ(place_output(out), c.placed) << name;
        EXPECT_EQ(out.replaces, c.replaces) << name;
        if (c.placed) {
            // symlink_status looks at the name itself, so a link left in place fails here even if
            // it leads to a regular file.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
            EXPECT_EQ(read_file(name), "new") << name;
        }
        if (c.by == taken::file) {
            struct stat st {};
            ::stat(name.c_str(), &st);
            EXPECT_EQ(st.st_mode & 0777, 0604u);  // the replaced file's permissions are kept
        }
    }
    EXPECT_FALSE(std::filesystem::exists("elsewhere"));  // a link is replaced, never followed
    EXPECT_EQ(read_file("input"), "abc");
    // By now each output has been placed or refused and then destroyed, so the refused rows are
    // checked for leftovers as well.
    for (const std::string& file : files_here()) {
        EXPECT_EQ(file.find(".part"), std::string::npos) << file;  // no temporary left
    }
    close_input(in);
#endif
}

// A finished song moved to its name before its turn is removed again unless it is told; it is
// moved only to a name that was free when it was created and still is, and only an ASCII one.
TEST(CreateOutput, AFilePlacedAheadOfItsTurnStaysOnlyIfTold) {
    scratch_dir scratch;
    write_file("input", "abc");
    input_stream in = open_file("input");
    const auto finished = [&](output_file& out, const std::string& name) {
        ASSERT_EQ(create_output(out, name, in.identity), output_status::created);
        ASSERT_TRUE(write_all(out, "new"));
        ASSERT_TRUE(finish_output(out));
    };
    {
        output_file told;
        finished(told, "told.hmp");
        place_output_ahead(told);
        EXPECT_EQ(files_here("input"), (std::vector<std::string>{"told.hmp"}));
        EXPECT_TRUE(place_output(told));
        output_file dropped;
        finished(dropped, "dropped.hmp");
        place_output_ahead(dropped);
        EXPECT_EQ(read_file("dropped.hmp"), "new");
        discard_output(dropped);
        output_file never_told;
        finished(never_told, "never told.hmp");
        place_output_ahead(never_told);
        EXPECT_EQ(read_file("never told.hmp"), "new");
    }
    EXPECT_EQ(files_here("input"), (std::vector<std::string>{"told.hmp"}));
    EXPECT_EQ(read_file("told.hmp"), "new");
    {
        output_file taken_since;  // another program took the name meanwhile
        finished(taken_since, "taken.hmp");
        write_file("taken.hmp", "theirs");
        place_output_ahead(taken_since);
        write_file("old.hmp", "old");  // replaced only in its turn
        output_file replacing;
        finished(replacing, "old.hmp");
        place_output_ahead(replacing);
        EXPECT_EQ(read_file("old.hmp"), "old");
        EXPECT_TRUE(place_output(replacing));
        EXPECT_EQ(read_file("old.hmp"), "new");
#ifndef _WIN32                 // the tests' helpers name files in the ANSI code page there
        output_file accented;  // a name that may meet another in a case the run cannot tell
        finished(accented, "caf\xc3\xa9.hmp");
        place_output_ahead(accented);
        EXPECT_FALSE(std::filesystem::exists("caf\xc3\xa9.hmp"));
        EXPECT_TRUE(place_output(accented));
        EXPECT_EQ(read_file("caf\xc3\xa9.hmp"), "new");
#endif
    }
    EXPECT_EQ(read_file("taken.hmp"), "theirs");
    std::vector<std::string> left = {"old.hmp", "taken.hmp", "told.hmp"};
#ifndef _WIN32
    left.insert(left.begin(), "caf\xc3\xa9.hmp");
#endif
    EXPECT_EQ(files_here("input"), left);
    close_input(in);
}

TEST(CreateOutput, RefusesEveryNameOfTheInput) {
    scratch_dir scratch;
    write_file("input", "abc");
    // The input is recognised by its identity, not by its name: a hard link, a symlink and
    // "./input" all lead to the same file. Elsewhere a symlink is simply replaced, but one that
    // leads to the input is refused.
    std::filesystem::create_hard_link("input", "hard.hmp");
#ifdef _WIN32
    // The overload with an error code does not throw; a value set here makes the loop skip the
    // soft.hmp row.
    std::error_code no_symlinks;  // Windows without the privilege, or wine: that row is left out
    std::filesystem::create_symlink("input", "soft.hmp", no_symlinks);
#else
    std::filesystem::create_symlink("input", "soft.hmp");
#endif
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
#ifdef _WIN32
        if (no_symlinks && std::string(c.name) == "soft.hmp") continue;
#endif
        output_file out;
        EXPECT_EQ(create_output(out, c.name, in.identity), c.expected) << c.name;
    }
    EXPECT_EQ(read_file("input"), "abc");
    close_input(in);
}

// A read-only song: POSIX replaces it like any file (the folder's permissions decide) and keeps
// its permissions; Windows refuses to replace a read-only file, and the old one stays whole.
TEST(CreateOutput, AReadOnlySongIsReplacedOnPosixAndKeptOnWindows) {
    scratch_dir scratch;
    write_file("input", "abc");
    write_file("song.hmp", "old");
    // Read permission for owner, group and others is 0400 + 0040 + 0004 = 0444, the mode expected
    // after the replacement on POSIX.
    std::filesystem::permissions("song.hmp", std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
    input_stream in = open_file("input");
    output_file out;
#ifdef _WIN32
    // Refused before anything is written, so no song is produced only to fail at the end.
    EXPECT_EQ(create_output(out, "song.hmp", in.identity), output_status::read_only);
    EXPECT_EQ(read_file("song.hmp"), "old");
    // Should it turn read-only while its song is written, the replacement fails.
    std::filesystem::permissions("song.hmp", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "new"));
    std::filesystem::permissions("song.hmp", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_FALSE(commit_output(out));
    // The failed commit has to leave the cause in errno, where its caller can read it.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(read_file("song.hmp"), "old");
#else
    ASSERT_EQ(create_output(out, "song.hmp", in.identity), output_status::created);
    ASSERT_TRUE(write_all(out, "new"));
    EXPECT_TRUE(commit_output(out));
    EXPECT_EQ(read_file("song.hmp"), "new");
    struct stat st {};
    ::stat("song.hmp", &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
#endif
    // Holds on both paths: a commit that fails must remove its temporary just as one that succeeds
    // does.
    EXPECT_EQ(files_here(), (std::vector<std::string>{"input", "song.hmp"}));
    // Writable again, or Windows would not let the scratch folder be removed.
    std::filesystem::permissions("song.hmp", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    close_input(in);
}

// Each thread handles 200 songs: 20 go to the shared name, 60 are discarded and 120 are committed
// under names of their own, so 8 * 120 + 2 = 962 files must remain.
TEST(CreateOutput, ThreadsCreateCommitAndDiscardAtOnceWithNoFileLostOrLeft) {
    scratch_dir scratch;
    write_file("input", "abc");
    input_stream in = open_file("input");
    constexpr int threads = 8;
    constexpr int songs = 200;
    std::vector<std::thread> writers;
    writers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &in] {
            for (int i = 0; i < songs; ++i) {
                // Every thread also replaces one shared name, over and over.
                const bool shared = i % 10 == 0;
                const std::string name =
                    shared ? "shared.hmp" : "t" + std::to_string(t) + "-" + std::to_string(i);
                const std::string bytes = name + " from " + std::to_string(t);
                output_file out;
                // A failed ASSERT returns from this lambda only: that thread stops early, and the
                // join below still works.
                ASSERT_EQ(create_output(out, name, in.identity), output_status::created) << name;
                ASSERT_TRUE(write_all(out, bytes));
                // The shared name is committed whatever its number: 30 is shared and kept although
                // 3 divides it, 33 is discarded, 34 is committed.
                if (shared || i % 3 != 0) {
                    ASSERT_TRUE(commit_output(out)) << name;
                } else {
                    discard_output(out);
                }
            }
        });
    }
    // The files are read only after the writers have finished, so nothing below can meet a song
    // that is still pending.
    for (std::thread& writer : writers) writer.join();

    std::vector<std::string> wanted{"input", "shared.hmp"};
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < songs; ++i) {
            const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
            // Must mirror the choice made in the writers: shared and discarded numbers leave no
            // file under the thread's own name.
            if (i % 10 == 0 || i % 3 == 0) continue;
            wanted.push_back(name);
            EXPECT_EQ(read_file(name), name + " from " + std::to_string(t));
        }
    }
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(files_here(), wanted);
    const std::string shared = read_file("shared.hmp");
    EXPECT_EQ(shared.substr(0, 16), "shared.hmp from ") << "one writer's whole file: " << shared;
    // "shared.hmp from " is 16 characters and the thread's number is one digit, which holds for up
    // to ten threads. A longer or mixed file would mean that two writers had met in one temporary.
    EXPECT_EQ(shared.size(), 17u);
    close_input(in);
}

TEST(CreateOutput, HoldsAFixedNumberOfPendingOutputsAndFreesThem) {
    scratch_dir scratch;
    write_file("input", "abc");
    input_stream in = open_file("input");
    // Held by pointer so that an output stays at its address while the vector grows.
    std::vector<std::unique_ptr<output_file>> outs;
    for (int i = 0; i < max_pending_outputs; ++i) {
        outs.push_back(std::make_unique<output_file>());
        ASSERT_EQ(create_output(*outs.back(), "song" + std::to_string(i), in.identity),
                  output_status::created);
    }
    output_file one_more;
    // One above the limit fails with EMFILE, as running out of file descriptors does, and must not
    // leave an empty temporary behind.
    EXPECT_EQ(create_output(one_more, "one-more", in.identity), output_status::cannot_create);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(files_here().size(), 1u + max_pending_outputs);  // nothing of one-more
    // One place is freed by a discard and one by a commit, so exactly the two creations below fit
    // again. The indexes need max_pending_outputs to be at least 8.
    discard_output(*outs[5]);
    ASSERT_TRUE(commit_output(*outs[7]));
    output_file two_more[2];
    EXPECT_EQ(create_output(two_more[0], "two-more", in.identity), output_status::created);
    EXPECT_EQ(create_output(two_more[1], "three-more", in.identity), output_status::created);
    // Destroying an output that is still pending removes its temporary. Only song7, committed
    // above, remains of this group.
    outs.clear();
    discard_output(two_more[0]);
    discard_output(two_more[1]);
    EXPECT_EQ(files_here(), (std::vector<std::string>{"input", "song7"}));
    close_input(in);
}

// A child process with several threads, each holding a temporary it is writing, ends by a
// signal or by exit: the cleanup removes every temporary, and the child ends as it should.
TEST(OutputCleanup, RemovesTheTemporariesOfEveryThread) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and fork: Windows' Ctrl-C is another mechanism, untestable "
                    "under wine's console";
#else
    const struct {
        const char* what;
        int signal_number;  // 0: exit(1)
    } endings[] = {
        {"SIGTERM", SIGTERM},
        {"SIGQUIT, which dumps core by default", SIGQUIT},
        {"SIGUSR2", SIGUSR2},
        {"exit(1)", 0},
    };
    for (const auto& ending : endings) {
        scratch_dir scratch;
        write_file("input", "abc");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            install_output_cleanup();
            input_stream in;
            if (open_input(in, "input") != input_error::none) ::_exit(99);
            std::atomic<int> created{0};
            // Half the songs are being written, half are finished and moved to their names
            // ahead of their turn: neither kind was told.
            for (int t = 0; t < 8; ++t) {
                std::thread([t, &in, &created] {
                    output_file out;
                    if (create_output(out, "song" + std::to_string(t), in.identity) !=
                        output_status::created) {
                        ::_exit(98);
                    }
                    if (t % 2 == 1) {
                        if (!finish_output(out)) ::_exit(96);
                        place_output_ahead(out);
                        if (!out.placed_ahead) ::_exit(95);
                    }
                    ++created;
                    for (;;) ::pause();
                }).detach();
            }
            while (created.load() < 8) std::this_thread::yield();
            if (ending.signal_number == 0) std::exit(1);
            ::raise(ending.signal_number);
            ::_exit(97);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (ending.signal_number == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ending.what << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal_number)
                << ending.what << " " << status;
        }
        EXPECT_EQ(files_here(), std::vector<std::string>{"input"}) << ending.what;
    }
#endif
}

// The files of a place are made in the folder that was opened for it: the place's folder (or
// one above it) renamed, and a link to elsewhere put at its name, redirect no song, whether
// the song's name was looked at before writing or only when placed.
TEST(OutputPlace, SongsGoOnIntoTheFolderOpenedWhateverIsSwappedInAtItsName) {
#ifdef _WIN32
    GTEST_SKIP() << "a held folder cannot be renamed on Windows: tested in windows.sh";
#else
    scratch_dir scratch;
    write_file("input", "abc");
    input_stream in = open_file("input");
    std::filesystem::create_directory("elsewhere");
    const struct {
        const char* moved;  // what is renamed: the place's folder or one above it
        output_folder_state state;
        const char* landed;
    } cases[] = {
        {"out/GAMES/x", output_folder_state::any, "out/GAMES/x-moved/song.hmp"},
        {"out/GAMES", output_folder_state::made_this_run, "out/GAMES-moved/x/song.hmp"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all("out");
        forget_output_places();
        scan_failure failure;
        ASSERT_TRUE(make_output_place("out", "GAMES/x", failure));
        const std::string moved = std::string(c.moved) + "-moved";
        std::filesystem::rename(c.moved, moved);
        std::filesystem::create_directory_symlink(std::filesystem::absolute("elsewhere"), c.moved);
        ASSERT_TRUE(make_output_place("out", "GAMES/x", failure));  // held: nothing looked at
        output_file out;
        ASSERT_EQ(create_output(out, "out/GAMES/x/song.hmp", in.identity, existing_name::replace,
                                nullptr, c.state),
                  output_status::created)
            << c.moved;
        ASSERT_TRUE(write_all(out, "new"));
        ASSERT_TRUE(commit_output(out));
        EXPECT_EQ(read_file(c.landed), "new") << c.moved;
        EXPECT_TRUE(std::filesystem::is_empty("elsewhere")) << c.moved;
        // Opened again, the place is refused where a link stands in it.
        forget_output_places();
        EXPECT_FALSE(make_output_place("out", "GAMES/x", failure));
        EXPECT_EQ(failure.kind, scan_failure_kind::link_in_output) << c.moved;
    }
    close_input(in);
#endif
}

// A line that cannot be told (out of memory while it is built) leaves the song's files as
// placed ones, which their outputs' ends then let go of: the end never waits for a cleanup that
// is not coming. The child stops itself after 10 s should it wait.
TEST(OutputCleanup, ATellThatThrowsLeavesTheFilesToTheirOutputs) {
#ifdef _WIN32
    GTEST_SKIP() << "fork";
#else
    scratch_dir scratch;
    write_file("input", "abc");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        input_stream in;
        if (open_input(in, "input") != input_error::none) ::_exit(99);
        scan_failure failure;
        if (!make_output_place("out", "x", failure)) ::_exit(98);
        std::vector<std::unique_ptr<output_file>> outputs;
        outputs.push_back(std::make_unique<output_file>());
        if (create_output(*outputs.back(), "out/x/song.hmp", in.identity) !=
                output_status::created ||
            !finish_output(*outputs.back()) || !place_output(*outputs.back())) {
            ::_exit(97);
        }
        try {
            tell_outputs(outputs, [] { throw std::bad_alloc(); });
            ::_exit(96);
        } catch (const std::bad_alloc&) {
        }
        outputs.clear();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::filesystem::exists("out/x/song.hmp"));
#endif
}

// A song's files placed but not yet told are removed when the run ends before it tells them,
// by exit or by a signal; told, they stay. The child writes its song's line on standard output
// in `tell_outputs`, as the run does.
TEST(OutputCleanup, RemovesPlacedFilesUntilTheirSongIsTold) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and fork";
#else
    const struct {
        bool told;
        int signal_number;  // 0: exit(1)
    } endings[] = {{false, 0}, {false, SIGINT}, {true, 0}, {true, SIGTERM}};
    for (const auto& ending : endings) {
        scratch_dir scratch;
        write_file("input", "abc");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (std::freopen("told", "w", stdout) == nullptr) ::_exit(99);
            install_output_cleanup();
            input_stream in;
            if (open_input(in, "input") != input_error::none) ::_exit(99);
            scan_failure failure;
            if (!make_output_place("out", "x", failure)) ::_exit(98);
            std::vector<std::unique_ptr<output_file>> outputs;
            for (const char* name : {"out/x/song.hmp", "out/x/song.mid"}) {
                outputs.push_back(std::make_unique<output_file>());
                if (create_output(*outputs.back(), name, in.identity) != output_status::created ||
                    !finish_output(*outputs.back()) || !place_output(*outputs.back())) {
                    ::_exit(97);
                }
            }
            if (ending.told) tell_outputs(outputs, [] { std::printf("told\n"); });
            if (ending.signal_number == 0) std::exit(1);
            ::raise(ending.signal_number);
            ::_exit(96);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string what = std::string(ending.told ? "told, " : "untold, ") +
                                 (ending.signal_number == 0 ? "exit" : "signal");
        if (ending.signal_number == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what << " " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal_number)
                << what << " " << status;
        }
        EXPECT_EQ(read_file("told"), ending.told ? "told\n" : "") << what;
        const std::vector<std::string> left = ending.told
                                                  ? std::vector<std::string>{"song.hmp", "song.mid"}
                                                  : std::vector<std::string>{};
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator("out/x")) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, left) << what;
    }
#endif
}

}  // namespace
