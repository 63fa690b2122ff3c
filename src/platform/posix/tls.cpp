// POSIX side of the TLS channel: OpenSSL 3 over the caller's transport.
//
// The records go through a BIO of our own whose reads and writes call the
// transport, so OpenSSL never touches the socket and never waits by
// itself. Writes are gathered until the channel waits for the peer or a
// TlsWrite ends, and then sent in one piece: a flight never goes out as
// several small segments for the peer's delayed acknowledgement to hold
// up, and the last flight of the handshake (TLS 1.3: the client's
// Finished) goes out together with the request that follows it.
//
// The channels of a pass share one context per trust (a CA file, or the
// system's store) for a few seconds: building one costs more than the rest
// of a request, and so does reading a CA file. The context also keeps the
// last session a server gave for a host name, so that the next connection
// to it resumes that session: no certificates sent, parsed and checked
// again. A session is offered only to the host name it was validated for,
// under the same trust.
//
// Trust: a CA file replaces everything else; otherwise the system's hashed
// CA directory, looked up lazily (SSL_CERT_DIR overrides it), plus the
// file named by SSL_CERT_FILE when that is set. The whole system bundle is
// not read: parsing it would cost more than the rest of a request.
#include "platform.h"
#include "tls_library.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Bytes gathered before a flush at most; a larger write is sent at once.
const int kSendGather = 32 * 1024;
// A CA file larger than this is refused rather than read.
const long kMaxCaFileBytes = 4L * 1024 * 1024;
// How long a context (its trust and its session) serves new channels.
const long kContextSeconds = 10;

}  // namespace

struct TlsChannel
{
    CTlsTransport* transport = nullptr;
    // The name validated; a session the server gives is kept for it.
    std::string host;
    SSL* ssl = nullptr;
    // The result of the last transport receive that gave no bytes.
    int lastRaw = 0;
    // A send through the transport failed.
    int sendFailed = 0;
    int endedCleanly = 0;
    // Validated, and no failure since: its session may be resumed.
    int sound = 0;
    int gatheredLength = 0;
    // Not cleared: only the first gatheredLength bytes are ever read, and
    // clearing would touch every page of it on every connection.
    char gathered[kSendGather];
};

namespace {

int FlushGathered(TlsChannel* channel)
{
    if (channel->gatheredLength == 0) return 1;
    int length = channel->gatheredLength;
    channel->gatheredLength = 0;
    if (channel->transport->TlsSendRaw(channel->gathered, length) != length) {
        channel->sendFailed = 1;
        return 0;
    }
    return 1;
}

int BioWrite(BIO* bio, const char* data, int length)
{
    TlsChannel* channel = static_cast<TlsChannel*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    if (channel->gatheredLength + length > kSendGather && !FlushGathered(channel)) return -1;
    if (length > kSendGather) {
        if (channel->transport->TlsSendRaw(data, length) != length) {
            channel->sendFailed = 1;
            return -1;
        }
        return length;
    }
    memcpy(channel->gathered + channel->gatheredLength, data, length);
    channel->gatheredLength += length;
    return length;
}

int BioRead(BIO* bio, char* buffer, int length)
{
    TlsChannel* channel = static_cast<TlsChannel*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    // Whatever is still gathered must be out before we wait for the answer.
    if (!FlushGathered(channel)) return -1;
    int n = channel->transport->TlsReceiveRaw(buffer, length);
    if (n > 0) return n;
    channel->lastRaw = n;
    return n == 0 ? 0 : -1;
}

long BioControl(BIO* bio, int command, long number, void* pointer)
{
    (void)number;
    (void)pointer;
    // OpenSSL flushes at the end of each flight; the flight waits for the
    // next receive or the end of the next TlsWrite, whichever comes first.
    if (command == BIO_CTRL_FLUSH) return BIO_get_data(bio) != nullptr ? 1 : 0;
    return 0;
}

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* TransportMethod()
{
    static BIO_METHOD* method = nullptr;
    if (method == nullptr) {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velmo transport");
        if (m == nullptr) return nullptr;
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        method = m;
    }
    return method;
}

bool IsIpLiteral(const char* host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// The certificates of the PEM file into the context's store (which starts
// empty): false when the file cannot be read or holds none.
bool LoadCaFile(SSL_CTX* context, const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxCaFileBytes)
        return false;
    BIO* file = BIO_new_file(path, "r");
    if (file == nullptr) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int count = 0;
    for (;;) {
        X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
        if (certificate == nullptr) break;
        if (X509_STORE_add_cert(store, certificate) == 1) ++count;
        X509_free(certificate);
    }
    BIO_free(file);
    ERR_clear_error();
    return count > 0;
}

bool UseSystemTrust(SSL_CTX* context)
{
    // The hashed directory (SSL_CERT_DIR or the built-in one), read
    // certificate by certificate as a chain needs them.
    if (SSL_CTX_set_default_verify_dir(context) != 1) return false;
    const char* file = getenv(X509_get_default_cert_file_env());
    if (file != nullptr && file[0] != 0) SSL_CTX_load_verify_file(context, file);
    ERR_clear_error();
    return true;
}

// The context of the current trust, with the last session it was given.
struct SharedContext
{
    SSL_CTX* context = nullptr;
    // The trust it stands for: the CA file (empty: the system's store),
    // with the file's time and size when it was read.
    std::string caFile;
    time_t fileTime = 0;
    off_t fileSize = 0;
    long created = 0;
    SSL_SESSION* session = nullptr;
    std::string sessionHost;
};
SharedContext g_shared;

long Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec;
}

