// POSIX: calendar time breakdown within the Windows runtime's range, the
// character-type locale, and the file-time conversions of the Win32 subset.
#include "platform.h"

#include <clocale>
#include <ctime>

namespace {
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
const int64_t kFileTimeEpochOffset = 116444736000000000LL;
// FILETIME counts 100-nanosecond ticks, so one second is 10^7 ticks.
const int64_t kTicksPerSecond = 10000000LL;

// Both the tm conversions and LocalTmToTime refuse times outside 0..VELMO_TIME_MAX, returning
// false or -1 instead of a date beyond that range.
bool InRange(time_t t)
{
    return t >= 0 && t <= VELMO_TIME_MAX;
}

ULONGLONG FromFileTime(const FILETIME& ft)
{
    // Joins the two 32-bit halves: high 1 and low 0 give 2^32.
    return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

void ToFileTime(ULONGLONG value, FILETIME* ft)
{
    ft->dwLowDateTime = (DWORD)(value & 0xFFFFFFFFu);
    ft->dwHighDateTime = (DWORD)(value >> 32);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day)
{
    // Shifts day 0 to 0000-03-01, so the leap day ends each year; a 400-year era has 146097 days.
    // Traced for z 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = (int64_t)yoe + era * 400 + (*month <= 2 ? 1 : 0);
}
}  // namespace

bool TimeToLocalTm(time_t t, struct tm* out)
{
    // localtime_r uses the process's time zone. *out is written only on success and is left
    // untouched otherwise.
    if (!InRange(t) || out == nullptr) return false;
    struct tm record;
    if (localtime_r(&t, &record) == nullptr) return false;
    *out = record;
    return true;
}

bool TimeToGmtTm(time_t t, struct tm* out)
{
    if (!InRange(t) || out == nullptr) return false;
    struct tm record;
    if (gmtime_r(&t, &record) == nullptr) return false;
    *out = record;
    return true;
}

time_t LocalTmToTime(struct tm* fields)
{
    if (fields == nullptr) return (time_t)-1;
    // mktime normalises the fields (tm_mday 32 rolls into the next month) and writes them back
    // into *fields. A result outside the range maps to -1, like mktime's own failure.
    time_t t = mktime(fields);
    return InRange(t) ? t : (time_t)-1;
}

void SetCharTypeLocale()
{
    // Locale names differ between machines and may not be installed; the
    // library's own case mapping does not need one, so the neutral
    // classification keeps every machine alike.
    setlocale(LC_CTYPE, "C");
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime)
{
    if (fileTime == nullptr || localFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG value = FromFileTime(*fileTime);
    // Whole seconds since 1970, used only to look up the zone's offset at that instant. tm_gmtoff
    // is in seconds east of UTC, so +3600 adds 36000000000 ticks.
    int64_t seconds = (int64_t)(value / (ULONGLONG)kTicksPerSecond) - kFileTimeEpochOffset / kTicksPerSecond;
    time_t t = (time_t)seconds;
    struct tm record;
    long offset = 0;
    if (localtime_r(&t, &record) != nullptr) offset = record.tm_gmtoff;
    int64_t shifted = 0;
    // Refuses a value with the top bit set, a sum that overflows int64, and a shifted time that
    // would fall before 1601.
    if ((value & 0x8000000000000000ULL) ||
        __builtin_add_overflow((int64_t)value, (int64_t)offset * kTicksPerSecond, &shifted) ||
        shifted < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ToFileTime((ULONGLONG)shifted, localFileTime);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG value = FromFileTime(*fileTime);
    if (value & 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t sinceEpoch = (int64_t)value - kFileTimeEpochOffset;
    // Floor division, so times before 1970 round down. One tick before the epoch gives -1 second
    // and a remainder of 9999999, which is 23:59:59.999.
    int64_t totalSeconds = sinceEpoch >= 0 ? sinceEpoch / kTicksPerSecond
                                           : -((-sinceEpoch + kTicksPerSecond - 1) / kTicksPerSecond);
    int64_t remainder = sinceEpoch - totalSeconds * kTicksPerSecond;
    // Floor again: second -1 lies on day -1 (1969-12-31) at second 86399. For that day the weekday
    // below is (-1 % 7 + 11) % 7 = 3, Wednesday; the + 11 keeps C++'s negative remainder from
    // going below zero.
    int64_t days = totalSeconds >= 0 ? totalSeconds / 86400 : -((-totalSeconds + 86399) / 86400);
    int64_t secondOfDay = totalSeconds - days * 86400;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    systemTime->wYear = (WORD)year;
    systemTime->wMonth = (WORD)month;
    systemTime->wDay = (WORD)day;
    // 1970-01-01 was a Thursday (4).
    systemTime->wDayOfWeek = (WORD)(((days % 7) + 11) % 7);
    systemTime->wHour = (WORD)(secondOfDay / 3600);
    systemTime->wMinute = (WORD)(secondOfDay / 60 % 60);
    systemTime->wSecond = (WORD)(secondOfDay % 60);
    // The remainder is in 100 ns ticks below one second, so dividing by 10000 gives 0..999 ms.
    systemTime->wMilliseconds = (WORD)(remainder / 10000);
    return TRUE;
}
