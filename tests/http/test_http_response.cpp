// The HTTP response reader over memory buffers: header values, status
// codes, bodies by length, until the end, chunked, and the limits that keep
// memory bounded whatever a server sends.
#include "httpclient.h"

#include "bytes.h"
#include "clogfile.h"
#include "cmytime.h"
#include "loopback.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads a response from bytes; the source is kept so that a test can see
// how much was left unread.
struct Reader {
    explicit Reader(const std::string& bytes, CLogFile* log = nullptr)
        : data(bytes),
          client(new CHttpClient(log, 0)),
          source(data.data(), static_cast<int>(data.size()))
    {
        result = client->ReadResponse(source);
    }
    std::string data;
    std::unique_ptr<CHttpClient> client;
    CHttpMemorySource source;
    CMyStr result;
};

std::string Chunk(const std::string& data, const std::string& extension = "")
{
    char size[32];
    snprintf(size, sizeof size, "%x", static_cast<unsigned>(data.size()));
    return std::string(size) + extension + "\r\n" + data + "\r\n";
}

const char kChunkedHeader[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

}  // namespace

TEST(HttpResponse, BodyByContentLengthLeavesTheRestUnread)
{
    Reader r("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA");
    EXPECT_EQ(200, r.client->GetStatus());
    EXPECT_EQ(5, r.client->GetContentLength());
    EXPECT_EQ("hello", Str(r.result));
    EXPECT_EQ("hello", Str(r.client->GetBody()));
    EXPECT_STREQ("HTTP/1.0 200 OK", r.client->GetStatusLine());
    EXPECT_STREQ("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", r.client->GetHeaderText());
    EXPECT_EQ(5, r.source.GetRemaining());
}

TEST(HttpResponse, SevenHeaderValuesInAnyCaseTrimmed)
{
    const char* date = "Thu, 01 Jan 2004 10:20:30 GMT";
    Reader r(std::string("HTTP/1.1 302 Found\r\n"
                         "server: TestServer/1.0   \r\n"
                         "content-length: 3\r\n"
                         "LAST-MODIFIED: ") + date + "\r\n"
             "Content-Type: text/html; charset=utf-8  \r\n"
             "Content-Encoding: identity\r\n"
             "Transfer-Encoding: none\r\n"
             "Location:   http://example.invalid/next  \r\n"
             "\r\nabcdef");
    CMyTime expected;
    ASSERT_TRUE(expected.ParseHttpDate(date));
    EXPECT_EQ(302, r.client->GetStatus());
    EXPECT_STREQ("TestServer/1.0", r.client->GetHostName());
    EXPECT_EQ(3, r.client->GetContentLength());
    EXPECT_STREQ(date, r.client->GetLastModifiedText());
    EXPECT_EQ(static_cast<int>(expected.GetTime()), r.client->GetLastModifiedTime());
    EXPECT_STREQ("text/html; charset=utf-8", r.client->GetContentType());
    EXPECT_STREQ("identity", r.client->GetContentEncoding());
    EXPECT_STREQ("none", r.client->GetTransferEncoding());
    EXPECT_STREQ("http://example.invalid/next", r.client->GetLocation());
    EXPECT_EQ("abc", Str(r.result));
}

TEST(HttpResponse, MissingAndMalformedValues)
{
    // No blank after the colon: the name is not found, so there is no
    // length and the body runs to the end of the data. A date that cannot
    // be read leaves the time 0.
    Reader r("HTTP/1.1 200 OK\r\nContent-Length:5\r\nLast-Modified: yesterday\r\n\r\n0123456789");
    EXPECT_EQ(0, r.client->GetContentLength());
    EXPECT_EQ("0123456789", Str(r.result));
    EXPECT_STREQ("yesterday", r.client->GetLastModifiedText());
    EXPECT_EQ(0, r.client->GetLastModifiedTime());
    EXPECT_STREQ("", r.client->GetLocation());
    EXPECT_STREQ("", r.client->GetContentType());
}

TEST(HttpResponse, DatesOutOfAnyRangeAreSurvived)
{
    const char* dates[] = {
        "Thu, 00 Jan 2004 10:20:30 GMT",
        "Thu, 31 Feb 2004 99:99:99 GMT",
        "Thu, 99 Dec 99999999999 10:20:30 GMT",
        "Thu, -1 Jan -5 -1:-1:-1 GMT",
        "Thu, 01 Jan 1800 00:00:00 GMT",
        "Thu, 01 Jan 9999 23:59:59 GMT",
        ", , , x",
    };
    for (const char* date : dates) {
        Reader r(std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + date +
                 "\r\nContent-Length: 2\r\n\r\nok");
        EXPECT_EQ("ok", Str(r.result)) << date;
        EXPECT_STREQ(date, r.client->GetLastModifiedText());
    }
}

