#pragma once

#include <cstddef>
#include <string>

// The length in bytes of the UTF-8 sequence that `text` begins with at `at`, or 0 when it is
// not one (a stray continuation byte, an overlong or surrogate form, a cut-off sequence).
size_t utf8_sequence_length(const std::string& text, size_t at);
size_t utf8_sequence_length(const char* text, size_t size, size_t at);

// Whether the whole of `text` is well-formed UTF-8.
bool is_valid_utf8(const std::string& text);

// How many bytes the first `count` characters of `text[0, end)` take: characters where the
// whole text is valid UTF-8, so that no character is cut in two; bytes where it is not.
size_t utf8_prefix_length(const std::string& text, size_t end, size_t count);
