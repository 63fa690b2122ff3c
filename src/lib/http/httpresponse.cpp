// CHttpClient: reading and parsing the response.
//
// The header block is peeked up to its empty line, parsed, and then
// consumed byte for byte; the body follows by length (or until the peer
// closes) or in chunked transfer coding. Every read goes through the
// current source, so the same code runs over the socket stream and over a
// memory buffer. Sizes taken from the server are never trusted beyond
// kMaxHttpBody.
#include "httpclient.h"

#include "cmytime.h"
#include "general.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Decimal reading by the runtime's atoi rules (leading white space, an
// optional sign, digits up to the first other character, 0 without
// digits), but saturating at the int range instead of overflowing.
int ReadDecimal(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
        ++p;
    }
    if (negative)
        return static_cast<int>(-value);  // -(INT_MAX + 1) is INT_MIN
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool EndsWithCrLf(const CMyStr& line)
{
    int n = line.GetLength();
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
}

}  // namespace

// ----- memory source -----

CHttpMemorySource::CHttpMemorySource(const char* data, int length)
    : m_pData(data), m_Length(data != nullptr && length > 0 ? length : 0), m_Offset(0)
{
}

CMyStr CHttpMemorySource::Peek(const char* terminator)
{
    CMyStr result;
    const char* begin = m_pData + m_Offset;
    const char* end = m_pData + m_Length;
    if (begin == end)
        return result;
    size_t termLength = terminator != nullptr ? strlen(terminator) : 0;
    const char* stop = end;
    if (termLength > 0) {
        const char* hit = std::search(begin, end, terminator, terminator + termLength);
        if (hit != end)
            stop = hit + termLength;
    }
    result.SetBinary(begin, static_cast<int>(stop - begin));
    return result;
}

CMyStr CHttpMemorySource::Receive(int count)
{
    CMyStr result;
    int available = m_Length - m_Offset;
    int n = count < available ? count : available;
    if (n > 0) {
        result.SetBinary(m_pData + m_Offset, n);
        m_Offset += n;
    }
    return result;
}

// ----- response reading -----

CMyStr CHttpClient::ReadResponse(CHttpSource& source)
{
    CHttpSource* previous = m_pSource;
    m_pSource = &source;
    ReadHeaderAndBody();
    m_pSource = previous;
    return m_Body;
}

// The header, then the body: chunked when the transfer encoding says so
// (the whole value, any case), else by length; without a length (or with
// a negative one) until the peer closes, up to kHttpBodyWithoutLength.
void CHttpClient::ReadHeaderAndBody()
{
    ReadHeader();
    // A header cut off before its empty line is no answer: what follows it
    // would be the rest of the header, not the body.
    if (!m_HeaderText.IsEmpty() && !HeaderIsWhole())
        return;
    // The body, its chunk lines and trailer included, must come within one
    // time-out as a whole: a server that sends a little now and then must
    // not hold the client without end.
    CSockStream* stream = m_pSource == nullptr ? GetStream() : nullptr;
    int timeout = stream != nullptr ? stream->GetTimeout() : 0;
    m_BodyLimitMs = timeout > 0 ? timeout * 1000 : 0;
    m_BodyStart = GetTicks();
    if (CompareNoCase(m_TransferEncoding, "chunked", 0) != 0)
        ReadBody(m_ContentLength > 0 ? m_ContentLength : kHttpBodyWithoutLength);
    else
        ReadChunkedBody();
    m_BodyLimitMs = 0;
    if (stream != nullptr && timeout > 0)
        stream->SetTimeout(timeout);
}

int CHttpClient::ReadHeader()
{
    if (m_ContentLength != 0)
        return m_ContentLength;
    CMyStr block = PeekSource("\r\n\r\n");
    m_receivedText = block;
    if (!block.IsEmpty()) {
        m_HeaderText = block;
        Log(m_HeaderText);
        // Without its empty line (the server closed, the time-out ran out,
        // or it never came within a receive buffer) the header is not
        // whole: nothing is read from it, and the status stays 0.
        if (HeaderIsWhole())
            ParseHeader();
        ReceiveSource(block.GetLength());
    }
    return m_ContentLength;
}

bool CHttpClient::HeaderIsWhole() const
{
    int n = m_HeaderText.GetLength();
    return n >= 4 && memcmp(static_cast<const char*>(m_HeaderText) + n - 4, "\r\n\r\n", 4) == 0;
}