TEST(HttpResponse, StatusCodes)
{
    struct Case {
        const char* header;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 200},
        {"HTTP/1.0 404 Not Found\r\n\r\n", 404},
        {"HTTP/1.1 200 \r\n\r\n", 200},              // empty reason phrase
        {"HTTP/1.1 200\r\n\r\n", 200},               // no reason phrase
        {"HTTP/1.0 404\r\nContent-Length: 0\r\n\r\n", 404},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", 0},     // no empty line: cut off
        {"HTTP/1.1\r\n\r\n", 0},                     // no blank at all
        {"HTTP/1.1 200 OK", 0},                      // no line end at all
        {"HTTP/1.1 abc OK\r\n\r\n", 0},
        {"HTTP/1.1 99999999999999 OK\r\n\r\n", INT_MAX},
        {"HTTP/1.1 -99999999999999 OK\r\n\r\n", INT_MIN},
        {"", 0},                                     // no response at all
    };
    for (const Case& c : cases) {
        Reader r(c.header);
        EXPECT_EQ(c.status, r.client->GetStatus()) << c.header;
    }
}

TEST(HttpResponse, NoResponseGivesStatusZeroAndEmptyBody)
{
    Reader r("");
    EXPECT_EQ(0, r.client->GetStatus());
    EXPECT_EQ("", Str(r.result));
    EXPECT_STREQ("", r.client->GetHeaderText());
}

TEST(HttpResponse, BodyWithoutLengthIsCutAt500000)
{
    Reader r("HTTP/1.0 200 OK\r\n\r\n" + std::string(600000, 'x'));
    EXPECT_EQ(kHttpBodyWithoutLength, r.result.GetLength());
    EXPECT_EQ(100000, r.source.GetRemaining());
}

TEST(HttpResponse, NegativeLengthCountsAsNone)
{
    Reader r("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabcdefgh");
    EXPECT_EQ(-5, r.client->GetContentLength());
    EXPECT_EQ("abcdefgh", Str(r.result));
}

TEST(HttpResponse, HugeContentLengthReadsAtMostTheLimit)
{
    Reader r("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999\r\n\r\n" +
             std::string(kMaxHttpBody + 1000, 'y'));
    EXPECT_EQ(INT_MAX, r.client->GetContentLength());
    EXPECT_EQ(kMaxHttpBody, r.result.GetLength());
    EXPECT_EQ(200, r.client->GetStatus());
    EXPECT_EQ(1000, r.source.GetRemaining());
}

TEST(HttpResponse, ChunkedWithExtensionAndEmptyTrailer)
{
    std::string log = testpaths::ScratchDir("http_chunked") + "/http.log";
    {
        CLogFile logFile(log.c_str());
        Reader r(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n") +
                     Chunk("hello", ";name=value") + Chunk(" chunked world") + "0\r\n\r\nNEXT",
                 &logFile);
        EXPECT_EQ(200, r.client->GetStatus());
        EXPECT_EQ("hello chunked world", Str(r.result));
        EXPECT_EQ(4, r.source.GetRemaining());
    }
    std::vector<std::string> lines = loopback::LogTexts(log);
    // The header block, one line per piece, then the trailer line.
    std::vector<std::string> expected = {"HTTP/1.1 200 OK", "Transfer-Encoding: Chunked", "", "",
                                         "[<-]  (CHUNK TRAILER)"};
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(lines.end() - expected.size(), lines.end()));
}

