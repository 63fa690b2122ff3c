// OpenSSL as this program uses it: set up once, and with only the
// algorithms a TLS client needs.
//
// OpenSSL 3.0 builds a method for every algorithm of a kind the first time
// any one of that kind is asked for, and it walks every decoder and key
// manager again for each certificate it reads. Its default set holds some
// 400 algorithms; a TLS client that validates a chain uses about forty.
// Building and walking the rest cost more than the handshake itself.
//
// So the default provider is loaded into a library context of its own,
// which nothing of ours uses directly, and the default context gets a
// small provider of ours instead: it offers the default provider's own
// implementations, with its own provider context, trimmed to the list
// below. The implementations therefore run exactly as in the default
// provider; what they look up for themselves (the digest of a signature or
// of a key derivation) they look up in that context of theirs.
//
// The legacy name tables, which OpenSSL fills with every cipher and digest
// unless told not to, get only the digests that certificate checks look
// up by name. The random generator is the hash one over SHA-256: the
// default, built on AES-CTR, would have all ciphers built in the inner
// context the first time it is seeded.
#include "tls_library.h"

#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>

namespace {

const char* const kDigests[] = {"SHA1", "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512", nullptr};
const char* const kCiphers[] = {"AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305",
                                "AES-128-CBC", "AES-256-CBC", nullptr};
const char* const kMacs[] = {"HMAC", nullptr};
const char* const kKdfs[] = {"HKDF", "TLS13-KDF", "TLS1-PRF", nullptr};
const char* const kRandoms[] = {"HASH-DRBG", "SEED-SRC", nullptr};
const char* const kKeys[] = {"RSA", "RSA-PSS", "EC", "X25519", "X448",
                             "ED25519", "ED448", "DH", "HMAC", nullptr};
const char* const kExchanges[] = {"DH", "ECDH", "X25519", "X448", nullptr};
const char* const kSignatures[] = {"RSA", "ECDSA", "ED25519", "ED448", "HMAC", nullptr};
const char* const kAsymmetric[] = {"RSA", nullptr};
// Only what reads the public key of a certificate.
const char* const kDecoders[] = {"RSA", "RSA-PSS", "EC", "ED25519", "ED448",
                                 "X25519", "X448", "DH", "DER", nullptr};
const char kDecoderStructure[] = "structure=SubjectPublicKeyInfo";

struct Kind
{
    int operation;
    const char* const* names;
    // When set, an algorithm is kept only if its properties contain it.
    const char* property;
};

const Kind kKinds[] = {
    {OSSL_OP_DIGEST, kDigests, nullptr},        {OSSL_OP_CIPHER, kCiphers, nullptr},
    {OSSL_OP_MAC, kMacs, nullptr},              {OSSL_OP_KDF, kKdfs, nullptr},
    {OSSL_OP_RAND, kRandoms, nullptr},          {OSSL_OP_KEYMGMT, kKeys, nullptr},
    {OSSL_OP_KEYEXCH, kExchanges, nullptr},     {OSSL_OP_SIGNATURE, kSignatures, nullptr},
    {OSSL_OP_ASYM_CIPHER, kAsymmetric, nullptr}, {OSSL_OP_DECODER, kDecoders, kDecoderStructure},
};
const int kKindCount = (int)(sizeof(kKinds) / sizeof(kKinds[0]));
// Room for the algorithms kept of one kind, and the closing entry.
const int kMaxKept = 24;

OSSL_PROVIDER* g_default = nullptr;
OSSL_ALGORITHM g_kept[kKindCount][kMaxKept + 1];

// The first of the algorithm's names ("SHA2-256:SHA256:..." gives
// "SHA2-256") is one of names.
bool Listed(const char* algorithmNames, const char* const* names)
{
    const char* end = strchr(algorithmNames, ':');
    size_t length = end != nullptr ? (size_t)(end - algorithmNames) : strlen(algorithmNames);
    for (; *names != nullptr; ++names)
        if (strlen(*names) == length && strncmp(*names, algorithmNames, length) == 0) return true;
    return false;
}

// The default provider's algorithms of each kind, trimmed to the lists.
bool Trim()
{
    for (int k = 0; k < kKindCount; ++k) {
        int noCache = 0;
        const OSSL_ALGORITHM* all =
            OSSL_PROVIDER_query_operation(g_default, kKinds[k].operation, &noCache);
        int kept = 0;
        for (; all != nullptr && all->algorithm_names != nullptr; ++all) {
            if (!Listed(all->algorithm_names, kKinds[k].names)) continue;
            if (kKinds[k].property != nullptr &&
                (all->property_definition == nullptr ||
                 strstr(all->property_definition, kKinds[k].property) == nullptr))
                continue;
            if (kept == kMaxKept) return false;
            g_kept[k][kept++] = *all;
        }
        if (kept == 0) return false;
        memset(&g_kept[k][kept], 0, sizeof(OSSL_ALGORITHM));
    }
    return true;
}

const OSSL_ALGORITHM* Query(void* provctx, int operation, int* noCache)
{
    (void)provctx;
    *noCache = 0;
    for (int k = 0; k < kKindCount; ++k)
        if (kKinds[k].operation == operation) return g_kept[k];
    return nullptr;
}

// The groups and signature schemes TLS may use are the default provider's.
int Capabilities(void* provctx, const char* capability, OSSL_CALLBACK* callback, void* argument)
{
    (void)provctx;
    return OSSL_PROVIDER_get_capabilities(g_default, capability, callback, argument);
}

const OSSL_DISPATCH kDispatch[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)(void)>(Query)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, reinterpret_cast<void (*)(void)>(Capabilities)},
    {0, nullptr},
};

int ProviderInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                 const OSSL_DISPATCH** out, void** provctx)
{
    (void)handle;
    (void)in;
    OSSL_LIB_CTX* inner = OSSL_LIB_CTX_new();
    if (inner == nullptr) return 0;
    // Key generation there draws on that context's own random generator.
    if (RAND_set_DRBG_type(inner, "HASH-DRBG", nullptr, nullptr, "SHA256") == 1)
        g_default = OSSL_PROVIDER_load(inner, "default");
    if (g_default == nullptr || !Trim()) {
        if (g_default != nullptr) OSSL_PROVIDER_unload(g_default);
        g_default = nullptr;
        OSSL_LIB_CTX_free(inner);
        return 0;
    }
    *out = kDispatch;
    *provctx = OSSL_PROVIDER_get0_provider_ctx(g_default);
    return 1;
}

bool SetUp()
{
    const uint64_t options = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG |
                             OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS;
    if (OPENSSL_init_crypto(options, nullptr) != 1 ||
        OPENSSL_init_ssl(options | OPENSSL_INIT_NO_LOAD_SSL_STRINGS, nullptr) != 1)
        return false;
    // Certificate signatures name their digest; these are looked up by it.
    const EVP_MD* named[] = {EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
    for (const EVP_MD* digest : named)
        if (EVP_add_digest(digest) != 1) return false;
    if (RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256") != 1) return false;
    bool loaded = OSSL_PROVIDER_add_builtin(nullptr, "velmo", ProviderInit) == 1 &&
                  OSSL_PROVIDER_load(nullptr, "velmo") != nullptr;
    ERR_clear_error();
    return loaded;
}

}  // namespace

bool TlsLibraryReady()
{
    static const bool ready = SetUp();
    return ready;
}
