#include "actions/sha256.h"

#include <openssl/evp.h>

#include <mutex>
#include <new>
#include <string>

#include "console/messages.h"
#include "platform/platform.h"

struct sha256_context {
    EVP_MD_CTX* digest = nullptr;
};

namespace {

// libcrypto's digest functions. Where the build knows the library's soname, it is loaded by
// `sha256_prepare`, before the run's threads start, and only by a run that hashes: a listing
// without --json maps none of it, which spares each run 0.4 ms of symbol lookups at start.
struct crypto_functions {
    decltype(&EVP_MD_CTX_new) context_new = nullptr;
    decltype(&EVP_MD_CTX_free) context_free = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    // The digest's implementation, looked up once. OpenSSL 3 looks EVP_sha256() up anew in every
    // EVP_DigestInit_ex, under a lock that writer threads hashing at once queue on: 10% of the
    // futex calls of `-l --json` over 2,000 songs on 8 threads.
    const EVP_MD* method = nullptr;
};

crypto_functions crypto;
std::string load_failure;
std::once_flag once;

#ifdef QUORVEL_CRYPTO_LIBRARY
template <typename function_pointer>
bool bind(void* library, const char* name, function_pointer& function) {
    return bind_library_function(library, QUORVEL_CRYPTO_LIBRARY, name, function, load_failure);
}
#endif

void load_crypto() {
#ifdef QUORVEL_CRYPTO_LIBRARY
    std::string why;
    void* library = open_library(QUORVEL_CRYPTO_LIBRARY, why);
    if (library == nullptr) {
        load_failure = "cannot load " QUORVEL_CRYPTO_LIBRARY " (Debian: libssl3): " + why;
        return;
    }
    decltype(&EVP_sha256) sha256 = nullptr;
    if (!bind(library, "EVP_MD_CTX_new", crypto.context_new) ||
        !bind(library, "EVP_MD_CTX_free", crypto.context_free) ||
        !bind(library, "EVP_DigestInit_ex", crypto.init) ||
        !bind(library, "EVP_DigestUpdate", crypto.update) ||
        !bind(library, "EVP_DigestFinal_ex", crypto.final) ||
        !bind(library, "EVP_sha256", sha256)) {
        return;
    }
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    decltype(&EVP_MD_fetch) fetch = nullptr;
    if (!bind(library, "EVP_MD_fetch", fetch)) return;
#endif
#else
    crypto.context_new = &EVP_MD_CTX_new;
    crypto.context_free = &EVP_MD_CTX_free;
    crypto.init = &EVP_DigestInit_ex;
    crypto.update = &EVP_DigestUpdate;
    crypto.final = &EVP_DigestFinal_ex;
    const auto sha256 = &EVP_sha256;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    const auto fetch = &EVP_MD_fetch;
#endif
#endif
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // No falling back on EVP_sha256() where the fetch fails: each digest would fetch it again,
    // on the workers, where that failed for want of memory (a crash inside the fetch).
    (void)sha256;
    crypto.method = fetch(nullptr, "SHA256", nullptr);
    if (crypto.method == nullptr) load_failure = "cannot fetch SHA-256 from libcrypto";
#else
    crypto.method = sha256();
    if (crypto.method == nullptr) load_failure = "libcrypto has no SHA-256";
#endif
}

// Loading under a tight memory limit fails where mapping the library or its lookups cannot
// get memory; the reason is told then, before any work.
void load_crypto_once() {
    std::call_once(once, [] {
        try {
            load_crypto();
        } catch (const std::bad_alloc&) {
            crypto.method = nullptr;
            load_failure.clear();
        }
        if (crypto.method == nullptr && load_failure.empty()) {
            load_failure = "not enough memory to load the digest library";
        }
    });
}

const crypto_functions& crypto_api() {
    load_crypto_once();
    if (crypto.method == nullptr) fail_about("sha256", "%s", load_failure.c_str());
    return crypto;
}

void free_context(sha256_context* context) {
    if (context->digest != nullptr) crypto.context_free(context->digest);
    delete context;
}

}  // namespace

bool sha256_prepare(std::string& why) {
    load_crypto_once();
    if (crypto.method != nullptr) return true;
    why = load_failure;
    return false;
}

void sha256_begin(sha256_state& state) {
    const crypto_functions& api = crypto_api();
    state.context = {new sha256_context, free_context};
    state.context->digest = api.context_new();
    // With the digest looked up before, starting one fails only where its state cannot be
    // allocated.
    if (state.context->digest == nullptr ||
        api.init(state.context->digest, api.method, nullptr) != 1) {
        state.context.reset();
        throw std::bad_alloc();
    }
}

void sha256_add(sha256_state& state, const uint8_t* data, size_t n) {
    if (crypto.update(state.context->digest, data, n) != 1) {
        fail_about("sha256", "cannot add to a digest");
    }
}

std::string sha256_finish(sha256_state& state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (crypto.final(state.context->digest, digest, &size) != 1) {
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
