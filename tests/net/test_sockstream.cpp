// CSockStream against loopback peers: counted reads, reads up to a
// terminator (normal and peek), blocks, sends and the traffic trace, with
// every wait bounded by the time-out.
#include "sockstream.h"
#include "bytes.h"
#include "general.h"
#include "netlog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using loopback::Fmt;
using loopback::Script;

// Fixture: every test gets a fresh CSockStream that writes to the log set up by NetLogTest under
// the name "sockstream".
class SockStreamTest : public loopback::NetLogTest {
protected:
    SockStreamTest() : NetLogTest("sockstream") {}

    void SetUp() override
    {
        // The base SetUp runs first, so log exists before the stream takes log.get().
        NetLogTest::SetUp();
        stream.reset(new CSockStream(log.get()));
    }

    // Connects the stream to the server with a short time-out.
    void Connect(loopback::Server& server, int timeout = 2)
    {
        // Create comes before SetTimeout and Connect, so the time-out also bounds the connect. The
        // time-out is in seconds: a value of 1 gives waits of about 1000 ms below.
        ASSERT_EQ(1, stream->Create());
        stream->SetTimeout(timeout);
        ASSERT_EQ(1, stream->Connect("127.0.0.1", server.Port()));
    }

    // The traffic trace: the logged lines that begin with "[->]" or "[<-]".
    Lines Trace() const
    {
        // Lines starting with "[->]" are sends and lines starting with "[<-]" are receives.
        // compare on a shorter line just fails to match.
        Lines trace;
        for (const std::string& line : loopback::LogTexts(path))
            if (line.compare(0, 4, "[->]") == 0 || line.compare(0, 4, "[<-]") == 0)
                trace.push_back(line);
        return trace;
    }

    std::unique_ptr<CSockStream> stream;
};

// Milliseconds from GetTickCount. Unsigned subtraction keeps Elapsed correct across a counter
// wrap.
class Stopwatch {
public:
    Stopwatch() : m_start(GetTickCount()) {}
    DWORD Elapsed() const { return GetTickCount() - m_start; }

private:
    DWORD m_start;
};

// The peer sends 2 of the 5 bytes asked for and closes. The read returns the 2 bytes at once, well
// inside the 2 s time-out, and records no error. The trace is a single total line.
TEST_F(SockStreamTest, CountedReadEndsWhenPeerClosesEarly)
{
    loopback::Server server(Script().Send("ab").Close());
    Connect(server);
    Stopwatch watch;
    EXPECT_EQ("ab", Str(stream->ReceiveCount(5)));
    EXPECT_LT(watch.Elapsed(), 1500u);
    EXPECT_EQ(0, stream->GetRecordedError());
    EXPECT_EQ((Lines{"[<-]  ... total 2 bytes"}), Trace());
}

TEST_F(SockStreamTest, CountedReadTakesExactlyTheCountAndLeavesTheRest)
{
    // The explicit length 10 keeps the embedded NUL, which the reads must pass through.
    std::string bytes("0123\0" "56789", 10);
    // The peer stays open, so fast returns prove the reads stop at their counts and do not wait
    // for more data.
    loopback::Server server(Script().Send(bytes).Delay(3000));
    Connect(server);
    Stopwatch watch;
    EXPECT_EQ(bytes.substr(0, 4), Str(stream->ReceiveCount(4)));
    EXPECT_EQ(bytes.substr(4), Str(stream->ReceiveCount(6)));
    EXPECT_LT(watch.Elapsed(), 1500u);
    EXPECT_EQ((Lines{"[<-]  ... total 4 bytes", "[<-]  ... total 6 bytes"}), Trace());
}

TEST_F(SockStreamTest, HugeCountIsNotAllocatedUpFront)
{
    // A count as a server's Content-Length may claim it.
    loopback::Server server(Script().Send("tiny body").Close());
    Connect(server);
    // The read returns the 9 bytes that came before the close.
    EXPECT_EQ("tiny body", Str(stream->ReceiveCount(2000000000)));
    EXPECT_EQ((Lines{"[<-]  ... total 9 bytes"}), Trace());
}

