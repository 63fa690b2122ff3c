// CSockStream: the buffered TCP stream the client connection and the HTTP
// client talk through.
//
// Every receive first waits for the socket to become readable
// (at most the time-out, 60 seconds unless changed), every send waits at
// most 3 seconds for it to become writable. A wait that runs out counts
// as an orderly close for reads. Reads of an exact count, reads up to a
// terminator (also as a peek that leaves the data queued) and single
// blocks return counted strings that may hold any byte values. With a log
// attached, everything sent is traced as "[->] " lines and everything
// received as "[<-] " lines or byte counts.
//
// After StartTls every byte goes through a validated TLS channel (the
// platform's TLS layer) instead; the reads, the trace and the time-outs
// stay the same, and the channel waits only through this stream's bounded
// waits.
#pragma once
#include "csock.h"

class CSockStream : public CSock, private CTlsTransport
{
public:
    CSockStream();
    explicit CSockStream(CLogFile* log);
    ~CSockStream() override;

    void Close() override;
    // Bytes a peek has looked at first; otherwise waits until readable
    // (the time-out), then one recv(). 0 when the wait runs out or fails.
    int Receive(char* buffer, int length, int flags) override;
    // Sends all bytes; the count sent, or -1 (GetSendProgress then tells
    // how many went out before the failure).
    int Send(const char* buffer, int length, int flags) override;
    void AssertClosed() override;
    int ConnectAddr(const sockaddr* address, int addressLength) override;
    int ReceiveFromAddr(char* buffer, int length, sockaddr* from, int* fromLength,
                        int flags) override;
    int SendToAddr(const char* buffer, int length, const sockaddr* to, int toLength,
                   int flags) override;
    // Accept, after waiting until a connection is pending unless noWait.
    virtual int AcceptWait(CSock& client, int noWait, sockaddr* address, int* addressLength);

    // Waits for reading or writing; seconds 0 waits without limit.
    // 1 when the socket is ready.
    int Wait(int forWrite, int seconds);
    int WaitReadable() { return Wait(0, m_timeout); }
    int WaitWritable() { return Wait(1, 3); }

    // Up to count bytes (fewer when the peer closes, the wait runs out or
    // a receive fails). Count 0 reads until one of those happens. The
    // time-out bounds the whole read, not each receive. Memory grows with
    // what arrives, not with the count asked for.
    CMyStr ReceiveCount(int count);
    // Flags 0: reads until the data received ends with the terminator
    // (included in the result). Flags nonzero (MSG_PEEK): the queued text
    // up to and including the first terminator, left queued; all text
    // seen when the terminator does not come within the time-out.
    CMyStr ReceiveUntil(int flags, const char* terminator);
    // One block of whatever has arrived, traced.
    CMyStr ReceiveBlock();
    // Traces and sends the text; the count sent, 0 on a failure other than
    // a time-out, -1 when every attempt timed out.
    int SendText(const CMyStr& text);
    // The same, but the trace shows traceText instead (a copy of the text
    // with a secret masked); the bytes of text go on the wire unchanged.
    int SendText(const CMyStr& text, const CMyStr& traceText);
    // Sends in blocks of the send buffer size; 1 / 0.
    int SendBytes(const char* data, int length);
    // SendBytes of the string's bytes; 0 for an empty string.
    int SendString(const CMyStr& data);
    // "[<-] " trace of received text, one line per CR LF-ended piece.
    void TraceReceived(const CMyStr& text);
    void CancelBlocking();

    // Handshake and validation on the connected socket for the server
    // named host (the CA file, or the system's trust store when it is
    // empty), bounded by the time-out as a whole. Logs one line either
    // way: the protocol, cipher, subject and issuer, or the reason in
    // words and its code. 1 / 0; on failure nothing can be sent.
    int StartTls(const char* host, const char* caFile);
    bool IsTls() const { return m_tls != nullptr; }
    // Why the last StartTls failed (a TlsReason; TLS_OK after success).
    int GetTlsReason() const { return m_tlsReason; }
    // True once a TLS peer ended its data with close_notify.
    bool TlsEndedCleanly() const;

    int GetRetryCount() const { return m_retryCount; }
    // True when the last read (ReceiveCount, ReceiveUntil, ReceiveBlock or
    // a peek) ended because the peer closed the connection in order; false
    // when it ended by its count or terminator, the time-out or a failure.
    bool PeerClosed() const { return m_peerClosed; }
    // Bytes the last Send put on the wire, also when it failed part way.
    int GetSendProgress() const { return m_sendProgress; }

protected:
    // Guard: fails an operation while a blocking call is in progress.
    bool InProgress();
    // The wait with a limit in milliseconds (-1: none).
    int WaitMs(int forWrite, int milliseconds);
    // One select() of at most milliseconds, without looking at the stop:
    // 1 ready, 0 time-out, -1 failure (m_lastError set) or no socket.
    int WaitSliceMs(int forWrite, int milliseconds);
    int SendChunk(const char* buffer, int length, int flags);
    CMyStr PeekUntil(int flags, const char* terminator);
    // One receive from the socket or the TLS channel (never from the
    // look-ahead), waiting at most the given milliseconds: the count, 0
    // when the peer closed or the wait ran out, SOCKET_ERROR when the wait
    // or the receive failed.
    int ReceiveWithin(char* buffer, int length, int milliseconds);
    int TimeoutMs() const;
    // CTlsTransport: raw record bytes, waited for through WaitMs and
    // WaitWritable, within the limit set at m_tlsStart / m_tlsLimitMs.
    int TlsSendRaw(const char* data, int length) override;
    int TlsReceiveRaw(char* buffer, int length) override;

    int* m_inProgress;
    int m_retryCount;
    // Bytes a peek has taken off the socket and not yet handed out; every
    // receive serves them first (at most one receive buffer's worth).
    char* m_lookahead;
    int m_lookaheadLength;
    bool m_peerClosed;
    int m_sendProgress;
    TlsChannel* m_tls;
    int m_tlsReason;
    DWORD m_tlsStart;
    int m_tlsLimitMs;
    // The last TLS read ended because its wait ran out.
    bool m_tlsTimedOut;
};
