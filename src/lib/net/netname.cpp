// Name resolution and socket error texts.
#include "netname.h"

#include "cip6addr.h"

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
    // Only 999 of the 1000 zeroed bytes are offered, so the text stays terminated even when
    // gethostname fills all it is given. Any failure gives an empty string rather than the error
    // number.
    if (GetHostName(buffer, 999) != 0) return CMyStr();
    buffer[999] = '\0';
    return CMyStr(buffer);
}

// The text is first tried as a dotted address; only when inet_addr rejects it is gethostbyname
// asked, and then only its first address is taken.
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
            // Only an IPv4 entry whose address length equals in_addr is accepted, so the memcpy
            // below copies exactly four bytes. Any other entry leaves ok at 0.
            if (entry != nullptr && entry->h_addrtype == AF_INET &&
                entry->h_length == (int)sizeof(address) && entry->h_addr_list != nullptr &&
                entry->h_addr_list[0] != nullptr) {
                memcpy(&address, entry->h_addr_list[0], sizeof(address));
                ok = 1;
            }
        }
    }
    // On failure out still receives the zero address set above, so the caller never reads an
    // uninitialised value.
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

CMyStr StripBrackets(const char* host)
{
    if (host == nullptr) return CMyStr();
    size_t length = strlen(host);
    // Both brackets must be present: "[]" gives an empty string, while "[::1" comes back
    // unchanged.
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        CMyStr inner;
        inner.SetBinary(host + 1, (int)length - 2);
        return inner;
    }
    return CMyStr(host);
}

int IsIp6Literal(const char* host)
{
    CIp6Addr address;
    return address.Parse(StripBrackets(host));
}

namespace {
// Adds one address with the port set, unless it is there already or the
// list is full.
void AddTarget(const sockaddr* address, unsigned short port, SockTarget* out, int max, int& count)
{
    // A full list drops the address silently; count is never pushed past max.
    if (count >= max) return;
    SockTarget target;
    // The target is zeroed first because duplicates are found by comparing raw bytes, padding and
    // port included.
    memset(&target, 0, sizeof(target));
    target.family = address->sa_family;
    if (target.family == AF_INET6) {
        sockaddr_in6* a = (sockaddr_in6*)&target.address;
        a->sin6_family = AF_INET6;
        a->sin6_addr = ((const sockaddr_in6*)address)->sin6_addr;
        // The scope id is kept, so the same link-local address on two interfaces counts as two
        // targets.
        a->sin6_scope_id = ((const sockaddr_in6*)address)->sin6_scope_id;
        a->sin6_port = htons(port);
        target.length = (int)sizeof(sockaddr_in6);
    } else {
        sockaddr_in* a = (sockaddr_in*)&target.address;
        a->sin_family = AF_INET;
        a->sin_addr = ((const sockaddr_in*)address)->sin_addr;
        a->sin_port = htons(port);
        target.length = (int)sizeof(sockaddr_in);
    }
    for (int i = 0; i < count; ++i)
        if (out[i].length == target.length &&
            memcmp(&out[i].address, &target.address, (size_t)target.length) == 0)
            return;
    out[count++] = target;
}
}  // namespace

int CollectTargets(const addrinfo* list, unsigned short port, int families, SockTarget* out,
                   int max, int* otherFamilyOnly)
{
    // The flag is cleared first, so it reads 0 after every early return.
    if (otherFamilyOnly != nullptr) *otherFamilyOnly = 0;
    if (out == nullptr || max <= 0) return 0;
    int count = 0;
    int others = 0;
    // IPv6 addresses in a first round, IPv4 ones in a second.
    const int rounds[2] = {AF_INET6, AF_INET};
    // Two passes over the list set the order. For a list of [v4 A, v6 B, v4 C] with both families
    // wanted, the result is B, A, C.
    for (int family : rounds) {
        int wanted = family == AF_INET6 ? families & kFamilyIPv6 : families & kFamilyIPv4;
        socklen_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            // Entries whose declared family disagrees with the address, or whose address is
            // shorter than the family's struct, are skipped, so AddTarget never reads past them.
            if (a->ai_family != family || a->ai_addr == nullptr || a->ai_addr->sa_family != family ||
                (socklen_t)a->ai_addrlen < size)
                continue;
            // Addresses of a family not asked for are counted but not kept.
            if (wanted)
                AddTarget(a->ai_addr, port, out, max, count);
            else
                ++others;
        }
    }
    // The flag is set only when nothing was kept. For example, with families = kFamilyIPv4 and a
    // host with IPv6 addresses only, count is 0, others is 1, and the flag is 1.
    if (count == 0 && otherFamilyOnly != nullptr) *otherFamilyOnly = others > 0 ? 1 : 0;
    return count;
}

