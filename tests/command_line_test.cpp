/*
 * Feeds whole command lines to parse_command_line and checks the run_plan that comes back, without
 * scanning a song. The tests are mostly tables: a row holds the arguments and the action, form,
 * settings or error text they must lead to, and a loop runs the rows through one helper that
 * builds an argv. What they pin down is the split between two forms of command line, a lenient
 * classic one and a strict one that applies once a complete option appears, and how errors are
 * told in each. The hint for mistyped long options is also tested directly on nearest_long_option.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/option_table.h"

namespace {

// Takes the arguments by value, because the program name is put in front and the parser wants
// writable char pointers. The strings die when this returns and the tests read the plan
// afterwards, so a plan has to own its text rather than point into argv.
run_plan parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // These pointers lead into the strings of `args`, so the program name must already be in
    // place: a later insert could move the strings and leave the pointers dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends argv with a null pointer as main's argv does. The count passed below is args.size(),
    // which leaves this entry out: for {"FILE", "-l"} it is 3, while argv holds 4 pointers.
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(args.size()), argv.data());
}

using strings = std::vector<std::string>;

// What a command line should come to.
struct expected {
    // Rows fill these fields by position, so a new field belongs at the end or every row has to
    // change.
    command_form form;
    // The operands left once a minimum size has been taken out: "GAME.HOG 40000" leaves GAME.HOG
    // alone, but under -r a number stays here as an input.
    strings operands;
    // The classic form reads leading decimal digits and stops at the first other character: "40k"
    // gives 40, "4O000" with a letter O gives 4, "0x9000" gives 0. A minus sign wraps in 32 bits,
    // so "-1" gives 4294967295.
    uint32_t min_size;
    bool list;
    std::string output_dir;
    bool recursive;
};

// Every row here must parse, even the empty command line, which is a classic run without operands.
// The classic row with a third word expects size 0, not the 500 before it. After "--" an argument
// such as "-l" is an operand, so it doesn't turn the line into the option form.
TEST(ParseCommandLine, ReadsBothFormsIntoTheirPlans) {
    const command_form C = command_form::classic;
    const command_form O = command_form::options;
    const struct {
        strings args;
        expected want;
    } cases[] = {
        // The classic form, read as it always was: strtoul-like sizes, extra arguments ignored.
        {{"GAME.HOG"}, {C, {"GAME.HOG"}, 0, false, "", false}},
        {{"GAME.HOG", "40000"}, {C, {"GAME.HOG"}, 40000, false, "", false}},
        {{"FILE", "abc"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "40k"}, {C, {"FILE"}, 40, false, "", false}},
        {{"FILE", "4O000"}, {C, {"FILE"}, 4, false, "", false}},
        {{"FILE", "0x9000"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "500", "word"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "-1"}, {C, {"FILE"}, 4294967295u, false, "", false}},
        {{"FILE", "+7"}, {C, {"FILE"}, 7, false, "", false}},
        {{"FILE", " +71x"}, {C, {"FILE"}, 71, false, "", false}},
        // Arguments that spell no option completely leave the line classic: a word, a short
        // option that is none, a number with a sign, anything after "--".
        {{"FILE", "-x"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "-lx"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "--"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "--", "--reder"}, {C, {"FILE"}, 0, false, "", false}},
        {{"FILE", "--", "-o"}, {C, {"FILE"}, 0, false, "", false}},
        {{"--", "-l"}, {C, {"-l"}, 0, false, "", false}},
        {{"--", "-l", "-1"}, {C, {"-l"}, 4294967295u, false, "", false}},
        {{"FILE", "--", "-l"}, {C, {"FILE"}, 0, false, "", false}},
        {{}, {C, {}, 0, false, "", false}},
        // Options anywhere.
        {{"GAME.HOG", "-l"}, {O, {"GAME.HOG"}, 0, true, "", false}},
        {{"-l", "GAME.HOG", "40000", "-o", "x"}, {O, {"GAME.HOG"}, 40000, true, "x", false}},
        {{"GAME.HOG", "-o", "out"}, {O, {"GAME.HOG"}, 0, false, "out", false}},
        {{"GAME.HOG", "--output-dir=out"}, {O, {"GAME.HOG"}, 0, false, "out", false}},
        {{"GAME.HOG", "-loout"}, {O, {"GAME.HOG"}, 0, true, "out", false}},
        {{"GAME.HOG", "--li"}, {O, {"GAME.HOG"}, 0, true, "", false}},
        {{"-s", "0", "FILE"}, {O, {"FILE"}, 0, false, "", false}},
        {{"FILE", "--min-size=4294967295"}, {O, {"FILE"}, 4294967295u, false, "", false}},
        {{"-l", "--", "-s", "12"}, {O, {"-s"}, 12, true, "", false}},
        {{"-r", "A", "B", "C"}, {O, {"A", "B", "C"}, 0, false, "", true}},
        // With -r a number is an input like any other operand.
        {{"A", "-1", "-r"}, {O, {"A", "-1"}, 0, false, "", true}},
    };
    for (const auto& c : cases) {
        // Quotes each argument, so that an empty one or one with a leading blank, such as ' +71x',
        // can be seen in a failure message.
        std::string line;
        for (const std::string& arg : c.args) line += " '" + arg + "'";
        const run_plan plan = parse(c.args);
        EXPECT_EQ(plan.action, command_action::run) << line << ": " << plan.error;
        EXPECT_EQ(plan.form, c.want.form) << line;
        EXPECT_EQ(plan.operands, c.want.operands) << line;
        EXPECT_EQ(plan.settings.min_size, c.want.min_size) << line;
        EXPECT_EQ(plan.settings.list_only, c.want.list) << line;
        EXPECT_EQ(plan.settings.output_dir, c.want.output_dir) << line;
        EXPECT_EQ(plan.recursive, c.want.recursive) << line;
        // No column of its own: explain_errors has to be set in the option form and clear in the
        // classic one.
        EXPECT_EQ(plan.settings.explain_errors, c.want.form == command_form::options) << line;
    }
}

TEST(ParseCommandLine, ReadsTheRestOfTheOptionTable) {
    // Five flags in one bundle, where -q comes after -v; the separate -v later on has to undo it.
    // The lone "-" is the value of --files-from, not an option or an operand.
    const run_plan plan = parse({"-wmnvq", "--files-from", "-", "--null", "-v", "x"});
    EXPECT_EQ(plan.action, command_action::run);
    EXPECT_TRUE(plan.settings.whole);
    EXPECT_TRUE(plan.settings.midi);
    EXPECT_TRUE(plan.settings.no_clobber);
    EXPECT_TRUE(plan.verbose);  // the last of -v and -q counts
    EXPECT_FALSE(plan.quiet);
    EXPECT_EQ(plan.files_from, "-");
    EXPECT_TRUE(plan.null_separated);
    // There is no -r on this line and only one operand, so --files-from is enough to make it a run
    // over many inputs.
    EXPECT_TRUE(plan.many_inputs());
    EXPECT_EQ(plan.operands, strings{"x"});

    // Help and version win over the rest of the line: they work after an operand, and -V is
    // honoured although the unknown -x follows it.
    EXPECT_EQ(parse({"FILE", "--help"}).action, command_action::help);
    EXPECT_EQ(parse({"FILE", "-V", "-x"}).action, command_action::version);
    EXPECT_EQ(parse({"-V", "nope.dat"}).action, command_action::version);
}

// The same text can be an error in one form and valid in the other: "40k" after GAME is refused
// once -l is there, yet the classic form reads it as 40. The limit is tested one past the largest
// 32-bit value, 4294967296. A second size is refused even when it equals the first, whether it
// came from -s or as a bare number.
TEST(ParseCommandLine, NamesEveryUsageError) {
    const command_form classic = command_form::classic;
    const command_form options = command_form::options;
    const struct {
        strings args;
        command_form form;  // the classic ones keep today's text, without the "Try" line
        const char* error;
    } cases[] = {
        // Before the first operand, exactly as the classic tool said it.
        {{"-x"}, classic, "unknown option '-x'"},
        {{"--bogus"}, classic, "unknown option '--bogus'"},
        {{"-lx"}, classic, "unknown option '-x'"},
        {{"-o"}, classic, "option '-o' needs a folder name"},
        {{"--output-dir"}, classic, "option '--output-dir' needs a folder name"},
        {{"-o", "", "x"}, classic, "option '-o' needs a folder name"},
        {{"-1", "FILE"}, classic, "unknown option '-1'"},
        // The option form.
        {{"-l", "-x", "FILE"}, options, "unknown option '-x'"},
        {{"FILE", "-l", "-x"}, options, "unknown option '-x'"},
        {{"FILE", "-l", "-lx"}, options, "unknown option '-x'"},
        {{"FILE", "-l", "--bogus=1"}, options, "unknown option '--bogus'"},
        {{"FILE", "-l", "--n"}, options, "ambiguous option '--n'"},
        {{"FILE", "-l", "--list=3"}, options, "option '--list' takes no value"},
        {{"FILE", "-l", "-o"}, options, "option '-o' needs a folder name"},
        {{"FILE", "-l", "-s"}, options, "option '-s' needs a number"},
        {{"-l", "--files-from="}, options, "option '--files-from' needs a file name"},
        {{"GAME", "-l", "40k"}, options, "invalid minimum size '40k': decimal digits only"},
        {{"GAME", "-l", "4O000"}, options, "invalid minimum size '4O000': decimal digits only"},
        {{"GAME", "-s", "0x9000"}, options, "invalid minimum size '0x9000': decimal digits only"},
        {{"GAME", "-l", "-1"}, options, "invalid minimum size '-1': decimal digits only"},
        {{"GAME", "-l", "+7"}, options, "invalid minimum size '+7': decimal digits only"},
        {{"GAME", "-l", " 7"}, options, "invalid minimum size ' 7': decimal digits only"},
        {{"GAME", "-l", "-s", ""}, options, "option '-s' needs a number"},
        {{"GAME", "-s", "4294967296"},
         options,
         "minimum size '4294967296' is larger than 4294967295"},
        {{"GAME", "-s", "5", "-s", "5"}, options, "the minimum size is given twice"},
        {{"GAME", "5", "-s", "5"}, options, "the minimum size is given twice"},
        {{"A", "B", "C", "-l"}, options, "3 operands given; to scan several files, use -r"},
        {{"-l"}, options, ""},
        {{"-r"}, options, "no file or folder given"},
        {{"--null", "FILE"}, options, "option '--null' goes with --files-from"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += " '" + arg + "'";
        const run_plan plan = parse(c.args);
        EXPECT_EQ(plan.action, command_action::usage_error) << line;
        // The text may be empty and the line still a usage error: "-l" without a file expects
        // exactly that.
        EXPECT_EQ(plan.error, c.error) << line;
        EXPECT_EQ(plan.form, c.form) << line;
    }
}

}  // namespace

namespace {

// The default depends on the form: HMP alone on a classic line, both formats as soon as an option
// appears. A -t replaces the choice instead of adding to it, so "-t hmp -t hmi" leaves HMP off.
TEST(ParseCommandLine, TypeNarrowsTheFormatsTheClassicFormFindingHmpAlone) {
    const struct {
        strings args;
        bool hmp, hmi;
    } cases[] = {
        {{"GAME.HOG"}, true, false},  // no option: HMP alone, as always
        {{"GAME.HOG", "500"}, true, false},
        {{"-l", "GAME.HOG"}, true, true},  // any option: both
        {{"GAME.HOG", "-l"}, true, true},
        {{"-t", "hmi", "GAME.HOG"}, false, true},
        {{"--type=hmp", "GAME.HOG"}, true, false},
        {{"-thmp,hmi", "GAME.HOG"}, true, true},
        {{"GAME.HOG", "--type", "hmi,hmp"}, true, true},
        {{"-t", "hmp", "-t", "hmi", "GAME.HOG"}, false, true},  // the last one counts
    };
    for (const auto& c : cases) {
        const run_plan plan = parse(c.args);
        EXPECT_EQ(plan.action, command_action::run) << c.args[0] << " " << plan.error;
        EXPECT_EQ(plan.settings.formats.hmp, c.hmp) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(plan.settings.formats.hmi, c.hmi) << c.args[0] << " " << c.args[1];
    }
    // The list is matched strictly: an empty item at either end, a repeated format, upper case and
    // a blank as separator are all refused.
    for (const char* bad : {"mp3", "hmp,", ",hmi", "hmi,hmi", "HMP", "hmp hmi"}) {
        const run_plan plan = parse({"-t", bad, "GAME.HOG"});
        EXPECT_EQ(plan.action, command_action::usage_error) << bad;
        // The message quotes the whole value as typed, not just the item that was wrong.
        EXPECT_EQ(plan.error,
                  std::string("option '-t' takes hmp, hmi or hmp,hmi, not '") + bad + "'");
    }
}

}  // namespace

namespace {

// A slip on an otherwise classic line would write the songs where nobody meant them: beside the
// input for a mistyped option, or into the input's parent for `-o` without its folder.
TEST(ParseCommandLine, ClassicSlipsAreUsageErrors) {
    const command_form classic = command_form::classic;
    const command_form options = command_form::options;
    // Only a completely spelled option makes the line the option form. "FILE -lo" therefore stays
    // classic although -l exists, because -o lacks its folder, and a -l after "--" doesn't count.
    // Unlike "FILE -lx", which runs as a classic line, "-lo" names real options and so is an
    // error.
    const struct {
        strings args;
        command_form form;  // how the error is told: classic with the banner, else with the hint
        const char* error;
    } cases[] = {
        {{"/tmp/g/GAME.HOG", "-o"}, classic, "option '-o' needs a folder name"},
        {{"FILE", "-o", ""}, classic, "option '-o' needs a folder name"},
        {{"FILE", "500", "--output-dir"}, classic, "option '--output-dir' needs a folder name"},
        {{"FILE", "-lo"}, classic, "option '-o' needs a folder name"},
        {{"FILE", "--name"}, classic, "option '--name' needs a prefix"},
        {{"DEMO.RES", "--reder", "ogg"},
         classic,
         "unknown option '--reder'; did you mean '--render'?"},
        {{"FILE", "--reder=ogg"}, classic, "unknown option '--reder'; did you mean '--render'?"},
        {{"FILE", "--bogus"}, classic, "unknown option '--bogus'"},
        {{"FILE", "--n"}, classic, "ambiguous option '--n'"},
        {{"FILE", "--list=3"}, classic, "option '--list' takes no value"},
        {{"FILE", "abc", "--jbos"}, classic, "unknown option '--jbos'; did you mean '--jobs'?"},
        // Before the file as after it; an option elsewhere on the line makes it the option form.
        {{"--reder", "ogg", "FILE"}, classic, "unknown option '--reder'; did you mean '--render'?"},
        {{"--reder", "ogg", "-l", "FILE"},
         options,
         "unknown option '--reder'; did you mean '--render'?"},
        {{"-j", "", "FILE", "-l"}, options, "option '-j' needs a number"},
        {{"-x", "FILE", "-o", "out"}, options, "unknown option '-x'"},
        {{"--reder", "ogg", "FILE", "--", "-l"},
         classic,
         "unknown option '--reder'; did you mean '--render'?"},
        {{"FILE", "-l", "--quite"}, options, "unknown option '--quite'; did you mean '--quiet'?"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += " '" + arg + "'";
        const run_plan plan = parse(c.args);
        EXPECT_EQ(plan.action, command_action::usage_error) << line;
        EXPECT_EQ(plan.error, c.error) << line;
        EXPECT_EQ(plan.form, c.form) << line;
    }
}

// Names are given without their dashes. One missing letter or two swapped neighbours still earn a
// hint, and so does "recursion", two letters away from "recursive". Very short or empty input gets
// none, nor does "lop", which is three edits from "list".
TEST(ParseCommandLine, HintsTheNearestLongOptionOnlyWhenClose) {
    const struct {
        const char* typed;
        const char* meant;  // nullptr: no hint
    } cases[] = {
        {"reder", "render"},
        {"rendr", "render"},
        {"jbos", "jobs"},
        {"lst", "list"},
        {"quite", "quiet"},
        {"outptu-dir", "output-dir"},
        {"minsize", "min-size"},
        {"tpye", "type"},
        {"soundfnt", "soundfont"},
        {"bogus", nullptr},
        {"x", nullptr},
        {"ab", nullptr},
        {"", nullptr},
        {"recursion", "recursive"},
        {"lop", nullptr},
    };
    for (const auto& c : cases) {
        const option_row* row = nearest_long_option(c.typed);
        if (c.meant == nullptr) {
            // Reading row->long_name is fine here: googletest evaluates the streamed message only
            // when the check fails, and then row is not null.
            EXPECT_EQ(row, nullptr) << c.typed << " -> " << row->long_name;
        } else {
            // ASSERT rather than EXPECT, since the next line dereferences row; a failure ends the
            // test and skips the remaining rows.
            ASSERT_NE(row, nullptr) << c.typed;
            EXPECT_STREQ(row->long_name, c.meant) << c.typed;
        }
    }
}

// A prefix naming a folder would put the songs outside the output folder (`--name ../x -o safe`).
TEST(ParseCommandLine, NameIsAPrefixNeverAPath) {
    // Dots are allowed as long as the prefix is not exactly "." or "..", and a lone "-" is taken
    // as the value of --name.
    for (const char* good : {"tune", "..x", "x..", "a.b", "-"}) {
        const run_plan plan = parse({"--name", good, "FILE"});
        EXPECT_EQ(plan.action, command_action::run) << good << ": " << plan.error;
        EXPECT_EQ(plan.settings.name_prefix, std::string(good));
    }
    // Both kinds of slash are refused on every platform, even at the end as in "tune/". A vector,
    // so that the Windows rows can be appended below.
    std::vector<const char*> bad_prefixes = {
        "../../victim/pwn", "a/b", "/abs", "tune/", "a\\b", "..\\x", ".", ".."};
#ifdef _WIN32
    // A drive's current folder, or a file's stream.
    bad_prefixes.insert(bad_prefixes.end(), {"C:x", "x:y"});
#endif
    for (const char* bad : bad_prefixes) {
        // Giving -o as well shows that choosing an output folder doesn't make a path in the prefix
        // acceptable.
        const run_plan plan = parse({"--name", bad, "-o", "safe", "FILE"});
        EXPECT_EQ(plan.action, command_action::usage_error) << bad;
        EXPECT_EQ(plan.error, std::string("option '--name' needs a prefix without a folder in it, "
                                          "not '") +
                                  bad + "' (-o chooses the folder)");
    }
}

}  // namespace
