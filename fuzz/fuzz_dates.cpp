// Date parsers: ParseHttpDate reads the Last-Modified value of any server;
// ParseDate reads dates in the table formats. Neither may end the process
// on any text; a refused HTTP date leaves the value unchanged.
//
// Input: one byte selecting the format row (1 to 8), then the date text, a
// newline, the time text.
#include "cmytime.h"
#include "fuzz_common.h"
#include "general.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRun([&] {
        // ParseHttpDate on the whole input (up to its first zero byte).
        std::string text(reinterpret_cast<const char*>(data), size);
        const time_t sentinel = 123456789;
        CMyTime http(sentinel);
        if (http.ParseHttpDate(text.c_str())) {
            struct tm record;
            FuzzCheck(http.GetLocalTm(&record) != nullptr);
            FuzzCheck(record.tm_year + 1900 >= 1969 && record.tm_year + 1900 <= 3001);
            FuzzCheck(!http.FormatIsoDateTime().IsEmpty());
            FuzzCheck(!http.FormatRfc822Gmt().IsEmpty());
        } else {
            FuzzCheck(http.GetTime() == sentinel);
        }
        CMyStr counted = FuzzText(data, size);
        CMyTime again(sentinel);
        again.ParseHttpDate(counted);

        if (size < 1) return;
        int row = 1 + data[0] % 8;
        std::string parts[2];
        FuzzSplit(data + 1, size - 1, '\n', parts, 1);
        CMyTime table(sentinel);
        table.ParseDate(parts[0].c_str(), parts[1].c_str(), 0, row);
        table.ParseDate(parts[0].c_str(), nullptr, -1, row);
        table.ParseIsoDate(parts[0].c_str(), parts[1].c_str());
        table.ParseDateToCookie(parts[0].c_str(), parts[1].c_str());
        table.ParseDateToRfc822(parts[0].c_str(), nullptr);
    });
    return 0;
}
