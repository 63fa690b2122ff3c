// CHttpClient: an HTTP/1.0 client for one GET request per object.
//
// Built on the client connection: Connect (optionally with "user:password@"
// in front of the host name, sent as Basic authorization), one request with
// fixed header lines, then the response: the header block, the status code,
// seven header values, and the body by length, until the peer closes, or in
// chunked transfer coding; gzip bodies are inflated in memory.
//
// No redirect is followed and no connection is reused. Nothing is thrown
// for network failures: a request that got no answer leaves the status 0
// and the body empty. An answer that did not come whole counts as no
// answer either, and its status is 0: a header without its empty line
// (nothing is parsed and no body read), a body shorter than its
// Content-Length, chunks without the last one, or a body without a length
// that the time-out or a failure ended before the server closed. The bytes
// that came stay in the header text and the body.
//
// Time stays bounded whatever the server sends: the header must come
// within the stream's time-out, and the whole body (chunk lines and
// trailer included) within the same time again.
//
// Memory stays bounded whatever the server sends: no body (declared length,
// sum of chunks, or decoded gzip data) grows beyond kMaxHttpBody bytes.
//
// The response reader works on a CHttpSource: normally the connection's
// stream, but ReadResponse() also runs it over any other source, such as
// CHttpMemorySource for a fixed buffer of bytes.
#pragma once

#include "clientconn.h"
#include "cmystr.h"

#include <string>

class CLogFile;

// Upper bound of every response body, declared, chunked or decoded.
const int kMaxHttpBody = 4 * 1024 * 1024;
// Upper bound of the trailer lines after a chunked body.
const int kMaxHttpTrailer = 64 * 1024;
// Bytes read until the peer closes when a response has no Content-Length.
const int kHttpBodyWithoutLength = 500000;

// Where a response is read from.
class CHttpSource
{
public:
    virtual ~CHttpSource() {}
    // The text still to be read up to and including the first terminator,
    // left in place; all the text there is when the terminator never comes.
    virtual CMyStr Peek(const char* terminator) = 0;
    // Up to count bytes (count >= 1), consumed; fewer when the data ends.
    virtual CMyStr Receive(int count) = 0;
};

// A source over a fixed block of bytes (any byte values).
class CHttpMemorySource : public CHttpSource
{
public:
    CHttpMemorySource(const char* data, int length);
    CMyStr Peek(const char* terminator) override;
    CMyStr Receive(int count) override;
    int GetRemaining() const { return m_Length - m_Offset; }

private:
    const char* m_pData;
    int m_Length;
    int m_Offset;
};

class CHttpClient : public CClientConn
{
public:
    // port 0 means 80. A null log is allowed: nothing is traced then.
    CHttpClient(CLogFile* log, unsigned short port);
    ~CHttpClient() override;

    // Connect(host), then SendGet(path) when that worked. The result is the
    // body field in every case (empty when no answer came).
    CMyStr Get(CMyStr& host, const char* path);
    // Splits "user:password@" off the caller's host text (at the first '@')
    // into the credentials and connects to the rest. 1 / 0.
    int Connect(CMyStr& host);
    // Sends the GET request and reads the response. Returns the body.
    CMyStr SendGet(const char* path);
    // Sends a HEAD request on the connected socket (no Authorization line)
    // and reads the response header. Returns the header text.
    CMyStr Head(const char* path);

    // The response reading of SendGet (header, then the body by length or
    // chunked) over the given source instead of the connection's stream.
    // Returns the body.
    CMyStr ReadResponse(CHttpSource& source);

    // ----- response reading (from the current source) -----
    int ReadHeader();
    void ParseHeader();
    int ParseStatusCode();
    CMyStr GetHeaderValue(const char* name) const;
    int ReadBody(int length);
    int ReadChunkedBody();
    int ReadChunkSize();
    int ReadChunkTrailer();

    // Replaces a gzip body by its decoded bytes (at most kMaxHttpBody);
    // data that is not gzip data gives an empty body. Returns the new length.
    static int DecodeGzip(CMyStr& body);
    // The inflater behind DecodeGzip: false when the data cannot be decoded.
    static bool InflateGzip(const char* data, int length, std::string& out, int limit);

    // ----- results -----
    int GetStatus() const { return m_StatusCode; }
    const char* GetHeaderText() const { return m_HeaderText; }
    const char* GetLocation() const { return m_Location; }
    const char* GetStatusLine() const { return m_StatusLine; }
    int GetContentLength() const { return m_ContentLength; }
    const CMyStr& GetBody() const { return m_Body; }
    const char* GetContentType() const { return m_ContentType; }
    const char* GetContentEncoding() const { return m_ContentEncoding; }
    const char* GetTransferEncoding() const { return m_TransferEncoding; }
    const char* GetLastModifiedText() const { return m_LastModifiedText; }
    int GetLastModifiedTime() const { return m_LastModifiedTime; }
    // The connected host name; after a response the "Server: " value.
    const char* GetHostName() const { return m_HostName; }
    // Base64 of "user:password" from the last Connect that had credentials.
    const char* GetCredentials() const { return m_Credentials; }
    unsigned short GetPort() const { return m_port; }

protected:
    CMyStr PeekSource(const char* terminator);
    CMyStr ReceiveSource(int count);
    void ReadHeaderAndBody();
    bool BodyIsGzip() const;
    // The header text ends with its empty line.
    bool HeaderIsWhole() const;
    bool TakeBodyTime(CSockStream* stream);

    int m_ContentLength;
    int m_StatusCode;
    CMyStr m_RequestTemplate;
    CMyStr m_Location;
    CMyStr m_ContentType;
    CMyStr m_ContentEncoding;
    CMyStr m_TransferEncoding;
    CMyStr m_LastModifiedText;
    CMyStr m_HostName;
    CMyStr m_Body;
    CMyStr m_HeaderText;
    CMyStr m_StatusLine;
    CMyStr m_Credentials;
    int m_LastModifiedTime;

private:
    // The source of ReadResponse while it runs; null: the stream.
    CHttpSource* m_pSource;
    // The last ReceiveSource ended because the data ended: the peer closed
    // the connection in order, or a memory source ran out.
    bool m_SourceEnded;
    // While a body is read from the stream: when its reading began and how
    // long it may take as a whole (0: no limit).
    DWORD m_BodyStart;
    int m_BodyLimitMs;

    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;
};
