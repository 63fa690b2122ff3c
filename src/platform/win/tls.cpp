// Windows side of the TLS channel: Schannel through SSPI, records read and
// written through the caller's transport.
//
// Schannel's own certificate check is switched off (manual validation) and
// done here instead, the same way on every Windows: the server's chain is
// built by the certificate chain engine for server authentication, the SSL
// policy checks it with the host name, and any trust error bit of the
// chain refuses it as well (some SSL policies let a partial chain pass).
// With a CA file the chain is built by an engine whose only roots are the
// file's certificates.
#include "platform.h"

#ifndef SECURITY_WIN32
#  define SECURITY_WIN32
#endif
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Ciphertext not yet decrypted (a handshake flight or records); a server
// that sends more than this without a complete message is refused.
const int kInputSize = 64 * 1024;
// A CA file larger than this is refused rather than read.
const long kMaxCaFileBytes = 4L * 1024 * 1024;

// TLS record types of a handshake, and the alert a server sends when it
// speaks none of the versions offered.
const unsigned char kChangeCipherSpec = 20;
// A TLS record starts with its type byte, then two version bytes and two length bytes; in an alert
// record the level follows at byte 5 and the description at byte 6.
const unsigned char kAlertRecord = 21;
const unsigned char kHandshakeRecord = 22;
const unsigned char kProtocolVersionAlert = 70;
// A handshake message's type sits at byte 5, right after the record header; a ServerHello's
// version follows its 3-byte length, at bytes 9 and 10.
const unsigned char kServerHello = 2;
// 0x0303 is TLS 1.2, the only version the credentials enable; a ServerHello below it means the
// server chose an older one.
const int kTls12 = 0x0303;

// Manual validation stops Schannel checking the server certificate, which Validate does after the
// handshake; ALLOCATE_MEMORY makes SSPI allocate the output tokens that SendToken releases with
// FreeContextBuffer.
const DWORD kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                       ISC_REQ_MANUAL_CRED_VALIDATION;

}  // namespace

// State of one client channel: made by TlsOpen, used by TlsRead and TlsWrite, released by TlsFree.
// new TlsChannel() zero-initialises it, so flags, lengths and buffer pointers start at 0.
struct TlsChannel
{
    CTlsTransport* transport;
    CredHandle credentials;
    // haveCredentials and haveContext tell TlsFree which SSPI handles exist to release.
    bool haveCredentials;
    CtxtHandle context;
    bool haveContext;
    // Header, trailer and largest-message sizes of a record, queried after validation; TlsWrite
    // splits data by cbMaximumMessage.
    SecPkgContext_StreamSizes sizes;
    // Received ciphertext.
    char* input;
    // Count of valid ciphertext bytes at the front of input, never above kInputSize; bytes of a
    // later record are moved to the front after each step.
    int inputLength;
    // Decrypted bytes not yet handed out.
    char* plain;
    // plainOffset and plainLength mark the unread slice of plain, which TlsRead hands out before
    // decrypting another record.
    int plainOffset;
    int plainLength;
    // One record on its way out.
    char* output;
    // Size of output: header, largest message and trailer of one record.
    int outputSize;
    // Outcome of the last transport receive: positive when data came, 0 for a close, or
    // TLS_RAW_TIMEOUT or TLS_RAW_ERROR; TlsOpen and TlsRead use it to tell why ciphertext ran out.
    int lastRaw;
    // Once ended is set, reads return 0; endedCleanly is set only for a close_notify or a success
    // without data.
    int ended;
    int endedCleanly;
};

