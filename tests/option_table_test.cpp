// The option table against what documents it: --help, the manual page's OPTIONS and the
// README's option table each name every option of the table, and none the table lacks.

#include "cli/option_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cli/help.h"

namespace {

using names = std::set<std::string>;

// "-l" and "--list" for every row.
names table_names() {
    names result;
    for (size_t i = 0; i < option_row_count; ++i) {
        if (option_rows[i].short_name != 0) {
            result.insert(std::string("-") + option_rows[i].short_name);
        }
        result.insert(std::string("--") + option_rows[i].long_name);
    }
    return result;
}

// A file of the source tree; empty when it cannot be read.
std::string read_source(const std::string& path) {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

// Whether a document is there to be checked. The native build checks them; a cross-build's
// emulator may not reach the source tree by its path, and skips.
bool skipped_here(const std::string& text) {
#if defined(_WIN32)
    return text.empty();
#else
    (void)text;
    return false;
#endif
}

// The options a piece of text spells: "-l", "--output-dir", each starting a word.
void add_options_in(const std::string& text, names& found) {
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts_word = i == 0 || text[i - 1] == ' ' || text[i - 1] == '"' ||
                                 text[i - 1] == '`' || text[i - 1] == '\t';
        if (!starts_word || text[i] != '-') continue;
        size_t end = i + 1;
        if (end < text.size() && text[end] == '-') ++end;
        const size_t name_start = end;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                     (end > name_start && text[end] == '-'))) {
            ++end;
        }
        if (end == name_start) continue;
        found.insert(text.substr(i, end - i));
        i = end;
    }
}

// The manual page's option tags: the line after each .TP of the OPTIONS section.
names manual_names(const std::string& page) {
    names found;
    std::istringstream lines(page);
    std::string line;
    bool in_options = false, tag_next = false;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, ".SH ") == 0) in_options = line == ".SH OPTIONS";
        if (!in_options) continue;
        if (tag_next) {
            std::string plain;  // without \- and the font changes \fB, \fR, ...
            for (size_t i = 0; i < line.size(); ++i) {
                if (line.compare(i, 2, "\\-") == 0) {
                    plain += '-';
                    ++i;
                } else if (line.compare(i, 2, "\\f") == 0 && i + 2 < line.size()) {
                    i += 2;
                } else {
                    plain += line[i];
                }
            }
            add_options_in(plain, found);
        }
        tag_next = line == ".TP";
    }
    return found;
}

// The first cells of the README's option table (| Option | Effect |); `--` ends the options
// and is none.
names readme_names(const std::string& readme) {
    names found;
    std::istringstream lines(readme);
    std::string line;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("| Option | Effect |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        if (line.empty() || line[0] != '|') break;
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        add_options_in(cell, found);
    }
    found.erase("--");
    return found;
}

std::string listed(const names& options) {
    std::string text;
    for (const std::string& option : options) text += " " + option;
    return text;
}

// Each document against the table, naming what it lacks and what the table lacks.
void expect_same_options(const char* document, const names& documented) {
    const names table = table_names();
    names missing, extra;
    for (const std::string& option : table) {
        if (documented.count(option) == 0) missing.insert(option);
    }
    for (const std::string& option : documented) {
        if (table.count(option) == 0) extra.insert(option);
    }
    EXPECT_TRUE(missing.empty()) << document << " lacks" << listed(missing);
    EXPECT_TRUE(extra.empty()) << document << " names options the table lacks:" << listed(extra);
}

TEST(OptionTable, NamesAreUniqueAndValuesHaveTheirWords) {
    names seen;
    for (size_t i = 0; i < option_row_count; ++i) {
        const option_row& row = option_rows[i];
        EXPECT_TRUE(seen.insert(row.long_name).second) << row.long_name;
        if (row.short_name != 0) {
            EXPECT_TRUE(seen.insert(std::string(1, row.short_name)).second) << row.long_name;
        }
        // A value is named both in messages and in --help, or in neither.
        EXPECT_EQ(row.value_name == nullptr, row.metavar == nullptr) << row.long_name;
        EXPECT_NE(row.apply, nullptr) << row.long_name;
    }
}

TEST(OptionTable, HelpListsEveryOption) {
    names in_help;
    std::istringstream lines(help_text());
    std::string line;
    // An option's line begins with two blanks and its names.
    while (std::getline(lines, line)) {
        if (line.compare(0, 3, "  -") == 0 || line.compare(0, 8, "      --") == 0) {
            const std::string label = line.substr(line.find('-'));
            add_options_in(label.substr(0, label.find("  ")), in_help);
        }
    }
    in_help.erase("--");
    expect_same_options("--help", in_help);
}

TEST(OptionTable, ManualPageListsEveryOption) {
    const std::string page = read_source("man/quorvel.1");
    if (skipped_here(page)) GTEST_SKIP() << "man/quorvel.1 is not reachable from this build";
    ASSERT_FALSE(page.empty()) << "man/quorvel.1 cannot be read";
    expect_same_options("man/quorvel.1", manual_names(page));
}

TEST(OptionTable, ReadmeTableListsEveryOption) {
    const std::string readme = read_source("README.md");
    if (skipped_here(readme)) GTEST_SKIP() << "README.md is not reachable from this build";
    ASSERT_FALSE(readme.empty()) << "README.md cannot be read";
    const names documented = readme_names(readme);
    ASSERT_FALSE(documented.empty()) << "README.md has no '| Option | Effect |' table";
    expect_same_options("README.md's option table", documented);
}

}  // namespace
