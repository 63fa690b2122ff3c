// CMyTime: a date and time value, seconds since 1970-01-01 00:00:00 UTC in
// a 64-bit count, with fixed output formats and parsers for HTTP dates and
// for dates in the process-wide date format (SetDateFormat, general.h).
//
// Date format index: 0 "%m/%d/%Y" "%I:%M:%S %p", 1 "%Y%m%d", 2 and 3
// "%d/%m/%Y", 4 "%d.%m.%Y", 5 "%d-%m-%Y", 6 "%Y/%m/%d", 7 "%m-%d-%Y"
// "%I:%M:%S %p", 8 "%Y-%m-%d"; all but 0 and 7 use "%H:%M:%S".
//
// Broken-down times cover 1970-01-01 to 3000-12-31 (UTC) on every platform;
// outside it a value cannot be broken down and formats as "".
#pragma once
#include "platform.h"
#include "cmystr.h"

#include <ctime>

// The Windows headers define GetCurrentTime() as a macro for GetTickCount.
#ifdef GetCurrentTime
#  undef GetCurrentTime
#endif

class CMyTime
{
public:
    // The value 0.
    CMyTime();
    CMyTime(time_t t);
    // Local time fields (month 1-12, day 1-31; a year below 100 has 2000
    // added; dst: 1 summer time, 0 standard time, -1 the runtime decides).
    // Out-of-range fields or a time that cannot be represented are an
    // assertion failure. Seconds, minutes and hours overflow into the next
    // unit.
    CMyTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    // MS-DOS packed date and time, local.
    CMyTime(WORD dosDate, WORD dosTime, int dst = -1);
    // Year 1900 or later: its fields as above; else the value 0.
    CMyTime(const SYSTEMTIME& st, int dst = -1);
    // File time, converted to local time; 0 when a conversion fails.
    CMyTime(const FILETIME& ft, int dst = -1);

    CMyTime(const CMyTime& other) = default;
    CMyTime& operator=(const CMyTime& other) = default;

    static CMyTime GetCurrentTime();
    time_t GetTime() const { return m_time; }

    // The local time of calendar fields (full year, month 1 to 12), dst as
    // in struct tm; -1 when the C library cannot represent it. Fields out
    // of their range overflow into the next unit; nothing is checked.
    static time_t LocalFieldsToTime(int year, int month, int day, int hour, int minute, int second,
                                    int dst);

    // The value broken down as UTC / local time. With out given, the record
    // is copied there and out is returned; else a per-thread record is
    // returned. Null when the value cannot be broken down.
    struct tm* GetGmtTm(struct tm* out = nullptr) const;
    struct tm* GetLocalTm(struct tm* out = nullptr) const;

    // Adds days * 86400 seconds, then normalises through local time.
    void AddDays(int days);

    // Formatting (strftime into 128 bytes; "" when nothing results).
    CMyStr Format(const char* format) const;
    CMyStr Format(const CMyStr& format) const;
    CMyStr FormatGmt(const char* format) const;
    CMyStr FormatGmt(const CMyStr& format) const;
    CMyStr FormatDate() const;           // date format of the current index
    CMyStr FormatTime() const;           // time format of the current index
    CMyStr FormatNowDate();              // value = now, then FormatDate
    CMyStr FormatNowTime();              // value = now, then FormatTime
    CMyStr FormatIsoDate() const;        // "%Y-%m-%d"
    CMyStr FormatCompactDate() const;    // "%Y%m%d"
    CMyStr FormatStamp() const;          // "%Y%m%d%H%M%S"
    CMyStr FormatIsoDateTime() const;    // "%Y-%m-%d %H:%M:%S"
    CMyStr FormatCookieGmt() const;      // "%a, %d-%b-%Y %H:%M:%S GMT"
    CMyStr FormatRfc822Gmt() const;      // "%a, %d %b %Y %H:%M:%S -0000"

    // Reads an HTTP date ("Thu, 01 Jan 2004 10:20:30 GMT"; also the
    // "Thursday, 01-Jan-04 10:20:30 GMT" and "Thu Jan  1 10:20:30 2004"
    // forms) as local time with dst 0. False, value unchanged, when the
    // text is malformed or a field is out of range.
    bool ParseHttpDate(const CMyStr& text);
    bool ParseHttpDate(const char* text);

    // Reads a date (and optionally a time; without one 06:00:00) written in
    // the format of the row formatIndex (0: the current index). The value is
    // set only when year, month and day are all nonzero and form a date that
    // can be represented; otherwise it stays as it was.
    // Counted strings pass as their character pointers; a null or empty
    // time counts as none.
    void ParseDate(const char* date, const char* time, int dst, int formatIndex);
    // dst -1, current index.
    void ParseDate(const char* date, const char* time = nullptr);
    // dst 0, index 8 ("%Y-%m-%d").
    void ParseIsoDate(const char* date, const char* time = nullptr);
    // ParseDate with dst 0 and the current index, then FormatCookieGmt /
    // FormatRfc822Gmt.
    CMyStr ParseDateToCookie(const char* date, const char* time = nullptr);
    CMyStr ParseDateToRfc822(const char* date, const char* time = nullptr);

    // The date and time format strings of a row (0 to 8).
    static const char* GetDateFormatText(int index);
    static const char* GetTimeFormatText(int index);

private:
    time_t m_time;

    void SetFields(int year, int month, int day, int hour, int minute, int second, int dst);
};