namespace {

bool IsIpLiteral(const char* host)
{
    if (strchr(host, ':') != nullptr) return true;
    for (const char* p = host; *p != 0; ++p)
        if ((*p < '0' || *p > '9') && *p != '.') return false;
    return host[0] != 0;
}

// More ciphertext: false when none came (lastRaw says why) or the input is
// full.
bool ReceiveMore(TlsChannel* channel)
{
    // A full input counts as a transport error, so a server that never completes a message within
    // 64 KiB ends the handshake or the read.
    if (channel->inputLength >= kInputSize) {
        channel->lastRaw = TLS_RAW_ERROR;
        return false;
    }
    int n = channel->transport->TlsReceiveRaw(channel->input + channel->inputLength,
                                              kInputSize - channel->inputLength);
    // n is 0 for a close or a negative TLS_RAW code, kept in lastRaw for the caller.
    if (n <= 0) {
        channel->lastRaw = n;
        return false;
    }
    channel->inputLength += n;
    return true;
}

bool SendToken(TlsChannel* channel, SecBuffer& token)
{
    // An empty token sends nothing and succeeds, and a short send fails; the token is freed and
    // cleared whether or not the send worked, so it is not freed twice.
    bool ok = true;
    if (token.pvBuffer != nullptr && token.cbBuffer > 0)
        ok = channel->transport->TlsSendRaw((const char*)token.pvBuffer, (int)token.cbBuffer) ==
             (int)token.cbBuffer;
    if (token.pvBuffer != nullptr) FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    return ok;
}

int ReasonOfStatus(SECURITY_STATUS status)
{
    switch ((unsigned long)status) {
    // Statuses for no common protocol or algorithm become TLS_PROTOCOL; every other status is a
    // general handshake failure.
    case (unsigned long)SEC_E_UNSUPPORTED_FUNCTION:
    case (unsigned long)SEC_E_ALGORITHM_MISMATCH:
        return TLS_PROTOCOL;
    default:
        return TLS_HANDSHAKE;
    }
}

// The handshake; SEC_E_OK or the failing status (a transport failure
// leaves lastRaw set and gives SEC_E_INTERNAL_ERROR).
SECURITY_STATUS Handshake(TlsChannel* channel, const char* host)
{
    // For an IP literal no target name is passed to Schannel; the host is still checked against
    // the certificate in Validate.
    SEC_CHAR* target = IsIpLiteral(host) ? nullptr : (SEC_CHAR*)host;
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    // The first call has no input and yields the ClientHello; it must ask to continue, so even
    // SEC_E_OK here is taken as a failure.
    SECURITY_STATUS status =
        InitializeSecurityContextA(&channel->credentials, nullptr, target, kRequest, 0, 0, nullptr,
                                   0, &channel->context, &outDesc, &attributes, nullptr);
    if (status != SEC_I_CONTINUE_NEEDED) return status == SEC_E_OK ? SEC_E_INTERNAL_ERROR : status;
    // From here the context exists and TlsFree must delete it, even if sending the ClientHello
    // fails.
    channel->haveContext = true;
    if (!SendToken(channel, out[0])) return SEC_E_INTERNAL_ERROR;

    bool needMore = true;
    for (;;) {
        // More is read only at the start and after an incomplete message; bytes left over from the
        // last flight are fed to Schannel first.
        if (needMore && !ReceiveMore(channel)) return SEC_E_INTERNAL_ERROR;
        // Not a TLS record at all (a plain-text server): no use waiting
        // for the rest of it.
        unsigned char type = (unsigned char)channel->input[0];
        // Only change_cipher_spec, alert and handshake records (20 to 22) can start a server
        // flight; e.g. a reply starting with 'H' (72) fails at once.
        if (type < kChangeCipherSpec || type > kHandshakeRecord) return SEC_E_ILLEGAL_MESSAGE;
        // The second buffer comes back as SECBUFFER_EXTRA when input holds bytes past what
        // Schannel consumed.
        SecBuffer in[2] = {{(ULONG)channel->inputLength, SECBUFFER_TOKEN, channel->input},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        // The output token is reset each pass, since SendToken cleared and freed the previous one.
        out[0].BufferType = SECBUFFER_TOKEN;
        out[0].cbBuffer = 0;
        out[0].pvBuffer = nullptr;
        status = InitializeSecurityContextA(&channel->credentials, &channel->context, target,
                                            kRequest, 0, 0, &inDesc, 0, nullptr, &outDesc,
                                            &attributes, nullptr);
        // Nothing was consumed: the input is kept and more ciphertext is appended behind it.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (out[0].pvBuffer != nullptr) FreeContextBuffer(out[0].pvBuffer);
            needMore = true;
            continue;
        }
        // A token also comes with some failures (an alert for the server).
        bool sent = SendToken(channel, out[0]);
        // Schannel's failure takes precedence over a failed send, so the caller gets its status.
        if (FAILED(status)) return status;
        if (!sent) return SEC_E_INTERNAL_ERROR;
        // The extra bytes are the tail of input; e.g. 100 bytes held with 30 extra leaves those 30
        // at the front and inputLength 30.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 &&
            (int)in[1].cbBuffer <= channel->inputLength) {
            memmove(channel->input, channel->input + channel->inputLength - in[1].cbBuffer,
                    in[1].cbBuffer);
            channel->inputLength = (int)in[1].cbBuffer;
        } else {
            channel->inputLength = 0;
        }
        // Bytes left after SEC_E_OK stay in input and are decrypted by the first TlsRead as
        // application data.
        if (status == SEC_E_OK) return SEC_E_OK;
        // A request for a client certificate: there is none to give.
        if (status != SEC_I_CONTINUE_NEEDED) return status;
        // With bytes left over, the next pass hands them to Schannel before reading again.
        needMore = channel->inputLength == 0;
    }
}

