// OpenSSL's random bytes taken straight from the kernel's generator.
//
// OpenSSL's own generators are deterministic ones that it seeds from the
// kernel (getrandom) and then stretches. Setting up the three it keeps (a
// primary one and one each for public and private values) costs more than
// the random bytes a whole pass of this program draws, a few hundred. The
// kernel's generator is itself a cryptographic one, seeded and reseeded by
// the kernel, and asking it on every draw leaves no state in the process to
// protect, fork or reseed. So every generator OpenSSL sets up here is this
// one: each draw is a getrandom() call (read from /dev/urandom where that
// call is missing or refused: kernels older than 3.17, some sandboxes).
#include "tls_random.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <unistd.h>

const char kSystemRandomName[] = "SYSTEM-RANDOM";

namespace {

// What the generator claims, in bits, and the most one draw may ask for
// (OpenSSL splits larger requests).
const unsigned kStrength = 256;
const size_t kMaxRequest = 1 << 16;

bool ReadDevice(unsigned char* out, size_t length)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (length > 0) {
        ssize_t n = read(fd, out, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out += n;
        length -= (size_t)n;
    }
    close(fd);
    return length == 0;
}

struct Generator
{
    int state = EVP_RAND_STATE_UNINITIALISED;
};

void* NewContext(void* provctx, void* parent, const OSSL_DISPATCH* parentFunctions)
{
    // A parent generator, when OpenSSL chains one, has nothing to add.
    (void)provctx;
    (void)parent;
    (void)parentFunctions;
    return new (std::nothrow) Generator;
}

void FreeContext(void* generator)
{
    delete static_cast<Generator*>(generator);
}

int Instantiate(void* generator, unsigned strength, int predictionResistance,
                const unsigned char* personal, size_t personalLength, const OSSL_PARAM params[])
{
    (void)predictionResistance;
    (void)personal;
    (void)personalLength;
    (void)params;
    if (strength > kStrength) return 0;
    static_cast<Generator*>(generator)->state = EVP_RAND_STATE_READY;
    return 1;
}

int Uninstantiate(void* generator)
{
    static_cast<Generator*>(generator)->state = EVP_RAND_STATE_UNINITIALISED;
    return 1;
}

// Every draw is fresh from the kernel, so prediction resistance is given
// and extra input has nothing to add.
int Generate(void* generator, unsigned char* out, size_t length, unsigned strength,
             int predictionResistance, const unsigned char* extra, size_t extraLength)
{
    (void)predictionResistance;
    (void)extra;
    (void)extraLength;
    if (static_cast<Generator*>(generator)->state != EVP_RAND_STATE_READY || strength > kStrength)
        return 0;
    return SystemRandomBytes(out, length) ? 1 : 0;
}

int Reseed(void* generator, int predictionResistance, const unsigned char* entropy,
           size_t entropyLength, const unsigned char* extra, size_t extraLength)
{
    (void)predictionResistance;
    (void)entropy;
    (void)entropyLength;
    (void)extra;
    (void)extraLength;
    return static_cast<Generator*>(generator)->state == EVP_RAND_STATE_READY ? 1 : 0;
}

// Nothing to lock: the generator keeps no state between draws.
int EnableLocking(void* generator)
{
    (void)generator;
    return 1;
}

const OSSL_PARAM* GettableParams(void* generator, void* provctx)
{
    (void)generator;
    (void)provctx;
    static const OSSL_PARAM gettable[] = {
        OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
        OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
        OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
        OSSL_PARAM_END,
    };
    return gettable;
}

int GetParams(void* generator, OSSL_PARAM params[])
{
    OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
    if (p != nullptr && !OSSL_PARAM_set_int(p, static_cast<Generator*>(generator)->state)) return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
    if (p != nullptr && !OSSL_PARAM_set_uint(p, kStrength)) return 0;
    p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
    if (p != nullptr && !OSSL_PARAM_set_size_t(p, kMaxRequest)) return 0;
    return 1;
}

}  // namespace

bool SystemRandomBytes(unsigned char* out, size_t length)
{
    while (length > 0) {
        ssize_t n = getrandom(out, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadDevice(out, length);
        out += n;
        length -= (size_t)n;
    }
    return true;
}

const OSSL_DISPATCH kSystemRandomFunctions[] = {
    {OSSL_FUNC_RAND_NEWCTX, DispatchEntry(NewContext)},
    {OSSL_FUNC_RAND_FREECTX, DispatchEntry(FreeContext)},
    {OSSL_FUNC_RAND_INSTANTIATE, DispatchEntry(Instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, DispatchEntry(Uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, DispatchEntry(Generate)},
    {OSSL_FUNC_RAND_RESEED, DispatchEntry(Reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, DispatchEntry(EnableLocking)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, DispatchEntry(GettableParams)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, DispatchEntry(GetParams)},
    {0, nullptr},
};
