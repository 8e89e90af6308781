// SHA-256 through Windows' own BCrypt (bcrypt.dll), behind the interface of sha256.h.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <new>

#include "actions/sha256.h"
#include "console/messages.h"

struct sha256_context {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

constexpr ULONG digest_size = 32;

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The algorithm's provider, opened once for the run: opening it costs far more than a song.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            opened = nullptr;
        }
        return opened;
    }();
    return provider;
}

void free_context(sha256_context* context) {
    if (context->hash != nullptr) BCryptDestroyHash(context->hash);
    delete context;
}

}  // namespace

bool sha256_prepare(std::string& why) {
    if (sha256_provider() != nullptr) return true;
    why = "cannot open the SHA-256 provider of bcrypt.dll";
    return false;
}

void sha256_begin(sha256_state& state) {
    state.context = {new sha256_context, free_context};
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (provider == nullptr) fail_about("sha256", "cannot start a digest");
    // No buffer given: the system holds the hash object itself; with the provider open, making
    // one fails only where it cannot be allocated.
    if (!succeeded(BCryptCreateHash(provider, &state.context->hash, nullptr, 0, nullptr, 0, 0))) {
        state.context->hash = nullptr;
        throw std::bad_alloc();
    }
}

void sha256_add(sha256_state& state, const uint8_t* data, size_t n) {
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    constexpr size_t most = size_t{1} << 30;
    while (n > 0) {
        const size_t part = n < most ? n : most;
        if (!succeeded(BCryptHashData(state.context->hash, const_cast<PUCHAR>(data),
                                      static_cast<ULONG>(part), 0))) {
            fail_about("sha256", "cannot add to a digest");
        }
        data += part;
        n -= part;
    }
}

std::string sha256_finish(sha256_state& state) {
    UCHAR digest[digest_size];
    if (!succeeded(BCryptFinishHash(state.context->hash, digest, digest_size, 0))) {
        fail_about("sha256", "cannot finish a digest");
    }
    state.context.reset();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (UCHAR byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}
