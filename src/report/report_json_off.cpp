// A build without OpenSSL's libcrypto or nlohmann-json: the command line refuses --json, so the
// records are never asked for.

#include "report/report_json.h"

void json_input(json_report&, const std::string&) {}
void json_song_keys(scan_event&) {}
void json_observe(json_report&, const scan_event&) {}
void json_error(json_report&, const std::string&, const std::string&) {}
void json_input_scanned(json_report&, uint64_t, double) {}
void json_input_failed(json_report&, const std::string&) {}
void json_passed_over(json_report&, const std::string&, bool, const std::string&) {}
void json_summary(json_report&, int) {}
