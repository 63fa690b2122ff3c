// CRequestUrl: the URL of a request key taken apart for the HTTP client.
//
// Form: an optional scheme "http://" or "https://" (any case), an optional
// "user:password@", the host name or an IPv6 literal in brackets
// ("[2001:db8::1]", kept with its brackets), an optional ":port", and an optional
// path with query beginning with '/'. Every further "http://" is removed
// as well (the text is taken as it always was). The credentials stay in
// front of the host name: the HTTP client turns them into the
// Authorization header.
//
// Port: a port written in the URL wins; else the section's PORT key when
// it is set; else 443 for https and 80 for http.
#pragma once
#include "cmystr.h"

class CRequestUrl
{
public:
    CRequestUrl();
    // Takes the URL apart; portKey is the section's PORT value (0: unset).
    void Parse(const CMyStr& url, int portKey);

    bool IsTls() const { return m_tls; }
    // "user:password@host" or "host".
    const CMyStr& GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }
    // Begins with '/'; "/" when the URL has no path.
    const CMyStr& GetPath() const { return m_path; }

private:
    bool m_tls;
    CMyStr m_host;
    unsigned short m_port;
    CMyStr m_path;
};
