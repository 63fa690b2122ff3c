// OpenSSL as the TLS channel sets it up: random bytes from the kernel's
// generator, the trimmed set of algorithms, the digests certificate checks
// look up by name, and only the offered groups.
#include "posix/tls_library.h"
#include "posix/tls_random.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace {

class TlsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TlsLibraryReady()); }
};

bool AllZero(const std::vector<unsigned char>& bytes)
{
    for (unsigned char b : bytes)
        if (b != 0) return false;
    return true;
}

TEST(TlsRandomTest, KernelBytesFillLargeBuffersAndDiffer)
{
    // Larger than one getrandom() call returns at once.
    std::vector<unsigned char> first(40u << 20), second(first.size());
    ASSERT_TRUE(SystemRandomBytes(first.data(), first.size()));
    ASSERT_TRUE(SystemRandomBytes(second.data(), second.size()));
    EXPECT_FALSE(AllZero(std::vector<unsigned char>(first.end() - 4096, first.end())));
    EXPECT_NE(first, second);
    EXPECT_TRUE(SystemRandomBytes(nullptr, 0));
}

TEST_F(TlsLibraryTest, EveryGeneratorOfOpenSslIsTheKernels)
{
    for (EVP_RAND_CTX* generator : {RAND_get0_primary(nullptr), RAND_get0_public(nullptr),
                                    RAND_get0_private(nullptr)}) {
        ASSERT_NE(nullptr, generator);
        EXPECT_STREQ(kSystemRandomName, EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(generator)));
        EXPECT_EQ(EVP_RAND_STATE_READY, EVP_RAND_get_state(generator));
    }
    // More than one draw of the generator may give: OpenSSL splits it.
    std::vector<unsigned char> a(200000), b(200000);
    ASSERT_EQ(1, RAND_bytes(a.data(), (int)a.size()));
    ASSERT_EQ(1, RAND_priv_bytes(b.data(), (int)b.size()));
    EXPECT_NE(a, b);
    EXPECT_FALSE(AllZero(std::vector<unsigned char>(a.end() - 4096, a.end())));
    EXPECT_FALSE(AllZero(std::vector<unsigned char>(b.end() - 4096, b.end())));
}

bool DigestOffered(const char* name)
{
    EVP_MD* digest = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_free(digest);
    return digest != nullptr;
}

bool CipherOffered(const char* name)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_free(cipher);
    return cipher != nullptr;
}

TEST_F(TlsLibraryTest, OnlyTheAlgorithmsOfATlsClientAreOffered)
{
    for (const char* name : {"SHA2-256", "SHA2-384", "SHA1"})
        EXPECT_TRUE(DigestOffered(name)) << name;
    for (const char* name : {"MD5", "SHA3-256", "SM3"}) EXPECT_FALSE(DigestOffered(name)) << name;
    for (const char* name : {"AES-128-GCM", "ChaCha20-Poly1305", "AES-256-CBC"})
        EXPECT_TRUE(CipherOffered(name)) << name;
    for (const char* name : {"DES-EDE3-CBC", "CAMELLIA-128-CBC", "AES-128-CCM"})
        EXPECT_FALSE(CipherOffered(name)) << name;
    // Certificate checks look the digest of a signature up by its name.
    for (const char* name : {"SHA1", "SHA256", "SHA384", "SHA512"})
        EXPECT_NE(nullptr, EVP_get_digestbyname(name)) << name;
}

TEST_F(TlsLibraryTest, OnlyTheGroupsOfferedByDefaultAreKnownToTls)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(1, SSL_CTX_set1_groups_list(
                     context, "x25519:secp256r1:x448:secp521r1:secp384r1:ffdhe2048:ffdhe8192"));
    for (const char* group : {"brainpoolP256r1", "secp256k1", "secp224r1"})
        EXPECT_EQ(0, SSL_CTX_set1_groups_list(context, group)) << group;
    SSL_CTX_free(context);
}

}  // namespace