// Count 0 reads until the peer closes. With total = size * 2 + size / 2 (20480 when size is 8192),
// the trace has one line per full buffer and then the total.
TEST_F(SockStreamTest, CountZeroReadsUntilCloseBufferByBuffer)
{
    // The server starts without a script, because the script's length depends on the buffer size,
    // which is known only after connecting.
    loopback::Server server;
    Connect(server);
    const int size = stream->GetReceiveBufferSize();
    ASSERT_GT(size, 0);
    const int total = size * 2 + size / 2;
    std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz";
    server.Serve(Script().SendRepeated(pattern, (size_t)total).Close());

    CMyStr got = stream->ReceiveCount(0);
    ASSERT_EQ(total, got.GetLength());
    std::string expected;
    while ((int)expected.size() < total) expected += pattern;
    expected.resize((size_t)total);
    // Compared with == so a failure does not print two strings of several buffers.
    EXPECT_TRUE(Str(got) == expected);
    EXPECT_EQ((Lines{Fmt("[<-]  ... %d bytes", size), Fmt("[<-]  ... %d bytes", size),
                     Fmt("[<-]  ... total %d bytes", total)}),
              Trace());
}

TEST_F(SockStreamTest, CountZeroWithLessThanOneBuffer)
{
    loopback::Server server(Script().Send("short").Close());
    Connect(server);
    EXPECT_EQ("short", Str(stream->ReceiveCount(0)));
    // When less than one buffer arrives, the per-buffer line and the total are merged into one
    // line.
    EXPECT_EQ((Lines{"[<-]  ... 5 bytes (total 5 bytes)"}), Trace());
}

// The peer never sends. With a 1 s time-out, each of the two reads ends empty after about a second
// and records no error, so the pair takes 1800 to 4000 ms.
TEST_F(SockStreamTest, SilentPeerEndsReadsWithinTheTimeOut)
{
    loopback::Server server(Script().ReadUntilClosed(10000));
    Connect(server, 1);
    Stopwatch watch;
    EXPECT_EQ("", Str(stream->ReceiveCount(100)));
    EXPECT_EQ(0, stream->GetRecordedError());
    EXPECT_EQ("", Str(stream->ReceiveUntil(0, "\r\n")));
    DWORD elapsed = watch.Elapsed();
    EXPECT_GE(elapsed, 1800u);
    EXPECT_LT(elapsed, 4000u);
}

// "hel" and "lo\r\n" arrive 100 ms apart. The read returns as soon as the terminator is in, long
// before the peer's 3 s pause ends.
TEST_F(SockStreamTest, ReceiveUntilStopsAtTheTerminator)
{
    loopback::Server server(Script().Send("hel").Delay(100).Send("lo\r\n").Delay(3000));
    Connect(server);
    Stopwatch watch;
    EXPECT_EQ("hello\r\n", Str(stream->ReceiveUntil(0, "\r\n")));
    EXPECT_LT(watch.Elapsed(), 1500u);
    EXPECT_EQ((Lines{"[<-]  ... 7 bytes", "[<-]  ... total 7 bytes"}), Trace());
}

// size - 1 bytes of 'a' plus CR fill exactly one buffer, so the LF comes in the next receive. For
// a size of 8192 the result is 8193 bytes, ending in CRLF.
TEST_F(SockStreamTest, ReceiveUntilSeesTerminatorAcrossAFullBuffer)
{
    loopback::Server server;
    Connect(server);
    const int size = stream->GetReceiveBufferSize();
    // The CR fills the buffer, the LF comes after it was moved on.
    server.Serve(Script().SendRepeated("a", (size_t)size - 1).Send("\r\n").Delay(3000));
    Stopwatch watch;
    CMyStr got = stream->ReceiveUntil(0, "\r\n");
    EXPECT_LT(watch.Elapsed(), 1500u);
    ASSERT_EQ(size + 1, got.GetLength());
    EXPECT_EQ("\r\n", Str(got.Right(2)));
    EXPECT_EQ((Lines{Fmt("[<-]  ... %d bytes", size), "[<-]  ... 1 bytes",
                     Fmt("[<-]  ... total %d bytes", size + 1)}),
              Trace());
}

// No terminator before the close: everything received is returned.
TEST_F(SockStreamTest, ReceiveUntilWithoutTerminatorReturnsWhatCame)
{
    loopback::Server server(Script().Send("no end").Close());
    Connect(server);
    EXPECT_EQ("no end", Str(stream->ReceiveUntil(0, "\r\n")));
    EXPECT_EQ((Lines{"[<-]  ... 6 bytes (total 6 bytes)"}), Trace());
}

