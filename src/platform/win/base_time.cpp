// Windows: calendar time breakdown through the runtime's secure functions,
// and the character-type locale.
#include "platform.h"

#include <clocale>
#include <ctime>

namespace {
// Only times from 0 up to VELMO_TIME_MAX are broken down or returned, so a negative time always
// fails.
bool InRange(time_t t)
{
    return t >= 0 && t <= VELMO_TIME_MAX;
}
}  // namespace

bool TimeToLocalTm(time_t t, struct tm* out)
{
    if (!InRange(t) || out == nullptr) return false;
    struct tm record;
    // The result is broken down into a local record first, so out is written only on success.
    if (localtime_s(&record, &t) != 0) return false;
    *out = record;
    return true;
}

bool TimeToGmtTm(time_t t, struct tm* out)
{
    if (!InRange(t) || out == nullptr) return false;
    struct tm record;
    if (gmtime_s(&record, &t) != 0) return false;
    *out = record;
    return true;
}

time_t LocalTmToTime(struct tm* fields)
{
    if (fields == nullptr) return (time_t)-1;
    // mktime normalises the fields in place, so the caller's record changes even when the result
    // is refused.
    time_t t = mktime(fields);
    return InRange(t) ? t : (time_t)-1;
}

void SetCharTypeLocale()
{
    setlocale(LC_CTYPE, "German");
}
