// CHttpClient: content decoding of gzip bodies.
//
// The body is inflated in memory with zlib's gzip reader: no temporary
// files, no external program. The decoded size is capped at kMaxHttpBody so
// that a small body which expands without end costs no more than that.
#include "httpclient.h"

#include <string>
#include <zlib.h>

namespace {

const int kInflateBlock = 64 * 1024;

bool IsGzipMagic(const unsigned char* data, uInt length)
{
    return length >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

}  // namespace

// Inflates gzip data, one member or several written back to back (the
// second and later members are decoded as well, as the gzip program does).
// Bytes after the last member that do not start a new member are ignored.
// The output stops at limit bytes. Returns false when the data is not gzip
// data, is damaged, or ends before its last member is complete.
bool CHttpClient::InflateGzip(const char* data, int length, std::string& out, int limit)
{
    out.clear();
    if (data == nullptr || length <= 0 || limit <= 0)
        return false;

    z_stream zs = {};
    // 16 + MAX_WBITS: accept the gzip wrapper only (header and CRC trailer).
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return false;

    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(length);

    std::string block(kInflateBlock, '\0');
    bool ok = false;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(&block[0]);
        zs.avail_out = static_cast<uInt>(block.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = block.size() - zs.avail_out;
        size_t room = static_cast<size_t>(limit) - out.size();
        if (produced > room) {
            // The limit is reached: keep what fits and stop inflating.
            out.append(block.data(), room);
            ok = true;
            break;
        }
        out.append(block.data(), produced);

        if (rc == Z_STREAM_END) {
            if (zs.avail_in > 0 && IsGzipMagic(zs.next_in, zs.avail_in)) {
                if (inflateReset(&zs) != Z_OK)
                    break;
                continue;
            }
            ok = true;
            break;
        }
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && zs.avail_out == 0)
            continue;  // output block was full; inflate may have more
        // Z_BUF_ERROR with output room left: the input ended inside a
        // member. Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT: not usable.
        break;
    }
    inflateEnd(&zs);
    if (!ok)
        out.clear();
    return ok;
}

int CHttpClient::DecodeGzip(CMyStr& body)
{
    std::string decoded;
    if (InflateGzip(body, body.GetLength(), decoded, kMaxHttpBody))
        body.SetBinary(decoded.data(), static_cast<int>(decoded.size()));
    else
        body.Empty();
    return body.GetLength();
}