// The certificates of a PEM file into a memory store: the count.
int LoadCaFile(HCERTSTORE store, const char* path)
{
    // An unreadable file gives a count of 0, which TlsOpen reports as a CA file failure.
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return 0;
    char* text = new char[kMaxCaFileBytes + 1];
    // One byte more than the limit is read, so a larger file is noticed and skipped whole, giving
    // 0.
    size_t length = fread(text, 1, kMaxCaFileBytes + 1, file);
    fclose(file);
    int count = 0;
    if (length <= (size_t)kMaxCaFileBytes) {
        text[length] = 0;
        const char kBegin[] = "-----BEGIN CERTIFICATE-----";
        const char kEnd[] = "-----END CERTIFICATE-----";
        char* at = text;
        for (;;) {
            // Each BEGIN and END pair is one certificate; text outside the pairs is ignored, and a
            // block without END ends the scan.
            char* begin = strstr(at, kBegin);
            if (begin == nullptr) break;
            char* end = strstr(begin, kEnd);
            if (end == nullptr) break;
            end += sizeof(kEnd) - 1;
            DWORD size = 0;
            DWORD blockLength = (DWORD)(end - begin);
            // The first call only measures the DER size and the second decodes into a buffer of
            // that size; a block that fails to decode or to be added is skipped without ending the
            // scan.
            if (CryptStringToBinaryA(begin, blockLength, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                     nullptr, nullptr) &&
                size > 0) {
                BYTE* der = new BYTE[size];
                if (CryptStringToBinaryA(begin, blockLength, CRYPT_STRING_BASE64HEADER, der,
                                         &size, nullptr, nullptr) &&
                    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                                     CERT_STORE_ADD_ALWAYS, nullptr))
                    ++count;
                delete[] der;
            }
            // The search goes on after this END marker, so each block is read once.
            at = end;
        }
    }
    delete[] text;
    return count;
}

// A chain engine that trusts only the store's certificates. Some systems
// know the configuration only up to the exclusive roots: the full size
// is tried first, then that one.
HCERTCHAINENGINE ExclusiveEngine(HCERTSTORE roots)
{
    CERT_CHAIN_ENGINE_CONFIG config;
    memset(&config, 0, sizeof(config));
    config.hExclusiveRoot = roots;
    HCERTCHAINENGINE engine = nullptr;
    config.cbSize = sizeof(config);
    // cbSize tells the system which fields are present; the second try stops before
    // dwExclusiveFlags, with hExclusiveRoot still set.
    if (CertCreateCertificateChainEngine(&config, &engine)) return engine;
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    if (CertCreateCertificateChainEngine(&config, &engine)) return engine;
    return nullptr;
}

