#pragma once

// JSON values written straight into a line, as nlohmann-json's dump writes them: the song
// records of a large image are thousands of lines, and building each as a tree of objects first
// made their writing the run's slowest step.

#include <cstdint>
#include <string>
#include <string_view>

// Appends `text` as a JSON string. Bytes that are not UTF-8 show as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a path: a string when it is valid UTF-8, else {"bytes":"BASE64"} holding its bytes.
void append_json_path(std::string& out, const std::string& path);

// The bytes in base64, as RFC 4648 writes them, with padding.
std::string base64_text(const std::string& bytes);

void append_json_number(std::string& out, uint64_t value);
void append_json_number(std::string& out, int64_t value);
void append_json_number(std::string& out, double value);
