// CSockStream: the TLS side. The platform's TLS channel reads and writes
// its records through this stream, whose waits are bounded, so the
// handshake and every record keep to the stream's time-out.
#include "sockstream.h"

#include "clogfile.h"
#include "general.h"

#include <climits>

namespace {

// The platform's code: small ones (OpenSSL's) in decimal, Windows status
// codes in hexadecimal as they are documented.
CMyStr CodeText(unsigned long code)
{
    CMyStr text;
    if (code < 0x10000ul)
        text.Format("%lu", code);
    else
        text.Format("0x%08lX", code);
    return text;
}

}  // namespace

int CSockStream::TimeoutMs() const
{
    if (m_timeout <= 0) return 1000;
    return m_timeout > INT_MAX / 1000 ? INT_MAX : m_timeout * 1000;
}

int CSockStream::StartTls(const char* host, const char* caFile)
{
    TlsFree(m_tls);
    m_tls = nullptr;
    m_tlsReason = TLS_HANDSHAKE;
    if (m_socket == INVALID_SOCKET || host == nullptr) return 0;
    // Each flight goes out in one write; no segment may wait for an ACK.
    int on = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof(on));

    // One time-out for the whole handshake: a server that answers a byte
    // now and then must not stretch it.
    m_tlsStart = GetTicks();
    m_tlsLimitMs = TimeoutMs();
    TlsInfo info;
    m_tls = TlsOpen(this, host, caFile, &info);
    m_tlsReason = info.reason;
    if (m_tls == nullptr) {
        if (m_lastError == 0) m_lastError = WSAECONNABORTED;
        LogFormat("TLS handshake with [%s] failed: %s (code %s)", host,
                  TlsReasonText(info.reason), (const char*)CodeText(info.code));
        return 0;
    }
    LogFormat("TLS connection established: %s, %s, subject [%s], issuer [%s]", info.protocol,
              info.cipher, info.subject, info.issuer);
    return 1;
}

bool CSockStream::TlsEndedCleanly() const
{
    return m_tls != nullptr && ::TlsEndedCleanly(m_tls) != 0;
}

int CSockStream::ReceiveWithin(char* buffer, int length, int milliseconds)
{
    if (m_tls == nullptr) {
        if (!WaitMs(0, milliseconds)) return m_lastError != 0 ? SOCKET_ERROR : 0;
        int n = CSock::Receive(buffer, length, 0);
        if (n == 0 && length > 0) m_peerClosed = true;
        return n;
    }
    m_tlsStart = GetTicks();
    m_tlsLimitMs = milliseconds;
    m_tlsTimedOut = false;
    int n = TlsRead(m_tls, buffer, length);
    if (n < 0) {
        if (m_lastError == 0) m_lastError = WSAECONNABORTED;
        WSASetLastError(m_lastError);
        return SOCKET_ERROR;
    }
    // The end of the data (close_notify or a plain close), unless the wait
    // for it ran out.
    if (n == 0 && !m_tlsTimedOut) m_peerClosed = true;
    return n;
}

int CSockStream::TlsSendRaw(const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        int n = SendChunk(data + sent, length - sent, 0);
        if (n == SOCKET_ERROR || n == 0) return -1;
        sent += n;
    }
    return sent;
}

int CSockStream::TlsReceiveRaw(char* buffer, int length)
{
    m_lastError = 0;
    DWORD spent = GetTicks() - m_tlsStart;
    if (spent >= (DWORD)m_tlsLimitMs || !WaitMs(0, m_tlsLimitMs - (int)spent)) {
        if (m_lastError != 0) return TLS_RAW_ERROR;
        m_lastError = WSAETIMEDOUT;
        m_tlsTimedOut = true;
        return TLS_RAW_TIMEOUT;
    }
    int n = CSock::Receive(buffer, length, 0);
    if (n == SOCKET_ERROR) {
        m_lastError = WSAGetLastError();
        return TLS_RAW_ERROR;
    }
    return n;
}
