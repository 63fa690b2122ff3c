// CMyTime: reading HTTP dates and dates in the table formats.
#include "cmytime.h"

#include "textbase.h"

#include <cstring>

namespace {
// The unit named in assertion failures.
const char kUnit[] = "cmytime_parse.cpp";

// Positions of year, month, day in a date text of each format row; the
// hour, minute and second of every time format sit at 0, 3 and 6.
const int kDatePositions[9][3] = {
    {6, 0, 3}, {0, 4, 6}, {6, 3, 0}, {6, 3, 0}, {6, 3, 0},
    {6, 3, 0}, {0, 5, 8}, {6, 0, 3}, {0, 5, 8},
};
const int kTimePositions[3] = {0, 3, 6};

const char* const kMonthNames[12] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A piece of the work text: [begin, end).
struct Field {
    const char* begin;
    const char* end;
};

// Cuts the next field off at sep: the field runs from p to the separator,
// p moves behind it. False when the separator is missing.
bool Cut(const char*& p, char sep, Field* field)
{
    const char* s = strchr(p, sep);
    if (s == nullptr) return false;
    field->begin = p;
    field->end = s;
    p = s + 1;
    return true;
}

// Read as the counted string's ToInt reads a number (leading white space,
// an optional sign, decimal digits up to the first other character, 0 when
// there are none), but saturating far outside every valid field instead of
// overflowing.
int FieldToInt(const Field& field)
{
    const char* p = field.begin;
    while (p < field.end && IsSpace(*p)) ++p;
    bool negative = false;
    if (p < field.end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    int value = 0;
    for (; p < field.end && IsDigit(*p); ++p) {
        if (value < 1000000) value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

// Month number 1 to 12 of an exact, case-sensitive month name; 0 else.
int MonthFromName(const Field& field)
{
    if (field.end - field.begin != 3) return 0;
    for (int i = 0; i < 12; ++i)
        if (memcmp(field.begin, kMonthNames[i], 3) == 0) return i + 1;
    return 0;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct HttpFields {
    int year, month, day, hour, minute, second;
};

// Hour ':' minute ':' second ' ' from p; the blank behind the seconds must
// be there.
bool CutClock(const char*& p, HttpFields* out)
{
    Field hour, minute, second;
    if (!Cut(p, ':', &hour) || !Cut(p, ':', &minute) || !Cut(p, ' ', &second)) return false;
    out->hour = FieldToInt(hour);
    out->minute = FieldToInt(minute);
    out->second = FieldToInt(second);
    return true;
}

// "Thu, 01 Jan 2004 10:20:30 GMT"; the weekday is not examined, a year
// below 100 means 20xx.
bool ReadRfc1123(const char* text, HttpFields* out)
{
    const char* comma = strstr(text, ", ");
    if (comma == nullptr) return false;
    const char* p = comma + 2;
    Field day, month, year;
    if (!Cut(p, ' ', &day) || !Cut(p, ' ', &month)) return false;
    out->month = MonthFromName(month);
    if (out->month == 0) return false;
    if (!Cut(p, ' ', &year) || !CutClock(p, out)) return false;
    out->day = FieldToInt(day);
    out->year = FieldToInt(year);
    if (out->year < 100) out->year += 2000;
    return true;
}

// "Thursday, 01-Jan-04 10:20:30 GMT"; a two-digit year from 70 on means
// 19xx, below 70 20xx.
bool ReadRfc850(const char* text, HttpFields* out)
{
    const char* comma = strstr(text, ", ");
    if (comma == nullptr) return false;
    const char* p = comma + 2;
    Field day, month, year;
    if (!Cut(p, '-', &day) || !Cut(p, '-', &month) || !Cut(p, ' ', &year)) return false;
    out->month = MonthFromName(month);
    if (out->month == 0 || !CutClock(p, out)) return false;
    out->day = FieldToInt(day);
    out->year = FieldToInt(year);
    if (year.end - year.begin == 2 && out->year >= 0 && out->year < 100)
        out->year += out->year >= 70 ? 1900 : 2000;
    return true;
}

// "Thu Jan  1 10:20:30 2004" (the C runtime's asctime form); the weekday is
// not examined, the year has all its digits.
bool ReadAsctime(const char* text, HttpFields* out)
{
    const char* p = text;
    Field weekday, month, day;
    if (!Cut(p, ' ', &weekday) || !Cut(p, ' ', &month)) return false;
    out->month = MonthFromName(month);
    if (out->month == 0) return false;
    if (*p == ' ') ++p;  // a one-digit day is padded with a blank
    if (!Cut(p, ' ', &day) || !CutClock(p, out)) return false;
    Field year = {p, p + strlen(p)};
    const char* digits = p;
    while (IsDigit(*digits)) ++digits;
    if (digits - p != 4) return false;
    out->day = FieldToInt(day);
    out->year = FieldToInt(year);
    return true;
}

bool IsValidHttpTime(const HttpFields& f)
{
    if (f.year < 1970 || f.year > 3000) return false;
    if (f.month < 1 || f.month > 12) return false;
    if (f.day < 1 || f.day > DaysInMonth(f.year, f.month)) return false;
    if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59) return false;
    return f.second >= 0 && f.second <= 60;  // 60: a leap second
}

// One field of a date or time text at its table position (see ParseDate).
int ReadTableField(const char* text, int position, int width, bool walkLeft)
{
    int length = (int)strlen(text);
    if (position > length) return 0;
    int p = position;
    if (p != 0 && walkLeft) {
        // A field shorter than in the format is found from the position of
        // the separator behind it.
        if (!IsDigit(text[p])) --p;
        while (p > 0 && IsDigit(text[p])) --p;
        ++p;
    }
    char digits[5];
    int n = 0;
    while (n < width && text[p + n] != 0) {
        digits[n] = text[p + n];
        ++n;
        if (!IsDigit(text[p + n])) break;
    }
    digits[n] = 0;
    return atoi(digits);
}
}  // namespace

bool CMyTime::ParseHttpDate(const CMyStr& text)
{
    return ParseHttpDate((const char*)text);
}

bool CMyTime::ParseHttpDate(const char* text)
{
    if (text == nullptr) return false;
    HttpFields fields = {0, 0, 0, 0, 0, 0};
    if (!ReadRfc1123(text, &fields) && !ReadRfc850(text, &fields) && !ReadAsctime(text, &fields))
        return false;
    if (!IsValidHttpTime(fields)) return false;
    time_t t = LocalFieldsToTime(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                                 fields.second, 0);
    if (t == (time_t)-1) return false;
    m_time = t;
    return true;
}

void CMyTime::ParseDate(const char* date, const char* time, int dst, int formatIndex)
{
    if (formatIndex < 0 || formatIndex > 8) AssertFail(kUnit, __LINE__);
    if (formatIndex == 0) formatIndex = GetDateFormatIndex();
    if (date == nullptr) return;
    // The compact row has no separators, so its fields sit exactly at their
    // positions.
    bool walkLeft = formatIndex != 1;
    const int* positions = kDatePositions[formatIndex];
    int year = ReadTableField(date, positions[0], 4, walkLeft);
    int month = ReadTableField(date, positions[1], 2, walkLeft);
    int day = ReadTableField(date, positions[2], 2, walkLeft);
    int hour = 6, minute = 0, second = 0;
    if (time != nullptr && *time != 0) {
        hour = ReadTableField(time, kTimePositions[0], 2, true);
        minute = ReadTableField(time, kTimePositions[1], 2, true);
        second = ReadTableField(time, kTimePositions[2], 2, true);
        // 12-hour clock: 12 AM is midnight, 12 PM noon.
        if (strstr(time, "PM") != nullptr || strstr(time, "pm") != nullptr) {
            if (hour < 12) hour += 12;
        } else if (strstr(time, "AM") != nullptr || strstr(time, "am") != nullptr) {
            if (hour == 12) hour = 0;
        }
    }
    if (year == 0 || month == 0 || day == 0) return;
    // The fields come from text: a date that is out of range or cannot be
    // represented leaves the value as it was instead of failing as a
    // broken precondition would.
    if (day < 1 || day > 31 || month < 1 || month > 12) return;
    if (year < 100) year += 2000;
    if (year < 1900) return;
    time_t t = LocalFieldsToTime(year, month, day, hour, minute, second, dst);
    if (t != (time_t)-1) m_time = t;
}

void CMyTime::ParseDate(const char* date, const char* time)
{
    ParseDate(date, time, -1, 0);
}

void CMyTime::ParseIsoDate(const char* date, const char* time)
{
    ParseDate(date, time, 0, 8);
}

CMyStr CMyTime::ParseDateToCookie(const char* date, const char* time)
{
    ParseDate(date, time, 0, 0);
    return FormatCookieGmt();
}

CMyStr CMyTime::ParseDateToRfc822(const char* date, const char* time)
{
    ParseDate(date, time, 0, 0);
    return FormatRfc822Gmt();
}
