// The socket subset both platforms provide: time-outs in seconds, sends
// to a vanished peer, resolver errors as WinSock numbers, address text.
#include "platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts the socket layer afresh and has any socket still open closed afterwards. A test
// that closes a socket itself sets the field back to INVALID_SOCKET, so TearDown skips it.
class PlatformSockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
    }
    void TearDown() override
    {
        for (SOCKET s : {client, server, listener})
            if (s != INVALID_SOCKET) closesocket(s);
        WSACleanup();
    }

    // A connected pair over 127.0.0.1: client and server.
    void Connect()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(INVALID_SOCKET, listener);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The value-initialised address has port 0, so the system picks a free port. getsockname
        // then reads it back into addr for the connect.
        ASSERT_EQ(0, bind(listener, (sockaddr*)&addr, sizeof(addr)));
        // A backlog of 1 suffices: the connect completes against the queue before accept runs on
        // this same thread.
        ASSERT_EQ(0, listen(listener, 1));
        socklen_t len = sizeof(addr);
        ASSERT_EQ(0, getsockname(listener, (sockaddr*)&addr, &len));
        client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(INVALID_SOCKET, client);
        ASSERT_EQ(0, connect(client, (sockaddr*)&addr, sizeof(addr)));
        server = accept(listener, nullptr, nullptr);
        ASSERT_NE(INVALID_SOCKET, server);
    }

    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

TEST_F(PlatformSockTest, ReceiveTimeOutIsInSecondsAndReportsTimedOut)
{
    Connect();
    // The time-out argument is in seconds, so 1 here means about one second of waiting.
    ASSERT_EQ(0, SockSetTimeouts(client, 1));
    char buf[16];
    DWORD t0 = GetTickCount();
    EXPECT_EQ(SOCKET_ERROR, SockRecv(client, buf, sizeof(buf), 0));
    // Unsigned subtraction stays correct even if the tick count wraps during the wait.
    DWORD elapsed = GetTickCount() - t0;
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
    // One second, not one millisecond and not a minute.
    EXPECT_GE(elapsed, 800u);
    EXPECT_LT(elapsed, 5000u);

    EXPECT_EQ(3, SockSend(server, "abc", 3, 0));
    EXPECT_EQ(3, SockRecv(client, buf, sizeof(buf), 0));
    EXPECT_EQ("abc", std::string(buf, 3));
    // A negative time-out is rejected with SOCKET_ERROR.
    EXPECT_EQ(SOCKET_ERROR, SockSetTimeouts(client, -1));
}

TEST_F(PlatformSockTest, PeekLeavesDataAndOrderlyCloseGivesZero)
{
    Connect();
    ASSERT_EQ(0, SockSetTimeouts(client, 2));
    ASSERT_EQ(5, SockSend(server, "hello", 5, 0));
    // Closing the sender right after the send queues both the data and the end of the stream for
    // the client.
    closesocket(server);
    server = INVALID_SOCKET;
    char buf[16];
    int n = 0;
    // Polls up to 50 times, 20 ms apart (about one second), until all five bytes have arrived.
    for (int i = 0; i < 50 && n < 5; ++i) {
        n = SockRecv(client, buf, sizeof(buf), MSG_PEEK);
        if (n < 5) Sleep(20);
    }
    EXPECT_EQ(5, n);
    // The peeks took nothing away, so a plain receive still returns all five bytes; the next
    // receive returns 0 for the orderly close.
    EXPECT_EQ(5, SockRecv(client, buf, sizeof(buf), 0));
    EXPECT_EQ(0, SockRecv(client, buf, sizeof(buf), 0));
}

