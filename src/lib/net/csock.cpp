// CSock: one blocking IPv4 or IPv6 socket with logged steps.
#include "csock.h"

#include "clogfile.h"
#include "general.h"
#include "netname.h"

#include <cstdarg>
#include <cstring>

namespace {
// Unit name passed to AssertFail together with the line when a call finds the socket handle in a
// state it does not allow.
const char kUnit[] = "csock.cpp";
// Transfer buffer size when the socket's own size cannot be read.
const int kFallbackBufferSize = 2500;
// Addresses of one host tried by a connect, at most.
const int kMaxConnectTargets = 16;

// An IPv4 socket address of 16 bytes, all zero but the family.
sockaddr_in ZeroAddress()
{
    // The memset also zeroes the port and sin_zero, so only the fields set afterwards carry
    // values.
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    return address;
}

// The address text (dotted or canonical IPv6) and the port in host order.
void TakeAddress(const sockaddr* from, CMyStr& address, int& port)
{
    address = SockAddressText(from, false);
    // sockaddr has no port field, so the port is read from the family's own structure and
    // converted to host order.
    port = from->sa_family == AF_INET6 ? ntohs(((const sockaddr_in6*)from)->sin6_port)
                                       : ntohs(((const sockaddr_in*)from)->sin_port);
}

int ReadBufferSize(SOCKET s, int option)
{
    int size = 0;
    socklen_t length = sizeof(size);
    // A failed query or a size below 1 gives kFallbackBufferSize (2500 bytes), so neither buffer
    // is ever allocated empty.
    if (getsockopt(s, SOL_SOCKET, option, (char*)&size, &length) != 0 || size < 1)
        return kFallbackBufferSize;
    return size;
}
}  // namespace

CSock::CSock()
{
    Init(nullptr);
}

CSock::CSock(CLogFile* log)
{
    Init(log);
}

void CSock::Init(CLogFile* log)
{
    // Defaults: no socket, no buffers, a 60-second time-out, SO_REUSEADDR and SO_DEBUG on, no
    // linger, IPv4 only.
    m_socket = INVALID_SOCKET;
    m_log = log;
    m_receiveBuffer = nullptr;
    m_sendBuffer = nullptr;
    m_receiveBufferSize = 0;
    m_sendBufferSize = 0;
    m_timeout = 60;
    m_lastError = 0;
    m_reuseAddress = 1;
    m_debug = 1;
    // 0 means SetupBuffers leaves SO_LINGER untouched.
    m_lingerSeconds = 0;
    m_family = AF_INET;
    m_families = kFamilyIPv4;
}

CSock::~CSock()
{
    // The qualified call frees the buffers and closes the handle of this object.
    if (m_socket != INVALID_SOCKET) CSock::Close();
}

void CSock::Log(const CMyStr& text)
{
    if (m_log != nullptr) m_log->Write(text);
}

void CSock::LogFormat(const char* format, ...)
{
    if (m_log == nullptr) return;
    CMyStr text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    m_log->Write(text);
}

int CSock::SetTimeout(int seconds)
{
    int previous = m_timeout;
    // Values below 1, including 0 and negative ones, become 1 second.
    m_timeout = seconds < 1 ? 1 : seconds;
    // A connected socket takes a new time-out at once.
    if (m_timeout != previous && m_socket != INVALID_SOCKET && m_receiveBuffer != nullptr)
        SockSetTimeouts(m_socket, m_timeout);
    // The previous value is returned even when nothing changed; a socket without buffers gets the
    // new value from SetupBuffers at its next connect, bind or accept.
    return previous;
}

int CSock::GetLastError()
{
    // A zero code is replaced by the thread's current error and kept, so later calls keep
    // returning that code even after the thread's error changes.
    if (m_lastError == 0) m_lastError = WSAGetLastError();
    return m_lastError;
}

void CSock::AssertClosed()
{
    if (m_socket != INVALID_SOCKET) AssertFail(kUnit, __LINE__);
}

