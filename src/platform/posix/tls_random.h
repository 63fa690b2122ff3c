// The random generator OpenSSL draws on here (see tls_random.cpp).
#pragma once

#include <openssl/core.h>

#include <cstddef>

// The name under which the generator is offered, and its functions.
extern const char kSystemRandomName[];
extern const OSSL_DISPATCH kSystemRandomFunctions[];

// A function of a provider as its dispatch table holds it.
template <typename F>
void (*DispatchEntry(F* function))(void)
{
    return reinterpret_cast<void (*)(void)>(function);
}

// Fills out with length bytes from the kernel's generator; false when the
// system gives none.
bool SystemRandomBytes(unsigned char* out, size_t length);
