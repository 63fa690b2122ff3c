// Base extensions that every platform implements.
#pragma once

#include <ctime>

// Calendar time as the Windows runtime handles it: values from 0
// (1970-01-01 00:00:00 UTC) to 32535215999 (3000-12-31 23:59:59 UTC).
// Outside that range a value cannot be broken down or made, on every
// platform, so that formats and files come out the same everywhere.
const time_t VELMO_TIME_MAX = (time_t)32535215999LL;

// Breaks t down as local time; false (out untouched) outside the range.
bool TimeToLocalTm(time_t t, struct tm* out);
// Breaks t down as UTC; false (out untouched) outside the range.
bool TimeToGmtTm(time_t t, struct tm* out);
// mktime: local time fields (normalised in place) to a value; -1 when the
// result lies outside the range.
time_t LocalTmToTime(struct tm* fields);

// Sets the character-type locale (LC_CTYPE) of the process to the Western
// European single-byte classification where the platform has it by name
// ("German" on Windows), else to the neutral "C" locale.
void SetCharTypeLocale();
