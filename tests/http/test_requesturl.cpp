// CRequestUrl: scheme, host text, port rules and path of a request URL.
#include "requesturl.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* url;
    int portKey;
    bool tls;
    const char* host;
    unsigned short port;
    const char* path;
};

TEST(RequestUrl, SchemePortAndPath)
{
    const UrlCase cases[] = {
        {"http://example.org/check", 0, false, "example.org", 80, "/check"},
        {"https://example.org", 0, true, "example.org", 443, "/"},
        // The scheme in any case.
        {"HTTPS://example.org/x", 0, true, "example.org", 443, "/x"},
        {"Http://example.org/x", 0, false, "example.org", 80, "/x"},
        // No scheme: plain HTTP, as always.
        {"example.org:81/x", 0, false, "example.org", 81, "/x"},
        // A port in the URL wins over PORT; PORT applies to either scheme.
        {"https://u:p@example.org:8443/n?h=a&ip=-NEWIP-", 99, true, "u:p@example.org", 8443,
         "/n?h=a&ip=-NEWIP-"},
        {"https://example.org/x", 8080, true, "example.org", 8080, "/x"},
        {"http://example.org/x", 8080, false, "example.org", 8080, "/x"},
        // The port colon is looked for after the credentials only.
        {"https://user:pass@example.org/x", 0, true, "user:pass@example.org", 443, "/x"},
        // A port of 0 counts as none.
        {"https://example.org:0/x", 0, true, "example.org", 443, "/x"},
        // An IPv6 literal keeps its brackets and colons; the port follows it.
        {"http://[2001:db8::1]:8080/path", 0, false, "[2001:db8::1]", 8080, "/path"},
        {"https://u:p@[::1]/x", 0, true, "u:p@[::1]", 443, "/x"},
        {"[2001:db8::1]", 81, false, "[2001:db8::1]", 81, "/"},
        // Without its closing bracket the colons are taken as they come.
        {"http://[2001:db8::1/x", 0, false, "[2001", 80, "/x"},
        // Any further "http://" goes, as it always did.
        {"http://example.org/go?to=http://other", 0, false, "example.org", 80, "/go?to=other"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        CRequestUrl url;
        url.Parse(CMyStr(c.url), c.portKey);
        EXPECT_EQ(url.IsTls(), c.tls);
        EXPECT_STREQ((const char*)url.GetHost(), c.host);
        EXPECT_EQ(url.GetPort(), c.port);
        EXPECT_STREQ((const char*)url.GetPath(), c.path);
    }
}

}  // namespace
