/*
 * Tests CMyTime, a time value read back through GetTime and built from local-time fields, a raw
 * count or platform records. The tests check its local and GMT text forms, the date formats chosen
 * by the process-wide SetDateFormat index, and parsing back from those formats and from HTTP date
 * texts. The valid range runs from second 0 to VELMO_TIME_MAX, the last second of the year 3000 in
 * GMT; values outside it format as empty text, and bad fields given to the constructor fail an
 * assertion. The fixture sets index 4 before and after each test so that no test's index leaks
 * into the next.
 */
#include "cmytime.h"

#include "error.h"
#include "general.h"
#include "thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
// Copies GetLength() bytes so that a zero byte in the text shows in the comparison.
std::string S(const CMyStr& s)
{
    return std::string((const char*)s, (size_t)s.GetLength());
}

class CMyTimeTest : public ::testing::Test
{
protected:
    // FormatDate, FormatTime and ParseDate all read this global index.
    void SetUp() override { SetDateFormat(4); }
    void TearDown() override { SetDateFormat(4); }
};
}  // namespace

TEST_F(CMyTimeTest, FieldsAreLocalTime)
{
    // Years below 100 are taken as 20xx, as 4 and 99 show. Overflowing fields carry over: 75
    // seconds make 00:01:15, and hour 25 of February 29 is 01:00 on March 1.
    EXPECT_EQ("2004-02-29 00:00:00", S(CMyTime(4, 2, 29, 0, 0, 0).FormatIsoDateTime()));
    EXPECT_EQ("2099-12-31 23:59:59", S(CMyTime(99, 12, 31, 23, 59, 59).FormatIsoDateTime()));
    EXPECT_EQ("2004-02-29 00:01:15", S(CMyTime(2004, 2, 29, 0, 0, 75).FormatIsoDateTime()));
    EXPECT_EQ("2004-03-01 01:00:00", S(CMyTime(2004, 2, 29, 25, 0, 0).FormatIsoDateTime()));
    // After January 2038: no overflow of the count.
    CMyTime late(2040, 7, 15, 12, 30, 0);
    // 2147483647 is the largest 32-bit signed count, and a time in 2040 lies beyond it.
    EXPECT_GT(late.GetTime(), (time_t)2147483647);
    EXPECT_EQ("2040-07-15 12:30:00", S(late.FormatIsoDateTime()));
    EXPECT_EQ("20400715123000", S(late.FormatStamp()));
    EXPECT_EQ("20400715", S(late.FormatCompactDate()));
    EXPECT_EQ("2040-07-15", S(late.FormatIsoDate()));
}

TEST_F(CMyTimeTest, BadFieldsAreAssertionFailures)
{
    // Each call must fail an assertion in the named unit; index 9 for ParseDate lies past the nine
    // formats 0 to 8.
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(2004, 2, 0, 0, 0, 0); }));
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(2004, 2, 32, 0, 0, 0); }));
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(2004, 0, 1, 0, 0, 0); }));
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(2004, 13, 1, 0, 0, 0); }));
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(1899, 1, 1, 0, 0, 0); }));
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(1950, 6, 1, 0, 0, 0); }));  // not representable
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(3001, 6, 1, 0, 0, 0); }));
    EXPECT_EQ("cmytime.cpp", AssertingUnit([] { CMyTime(0).Format(nullptr); }));
    EXPECT_EQ("cmytime_parse.cpp", AssertingUnit([] { CMyTime(0).ParseDate("1.2.2004", nullptr, -1, 9); }));
}

TEST_F(CMyTimeTest, GmtFormats)
{
    // Count 2147483648, one past the 32-bit signed maximum, still formats correctly in GMT.
    EXPECT_EQ("Thu, 01-Jan-1970 00:00:00 GMT", S(CMyTime(0).FormatCookieGmt()));
    EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 -0000", S(CMyTime(0).FormatRfc822Gmt()));
    EXPECT_EQ("Tue, 19 Jan 2038 03:14:08 -0000", S(CMyTime((time_t)2147483648LL).FormatRfc822Gmt()));
    EXPECT_EQ("Fri, 01-Jan-2100 00:00:00 GMT", S(CMyTime((time_t)4102444800LL).FormatCookieGmt()));
    EXPECT_EQ("Thu, 01 Jan 2004 10:20:30", S(CMyTime((time_t)1072952430).FormatGmt("%a, %d %b %Y %H:%M:%S")));
}