void DropShared()
{
    if (g_shared.session != nullptr) SSL_SESSION_free(g_shared.session);
    if (g_shared.context != nullptr) SSL_CTX_free(g_shared.context);
    g_shared = SharedContext();
}

// A new session from a validated handshake: kept for its host name.
int KeepSession(SSL* ssl, SSL_SESSION* session)
{
    TlsChannel* channel = static_cast<TlsChannel*>(SSL_get_app_data(ssl));
    if (channel == nullptr || SSL_get_SSL_CTX(ssl) != g_shared.context ||
        SSL_get_verify_result(ssl) != X509_V_OK)
        return 0;
    if (g_shared.session != nullptr) SSL_SESSION_free(g_shared.session);
    g_shared.session = session;
    g_shared.sessionHost = channel->host;
    return 1;
}

// The context for the trust: the shared one while it is young and stands
// for the same trust, else a new one. Null with the reason in info.
SSL_CTX* ContextFor(const char* caFile, TlsInfo* info)
{
    std::string file = caFile != nullptr ? caFile : "";
    struct stat data;
    memset(&data, 0, sizeof(data));
    if (!file.empty() && (stat(caFile, &data) != 0 || !S_ISREG(data.st_mode) ||
                          data.st_size > kMaxCaFileBytes)) {
        info->reason = TLS_CAFILE;
        return nullptr;
    }
    long now = Now();
    if (g_shared.context != nullptr && g_shared.caFile == file &&
        g_shared.fileTime == data.st_mtime && g_shared.fileSize == data.st_size &&
        now - g_shared.created < kContextSeconds)
        return g_shared.context;
    DropShared();

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_security_level(context, 2);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // Whatever has arrived is taken in one receive, not a record's header
    // and then its body in two (each a wait and a receive).
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_sess_set_new_cb(context, KeepSession);
    bool trusted = file.empty() ? UseSystemTrust(context) : LoadCaFile(context, caFile);
    if (!trusted) {
        SSL_CTX_free(context);
        info->reason = TLS_CAFILE;
        return nullptr;
    }
    g_shared.context = context;
    g_shared.caFile = file;
    g_shared.fileTime = data.st_mtime;
    g_shared.fileSize = data.st_size;
    g_shared.created = now;
    return context;
}

int ReasonOfVerify(long result)
{
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TLS_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TLS_NAME_MISMATCH;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return TLS_SELF_SIGNED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return TLS_UNKNOWN_ISSUER;
    case X509_V_ERR_INVALID_PURPOSE:
        return TLS_USAGE;
    default:
        return TLS_CERTIFICATE;
    }
}

// Why the handshake failed.
void Explain(TlsChannel* channel, TlsInfo* info)
{
    long verify = SSL_get_verify_result(channel->ssl);
    unsigned long error = ERR_peek_last_error();
    if (verify != X509_V_OK) {
        info->reason = ReasonOfVerify(verify);
        info->code = (unsigned long)verify;
    } else if (channel->lastRaw == TLS_RAW_TIMEOUT) {
        info->reason = TLS_TIMEOUT;
        info->code = 0;
    } else if (error != 0) {
        int reason = ERR_GET_REASON(error);
        bool tooOld = reason == SSL_R_UNSUPPORTED_PROTOCOL ||
                      reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
                      reason == SSL_R_NO_PROTOCOLS_AVAILABLE ||
                      reason == SSL_R_VERSION_TOO_LOW;
        info->reason = tooOld ? TLS_PROTOCOL : TLS_HANDSHAKE;
        if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) info->reason = TLS_CLOSED;
        info->code = (unsigned long)reason;
    } else if (channel->lastRaw == 0) {
        info->reason = TLS_CLOSED;
        info->code = 0;
    } else {
        info->reason = TLS_HANDSHAKE;
        info->code = (unsigned long)SSL_get_error(channel->ssl, 0);
    }
    ERR_clear_error();
}

