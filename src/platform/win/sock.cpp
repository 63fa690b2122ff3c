// Windows side of the socket extensions: WinSock takes the time-outs as a
// DWORD of milliseconds and never raises a signal on a send.
#include "platform.h"

int SockSetTimeouts(SOCKET s, int seconds)
{
    if (seconds < 0) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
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

int SockRecv(SOCKET s, char* buffer, int length, int flags)
{
    return recv(s, buffer, length, flags);
}

int SockSendTo(SOCKET s, const char* buffer, int length, int flags,
               const struct sockaddr* to, int toLength)
{
    return sendto(s, buffer, length, flags, to, toLength);
}
