// CSock: one blocking IPv4 or IPv6 socket with logged steps.
//
// Creates, binds, connects, accepts, sends, receives and closes. After a
// successful connect, accept or bind it sizes its two transfer buffers
// from the socket's own SO_RCVBUF/SO_SNDBUF (2500 bytes when they cannot
// be read) and sets the send and receive time-outs. Every step that
// matters writes one line to the attached log; without a log nothing is
// written. Results: 1 / 0 for steps, a count or -1 for transfers; the
// reason of a failure is kept as a WinSock error number (GetLastError).
// Broken preconditions (Create on an open socket, Connect with a null
// host, Accept into an object that holds a socket) are assertion failures.
#pragma once
#include "platform.h"
#include "cmystr.h"
#include "netname.h"

class CLogFile;

class CSock
{
public:
    CSock();
    explicit CSock(CLogFile* log);

    // Virtual operations; CSockStream overrides most of them.
    // accept() into client, which must not hold an open socket.
    virtual int Accept(CSock& client, sockaddr* address, int* addressLength);
    // Shuts both directions down, closes the socket, frees the buffers.
    virtual void Close();
    // One recv() / send(); the result unchanged (-1 = SOCKET_ERROR).
    virtual int Receive(char* buffer, int length, int flags);
    virtual int Send(const char* buffer, int length, int flags);
    virtual ~CSock();
    virtual void AssertClosed();
    // connect() with the messages; SetupBuffers on success.
    virtual int ConnectAddr(const sockaddr* address, int addressLength);
    virtual int ReceiveFromAddr(char* buffer, int length, sockaddr* from, int* fromLength,
                                int flags);
    virtual int SendToAddr(const char* buffer, int length, const sockaddr* to, int toLength,
                           int flags);

    int Create(int type = SOCK_STREAM, int protocol = 0, int family = AF_INET);
    int CreateAndBind(unsigned short port, int type = SOCK_STREAM, const char* address = nullptr);
    // Null address: any local address.
    int Bind(unsigned short port, const char* address = nullptr);
    int Listen(int backlog = 5);
    // By dotted address, IPv6 literal (brackets or not) or host name.
    // Names resolve to the families SetFamilies allows (IPv4 only by
    // default: the IPv4 socket made by Create is used as it is); with
    // IPv6 allowed, every address is tried in turn, IPv6 ones first, each
    // on a new socket of its family and bounded by the time-out. An IPv6
    // literal is always allowed. A host that has addresses of another
    // family only gives WSANO_DATA, any other host without an address
    // WSAEINVAL.
    int Connect(const char* host, unsigned short port);
    // kFamilyIPv4 and/or kFamilyIPv6 (netname.h).
    void SetFamilies(int families) { m_families = families; }
    int GetFamilies() const { return m_families; }
    // AF_INET or AF_INET6: the family of the socket made last.
    int GetFamily() const { return m_family; }
    // recvfrom(); on success the sender's address text (dotted, or the
    // canonical IPv6 text) and port.
    int ReceiveFrom(char* buffer, int length, CMyStr& address, int& port, int flags = 0);
    // sendto() the address given as name or dotted text; null address:
    // the broadcast address. 0 when the address cannot be resolved.
    int SendTo(const char* buffer, int length, unsigned short port, const char* address,
               int flags = 0);
    int GetPeerName(CMyStr& address, int& port);
    int GetSockName(CMyStr& address, int& port);

    // The last error recorded; when none is, the current WSAGetLastError()
    // (which is then kept).
    int GetLastError();
    // The last error field as it stands (0 when nothing was recorded).
    int GetRecordedError() const { return m_lastError; }
    // Writes the text to the log, when one is attached.
    void Log(const CMyStr& text);

    // Sizes and allocates the transfer buffers and sets the time-outs,
    // unless both buffers exist already.
    void SetupBuffers();
    // SO_REUSEADDR and SO_DEBUG from their flags; results ignored.
    void ApplyOptions();

    SOCKET GetHandle() const { return m_socket; }
    bool IsOpen() const { return m_socket != INVALID_SOCKET; }
    CLogFile* GetLog() const { return m_log; }
    const char* GetReceiveBuffer() const { return m_receiveBuffer; }
    const char* GetSendBuffer() const { return m_sendBuffer; }
    int GetReceiveBufferSize() const { return m_receiveBufferSize; }
    int GetSendBufferSize() const { return m_sendBufferSize; }
    // Time-out in seconds for the socket's sends and receives and the
    // stream's read wait; values below 1 count as 1, so that every wait
    // stays bounded. A connected socket takes it at once. Returns the
    // previous time-out.
    int SetTimeout(int seconds);
    int GetTimeout() const { return m_timeout; }

protected:
    // Logs a printf-style message when a log is attached (nothing is
    // composed otherwise).
    void LogFormat(const char* format, ...) VELMO_PRINTF_FORMAT(2, 3);

    SOCKET m_socket;
    CLogFile* m_log;
    char* m_receiveBuffer;
    char* m_sendBuffer;
    int m_receiveBufferSize;
    int m_sendBufferSize;
    int m_timeout;
    int m_lastError;
    int m_reuseAddress;
    int m_debug;
    unsigned short m_lingerSeconds;
    int m_family;
    int m_families;

private:
    // Connect over the addresses of every allowed family in turn.
    int ConnectTargets(const char* host, unsigned short port, int families);
    CSock(const CSock&) = delete;
    CSock& operator=(const CSock&) = delete;
    void Init(CLogFile* log);
};