// A peek returns up to and including the first "\r\n\r\n" and consumes nothing. It writes no trace
// lines, a second peek sees the same header, and counted reads then take the header and the body.
TEST_F(SockStreamTest, PeekReturnsHeaderAndLeavesEveryByteQueued)
{
    loopback::Server server(Script().Send("HTTP/1.0 200 OK\r\n\r\nbody").Delay(3000));
    Connect(server);
    // Let everything arrive, so the peek sees more than the header.
    Sleep(200);
    CMyStr header = stream->ReceiveUntil(MSG_PEEK, "\r\n\r\n");
    EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\n", Str(header));
    EXPECT_TRUE(Trace().empty());
    // Nothing was consumed: the same header comes again, then the body.
    EXPECT_EQ(Str(header), Str(stream->ReceiveUntil(MSG_PEEK, "\r\n\r\n")));
    EXPECT_EQ(Str(header), Str(stream->ReceiveCount(header.GetLength())));
    EXPECT_EQ("body", Str(stream->ReceiveCount(4)));
}

// Each peek returns one line with its line end. A counted read of exactly that length then
// consumes it, and the next peek starts at the data that follows.
TEST_F(SockStreamTest, PeeksAndCountedReadsTakeTurns)
{
    // A chunked body as the HTTP client reads it: peek a size line,
    // consume it, read the data and its line end, and so on.
    loopback::Server server(
        Script().Send("5;x=1\r\nhello\r\n").Delay(100).Send("0\r\n\r\n").Close());
    Connect(server);
    EXPECT_EQ("5;x=1\r\n", Str(stream->ReceiveUntil(MSG_PEEK, "\r\n")));
    EXPECT_EQ("5;x=1\r\n", Str(stream->ReceiveCount(7)));
    EXPECT_EQ("hello", Str(stream->ReceiveCount(5)));
    EXPECT_EQ("\r\n", Str(stream->ReceiveCount(2)));
    EXPECT_EQ("0\r\n", Str(stream->ReceiveUntil(MSG_PEEK, "\r\n")));
    EXPECT_EQ("0\r\n", Str(stream->ReceiveCount(3)));
    EXPECT_EQ("\r\n", Str(stream->ReceiveUntil(MSG_PEEK, "\r\n")));
    EXPECT_EQ("\r\n", Str(stream->ReceiveCount(2)));
    // After the close, with every byte consumed, a counted read returns empty.
    EXPECT_EQ("", Str(stream->ReceiveCount(1)));
}

// More than one buffer arrives with no terminator. The peek returns exactly one buffer's worth,
// long before the 5 s time-out.
TEST_F(SockStreamTest, PeekStopsAtOneBufferWithoutTheTerminator)
{
    loopback::Server server;
    Connect(server, 5);
    const int size = stream->GetReceiveBufferSize();
    server.Serve(Script().SendRepeated("x", (size_t)size + 100).Delay(6000));
    Stopwatch watch;
    CMyStr seen = stream->ReceiveUntil(MSG_PEEK, "\r\n\r\n");
    EXPECT_EQ(size, seen.GetLength());
    EXPECT_LT(watch.Elapsed(), 3000u);
}

// The header arrives in spaced pieces. The peek keeps waiting across pieces and stops at the blank
// line, leaving out the body, within the 2 s time-out.
TEST_F(SockStreamTest, PeekWaitsForTheRestOfTheHeader)
{
    loopback::Server server(
        Script().SendInPieces("HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody", 6, 100).Delay(3000));
    Connect(server);
    Stopwatch watch;
    EXPECT_EQ("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n",
              Str(stream->ReceiveUntil(MSG_PEEK, "\r\n\r\n")));
    EXPECT_LT(watch.Elapsed(), 1900u);
}

TEST_F(SockStreamTest, PeekIsBoundedByTheTimeOutAsAWhole)
{
    // A trickle that never brings the terminator: each piece would satisfy
    // a wait of its own, yet the peek as a whole ends at the time-out.
    loopback::Server server(Script().SendInPieces(std::string(40, 'x'), 1, 150));
    Connect(server, 1);
    Stopwatch watch;
    CMyStr seen = stream->ReceiveUntil(MSG_PEEK, "\r\n\r\n");
    DWORD elapsed = watch.Elapsed();
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 2000u);
    EXPECT_GT(seen.GetLength(), 0);
    // Only part of the 40 bytes has come when the 1 s time-out ends the peek.
    EXPECT_LT(seen.GetLength(), 40);
}

