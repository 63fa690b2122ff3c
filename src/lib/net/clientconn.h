// CClientConn: the client side of one TCP conversation with a server.
//
// Owns one CSockStream (created with its socket at construction), knows
// the server port and the log, connects by host name or dotted address,
// sends text or bytes, and keeps the last error code and the last received
// text for reports. The HTTP client derives from it. A small command/reply
// exchange for line protocols with three-digit reply codes is included.
#pragma once
#include "sockstream.h"

class CClientConn
{
public:
    CClientConn(CLogFile* log, unsigned short port);
    virtual ~CClientConn();

    // Connects; after UseTls also the TLS handshake and validation for
    // that host name, and only then the result is 1.
    int Connect(const char* host);
    int Connect(const CMyStr& host);
    // The address families host names resolve to for Connect: kFamilyIPv4
    // (the default), kFamilyIPv6, or both (IPv6 tried first); see
    // CSock::Connect.
    void SetFamilies(int families);
    // Every later Connect speaks TLS, trusting only the certificates of
    // caFile, or the system's trust store when caFile is empty.
    void UseTls(const CMyStr& caFile);
    bool UsesTls() const { return m_useTls; }
    // 0 for an empty text, else 1 unless every send attempt timed out.
    int SendText(const CMyStr& text);
    // The same, with traceText in the trace in place of the text (see
    // CSockStream::SendText).
    int SendText(const CMyStr& text, const CMyStr& traceText);
    // Appends CR LF to the caller's text, then SendText.
    int SendLine(CMyStr& text);
    int SendBytes(const CMyStr& data);
    // Sends a command and reads the reply up to its final line.
    int Command(const CMyStr& text);
    // Writes the text to the log unchanged ("%" signs included).
    void Log(const char* text);
    // Dotted address text of the name, logged and kept.
    const char* ResolveHost(const char* name);

    // The stream's time-out in seconds (0 without a stream); SetTimeout
    // returns the previous value.
    int SetTimeout(int seconds);
    int GetTimeout() const;

    int GetLastError() const { return m_lastError; }
    const char* GetErrorText();
    // Null when nothing was received.
    const char* GetReplyText() const;
    const char* GetAddress() const { return m_address; }
    const CMyStr& GetLocalHost() const { return m_localHostName; }
    int GetReplyCode() const { return m_replyCode; }
    int IsConnected() const { return m_connected; }
    CSockStream* GetStream() const { return m_stream; }

protected:
    int EnsureSocket();
    int ReadReply();
    // Final positive reply lines in the text (CR LF separated); a line with
    // a code from 400 up sets the last error.
    int CountFinalLines(const CMyStr& text);
    void Reset();

    CMyStr m_address;
    CMyStr m_localHostName;
    CMyStr m_receivedText;
    CSockStream* m_stream;
    CLogFile* m_log;
    unsigned short m_port;
    int m_replyCode;
    int m_socketCreated;
    int m_connected;
    int m_lastError;
    bool m_useTls;
    CMyStr m_caFile;

private:
    CClientConn(const CClientConn&) = delete;
    CClientConn& operator=(const CClientConn&) = delete;
};
