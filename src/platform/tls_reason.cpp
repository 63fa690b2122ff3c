// Words for the reasons a TLS channel could not be opened; the same on
// every platform.
#include "ext_tls.h"

const char* TlsReasonText(int reason)
{
    static const char* const kTexts[TLS_REASONS] = {
        "no error",
        "CA file unreadable or without certificate",
        "handshake failed",
        "protocol too old",
        "connection closed in the handshake",
        "handshake timed out",
        "unknown issuer",
        "self-signed certificate",
        "certificate expired or not yet valid",
        "host name mismatch",
        "certificate not for server authentication",
        "certificate refused",
    };
    if (reason < 0 || reason >= TLS_REASONS) return "unknown TLS failure";
    return kTexts[reason];
}