bool IsSelfSignedChain(PCCERT_CHAIN_CONTEXT chain)
{
    // Self-signed means one chain of a single element, the server's certificate, marked
    // self-signed; a longer chain never counts.
    if (chain->cChain < 1 || chain->rgpChain[0]->cElement != 1) return false;
    return (chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus &
            CERT_TRUST_IS_SELF_SIGNED) != 0;
}

// Maps the SSL policy's error to a reason; any error not listed is a general certificate refusal.
int ReasonOfPolicy(DWORD error, PCCERT_CHAIN_CONTEXT chain)
{
    switch ((unsigned long)error) {
    case (unsigned long)CERT_E_CN_NO_MATCH:
        return TLS_NAME_MISMATCH;
    case (unsigned long)CERT_E_EXPIRED:
        return TLS_EXPIRED;
    case (unsigned long)CERT_E_UNTRUSTEDROOT:
    case (unsigned long)CERT_E_CHAINING:
        // An unknown root or a broken chain is called self-signed only for a lone self-signed
        // certificate, else an unknown issuer.
        return IsSelfSignedChain(chain) ? TLS_SELF_SIGNED : TLS_UNKNOWN_ISSUER;
    case (unsigned long)CERT_E_WRONG_USAGE:
        return TLS_USAGE;
    default:
        return TLS_CERTIFICATE;
    }
}

int ReasonOfTrust(DWORD bits, PCCERT_CHAIN_CONTEXT chain)
{
    // The bits are tested in this order, so a chain both expired and untrusted is reported as
    // expired.
    if (bits & CERT_TRUST_IS_NOT_TIME_VALID) return TLS_EXPIRED;
    if (bits & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        return IsSelfSignedChain(chain) ? TLS_SELF_SIGNED : TLS_UNKNOWN_ISSUER;
    if (bits & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return TLS_USAGE;
    return TLS_CERTIFICATE;
}

// The server's certificate against the trust (the CA file's roots, or the
// system's) and the host name: TLS_OK or the reason, with its code.
int Validate(TlsChannel* channel, const char* host, HCERTSTORE roots, PCCERT_CONTEXT* peer,
             unsigned long* code)
{
    *code = 0;
    PCCERT_CONTEXT certificate = nullptr;
    // Schannel gives a reference to the server's certificate; it goes to *peer, so TlsOpen frees
    // it whatever the result.
    SECURITY_STATUS status = QueryContextAttributesA(
        &channel->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || certificate == nullptr) {
        *code = (unsigned long)status;
        return TLS_CERTIFICATE;
    }
    *peer = certificate;

    HCERTCHAINENGINE engine = nullptr;
    // Without a CA file the engine stays null, which selects the default engine with the system's
    // roots.
    if (roots != nullptr) {
        engine = ExclusiveEngine(roots);
        if (engine == nullptr) {
            *code = GetLastError();
            return TLS_CAFILE;
        }
    }
    // The chain must allow server authentication; a certificate whose usage excludes it gets
    // CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
    LPSTR usages[1] = {(LPSTR)szOID_PKIX_KP_SERVER_AUTH};
    CERT_CHAIN_PARA para;
    memset(&para, 0, sizeof(para));
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    int reason = TLS_OK;
    // The certificate's own store is passed as an extra store, so intermediates the server sent
    // can complete the chain.
    if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &para, 0,
                                 nullptr, &chain)) {
        *code = GetLastError();
        reason = TLS_CERTIFICATE;
    } else {
        // The host name as the policy wants it.
        WCHAR name[256];
        // A host that cannot be converted, e.g. one longer than 255 characters, is checked as an
        // empty name.
        if (MultiByteToWideChar(CP_ACP, 0, host, -1, name, 256) == 0) name[0] = 0;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
        memset(&ssl, 0, sizeof(ssl));
        ssl.cbSize = sizeof(ssl);
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = name;
        CERT_CHAIN_POLICY_PARA policy;
        memset(&policy, 0, sizeof(policy));
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS result;
        memset(&result, 0, sizeof(result));
        result.cbSize = sizeof(result);
        // The trust bits are taken before the policy runs but looked at only when the policy
        // passes, so a policy error takes precedence.
        DWORD trust = chain->TrustStatus.dwErrorStatus;
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result)) {
            *code = GetLastError();
            reason = TLS_CERTIFICATE;
        } else if (result.dwError != 0) {
            *code = result.dwError;
            reason = ReasonOfPolicy(result.dwError, chain);
        } else if (trust != CERT_TRUST_NO_ERROR) {
            *code = trust;
            reason = ReasonOfTrust(trust, chain);
        }
        CertFreeCertificateChain(chain);
    }
    if (engine != nullptr) CertFreeCertificateChainEngine(engine);
    return reason;
}

