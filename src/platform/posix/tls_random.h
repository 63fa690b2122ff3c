// The random generator OpenSSL draws on here (see tls_random.cpp).
#pragma once

#include <openssl/core.h>

#include <cstddef>

// The name under which the generator is offered, and its functions.
extern const char kSystemRandomName[];
extern const OSSL_DISPATCH kSystemRandomFunctions[];

// Fills out with length bytes from the kernel's generator; false when the
// system gives none.
bool SystemRandomBytes(unsigned char* out, size_t length);