// Runs once reading until close (count 0) and once for 1000 bytes. Each run has its own server,
// and Close lets the next run's Create start on a fresh socket.
TEST_F(SockStreamTest, CountedReadIsBoundedByTheTimeOutAsAWhole)
{
    // A body that trickles in a byte at a time: every receive would be
    // satisfied within its own wait, yet the read as a whole ends at the
    // time-out, with what came so far.
    for (int count : {0, 1000}) {
        loopback::Server server(Script().SendInPieces(std::string(40, 'x'), 1, 150));
        Connect(server, 1);
        Stopwatch watch;
        CMyStr got = stream->ReceiveCount(count);
        DWORD elapsed = watch.Elapsed();
        EXPECT_GE(elapsed, 900u) << count;
        EXPECT_LT(elapsed, 2000u) << count;
        EXPECT_GT(got.GetLength(), 0) << count;
        EXPECT_LT(got.GetLength(), 40) << count;
        stream->Close();
    }
}

// The peer closes after a partial header. The peek returns the partial text at once, a counted
// read consumes it, and a peek on the empty closed stream is also immediate.
TEST_F(SockStreamTest, PeekReturnsAllTextSeenWhenPeerClosesEarly)
{
    loopback::Server server(Script().Send("HTTP/1.0 200").Close());
    Connect(server, 1);
    Stopwatch watch;
    EXPECT_EQ("HTTP/1.0 200", Str(stream->ReceiveUntil(MSG_PEEK, "\r\n\r\n")));
    // The close is seen at once, not at the end of the time-out.
    EXPECT_LT(watch.Elapsed(), 500u);
    EXPECT_EQ("HTTP/1.0 200", Str(stream->ReceiveCount(12)));
    // Closed with nothing queued: an empty peek at once.
    watch = Stopwatch();
    EXPECT_EQ("", Str(stream->ReceiveUntil(MSG_PEEK, "\r\n")));
    EXPECT_LT(watch.Elapsed(), 500u);
}

// ReceiveBlock returns whatever arrived, with the line end removed in the trace. After the close
// it returns empty, which is traced as "[<-] " with no error recorded.
TEST_F(SockStreamTest, ReceiveBlockTracesWhatCame)
{
    loopback::Server server(Script().Send("220 ready\r\n").Close());
    Connect(server);
    EXPECT_EQ("220 ready\r\n", Str(stream->ReceiveBlock()));
    EXPECT_EQ("", Str(stream->ReceiveBlock()));
    EXPECT_EQ(0, stream->GetRecordedError());
    EXPECT_EQ((Lines{"[<-] 220 ready", "[<-] "}), Trace());
}

TEST_F(SockStreamTest, TraceReceivedCutsAtLineEnds)
{
    // No connection is needed. An empty line between two line ends is traced as "CRLF".
    stream->TraceReceived("a\r\n\r\nb");
    stream->TraceReceived("a");
    stream->TraceReceived("line one\r\nline two\r\n");
    EXPECT_EQ((Lines{"[<-] a", "[<-] CRLF", "[<-] a", "[<-] line one", "[<-] line two"}),
              Trace());
}

// SendText returns the number of bytes sent. Lines are traced without their line ends.
TEST_F(SockStreamTest, SendTextTracesLinesAndSendsEveryByte)
{
    std::string request = "GET / HTTP/1.0\r\nHost: example\r\n\r\n";
    // The server reads request.size() + 10 bytes, which is exactly what the three sends carry
    // (request, 3 and 7), and then closes.
    loopback::Server server(Script().ReadCount(request.size() + 10).Close());
    Connect(server);
    EXPECT_EQ((int)request.size(), stream->SendText(request.c_str()));
    EXPECT_EQ(3, stream->SendText("abc"));
    EXPECT_EQ(7, stream->SendText("x\r\nab\r\n"));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(request + "abcx\r\nab\r\n", server.Received());
    EXPECT_EQ((Lines{"[->] GET / HTTP/1.0", "[->] Host: example", "[->] abc", "[->] ab"}),
              Trace());
}

