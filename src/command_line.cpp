/*
 * Turns the argument vector into a command_line value: an action, the scan settings, the input
 * path and, for a usage error, the text to show. parse_command_line runs getopt_long over the
 * leading options, then takes the remaining arguments as operands. The two number parsers differ
 * on purpose: parse_min_size accepts whatever it is given, while parse_jobs answers 0 for a bad
 * value and the caller turns that into an error. Nothing is printed here and the process is not
 * ended.
 */
#include "command_line.h"

#include <getopt.h>

#include <string>

// Reading stops at the first character that is no digit, so "12abc" gives 12. Unsigned arithmetic
// wraps modulo 2^32: "4294967297" gives 1.
uint32_t parse_min_size(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}

// An empty text and "0" both give 0, the same answer as a refused value, so the caller needs a
// single test.
unsigned parse_jobs(const char* text) {
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps the sum from overflowing: value is at most 1024 before
        // the next digit, so it never passes 10249. "1025" goes 1, 10, 102, 1025 and is refused.
        if (value > max_jobs) return 0;
    }
    return value;
}

// The first help, version or faulty option ends parsing at once, so `-h -j 0` asks for help while
// `-j 0 -h` is a usage error.
command_line parse_command_line(int argc, char** argv) {
    command_line result;
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},       {"version", no_argument, nullptr, 'V'},
        {"list", no_argument, nullptr, 'l'},       {"output-dir", required_argument, nullptr, 'o'},
        {"whole", no_argument, nullptr, 'w'},      {"midi", no_argument, nullptr, 'm'},
        {"jobs", required_argument, nullptr, 'j'}, {nullptr, 0, nullptr, 0},
    };
    // '+': options end at the first argument that is not one, so `quorvel FILE -1` keeps -1 as
    // the minimum size. ':': missing values are reported here, not by getopt.
    optind = 0;
    // getopt keeps its place in globals; optind 0 makes glibc start afresh and read the leading
    // '+' again. opterr 0 silences getopt's own messages, since the text goes back in
    // result.error.
    opterr = 0;
    int option_char;
    while ((option_char = getopt_long(argc, argv, "+:hVlo:wmj:", long_options, nullptr)) != -1) {
        switch (option_char) {
            case 'h':
                result.action = command_action::help;
                return result;
            case 'V':
                result.action = command_action::version;
                return result;
            case 'l':
                result.settings.list_only = true;
                break;
            case 'o':
                result.settings.output_dir = optarg;
                if (result.settings.output_dir.empty()) {
                    result.action = command_action::usage_error;
                    result.error = "option '-o' needs a folder name";
                    return result;
                }
                break;
            case 'w':
                result.settings.whole = true;
                break;
            case 'm':
                result.settings.midi = true;
                break;
            case 'j':
                result.settings.jobs = parse_jobs(optarg);
                if (result.settings.jobs == 0) {
                    result.action = command_action::usage_error;
                    result.error = std::string("option '-j' needs a number from 1 to ") +
                                   std::to_string(max_jobs) + ", not '" + optarg + "'";
                    return result;
                }
                break;
            case ':':
                result.action = command_action::usage_error;
                // A missing value means the option was the last argument, so argv[optind - 1] is
                // that option as typed. optopt is 'j' for `--jobs` as well as `-j`.
                result.error = std::string("option '") + argv[optind - 1] + "' needs " +
                               (optopt == 'j' ? "a number" : "a folder name");
                return result;
            default:
                result.action = command_action::usage_error;
                // getopt gives a short option's letter, or 0 for a long one, whose argument is
                // then the last it took.
                if (optopt != 0) {
                    result.error =
                        std::string("unknown option '-") + static_cast<char>(optopt) + "'";
                } else {
                    result.error = std::string("unknown option '") + argv[optind - 1] + "'";
                }
                return result;
        }
    }
    // optind now stands at the first operand: for `-l FILE 100` it is 2 and argc is 4, which
    // leaves two operands.
    const int positional = argc - optind;
    if (positional >= 1) {
        result.has_input = true;
        result.input = argv[optind];
    }
    if (positional == 2) result.settings.min_size = parse_min_size(argv[optind + 1]);
    return result;
}
