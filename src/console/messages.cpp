/*
 * Writes the program's messages to standard error and ends the run for those that are failures. A
 * message first clears the progress line and flushes standard output, then is formatted and
 * printed; a failure next tells the registered hook and calls std::exit, so exit handlers run
 * last. Names are escaped on their way to a terminal, while the hook receives them raw.
 */
#include "console/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/progress.h"
#include "console/utf8.h"
#include "platform/platform.h"

namespace {

// Clears the progress line and flushes the report lines first, so that a shared terminal shows
// everything in the order it happened.
void before_message() {
    progress_clear();
    std::fflush(stdout);
}

void (*failure_hook)(const std::string& subject, const std::string& message) = nullptr;

// The first vsnprintf only measures, and it uses up its argument list, so it works on a copy and
// leaves `args` for the second pass. A formatting error (negative size) gives an empty text.
std::string format_text(const char* format, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

void tell_hook(const std::string& subject, const std::string& message) {
    auto hook = failure_hook;
    failure_hook = nullptr;  // once: the hook's own output may fail
    if (hook != nullptr) hook(subject, message);
}

// Returns the text unescaped, so that fail_about can hand the hook the original bytes.
std::string print_about(const std::string& name, const char* format, std::va_list args) {
    before_message();
    std::string text = format_text(format, args);
    std::fprintf(stderr, "quorvel: %s: %s\n", shown_on_stderr(name).c_str(),
                 shown_on_stderr(text).c_str());
    return text;
}

// Bytes 7 to 13 have a letter: 10 picks named[3], giving \n. Others become three octal digits, so
// 0x1B gives \033.
void escape_byte(std::string& out, unsigned char c) {
    static const char* const named = "abtnvfr";
    if (c >= 7 && c <= 13) {
        out += '\\';
        out += named[c - 7];
        return;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    out += octal;
}

}  // namespace

std::string shown_name(const std::string& name, bool on_terminal) {
    if (!on_terminal) return name;
    std::string shown;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            escape_byte(shown, c);
            ++i;
            continue;
        }
        const size_t length = c < 0x80 ? 1 : utf8_sequence_length(name, i);
        // U+0080 to U+009F are the C1 controls: C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            // A byte that starts no valid sequence is escaped alone, so that reading picks up
            // again at the very next byte. A C1 control has both its bytes escaped: C2 9B becomes
            // \302\233.
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k)
                escape_byte(shown, static_cast<unsigned char>(name[i + k]));
            i += n;
            continue;
        }
        shown.append(name, i, length);
        i += length;
    }
    return shown;
}

std::string shown_on_stderr(const std::string& name) {
    return shown_name(name, stderr_is_terminal());
}

std::string shown_on_stdout(const std::string& name) {
    return shown_name(name, stdout_is_terminal());
}

void fail_about(const std::string& name, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = print_about(name, format, args);
    va_end(args);
    tell_hook(name, "quorvel: " + name + ": " + text);
    std::exit(1);
}

// The hook is not told of a warning and stays registered for a later failure.
void warn_about(const std::string& name, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print_about(name, format, args);
    va_end(args);
}

// Nothing is escaped here, so a caller that puts a name into the text has to escape it first, as
// fail_on does.
void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    before_message();
    std::string text = format_text(format, args);
    va_end(args);
    // Printed before the line ends are stripped: the terminal gets the fixed text unchanged, and
    // the hook gets it without the trailing ones.
    std::fputs(text.c_str(), stderr);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    tell_hook("", text);
    std::exit(1);
}

void on_failure(void (*hook)(const std::string& subject, const std::string& message)) {
    failure_hook = hook;
}

void flush_stdout_or_fail() {
    if (std::fflush(stdout) != 0) {
        // Saved at once, because later library calls may change errno.
        const int error_number = errno;
        if (error_number == EPIPE) {
            failure_hook = nullptr;
            // std::exit still runs the exit handlers, but no message is printed and the hook is
            // not called.
            std::exit(closed_pipe_status);
        }
        // fail_about flushes standard output again and the hook may write to it, so the old error
        // flag is cleared first.
        std::clearerr(stdout);
        fail_about("standard output", "write error: %s", std::strerror(error_number));
    }
}