TEST_F(CMyTimeTest, OutsideTheRangeFormatsNothing)
{
    // -1, a count a year before 0, and one past VELMO_TIME_MAX all give empty texts and null
    // records.
    for (time_t t : {(time_t)-1, (time_t)-86400 * 365, VELMO_TIME_MAX + 1}) {
        CMyTime v(t);
        EXPECT_EQ("", S(v.FormatIsoDateTime())) << (long long)t;
        EXPECT_EQ("", S(v.FormatCookieGmt())) << (long long)t;
        EXPECT_EQ(nullptr, v.GetGmtTm());
        EXPECT_EQ(nullptr, v.GetLocalTm());
    }
    EXPECT_EQ("Wed, 31 Dec 3000 23:59:59 -0000", S(CMyTime(VELMO_TIME_MAX).FormatRfc822Gmt()));
    // Nothing results: an empty format, a text longer than the buffer.
    EXPECT_EQ("", S(CMyTime(0).FormatGmt("")));
    EXPECT_EQ("", S(CMyTime(0).FormatGmt(std::string(200, 'x').c_str())));
}

TEST_F(CMyTimeTest, BrokenDownRecords)
{
    // Per the cookie test, this count is 2100-01-01 in GMT. tm_year counts from 1900, giving 200;
    // tm_mon counts from 0, and tm_wday 5 is Friday.
    CMyTime v((time_t)4102444800LL);
    struct tm out;
    memset(&out, 0, sizeof(out));
    EXPECT_EQ(&out, v.GetGmtTm(&out));
    EXPECT_EQ(200, out.tm_year);
    EXPECT_EQ(0, out.tm_mon);
    EXPECT_EQ(1, out.tm_mday);
    EXPECT_EQ(5, out.tm_wday);
    // Without an argument, GetGmtTm returns a record not supplied by the caller.
    struct tm* shared = v.GetGmtTm();
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(200, shared->tm_year);

    CMyTime local(2004, 2, 29, 13, 5, 9);
    // The local record of February 29, 2004 holds year 104 and month 1, since the month counts
    // from 0.
    ASSERT_NE(nullptr, local.GetLocalTm(&out));
    EXPECT_EQ(104, out.tm_year);
    EXPECT_EQ(1, out.tm_mon);
    EXPECT_EQ(29, out.tm_mday);
    EXPECT_EQ(13, out.tm_hour);
}

TEST_F(CMyTimeTest, DateAndTimeFormatsOfEveryIndex)
{
    struct Row {
        const char* date;
        const char* time;
    } rows[9] = {
        {"02/29/2004", "01:05:09 PM"}, {"20040229", "13:05:09"}, {"29/02/2004", "13:05:09"},
        {"29/02/2004", "13:05:09"},    {"29.02.2004", "13:05:09"}, {"29-02-2004", "13:05:09"},
        {"2004/02/29", "13:05:09"},    {"02-29-2004", "01:05:09 PM"}, {"2004-02-29", "13:05:09"},
    };
    // Indexes 0 and 7 use the 12-hour clock with AM/PM and the others 24 hours; indexes 2 and 3
    // give the same date layout.
    CMyTime v(2004, 2, 29, 13, 5, 9);
    for (int i = 0; i < 9; ++i) {
        SetDateFormat(i);
        EXPECT_EQ(rows[i].date, S(v.FormatDate())) << "index " << i;
        EXPECT_EQ(rows[i].time, S(v.FormatTime())) << "index " << i;
    }
}

