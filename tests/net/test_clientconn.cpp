// CClientConn against loopback peers: connecting, sending, the log, the
// command/reply exchange and error reports.
#include "clientconn.h"
#include "general.h"
#include "netlog.h"
#include "netname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using loopback::Fmt;
using loopback::Script;

class ClientConnTest : public loopback::NetLogTest {
protected:
    ClientConnTest() : NetLogTest("clientconn") {}
};

TEST_F(ClientConnTest, RefusedConnectIsReportedWithCodeAndText)
{
    unsigned short port = loopback::ClosedPort();
    CClientConn conn(log.get(), port);
    ASSERT_NE(nullptr, conn.GetStream());
    int handle = (int)conn.GetStream()->GetHandle();
    EXPECT_EQ(0, conn.Connect("127.0.0.1"));
    EXPECT_EQ(10061, conn.GetLastError());
    EXPECT_STREQ("Connection refused", conn.GetErrorText());
    EXPECT_EQ((Lines{Fmt("Socket [%d] created", handle), Fmt("Connecting to [127.0.0.1:%d]", port),
                     "Connection failed with error code [10061] - Connection refused"}),
              Logged());
}

TEST_F(ClientConnTest, SuccessfulConnectLeavesNoErrorText)
{
    // Nothing of the steps of a connect that worked (the connect still in
    // progress, the log written) may read as its error afterwards.
    for (CLogFile* logFile : {(CLogFile*)nullptr, log.get()}) {
        loopback::Server server;
        CClientConn conn(logFile, server.Port());
        conn.SetTimeout(2);
        ASSERT_EQ(1, conn.Connect("127.0.0.1"));
        EXPECT_EQ(0, conn.GetLastError());
        EXPECT_EQ(0, conn.GetStream()->GetLastError());
        EXPECT_STREQ(SockErrorText(0), conn.GetErrorText());
    }
}

TEST_F(ClientConnTest, UnresolvableNameFailsWithInvalidArgument)
{
    CClientConn conn(log.get(), 80);
    EXPECT_EQ(0, conn.Connect(CMyStr("no-such-host.invalid")));
    EXPECT_EQ(10022, conn.GetLastError());
    EXPECT_STREQ("Invalid argument", conn.GetErrorText());
    Lines logged = Logged();
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("Connecting to [no-such-host.invalid:80]", logged[1]);
}

TEST_F(ClientConnTest, SendsTextLinesAndBytes)
{
    loopback::Server server(Script().ReadCount(12).Close());
    CClientConn conn(log.get(), server.Port());
    conn.SetTimeout(2);
    ASSERT_EQ(1, conn.Connect("localhost"));
    EXPECT_EQ(1, conn.IsConnected());
    EXPECT_EQ("Connection established", Logged().back());

    EXPECT_EQ(0, conn.SendText(CMyStr()));
    CMyStr line("x");
    EXPECT_EQ(1, conn.SendLine(line));
    EXPECT_STREQ("x\r\n", line);
    EXPECT_EQ(1, conn.SendText("GET\r\n"));
    CMyStr bytes;
    bytes.SetBinary("a\0b\0", 4);
    EXPECT_EQ(1, conn.SendBytes(bytes));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(std::string("x\r\nGET\r\na\0b\0", 12), server.Received());
    Lines logged = Logged();
    EXPECT_EQ((Lines{"[->] GET", "[->] 4 bytes"}), Lines(logged.end() - 2, logged.end()));
}

TEST_F(ClientConnTest, NullLogWorksAndWritesNothing)
{
    loopback::Server server(Script().ReadUntil("\r\n").Send("200 ok\r\n").Close());
    CClientConn conn(nullptr, server.Port());
    conn.SetTimeout(2);
    ASSERT_EQ(1, conn.Connect("127.0.0.1"));
    EXPECT_EQ(1, conn.Command("NOOP\r\n"));
    conn.Log("not written");
    EXPECT_STREQ("127.0.0.1", conn.ResolveHost("127.0.0.1"));
    EXPECT_TRUE(Logged().empty());
}

TEST_F(ClientConnTest, LogWritesTextAsItIs)
{
    CClientConn conn(log.get(), 80);
    conn.Log("100%d done %s");
    EXPECT_EQ("100%d done %s", Logged().back());
}

TEST_F(ClientConnTest, ResolveHostLogsTheAddress)
{
    CClientConn conn(log.get(), 80);
    EXPECT_STREQ("192.168.1.20", conn.ResolveHost("192.168.1.20"));
    EXPECT_EQ("IP address for '192.168.1.20' is '192.168.1.20'", Logged().back());
    EXPECT_STREQ("127.0.0.1", conn.ResolveHost("localhost"));
    EXPECT_STREQ("127.0.0.1", conn.GetAddress());
    EXPECT_EQ("IP address for 'localhost' is '127.0.0.1'", Logged().back());
    EXPECT_STREQ("", conn.ResolveHost("no-such-host.invalid"));
}

