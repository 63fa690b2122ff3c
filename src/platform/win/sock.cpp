// Windows side of the socket extensions: WinSock takes the time-outs as a
// DWORD of milliseconds and never raises a signal on a send.
#include "platform.h"

int SockSetTimeouts(SOCKET s, int seconds)
{
    if (seconds < 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // Send and receive get the same limit; above 2000000 seconds it is clamped to 2000000000 ms so
    // the product stays within a DWORD.
    DWORD ms = seconds > 2000000 ? 2000000000u : (DWORD)seconds * 1000u;
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char*)&ms, sizeof(ms)) != 0)
        return SOCKET_ERROR;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, sizeof(ms)) != 0)
        return SOCKET_ERROR;
    return 0;
}

int SockSend(SOCKET s, const char* buffer, int length, int flags)
{
    return send(s, buffer, length, flags);
}

int SockSendNow(SOCKET s, const char* buffer, int length, int flags)
{
    // WinSock has no per-call flag for it: the socket is non-blocking for
    // the one call.
    u_long on = 1;
    // If the switch to non-blocking fails, nothing is sent and the ioctl's error stands.
    if (ioctlsocket(s, FIONBIO, &on) != 0) return SOCKET_ERROR;
    int n = send(s, buffer, length, flags);
    // The send's error is saved before blocking mode is restored, since that second ioctlsocket
    // may overwrite it; the socket is left blocking on every path.
    int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    u_long off = 0;
    ioctlsocket(s, FIONBIO, &off);
    if (n == SOCKET_ERROR) WSASetLastError(error);
    return n;
}

int SockRecv(SOCKET s, char* buffer, int length, int flags)
{
    return recv(s, buffer, length, flags);
}

int SockSendTo(SOCKET s, const char* buffer, int length, int flags,
               const struct sockaddr* to, int toLength)
{
    return sendto(s, buffer, length, flags, to, toLength);
}

int SockConnect(SOCKET s, const struct sockaddr* address, int length, int seconds)
{
    // A zero or negative limit means a plain blocking connect with the system's own time-out.
    if (seconds <= 0) {
        if (connect(s, address, length) != 0) return SOCKET_ERROR;
        WSASetLastError(0);
        return 0;
    }
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) return SOCKET_ERROR;
    int error = 0;
    if (connect(s, address, length) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            // In slices, so that a stop request ends the wait at once.
            DWORD limit = (DWORD)seconds * 1000u;
            DWORD start = GetTickCount();
            int rc = 0;
            // Each pass waits one slice at most; the loop ends on readiness, a select error, a
            // stop request or the whole limit spent.
            while (rc == 0 && !PlatformStopRequested() && GetTickCount() - start < limit) {
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(s, &writable);
                FD_SET(s, &failed);
                DWORD left = limit - (GetTickCount() - start);
                if (left > (DWORD)kPlatformStopSliceMs) left = (DWORD)kPlatformStopSliceMs;
                timeval tv;
                tv.tv_sec = 0;
                // left never exceeds kPlatformStopSliceMs, so tv_sec stays 0; e.g. 250 ms left
                // gives tv_usec 250000.
                tv.tv_usec = (long)left * 1000;
                // WinSock ignores the first argument; a finished connect shows as writable, a
                // failed one in the except set.
                rc = select(0, nullptr, &writable, &failed, &tv);
            }
            if (rc == 0 && PlatformStopRequested()) {
                error = WSAEINTR;
            } else if (rc == 0) {
                error = WSAETIMEDOUT;
            } else if (rc == SOCKET_ERROR) {
                error = WSAGetLastError();
            } else {
                int soError = 0;
                int len = sizeof(soError);
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&soError, &len) != 0)
                    soError = WSAGetLastError();
                // A socket in the except set with no pending SO_ERROR is still reported as
                // refused.
                error = FD_ISSET(s, &failed) && soError == 0 ? WSAECONNREFUSED : soError;
            }
        }
    }
    u_long off = 0;
    // Blocking mode is restored whether the connect succeeded or failed, so later calls see the
    // socket as before.
    ioctlsocket(s, FIONBIO, &off);
    if (error != 0) {
        WSASetLastError(error);
        return SOCKET_ERROR;
    }
    WSASetLastError(0);
    return 0;
}

int SockWait(SOCKET s, int forWrite, int milliseconds)
{
    // WinSock's descriptor set is a list of handles, not a bit field: any
    // handle fits.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit;
    // E.g. 2500 ms becomes 2 s and 500000 microseconds; a negative time passes no timeval and
    // waits without limit.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    int rc = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr,
                    milliseconds < 0 ? nullptr : &limit);
    if (rc == SOCKET_ERROR) return SOCKET_ERROR;
    if (rc == 0) return 0;
    // 1 when ready, 0 when the time ran out, SOCKET_ERROR when select fails.
    return FD_ISSET(s, &set) ? 1 : 0;
}