TEST_F(CMyTimeTest, ParseDateReadsWhatFormatDateWrote)
{
    // Noon and midnight on the 12-hour clock, a one-digit day and month,
    // and a date after 2038.
    CMyTime values[] = {
        CMyTime(2004, 2, 29, 13, 5, 9), CMyTime(2004, 1, 2, 12, 30, 0),
        CMyTime(2004, 1, 2, 0, 30, 0),  CMyTime(2041, 11, 7, 23, 59, 58),
    };
    // For every index, what FormatDate and FormatTime write must parse back to the same second,
    // noon and 00:30 on the 12-hour clock included.
    for (int i = 0; i < 9; ++i) {
        for (const CMyTime& v : values) {
            SetDateFormat(i);
            CMyStr date = v.FormatDate(), time = v.FormatTime();
            // Passing 0 would mean the current index, so the explicit form runs only for 1 to 8;
            // the call with default arguments then uses the index just set.
            if (i != 0) {
                CMyTime parsed(0);
                parsed.ParseDate(date, time, -1, i);
                EXPECT_EQ(v.GetTime(), parsed.GetTime()) << "index " << i << ": " << S(date) << " " << S(time);
            }
            // Index 0 stands for the current index.
            CMyTime current(0);
            current.ParseDate(date, time);
            EXPECT_EQ(v.GetTime(), current.GetTime()) << "index " << i;
        }
    }
}

TEST_F(CMyTimeTest, ParseDateShortFieldsAndDefaults)
{
    CMyTime v(0);
    // The fixture's index 4 reads day.month.year, and a date without a time gets 06:00:00.
    v.ParseDate("1.2.2004");
    EXPECT_EQ("2004-02-01 06:00:00", S(v.FormatIsoDateTime()));
    // A lower-case "pm" is accepted: 01:30 pm is 13:30.
    v.ParseDate("01.02.2004", "01:30:00 pm");
    EXPECT_EQ("2004-02-01 13:30:00", S(v.FormatIsoDateTime()));
    // The year "04" becomes 2004, and "7:5" is read as hours and minutes with 0 seconds.
    v.ParseDate("1.2.04", "7:5");
    EXPECT_EQ("2004-02-01 07:05:00", S(v.FormatIsoDateTime()));

    // Year, month or day missing: the value stays.
    CMyTime keep((time_t)123456789);
    for (const char* date : {"", "x", "1.2", "0.2.2004", "1.0.2004", "..", "1.2.abcd",
                             // out of range or not representable: text, not a broken precondition
                             "32.1.2004", "1.13.2004", "-1.2.2004", "31.12.1969",
                             "1.1.1899", "1.1.9999", "99.99.9999"}) {
        // None of these texts changes the value, and none of them breaks a precondition.
        keep.ParseDate(date);
        EXPECT_EQ((time_t)123456789, keep.GetTime()) << date;
    }
    keep.ParseDate(nullptr);
    EXPECT_EQ((time_t)123456789, keep.GetTime());

    CMyTime iso(0);
    // The result lies past the 32-bit count and must equal the constructor given the same fields
    // with a seventh argument of 0.
    iso.ParseIsoDate("2040-07-15", "23:59:58");  // standard time (dst 0)
    EXPECT_GT(iso.GetTime(), (time_t)2147483647);
    EXPECT_EQ(S(CMyTime(2040, 7, 15, 23, 59, 58, 0).FormatIsoDateTime()), S(iso.FormatIsoDateTime()));

    CMyTime cookie(0);
    // These parse the local date and return it as GMT text in cookie or mail form; "1.2.2004"
    // without a time again gets 06:00.
    EXPECT_EQ(S(CMyTime(2004, 2, 1, 10, 0, 0, 0).FormatCookieGmt()),
              S(cookie.ParseDateToCookie("01.02.2004", "10:00:00")));
    EXPECT_EQ(S(CMyTime(2004, 2, 1, 6, 0, 0, 0).FormatRfc822Gmt()),
              S(cookie.ParseDateToRfc822("1.2.2004")));
}

