// CMyTime: construction, breakdown and formatting.
#include "cmytime.h"

#include "textbase.h"

#include <cstring>

// 32535215999, the VELMO_TIME_MAX of ext_base.h, does not fit in 32 bits.
static_assert(sizeof(time_t) == 8, "time values are 64-bit");

namespace {
// The unit named in assertion failures.
const char kUnit[] = "cmytime.cpp";

// Indexed by GetDateFormatIndex() in FormatDate. kDatePositions in cmytime_parse.cpp holds the
// field offsets of these same rows, so a row changed here needs its offsets changed there.
const char* const kDateFormats[9] = {
    "%m/%d/%Y", "%Y%m%d", "%d/%m/%Y", "%d/%m/%Y", "%d.%m.%Y",
    "%d-%m-%Y", "%Y/%m/%d", "%m-%d-%Y", "%Y-%m-%d",
};
const char* const kTimeFormats[9] = {
    "%I:%M:%S %p", "%H:%M:%S", "%H:%M:%S", "%H:%M:%S", "%H:%M:%S",
    "%H:%M:%S", "%H:%M:%S", "%I:%M:%S %p", "%H:%M:%S",
};

// GetGmtTm and GetLocalTm share this record when no out record is passed, so a later call on the
// same thread overwrites what an earlier one returned.
thread_local struct tm t_record;

CMyStr FormatRecord(bool valid, const struct tm& record, const char* format)
{
    CMyStr result;
    // After a failed breakdown, record was left untouched and holds no date, so it must not reach
    // strftime.
    if (!valid) return result;
    char buffer[128];
    size_t length = strftime(buffer, sizeof(buffer), format, &record);
    // strftime gives 0 when the text and its terminating zero do not fit in 128 bytes, or when the
    // result is empty.
    if (length == 0) return result;
    result.SetBinary(buffer, (int)length);
    return result;
}
}  // namespace

const char* CMyTime::GetDateFormatText(int index)
{
    if (index < 0 || index > 8) AssertFail(kUnit, __LINE__);
    return kDateFormats[index];
}

const char* CMyTime::GetTimeFormatText(int index)
{
    if (index < 0 || index > 8) AssertFail(kUnit, __LINE__);
    return kTimeFormats[index];
}

CMyTime::CMyTime() : m_time(0)
{
}

CMyTime::CMyTime(time_t t) : m_time(t)
{
}

CMyTime::CMyTime(int year, int month, int day, int hour, int minute, int second, int dst)
    : m_time(0)
{
    SetFields(year, month, day, hour, minute, second, dst);
}

CMyTime::CMyTime(WORD dosDate, WORD dosTime, int dst) : m_time(0)
{
    // Date bits 9-15 hold the years since 1980, bits 5-8 the month and bits 0-4 the day. Time bits
    // 11-15 hold the hour, bits 5-10 the minute and bits 0-4 the seconds halved. Example: 0x3021
    // and 0x528F give 2004-01-01 10:20:30. A month of 0 or 13 to 15 is not rejected; it is
    // normalised instead.
    time_t t = LocalFieldsToTime(1980 + ((dosDate >> 9) & 0x7F), (dosDate >> 5) & 0x0F, dosDate & 0x1F,
                                 (dosTime >> 11) & 0x1F, (dosTime >> 5) & 0x3F, 2 * (dosTime & 0x1F), dst);
    if (t == (time_t)-1) AssertFail(kUnit, __LINE__);
    m_time = t;
}

CMyTime::CMyTime(const SYSTEMTIME& st, int dst) : m_time(0)
{
    // A platform record that does not hold a representable local time gives
    // the value 0, like a failed conversion.
    if (st.wYear < 1900 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31)
        return;
    // Hour, minute and second are not checked and overflow into the next unit. A failed conversion
    // leaves 0.
    time_t t = LocalFieldsToTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst);
    if (t != (time_t)-1) m_time = t;
}

CMyTime::CMyTime(const FILETIME& ft, int dst) : m_time(0)
{
    FILETIME local;
    SYSTEMTIME st;
    // Converting to local file time first makes the SYSTEMTIME fields local, which the SYSTEMTIME
    // constructor expects.
    if (!FileTimeToLocalFileTime(&ft, &local)) return;
    if (!FileTimeToSystemTime(&local, &st)) return;
    *this = CMyTime(st, dst);
}

