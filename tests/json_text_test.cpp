// The song records are written straight into their lines: each value must read exactly as the
// JSON library writes it in the other records, byte for byte.

#include "report/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

using nlohmann::ordered_json;

namespace {

// An indent of -1 puts the value on one line without spaces, and `false` leaves UTF-8 unescaped.
// The `replace` handler puts U+FFFD where the bytes are not valid UTF-8; the default handler would
// throw on the stray, cut, overlong and surrogate cases.
std::string library_text(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

TEST(JsonText, StringsReadAsTheLibraryWritesThem) {
    // The string with a NUL needs its length of 8 spelled out, or it would stop at "nul".
    const std::string cases[] = {
        "",
        "GAME01.HMP",
        "songs/IMAGE000.hmp",
        "a \"quoted\" name",
        "back\\slash",
        std::string("nul\0byte", 8),
        "tab\tline\nreturn\r\x01\x1f",
        "del\x7f",
        "caf\xc3\xa9 \xe6\x9b\xb2 \xf0\x9f\x8e\xb5",  // two-, three- and four-byte UTF-8
        "stray \xff byte",
        "cut \xe6\x9b",  // a sequence the text ends inside
        "\xc0\xaf overlong",
        "\xed\xa0\x80 surrogate",
    };
    for (const std::string& text : cases) {
        // Starting from "[" shows that the text is appended and what was already there is kept.
        std::string out = "[";
        append_json_string(out, text);
        EXPECT_EQ(out, "[" + library_text(text)) << text;
    }
}

TEST(JsonText, PathsAreStringsOrTheirBytesInBase64) {
    // The paths of one, two and three bytes cover base64 with two, one and no padding characters.
    for (const std::string& path :
         {std::string("dir/SONG.hmp"), std::string("bad\xff.hmp"), std::string("\xfe"),
          std::string("\xfe\xff"), std::string("\xfe\xff\xfd")}) {
        std::string out;
        append_json_path(out, path);
        // Neither 0xFE nor 0xFF occurs in valid UTF-8, so looking for them is enough to sort these
        // paths.
        const bool text =
            path.find('\xff') == std::string::npos && path.find('\xfe') == std::string::npos;
        const ordered_json expected =
            text ? ordered_json(path) : ordered_json{{"bytes", base64_text(path)}};
        EXPECT_EQ(out, library_text(expected)) << path;
    }
    // The loop has base64_text on the expected side too, so these literals check the encoder on
    // its own, including "/" for the value 63.
    EXPECT_EQ(base64_text("bad\xff.hmp"), "YmFk/y5obXA=");
    EXPECT_EQ(base64_text("\xfe\xff"), "/v8=");
}

TEST(JsonText, NumbersReadAsTheLibraryWritesThem) {
    for (const uint64_t n :
         {uint64_t{0}, uint64_t{7}, uint64_t{1} << 40, std::numeric_limits<uint64_t>::max()}) {
        std::string out;
        append_json_number(out, n);
        EXPECT_EQ(out, library_text(n));
    }
    for (const int64_t n : {int64_t{-32768}, int64_t{-1}, int64_t{0}, int64_t{32767},
                            std::numeric_limits<int64_t>::min()}) {
        std::string out;
        append_json_number(out, n);
        EXPECT_EQ(out, library_text(n));
    }
    // A whole number such as 120.0 must still read as a fraction, and 1e-7 and 1e21 take the
    // exponent form.
    for (const double seconds : {0.0, 265.1666666666667, 120.0, 1e-7, 1e21, 3600.5, 1.0 / 3}) {
        std::string out;
        append_json_number(out, seconds);
        EXPECT_EQ(out, library_text(seconds));
    }
}

}  // namespace
