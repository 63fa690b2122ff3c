// gzip content decoding: in-process inflating, which Content-Encoding
// values select it, damaged data, and a small body that inflates without end.
#include "httpclient.h"

#include "bytes.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

namespace {

CMyStr Bytes(const std::string& s)
{
    CMyStr result;
    // The explicit length keeps zero bytes inside the data instead of ending the string at the
    // first one.
    result.SetBinary(s.data(), static_cast<int>(s.size()));
    return result;
}

// One gzip member holding the text.
std::string Gzip(const std::string& text)
{
    z_stream zs = {};
    // windowBits 16 + MAX_WBITS makes zlib write a gzip header and CRC trailer instead of its own
    // wrapper.
    EXPECT_EQ(Z_OK, deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY));
    // deflateBound plus slack lets a single Z_FINISH call finish the stream, which is why
    // Z_STREAM_END is expected.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string Decode(const std::string& body)
{
    CMyStr s = Bytes(body);
    // The body is decoded in place, and the returned length must match the string's new length.
    int length = CHttpClient::DecodeGzip(s);
    EXPECT_EQ(length, s.GetLength());
    return Str(s);
}

std::string ReadWithEncoding(const char* encoding, const std::string& body)
{
    std::string response = std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + encoding +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    CHttpClient client(nullptr, 0);
    // The response is read from memory, with no socket, through the same ReadResponse path Get
    // uses.
    CHttpMemorySource source(response.data(), static_cast<int>(response.size()));
    return Str(client.ReadResponse(source));
}

const char kPage[] = "<html><body>Current IP Address: 84.12.3.4</body></html>\r\n";

}  // namespace

TEST(HttpDecode, GzipBodyBecomesItsText)
{
    EXPECT_EQ(kPage, Decode(Gzip(kPage)));
    // Binary content, zero bytes included, comes back byte for byte.
    std::string binary("a\0b\xff\x00z", 6);
    EXPECT_EQ(binary, Decode(Gzip(binary)));
}

TEST(HttpDecode, DataThatCannotBeDecodedGivesAnEmptyBody)
{
    std::string gz = Gzip(kPage);
    std::string damaged = gz;
    // Flipping bits in the middle damages the deflate data itself.
    damaged[gz.size() / 2] ^= 0x55;
    std::string badCrc = gz;
    // A gzip member ends in a 4-byte CRC and a 4-byte length, so size - 6 lies inside the CRC.
    badCrc[gz.size() - 6] ^= 0x01;
    const std::string cases[] = {
        "plain text, not compressed",
        gz.substr(0, gz.size() - 3),  // cut inside the member's trailer
        gz.substr(0, 12),             // cut inside the header
        damaged,
        badCrc,
        "",
    };
    // Each case gives an empty body, the empty input included.
    for (const std::string& c : cases)
        EXPECT_EQ("", Decode(c)) << c.size();
}

TEST(HttpDecode, MembersBackToBackAndTrailingBytes)
{
    // Back-to-back members decode one after the other and join; zero bytes after the last member
    // are ignored.
    EXPECT_EQ("first second", Decode(Gzip("first ") + Gzip("second")));
    EXPECT_EQ("text", Decode(Gzip("text") + std::string(16, '\0')));
}

TEST(HttpDecode, InflatingStopsAtTheLimit)
{
    // 64 MiB of zeros compress to about 64 KiB.
    std::string bomb = Gzip(std::string(64 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 200000u);
    // Decoding stops at kMaxHttpBody bytes, not at 64 MiB.
    std::string decoded = Decode(bomb);
    EXPECT_EQ(static_cast<size_t>(kMaxHttpBody), decoded.size());
    EXPECT_EQ(std::string::npos, decoded.find_first_not_of('\0'));
}

TEST(HttpDecode, ContentEncodingThatSelectsDecoding)
{
    // "gzip" anywhere in the value, letter case as written.
    std::string gz = Gzip(kPage);
    struct Case {
        const char* encoding;
        bool decoded;
    } cases[] = {
        {"gzip", true}, {"x-gzip", true}, {"deflate, gzip", true},
        {"GZIP", false}, {"Gzip", false}, {"identity", false},
    };
    // Matching is a case-sensitive substring test; a body that is not decoded comes back as the
    // raw gzip bytes.
    for (const Case& c : cases)
        EXPECT_EQ(c.decoded ? std::string(kPage) : gz, ReadWithEncoding(c.encoding, gz)) << c.encoding;
}

TEST(HttpDecode, ChunkedGzipBodyIsDecodedAfterTheLastChunk)
{
    std::string gz = Gzip(kPage);
    std::string half1 = gz.substr(0, gz.size() / 2), half2 = gz.substr(gz.size() / 2);
    char size1[16], size2[16];
    // Chunk sizes are written in hex, as chunked framing needs.
    snprintf(size1, sizeof size1, "%x", static_cast<unsigned>(half1.size()));
    snprintf(size2, sizeof size2, "%x", static_cast<unsigned>(half2.size()));
    std::string response = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                       "Content-Encoding: x-gzip\r\n\r\n") +
                           size1 + "\r\n" + half1 + "\r\n" + size2 + "\r\n" + half2 + "\r\n0\r\n\r\n";
    CHttpClient client(nullptr, 0);
    CHttpMemorySource source(response.data(), static_cast<int>(response.size()));
    // Neither half is a complete member by itself, so decoding must run on the joined chunk data
    // after the last chunk.
    EXPECT_EQ(kPage, Str(client.ReadResponse(source)));
}

TEST(HttpDecode, OverTheSocketXGzipIsDecodedAndGzipInCapitalsIsNot)
{
    std::string gz = Gzip(kPage);
    // The same case-sensitive rule holds when the body arrives over the socket through Get.
    for (const char* encoding : {"x-gzip", "GZIP"}) {
        std::string response = std::string("HTTP/1.0 200 OK\r\nContent-Encoding: ") + encoding +
                               "\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz;
        loopback::Server server(loopback::Script().ReadUntil("\r\n\r\n").Send(response).Close(100));
        CHttpClient client(nullptr, server.Port());
        CMyStr host("127.0.0.1");
        std::string body = Str(client.Get(host, "/"));
        EXPECT_EQ(200, client.GetStatus());
        EXPECT_EQ(std::string(encoding) == "x-gzip" ? std::string(kPage) : gz, body) << encoding;
    }
}