void NameText(PCERT_NAME_BLOB name, char* out, int size)
{
    out[0] = 0;
    // The name is written as an X.500 string in reverse order, cut to size; out starts empty in
    // case nothing is written.
    CertNameToStrA(X509_ASN_ENCODING, name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, out,
                   (DWORD)size);
}

void Describe(TlsChannel* channel, PCCERT_CONTEXT peer, TlsInfo* info)
{
    SecPkgContext_ConnectionInfo connection;
    memset(&connection, 0, sizeof(connection));
    // A failed query leaves the zeroed structure, which then prints as protocol 0x0.
    QueryContextAttributesA(&channel->context, SECPKG_ATTR_CONNECTION_INFO, &connection);
    if (connection.dwProtocol & SP_PROT_TLS1_2_CLIENT)
        snprintf(info->protocol, sizeof(info->protocol), "TLSv1.2");
    else if (connection.dwProtocol & SP_PROT_TLS1_3_CLIENT)
        snprintf(info->protocol, sizeof(info->protocol), "TLSv1.3");
    else
        snprintf(info->protocol, sizeof(info->protocol), "protocol 0x%lX",
                 (unsigned long)connection.dwProtocol);
    SecPkgContext_CipherInfo cipher;
    memset(&cipher, 0, sizeof(cipher));
    // When Schannel names the suite it is used; otherwise the algorithm numbers and the strength
    // are printed.
    if (QueryContextAttributesA(&channel->context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK &&
        cipher.szCipherSuite[0] != 0) {
        WideCharToMultiByte(CP_ACP, 0, cipher.szCipherSuite, -1, info->cipher,
                            (int)sizeof(info->cipher), nullptr, nullptr);
    } else {
        snprintf(info->cipher, sizeof(info->cipher), "cipher 0x%X/%lu, hash 0x%X, exchange 0x%X",
                 (unsigned)connection.aiCipher, (unsigned long)connection.dwCipherStrength,
                 (unsigned)connection.aiHash, (unsigned)connection.aiExch);
    }
    NameText(&peer->pCertInfo->Subject, info->subject, (int)sizeof(info->subject));
    NameText(&peer->pCertInfo->Issuer, info->issuer, (int)sizeof(info->issuer));
}

}  // namespace

