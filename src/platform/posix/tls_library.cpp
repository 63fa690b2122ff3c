// OpenSSL as this program uses it: set up once, and with only the
// algorithms a TLS client needs.
//
// OpenSSL 3.0 builds a method for every algorithm of a kind the first time
// any one of that kind is asked for, and it walks every decoder and key
// manager again for each certificate it reads. Its default set holds some
// 400 algorithms; a TLS client that validates a chain uses about forty.
// Building and walking the rest cost more than the handshake itself.
//
// So the default context gets, in place of the default provider, a small
// provider of ours: the default provider itself, set up through its own
// entry point, whose list of algorithms we trim to the one below. Its
// implementations run exactly as in the default provider, and what they
// look up for themselves (the digest of a signature or of a key
// derivation) they look up among the same trimmed algorithms. The entry
// point is the one OpenSSL registers the default provider with; the
// program is always linked with the static libcrypto, which has it (see
// CMakeLists.txt).
//
// Of the groups of key exchange, only those a client offers by default are
// announced to TLS, which otherwise checks every curve the provider knows.
//
// The legacy name tables, which OpenSSL fills with every cipher and digest
// unless told not to, get only the digests that certificate checks look
// up by name. Random bytes come straight from the kernel (tls_random.cpp).
#include "tls_library.h"

#include "tls_random.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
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
const char* const kKeys[] = {"RSA", "RSA-PSS", "EC", "X25519", "X448",
                             "ED25519", "ED448", "DH", "HMAC", nullptr};
const char* const kExchanges[] = {"DH", "ECDH", "X25519", "X448", nullptr};
const char* const kSignatures[] = {"RSA", "ECDSA", "ED25519", "ED448", "HMAC", nullptr};
const char* const kAsymmetric[] = {"RSA", nullptr};
// Only what reads the public key of a certificate, which signs.
const char* const kDecoders[] = {"RSA", "RSA-PSS", "EC", "ED25519", "ED448", "DER", nullptr};
const char kDecoderStructure[] = "structure=SubjectPublicKeyInfo";

struct Kind
{
    int operation;
    const char* const* names;
    // When set, an algorithm is kept only if its properties contain it.
    const char* property;
};

// The random generator is ours (kRandoms below).
const Kind kKinds[] = {
    {OSSL_OP_DIGEST, kDigests, nullptr},         {OSSL_OP_CIPHER, kCiphers, nullptr},
    {OSSL_OP_MAC, kMacs, nullptr},               {OSSL_OP_KDF, kKdfs, nullptr},
    {OSSL_OP_KEYMGMT, kKeys, nullptr},           {OSSL_OP_KEYEXCH, kExchanges, nullptr},
    {OSSL_OP_SIGNATURE, kSignatures, nullptr},   {OSSL_OP_ASYM_CIPHER, kAsymmetric, nullptr},
    {OSSL_OP_DECODER, kDecoders, kDecoderStructure},
};
const int kKindCount = (int)(sizeof(kKinds) / sizeof(kKinds[0]));
// Room for the algorithms kept of one kind, and the closing entry.
const int kMaxKept = 24;

// The groups OpenSSL 3.0 offers by default, by their names in TLS.
const char* const kGroups[] = {"x25519",    "secp256r1", "x448",      "secp521r1", "secp384r1",
                               "ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192",
                               nullptr};

const OSSL_ALGORITHM kRandoms[] = {
    {kSystemRandomName, "provider=velmo", kSystemRandomFunctions, "the kernel's generator"},
    {nullptr, nullptr, nullptr, nullptr},
};

extern "C" OSSL_provider_init_fn ossl_default_provider_init;

// The default provider's own functions and context.
void* g_defaultContext = nullptr;
OSSL_FUNC_provider_query_operation_fn* g_defaultQuery = nullptr;
OSSL_FUNC_provider_get_capabilities_fn* g_defaultCapabilities = nullptr;
OSSL_FUNC_provider_teardown_fn* g_defaultTeardown = nullptr;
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
        const OSSL_ALGORITHM* all = g_defaultQuery(g_defaultContext, kKinds[k].operation, &noCache);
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
    if (operation == OSSL_OP_RAND) return kRandoms;
    for (int k = 0; k < kKindCount; ++k)
        if (kKinds[k].operation == operation) return g_kept[k];
    return nullptr;
}

struct GroupFilter
{
    OSSL_CALLBACK* callback;
    void* argument;
};

int PassOfferedGroup(const OSSL_PARAM params[], void* data)
{
    const GroupFilter* filter = static_cast<const GroupFilter*>(data);
    const OSSL_PARAM* name = OSSL_PARAM_locate_const(params, OSSL_CAPABILITY_TLS_GROUP_NAME);
    const char* value = nullptr;
    if (name == nullptr || OSSL_PARAM_get_utf8_string_ptr(name, &value) != 1) return 1;
    return Listed(value, kGroups) ? filter->callback(params, filter->argument) : 1;
}

// The groups and signature schemes TLS may use are the default provider's,
// the groups trimmed to those offered.
int Capabilities(void* provctx, const char* capability, OSSL_CALLBACK* callback, void* argument)
{
    if (strcmp(capability, "TLS-GROUP") != 0)
        return g_defaultCapabilities(provctx, capability, callback, argument);
    GroupFilter filter = {callback, argument};
    return g_defaultCapabilities(provctx, capability, PassOfferedGroup, &filter);
}

void Teardown(void* provctx)
{
    if (g_defaultTeardown != nullptr) g_defaultTeardown(provctx);
}

const OSSL_DISPATCH kDispatch[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, DispatchEntry(Query)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, DispatchEntry(Capabilities)},
    {OSSL_FUNC_PROVIDER_TEARDOWN, DispatchEntry(Teardown)},
    {0, nullptr},
};

int ProviderInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                 const OSSL_DISPATCH** out, void** provctx)
{
    const OSSL_DISPATCH* functions = nullptr;
    if (ossl_default_provider_init(handle, in, &functions, &g_defaultContext) != 1) return 0;
    for (; functions->function_id != 0; ++functions) {
        switch (functions->function_id) {
        case OSSL_FUNC_PROVIDER_QUERY_OPERATION:
            g_defaultQuery = OSSL_FUNC_provider_query_operation(functions);
            break;
        case OSSL_FUNC_PROVIDER_GET_CAPABILITIES:
            g_defaultCapabilities = OSSL_FUNC_provider_get_capabilities(functions);
            break;
        case OSSL_FUNC_PROVIDER_TEARDOWN:
            g_defaultTeardown = OSSL_FUNC_provider_teardown(functions);
            break;
        default:
            break;
        }
    }
    if (g_defaultQuery == nullptr || g_defaultCapabilities == nullptr || !Trim()) {
        Teardown(g_defaultContext);
        return 0;
    }
    *out = kDispatch;
    *provctx = g_defaultContext;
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
    // Certificate signatures name their digest; these are looked up by
    // its short name.
    const EVP_MD* named[] = {EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
    for (const EVP_MD* digest : named)
        if (OBJ_NAME_add(OBJ_nid2sn(EVP_MD_get_type(digest)), OBJ_NAME_TYPE_MD_METH,
                         reinterpret_cast<const char*>(digest)) != 1)
            return false;
    if (RAND_set_seed_source_type(nullptr, kSystemRandomName, nullptr) != 1 ||
        RAND_set_DRBG_type(nullptr, kSystemRandomName, nullptr, nullptr, nullptr) != 1)
        return false;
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
