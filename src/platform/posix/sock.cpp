/*
 * Gives POSIX programs the WinSock calls they use: startup and cleanup hold no state, errno and
 * resolver codes are translated into WSA codes, and the last error lives in a per-thread value
 * that yields to errno. ioctlsocket covers non-blocking mode and the readable byte count through
 * fcntl and ioctl. Name lookups go through getaddrinfo: one form returns WSA codes, the other
 * fills a per-thread hostent.
 */
#include "platform.h"

#include <fcntl.h>

// This file calls the system's resolver itself.
#undef getaddrinfo

namespace {
// Set by WSASetLastError; it stands while errno stays 0, so a later failing
// call (which sets errno) is reported instead.
thread_local int g_wsaError = 0;
}

// Fills data with fixed capabilities and records nothing, which is why WSACleanup has nothing to
// undo; a null pointer is answered with WSAEFAULT directly, not through the last error.
int WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (data == nullptr) return WSAEFAULT;
    memset(data, 0, sizeof(*data));
    data->wVersion = versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    strcpy(data->szDescription, "BSD sockets");
    strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
    return 0;
}

int WSACleanup()
{
    return 0;
}

// Several errno values share one WSA code (EPIPE gives WSAECONNRESET, ENOMEM gives WSAENOBUFS). A
// value not listed comes back unchanged, so a caller may see a plain errno number.
int WinSockErrorFromErrno(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return error;
    }
}

// Any h_errno value not listed is reported as WSANO_RECOVERY.
int WinSockErrorFromHerrno(int error)
{
    switch (error) {
    case 0: return 0;
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_RECOVERY: return WSANO_RECOVERY;
    case NO_DATA: return WSANO_DATA;
    default: return WSANO_RECOVERY;
    }
}

int WSAGetLastError()
{
    // A stored WSA error is returned only while errno is 0; otherwise errno is translated.
    if (errno == 0) return g_wsaError;
    return WinSockErrorFromErrno(errno);
}

void WSASetLastError(int error)
{
    g_wsaError = error;
    errno = 0;
}

int closesocket(SOCKET s)
{
    return close(s);
}

// Only FIONBIO and FIONREAD are handled; failures set errno, so WSAGetLastError translates them.
int ioctlsocket(SOCKET s, long cmd, u_long* argp)
{
    if (argp == nullptr) {
        errno = EFAULT;
        return SOCKET_ERROR;
    }
    if (cmd == (long)FIONBIO) {
        int mode = fcntl(s, F_GETFL);
        if (mode == -1) return SOCKET_ERROR;
        // Reads the flags and writes them back, so other file status flags are kept: a nonzero
        // *argp sets O_NONBLOCK, zero clears it.
        mode = *argp ? (mode | O_NONBLOCK) : (mode & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, mode) == -1 ? SOCKET_ERROR : 0;
    }
    if (cmd == (long)FIONREAD) {
        int n = 0;
        // ioctl reports the count as an int, which is then widened into *argp.
        if (ioctl(s, FIONREAD, &n) == -1) return SOCKET_ERROR;
        *argp = (u_long)n;
        return 0;
    }
    errno = EINVAL;
    return SOCKET_ERROR;
}

namespace {
// One resolved IPv4 entry per thread, as WinSock keeps it.
const int kMaxHostAddresses = 16;
// Holds the hostent together with every buffer its pointers refer to, so a returned entry stays
// valid until the same thread's next lookup.
struct HostEntry {
    hostent entry;
    char name[NI_MAXHOST];
    char* aliases[1];
    in_addr addresses[kMaxHostAddresses];
    // One slot more than the addresses, for the null that ends h_addr_list.
    char* addressList[kMaxHostAddresses + 1];
};
thread_local HostEntry g_hostEntry;

// EAI_NODATA and EAI_ADDRFAMILY are only mapped where the platform defines them.
int WinSockErrorFromResolver(int eai)
{
    switch (eai) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    default: return WSANO_RECOVERY;
    }
}
}  // namespace

int VelmoGetAddrInfo(const char* node, const char* service, const struct addrinfo* hints,
                     struct addrinfo** result)
{
    int rc = getaddrinfo(node, service, hints, result);
    if (rc == 0) return 0;
    // A failure reported through errno is a socket error of its own.
    int error = rc == EAI_SYSTEM ? WinSockErrorFromErrno(errno) : WinSockErrorFromResolver(rc);
    WSASetLastError(error);
    // Returns the WSA code rather than the EAI code, and also stores it as the last error.
    return error;
}

struct hostent* VelmoGetHostByName(const char* name)
{
    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Limiting to SOCK_STREAM keeps getaddrinfo from listing each address once per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0 || list == nullptr) {
        WSASetLastError(rc != 0 ? WinSockErrorFromResolver(rc) : WSANO_DATA);
        return nullptr;
    }

    HostEntry& h = g_hostEntry;
    // Clears the previous result, which also changes any entry returned earlier on this thread.
    memset(&h, 0, sizeof(h));
    const char* canonical = list->ai_canonname ? list->ai_canonname : name;
    snprintf(h.name, sizeof(h.name), "%s", canonical);
    int count = 0;
    for (addrinfo* a = list; a != nullptr && count < kMaxHostAddresses; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        in_addr addr = ((const sockaddr_in*)a->ai_addr)->sin_addr;
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || h.addresses[i].s_addr == addr.s_addr;
        if (!seen) h.addresses[count++] = addr;
    }
    // Freeing here is possible because the addresses and name were copied into h.
    freeaddrinfo(list);
    // A result with no usable IPv4 address is reported as WSANO_DATA.
    if (count == 0) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) h.addressList[i] = (char*)&h.addresses[i];
    h.addressList[count] = nullptr;
    h.aliases[0] = nullptr;
    h.entry.h_name = h.name;
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = AF_INET;
    h.entry.h_length = (int)sizeof(in_addr);
    h.entry.h_addr_list = h.addressList;
    return &h.entry;
}