TlsChannel* TlsOpen(CTlsTransport* transport, const char* host, const char* caFile,
                    TlsInfo* info)
{
    // info is cleared and set to a general handshake failure first, so every early return leaves a
    // reason.
    memset(info, 0, sizeof(*info));
    info->reason = TLS_HANDSHAKE;
    if (transport == nullptr || host == nullptr) return nullptr;

    HCERTSTORE roots = nullptr;
    if (caFile != nullptr && caFile[0] != 0) {
        roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        // A CA file without any loadable certificate is refused, not taken as no CA file.
        if (roots == nullptr || LoadCaFile(roots, caFile) == 0) {
            if (roots != nullptr) CertCloseStore(roots, 0);
            info->reason = TLS_CAFILE;
            return nullptr;
        }
    }

    TlsChannel* channel = new TlsChannel();
    channel->transport = transport;
    channel->input = new char[kInputSize];
    // plain is as large as input, since a record's plaintext lies inside its ciphertext.
    channel->plain = new char[kInputSize];
    // lastRaw starts positive, so only a real transport outcome turns a failure into a time-out or
    // a close.
    channel->lastRaw = 1;

    SCHANNEL_CRED credentials;
    memset(&credentials, 0, sizeof(credentials));
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // No default client certificate is offered, and Schannel's own certificate check is off.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, (SEC_CHAR*)UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &channel->credentials, &expiry);
    if (status == SEC_E_OK) {
        channel->haveCredentials = true;
        status = Handshake(channel, host);
    }
    if (status != SEC_E_OK) {
        // A time-out or a close in the handshake is reported as such, whatever status Schannel
        // gave.
        if (channel->lastRaw == TLS_RAW_TIMEOUT) {
            info->reason = TLS_TIMEOUT;
        } else if (channel->lastRaw == 0) {
            info->reason = TLS_CLOSED;
        } else {
            info->reason = ReasonOfStatus(status);
            info->code = (unsigned long)status;
            // What the server sent, as it came, says why (Schannels differ
            // in the status they give): its alert that it speaks none of
            // the versions offered, or a ServerHello with an older one.
            const unsigned char* in = (const unsigned char*)channel->input;
            int length = channel->inputLength;
            // An alert record has type 21 at byte 0 and description 70 at byte 6; a ServerHello
            // record has 2 at byte 5 and its version at bytes 9 and 10, e.g. 0x0301 (TLS 1.0) is
            // below 0x0303.
            if (length >= 7 && in[0] == kAlertRecord && in[6] == kProtocolVersionAlert)
                info->reason = TLS_PROTOCOL;
            if (length >= 11 && in[0] == kHandshakeRecord && in[5] == kServerHello &&
                ((in[9] << 8) | in[10]) < kTls12)
                info->reason = TLS_PROTOCOL;
        }
        if (roots != nullptr) CertCloseStore(roots, 0);
        // TlsFree releases the context and credentials made so far; the CA store is closed
        // separately because the channel does not hold it.
        TlsFree(channel);
        return nullptr;
    }

    PCCERT_CONTEXT peer = nullptr;
    // The CA store is needed only for validation and is closed right after it.
    info->reason = Validate(channel, host, roots, &peer, &info->code);
    if (roots != nullptr) CertCloseStore(roots, 0);
    if (info->reason == TLS_OK)
        status = QueryContextAttributesA(&channel->context, SECPKG_ATTR_STREAM_SIZES,
                                         &channel->sizes);
    // Stream sizes set up the output record; without them the channel is refused as a handshake
    // failure.
    if (info->reason == TLS_OK && status != SEC_E_OK) {
        info->reason = TLS_HANDSHAKE;
        info->code = (unsigned long)status;
    }
    if (info->reason != TLS_OK) {
        if (peer != nullptr) CertFreeCertificateContext(peer);
        TlsFree(channel);
        return nullptr;
    }
    Describe(channel, peer, info);
    CertFreeCertificateContext(peer);
    // One output buffer holds a whole record: header, largest message and trailer.
    channel->outputSize = (int)(channel->sizes.cbHeader + channel->sizes.cbMaximumMessage +
                                channel->sizes.cbTrailer);
    channel->output = new char[channel->outputSize];
    return channel;
}