void NameText(X509_NAME* name, char* out, int size)
{
    out[0] = 0;
    if (name == nullptr) return;
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) return;
    X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253);
    int n = BIO_read(memory, out, size - 1);
    out[n > 0 ? n : 0] = 0;
    BIO_free(memory);
}

void Describe(TlsChannel* channel, TlsInfo* info)
{
    snprintf(info->protocol, sizeof(info->protocol), "%s%s", SSL_get_version(channel->ssl),
             SSL_session_reused(channel->ssl) ? " (resumed)" : "");
    const char* cipher = SSL_get_cipher_name(channel->ssl);
    snprintf(info->cipher, sizeof(info->cipher), "%s", cipher != nullptr ? cipher : "");
    X509* peer = SSL_get0_peer_certificate(channel->ssl);
    NameText(peer != nullptr ? X509_get_subject_name(peer) : nullptr, info->subject,
             (int)sizeof(info->subject));
    NameText(peer != nullptr ? X509_get_issuer_name(peer) : nullptr, info->issuer,
             (int)sizeof(info->issuer));
}

}  // namespace

TlsChannel* TlsOpen(CTlsTransport* transport, const char* host, const char* caFile,
                    TlsInfo* info)
{
    memset(info, 0, sizeof(*info));
    info->reason = TLS_HANDSHAKE;
    if (!TlsLibraryReady()) return nullptr;
    ERR_clear_error();
    BIO_METHOD* method = TransportMethod();
    if (transport == nullptr || host == nullptr || method == nullptr) return nullptr;

    SSL_CTX* context = ContextFor(caFile, info);
    if (context == nullptr) return nullptr;

    TlsChannel* channel = new TlsChannel;
    channel->transport = transport;
    channel->host = host;
    channel->ssl = SSL_new(context);
    BIO* bio = channel->ssl != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        TlsFree(channel);
        return nullptr;
    }
    SSL_set_app_data(channel->ssl, channel);
    BIO_set_data(bio, channel);
    SSL_set_bio(channel->ssl, bio, bio);
    if (!IsIpLiteral(host)) SSL_set_tlsext_host_name(channel->ssl, host);
    // The name check (an IP literal against the IP entries).
    if (SSL_set1_host(channel->ssl, host) != 1) {
        info->reason = TLS_NAME_MISMATCH;
        TlsFree(channel);
        return nullptr;
    }

    if (g_shared.session != nullptr && g_shared.sessionHost == host)
        SSL_set_session(channel->ssl, g_shared.session);

    if (SSL_connect(channel->ssl) != 1 || SSL_get_verify_result(channel->ssl) != X509_V_OK ||
        SSL_get0_peer_certificate(channel->ssl) == nullptr) {
        Explain(channel, info);
        TlsFree(channel);
        return nullptr;
    }
    info->reason = TLS_OK;
    channel->sound = 1;
    Describe(channel, info);
    return channel;
}

int TlsWrite(TlsChannel* channel, const char* data, int length)
{
    if (channel == nullptr || length < 0) return -1;
    if (length == 0) return 0;
    int n = SSL_write(channel->ssl, data, length);
    ERR_clear_error();
    if (n != length || !FlushGathered(channel)) {
        channel->sound = 0;
        return -1;
    }
    return length;
}

int TlsRead(TlsChannel* channel, char* buffer, int length)
{
    if (channel == nullptr || length <= 0) return -1;
    if (channel->endedCleanly) return 0;
    channel->lastRaw = 1;
    int n = SSL_read(channel->ssl, buffer, length);
    if (n > 0) return n;
    int error = SSL_get_error(channel->ssl, n);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN) {
        channel->endedCleanly = 1;
        return 0;
    }
    // A plain close (OpenSSL calls it an unexpected end) or a wait that ran
    // out ends the data too, but not cleanly.
    if (channel->lastRaw == 0 || channel->lastRaw == TLS_RAW_TIMEOUT) return 0;
    channel->sound = 0;
    return -1;
}

int TlsPending(TlsChannel* channel)
{
    return channel != nullptr && SSL_pending(channel->ssl) > 0 ? 1 : 0;
}

int TlsEndedCleanly(TlsChannel* channel)
{
    return channel != nullptr && channel->endedCleanly ? 1 : 0;
}

void TlsFree(TlsChannel* channel)
{
    if (channel == nullptr) return;
    // Freed without a close_notify of its own, a connection would take its
    // session out of use; one that went well leaves it for the next.
    if (channel->ssl != nullptr && channel->sound)
        SSL_set_shutdown(channel->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    if (channel->ssl != nullptr) SSL_free(channel->ssl);
    ERR_clear_error();
    delete channel;
}