TEST_F(CMyTimeTest, ParseHttpDateForms)
{
    struct Case {
        const char* text;
        CMyTime expected;
    } cases[] = {
        {"Thu, 01 Jan 2004 10:20:30 GMT", CMyTime(2004, 1, 1, 10, 20, 30, 0)},
        {"Thursday, 01-Jan-04 10:20:30 GMT", CMyTime(2004, 1, 1, 10, 20, 30, 0)},
        {"Thu Jan  1 10:20:30 2004", CMyTime(2004, 1, 1, 10, 20, 30, 0)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", CMyTime(1994, 11, 6, 8, 49, 37, 0)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", CMyTime(1994, 11, 6, 8, 49, 37, 0)},
        {"Sun Nov 16 08:49:37 1994", CMyTime(1994, 11, 16, 8, 49, 37, 0)},
        {"Tue, 19 Jan 2038 03:14:08 GMT", CMyTime(2038, 1, 19, 3, 14, 8, 0)},
        {"Sat, 01 Jan 2295 00:00:00 GMT", CMyTime(2295, 1, 1, 0, 0, 0, 0)},
        {"Thu, 29 Feb 2004 23:59:59 GMT", CMyTime(2004, 2, 29, 23, 59, 59, 0)},
        {"Thu, 01 Jan 04 10:20:30 GMT", CMyTime(2004, 1, 1, 10, 20, 30, 0)},
        {"Xyz, 1 Jan 2004 10:20:30 ", CMyTime(2004, 1, 1, 10, 20, 30, 0)},
    };
    // Three forms are read: comma and four-digit year, full weekday with dashes and two-digit
    // year, and no comma with the year last. The weekday name is not checked, and a blank after
    // the seconds is enough without "GMT". "94" gives 1994 and "04" gives 2004.
    for (const Case& c : cases) {
        CMyTime v(0);
        EXPECT_TRUE(v.ParseHttpDate(CMyStr(c.text))) << c.text;
        EXPECT_EQ(c.expected.GetTime(), v.GetTime()) << c.text;
    }
}

TEST_F(CMyTimeTest, ParseHttpDateRefusesBadTextAndKeepsTheValue)
{
    const char* bad[] = {
        "Thu, 01 Jan 2004 10:20:30",          // no blank after the seconds
        "Thursday 01 Jan 2004 10:20:30 GMT",  // no comma and blank
        "Thu, 01 jan 2004 10:20:30 GMT",      // month is case-sensitive
        "Thu, 01 January 2004 10:20:30 GMT",
        "Thu, 00 Jan 2004 10:20:30 GMT",
        "Thu, 32 Jan 2004 10:20:30 GMT",
        "Thu, 30 Feb 2004 10:20:30 GMT",
        "Thu, 29 Feb 2003 10:20:30 GMT",
        "Thu, 01 Jan 2004 24:00:00 GMT",
        "Thu, 01 Jan 2004 10:60:00 GMT",
        "Thu, 01 Jan 2004 10:20:61 GMT",
        "Thu, 01 Jan 2004 -1:20:30 GMT",
        "Thu, 01 Jan 1969 10:20:30 GMT",
        "Thu, 01 Jan 3001 10:20:30 GMT",
        "Thu, 4294967297 Jan 2004 10:20:30 GMT",
        "Thu, 01 Jan 99999999999999999999 10:20:30 GMT",
        "Thu, 01 Jan 2004 10:20 GMT",
        "Thursday, 01-Jan-04 10:20:30",
        "Thursday, 01-jan-04 10:20:30 GMT",
        "Thu Jan  1 10:20:30 04",
        "Thu Jan  1 10:20:30",
        "",
        ", ",
        "Thu,",
    };
    // Each refused text returns false and leaves 42. Month names must match exactly, days are
    // checked against the month (29 Feb 2003 fails, 2004 passes), and a day number too big for 32
    // bits fails.
    for (const char* text : bad) {
        CMyTime v((time_t)42);
        EXPECT_FALSE(v.ParseHttpDate(text)) << text;
        EXPECT_EQ((time_t)42, v.GetTime()) << text;
    }
    CMyTime v((time_t)42);
    EXPECT_FALSE(v.ParseHttpDate((const char*)nullptr));
    EXPECT_EQ((time_t)42, v.GetTime());
}

