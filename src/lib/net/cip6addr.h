// CIp6Addr: one IPv6 address, read strictly from its text and written in
// its canonical text.
//
// The text form read: eight groups of one to four hex digits separated by
// ':', one "::" standing for one or more zero groups, and optionally a
// dotted IPv4 tail (four decimal parts of 1 to 3 digits, each at most 255,
// no leading zero) in place of the last two groups. Nothing else: no zone
// index ("%eth0"), no brackets, no blanks, no other byte anywhere.
//
// The canonical text (the recommended form for IPv6 address text): lower
// case hex, leading zeros dropped, the longest run of two or more zero
// groups written as "::" (the first of equal runs), a single zero group
// written as "0"; an IPv4-mapped address (::ffff:0:0/96) ends in its
// dotted IPv4 address.
#pragma once
#include "cmystr.h"

class CIp6Addr
{
public:
    // The unspecified address "::".
    CIp6Addr();

    // 1 when the whole text is an IPv6 address in the form above (the
    // address is then taken), else 0 (the address stays as it was).
    int Parse(const char* text, int length);
    int Parse(const CMyStr& text) { return Parse(text, text.GetLength()); }

    // 1 for an address a host can be reached at from elsewhere: not the
    // unspecified address, not loopback (::1), not link-local (fe80::/10),
    // not multicast (ff00::/8) and not an IPv4-mapped address
    // (::ffff:0:0/96, an IPv4 address in IPv6 dress).
    int IsPublic() const;

    CMyStr ToText() const;

    const unsigned char* GetBytes() const { return m_bytes; }
    void SetBytes(const unsigned char* bytes);

    bool operator==(const CIp6Addr& other) const;
    bool operator!=(const CIp6Addr& other) const { return !(*this == other); }

private:
    unsigned char m_bytes[16];
};

// The canonical text of an IPv6 address text that parses; empty otherwise.
CMyStr CanonicalIp6Text(const CMyStr& text);
// 1 when both texts parse as IPv6 addresses of the same value, else 0.
int SameIp6Address(const CMyStr& a, const CMyStr& b);
