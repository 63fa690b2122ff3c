// Platform extension: a validated TLS client channel, implemented with
// Schannel (SSPI) in win/ and with OpenSSL in posix/.
//
// The channel does no waiting and no socket calls of its own: it reads and
// writes its records through a transport the caller gives it (the socket
// stream), whose waits are bounded. So every wait of the handshake and of
// the records is bounded by the caller's time-out, and whatever can stop
// the caller's waits stops the channel's too.
//
// Validation is always on: a chain to a trusted root, the validity period,
// server-authentication usage, and the host name against the certificate's
// names (an IP literal against its IP entries). TLS 1.2 at least; SNI with
// the host name unless it is an IP literal. TlsOpen returns only after the
// handshake and the validation succeeded, so nothing the caller sends
// reaches a server that was not validated.
#pragma once

// What the channel reads and writes its records through.
class CTlsTransport
{
public:
    // Sends all bytes at once (whole records in one write): the length,
    // or -1 when that failed.
    virtual int TlsSendRaw(const char* data, int length) = 0;
    // Waits within the caller's limit for bytes, then one receive: the
    // count, 0 when the peer closed, TLS_RAW_ERROR when the receive failed,
    // TLS_RAW_TIMEOUT when the wait ran out.
    virtual int TlsReceiveRaw(char* buffer, int length) = 0;

protected:
    ~CTlsTransport() {}
};

const int TLS_RAW_ERROR = -1;
const int TLS_RAW_TIMEOUT = -2;

// Why a channel could not be opened; the same on every platform. Each
// reason has a text (TlsReasonText) for the log.
enum TlsReason
{
    TLS_OK = 0,
    TLS_CAFILE,         // "CA file unreadable or without certificate"
    TLS_HANDSHAKE,      // "handshake failed"
    TLS_PROTOCOL,       // "protocol too old"
    TLS_CLOSED,         // "connection closed in the handshake"
    TLS_TIMEOUT,        // "handshake timed out"
    TLS_UNKNOWN_ISSUER, // "unknown issuer"
    TLS_SELF_SIGNED,    // "self-signed certificate"
    TLS_EXPIRED,        // "certificate expired or not yet valid"
    TLS_NAME_MISMATCH,  // "host name mismatch"
    TLS_USAGE,          // "certificate not for server authentication"
    TLS_CERTIFICATE,    // "certificate refused" (any other chain fault)
    TLS_REASONS
};

// The outcome of TlsOpen: on failure the reason and the platform's own
// code (OpenSSL: the verification result or the library's reason code;
// Windows: the SECURITY_STATUS, the policy's error or the chain's trust
// error bits); on success what was negotiated and who the server is.
struct TlsInfo
{
    int reason;
    unsigned long code;
    char protocol[32];
    char cipher[96];
    char subject[256];
    char issuer[256];
};

// Words for a TlsReason ("host name mismatch"); never null.
const char* TlsReasonText(int reason);

struct TlsChannel;

// Handshake with the server named host (a name or an IP literal) over the
// transport, then validation. caFile null or empty: the system's trust
// store; else only the certificates of that PEM file (one or more) are
// trusted. The channel, or null with the reason in info.
TlsChannel* TlsOpen(CTlsTransport* transport, const char* host, const char* caFile,
                    TlsInfo* info);
// Encrypts and sends all bytes: length, or -1.
int TlsWrite(TlsChannel* channel, const char* data, int length);
// Up to length bytes of plain text: the count; 0 at the end of the data
// (close_notify, a plain close or the wait ran out); -1 on an error.
// Waits through the transport only when nothing is buffered.
int TlsRead(TlsChannel* channel, char* buffer, int length);
// Nonzero when TlsRead can return bytes without waiting.
int TlsPending(TlsChannel* channel);
// Nonzero once the server ended the data with close_notify (and not with
// a plain close, an error or a time-out).
int TlsEndedCleanly(TlsChannel* channel);
// Frees the channel (without sending anything); null is allowed.
void TlsFree(TlsChannel* channel);