int CSock::Create(int type, int protocol, int family)
{
    // Create needs a closed object; calling it while a socket is open ends in AssertFail.
    if (m_socket != INVALID_SOCKET) AssertFail(kUnit, __LINE__);
    // The family is recorded even when socket() fails; ConnectTargets compares it with the next
    // target's family to decide whether the socket must be replaced.
    m_family = family;
    m_socket = socket(family, type, protocol);
    if (m_socket == INVALID_SOCKET) {
        m_lastError = WSAGetLastError();
        LogFormat("Error [%d] creating socket ...", m_lastError);
        return 0;
    }
    LogFormat("Socket [%d] created", (int)m_socket);
    return 1;
}

int CSock::CreateAndBind(unsigned short port, int type, const char* address)
{
    // Always an IPv4 socket, whatever m_families holds.
    if (!Create(type, 0, AF_INET)) return 0;
    if (Bind(port, address)) return 1;
    // Bind has recorded the reason (read right after bind(), before its log
    // line could touch the thread's error state).
    Close();
    return 0;
}

void CSock::SetupBuffers()
{
    // With both buffers present, the setup is already done for this socket, so later calls do
    // nothing; Close frees them, so the next socket reads its own sizes.
    if (m_receiveBuffer != nullptr && m_sendBuffer != nullptr) return;
    // A half-finished state with only one buffer is cleared, so both sizes are read again.
    delete[] m_receiveBuffer;
    delete[] m_sendBuffer;
    m_receiveBuffer = nullptr;
    m_sendBuffer = nullptr;
    m_receiveBufferSize = ReadBufferSize(m_socket, SO_RCVBUF);
    m_sendBufferSize = ReadBufferSize(m_socket, SO_SNDBUF);
    // Left uninitialized: every byte is written before it is read, and a
    // loopback socket reports megabytes here, which clearing would touch
    // page by page on every connection.
    m_receiveBuffer = new char[m_receiveBufferSize];
    m_sendBuffer = new char[m_sendBufferSize];

    // Seconds on every platform; each platform takes them in its own unit.
    SockSetTimeouts(m_socket, m_timeout);
    if (m_lingerSeconds != 0) {
        linger value;
        value.l_onoff = 1;
        value.l_linger = m_lingerSeconds;
        // With l_onoff set, closing the socket waits up to m_lingerSeconds for unsent data; the
        // setsockopt result is not checked.
        setsockopt(m_socket, SOL_SOCKET, SO_LINGER, (const char*)&value, sizeof(value));
    }
}

void CSock::ApplyOptions()
{
    // Both options are set before bind so that SO_REUSEADDR applies to the bind; their results are
    // ignored.
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, (const char*)&m_reuseAddress,
               sizeof(m_reuseAddress));
    setsockopt(m_socket, SOL_SOCKET, SO_DEBUG, (const char*)&m_debug, sizeof(m_debug));
}

