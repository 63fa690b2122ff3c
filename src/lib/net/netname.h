// Name resolution and socket error texts: the local host name, host names
// and dotted text turned into IPv4 addresses and back, the last socket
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

// WSAGetLastError().
int LastSockError();
// English text of a socket error number: the runtime's strerror text for
// 0 to 10000, the WinSock texts for the WinSock numbers, "Unknown Error"
// for everything else.
const char* SockErrorText(int code);
