// Name resolution and socket error texts.
#include "netname.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int GetHostName(char* buffer, int length)
{
    if (gethostname(buffer, length) == 0) return 0;
    return WSAGetLastError();
}

CMyStr GetLocalHostName()
{
    char buffer[1000];
    memset(buffer, 0, sizeof(buffer));
    if (GetHostName(buffer, 999) != 0) return CMyStr();
    buffer[999] = '\0';
    return CMyStr(buffer);
}

int ResolveAddress(const char* name, in_addr* out)
{
    in_addr address;
    address.s_addr = 0;
    int ok = 0;
    if (name != nullptr) {
        unsigned long dotted = inet_addr(name);
        if (dotted != INADDR_NONE) {
            address.s_addr = (decltype(address.s_addr))dotted;
            ok = 1;
        } else {
            hostent* entry = gethostbyname(name);
            if (entry != nullptr && entry->h_addrtype == AF_INET &&
                entry->h_length == (int)sizeof(address) && entry->h_addr_list != nullptr &&
                entry->h_addr_list[0] != nullptr) {
                memcpy(&address, entry->h_addr_list[0], sizeof(address));
                ok = 1;
            }
        }
    }
    if (out != nullptr) *out = address;
    return ok;
}

char* AddressToText(char* buffer, in_addr address)
{
    const char* text = inet_ntoa(address);
    if (text != nullptr) strcpy(buffer, text);
    return buffer;
}

CMyStr ResolveToText(const CMyStr& name)
{
    in_addr address;
    address.s_addr = inet_addr(name);
    if (address.s_addr == INADDR_NONE && !ResolveAddress(name, &address)) return CMyStr();
    char buffer[512];
    buffer[0] = '\0';
    return CMyStr(AddressToText(buffer, address));
}

CMyStr GetAddressText(const CMyStr& host)
{
    if (host.Occurs(".", 1) == 3 && atoi(host) > 0) return host;
    return ResolveToText(host);
}

int LastSockError()
{
    return WSAGetLastError();
}

namespace {
struct SockErrorEntry {
    int code;
    const char* text;
};

const SockErrorEntry kSockErrors[] = {
    {WSAEINTR, "Interrupted function call"},
    {WSAEBADF, "Invalid socket descriptor passed to function"},
    {WSAEACCES, "Permission denied"},
    {WSAEFAULT, "Bad address"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAEINPROGRESS, "Operation now in progress"},
    {WSAEALREADY, "Operation already in progress"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEDESTADDRREQ, "Destination address required"},
    {WSAEMSGSIZE, "Message too long"},
    {WSAEPROTOTYPE, "Protocol wrong type for socket"},
    {WSAENOPROTOOPT, "Bad protocol option"},
    {WSAEPROTONOSUPPORT, "Protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type not supported"},
    {WSAEOPNOTSUPP, "Operation not supported"},
    {WSAEPFNOSUPPORT, "Protocol family not supported"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEISCONN, "Socket is already connected"},
    {WSAENOTCONN, "Socket is not connected"},
    {WSAESHUTDOWN, "Cannot send after socket shutdown"},
    {WSAETOOMANYREFS, "Too many references"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAELOOP, "Operation loop"},
    {WSAENAMETOOLONG, "Name is too long"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAENOTEMPTY, "Directory not empty"},
    {WSAEPROCLIM, "Too many processes"},
    {WSAEUSERS, "Too many users"},
    {WSAEDQUOT, "Disk quota exceeded"},
    {WSAESTALE, "Stale NFS file handle"},
    {WSAEREMOTE, "Too many levels of remote in path"},
    {WSASYSNOTREADY, "Network subsystem is unavailable"},
    {WSAVERNOTSUPPORTED, "WINSOCK.DLL version out of range"},
    {WSANOTINITIALISED, "Successful WSAStartup not yet performed"},
    {WSAEDISCON, "Graceful shutdown in progress"},
    {WSAHOST_NOT_FOUND, "Host not found"},
    {WSATRY_AGAIN, "Non-authoritative host not found"},
    {WSANO_RECOVERY, "This is a non-recoverable error"},
    {WSANO_DATA, "Valid name, no data record of requested type"},
};
}  // namespace

const char* SockErrorText(int code)
{
    // Compared as unsigned: negative codes are far above every table entry.
    unsigned value = (unsigned)code;
    if (value <= 10000u) {
        // The runtime may hand out storage that its next call frees; keep
        // a copy that stays readable until this thread asks again.
        static thread_local char runtimeText[160];
        snprintf(runtimeText, sizeof(runtimeText), "%s", strerror(code));
        return runtimeText;
    }
    for (const SockErrorEntry& e : kSockErrors)
        if ((unsigned)e.code == value) return e.text;
    return "Unknown Error";
}
