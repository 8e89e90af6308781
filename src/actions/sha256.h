#pragma once

// SHA-256 of a song as it is written, through the system's library: OpenSSL's libcrypto on
// POSIX (sha256.cpp), BCrypt on Windows (sha256_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The library's digest in progress, defined where it is computed.
struct sha256_context;

struct sha256_state {
    std::unique_ptr<sha256_context, void (*)(sha256_context*)> context{nullptr, nullptr};
};

// Loads the library and looks its SHA-256 up, once for the run: a run that hashes calls it
// before any thread starts, so that no worker loads a library or ends the run. False, with
// `why`, when the digest cannot be had (the library is missing, or memory ran out).
bool sha256_prepare(std::string& why);

// Starts a new digest in `state`. The library allocates a digest's state: where it cannot,
// std::bad_alloc is thrown, as by any allocation of the song's.
void sha256_begin(sha256_state& state);

// Adds `n` bytes to the digest.
void sha256_add(sha256_state& state, const uint8_t* data, size_t n);

// The digest of everything added, as 64 lower-case hex digits; the state is used up.
std::string sha256_finish(sha256_state& state);
