#include "console/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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

// Held from the first failure that ends the run to the process's end: a second thread failing
// at once waits here, so that one line is told and exit runs once. The failing thread itself
// may fail again in its exit handlers (the hook's own output), as it always could.
std::recursive_mutex ending;

// A message formatted with no allocation where it fits in `fixed`, as nearly all do: a run
// whose memory ran out must still say so.
struct formatted_text {
    char fixed[1024];
    std::string grown;
    const char* text = fixed;
    size_t size = 0;
};

void format_text(formatted_text& out, const char* format, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(out.fixed, sizeof out.fixed, format, copy);
    va_end(copy);
    out.text = out.fixed;
    out.size = size > 0 ? static_cast<size_t>(size) : 0;
    if (out.size < sizeof out.fixed) return;
    try {
        out.grown.assign(out.size, '\0');
        std::vsnprintf(out.grown.data(), out.size + 1, format, args);
        out.text = out.grown.data();
    } catch (const std::bad_alloc&) {
        out.size = sizeof out.fixed - 1;  // told cut short rather than not at all
    }
}

// One line for standard error, gathered in a fixed buffer and written at once, so that lines
// of threads warning together do not mingle.
struct error_line {
    char bytes[2048];
    size_t size = 0;
};

void put(error_line& line, const char* text, size_t n) {
    while (n > 0) {
        if (line.size == sizeof line.bytes) {
            std::fwrite(line.bytes, 1, line.size, stderr);
            line.size = 0;
        }
        const size_t room = sizeof line.bytes - line.size;
        const size_t part = n < room ? n : room;
        std::memcpy(line.bytes + line.size, text, part);
        line.size += part;
        text += part;
        n -= part;
    }
}

void put(error_line& line, const char* text) {
    put(line, text, std::strlen(text));
}

void end_line(error_line& line) {
    put(line, "\n", 1);
    std::fwrite(line.bytes, 1, line.size, stderr);
    line.size = 0;
}

// Calls `append(bytes, n)` with the pieces of `text` as it is shown: see shown_name.
template <typename append_function>
void each_shown_piece(const char* text, size_t size, bool on_terminal, append_function append) {
    if (!on_terminal) {
        append(text, size);
        return;
    }
    const auto escape_byte = [&append](unsigned char c) {
        static const char* const named = "abtnvfr";
        char escaped[8];
        if (c >= 7 && c <= 13) {
            escaped[0] = '\\';
            escaped[1] = named[c - 7];
            append(escaped, 2);
            return;
        }
        std::snprintf(escaped, sizeof escaped, "\\%03o", c);
        append(escaped, 4);
    };
    for (size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape_byte(c);
            ++i;
            continue;
        }
        const size_t length = c < 0x80 ? 1 : utf8_sequence_length(text, size, i);
        // U+0080 to U+009F are the C1 controls: C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) escape_byte(static_cast<unsigned char>(text[i + k]));
            i += n;
            continue;
        }
        append(text + i, length);
        i += length;
    }
}

void put_shown(error_line& line, const char* text, size_t size) {
    each_shown_piece(text, size, stderr_is_terminal(),
                     [&line](const char* piece, size_t n) { put(line, piece, n); });
}

void tell_hook(const std::string& subject, const char* prefix, const char* text, size_t size) {
    auto hook = failure_hook;
    failure_hook = nullptr;  // once: the hook's own output may fail
    if (hook == nullptr) return;
    // Where memory ran out the record may not be made; the line on standard error was told.
    try {
        std::string message = prefix;
        message.append(text, size);
        hook(subject, message);
    } catch (const std::bad_alloc&) {
    }
}

// Ends the process with `status` once a failure is told. Other threads may still be at work:
// exit would destroy the static objects they use (a crash in place of the message), where
// quick_exit runs only the handlers of `at_run_end`.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
#if defined(_WIN32)
    std::exit(status);
#else
    std::quick_exit(status);
#endif
}

void print_about(const std::string& name, const formatted_text& text) {
    before_message();
    error_line line;
    put(line, "quorvel: ");
    put_shown(line, name.data(), name.size());
    put(line, ": ");
    put_shown(line, text.text, text.size);
    end_line(line);
}

}  // namespace

std::string shown_name(const std::string& name, bool on_terminal) {
    if (!on_terminal) return name;
    std::string shown;
    each_shown_piece(name.data(), name.size(), on_terminal,
                     [&shown](const char* piece, size_t n) { shown.append(piece, n); });
    return shown;
}

std::string shown_on_stderr(const std::string& name) {
    return shown_name(name, stderr_is_terminal());
}

std::string shown_on_stdout(const std::string& name) {
    return shown_name(name, stdout_is_terminal());
}

void fail_about(const std::string& name, const char* format, ...) {
    ending.lock();  // never unlocked: the process ends
    formatted_text text;
    std::va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    print_about(name, text);
    // "quorvel: NAME: " before the message, as the line says it.
    try {
        const std::string prefix = "quorvel: " + name + ": ";
        tell_hook(name, prefix.c_str(), text.text, text.size);
    } catch (const std::bad_alloc&) {
    }
    end_process(1);
}

void warn_about(const std::string& name, const char* format, ...) {
    formatted_text text;
    std::va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    print_about(name, text);
}

void fail(const char* format, ...) {
    ending.lock();  // never unlocked: the process ends
    formatted_text text;
    std::va_list args;
    va_start(args, format);
    before_message();
    format_text(text, format, args);
    va_end(args);
    std::fwrite(text.text, 1, text.size, stderr);
    size_t size = text.size;
    while (size > 0 && text.text[size - 1] == '\n') --size;
    tell_hook("", "", text.text, size);
    end_process(1);
}

void at_run_end(void (*handler)()) {
    std::atexit(handler);
#if !defined(_WIN32)
    std::at_quick_exit(handler);
#endif
}

void on_failure(void (*hook)(const std::string& subject, const std::string& message)) {
    failure_hook = hook;
}

void flush_stdout_or_fail() {
    // A write that failed before, when the buffer filled, leaves the error flag and its errno:
    // the flush then has nothing left to write and succeeds.
    const int earlier_error = errno;
    const bool failed_before = std::ferror(stdout) != 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || failed_before) {
        int error_number = flushed ? earlier_error : errno;
        if (error_number == 0) error_number = EIO;
#if defined(_WIN32)
        // A pipe whose reader went away fails a write with EINVAL under some C runtimes.
        if (error_number == EINVAL) error_number = EPIPE;
#endif
        if (error_number == EPIPE) {
            failure_hook = nullptr;
            end_process(closed_pipe_status);
        }
        std::clearerr(stdout);
        fail_about("standard output", "write error: %s", std::strerror(error_number));
    }
}