void CMyTime::SetFields(int year, int month, int day, int hour, int minute, int second, int dst)
{
    if (day < 1 || day > 31) AssertFail(kUnit, __LINE__);
    if (month < 1 || month > 12) AssertFail(kUnit, __LINE__);
    // Only a year below 100 is shifted (5 becomes 2005), so 100 to 1899 still fail the next check.
    // The day is not checked against its month: 2004-02-31 normalises to 2004-03-02.
    if (year < 100) year += 2000;
    if (year < 1900) AssertFail(kUnit, __LINE__);
    time_t t = LocalFieldsToTime(year, month, day, hour, minute, second, dst);
    if (t == (time_t)-1) AssertFail(kUnit, __LINE__);
    m_time = t;
}

time_t CMyTime::LocalFieldsToTime(int year, int month, int day, int hour, int minute, int second,
                                  int dst)
{
    struct tm record;
    memset(&record, 0, sizeof(record));
    record.tm_sec = second;
    record.tm_min = minute;
    record.tm_hour = hour;
    record.tm_mday = day;
    record.tm_mon = month - 1;
    record.tm_year = year - 1900;
    record.tm_isdst = dst;
    return LocalTmToTime(&record);
}

CMyTime CMyTime::GetCurrentTime()
{
    return CMyTime(time(nullptr));
}

struct tm* CMyTime::GetGmtTm(struct tm* out) const
{
    struct tm record;
    if (!TimeToGmtTm(m_time, &record)) return nullptr;
    struct tm* target = out != nullptr ? out : &t_record;
    *target = record;
    return target;
}

struct tm* CMyTime::GetLocalTm(struct tm* out) const
{
    struct tm record;
    if (!TimeToLocalTm(m_time, &record)) return nullptr;
    struct tm* target = out != nullptr ? out : &t_record;
    *target = record;
    return target;
}

void CMyTime::AddDays(int days)
{
    // The product is computed in time_t, so days = 30000 gives 2592000000 without int overflow.
    // Outside the breakdown range the sum is kept unchanged.
    m_time += (time_t)days * 86400;
    struct tm record;
    if (!TimeToLocalTm(m_time, &record)) return;
    time_t t = LocalTmToTime(&record);
    if (t != (time_t)-1) m_time = t;
}

CMyStr CMyTime::Format(const char* format) const
{
    if (!IsValidPtr(format)) AssertFail(kUnit, __LINE__);
    struct tm record;
    bool valid = TimeToLocalTm(m_time, &record);
    return FormatRecord(valid, record, format);
}

CMyStr CMyTime::Format(const CMyStr& format) const
{
    return Format((const char*)format);
}

CMyStr CMyTime::FormatGmt(const char* format) const
{
    if (!IsValidPtr(format)) AssertFail(kUnit, __LINE__);
    struct tm record;
    bool valid = TimeToGmtTm(m_time, &record);
    return FormatRecord(valid, record, format);
}

CMyStr CMyTime::FormatGmt(const CMyStr& format) const
{
    return FormatGmt((const char*)format);
}

CMyStr CMyTime::FormatDate() const
{
    return Format(kDateFormats[GetDateFormatIndex()]);
}

CMyStr CMyTime::FormatTime() const
{
    // The time table is indexed by the date format index, so rows 0 and 7 pair their date with a
    // 12-hour clock.
    return Format(kTimeFormats[GetDateFormatIndex()]);
}

CMyStr CMyTime::FormatNowDate()
{
    // Unlike FormatDate, this replaces the stored value with the current time.
    m_time = time(nullptr);
    return FormatDate();
}

CMyStr CMyTime::FormatNowTime()
{
    m_time = time(nullptr);
    return FormatTime();
}

CMyStr CMyTime::FormatIsoDate() const
{
    return Format("%Y-%m-%d");
}

CMyStr CMyTime::FormatCompactDate() const
{
    return Format("%Y%m%d");
}

CMyStr CMyTime::FormatStamp() const
{
    // Example: 2004-01-01 10:20:30 local gives 20040101102030.
    return Format("%Y%m%d%H%M%S");
}

CMyStr CMyTime::FormatIsoDateTime() const
{
    return Format("%Y-%m-%d %H:%M:%S");
}

CMyStr CMyTime::FormatCookieGmt() const
{
    // The GMT breakdown is what makes the literal GMT suffix true. %a and %b come from the C
    // library's LC_TIME locale.
    return FormatGmt("%a, %d-%b-%Y %H:%M:%S GMT");
}

CMyStr CMyTime::FormatRfc822Gmt() const
{
    return FormatGmt("%a, %d %b %Y %H:%M:%S -0000");
}