TEST_F(CMyTimeTest, ParseHttpDateSurvivesEveryCutAndByte)
{
    // Every prefix fails until the blank behind the seconds; no byte value
    // in any place stops the program.
    const std::string good = "Thu, 01 Jan 2004 10:20:30 GMT";
    // find(" GMT") is 25, so complete is 26: prefixes of 26 to 29 characters end after the blank
    // and parse, while shorter ones fail.
    const size_t complete = good.find(" GMT") + 1;
    for (size_t n = 0; n <= good.size(); ++n) {
        CMyTime v((time_t)7);
        EXPECT_EQ(n >= complete, v.ParseHttpDate(good.substr(0, n).c_str())) << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        // b starts at 1 because a zero byte would only cut the text, which the prefix loop covers.
        // A changed byte may still parse (a weekday letter, say), so only refusals are checked to
        // keep 7.
        for (int b = 1; b < 256; ++b) {
            std::string text = good;
            text[i] = (char)b;
            CMyTime v((time_t)7);
            if (!v.ParseHttpDate(text.c_str())) {
                EXPECT_EQ((time_t)7, v.GetTime());
            }
        }
    }
}

TEST_F(CMyTimeTest, PlatformRecords)
{
    // MS-DOS: 2004-02-29 13:05:08.
    WORD dosDate = (WORD)(((2004 - 1980) << 9) | (2 << 5) | 29);
    WORD dosTime = (WORD)((13 << 11) | (5 << 5) | 4);
    EXPECT_EQ("2004-02-29 13:05:08", S(CMyTime(dosDate, dosTime).FormatIsoDateTime()));

    SYSTEMTIME st;
    memset(&st, 0, sizeof(st));
    st.wYear = 2040;
    st.wMonth = 7;
    st.wDay = 15;
    st.wHour = 12;
    st.wMinute = 30;
    st.wSecond = 1;
    st.wMilliseconds = 999;
    // The milliseconds are dropped: 12:30:01.999 equals 12:30:01.
    EXPECT_EQ(CMyTime(2040, 7, 15, 12, 30, 1).GetTime(), CMyTime(st).GetTime());
    st.wYear = 1899;
    // Both a year before 1900 and 1950, which is before the count starts, give 0.
    EXPECT_EQ((time_t)0, CMyTime(st).GetTime());
    st.wYear = 1950;  // before the representable range: like a failed conversion
    EXPECT_EQ((time_t)0, CMyTime(st).GetTime());

    // A file time in January (no summer time anywhere north) is the same
    // instant after the trip through local time.
    const time_t instant = (time_t)1074000000;  // 2004-01-13
    // A FILETIME counts 100 ns ticks from 1601; adding the 11644473600 seconds from 1601 to 1970
    // and multiplying by 10^7 gives the ticks for the instant.
    ULONGLONG ticks = ((ULONGLONG)instant + 11644473600ULL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = (DWORD)(ticks >> 32);
    EXPECT_EQ(instant, CMyTime(ft).GetTime());
    ft.dwHighDateTime = 0xFFFFFFFFu;  // cannot be converted
    // With the high word all ones, the conversion fails and the value is 0.
    EXPECT_EQ((time_t)0, CMyTime(ft).GetTime());
}

TEST_F(CMyTimeTest, CurrentTimeAndDays)
{
    // Calling time() before and after brackets the value GetCurrentTime must return.
    time_t before = time(nullptr);
    CMyTime now = CMyTime::GetCurrentTime();
    time_t after = time(nullptr);
    EXPECT_GE(now.GetTime(), before);
    EXPECT_LE(now.GetTime(), after);

    CMyTime v(2004, 2, 28, 12, 0, 0);
    // 2004 is a leap year, so one day after February 28 is the 29th. Going 60 days back takes 29
    // days to January 31 and 31 more to December 31, 2003.
    v.AddDays(1);
    EXPECT_EQ("2004-02-29 12:00:00", S(v.FormatIsoDateTime()));
    v.AddDays(-60);
    EXPECT_EQ("2003-12-31 12:00:00", S(v.FormatIsoDateTime()));

    CMyTime stamp(0);
    // FormatNowDate sets stamp to now and returns its date, so stamp's own FormatDate matches.
    // Under index 4 the date has 10 characters and the time 8.
    CMyStr date = stamp.FormatNowDate();
    EXPECT_GE(stamp.GetTime(), before);
    EXPECT_EQ(S(stamp.FormatDate()), S(date));
    EXPECT_EQ(10, date.GetLength());
    EXPECT_EQ(8, stamp.FormatNowTime().GetLength());
}
