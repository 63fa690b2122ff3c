// CRequestUrl: scheme, host text, port and path of a request key's URL.
#include "requesturl.h"

#include "general.h"

namespace {
const char kHttps[] = "https://";
const char kHttp[] = "http://";
}  // namespace

CRequestUrl::CRequestUrl() : m_tls(false), m_port(80), m_path("/") {}

void CRequestUrl::Parse(const CMyStr& url, int portKey)
{
    CMyStr rest = url;
    m_tls = false;
    if (CompareNoCase(rest, kHttps, 1) == 0) {
        m_tls = true;
        rest = rest.SubStr((int)sizeof(kHttps));
    } else if (CompareNoCase(rest, kHttp, 1) == 0) {
        rest = rest.SubStr((int)sizeof(kHttp));
    }
    rest = rest.StrTran(kHttp, "");

    int p = rest.Pos("/");
    if (p > 0) {
        m_path = rest.SubStr(p);
        rest = rest.Left(p - 1);
    } else {
        m_path = "/";
    }
    // The port colon is looked for after the credentials.
    int a = rest.Pos("@") + 1;
    // An IPv6 literal keeps its colons inside its brackets.
    if (rest.SubStr(a, 1).Compare("[") == 0 && rest.Pos("]", a) > 0) a = rest.Pos("]", a);
    int c = rest.Pos(":", a);
    int port = 0;
    if (c > 0) {
        port = rest.SubStr(c + 1).ToInt();
        rest = rest.Left(c - 1);
    }
    if (port == 0) port = portKey;
    if (port == 0) port = m_tls ? 443 : 80;
    m_port = (unsigned short)port;
    m_host = rest;
}
