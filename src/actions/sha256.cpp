#include "actions/sha256.h"

#include <openssl/evp.h>

#include "console/messages.h"

struct sha256_context {
    EVP_MD_CTX* digest = nullptr;
};

namespace {

void free_context(sha256_context* context) {
    EVP_MD_CTX_free(context->digest);
    delete context;
}

// The digest's implementation, looked up once. OpenSSL 3 looks EVP_sha256() up anew in every
// EVP_DigestInit_ex, under a lock that writer threads hashing at once queue on: 10% of the
// futex calls of `-l --json` over 2,000 songs on 8 threads.
const EVP_MD* sha256_method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched != nullptr) return fetched;
#endif
    return EVP_sha256();
}

}  // namespace

void sha256_begin(sha256_state& state) {
    state.context = {new sha256_context{EVP_MD_CTX_new()}, free_context};
    if (state.context->digest == nullptr ||
        EVP_DigestInit_ex(state.context->digest, sha256_method(), nullptr) != 1) {
        fail_about("sha256", "cannot start a digest");
    }
}

void sha256_add(sha256_state& state, const uint8_t* data, size_t n) {
    if (EVP_DigestUpdate(state.context->digest, data, n) != 1) {
        fail_about("sha256", "cannot add to a digest");
    }
}

std::string sha256_finish(sha256_state& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state.context->digest, digest, &size) != 1) {
        fail_about("sha256", "cannot finish a digest");
    }
    state.context.reset();
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}
