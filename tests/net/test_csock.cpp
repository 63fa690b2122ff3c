// CSock against loopback peers: logged steps, buffers and time-outs,
// binding, accepting, datagrams and broken preconditions.
#include "csock.h"
#include "error.h"
#include "general.h"
#include "netlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using loopback::Fmt;

class CSockTest : public loopback::NetLogTest {
protected:
    CSockTest() : NetLogTest("csock") {}

    void SetUp() override
    {
        ASSERT_EQ(1, SocketsStartup());
        NetLogTest::SetUp();
    }
};

int SockOption(SOCKET s, int option)
{
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(s, SOL_SOCKET, option, (char*)&value, &length);
    return value;
}

// Sends "ping", receives "pong" with plain calls and checks the peer's
// address text and port.
void PingPong(CSock& sock, const char* peer, unsigned short peerPort)
{
    EXPECT_EQ(4, sock.Send("ping", 4, 0));
    char buffer[8] = {};
    int got = 0;
    while (got < 4) {
        int n = sock.Receive(buffer + got, 4 - got, 0);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ("pong", std::string(buffer, 4));
    CMyStr address;
    int port = 0;
    ASSERT_EQ(1, sock.GetPeerName(address, port));
    EXPECT_STREQ(peer, address);
    EXPECT_EQ(peerPort, port);
}

TEST_F(CSockTest, RefusedConnectLogsCodeAndText)
{
    unsigned short port = loopback::ClosedPort();
    CSock sock(log.get());
    ASSERT_EQ(1, sock.Create());
    int handle = (int)sock.GetHandle();
    EXPECT_EQ(0, sock.Connect("127.0.0.1", port));
    EXPECT_EQ(10061, sock.GetLastError());
    EXPECT_EQ(nullptr, sock.GetReceiveBuffer());
    EXPECT_EQ(nullptr, sock.GetSendBuffer());
    EXPECT_EQ((Lines{Fmt("Socket [%d] created", handle),
                     Fmt("Connecting to [127.0.0.1:%d]", port),
                     "Connection failed with error code [10061] - Connection refused"}),
              Logged());
}

TEST_F(CSockTest, SecondConnectFailsAndTheFirstConnectionStands)
{
    loopback::Server first(loopback::Script().ReadCount(4));
    loopback::Server second;
    CSock sock(log.get());
    ASSERT_EQ(1, sock.Create());
    ASSERT_EQ(1, sock.Connect("127.0.0.1", first.Port()));
    EXPECT_EQ(0, sock.GetLastError());  // nothing left over from the connect
    EXPECT_EQ(0, sock.Connect("127.0.0.1", second.Port()));
    EXPECT_EQ(WSAEISCONN, sock.GetLastError());
    Lines logged = Logged();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ((Lines{Fmt("Connecting to [127.0.0.1:%d]", second.Port()),
                     "Connection failed with error code [10056] - Socket is already connected"}),
              Lines(logged.end() - 2, logged.end()));
    EXPECT_EQ(4, sock.Send("ping", 4, 0));
    EXPECT_TRUE(first.WaitDone());
    EXPECT_EQ("ping", first.Received());
    EXPECT_EQ(0u, second.Accepted());
}

TEST_F(CSockTest, UnresolvableNameGivesInvalidArgumentAndOneLine)
{
    CSock sock(log.get());
    ASSERT_EQ(1, sock.Create());
    EXPECT_EQ(0, sock.Connect("no-such-host.invalid", 8080));
    EXPECT_EQ(10022, sock.GetLastError());
    EXPECT_EQ((Lines{Fmt("Socket [%d] created", (int)sock.GetHandle()),
                     "Connecting to [no-such-host.invalid:8080]"}),
              Logged());
}

TEST_F(CSockTest, ConnectSizesBuffersFromTheSocketAndSetsTimeOutInSeconds)
{
    loopback::Server server(loopback::Script().Delay(3000));
    CSock sock(log.get());
    ASSERT_EQ(1, sock.Create());
    ASSERT_EQ(1, sock.Connect("localhost", server.Port()));
    // Every wait stays bounded: no time-out below one second.
    EXPECT_EQ(60, sock.SetTimeout(0));
    EXPECT_EQ(1, sock.GetTimeout());
    EXPECT_EQ("Connection established", Logged().back());

    ASSERT_NE(nullptr, sock.GetReceiveBuffer());
    ASSERT_NE(nullptr, sock.GetSendBuffer());
    EXPECT_EQ(SockOption(sock.GetHandle(), SO_RCVBUF), sock.GetReceiveBufferSize());
    EXPECT_EQ(SockOption(sock.GetHandle(), SO_SNDBUF), sock.GetSendBufferSize());
    const char* receiveBuffer = sock.GetReceiveBuffer();
    sock.SetupBuffers();
    EXPECT_EQ(receiveBuffer, sock.GetReceiveBuffer());

    // The peer stays silent: the plain receive gives up after one second.
    char c;
    DWORD t0 = GetTickCount();
    EXPECT_EQ(SOCKET_ERROR, sock.Receive(&c, 1, 0));
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
    DWORD elapsed = GetTickCount() - t0;
    EXPECT_GE(elapsed, 800u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(CSockTest, SendAndReceiveArePlainCalls)
{
    loopback::Server server(loopback::Script().ReadUntil("ping").Send("pong").ReadUntilClosed());
    CSock sock;
    ASSERT_EQ(1, sock.Create());
    ASSERT_EQ(1, sock.Connect("127.0.0.1", server.Port()));
    PingPong(sock, "127.0.0.1", server.Port());

    sock.Close();
    EXPECT_FALSE(sock.IsOpen());
    EXPECT_EQ(nullptr, sock.GetReceiveBuffer());
    sock.Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ("ping", server.Received());
}

TEST_F(CSockTest, DestructorClosesTheSocket)
{
    loopback::Server server(loopback::Script().ReadUntilClosed(5000));
    {
        CSock sock;
        ASSERT_EQ(1, sock.Create());
        ASSERT_EQ(1, sock.Connect("127.0.0.1", server.Port()));
        ASSERT_EQ(2, sock.Send("hi", 2, 0));
    }
    DWORD t0 = GetTickCount();
    EXPECT_TRUE(server.WaitDone(5000));
    EXPECT_LT(GetTickCount() - t0, 3000u);
    EXPECT_EQ("hi", server.Received());
}

TEST_F(CSockTest, BindRejectsInvalidAddressText)
{
    CSock sock(log.get());
    ASSERT_EQ(1, sock.Create());
    EXPECT_EQ(0, sock.Bind(0, "300.1.1.1"));
    EXPECT_EQ(10022, sock.GetLastError());
    EXPECT_EQ("Invalid address created fot '300.1.1.1'", Logged().back());
    // The same through CreateAndBind, which closes the socket again.
    CSock other;
    EXPECT_EQ(0, other.CreateAndBind(0, SOCK_STREAM, "300.1.1.1"));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(10022, other.GetLastError());
}

TEST_F(CSockTest, BindListenAndAccept)
{
    CSock listener(log.get());
    ASSERT_EQ(1, listener.CreateAndBind(0, SOCK_STREAM, "127.0.0.1"));
    int handle = (int)listener.GetHandle();
    EXPECT_EQ(Fmt("Socket [%d] bound to 127.0.0.1:0", handle), Logged().back());
    CMyStr address;
    int port = 0;
    ASSERT_EQ(1, listener.GetSockName(address, port));
    EXPECT_STREQ("127.0.0.1", address);
    ASSERT_GT(port, 0);
    ASSERT_EQ(1, listener.Listen(5));

    SOCKET peer = loopback::ConnectTo((unsigned short)port);
    ASSERT_NE(INVALID_SOCKET, peer);
    CSock accepted;
    sockaddr_in from;
    int fromLength = sizeof(from);
    ASSERT_EQ(1, listener.Accept(accepted, (sockaddr*)&from, &fromLength));
    EXPECT_EQ(Fmt("Socket [%d] accepted", (int)accepted.GetHandle()), Logged().back());
    EXPECT_EQ((int)sizeof(from), fromLength);
    EXPECT_NE(nullptr, accepted.GetReceiveBuffer());
    EXPECT_EQ(SockOption(accepted.GetHandle(), SO_REUSEADDR) != 0, true);
    ASSERT_EQ(3, SockSend(peer, "abc", 3, 0));
    char buffer[4] = {};
    EXPECT_EQ(3, accepted.Receive(buffer, 3, 0));
    EXPECT_STREQ("abc", buffer);
    closesocket(peer);

    // Any local address.
    CSock any(log.get());
    ASSERT_EQ(1, any.CreateAndBind(0));
    EXPECT_EQ(Fmt("Socket [%d] bound", (int)any.GetHandle()), Logged().back());
}

TEST_F(CSockTest, AcceptOnSocketThatDoesNotListen)
{
    CSock sock(log.get());
    ASSERT_EQ(1, sock.CreateAndBind(0, SOCK_STREAM, "127.0.0.1"));
    CSock client;
    EXPECT_EQ(0, sock.Accept(client, nullptr, nullptr));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(10022, sock.GetLastError());
    EXPECT_EQ("Error 10022 accepting socket - Invalid argument", Logged().back());
}

TEST_F(CSockTest, DatagramsCarrySenderAddressAndPort)
{
    CSock receiver;
    ASSERT_EQ(1, receiver.Create(SOCK_DGRAM));
    ASSERT_EQ(1, receiver.Bind(0, "127.0.0.1"));
    CMyStr address;
    int port = 0;
    ASSERT_EQ(1, receiver.GetSockName(address, port));

    CSock sender;
    ASSERT_EQ(1, sender.Create(SOCK_DGRAM));
    ASSERT_EQ(1, sender.Bind(0, "127.0.0.1"));
    int senderPort = 0;
    ASSERT_EQ(1, sender.GetSockName(address, senderPort));
    EXPECT_EQ(5, sender.SendTo("hello", 5, (unsigned short)port, "127.0.0.1"));
    EXPECT_EQ(0, sender.SendTo("hello", 5, (unsigned short)port, "no-such-host.invalid"));
    EXPECT_EQ(10022, sender.GetLastError());

    char buffer[16] = {};
    CMyStr from;
    int fromPort = 0;
    EXPECT_EQ(5, receiver.ReceiveFrom(buffer, sizeof(buffer), from, fromPort));
    EXPECT_STREQ("hello", buffer);
    EXPECT_STREQ("127.0.0.1", from);
    EXPECT_EQ(senderPort, fromPort);
}

TEST_F(CSockTest, LastErrorFallsBackToWinSockAndKeepsIt)
{
    CSock sock;
    WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(WSAECONNRESET, sock.GetLastError());
    WSASetLastError(0);
    EXPECT_EQ(WSAECONNRESET, sock.GetLastError());
}

TEST_F(CSockTest, BrokenPreconditionsAreAssertionFailures)
{
    CSock sock;
    sock.AssertClosed();
    ASSERT_EQ(1, sock.Create());
    try {
        sock.Create();
        ADD_FAILURE() << "Create on an open socket returned";
    } catch (const CError& e) {
        EXPECT_EQ(55, e.genCode);
        EXPECT_NE(nullptr, strstr(e.location, "csock"));
    }
    EXPECT_THROW(sock.AssertClosed(), CError);
    EXPECT_THROW(sock.Connect(nullptr, 80), CError);

    CSock listener;
    ASSERT_EQ(1, listener.CreateAndBind(0, SOCK_STREAM, "127.0.0.1"));
    EXPECT_THROW(listener.Accept(sock, nullptr, nullptr), CError);
}

TEST_F(CSockTest, IPv6LiteralConnectsOverANewSocketOfItsFamily)
{
    loopback::Server server(AF_INET6, loopback::Script().ReadUntil("ping").Send("pong").ReadUntilClosed());
    CSock sock(log.get());
    ASSERT_EQ(1, sock.Create());
    int first = (int)sock.GetHandle();
    // IPv4 names only, but a literal stands for itself.
    ASSERT_EQ(1, sock.Connect("[::1]", server.Port()));
    EXPECT_EQ(AF_INET6, sock.GetFamily());
    EXPECT_EQ((Lines{Fmt("Socket [%d] created", first),
                     Fmt("Connecting to [[::1]:%d]", server.Port()),
                     Fmt("Socket [%d] created", (int)sock.GetHandle()),
                     Fmt("Trying [::1]:%d", server.Port()), "Connection established"}),
              Logged());
    PingPong(sock, "::1", server.Port());
    sock.Close();
    EXPECT_TRUE(server.WaitDone());
}

TEST_F(CSockTest, IPv6RefusedAndMissing)
{
    // Refused on ::1: the code and its text, as over IPv4.
    unsigned short port = loopback::ClosedPort();
    CSock refused(log.get());
    EXPECT_EQ(0, refused.Connect("::1", port));
    EXPECT_EQ(10061, refused.GetLastError());
    EXPECT_EQ("Connection failed with error code [10061] - Connection refused", Logged().back());

    // IPv6 only, and the host has an IPv4 address only: no connect at all.
    CSock v6only(log.get());
    v6only.SetFamilies(kFamilyIPv6);
    size_t before = Logged().size();
    EXPECT_EQ(0, v6only.Connect("127.0.0.1", 80));
    EXPECT_EQ(WSANO_DATA, v6only.GetLastError());
    EXPECT_FALSE(v6only.IsOpen());
    Lines lines = Logged();
    EXPECT_EQ((Lines{"Connecting to [127.0.0.1:80]", "No IPv6 address for '127.0.0.1'"}),
              Lines(lines.begin() + (long)before, lines.end()));

    // A name that does not resolve: the code of the IPv4 path.
    EXPECT_EQ(0, v6only.Connect("no-such-host.invalid", 80));
    EXPECT_EQ(WSAEINVAL, v6only.GetLastError());
    EXPECT_EQ("Connecting to [no-such-host.invalid:80]", Logged().back());
}

TEST_F(CSockTest, IPv6FirstFallsBackToIPv4)
{
    // Nothing listens on ::1 at this port: whether or not localhost has an
    // IPv6 address here, the connect ends on 127.0.0.1.
    loopback::Server server(loopback::Script().ReadUntilClosed());
    CSock sock(log.get());
    sock.SetFamilies(kFamilyIPv6 | kFamilyIPv4);
    ASSERT_EQ(1, sock.Connect("localhost", server.Port()));
    EXPECT_EQ(AF_INET, sock.GetFamily());
    EXPECT_EQ(Fmt("Trying 127.0.0.1:%d", server.Port()), Logged()[Logged().size() - 2]);
    EXPECT_EQ("Connection established", Logged().back());
    sock.Close();
    EXPECT_TRUE(server.WaitDone());
}

TEST_F(CSockTest, NoLogMeansNoMessages)
{
    unsigned short port = loopback::ClosedPort();
    CSock sock;
    ASSERT_EQ(1, sock.Create());
    EXPECT_EQ(0, sock.Connect("127.0.0.1", port));
    EXPECT_EQ(10061, sock.GetLastError());
    EXPECT_TRUE(Logged().empty());
}

}  // namespace