TEST_F(PlatformSockTest, SendToResetPeerFailsAndProcessLivesOn)
{
    Connect();
    ASSERT_EQ(0, SockSetTimeouts(client, 2));
    // Abortive close: the peer answers every further segment with a reset.
    linger lg;
    lg.l_onoff = 1;
    // A zero linger time makes the close abortive, so the connection is reset instead of ending
    // normally.
    lg.l_linger = 0;
    ASSERT_EQ(0, setsockopt(server, SOL_SOCKET, SO_LINGER, (const char*)&lg, sizeof(lg)));
    closesocket(server);
    server = INVALID_SOCKET;
    Sleep(50);

    char block[1024] = {};
    int result = 0;
    // The first sends may still succeed into the local buffer before the reset is seen. So the
    // loop tries up to 200 sends, 10 ms apart, and waits for a failure instead of expecting it at
    // once. Reaching the checks below shows the failed send did not end the process.
    for (int i = 0; i < 200 && result != SOCKET_ERROR; ++i) {
        result = SockSend(client, block, sizeof(block), 0);
        if (result != SOCKET_ERROR) Sleep(10);
    }
    ASSERT_EQ(SOCKET_ERROR, result);
    int code = WSAGetLastError();
    EXPECT_TRUE(code == WSAECONNRESET || code == WSAECONNABORTED) << code;
    // A second send on the dead connection fails the same way.
    EXPECT_EQ(SOCKET_ERROR, SockSend(client, block, sizeof(block), 0));
}

TEST_F(PlatformSockTest, NonBlockingModeAndBytesWaiting)
{
    Connect();
    u_long on = 1;
    ASSERT_EQ(0, ioctlsocket(client, FIONBIO, &on));
    char buf[8];
    // With FIONBIO on, a receive with nothing queued fails at once with WSAEWOULDBLOCK instead of
    // waiting.
    EXPECT_EQ(SOCKET_ERROR, SockRecv(client, buf, sizeof(buf), 0));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());

    ASSERT_EQ(4, SockSend(server, "wxyz", 4, 0));
    u_long waiting = 0;
    // FIONREAD is polled up to 100 times, 10 ms apart, until all four bytes are counted.
    for (int i = 0; i < 100 && waiting < 4; ++i) {
        ASSERT_EQ(0, ioctlsocket(client, FIONREAD, &waiting));
        if (waiting < 4) Sleep(10);
    }
    EXPECT_EQ(4u, (unsigned)waiting);
    u_long off = 0;
    // Blocking mode is restored before the final receive.
    ASSERT_EQ(0, ioctlsocket(client, FIONBIO, &off));
    EXPECT_EQ(4, SockRecv(client, buf, sizeof(buf), 0));
}

TEST_F(PlatformSockTest, BoundedConnectSucceedsOrReportsRefused)
{
    Connect();
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(listener, (sockaddr*)&addr, &len));
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, SockConnect(s, (sockaddr*)&addr, sizeof(addr), 2));
    // Still blocking afterwards: a receive waits for the time-out.
    ASSERT_EQ(0, SockSetTimeouts(s, 1));
    char c;
    EXPECT_EQ(SOCKET_ERROR, SockRecv(s, &c, 1, 0));
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
    closesocket(s);

    // addr still holds the old port, so once the listener is closed a new connect there is
    // refused.
    closesocket(listener);
    listener = INVALID_SOCKET;
    s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(SOCKET_ERROR, SockConnect(s, (sockaddr*)&addr, sizeof(addr), 2));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    closesocket(s);
}

TEST_F(PlatformSockTest, WaitReportsReadyTimeOutAndFailure)
{
    Connect();
    DWORD t0 = GetTickCount();
    // A second argument of 0 waits for readable data; 0 means the time ran out, and at least 250
    // of the 300 ms must pass. A second argument of 1 checks for writability, which a fresh
    // connection has at once.
    EXPECT_EQ(0, SockWait(client, 0, 300));
    EXPECT_GE(GetTickCount() - t0, 250u);
    EXPECT_EQ(1, SockWait(client, 1, 0));
    ASSERT_EQ(2, SockSend(server, "ok", 2, 0));
    EXPECT_EQ(1, SockWait(client, 0, 2000));
    char buf[4];
    ASSERT_EQ(2, SockRecv(client, buf, sizeof(buf), 0));
    // The two bytes were consumed, so a wait of zero time finds nothing and returns 0.
    EXPECT_EQ(0, SockWait(client, 0, 0));
    // A peer that closed makes the socket readable: the receive says so.
    closesocket(server);
    server = INVALID_SOCKET;
    EXPECT_EQ(1, SockWait(client, 0, 2000));
    EXPECT_EQ(0, SockRecv(client, buf, sizeof(buf), 0));
    // A socket that is already closed makes the wait fail with SOCKET_ERROR.
    SOCKET closed = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(closed);
    EXPECT_EQ(SOCKET_ERROR, SockWait(closed, 0, 100));
}