void CHttpClient::ParseHeader()
{
    m_LastModifiedTime = 0;
    m_ContentLength = 0;
    m_StatusCode = ParseStatusCode();
    m_HostName = GetHeaderValue("Server: ");
    m_ContentLength = ReadDecimal(GetHeaderValue("Content-Length: "));
    m_LastModifiedText = GetHeaderValue("Last-Modified: ");
    if (!m_LastModifiedText.IsEmpty()) {
        CMyTime modified;
        if (modified.ParseHttpDate(m_LastModifiedText)) {
            long long seconds = static_cast<long long>(modified.GetTime());
            seconds = std::min<long long>(INT_MAX, std::max<long long>(INT_MIN, seconds));
            m_LastModifiedTime = static_cast<int>(seconds);
        }
    }
    m_ContentType = GetHeaderValue("Content-Type: ");
    m_ContentEncoding = GetHeaderValue("Content-Encoding: ");
    m_TransferEncoding = GetHeaderValue("Transfer-Encoding: ");
    m_Location = GetHeaderValue("Location: ");
}

// "HTTP/1.1 200 OK": the number between the first and the second blank of
// the first line, or after the first blank when the line has no reason
// phrase ("HTTP/1.1 200"). Without a line end or a blank it is 0.
int CHttpClient::ParseStatusCode()
{
    int lineEnd = m_HeaderText.Pos("\r\n");
    m_StatusLine = lineEnd > 0 ? m_HeaderText.Left(lineEnd - 1) : m_HeaderText;
    if (lineEnd == 0)
        return 0;
    int firstBlank = m_StatusLine.Pos(" ");
    if (firstBlank == 0)
        return 0;
    CMyStr rest = m_StatusLine.SubStr(firstBlank + 1);
    int secondBlank = rest.Pos(" ");
    if (secondBlank > 0)
        rest = rest.Left(secondBlank - 1);
    return ReadDecimal(rest);
}

// The value after the first occurrence of name (any case) anywhere in the
// header text, up to the end of its line, trimmed; empty when absent.
CMyStr CHttpClient::GetHeaderValue(const char* name) const
{
    CMyStr value;
    if (name == nullptr || *name == '\0')
        return value;
    int at = m_HeaderText.PosNoCase(name);
    if (at == 0)
        return value;
    value = m_HeaderText.SubStr(at + static_cast<int>(strlen(name)));
    int lineEnd = value.Pos("\r\n");
    if (lineEnd > 0)
        value = value.Left(lineEnd - 1);
    value.Trim();
    return value;
}

// Exactly length bytes, or fewer when the data ends; never more than
// kMaxHttpBody. The body field is replaced.
int CHttpClient::ReadBody(int length)
{
    int wanted = std::min(length, kMaxHttpBody);
    m_receivedText = wanted > 0 ? ReceiveSource(wanted) : CMyStr();
    m_Body = m_receivedText;
    // Fewer bytes than declared: the answer was cut off (the connection
    // reset, the server gone), and a page cut short can hold a different
    // address than the whole one. It counts as no answer. Without a
    // declared length only the server's orderly close (or the limit) ends
    // the body whole; the time-out or a failure cuts it just the same.
    bool shortBody = m_Body.GetLength() < wanted;
    if (shortBody && (m_ContentLength > 0 || !m_SourceEnded))
        m_StatusCode = 0;
    // Over TLS, that close must be the server's close_notify: a plain
    // close there may be an attacker cutting the page short.
    CSockStream* stream = m_pSource == nullptr ? GetStream() : nullptr;
    if (shortBody && m_ContentLength <= 0 && stream != nullptr && stream->IsTls() &&
        !stream->TlsEndedCleanly())
        m_StatusCode = 0;
    if (BodyIsGzip())
        DecodeGzip(m_Body);
    return m_Body.GetLength();
}

