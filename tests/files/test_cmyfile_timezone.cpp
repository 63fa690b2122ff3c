// CMyFile listing dates in a time zone east of UTC, where local midnight of
// 1970-01-01 lies before the epoch. A program of its own: the zone is set
// for the whole process.
#include "cmyfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(CMyFileTimeZone, ListingDateBeforeTheEpochInLocalTimeGivesZero)
{
    // Three hours east of UTC, without summer time.
    static char zone[] = "TZ=XYZ-3";
    putenv(zone);
    tzset();
    CMyFile f;
    f.SetTime(1970, 1, 1);  // 1969-12-31 21:00 UTC: no failed precondition
    EXPECT_EQ(0, (long long)f.GetTime().GetTime());
    f.SetTime(1970, 1, 2);
    EXPECT_EQ(86400 - 3 * 3600, (long long)f.GetTime().GetTime());
}