TEST_F(ClientConnTest, TimeOutAndLocalHostName)
{
    CClientConn conn(log.get(), 80);
    EXPECT_EQ(60, conn.GetTimeout());
    EXPECT_EQ(60, conn.SetTimeout(5));
    EXPECT_EQ(5, conn.GetTimeout());
    EXPECT_STREQ(GetLocalHostName(), conn.GetLocalHost());
    EXPECT_EQ(nullptr, conn.GetReplyText());
}

TEST_F(ClientConnTest, CommandCollectsContinuationLines)
{
    loopback::Server server(Script()
                                .ReadUntil("\r\n")
                                .Send("220-first\r\n220-sec")
                                .Delay(100)
                                .Send("ond\r\n220 done\r\n")
                                .ReadUntilClosed());
    CClientConn conn(log.get(), server.Port());
    conn.SetTimeout(2);
    ASSERT_EQ(1, conn.Connect("127.0.0.1"));
    EXPECT_EQ(1, conn.Command("HELO me\r\n"));
    EXPECT_EQ(0, conn.GetLastError());
    EXPECT_EQ(220, conn.GetReplyCode());
    EXPECT_STREQ("220-first\r\n220-second\r\n220 done\r\n", conn.GetReplyText());
    conn.GetStream()->Close();
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ("HELO me\r\n", server.Received());
}

TEST_F(ClientConnTest, CommandErrorReplyKeepsItsCode)
{
    loopback::Server server(Script().ReadUntil("\r\n").Send("550 denied\r\n").ReadUntilClosed());
    CClientConn conn(log.get(), server.Port());
    conn.SetTimeout(2);
    ASSERT_EQ(1, conn.Connect("127.0.0.1"));
    EXPECT_EQ(0, conn.Command("DELE x\r\n"));
    EXPECT_EQ(550, conn.GetLastError());
    EXPECT_STREQ("550 denied\r\n", conn.GetErrorText());
}

TEST_F(ClientConnTest, CommandWithoutFinalLineEndsWhenPeerCloses)
{
    loopback::Server server(Script().ReadUntil("\r\n").Send("220-more to come\r\n").Close());
    CClientConn conn(log.get(), server.Port());
    conn.SetTimeout(2);
    ASSERT_EQ(1, conn.Connect("127.0.0.1"));
    DWORD t0 = GetTickCount();
    EXPECT_EQ(0, conn.Command("HELO me\r\n"));
    EXPECT_LT(GetTickCount() - t0, 1500u);
    EXPECT_EQ(10060, conn.GetLastError());
}

TEST_F(ClientConnTest, SilentServerGivesTimedOut)
{
    loopback::Server server(Script().ReadUntilClosed(10000));
    CClientConn conn(log.get(), server.Port());
    conn.SetTimeout(1);
    ASSERT_EQ(1, conn.Connect("127.0.0.1"));
    DWORD t0 = GetTickCount();
    EXPECT_EQ(0, conn.Command("HELO me\r\n"));
    EXPECT_EQ(10060, conn.GetLastError());
    EXPECT_STREQ("Connection timed out", conn.GetErrorText());
    EXPECT_LT(GetTickCount() - t0, 4000u);
}

TEST_F(ClientConnTest, SendsToVanishedServerFailWithoutEndingTheProcess)
{
    // The peer resets once the connection stands (a reset during the
    // handshake would fail the connect instead).
    loopback::Server server(Script().ReadCount(1).Reset());
    CClientConn conn(log.get(), server.Port());
    conn.SetTimeout(2);
    ASSERT_EQ(1, conn.Connect("127.0.0.1"));
    ASSERT_EQ(1, conn.SendText("x"));
    ASSERT_TRUE(server.WaitDone());
    Sleep(50);
    CMyStr block;
    block.Format("%s", std::string(4096, 'z').c_str());
    int bytes = 1;
    for (int i = 0; i < 50 && bytes != 0; ++i) bytes = conn.SendBytes(block);
    EXPECT_EQ(0, bytes);
    EXPECT_TRUE(conn.GetLastError() == WSAECONNRESET || conn.GetLastError() == WSAECONNABORTED)
        << conn.GetLastError();
    // A failed text send other than a time-out still counts as sent: the
    // missing answer tells the rest.
    EXPECT_EQ(1, conn.SendText(block));
}

}  // namespace
