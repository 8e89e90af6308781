/*
 * Builds JSON text by appending to the caller's string, so a record can be assembled in one buffer
 * without a tree of objects. Strings take a quick path when they can be copied as they stand and
 * go through the library otherwise. Paths add a test for UTF-8 ahead of that, with base64 as the
 * fallback that loses no bytes.
 */
#include "report/json_text.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "console/utf8.h"

using json = nlohmann::ordered_json;

std::string base64_text(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise widen
        // to 0xFFFFFFFF and spoil the other two bytes of the group.
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // One or two bytes may be left over, and the missing ones count as zero bits. The single byte
    // "M" (0x4D) gives v = 0x4D0000, so indexes 19 and 16, and the output "TQ==".
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

namespace {

// True when the text is printable ASCII with nothing to escape: the usual name or note.
bool needs_no_escape(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // The longest values, UINT64_MAX and INT64_MIN, take 20 characters, so to_chars always has
    // room and its error code needs no test.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Empty text passes this test too and comes out as a pair of quotes.
    if (needs_no_escape(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Escapes, other scripts and stray bytes are left to the library, which writes them as the
    // rest of the report does.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_json_path(std::string& out, const std::string& path) {
    if (is_valid_utf8(path)) {
        append_json_string(out, path);
        return;
    }
    out += "{\"bytes\":\"";
    out += base64_text(path);
    out += "\"}";
}

void append_json_number(std::string& out, uint64_t value) {
    append_integer(out, value);
}

void append_json_number(std::string& out, int64_t value) {
    append_integer(out, value);
}

void append_json_number(std::string& out, double value) {
    // The library keeps a fraction on whole values (2.0 stays "2.0") and writes null for NaN and
    // infinities, which JSON cannot express.
    out += json(value).dump();
}
