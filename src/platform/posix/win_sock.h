// POSIX implementation of the WinSock subset: BSD sockets under the WinSock
// names, with errno and resolver errors reported as WinSock error numbers.
#pragma once
#include "win_base.h"
#include <sys/types.h>
#include <sys/socket.h>
#include <sys/select.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <netdb.h>

typedef int SOCKET;
typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in* LPSOCKADDR_IN;
typedef struct sockaddr_in6 SOCKADDR_IN6;
typedef struct sockaddr_in6* LPSOCKADDR_IN6;
typedef struct sockaddr_storage SOCKADDR_STORAGE;
typedef struct in6_addr IN6_ADDR;
typedef struct addrinfo ADDRINFOA;
typedef struct addrinfo* PADDRINFOA;
typedef struct in_addr IN_ADDR;
typedef struct hostent HOSTENT;
typedef struct hostent* LPHOSTENT;
typedef struct timeval TIMEVAL;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

// shutdown() directions.
#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// WinSock error numbers.
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSAEUSERS 10068
#define WSAEDQUOT 10069
#define WSAESTALE 10070
#define WSAEREMOTE 10071
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
// The last socket error of this thread as a WinSock number: the value set
// by WSASetLastError, else errno (and resolver errors) mapped.
int WSAGetLastError();
void WSASetLastError(int error);
// Maps an errno value to its WinSock number (0 stays 0; unknown values
// are returned as they are).
int WinSockErrorFromErrno(int error);
// Maps a resolver h_errno value to its WinSock number.
int WinSockErrorFromHerrno(int error);

// Closes a socket.
int closesocket(SOCKET s);

// Sets or clears non-blocking mode (FIONBIO, *argp nonzero = non-blocking)
// or reads the bytes waiting to be read (FIONREAD).
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// gethostbyname() for IPv4 through the thread-safe resolver: the entry
// lives in storage of the calling thread until its next call. On failure
// the result is null and WSAGetLastError() gives 11001-11004.
struct hostent* VelmoGetHostByName(const char* name);
#define gethostbyname VelmoGetHostByName

// getaddrinfo() as WinSock has it: 0 on success, else the WinSock number
// of the failure (11001 host not found, 11002 try again, 11003
// non-recoverable, 11004 no address of the requested family, 10022 bad
// flags, 10047 family not supported, 10055 out of memory), which
// WSAGetLastError() then gives as well. freeaddrinfo(), inet_pton() and
// inet_ntop() are the system's own, with the WinSock signatures.
int VelmoGetAddrInfo(const char* node, const char* service, const struct addrinfo* hints,
                     struct addrinfo** result);
#define getaddrinfo VelmoGetAddrInfo
