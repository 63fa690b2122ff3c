// The HTTP response reader over a memory source: whatever bytes a server
// sends, the header is parsed, the body is read by length, until the end
// or in chunks with a trailer, and gzip bodies are inflated, without
// reading outside the data and without a body above kMaxHttpBody.
//
// Inputs whose length is a multiple of 8 are read with a debug log, so
// that the trace of header lines and chunk trailers is fuzzed as well. An
// input that starts with the gzip magic is also inflated directly.
#include "clogfile.h"
#include "fuzz_common.h"
#include "general.h"
#include "httpclient.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {
// A log file of this process, started afresh for every input that uses it.
const char* TraceLogName()
{
    static char name[64];
    if (name[0] == 0) {
        snprintf(name, sizeof(name), "/tmp/velmo-fuzz-http-%d.log", (int)getpid());
        atexit([] { unlink(name); });
    }
    return name;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRun([&] {
        const std::string input(reinterpret_cast<const char*>(data), size);
        std::unique_ptr<CLogFile> log(size % 8 == 0 ? new CLogFile(TraceLogName()) : nullptr);
        CHttpClient client(log.get(), 0);
        CHttpMemorySource source(input.data(), (int)input.size());
        CMyStr body = client.ReadResponse(source);

        FuzzCheck(body.GetLength() <= kMaxHttpBody);
        FuzzCheck(((const char*)body)[body.GetLength()] == 0);
        FuzzCheck(source.GetRemaining() >= 0 && source.GetRemaining() <= (int)size);
        FuzzCheck(Bytes(body) == Bytes(client.GetBody()));

        // The header block is the input up to and including its first empty
        // line (all of it when there is none).
        size_t end = input.find("\r\n\r\n");
        size_t headerLength = end == std::string::npos ? size : end + 4;
        FuzzCheck(std::string(client.GetHeaderText()) == input.substr(0, headerLength).c_str());

        // A plain body is the bytes behind the header, as many as declared
        // (500000 without a declaration), never more than the limit.
        CMyStr encoding = client.GetContentEncoding();
        CMyStr transfer = client.GetTransferEncoding();
        // (Header values are read here as zero-terminated texts: a header
        // with zero bytes in it is left out of this check.)
        bool headerHasZero = input.find('\0') < headerLength;
        if (!headerHasZero && encoding.Pos("gzip") == 0 && CompareNoCase(transfer, "chunked", 0) != 0) {
            int declared = client.GetContentLength() > 0 ? client.GetContentLength() : kHttpBodyWithoutLength;
            size_t want = std::min<size_t>((size_t)std::min(declared, kMaxHttpBody), size - headerLength);
            FuzzCheck(Bytes(body) == input.substr(headerLength, want));
        }

        if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
            std::string out;
            bool ok = CHttpClient::InflateGzip(input.data(), (int)size, out, 1000);
            FuzzCheck(out.size() <= 1000);
            if (!ok) FuzzCheck(out.empty());
            CMyStr gz = FuzzText(data, size);
            int n = CHttpClient::DecodeGzip(gz);
            FuzzCheck(n == gz.GetLength() && n <= kMaxHttpBody);
        }
    });
    return 0;
}
