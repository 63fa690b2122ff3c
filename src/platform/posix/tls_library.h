// OpenSSL set up for the TLS channel (see tls_library.cpp).
#pragma once

// True once the library is set up; the first call does it. Nothing else of
// OpenSSL may be used before: it would set itself up with its defaults.
bool TlsLibraryReady();