// SendBytes writes in blocks of the send buffer size, tracing one line per block. block * 2 + 10
// bytes therefore give two full lines and a 10-byte line.
TEST_F(SockStreamTest, SendBytesGoesInBlocksOfTheSendBuffer)
{
    loopback::Server server;
    Connect(server);
    const int block = stream->GetSendBufferSize();
    ASSERT_GT(block, 0);
    std::string data(block * 2 + 10, '\0');
    // The i * 7 pattern makes bytes that are reordered or repeated across blocks show up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7);
    server.Serve(Script().ReadCount(data.size()).Close());

    EXPECT_EQ(1, stream->SendBytes(data.data(), (int)data.size()));
    // An empty SendBytes returns 1 and traces nothing. An empty SendString returns 0.
    EXPECT_EQ(1, stream->SendBytes("", 0));
    EXPECT_EQ(0, stream->SendString(CMyStr()));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_TRUE(server.Received() == data);
    EXPECT_EQ((Lines{Fmt("[->] %d bytes", block), Fmt("[->] %d bytes", block), "[->] 10 bytes"}),
              Trace());
}

TEST_F(SockStreamTest, SendToVanishedPeerFailsAndTheProcessLivesOn)
{
    // The peer resets once the connection stands (a reset during the
    // handshake would fail the connect instead).
    loopback::Server server(Script().ReadCount(1).Reset());
    Connect(server);
    ASSERT_EQ(1, stream->SendText("x"));
    ASSERT_TRUE(server.WaitDone());
    Sleep(50);
    std::string block(4096, 'z');
    // The first sends may still be taken by the local stack; the reset
    // makes a later one fail.
    int text = 1;
    // Up to 50 sends, stopping at the first one that returns 0.
    for (int i = 0; i < 50 && text != 0; ++i) text = stream->SendText(block.c_str());
    EXPECT_EQ(0, text);
    int code = stream->GetRecordedError();
    EXPECT_TRUE(code == WSAECONNRESET || code == WSAECONNABORTED) << code;
    // Later sends keep failing, and the failed send is traced as -1 bytes.
    EXPECT_EQ(0, stream->SendBytes(block.data(), (int)block.size()));
    EXPECT_EQ("[->] -1 bytes", Trace().back());
}

// The peer never reads, so 64 MiB cannot all be queued. Send gives SOCKET_ERROR with WSAETIMEDOUT
// recorded, well before the peer's 20 s pause ends.
TEST_F(SockStreamTest, SendToPeerThatNeverReadsGivesUpAsTimedOut)
{
    loopback::Server server(Script().Delay(20000));
    Connect(server, 1);
    std::string data(64 * 1024 * 1024, 'q');
    Stopwatch watch;
    EXPECT_EQ(SOCKET_ERROR, stream->Send(data.data(), (int)data.size(), 0));
    EXPECT_EQ(WSAETIMEDOUT, stream->GetRecordedError());
    EXPECT_LT(watch.Elapsed(), 15000u);
}

TEST_F(SockStreamTest, WaitsAreBounded)
{
    loopback::Server server(Script().Delay(3000));
    Connect(server);
    Stopwatch watch;
    // With nothing to read, this wait returns 0 after about a second. A writable check then
    // returns 1 quickly.
    EXPECT_EQ(0, stream->Wait(0, 1));
    EXPECT_GE(watch.Elapsed(), 900u);
    EXPECT_EQ(1, stream->WaitWritable());
    EXPECT_LT(watch.Elapsed(), 2000u);

    // Once closed, waits, reads and sends all fail at once, and a send records WSAENOTSOCK.
    stream->Close();
    EXPECT_EQ(0, stream->WaitReadable());
    EXPECT_EQ("", Str(stream->ReceiveCount(0)));
    EXPECT_EQ(0, stream->SendText("after close"));
    EXPECT_EQ(WSAENOTSOCK, stream->GetRecordedError());
}

