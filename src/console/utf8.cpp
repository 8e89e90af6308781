/*
 * Decodes UTF-8 strictly, one sequence at a time: the pointer form of utf8_sequence_length does
 * the checking, and the validity test and the prefix count step through a text by the lengths it
 * returns.
 */
#include "console/utf8.h"

#include <cstdint>

size_t utf8_sequence_length(const std::string& text, size_t at) {
    return utf8_sequence_length(text.data(), text.size(), at);
}

size_t utf8_sequence_length(const char* text, size_t size, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    // Read before any length check, so `at` must lie below `size`.
    const uint8_t first = byte(at);
    size_t n = 0;
    uint32_t min = 0;
    if (first < 0x80) return 1;
    // 0xC0 and 0xC1 are left out: they could only begin overlong forms.
    if (first >= 0xC2 && first <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (size - at < n) return 0;
    // Keeps the lead byte's payload bits: n = 2 masks with 0x1F, 3 with 0x0F, 4 with 0x07.
    uint32_t code = first & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

bool is_valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

size_t utf8_prefix_length(const std::string& text, size_t end, size_t count) {
    if (!is_valid_utf8(text)) return end < count ? end : count;
    size_t at = 0;
    // The text is valid here, so no length is 0 and each turn moves on.
    for (; count > 0 && at < end; --count) at += utf8_sequence_length(text, at);
    return at;
}
