// POSIX side of the socket extensions: time-outs as a timeval, sends that
// never raise SIGPIPE, and receive/send time-outs reported as WSAETIMEDOUT
// (a blocking socket reports EAGAIN there, WinSock WSAETIMEDOUT).
#include "platform.h"

#include <fcntl.h>

namespace {
// errno after a failed blocking send/recv: EAGAIN on a blocking socket
// means the SO_SNDTIMEO/SO_RCVTIMEO time-out ran out.
void MapTimeout(SOCKET s, int flags)
{
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (flags & MSG_DONTWAIT) return;
    int saved = errno;
    int mode = fcntl(s, F_GETFL);
    errno = (mode != -1 && (mode & O_NONBLOCK) == 0) ? ETIMEDOUT : saved;
}
}  // namespace

int SockSetTimeouts(SOCKET s, int seconds)
{
    if (seconds < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) return SOCKET_ERROR;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return SOCKET_ERROR;
    return 0;
}

int SockSend(SOCKET s, const char* buffer, int length, int flags)
{
    if (length < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    ssize_t n;
    do {
        n = send(s, buffer, (size_t)length, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        MapTimeout(s, flags);
        return SOCKET_ERROR;
    }
    return (int)n;
}

int SockRecv(SOCKET s, char* buffer, int length, int flags)
{
    if (length < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    ssize_t n;
    do {
        n = recv(s, buffer, (size_t)length, flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        MapTimeout(s, flags);
        return SOCKET_ERROR;
    }
    return (int)n;
}

int SockSendTo(SOCKET s, const char* buffer, int length, int flags,
               const struct sockaddr* to, int toLength)
{
    if (length < 0 || toLength < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    ssize_t n;
    do {
        n = sendto(s, buffer, (size_t)length, flags | MSG_NOSIGNAL, to, (socklen_t)toLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        MapTimeout(s, flags);
        return SOCKET_ERROR;
    }
    return (int)n;
}