TEST_F(SockStreamTest, AcceptWaitsAtMostTheTimeOut)
{
    CSockStream listener(log.get());
    ASSERT_EQ(1, listener.CreateAndBind(0, SOCK_STREAM, "127.0.0.1"));
    ASSERT_EQ(1, listener.Listen(5));
    listener.SetTimeout(1);
    CMyStr address;
    int port = 0;
    ASSERT_EQ(1, listener.GetSockName(address, port));

    CSockStream client;
    Stopwatch watch;
    EXPECT_EQ(0, listener.AcceptWait(client, 0, nullptr, nullptr));
    EXPECT_GE(watch.Elapsed(), 900u);
    EXPECT_FALSE(client.IsOpen());

    SOCKET peer = loopback::ConnectTo((unsigned short)port);
    ASSERT_NE(INVALID_SOCKET, peer);
    EXPECT_EQ(1, listener.AcceptWait(client, 0, nullptr, nullptr));
    EXPECT_TRUE(client.IsOpen());
    closesocket(peer);
}

// A stream built without a log connects, sends and reads as usual. TraceReceived is called on it
// too.
TEST(SockStreamNoLog, WorksAndWritesNothing)
{
    loopback::Server server(Script().ReadUntil("\r\n").Send("pong\r\n").Close());
    CSockStream stream;
    ASSERT_EQ(1, stream.Create());
    stream.SetTimeout(2);
    ASSERT_EQ(1, stream.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(6, stream.SendText("ping\r\n"));
    EXPECT_EQ("pong\r\n", Str(stream.ReceiveUntil(0, "\r\n")));
    stream.TraceReceived("ignored");
}

TEST(SockStreamSend, TextThatTimesOutPartWayIsContinuedNotRepeated)
{
    // The peer reads nothing for longer than the send time-out (1 s) and
    // the wait for room (3 s), then everything: every byte must arrive
    // once and in order.
    std::string data(32 * 1024 * 1024, '\0');
    // The period 251 does not divide any power-of-two block size, so a repeated or skipped block
    // would break the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i % 251);
    CMyStr text;
    text.SetBinary(data.data(), (int)data.size());
    loopback::Server server(Script().Delay(4500).ReadUntilClosed(20000));
    CSockStream stream;  // no log: the trace would be the whole text
    ASSERT_EQ(1, stream.Create());
    stream.SetTimeout(1);
    ASSERT_EQ(1, stream.Connect("127.0.0.1", server.Port()));
    // SendText must report every byte sent, even though individual sends time out while the peer
    // is not reading.
    EXPECT_EQ((int)data.size(), stream.SendText(text));
    stream.Close();
    ASSERT_TRUE(server.WaitDone(30000));
    std::string received = server.Received();
    EXPECT_EQ(data.size(), received.size());
    EXPECT_TRUE(received == data);
}

TEST(SockStreamHighSocket, WaitsWorkOnSocketsNumberedAbove1023)
{
    loopback::Server server(Script().ReadUntil("\r\n").Send("HTTP/1.0 200 OK\r\n\r\nbody").Close());
    // Low socket numbers are all taken, so the stream's socket (and the
    // peer's) are numbered above 1023, beyond a descriptor bit set.
    std::vector<SOCKET> fillers;
    // Opens up to 4096 sockets, stopping when creation fails or once a number above 1100 is handed
    // out.
    while (fillers.size() < 4096) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) break;
        fillers.push_back(s);
        if ((unsigned long long)s > 1100) break;
    }
    CSockStream stream;
    ASSERT_EQ(1, stream.Create());
    // The check is made on the stream's own handle, because the fillers alone do not prove where
    // the next socket lands.
    bool high = (unsigned long long)stream.GetHandle() > 1100;
    if (high) {
        stream.SetTimeout(2);
        EXPECT_EQ(1, stream.Connect("127.0.0.1", server.Port()));
        EXPECT_EQ(6, stream.SendText("ping\r\n"));
        EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\n", Str(stream.ReceiveUntil(MSG_PEEK, "\r\n\r\n")));
        EXPECT_EQ("HTTP/1.0 200 OK\r\n\r\n", Str(stream.ReceiveCount(19)));
        EXPECT_EQ("body", Str(stream.ReceiveCount(0)));
        EXPECT_TRUE(stream.PeerClosed());
    }
    // The stream and the fillers are closed before any skip, so the sockets are released on both
    // paths.
    stream.Close();
    for (SOCKET s : fillers) closesocket(s);
    if (!high) GTEST_SKIP() << "this system gives no socket numbers above 1100";
}

}  // namespace
