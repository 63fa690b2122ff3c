// The HTTP client against a scripted loopback server: the exact request
// bytes, credentials, the trace in the debug log, and responses read from
// the socket (by length, chunked, until close, endless, none at all).
#include "httpclient.h"

#include "bytes.h"
#include "clogfile.h"
#include "loopback.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The fixed header lines every request carries, in this order, between the request line and the
// Host line. Request and the HEAD test splice them in verbatim, so any change to the client's
// header set or order must be mirrored here or every exact-bytes comparison fails.
const char kFixedLines[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
    "application/msword, */*\r\n"
    "Accept-Language: en-us\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)\r\n"
    "Connection: Keep-Alive\r\n";

// The request as it must stand on the wire.
std::string Request(const std::string& path, const std::string& credentials, const std::string& host)
{
    // The path is pasted in as given, with no escaping, which is what the blanks-and-percent test
    // depends on.
    std::string request = "GET " + path + " HTTP/1.0\r\n" + kFixedLines;
    // Empty credentials mean no Authorization line at all, not an empty one.
    if (!credentials.empty())
        request += "Authorization: Basic " + credentials + "\r\n";
    // Host comes last, followed by the blank line that ends the header; the server script reads up
    // to that "\r\n\r\n", so without it the script would never finish reading.
    return request + "Host: " + host + "\r\n\r\n";
}

// Reads the request, answers, closes.
loopback::Script Answer(const std::string& response)
{
    // Reading up to the blank line means Received() holds the complete request header and nothing
    // else; the response then goes out in one piece.
    return loopback::Script().ReadUntil("\r\n\r\n").Send(response).Close(100);
}

// Content-Length 5 matches the five body bytes, so the body ends by length rather than by the
// close.
const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Whole-line match, for log lines that must read exactly this text.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Substring match over all lines, used to prove a secret shows up nowhere in the log.
bool AnyContains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// A null log pointer is accepted; port 0 becomes 80 and any other value is kept as given.
TEST(HttpClient, PortZeroMeansEighty)
{
    CHttpClient standard(nullptr, 0);
    EXPECT_EQ(80, standard.GetPort());
    CHttpClient other(nullptr, 8080);
    EXPECT_EQ(8080, other.GetPort());
}

TEST(HttpClient, ExactRequestWithoutCredentialsOnAnotherPort)
{
    loopback::Server server(Answer(kOk));
    // The loopback server listens on its own port, not 80, so this test checks that the port stays
    // out of the Host line.
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    // The host goes in as a modifiable string because Get may strip credentials from it, as the
    // next test shows.
    CMyStr body = client.Get(host, "/check/ip.html");
    ASSERT_TRUE(server.WaitDone());
    // The Host line carries the name alone, never the port.
    EXPECT_EQ(Request("/check/ip.html", "", "127.0.0.1"), server.Received());
    EXPECT_EQ(200, client.GetStatus());
    // Content-Length comes from the header value, here 5.
    EXPECT_EQ(5, client.GetContentLength());
    EXPECT_EQ("hello", Str(body));
    // With no "user:password@" part in the host, the client keeps no credentials.
    EXPECT_STREQ("", client.GetCredentials());
}

TEST(HttpClient, ExactRequestWithCredentials)
{
    loopback::Server server(Answer(kOk));
    CHttpClient client(nullptr, server.Port());
    CMyStr host("user:secret@127.0.0.1");
    // A query string with '&' and '=' goes out untouched, and the "user:secret@" prefix turns into
    // a Basic Authorization line.
    EXPECT_EQ("hello", Str(client.Get(host, "/nic/update?hostname=h.example.org&myip=84.12.3.4")));
    ASSERT_TRUE(server.WaitDone());
    // base64("user:secret") = "dXNlcjpzZWNyZXQ="
    EXPECT_EQ(Request("/nic/update?hostname=h.example.org&myip=84.12.3.4", "dXNlcjpzZWNyZXQ=",
                      "127.0.0.1"),
              server.Received());
    EXPECT_STREQ("127.0.0.1", host);  // the caller's text lost its credentials
}

TEST(HttpClient, PathWithBlanksAndPercentSignsGoesOutUnchanged)
{
    loopback::Server server(Answer(kOk));
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    // A path run through a printf-style format would lose "%s", "%d" and "%%"; the exact match
    // shows it is copied verbatim, blanks included.
    client.Get(host, "/a b/%s%d%%/100%?q=x y");
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(Request("/a b/%s%d%%/100%?q=x y", "", "127.0.0.1"), server.Received());
}

TEST(HttpClient, LongCredentialsStayOneHeaderLine)
{
    // 81 bytes of "user:password" give 108 base64 characters, more than
    // one 72-character line of the encoder.
    std::string user(40, 'u'), password(40, 'p');
    std::string encoded;
    {
        CMyStr plain((user + ":" + password).c_str());
        // The encoder breaks its output into lines with CR LF, so the breaks are stripped to get
        // one header value.
        plain.Base64Encode();
        encoded = Str(plain.StrTran("\r\n", ""));
    }
    // 81 bytes make 27 groups of three, and 27 × 4 = 108 characters with no padding; the assert
    // proves every line break was removed.
    ASSERT_EQ(108u, encoded.size());
    loopback::Server server(Answer(kOk));
    CHttpClient client(nullptr, server.Port());
    CMyStr host((user + ":" + password + "@127.0.0.1").c_str());
    client.Get(host, "/");
    ASSERT_TRUE(server.WaitDone());
    // The 108 characters must arrive unbroken, since a CR LF inside would end the Authorization
    // line early.
    EXPECT_EQ(Request("/", encoded, "127.0.0.1"), server.Received());
}

TEST(HttpClient, LogMasksThePasswordButTheWireCarriesIt)
{
    std::string log = testpaths::ScratchDir("http_client_mask") + "/velmo.log";
    loopback::Server server(Answer(kOk));
    {
        CLogFile logFile(log.c_str());
        CHttpClient client(&logFile, server.Port());
        CMyStr host("user:secret@127.0.0.1");
        client.Get(host, "/update");
        ASSERT_TRUE(server.WaitDone());
    }
    // On the wire the real encoded credentials are sent even though the log hides them.
    EXPECT_NE(std::string::npos, server.Received().find("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"));
    std::vector<std::string> lines = loopback::LogTexts(log);
    // Each outgoing header line is logged by itself behind a "[->] " prefix.
    EXPECT_TRUE(Contains(lines, "[->] GET /update HTTP/1.0"));
    EXPECT_TRUE(Contains(lines, "[->] Authorization: Basic *****"));
    EXPECT_TRUE(Contains(lines, "[->] Host: 127.0.0.1"));
    // Neither the encoded value nor the plain password may appear in any log line.
    EXPECT_FALSE(AnyContains(lines, "dXNlcjpzZWNyZXQ"));
    EXPECT_FALSE(AnyContains(lines, "secret"));
}

TEST(HttpClient, HeadSendsNoAuthorizationAndReturnsTheHeader)
{
    const char response[] = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
    loopback::Server server(Answer(response));
    CHttpClient client(nullptr, server.Port());
    CMyStr host("user:secret@127.0.0.1");
    // Connect returns 1 on success; Head then uses the open connection.
    ASSERT_EQ(1, client.Connect(host));
    // The method comes from the call, not the path: "/GET /x" follows "HEAD " unchanged, and Head
    // returns the response header text with its blank line.
    EXPECT_STREQ(response, client.Head("/GET /x"));
    ASSERT_TRUE(server.WaitDone());
    // No Authorization line, even though the host carried credentials.
    EXPECT_EQ(std::string("HEAD /GET /x HTTP/1.0\r\n") + kFixedLines + "Host: 127.0.0.1\r\n\r\n",
              server.Received());
}

TEST(HttpClient, ResponseHeaderIsLoggedLineByLine)
{
    std::string log = testpaths::ScratchDir("http_client_header") + "/velmo.log";
    loopback::Server server(Answer("HTTP/1.0 200 OK\r\nServer: Test\r\nContent-Length: 5\r\n\r\nhello"));
    {
        CLogFile logFile(log.c_str());
        CHttpClient client(&logFile, server.Port());
        CMyStr host("127.0.0.1");
        EXPECT_EQ("hello", Str(client.Get(host, "/")));
        EXPECT_EQ(200, client.GetStatus());
        // Here the host name reads back as the "Server:" header value.
        EXPECT_STREQ("Test", client.GetHostName());
    }
    std::vector<std::string> lines = loopback::LogTexts(log);
    // std::search looks for these texts as one contiguous run, so the header lines must be logged
    // in order and followed by two empty texts.
    std::vector<std::string> header = {"HTTP/1.0 200 OK", "Server: Test", "Content-Length: 5", "", ""};
    auto at = std::search(lines.begin(), lines.end(), header.begin(), header.end());
    EXPECT_NE(lines.end(), at);
}

TEST(HttpClient, ChunkedResponseInPiecesWithExtensionAndTrailerLine)
{
    std::string log = testpaths::ScratchDir("http_client_chunked") + "/velmo.log";
    std::string response =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;name=value\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n";
    // 7-byte pieces with pauses make chunk-size lines, the ";name=value" extension and the CR LFs
    // straddle separate reads.
    loopback::Server server(
        loopback::Script().ReadUntil("\r\n\r\n").SendInPieces(response, 7, 20).Close(100));
    {
        CLogFile logFile(log.c_str());
        CHttpClient client(&logFile, server.Port());
        CMyStr host("127.0.0.1");
        // The 5- and 7-byte chunks join into 12 bytes; the extension never reaches the body.
        EXPECT_EQ("hello, world", Str(client.Get(host, "/")));
        EXPECT_EQ(200, client.GetStatus());
        ASSERT_TRUE(server.WaitDone());
    }
    // The empty line after the "0" chunk is logged as the trailer.
    EXPECT_TRUE(Contains(loopback::LogTexts(log), "[<-]  (CHUNK TRAILER)"));
}

TEST(HttpClient, LocationIsStoredAndNotFollowed)
{
    loopback::Server server(Answer("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/elsewhere\r\n"
                                   "Content-Length: 0\r\n\r\n"));
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    client.Get(host, "/");
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(302, client.GetStatus());
    EXPECT_STREQ("http://127.0.0.1/elsewhere", client.GetLocation());
    // One accepted connection proves the client made no second request to the Location.
    EXPECT_EQ(1u, server.Accepted());
}

TEST(HttpClient, BodyWithoutLengthIsCutAt500000)
{
    // No Content-Length, so an HTTP/1.0 body runs until the close; 10 × 700000 = 7000000 bytes are
    // offered.
    loopback::Server server(loopback::Script()
                                .ReadUntil("\r\n\r\n")
                                .Send("HTTP/1.0 200 OK\r\n\r\n")
                                .SendRepeated("0123456789", 700000)
                                .Close());
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    CMyStr body = client.Get(host, "/");
    EXPECT_EQ(kHttpBodyWithoutLength, body.GetLength());
    // The kept part is the start of the stream; the cut falls at the end.
    EXPECT_EQ("0123456789", Str(body.Left(10)));
}

TEST(HttpClient, HugeContentLengthWithEndlessBodyStopsAtTheLimit)
{
    // 9999999999 is larger than 2^32; the body must still stop at kMaxHttpBody although three
    // times that many bytes arrive.
    loopback::Server server(loopback::Script()
                                .ReadUntil("\r\n\r\n")
                                .Send("HTTP/1.0 200 OK\r\nContent-Length: 9999999999\r\n\r\n")
                                .SendRepeated("z", 3 * static_cast<size_t>(kMaxHttpBody))
                                .Close());
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    CMyStr body = client.Get(host, "/");
    EXPECT_EQ(200, client.GetStatus());
    EXPECT_EQ(kMaxHttpBody, body.GetLength());
}

TEST(HttpClient, EndlessChunksStopAtTheLimit)
{
    // Size "10000" in hex is 0x10000 = 65536 data bytes per chunk.
    std::string chunk = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
    std::string chunks;
    while (chunks.size() < 3 * static_cast<size_t>(kMaxHttpBody))
        chunks += chunk;
    loopback::Server server(loopback::Script()
                                .ReadUntil("\r\n\r\n")
                                .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                .Send(chunks)
                                .Close());
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    // The limit counts decoded chunk data, not the size lines and CR LFs around it.
    EXPECT_EQ(kMaxHttpBody, client.Get(host, "/").GetLength());
}

TEST(HttpClient, NoResponseGivesStatusZeroAndAnEmptyBody)
{
    // The server reads the request and closes without a single response byte.
    loopback::Server server(loopback::Script().ReadUntil("\r\n\r\n").Close(100));
    CHttpClient client(nullptr, server.Port());
    CMyStr host("127.0.0.1");
    EXPECT_EQ("", Str(client.Get(host, "/")));
    // Status 0 stands for no answer at all.
    EXPECT_EQ(0, client.GetStatus());
    EXPECT_TRUE(server.WaitDone());
}

TEST(HttpClient, SilentServerGivesStatusZeroAfterTheWait)
{
    loopback::Server server(loopback::Script().ReadUntil("\r\n\r\n").Delay(4000).Close(100));
    CHttpClient client(nullptr, server.Port());
    // One second, going by the 900 to 2500 ms window checked below.
    client.SetTimeout(1);
    CMyStr host("127.0.0.1");
    EXPECT_EQ("", Str(client.Get(host, "/")));
    EXPECT_EQ(0, client.GetStatus());
    // No header bytes arrived, so the header text stays empty.
    EXPECT_STREQ("", client.GetHeaderText());
}

TEST(HttpClient, AnswerCutByTheTimeOutIsNoAnswer)
{
    // Part of the answer at once, the rest a piece at a time: every single
    // wait would be satisfied, but the header gets one time-out, and the
    // body, chunk lines included, one more as a whole. Whatever the time
    // cuts is no answer (status 0): a page cut short can hold a cut
    // address.
    std::string chunks;
    // Each chunk is 6 bytes, so 24 bytes at 150 ms a byte take about 3.6 s; within one second only
    // about one chunk's 'x' gets through, well under the bound of 3.
    for (int i = 0; i < 4; ++i)
        chunks += "1\r\nx\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string atOnce;
        std::string trickled;
        int pauseMs;     // after each trickled byte
        int maxBody;     // the body is 'x' bytes, at most this many
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", std::string(20, 'x'), 150, 19},  // until close
        {"HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n", std::string(20, 'x'), 150, 19},
        {chunked, chunks, 150, 3},
        // The last size line cut after its "0" is not the last chunk.
        {chunked + "1\r\nx\r\n", "0a\r\n", 1500, 1},
    };
    for (const Case& c : cases) {
        loopback::Server server(loopback::Script()
                                    .ReadUntil("\r\n\r\n")
                                    .Send(c.atOnce)
                                    .SendInPieces(c.trickled, 1, c.pauseMs)
                                    .Close(100));
        CHttpClient client(nullptr, server.Port());
        client.SetTimeout(1);
        CMyStr host("127.0.0.1");
        // GetTickCount counts milliseconds, so elapsed time checks the time-out as a whole.
        DWORD start = GetTickCount();
        CMyStr body = client.Get(host, "/");
        DWORD elapsed = GetTickCount() - start;
        // At least about one second: the time-out set above governs, not each single wait.
        EXPECT_GE(elapsed, 900u) << c.atOnce;
        // Well short of the 3 s a full 20-byte trickle takes, so the read stops at the time-out
        // instead of waiting for the close.
        EXPECT_LT(elapsed, 2500u) << c.atOnce;
        EXPECT_EQ(0, client.GetStatus()) << c.atOnce;
        // Only 'x' bytes may appear: no chunk-size digits or CR LFs may leak into the body.
        EXPECT_EQ(std::string(body.GetLength(), 'x'), Str(body)) << c.atOnce;
        EXPECT_LE(body.GetLength(), c.maxBody) << c.atOnce;
        // Bytes that came before the time-out stay in the body, even though the status says no
        // answer.
        EXPECT_GE(body.GetLength(), 1) << c.atOnce;
        EXPECT_EQ(1, client.GetTimeout());  // the caller's time-out is back
    }
}

