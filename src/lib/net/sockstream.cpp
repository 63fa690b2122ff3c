// CSockStream: wait-guarded sends and receives, counted reads, reads up
// to a terminator and the traffic trace.
#include "sockstream.h"

#include "clogfile.h"
#include "general.h"

#include <climits>
#include <cstring>

namespace {
const char kUnit[] = "sockstream.cpp";
// Block size for SendBytes when the socket's send buffer size is unknown.
const int kFallbackBlockSize = 2500;

// Appends length raw bytes (zero bytes included) to the result.
void AppendBytes(CMyStr& result, const char* data, int length)
{
    if (length <= 0) return;
    CMyStr piece;
    piece.SetBinary(data, length);
    result += piece;
}

// Index of the first occurrence of needle in the bytes, or -1.
int FindBytes(const char* data, int length, const char* needle, int needleLength)
{
    if (needleLength == 0) return 0;
    for (int i = 0; i + needleLength <= length; ++i)
        if (data[i] == needle[0] && memcmp(data + i, needle, needleLength) == 0) return i;
    return -1;
}

// True when the text read so far (earlier pieces in result, then the
// filled part of the buffer) ends with the terminator.
bool EndsWith(const CMyStr& result, const char* buffer, int filled, const char* terminator,
              int terminatorLength)
{
    if (filled >= terminatorLength)
        return memcmp(buffer + filled - terminatorLength, terminator, terminatorLength) == 0;
    // A terminator that began before the last full buffer was moved on.
    int before = terminatorLength - filled;
    if (result.GetLength() < before) return false;
    const char* tail = (const char*)result + result.GetLength() - before;
    return memcmp(tail, terminator, before) == 0 &&
           memcmp(buffer, terminator + before, filled) == 0;
}
}  // namespace

CSockStream::CSockStream() : CSockStream(nullptr) {}

CSockStream::CSockStream(CLogFile* log) : CSock(log)
{
    SocketsStartup();
    m_inProgress = nullptr;
    m_retryCount = 10;
    m_lookahead = nullptr;
    m_lookaheadLength = 0;
    m_peerClosed = false;
    m_sendProgress = 0;
    m_tls = nullptr;
    m_tlsReason = TLS_OK;
    m_tlsStart = 0;
    m_tlsLimitMs = 0;
    m_tlsTimedOut = false;
}

CSockStream::~CSockStream()
{
    if (m_socket != INVALID_SOCKET) Close();
    delete[] m_lookahead;
}

void CSockStream::Close()
{
    if (m_socket == INVALID_SOCKET) return;
    CancelBlocking();
    TlsFree(m_tls);
    m_tls = nullptr;
    CSock::Close();
    delete[] m_lookahead;
    m_lookahead = nullptr;
    m_lookaheadLength = 0;
}

void CSockStream::CancelBlocking()
{
    if (m_inProgress == nullptr) return;
    *m_inProgress = 0;
    m_inProgress = nullptr;
}

bool CSockStream::InProgress()
{
    if (m_inProgress == nullptr) return false;
    m_lastError = WSAEINPROGRESS;
    return true;
}

void CSockStream::AssertClosed()
{
    CSock::AssertClosed();
}