// Chunks are appended to the body field until the last chunk (size 0).
// A negative size, a chunk that comes short, or a body that reaches
// kMaxHttpBody ends the body where it stands. Unless the last chunk came
// or the limit ended it, the body is incomplete and the status 0.
int CHttpClient::ReadChunkedBody()
{
    m_receivedText.Empty();
    // Collected with amortised growth: a body of many small chunks must
    // not copy itself once per chunk.
    std::string body(m_Body, static_cast<size_t>(m_Body.GetLength()));
    int size = ReadChunkSize();
    bool complete = size == 0 && !m_receivedText.IsEmpty();
    while (size != 0) {
        if (size < 0)
            break;
        int room = kMaxHttpBody - static_cast<int>(body.size());
        if (room <= 0) {
            complete = true;
            break;
        }
        CMyStr data = ReceiveSource(std::min(size, room));
        m_receivedText = data;
        body.append(data, static_cast<size_t>(data.GetLength()));
        if (data.GetLength() < size) {
            complete = data.GetLength() == room;
            break;
        }
        ReceiveSource(2);  // the CR LF behind the chunk data
        size = ReadChunkSize();
        if (size == 0) {
            complete = !m_receivedText.IsEmpty();
            ReadChunkTrailer();
        }
    }
    if (!complete)
        m_StatusCode = 0;
    m_Body.SetBinary(body.data(), static_cast<int>(body.size()));
    if (BodyIsGzip())
        DecodeGzip(m_Body);
    return m_Body.GetLength();
}

// One chunk-size line, consumed: its hexadecimal number, extensions after
// ';' ignored. 0 when no line came, -1 when it came without its line end.
int CHttpClient::ReadChunkSize()
{
    CMyStr line = PeekSource("\r\n");
    m_receivedText = line;
    if (line.IsEmpty())
        return 0;
    ReceiveSource(line.GetLength());
    // A size line cut off (a "0" that may have been "0a") ends the body
    // where it stands, as a negative size does.
    if (!EndsWithCrLf(line))
        return -1;
    int cut = line.Pos(";");
    if (cut == 0)
        cut = line.Pos("\r\n");
    if (cut > 0)
        line = line.Left(cut - 1);
    return line.HexToInt();
}

// The trailer after the last chunk: header lines up to and including the
// empty line (only that when there are none). Consumed and logged.
int CHttpClient::ReadChunkTrailer()
{
    std::string trailer;
    for (;;) {
        CMyStr line = PeekSource("\r\n");
        if (line.IsEmpty())
            break;
        ReceiveSource(line.GetLength());
        trailer.append(line, static_cast<size_t>(line.GetLength()));
        if (!EndsWithCrLf(line) || line.GetLength() == 2 ||
            trailer.size() >= static_cast<size_t>(kMaxHttpTrailer))
            break;
    }
    m_receivedText.SetBinary(trailer.data(), static_cast<int>(trailer.size()));
    CMyStr text = "[<-] " + m_receivedText.StrTran("\r\n", "") + " (CHUNK TRAILER)";
    Log(text);
    return m_receivedText.GetLength();
}

bool CHttpClient::BodyIsGzip() const
{
    return m_ContentEncoding.Pos("gzip") > 0;
}

// ----- source selection -----

CMyStr CHttpClient::PeekSource(const char* terminator)
{
    if (m_pSource != nullptr)
        return m_pSource->Peek(terminator);
    CSockStream* stream = GetStream();
    if (stream == nullptr || !TakeBodyTime(stream))
        return CMyStr();
    return stream->ReceiveUntil(MSG_PEEK, terminator);
}

CMyStr CHttpClient::ReceiveSource(int count)
{
    m_SourceEnded = false;
    if (count <= 0)
        return CMyStr();
    if (m_pSource != nullptr) {
        CMyStr data = m_pSource->Receive(count);
        m_SourceEnded = data.GetLength() < count;
        return data;
    }
    CSockStream* stream = GetStream();
    if (stream == nullptr || !TakeBodyTime(stream))
        return CMyStr();
    CMyStr data = stream->ReceiveCount(count);
    m_SourceEnded = stream->PeerClosed();
    return data;
}

// While a body is read: gives the stream what is left of the body's time
// as its time-out (whole seconds, rounded up); false when none is left.
bool CHttpClient::TakeBodyTime(CSockStream* stream)
{
    if (m_BodyLimitMs <= 0)
        return true;
    DWORD spent = GetTicks() - m_BodyStart;
    if (spent >= static_cast<DWORD>(m_BodyLimitMs))
        return false;
    int left = m_BodyLimitMs - static_cast<int>(spent);
    stream->SetTimeout((left + 999) / 1000);
    return true;
}