TEST(HttpClient, HeaderCutByTheTimeOutIsLoggedButNotRead)
{
    // What comes after the time-out is the rest of the header, not a body.
    std::string log = testpaths::ScratchDir("http_cut_header") + "/http.log";
    loopback::Server server(loopback::Script()
                                .ReadUntil("\r\n\r\n")
                                .Send("HTTP/1.0 200 OK\r\nServer: a")
                                .Delay(2000)
                                .Send("b\r\n\r\n203.0.113.45")
                                .Close(100));
    {
        CLogFile logFile(log.c_str());
        CHttpClient client(&logFile, server.Port());
        client.SetTimeout(1);
        CMyStr host("127.0.0.1");
        EXPECT_EQ("", Str(client.Get(host, "/")));
        EXPECT_EQ(0, client.GetStatus());
        // The header text keeps the bytes that came before the time-out.
        EXPECT_STREQ("HTTP/1.0 200 OK\r\nServer: a", client.GetHeaderText());
        // The header never ended, so no status line was parsed.
        EXPECT_STREQ("", client.GetStatusLine());
        EXPECT_STREQ("127.0.0.1", client.GetHostName());  // no "Server: " value read
    }
    std::vector<std::string> lines = loopback::LogTexts(log);
    // "HTTP/1.0 200 OK" is 15 bytes, CR LF 2, "Server: a" 9: 15 + 2 + 9 = 26.
    std::vector<std::string> expected = {"HTTP/1.0 200 OK", "Server: a",
                                         "[<-]  ... total 26 bytes"};
    ASSERT_GE(lines.size(), expected.size());
    // Compares the last three log texts, so the cut header is the last thing logged.
    EXPECT_EQ(expected, std::vector<std::string>(lines.end() - expected.size(), lines.end()));
}

TEST(HttpClient, RefusedConnectionGivesStatusZeroAndAnEmptyBody)
{
    // A port with nothing listening, so the connection is refused.
    CHttpClient client(nullptr, loopback::ClosedPort());
    CMyStr host("127.0.0.1");
    EXPECT_EQ("", Str(client.Get(host, "/")));
    EXPECT_EQ(0, client.GetStatus());
    // The socket failure shows up as a non-zero last error.
    EXPECT_NE(0, client.GetLastError());
}