int CSock::Bind(unsigned short port, const char* address)
{
    // Buffers and time-outs are prepared before the bind, so a bound socket is ready for
    // transfers.
    SetupBuffers();
    ApplyOptions();
    sockaddr_in local = ZeroAddress();
    if (address != nullptr) {
        // inet_addr accepts only dotted IPv4 text; host names and IPv6 text give INADDR_NONE and
        // end in WSAEINVAL.
        unsigned long value = inet_addr(address);
        if (value == INADDR_NONE) {
            LogFormat("Invalid address created fot '%s'", address);
            m_lastError = WSAEINVAL;
            return 0;
        }
        local.sin_addr.s_addr = (decltype(local.sin_addr.s_addr))value;
    } else {
        // Without an address the socket is bound to every local IPv4 interface.
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    local.sin_port = htons(port);
    int rc = bind(m_socket, (const sockaddr*)&local, sizeof(local));
    if (rc != 0) {
        // The error is read right after bind, before LogFormat could change the thread's error
        // state.
        m_lastError = WSAGetLastError();
        LogFormat("Error code %d binding socket, last error is %d", rc, m_lastError);
        return 0;
    }
    if (address != nullptr)
        LogFormat("Socket [%d] bound to %s:%d", (int)m_socket, address, (int)port);
    else
        LogFormat("Socket [%d] bound", (int)m_socket);
    return 1;
}

int CSock::Listen(int backlog)
{
    if (listen(m_socket, backlog) != 0) {
        m_lastError = WSAGetLastError();
        return 0;
    }
    return 1;
}

int CSock::Connect(const char* host, unsigned short port)
{
    if (!IsValidPtr(host)) AssertFail(kUnit, __LINE__);
    LogFormat("Connecting to [%s:%d]", host, (int)port);
    int families = m_families;
    // An IPv6 literal adds IPv6 to the families even when only IPv4 is set, so it is always
    // connected through ConnectTargets.
    if (IsIp6Literal(host)) families |= kFamilyIPv6;
    // Any setting other than IPv4 alone uses the resolved target list; the IPv4-only path below
    // resolves one address and uses the existing socket.
    if (families != kFamilyIPv4) return ConnectTargets(host, port, families);
    sockaddr_in remote = ZeroAddress();
    // When the name does not resolve, no connect is tried and the error is WSAEINVAL.
    if (!ResolveAddress(host, &remote.sin_addr)) {
        m_lastError = WSAEINVAL;
        return 0;
    }
    remote.sin_port = htons(port);
    return ConnectAddr((const sockaddr*)&remote, sizeof(remote));
}

int CSock::ConnectTargets(const char* host, unsigned short port, int families)
{
    SockTarget targets[kMaxConnectTargets];
    int otherFamilyOnly = 0;
    int count = ResolveTargets(host, port, families, targets, kMaxConnectTargets, &otherFamilyOnly);
    if (count == 0) {
        // A host that only has addresses of the other family gives WSANO_DATA and a log line; any
        // other empty result gives WSAEINVAL.
        if (otherFamilyOnly) {
            LogFormat("No %s address for '%s'", families & kFamilyIPv6 ? "IPv6" : "IPv4", host);
            m_lastError = WSANO_DATA;
        } else {
            m_lastError = WSAEINVAL;
        }
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const SockTarget& target = targets[i];
        // A socket whose connect failed is not used again.
        if (m_socket != INVALID_SOCKET && (m_family != target.family || i > 0)) Close();
        // A failed Create skips that target and leaves its code in m_lastError; the next target
        // then gets its own new socket.
        if (m_socket == INVALID_SOCKET && !Create(SOCK_STREAM, 0, target.family)) continue;
        LogFormat("Trying %s",
                  (const char*)SockAddressText((const sockaddr*)&target.address, true));
        if (ConnectAddr((const sockaddr*)&target.address, target.length)) return 1;
    }
    // Every target failed: m_lastError holds the code of the last failed Create or connect.
    return 0;
}

int CSock::ConnectAddr(const sockaddr* address, int addressLength)
{
    // Bounded by the time-out like every other wait of the socket.
    if (SockConnect(m_socket, address, addressLength, m_timeout) != 0) {
        m_lastError = WSAGetLastError();
        LogFormat("Connection failed with error code [%d] - %s", m_lastError,
                  SockErrorText(m_lastError));
        return 0;
    }
    LogFormat("Connection established");
    // SetupBuffers runs only after a successful connect, which also applies the time-outs and
    // linger to the connected socket.
    SetupBuffers();
    // Nothing failed: no code of an earlier failure, nor a leftover of the
    // steps that led here, may be read as the reason of anything later.
    m_lastError = 0;
    WSASetLastError(0);
    return 1;
}

int CSock::Accept(CSock& client, sockaddr* address, int* addressLength)
{
    // The client object must not hold a socket yet; an open one ends in AssertFail.
    if (client.m_socket != INVALID_SOCKET) AssertFail(kUnit, __LINE__);
    // addressLength is in and out: the size of the caller's buffer goes in and the filled length
    // comes back; a null pointer asks for no address.
    socklen_t length = addressLength != nullptr ? (socklen_t)*addressLength : 0;
    SOCKET s = accept(m_socket, address, addressLength != nullptr ? &length : nullptr);
    if (s != INVALID_SOCKET) {
        if (addressLength != nullptr) *addressLength = (int)length;
        client.m_socket = s;
        // The accepted socket gets buffers, time-outs and options from the client object's own
        // settings.
        client.SetupBuffers();
        client.ApplyOptions();
        LogFormat("Socket [%d] accepted", (int)s);
        return 1;
    }
    m_lastError = WSAGetLastError();
    client.m_socket = INVALID_SOCKET;
    LogFormat("Error %d accepting socket - %s", m_lastError, SockErrorText(m_lastError));
    return 0;
}

void CSock::Close()
{
    // Close on a closed object does nothing, so it may be called more than once.
    if (m_socket == INVALID_SOCKET) return;
    delete[] m_receiveBuffer;
    m_receiveBuffer = nullptr;
    delete[] m_sendBuffer;
    m_sendBuffer = nullptr;
    // Both directions are shut down before the handle is closed, and the handle is then marked
    // invalid so later calls see a closed object.
    shutdown(m_socket, SD_BOTH);
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

int CSock::Send(const char* buffer, int length, int flags)
{
    return SockSend(m_socket, buffer, length, flags);
}

int CSock::Receive(char* buffer, int length, int flags)
{
    return SockRecv(m_socket, buffer, length, flags);
}

int CSock::ReceiveFromAddr(char* buffer, int length, sockaddr* from, int* fromLength, int flags)
{
    // The same in/out length rule as Accept; the length is written back only when recvfrom
    // succeeds.
    socklen_t len = fromLength != nullptr ? (socklen_t)*fromLength : 0;
    int n = recvfrom(m_socket, buffer, length, flags, from, fromLength != nullptr ? &len : nullptr);
    if (n >= 0 && fromLength != nullptr) *fromLength = (int)len;
    return n;
}

int CSock::SendToAddr(const char* buffer, int length, const sockaddr* to, int toLength, int flags)
{
    return SockSendTo(m_socket, buffer, length, flags, to, toLength);
}

int CSock::ReceiveFrom(char* buffer, int length, CMyStr& address, int& port, int flags)
{
    sockaddr_storage from;
    memset(&from, 0, sizeof(from));
    // The address is pre-filled as a zeroed AF_INET structure, so TakeAddress reads defined bytes
    // even when recvfrom writes no sender address.
    from.ss_family = AF_INET;
    int fromLength = sizeof(from);
    int n = ReceiveFromAddr(buffer, length, (sockaddr*)&from, &fromLength, flags);
    // Address and port are changed only when the receive succeeded.
    if (n != SOCKET_ERROR) TakeAddress((const sockaddr*)&from, address, port);
    return n;
}

int CSock::SendTo(const char* buffer, int length, unsigned short port, const char* address,
                  int flags)
{
    sockaddr_in to = ZeroAddress();
    if (address == nullptr) {
        // A null address sends to the IPv4 broadcast address.
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    } else if (!ResolveAddress(address, &to.sin_addr)) {
        m_lastError = WSAEINVAL;
        return 0;
    }
    to.sin_port = htons(port);
    return SendToAddr(buffer, length, (const sockaddr*)&to, sizeof(to), flags);
}

int CSock::GetPeerName(CMyStr& address, int& port)
{
    sockaddr_storage peer;
    memset(&peer, 0, sizeof(peer));
    peer.ss_family = AF_INET;
    socklen_t length = sizeof(peer);
    // A failed getpeername returns 0 without recording an error, unlike GetSockName.
    if (getpeername(m_socket, (sockaddr*)&peer, &length) != 0) return 0;
    TakeAddress((const sockaddr*)&peer, address, port);
    return 1;
}

int CSock::GetSockName(CMyStr& address, int& port)
{
    sockaddr_storage local;
    memset(&local, 0, sizeof(local));
    local.ss_family = AF_INET;
    socklen_t length = sizeof(local);
    if (getsockname(m_socket, (sockaddr*)&local, &length) != 0) {
        m_lastError = WSAGetLastError();
        return 0;
    }
    TakeAddress((const sockaddr*)&local, address, port);
    return 1;
}
