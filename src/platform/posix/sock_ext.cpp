// POSIX side of the socket extensions: time-outs as a timeval, sends that
// never raise SIGPIPE, receive/send time-outs reported as WSAETIMEDOUT
// (a blocking socket reports EAGAIN there, WinSock WSAETIMEDOUT), and waits
// through poll(), which unlike select() takes descriptors of any number.
#include "platform.h"

#include <fcntl.h>
#include <poll.h>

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

int SockSendNow(SOCKET s, const char* buffer, int length, int flags)
{
    return SockSend(s, buffer, length, flags | MSG_DONTWAIT);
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

int SockConnect(SOCKET s, const struct sockaddr* address, int length, int seconds)
{
    if (length < 0) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    // A socket connected without blocking is only marked connected by the
    // system at its next connect(), which then succeeds whatever address it
    // names. WinSock refuses a second connect; so does this one.
    sockaddr_storage peer;
    socklen_t peerLength = sizeof(peer);
    if (getpeername(s, (sockaddr*)&peer, &peerLength) == 0) {
        errno = EISCONN;
        return SOCKET_ERROR;
    }
    if (seconds <= 0) {
        int rc;
        do {
            rc = connect(s, address, (socklen_t)length);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return SOCKET_ERROR;
        WSASetLastError(0);
        return 0;
    }
    int mode = fcntl(s, F_GETFL);
    if (mode == -1) return SOCKET_ERROR;
    if (fcntl(s, F_SETFL, mode | O_NONBLOCK) == -1) return SOCKET_ERROR;
    int error = 0;
    if (connect(s, address, (socklen_t)length) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            DWORD limit = (DWORD)seconds * 1000u;
            DWORD start = GetTickCount();
            for (;;) {
                DWORD spent = GetTickCount() - start;
                if (spent >= limit) {
                    error = ETIMEDOUT;
                    break;
                }
                pollfd p;
                p.fd = s;
                p.events = POLLOUT;
                p.revents = 0;
                if (PlatformStopRequested()) {
                    error = EINTR;
                    break;
                }
                DWORD left = limit - spent;
                int rc = poll(&p, 1, (int)(left < (DWORD)kPlatformStopSliceMs ? left : kPlatformStopSliceMs));
                if (rc < 0 && errno == EINTR) continue;
                if (rc < 0) {
                    error = errno;
                    break;
                }
                if (rc == 0) continue;
                int soError = 0;
                socklen_t len = sizeof(soError);
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
                error = soError;
                break;
            }
        }
    }
    fcntl(s, F_SETFL, mode);
    if (error != 0) {
        errno = error;
        return SOCKET_ERROR;
    }
    // Not the EINPROGRESS of the connect() that started it.
    WSASetLastError(0);
    return 0;
}

int SockWait(SOCKET s, int forWrite, int milliseconds)
{
    pollfd p;
    p.fd = s;
    p.events = forWrite ? POLLOUT : POLLIN;
    const DWORD start = GetTickCount();
    for (;;) {
        int limit = milliseconds;
        if (milliseconds > 0) {
            DWORD spent = GetTickCount() - start;
            limit = spent >= (DWORD)milliseconds ? 0 : milliseconds - (int)spent;
        }
        p.revents = 0;
        int rc = poll(&p, 1, limit);
        if (rc < 0 && errno == EINTR) {
            // A signal is no reason to end a wait early.
            if (milliseconds >= 0 && limit == 0) return 0;
            continue;
        }
        if (rc < 0) return SOCKET_ERROR;
        if (rc == 0) return 0;
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return SOCKET_ERROR;
        }
        // Readable or writable, or an error or hang-up, which the next
        // call reports.
        return 1;
    }
}
