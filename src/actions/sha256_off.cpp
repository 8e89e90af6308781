// A build without a digest library (OpenSSL's libcrypto, BCrypt on Windows): --json, the only
// reader of the digests, is refused by the command line, and no song is hashed.

#include "actions/sha256.h"

bool sha256_prepare(std::string&) {
    return true;
}

void sha256_begin(sha256_state&) {}
void sha256_add(sha256_state&, const uint8_t*, size_t) {}
std::string sha256_finish(sha256_state&) {
    return "";
}
