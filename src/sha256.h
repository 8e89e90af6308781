#pragma once

// SHA-256 of a song as it is written, through OpenSSL's libcrypto.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

struct sha256_state {
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context{nullptr, nullptr};
};

// Starts a new digest in `state`.
void sha256_begin(sha256_state& state);

// Adds `n` bytes to the digest.
void sha256_add(sha256_state& state, const uint8_t* data, size_t n);

// The digest of everything added, as 64 lower-case hex digits; the state is used up.
std::string sha256_finish(sha256_state& state);