int TlsWrite(TlsChannel* channel, const char* data, int length)
{
    if (channel == nullptr || length < 0) return -1;
    int done = 0;
    // Data goes out in records of at most cbMaximumMessage bytes; e.g. 40000 bytes with a 16384
    // maximum are sent as 16384, 16384 and 7232.
    while (done < length) {
        int piece = length - done;
        if (piece > (int)channel->sizes.cbMaximumMessage) piece = (int)channel->sizes.cbMaximumMessage;
        char* header = channel->output;
        char* body = header + channel->sizes.cbHeader;
        // The plaintext is copied behind the header space, so EncryptMessage encrypts in place and
        // fills header and trailer around it.
        memcpy(body, data + done, piece);
        SecBuffer buffers[4] = {
            {channel->sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
            {(ULONG)piece, SECBUFFER_DATA, body},
            {channel->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + piece},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&channel->context, 0, &desc, 0) != SEC_E_OK) return -1;
        // The record whole, in one write.
        int total = (int)(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        // The record size is summed from the buffers EncryptMessage returns; a short send fails
        // the whole write, with earlier records already sent.
        if (channel->transport->TlsSendRaw(channel->output, total) != total) return -1;
        done += piece;
    }
    // length is returned only after every record went out; a length of 0 sends nothing and returns
    // 0.
    return length;
}

int TlsRead(TlsChannel* channel, char* buffer, int length)
{
    if (channel == nullptr || length <= 0) return -1;
    for (;;) {
        if (channel->plainLength > 0) {
            // Buffered plaintext is served first, over as many calls as it takes.
            int n = length < channel->plainLength ? length : channel->plainLength;
            memcpy(buffer, channel->plain + channel->plainOffset, n);
            channel->plainOffset += n;
            channel->plainLength -= n;
            return n;
        }
        // After an end, every read returns 0.
        if (channel->ended) return 0;
        if (channel->inputLength == 0) {
            channel->lastRaw = 1;
            // lastRaw is reset so that a break after this receive reflects only its outcome.
            if (!ReceiveMore(channel)) break;
        }
        SecBuffer buffers[4] = {{(ULONG)channel->inputLength, SECBUFFER_DATA, channel->input},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        // Decryption works in place in input, and the result buffers point into it.
        SECURITY_STATUS status = DecryptMessage(&channel->context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            channel->lastRaw = 1;
            if (!ReceiveMore(channel)) break;
            continue;
        }
        if (status == SEC_I_CONTEXT_EXPIRED) {
            // close_notify.
            channel->ended = channel->endedCleanly = 1;
            return 0;
        }
        // Any other status, a renegotiation request included, fails the read.
        if (status != SEC_E_OK) return -1;
        SecBuffer* plain = nullptr;
        SecBuffer* extra = nullptr;
        for (int i = 1; i < 4; ++i) {
            if (buffers[i].BufferType == SECBUFFER_DATA) plain = &buffers[i];
            if (buffers[i].BufferType == SECBUFFER_EXTRA) extra = &buffers[i];
        }
        int extraLength = extra != nullptr ? (int)extra->cbBuffer : 0;
        if (plain != nullptr && plain->cbBuffer > 0) {
            // memmove copies the plaintext out of input, so input is free to take the extra bytes.
            memmove(channel->plain, plain->pvBuffer, plain->cbBuffer);
            channel->plainOffset = 0;
            channel->plainLength = (int)plain->cbBuffer;
        }
        // Extra bytes, the start of the next record, move to the front of input for the next
        // decrypt.
        if (extraLength > 0 && extraLength <= channel->inputLength)
            memmove(channel->input, channel->input + channel->inputLength - extraLength,
                    extraLength);
        else
            extraLength = 0;
        channel->inputLength = extraLength;
        // Some Schannels report close_notify as success without data.
        if (channel->plainLength == 0 && extraLength == 0) {
            channel->ended = channel->endedCleanly = 1;
            return 0;
        }
    }
    // Nothing more came: a plain close or a wait that ran out ends the
    // data, not cleanly; a failed receive is an error.
    if (channel->lastRaw == TLS_RAW_ERROR) return -1;
    // A close or an expired wait marks the channel ended but not cleanly, so TlsEndedCleanly gives
    // 0.
    channel->ended = 1;
    return 0;
}

int TlsPending(TlsChannel* channel)
{
    // Counts only decrypted bytes waiting; ciphertext held in input is not counted.
    return channel != nullptr && channel->plainLength > 0 ? 1 : 0;
}

int TlsEndedCleanly(TlsChannel* channel)
{
    return channel != nullptr && channel->endedCleanly ? 1 : 0;
}

void TlsFree(TlsChannel* channel)
{
    if (channel == nullptr) return;
    // Handles are released only if they were made; the buffers may still be null, which delete[]
    // accepts.
    if (channel->haveContext) DeleteSecurityContext(&channel->context);
    if (channel->haveCredentials) FreeCredentialsHandle(&channel->credentials);
    delete[] channel->input;
    delete[] channel->plain;
    delete[] channel->output;
    delete channel;
}