TEST_F(PlatformSockTest, SendNowTakesWhatFitsAndNeverWaits)
{
    Connect();
    ASSERT_EQ(0, SockSetTimeouts(client, 1));
    std::string block(1 << 20, 'x');
    DWORD t0 = GetTickCount();
    long long total = 0;
    int n = 0;
    // Sends 1 MiB blocks at most 256 times; the loop ends at the first result of 0 or less, which
    // n keeps.
    for (int i = 0; i < 256 && (n = SockSendNow(client, block.data(), (int)block.size(), 0)) > 0; ++i)
        total += n;
    EXPECT_EQ(SOCKET_ERROR, n);
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    EXPECT_GT(total, 0);
    // The limit of 900 ms is below the one-second time-out, so the full buffer was reported
    // without waiting on it.
    EXPECT_LT(GetTickCount() - t0, 900u);
    // The socket stays blocking: a receive waits for its time-out.
    char c;
    EXPECT_EQ(SOCKET_ERROR, SockRecv(client, &c, 1, 0));
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
}

TEST_F(PlatformSockTest, ConnectToSilentListenerGivesUpAfterTimeOut)
{
    // A listener that never accepts: once its queue is full, further
    // connection requests go unanswered.
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr*)&addr, sizeof(addr)));
    // With a backlog of 0, the queue fills after few connections; the loop makes up to 16
    // attempts, each bounded to one second. elapsed keeps the time of the last attempt only.
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(listener, (sockaddr*)&addr, &len));

    std::vector<SOCKET> queued;
    int result = 0;
    DWORD elapsed = 0;
    for (int i = 0; i < 16 && result == 0; ++i) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        queued.push_back(s);
        DWORD t0 = GetTickCount();
        result = SockConnect(s, (sockaddr*)&addr, sizeof(addr), 1);
        elapsed = GetTickCount() - t0;
    }
    // The error is read before the closes below, which could overwrite it. The sockets are closed
    // before the assert so that a failure does not leave them open.
    int code = WSAGetLastError();
    for (SOCKET s : queued) closesocket(s);
    ASSERT_EQ(SOCKET_ERROR, result);
    EXPECT_EQ(WSAETIMEDOUT, code);
    EXPECT_GE(elapsed, 800u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(PlatformSockTest, UnknownHostReportsHostNotFound)
{
    // The .invalid top-level name is reserved and never resolves.
    EXPECT_EQ(nullptr, gethostbyname("no-such-host.invalid"));
    EXPECT_EQ(WSAHOST_NOT_FOUND, WSAGetLastError());
}

TEST_F(PlatformSockTest, LocalNamesAndDottedAddressesResolve)
{
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(AF_INET, h->h_addrtype);
    EXPECT_EQ(4, h->h_length);
    ASSERT_NE(nullptr, h->h_addr_list[0]);
    in_addr first;
    memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_STREQ("127.0.0.1", inet_ntoa(first));

    // A dotted address given as a name comes back as that address.
    h = gethostbyname("127.0.0.2");
    ASSERT_NE(nullptr, h);
    memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_STREQ("127.0.0.2", inet_ntoa(first));

    char name[256] = {};
    // Passing size - 1 keeps the last zero byte, so the name stays terminated even if the buffer
    // fills.
    EXPECT_EQ(0, gethostname(name, sizeof(name) - 1));
    EXPECT_NE('\0', name[0]);
}

TEST_F(PlatformSockTest, AddressTextConversions)
{
    // inet_addr returns network byte order, so the expected value is htonl of 0x0A010203, which is
    // 10.1.2.3.
    EXPECT_EQ(htonl(0x0A010203u), inet_addr("10.1.2.3"));
    // 300 does not fit in a byte, so the text is rejected as INADDR_NONE.
    EXPECT_EQ(INADDR_NONE, inet_addr("300.1.1.1"));
    EXPECT_EQ(INADDR_NONE, inet_addr("some.host.name"));
    in_addr a;
    // 0xC0A80114 holds the bytes 0xC0, 0xA8, 0x01 and 0x14, which are 192, 168, 1 and 20.
    a.s_addr = htonl(0xC0A80114u);
    EXPECT_STREQ("192.168.1.20", inet_ntoa(a));
}

}  // namespace
