// CClientConn: the client side of one TCP conversation.
#include "clientconn.h"

#include "clogfile.h"
#include "netname.h"

#include <cstdlib>

namespace {
// A command reply that keeps coming without its final line is cut off
// here rather than held without limit.
const int kLongestReply = 1 << 20;
}  // namespace

CClientConn::CClientConn(CLogFile* log, unsigned short port)
{
    // The stream pointer must be null before EnsureSocket, which creates the stream only when none
    // exists.
    m_stream = nullptr;
    m_log = log;
    m_port = port;
    m_useTls = false;
    Reset();
    // The local host name stays empty when the socket could not be created.
    if (EnsureSocket()) m_localHostName = GetLocalHostName();
}

CClientConn::~CClientConn()
{
    // This object owns the stream created by EnsureSocket; copying is deleted so no other object
    // can delete it a second time.
    delete m_stream;
    m_stream = nullptr;
    Reset();
}

void CClientConn::Reset()
{
    m_replyCode = 0;
    m_socketCreated = 0;
    m_connected = 0;
    m_lastError = 0;
}

int CClientConn::EnsureSocket()
{
    // Once a stream exists, its first Create result is returned as it is, so a failed socket
    // creation is not retried for this object.
    if (m_stream != nullptr) return m_socketCreated;
    m_stream = new CSockStream(m_log);
    m_socketCreated = m_stream->Create(SOCK_STREAM, 0, AF_INET);
    return m_socketCreated;
}

int CClientConn::Connect(const char* host)
{
    if (!EnsureSocket()) return 0;
    m_connected = m_stream->Connect(host, m_port);
    // The certificate names an IPv6 literal without its brackets.
    if (m_connected && m_useTls && !m_stream->StartTls(StripBrackets(host), m_caFile)) {
        // Not validated: nothing may be sent on this connection.
        m_stream->Close();
        // After a failed handshake the connection counts as not made, and the stream's error is
        // recorded below like a failed connect.
        m_connected = 0;
    }
    if (m_connected) return 1;
    m_lastError = m_stream->GetLastError();
    return 0;
}

void CClientConn::SetFamilies(int families)
{
    if (m_stream != nullptr) m_stream->SetFamilies(families);
}

void CClientConn::UseTls(const CMyStr& caFile)
{
    m_useTls = true;
    m_caFile = caFile;
}

int CClientConn::Connect(const CMyStr& host)
{
    return Connect((const char*)host);
}

int CClientConn::SendText(const CMyStr& text)
{
    return SendText(text, text);
}

int CClientConn::SendText(const CMyStr& text, const CMyStr& traceText)
{
    // An empty text or a missing stream returns 0 and leaves m_lastError unchanged.
    if (text.IsEmpty() || m_stream == nullptr) return 0;
    m_lastError = 0;
    int n = m_stream->SendText(text, traceText);
    // A result of 0 or more counts as sent.
    if (n >= 0) return 1;
    m_lastError = m_stream->GetLastError();
    return 0;
}

int CClientConn::SendLine(CMyStr& text)
{
    text += "\r\n";
    return SendText(text);
}

int CClientConn::SendBytes(const CMyStr& data)
{
    if (m_stream == nullptr) return 0;
    m_lastError = 0;
    int r = m_stream->SendBytes(data, data.GetLength());
    // Any nonzero result of the stream is passed back as it is; only 0 records the stream's error.
    if (r != 0) return r;
    m_lastError = m_stream->GetLastError();
    return 0;
}

void CClientConn::Log(const char* text)
{
    if (m_log != nullptr) m_log->Write(CMyStr(text));
}

const char* CClientConn::ResolveHost(const char* name)
{
    m_address = GetAddressText(CMyStr(name));
    if (m_log != nullptr) {
        CMyStr line;
        line.Format("IP address for '%s' is '%s'", name != nullptr ? name : "",
                    (const char*)m_address);
        m_log->Write(line);
    }
    return m_address;
}

int CClientConn::SetTimeout(int seconds)
{
    if (m_stream == nullptr) return 0;
    return m_stream->SetTimeout(seconds);
}

int CClientConn::GetTimeout() const
{
    if (m_stream == nullptr) return 0;
    return m_stream->GetTimeout();
}

const char* CClientConn::GetErrorText()
{
    // Received server text comes first, so a rejection is reported in the server's words; with no
    // recorded error the thread's current code is used.
    if (!m_receivedText.IsEmpty()) return m_receivedText;
    return SockErrorText(m_lastError != 0 ? m_lastError : WSAGetLastError());
}

const char* CClientConn::GetReplyText() const
{
    if (m_receivedText.IsEmpty()) return nullptr;
    return m_receivedText;
}

int CClientConn::Command(const CMyStr& text)
{
    // Command fails at once when the first block's code is 0 or 400 and up, before any final line
    // is searched.
    if (!SendText(text)) return 0;
    if (!ReadReply()) return 0;
    CMyStr reply = m_receivedText;
    for (;;) {
        // The whole reply so far, so that a final line split between two
        // blocks is still seen.
        if (CountFinalLines(reply) > 0) {
            m_receivedText = reply;
            return 1;
        }
        // Set by CountFinalLines when a line starting with '4' or '5' appeared with no later final
        // positive line.
        if (m_lastError != 0) return 0;
        // A reply that passes kLongestReply (1 MiB) without a final line ends with WSAEMSGSIZE.
        if (reply.GetLength() > kLongestReply) {
            m_lastError = WSAEMSGSIZE;
            return 0;
        }
        m_receivedText = m_stream->ReceiveBlock();
        if (m_receivedText.IsEmpty()) {
            // The rest of the reply never came: closed, timed out or failed.
            m_lastError = m_stream->GetRecordedError();
            if (m_lastError == 0) m_lastError = WSAETIMEDOUT;
            // The partial reply is kept so that GetErrorText and GetReplyText show what did
            // arrive.
            m_receivedText = reply;
            return 0;
        }
        reply += m_receivedText;
    }
}

int CClientConn::ReadReply()
{
    m_receivedText = m_stream->ReceiveBlock();
    if (m_receivedText.IsEmpty()) {
        m_lastError = m_stream->GetRecordedError();
        if (m_lastError == 0) m_lastError = WSAETIMEDOUT;
        return 0;
    }
    // atoi over the first three bytes: "250 OK" gives 250, while a block not starting with digits
    // gives 0 and counts as failure.
    m_replyCode = atoi(m_receivedText.Left(3));
    if (m_replyCode != 0 && m_replyCode < 400) {
        m_lastError = 0;
        return 1;
    }
    // The reply code itself becomes the last error, for example 550.
    m_lastError = m_replyCode;
    return 0;
}

int CClientConn::CountFinalLines(const CMyStr& text)
{
    const char* data = text;
    const int length = text.GetLength();
    int count = 0;
    int at = 0;
    // Fewer than four bytes left cannot hold a code and its separator, so a shorter trailing
    // fragment is not examined.
    while (length - at >= 4) {
        char first = data[at];
        // "250 OK" counts, but "250-more" is a continuation line and does not; the error is
        // cleared so that a positive final line after an error line wins.
        if ((first == '1' || first == '2' || first == '3') && data[at + 3] == ' ') {
            m_lastError = 0;
            ++count;
        } else if (first == '4' || first == '5') {
            m_lastError = atoi(text.SubStr(at + 1, 3));
        }
        // The scan moves past CR LF; a last line without CR LF ends the scan after it has been
        // checked.
        int next = text.Find("\r\n", at);
        if (next < 0) break;
        at = next + 2;
    }
    return count;
}
