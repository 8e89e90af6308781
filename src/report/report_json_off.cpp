// A build without OpenSSL's libcrypto or nlohmann-json: the command line refuses --json, so the
// records are never asked for, and no song is hashed.

#include "actions/sha256.h"
#include "report/report_json.h"

void json_start(const scan_settings&) {}
void json_input(const std::string&) {}
void json_observe(const scan_event&) {}
void json_error(const std::string&, const std::string&) {}
void json_input_scanned(uint64_t, double) {}
void json_input_failed(const std::string&) {}
void json_passed_over(const std::string&, bool, const std::string&) {}
void json_summary(int) {}

std::string json_path(const std::string& path) {
    return path;
}

void sha256_begin(sha256_state&) {}
void sha256_add(sha256_state&, const uint8_t*, size_t) {}
std::string sha256_finish(sha256_state&) {
    return "";
}
