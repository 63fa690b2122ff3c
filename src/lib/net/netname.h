// Name resolution and socket error texts: the local host name, host names
// and dotted text turned into IPv4 addresses and back, host names and
// literals turned into the IPv4 and IPv6 socket addresses a connect tries, the last socket
// error and the English text of a WinSock error number.
//
// The name functions expect the socket library to be started
// (SocketsStartup, done by every CSockStream). Each call copies what it
// needs out of the resolver's per-thread storage at once.
#pragma once
#include "platform.h"
#include "cmystr.h"

// gethostname(); 0 on success, else the socket error number.
int GetHostName(char* buffer, int length);
// This machine's host name; empty when it cannot be read.
CMyStr GetLocalHostName();

// The IPv4 address (network order) of a dotted address text or a host
// name (its first address). 1 on success; 0 for a null or unknown name,
// with a zero address in out.
int ResolveAddress(const char* name, in_addr* out);
// The dotted text of an address copied into buffer (room for 16
// characters); the buffer is left as it was when there is no text.
char* AddressToText(char* buffer, in_addr address);
// Dotted text of the name's address; empty when it cannot be resolved.
CMyStr ResolveToText(const CMyStr& name);
// The host itself when it already looks like a dotted address (three
// dots, first part above 0), else ResolveToText(host).
CMyStr GetAddressText(const CMyStr& host);

// Address families a host name may be resolved to (ResolveTargets).
const int kFamilyIPv4 = 1;
const int kFamilyIPv6 = 2;

// One socket address a connect may try, IPv4 or IPv6.
struct SockTarget {
    sockaddr_storage address;
    int length;
    int family;  // AF_INET or AF_INET6
};

// The host text without the brackets around an IPv6 literal ("[::1]"
// gives "::1"); any other text unchanged.
CMyStr StripBrackets(const char* host);
// 1 when the host text, brackets or not, is an IPv6 address.
int IsIp6Literal(const char* host);
// The socket addresses of a host with the port (host order) set: an IPv6
// literal (brackets or not), a dotted IPv4 address (inet_addr rules) or a
// name looked up with getaddrinfo. Only the families asked for are kept,
// IPv6 addresses before IPv4 ones, each address once, at most max of them.
// Returns how many. When none is left, *otherFamilyOnly (when given) says
// whether the host had addresses of another family only.
int ResolveTargets(const char* host, unsigned short port, int families, SockTarget* out, int max,
                   int* otherFamilyOnly);
// The part of ResolveTargets after the lookup: the addresses of a
// getaddrinfo list, filtered, ordered and counted as described there.
int CollectTargets(const addrinfo* list, unsigned short port, int families, SockTarget* out,
                   int max, int* otherFamilyOnly);
// The text of an IPv4 or IPv6 socket address: the dotted or canonical
// address text; with the port "1.2.3.4:80" or "[2001:db8::1]:80". Empty
// for other families.
CMyStr SockAddressText(const sockaddr* address, bool withPort);

// WSAGetLastError().
int LastSockError();
// English text of a socket error number: the runtime's strerror text for
// 0 to 10000, the WinSock texts for the WinSock numbers, "Unknown Error"
// for everything else.
const char* SockErrorText(int code);
