// CHttpClient: the object, the connect step with credentials, and the
// request bytes. The response side is in httpresponse.cpp, gzip decoding in
// httpdecode.cpp.
#include "httpclient.h"

namespace {

const char kMaskedCredentials[] = "*****";

}  // namespace

CHttpClient::CHttpClient(CLogFile* log, unsigned short port)
    : CClientConn(log, port),
      m_ContentLength(0),
      m_StatusCode(0),
      m_LastModifiedTime(0),
      m_pSource(nullptr),
      m_SourceEnded(false),
      m_BodyStart(0),
      m_BodyLimitMs(0)
{
    m_RequestTemplate = "GET %s HTTP/1.0\r\n";
    m_RequestTemplate += "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                         "application/vnd.ms-excel, application/msword, */*\r\n";
    m_RequestTemplate += "Accept-Language: en-us\r\n";
    m_RequestTemplate += "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)\r\n";
    m_RequestTemplate += "Connection: Keep-Alive\r\n";
    if (m_port == 0)
        m_port = 80;
}

CHttpClient::~CHttpClient()
{
}

CMyStr CHttpClient::Get(CMyStr& host, const char* path)
{
    if (Connect(host))
        SendGet(path);
    return m_Body;
}

int CHttpClient::Connect(CMyStr& host)
{
    int at = host.Pos("@");
    if (at > 0) {
        m_Credentials = host.Left(at - 1);
        host = host.SubStr(at + 1);
        // The encoder breaks its lines; the header wants the bare characters.
        m_Credentials.Base64Encode();
        m_Credentials = m_Credentials.StrTran("\r\n", "");
    }
    int connected = CClientConn::Connect(host);
    if (connected)
        m_HostName = host;
    return connected;
}

CMyStr CHttpClient::SendGet(const char* path)
{
    CMyStr request;
    request.Format(m_RequestTemplate, path != nullptr ? path : "");
    // What the trace shows: the same lines, the credentials masked.
    CMyStr trace = request;
    if (!m_Credentials.IsEmpty()) {
        request += "Authorization: Basic " + m_Credentials + "\r\n";
        trace += CMyStr("Authorization: Basic ") + kMaskedCredentials + "\r\n";
    }
    CMyStr hostLines = "Host: " + m_HostName + "\r\n\r\n";
    request += hostLines;
    trace += hostLines;

    if (SendText(request, trace))
        ReadHeaderAndBody();
    return m_Body;
}

CMyStr CHttpClient::Head(const char* path)
{
    CMyStr request;
    request.Format(m_RequestTemplate, path != nullptr ? path : "");
    // Only the method of the request line changes; the path stays as it is.
    request = "HEAD " + request.SubStr(5);
    request += "Host: " + m_HostName + "\r\n\r\n";
    if (SendText(request))
        ReadHeader();
    return m_HeaderText;
}