int CSockStream::Wait(int forWrite, int seconds)
{
    m_lastError = 0;
    if (m_socket == INVALID_SOCKET) return 0;
    if (seconds == 0) return WaitMs(forWrite, -1);
    if (seconds < 0) return WaitMs(forWrite, 0);
    return WaitMs(forWrite, seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
}

int CSockStream::WaitMs(int forWrite, int milliseconds)
{
    // Waits in slices, so that a stop request ends a silent peer's wait at
    // once; a stop reads as a wait that was interrupted.
    DWORD start = GetTickCount();
    for (;;) {
        if (PlatformStopRequested()) {
            m_lastError = WSAEINTR;
            return 0;
        }
        int slice = kPlatformStopSliceMs;
        if (milliseconds >= 0) {
            DWORD spent = GetTickCount() - start;
            if (milliseconds > 0 && spent >= (DWORD)milliseconds) return 0;
            DWORD left = (DWORD)milliseconds - spent;
            if (left < (DWORD)slice) slice = (int)left;
        }
        int rc = WaitSliceMs(forWrite, slice);
        if (rc < 0) return 0;
        if (rc > 0 || milliseconds == 0) return rc;
    }
}

int CSockStream::WaitSliceMs(int forWrite, int milliseconds)
{
    if (m_socket == INVALID_SOCKET) return -1;
    int rc = SockWait(m_socket, forWrite, milliseconds);
    if (rc == SOCKET_ERROR) {
        m_lastError = WSAGetLastError();
        return -1;
    }
    return rc;
}

int CSockStream::Receive(char* buffer, int length, int flags)
{
    if (InProgress()) return 0;
    if (m_lookaheadLength > 0 && length > 0) {
        // What a peek took off the socket comes first.
        int n = length < m_lookaheadLength ? length : m_lookaheadLength;
        memcpy(buffer, m_lookahead, n);
        if ((flags & MSG_PEEK) == 0) {
            m_lookaheadLength -= n;
            memmove(m_lookahead, m_lookahead + n, m_lookaheadLength);
        }
        return n;
    }
    if (m_tls != nullptr) return ReceiveWithin(buffer, length, TimeoutMs());
    if (!WaitReadable()) return 0;
    int n = CSock::Receive(buffer, length, flags);
    if (n == 0 && length > 0) m_peerClosed = true;
    return n;
}

int CSockStream::Send(const char* buffer, int length, int flags)
{
    m_sendProgress = 0;
    if (InProgress()) return 0;
    if (m_tls != nullptr) {
        m_tlsStart = GetTicks();
        m_tlsLimitMs = TimeoutMs();
        if (TlsWrite(m_tls, buffer, length) != length) return SOCKET_ERROR;
        m_sendProgress = length;
        return length;
    }
    int remaining = length;
    const char* position = buffer;
    while (remaining >= 1) {
        int n = SendChunk(position, remaining, flags);
        if (n == SOCKET_ERROR) return SOCKET_ERROR;
        if (n == 0) break;
        remaining -= n;
        position += n;
        m_sendProgress += n;
    }
    return length - remaining;
}

int CSockStream::SendChunk(const char* buffer, int length, int flags)
{
    int result = SOCKET_ERROR;
    int attempts = m_retryCount;
    while (result == SOCKET_ERROR && attempts > 0) {
        if (!WaitWritable()) {
            // A wait that ran out is a send time-out (callers retry on it);
            // without a socket there is nothing to send on.
            if (m_lastError == 0) {
                m_lastError = m_socket == INVALID_SOCKET ? WSAENOTSOCK : WSAETIMEDOUT;
                WSASetLastError(m_lastError);
            }
            return SOCKET_ERROR;
        }
        // Only what the socket takes at once: a send that blocked until
        // its time-out could not say how much of it went out.
        result = SockSendNow(m_socket, buffer, length, flags);
        if (result == SOCKET_ERROR) {
            m_lastError = WSAGetLastError();
            --attempts;
        }
    }
    return result;
}

int CSockStream::ConnectAddr(const sockaddr* address, int addressLength)
{
    if (InProgress()) return 0;
    return CSock::ConnectAddr(address, addressLength);
}

int CSockStream::AcceptWait(CSock& client, int noWait, sockaddr* address, int* addressLength)
{
    if (InProgress()) return 0;
    if (!noWait && !WaitReadable()) return 0;
    return CSock::Accept(client, address, addressLength);
}

int CSockStream::ReceiveFromAddr(char* buffer, int length, sockaddr* from, int* fromLength,
                                 int flags)
{
    if (InProgress()) return 0;
    for (int attempt = 0; attempt < m_retryCount; ++attempt) {
        int n = CSock::ReceiveFromAddr(buffer, length, from, fromLength, flags);
        if (n != SOCKET_ERROR) return n;
        m_lastError = WSAGetLastError();
        if (m_lastError == WSAEWOULDBLOCK) break;
    }
    return SOCKET_ERROR;
}

int CSockStream::SendToAddr(const char* buffer, int length, const sockaddr* to, int toLength,
                            int flags)
{
    if (InProgress()) return 0;
    for (int attempt = 0; attempt < m_retryCount; ++attempt) {
        int n = CSock::SendToAddr(buffer, length, to, toLength, flags);
        if (n != SOCKET_ERROR) return n;
        m_lastError = WSAGetLastError();
        if (m_lastError == WSAEWOULDBLOCK) break;
    }
    return SOCKET_ERROR;
}

CMyStr CSockStream::ReceiveCount(int count)
{
    CMyStr result;
    m_peerClosed = false;
    if (count < 0) return result;
    bool counted = count > 0;
    if (m_receiveBuffer == nullptr || m_receiveBufferSize < 1) {
        if (counted && m_log != nullptr) TraceReceived(" ... total 0 bytes");
        return result;
    }

    // Everything goes through the receive buffer, which is moved on to the
    // result whenever it is full: memory follows what arrives, whatever
    // count was asked for.
    const int size = m_receiveBufferSize;
    int remaining = count;
    int filled = 0;
    bool appendedFull = false;
    // The time-out bounds the whole read, as it bounds a peek: a peer that
    // sends a byte now and then must not hold the read open for longer.
    const DWORD limit = (DWORD)m_timeout * 1000u;
    const DWORD start = GetTicks();
    for (;;) {
        int space = size - filled;
        int wanted = counted ? (remaining < space ? remaining : space) : space;
        if (wanted <= 0) break;
        int n;
        if (m_lookaheadLength == 0) {
            DWORD spent = GetTicks() - start;
            m_lastError = 0;
            if (spent >= limit) break;
            n = ReceiveWithin(m_receiveBuffer + filled, wanted, (int)(limit - spent));
        } else {
            n = Receive(m_receiveBuffer + filled, wanted, 0);
        }
        if (n == SOCKET_ERROR) break;
        if (n == 0) {
            m_lastError = 0;
            break;
        }
        filled += n;
        if (counted) remaining -= n;
        if (filled == size) {
            AppendBytes(result, m_receiveBuffer, filled);
            if (!counted) {
                appendedFull = true;
                if (m_log != nullptr) {
                    CMyStr trace;
                    trace.Format(" ... %d bytes", filled);
                    TraceReceived(trace);
                }
            }
            filled = 0;
        }
    }
    AppendBytes(result, m_receiveBuffer, filled);

    if (m_log != nullptr) {
        CMyStr trace;
        if (counted || appendedFull)
            trace.Format(" ... total %d bytes", result.GetLength());
        else
            trace.Format(" ... %d bytes (total %d bytes)", filled, result.GetLength());
        TraceReceived(trace);
    }
    return result;
}

CMyStr CSockStream::ReceiveUntil(int flags, const char* terminator)
{
    if (!IsValidPtr(terminator)) AssertFail(kUnit, __LINE__);
    m_peerClosed = false;
    if (flags != 0) return PeekUntil(flags, terminator);

    CMyStr result;
    if (m_receiveBuffer == nullptr || m_receiveBufferSize < 1) return result;
    const int size = m_receiveBufferSize;
    const int terminatorLength = (int)strlen(terminator);
    int filled = 0;
    bool appendedFull = false;
    for (;;) {
        int n = Receive(m_receiveBuffer + filled, size - filled, 0);
        if (n == SOCKET_ERROR) break;
        if (n == 0) {
            m_lastError = 0;
            break;
        }
        filled += n;
        bool found = EndsWith(result, m_receiveBuffer, filled, terminator, terminatorLength);
        if (found || filled == size) {
            AppendBytes(result, m_receiveBuffer, filled);
            appendedFull = true;
            if (m_log != nullptr) {
                CMyStr trace;
                trace.Format(" ... %d bytes", filled);
                TraceReceived(trace);
            }
            filled = 0;
        }
        if (found) break;
    }
    AppendBytes(result, m_receiveBuffer, filled);

    if (m_log != nullptr) {
        CMyStr trace;
        if (appendedFull)
            trace.Format(" ... total %d bytes", result.GetLength());
        else
            trace.Format(" ... %d bytes (total %d bytes)", filled, result.GetLength());
        TraceReceived(trace);
    }
    return result;
}

CMyStr CSockStream::PeekUntil(int flags, const char* terminator)
{
    (void)flags;
    CMyStr result;
    if (InProgress()) return result;
    if (m_receiveBuffer == nullptr || m_receiveBufferSize < 1) return result;
    const int capacity = m_receiveBufferSize;
    if (m_lookahead == nullptr) {
        m_lookahead = new char[capacity];
        m_lookaheadLength = 0;
    }
    const int terminatorLength = (int)strlen(terminator);

    // Bytes are taken off the socket into the look-ahead, where the next
    // receives find them first: to the caller they stay queued. Waiting
    // for more of them needs no polling, and a peer that closes is seen at
    // once. The time-out bounds the whole peek.
    const DWORD limit = (DWORD)m_timeout * 1000u;
    const DWORD start = GetTicks();
    m_lastError = 0;
    for (;;) {
        int at = FindBytes(m_lookahead, m_lookaheadLength, terminator, terminatorLength);
        if (at >= 0) {
            result.SetBinary(m_lookahead, at + terminatorLength);
            return result;
        }
        // A full look-ahead without the terminator: it cannot come into view.
        if (m_lookaheadLength >= capacity) break;
        DWORD spent = GetTicks() - start;
        if (spent >= limit) break;
        // A close is noted there; 0 may also be the wait running out.
        int n = ReceiveWithin(m_lookahead + m_lookaheadLength, capacity - m_lookaheadLength,
                              (int)(limit - spent));
        if (n == SOCKET_ERROR) break;
        if (n == 0) {
            m_lastError = 0;
            break;
        }
        m_lookaheadLength += n;
    }
    result.SetBinary(m_lookahead, m_lookaheadLength);
    return result;
}

CMyStr CSockStream::ReceiveBlock()
{
    CMyStr result;
    m_peerClosed = false;
    if (m_receiveBuffer != nullptr && m_receiveBufferSize > 0) {
        for (int attempt = 0; attempt < m_retryCount; ++attempt) {
            memset(m_receiveBuffer, 0, m_receiveBufferSize);
            int n = Receive(m_receiveBuffer, m_receiveBufferSize, 0);
            if (n == SOCKET_ERROR) {
                m_lastError = WSAGetLastError();
                if (m_lastError == WSAETIMEDOUT) continue;
                break;
            }
            if (n == 0) {
                m_lastError = 0;
                break;
            }
            result.SetBinary(m_receiveBuffer, n);
            break;
        }
    }
    if (m_log != nullptr) TraceReceived(result);
    return result;
}

int CSockStream::SendText(const CMyStr& text)
{
    return SendText(text, text);
}

int CSockStream::SendText(const CMyStr& text, const CMyStr& traceText)
{
    if (m_log != nullptr) {
        const char* data = traceText;
        const int length = traceText.GetLength();
        int start = 0;
        bool anyLineEnd = false;
        for (int i = 0; i + 1 < length; ++i) {
            if (data[i] != '\r' || data[i + 1] != '\n') continue;
            CMyStr piece;
            piece.SetBinary(data + start, i - start);
            CMyStr line = CMyStr("[->] ") + piece;
            if (line.GetLength() > 6) m_log->Write(line);
            anyLineEnd = true;
            start = i + 2;
            ++i;
        }
        if (!anyLineEnd) m_log->Write(CMyStr("[->] ") + traceText);
    }

    // A send that timed out part way is continued behind the bytes that
    // went out: nothing goes on the wire twice.
    const char* data = text;
    const int length = text.GetLength();
    int sent = 0;
    for (int attempt = 0; attempt < m_retryCount; ++attempt) {
        int n = Send(data + sent, length - sent, 0);
        if (n != SOCKET_ERROR) return sent + n;
        if (WSAGetLastError() != WSAETIMEDOUT) return 0;
        sent += m_sendProgress;
    }
    return SOCKET_ERROR;
}

int CSockStream::SendBytes(const char* data, int length)
{
    int block = m_sendBufferSize > 0 ? m_sendBufferSize : kFallbackBlockSize;
    int offset = 0;
    while (length > 0) {
        if (length < block) block = length;
        int n = Send(data + offset, block, 0);
        LogFormat("[->] %d bytes", n);
        if (n == SOCKET_ERROR) {
            WSAGetLastError();
            return 0;
        }
        offset += block;
        length -= block;
    }
    return 1;
}

int CSockStream::SendString(const CMyStr& data)
{
    if (data.IsEmpty()) return 0;
    return SendBytes(data, data.GetLength());
}

void CSockStream::TraceReceived(const CMyStr& text)
{
    if (m_log == nullptr) return;
    const char* data = text;
    const int length = text.GetLength();
    int start = 0;
    bool anyLineEnd = false;
    for (int i = 0; i + 1 < length; ++i) {
        if (data[i] != '\r' || data[i + 1] != '\n') continue;
        if (i == start) {
            m_log->Write(CMyStr("[<-] CRLF"));
        } else {
            CMyStr piece;
            piece.SetBinary(data + start, i - start);
            m_log->Write(CMyStr("[<-] ") + piece);
        }
        anyLineEnd = true;
        start = i + 2;
        ++i;
    }
    if (!anyLineEnd) m_log->Write(CMyStr("[<-] ") + text);
}
