// Platform extensions for the sock area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once

// Sets the send time-out (SO_SNDTIMEO) of a socket to whole seconds and,
// only when that worked, the receive time-out (SO_RCVTIMEO) as well, each
// in the unit the platform's setsockopt expects. 0 on success, else
// SOCKET_ERROR with the reason in WSAGetLastError().
int SockSetTimeouts(SOCKET s, int seconds);

// One send() on a stream socket. A peer that has gone gives SOCKET_ERROR
// (WSAECONNRESET or WSAECONNABORTED), never a signal that ends the
// process. A blocking send that runs into the send time-out reports
// WSAETIMEDOUT on every platform.
int SockSend(SOCKET s, const char* buffer, int length, int flags);

// One send() that does not wait, also on a blocking socket: the count of
// the bytes the socket takes at once (fewer than length when its buffer
// fills), or SOCKET_ERROR, WSAEWOULDBLOCK when it takes none. The same
// guarantees as SockSend otherwise.
int SockSendNow(SOCKET s, const char* buffer, int length, int flags);

// One recv(). A blocking receive that runs into the receive time-out
// reports WSAETIMEDOUT on every platform.
int SockRecv(SOCKET s, char* buffer, int length, int flags);

// One sendto(), with the same guarantees as SockSend.
int SockSendTo(SOCKET s, const char* buffer, int length, int flags,
               const struct sockaddr* to, int toLength);

// connect() on a blocking socket that gives up after the given seconds
// (0 or less: the system's own limit) with WSAETIMEDOUT; the socket stays
// in blocking mode. A socket that is already connected fails with
// WSAEISCONN and keeps its connection. 0 on success, with the thread's
// last socket error cleared; else SOCKET_ERROR with the reason in
// WSAGetLastError().
int SockConnect(SOCKET s, const struct sockaddr* address, int length, int seconds);

// Waits until the socket is readable (forWrite 0) or writable (forWrite
// nonzero), at most the given milliseconds (less than 0: without limit).
// A socket with an error or a closed peer counts as ready: the next call
// on it reports what happened. Any socket value the platform hands out can
// be waited on. 1 when ready, 0 when the time ran out, SOCKET_ERROR with
// the reason in WSAGetLastError() when the wait failed.
int SockWait(SOCKET s, int forWrite, int milliseconds);