int ResolveTargets(const char* host, unsigned short port, int families, SockTarget* out, int max,
                   int* otherFamilyOnly)
{
    if (otherFamilyOnly != nullptr) *otherFamilyOnly = 0;
    if (host == nullptr || out == nullptr || max <= 0) return 0;
    CMyStr name = StripBrackets(host);
    // A literal stands for itself; brackets hold an IPv6 literal and
    // nothing else; any other text is a name for the resolver.
    sockaddr_storage literal;
    memset(&literal, 0, sizeof(literal));
    addrinfo single;
    memset(&single, 0, sizeof(single));
    single.ai_addr = (sockaddr*)&literal;
    CIp6Addr address6;
    unsigned long dotted = INADDR_NONE;
    // The order of tests matters: an IPv6 literal comes first, then a bracketed non-IPv6 text or
    // an empty name fails with no lookup, then dotted IPv4, then the resolver. So "[example]"
    // gives 0.
    if (address6.Parse(name)) {
        sockaddr_in6* a = (sockaddr_in6*)&literal;
        a->sin6_family = AF_INET6;
        memcpy(&a->sin6_addr, address6.GetBytes(), 16);
        // A literal goes through CollectTargets like a lookup result, so the family filter applies
        // to it too. An IPv6 literal with only kFamilyIPv4 wanted gives 0 with *otherFamilyOnly =
        // 1.
        single.ai_family = AF_INET6;
        single.ai_addrlen = sizeof(sockaddr_in6);
    } else if (host[0] == '[' || name.IsEmpty()) {
        return 0;
    } else if ((dotted = inet_addr(name)) != INADDR_NONE) {
        sockaddr_in* a = (sockaddr_in*)&literal;
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = (decltype(a->sin_addr.s_addr))dotted;
        single.ai_family = AF_INET;
        single.ai_addrlen = sizeof(sockaddr_in);
    } else {
        addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_UNSPEC;
        // No service is passed to getaddrinfo; AddTarget writes the port into each kept address.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        // A failed lookup returns 0 with *otherFamilyOnly left at 0, so the caller cannot tell it
        // from an unknown host by that flag.
        if (getaddrinfo(name, nullptr, &hints, &list) != 0) return 0;
        int count = CollectTargets(list, port, families, out, max, otherFamilyOnly);
        // The list can be freed here because CollectTargets has already copied every kept address
        // into out.
        freeaddrinfo(list);
        return count;
    }
    return CollectTargets(&single, port, families, out, max, otherFamilyOnly);
}

CMyStr SockAddressText(const sockaddr* address, bool withPort)
{
    CMyStr text;
    // A null address, like any family other than AF_INET and AF_INET6, yields an empty string.
    if (address == nullptr) return text;
    if (address->sa_family == AF_INET) {
        const sockaddr_in* a = (const sockaddr_in*)address;
        char buffer[32] = "";
        AddressToText(buffer, a->sin_addr);
        if (withPort)
            text.Format("%s:%d", buffer, (int)ntohs(a->sin_port));
        else
            text = buffer;
    } else if (address->sa_family == AF_INET6) {
        const sockaddr_in6* a = (const sockaddr_in6*)address;
        CIp6Addr ip;
        // The 16 raw address bytes are handed to CIp6Addr for its text form. The port is added in
        // brackets, as in "[2001:db8::1]:80".
        ip.SetBytes((const unsigned char*)&a->sin6_addr);
        CMyStr bare = ip.ToText();
        if (withPort)
            text.Format("[%s]:%d", (const char*)bare, (int)ntohs(a->sin6_port));
        else
            text = bare;
    }
    return text;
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

// The table is searched linearly by SockErrorText; a number not listed gets "Unknown Error".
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
    // With the unsigned comparison, -1 becomes the largest unsigned value. It fails this test,
    // matches no entry, and gives "Unknown Error". WinSock numbers all lie above 10000 and go to
    // the table.
    if (value <= 10000u) {
        // The runtime may hand out storage that its next call frees; keep
        // a copy that stays readable until this thread asks again.
        static thread_local char runtimeText[160];
        // snprintf copies at most 159 characters plus the terminator, so a longer runtime text is
        // cut short. The copy is overwritten by this thread's next call.
        snprintf(runtimeText, sizeof(runtimeText), "%s", strerror(code));
        return runtimeText;
    }
    // Each entry's code is cast the same way as value, so the comparison matches the test above.
    for (const SockErrorEntry& e : kSockErrors)
        if ((unsigned)e.code == value) return e.text;
    return "Unknown Error";
}
