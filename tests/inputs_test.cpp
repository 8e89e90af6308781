/*
 * Checks how an input's path is turned into its place under the output folder, and how two inputs
 * given the same place are found.
 */
#include "inputs/inputs.h"

#include <gtest/gtest.h>

#include "run/places.h"

namespace {

// A ".." part is dropped without cancelling the part before it, so "a/../../b.dat" keeps its "a";
// when no part remains, the place is the output folder itself.
TEST(InputPlace, IsThePathAsTypedAndNeverLeavesTheOutputFolder) {
    const struct {
        const char* output_dir;
        const char* path;
        const char* place;
    } cases[] = {
        {"out", "GAMES/tekwar/SONGS", "out/GAMES/tekwar/SONGS"},
        {"out/", "x.hog", "out/x.hog"},
        {"songs", "/dev/sdb", "songs/dev/sdb"},
        {"songs", "../x.hog", "songs/x.hog"},
        {"songs", "a/../../b.dat", "songs/a/b.dat"},
        {"songs", "./x//y/", "songs/x/y"},
        {"/tmp/o", "../../..", "/tmp/o"},
    };
    for (const auto& c : cases) {
        std::string place = c.place;
#ifdef _WIN32
        // Joined by the system's separator after the output folder as typed.
        for (size_t at = std::string(c.output_dir).size(); at < place.size(); ++at) {
            if (place[at] == '/') place[at] = '\\';
        }
#endif
        EXPECT_EQ(input_place(c.output_dir, c.path), place) << c.path;
    }
}

// Places are compared, not paths: the first and third entries differ as typed yet both go to
// out/x.hog.
TEST(FindSharedPlace, NamesTheFirstTwoInputsThatShareOne) {
    std::vector<input_entry> inputs = {
        {"x.hog", "out/x.hog", "x.hog", {}, true},
        {"a/x.hog", "out/a/x.hog", "a/x.hog", {}, true},
        {"../x.hog", "out/x.hog", "x.hog", {}, true},
    };
    const shared_place shared = find_shared_place(inputs);
    ASSERT_NE(shared.first, nullptr);
    EXPECT_EQ(shared.first->path, "x.hog");
    EXPECT_EQ(shared.second->path, "../x.hog");
    // The two places left differ, and a null first says that none is shared.
    inputs.pop_back();
    EXPECT_EQ(find_shared_place(inputs).first, nullptr);
}

}  // namespace