TEST(HttpResponse, ChunkedTrailerFieldsAreConsumedAndLogged)
{
    std::string log = testpaths::ScratchDir("http_trailer") + "/http.log";
    {
        CLogFile logFile(log.c_str());
        Reader r(std::string(kChunkedHeader) + Chunk("abc") + "0\r\nX-Check: 1\r\nX-More: 2\r\n\r\nREST",
                 &logFile);
        EXPECT_EQ("abc", Str(r.result));
        EXPECT_EQ(4, r.source.GetRemaining());
    }
    std::vector<std::string> lines = loopback::LogTexts(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[<-] X-Check: 1X-More: 2 (CHUNK TRAILER)", lines.back());
}

TEST(HttpResponse, ChunkedBodyEndsCleanlyOnBadSizes)
{
    struct Case {
        std::string chunks;
        std::string body;
    } cases[] = {
        // A negative size ends the body; the rest stays unread.
        {Chunk("abc") + "-5\r\nxxxxx\r\n0\r\n\r\n", "abc"},
        // Garbage reads as 0: the last chunk.
        {Chunk("abc") + "zz\r\n", "abc"},
        // A size beyond anything the data holds: what came is kept.
        {Chunk("abc") + "FFFFFFFFFFFF\r\nshort", "abcshort"},
        {Chunk("abc") + "7fffffff\r\nshort", "abcshort"},
        // The data ends inside a chunk or a size line.
        {Chunk("abc") + "10\r\nshort", "abcshort"},
        {Chunk("abc") + "1", "abc"},
        // "0x" prefix and blanks in front of the size are read.
        {" 0x3\r\nabc\r\n0\r\n\r\n", "abc"},
    };
    for (const Case& c : cases) {
        Reader r(kChunkedHeader + c.chunks);
        EXPECT_EQ(c.body, Str(r.result)) << c.chunks;
    }
}

TEST(HttpResponse, BodyCutShortCountsAsNoAnswer)
{
    // A page cut off inside "203.0.113.45" reads as another address: an
    // answer whose body did not come whole has no status; its bytes stay.
    struct Case {
        std::string response;
        int status;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n203.0.113.4", 0, "203.0.113.4"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n203.0.113.4", 200, "203.0.113.4"},
        {"HTTP/1.0 200 OK\r\n\r\n203.0.113.4", 200, "203.0.113.4"},  // no length: up to the end
        {kChunkedHeader + Chunk("abc") + "0\r\n\r\n", 200, "abc"},
        {kChunkedHeader + std::string("0\r\n\r\n"), 200, ""},
        {kChunkedHeader + Chunk("abc"), 0, "abc"},                   // no last chunk
        {kChunkedHeader + Chunk("abc") + "10\r\nshort", 0, "abcshort"},
        {kChunkedHeader + Chunk("abc") + "-5\r\n", 0, "abc"},
        {kChunkedHeader, 0, ""},
    };
    for (const Case& c : cases) {
        Reader r(c.response);
        EXPECT_EQ(c.status, r.client->GetStatus()) << c.response;
        EXPECT_EQ(c.body, Str(r.result)) << c.response;
    }
}

TEST(HttpResponse, ChunkedBodyStopsAtTheLimit)
{
    std::string megabyte(1024 * 1024, 'c');
    std::string chunks;
    for (int i = 0; i < 6; ++i)
        chunks += Chunk(megabyte);
    Reader r(kChunkedHeader + chunks + "0\r\n\r\n");
    EXPECT_EQ(kMaxHttpBody, r.result.GetLength());
    EXPECT_EQ(200, r.client->GetStatus());  // cut by the limit, not short
}

TEST(HttpResponse, ManySmallChunksAreJoined)
{
    std::string chunks;
    for (int i = 0; i < 200000; ++i)
        chunks += "1\r\nz\r\n";
    Reader r(kChunkedHeader + chunks + "0\r\n\r\n");
    EXPECT_EQ(200000, r.result.GetLength());
}

TEST(HttpResponse, EndlessTrailerIsBounded)
{
    std::string trailer;
    while (trailer.size() < static_cast<size_t>(kMaxHttpTrailer) * 2)
        trailer += "X-Filler: 0123456789\r\n";
    Reader r(kChunkedHeader + Chunk("abc") + "0\r\n" + trailer);
    EXPECT_EQ("abc", Str(r.result));
    EXPECT_GT(r.source.GetRemaining(), 0);
}

// Mutated responses (bytes flipped, cut, sizes rewritten) must never crash,
// read out of bounds or grow a body beyond the limit.
TEST(HttpResponse, SurvivesMutatedResponses)
{
    std::string base = std::string("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n"
                                   "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n"
                                   "Last-Modified: Thu, 01 Jan 2004 10:20:30 GMT\r\n\r\n") +
                       Chunk("hello", ";x") + Chunk(std::string("\x1f\x8b\x08\0\0\0\0\0", 8)) +
                       "0\r\nA: b\r\n\r\n";
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    const char alphabet[] = "\r\n:; 0123456789abcdefABCDEF-+xX\x1f\x8b";
    for (int i = 0; i < 3000; ++i) {
        std::string data = base;
        int edits = 1 + next() % 8;
        for (int e = 0; e < edits && !data.empty(); ++e) {
            size_t at = next() % data.size();
            switch (next() % 4) {
            case 0: data[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
            case 1: data.erase(at, 1 + next() % 5); break;
            case 2: data.insert(at, 1, static_cast<char>(next() & 0xff)); break;
            default: data.resize(at); break;
            }
        }
        Reader r(data);
        EXPECT_LE(r.result.GetLength(), kMaxHttpBody);
        EXPECT_GE(r.source.GetRemaining(), 0);
    }
}
