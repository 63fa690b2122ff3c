/*
 * Checks the process-wide helpers: start-up state (module path, date format index, socket
 * start-up), the assertion failure, the times-33 string hashes and their case-folding form, German
 * case mapping, reversing, OEM conversion, case-insensitive comparing with a prefix rule, MIME
 * lookup, scaled sleeping, thread ids and file existence. The start-up tests depend on running in
 * definition order, since InitProcess and SocketsStartup change state that later tests see. Tests
 * that change the date format or the sleep scale set them back to 4 and 1000, so later tests and
 * files find the defaults.
 */
#include "general.h"

#include "error.h"
#include "thrown.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

// Runs first (definition order): nothing has started the process yet.
TEST(GeneralStartUp, ModulePathIsNullBeforeStartUp)
{
    // With no InitProcess call, no module path is recorded. Index 4 is already the default,
    // without any SetDateFormat call.
    EXPECT_EQ(nullptr, GetModulePath());
    EXPECT_EQ(4, GetDateFormatIndex());
}

TEST(GeneralStartUp, InitProcessRecordsPathAndResetsDateFormat)
{
    // InitProcess returns the recorded module path. The text must contain the test program's name
    // and name a file that exists.
    const char* path = InitProcess();
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(path, GetModulePath());
    EXPECT_NE(nullptr, strstr(path, "test_general"));
    EXPECT_EQ(1, FileExists(path));

    // The format is moved away from 4 so the second InitProcess call can be seen setting it back.
    SetDateFormat(8);
    EXPECT_EQ(path, InitProcess());  // again: same buffer, same text
    EXPECT_NE(nullptr, strstr(GetModulePath(), "test_general"));
    EXPECT_EQ(4, GetDateFormatIndex());
}

TEST(GeneralStartUp, SocketsStartOnceAndRestartAfterCleanup)
{
    // A second start also reports 1, so repeated starts are accepted. Cleaning up more often than
    // starting does not stop a later start from succeeding.
    EXPECT_EQ(1, SocketsStartup());
    EXPECT_EQ(1, SocketsStartup());
    SocketsCleanup();
    SocketsCleanup();  // nothing left to clean up
    EXPECT_EQ(1, SocketsStartup());
}

TEST(GeneralDateFormat, IndexRangeIsChecked)
{
    SetDateFormat(4);
    // SetDateFormat returns the previous index: 4 to 8 returns 4, 8 to 0 returns 8, 0 to 4 returns
    // 0. This shows that both 0 and 8 are inside the range.
    EXPECT_EQ(4, SetDateFormat(8));
    EXPECT_EQ(8, SetDateFormat(0));
    EXPECT_EQ(0, SetDateFormat(4));
    for (int bad : {9, -1}) {
        // Each index just outside the range (9, -1) must fail an assertion attributed to
        // general.cpp and leave the index at 4.
        EXPECT_EQ("general.cpp", AssertingUnit([bad] { SetDateFormat(bad); })) << bad;
        EXPECT_EQ(4, GetDateFormatIndex());
    }
}

TEST(GeneralAssert, ThrowsAssertionErrorWithLocation)
{
    try {
        AssertFail("cmystr.cpp", 123);
        ADD_FAILURE() << "AssertFail returned";
    } catch (const CError& e) {
        EXPECT_EQ(55, e.genCode);
        EXPECT_STREQ("Assertion failed", e.GetGenCodeText());
        EXPECT_STREQ("FILE: cmystr.cpp, LINE: 123", e.location);
        EXPECT_STREQ("", e.description);
        EXPECT_EQ(2, e.severity);
    }
    EXPECT_EQ(1, IsValidPtr("x"));
    EXPECT_EQ(0, IsValidPtr(nullptr));
}

TEST(GeneralHash, ValuesFollowTimes33)
{
    // Empty and null texts both hash to 0, so the hash starts at 0 and each byte does h = h * 33 +
    // byte: "ab" gives 97 * 33 + 98 = 3299.
    EXPECT_EQ(0u, HashString(""));
    EXPECT_EQ(0u, HashString(nullptr));
    EXPECT_EQ(97u, HashString("a"));
    EXPECT_EQ(3299u, HashString("ab"));
    // Bytes from 128 up count as negative amounts.
    EXPECT_EQ(0xFFFFFFE4u, HashString("\xE4"));
    // The high byte counts as 228 - 256 = -28, which as a 32-bit DWORD is 0xFFFFFFE4. After "a" it
    // adds -28 to 97 * 33.
    EXPECT_EQ(97u * 33u - 28u, HashString("a\xE4"));
    // Wraps at 32 bits: 33^7 * 'z' overflows.
    DWORD h = 0;
    // The expected value is built with the same DWORD arithmetic, so it wraps at 32 bits exactly
    // as the hash does.
    for (int i = 0; i < 8; ++i) h = h * 33u + 'z';
    EXPECT_EQ(h, HashString("zzzzzzzz"));
}

TEST(GeneralHash, NoCaseFoldsAsciiAndUmlauts)
{
    EXPECT_EQ(HashStringNoCase("Host"), HashStringNoCase("HOST"));
    // The no-case hash equals the plain hash of the lower-case text, so letters fold to lower case
    // before hashing.
    EXPECT_EQ(HashString("host"), HashStringNoCase("HoSt"));
    EXPECT_EQ(HashString("\xE4\xF6\xFC"), HashStringNoCase("\xC4\xD6\xDC"));
    EXPECT_NE(HashStringNoCase("\xC9"), HashStringNoCase("\xE9"));  // only the three umlauts fold
    EXPECT_EQ(0u, HashStringNoCase(nullptr));
}

TEST(GeneralCase, GermanMappingChangesOnlyLettersAndUmlauts)
{
    char upper[] = "ab\xE4\xF6\xFC\xDF\xE9z1!";
    // StrUpperDe changes the buffer in place and returns the same pointer.
    EXPECT_EQ(upper, StrUpperDe(upper));
    EXPECT_STREQ("AB\xC4\xD6\xDC\xDF\xE9Z1!", upper);  // sharp s and e acute stay

    char lower[] = "AB\xC4\xD6\xDC\xDF\xC9Z1!";
    EXPECT_EQ(lower, StrLowerDe(lower));
    EXPECT_STREQ("ab\xE4\xF6\xFC\xDF\xC9z1!", lower);

    EXPECT_EQ(nullptr, StrUpperDe(nullptr));
    EXPECT_EQ(nullptr, StrLowerDe(nullptr));

    // Exactly the 26 letters and the three umlauts change, whatever the
    // locale says about the other bytes.
    int raised = 0, lowered = 0;
    // Each byte from 1 to 255 is tried alone. Exactly 29 must change each way (26 ASCII letters
    // plus the three umlauts), whatever the current locale maps.
    for (int c = 1; c < 256; ++c) {
        char one[2] = {(char)c, 0};
        char two[2] = {(char)c, 0};
        if (StrUpperDe(one)[0] != (char)c) ++raised;
        if (StrLowerDe(two)[0] != (char)c) ++lowered;
    }
    EXPECT_EQ(29, raised);
    EXPECT_EQ(29, lowered);
}

TEST(GeneralCase, ReverseInPlace)
{
    // Even, odd, one-character and empty lengths cover both sides of the middle where the swapping
    // stops.
    char even[] = "abcd", odd[] = "abc", one[] = "x", empty[] = "";
    EXPECT_STREQ("dcba", StrReverse(even));
    EXPECT_STREQ("cba", StrReverse(odd));
    EXPECT_STREQ("x", StrReverse(one));
    EXPECT_STREQ("", StrReverse(empty));
    EXPECT_EQ(nullptr, StrReverse(nullptr));
}

TEST(GeneralCase, ToOemKeepsAsciiAndConvertsUmlauts)
{
    char text[] = "Gr\xFC\xDF Abc";
    EXPECT_EQ(text, ToOem(text));
    EXPECT_STREQ("Gr\x81\xE1 Abc", text);  // code page 437: u umlaut 0x81, sharp s 0xE1
    EXPECT_EQ(nullptr, ToOem(nullptr));
}

TEST(GeneralCompare, NoCaseWithPrefixRule)
{
    struct Case {
        const char* a;
        const char* b;
        int prefixOnly;
        int sign;
    } cases[] = {
        {"ContentLength", "content", 1, 0},   // a begins with b
        {"ContentLength", "content", 0, 1},
        {"ab", "abc", 1, -1},                 // a shorter: whole texts
        {"ABC", "abc", 0, 0},
        {"abd", "ABC", 0, 1},
        {"Transfer-Encoding: chunked", "TRANSFER-ENCODING:", 1, 0},
        {"", "", 1, 0},
        {"x", "", 1, 0},
        {nullptr, nullptr, 0, 0},
        {nullptr, "x", 0, -1},
        {"x", nullptr, 1, 1},
        // The umlauts fold as in the hash; other letters from 128 up do not.
        {"\xC4rger \xD6l \xDC", "\xE4RGER \xF6L \xFC", 0, 0},
        {"Gr\xDC\xDF" "e", "GR\xFC\xDF", 1, 0},
        {"\xC9t\xE9", "\xE9T\xC9", 0, -1},
        {"\xE4", "z", 0, 1},                  // folded bytes compare unsigned
    };
    // Only the sign of the result is checked. A null text compares equal to null and below any
    // text. With prefixOnly, an empty second text matches any first text.
    for (const Case& c : cases) {
        int r = CompareNoCase(c.a, c.b, c.prefixOnly);
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(c.sign, sign) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)")
                                << " prefix " << c.prefixOnly;
        // Whole texts that compare equal hash equally, and only those.
        if (c.a != nullptr && c.b != nullptr && !c.prefixOnly) {
            // This keeps the no-case hash in step with CompareNoCase, so equal whole texts can be
            // looked up by their hash.
            EXPECT_EQ(c.sign == 0, HashStringNoCase(c.a) == HashStringNoCase(c.b)) << c.a << " / " << c.b;
        }
    }
}

TEST(GeneralMime, TableLookup)
{
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"photo.JPG", "image/jpeg"},
        {"a.png", "image/x-wmf"},          // first of the two .png rows
        {"sound.aiff", "audio/x-aiff"},    // first row of the table
        {"x.ZIP", "application/x-zip-compressed"},  // last row
        {"archive.tar.gz", "application/x-gzip"},
        {"style.css", "image/x-png"},
        {"clip.mid", "audio/mid"},
        {"zip", "application/x-zip-compressed"},    // no '.': the name is the extension
        {"a.exe", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
        {"name.", "application/octet-stream"},
        {"", "application/octet-stream"},
        {nullptr, "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.type, GetMimeType(c.name)) << (c.name ? c.name : "(null)");
}

TEST(GeneralTiming, SleepSecondsUsesTheScale)
{
    DWORD t0 = GetTicks();
    // SleepSeconds returns its argument. At the default scale of 1000 ms per second, one second
    // must take 950 to 3000 ticks, which allows for coarse ticks and slow scheduling.
    EXPECT_EQ(1, SleepSeconds(1));
    DWORD slept = GetTicks() - t0;
    EXPECT_GE(slept, 950u);
    EXPECT_LT(slept, 3000u);

    // At a scale of 20 ms per second, 5 seconds take about 100 ms. The scale is set back right
    // after the timed sleep, so later tests find 1000.
    SetSleepScale(20);
    t0 = GetTicks();
    EXPECT_EQ(5, SleepSeconds(5));
    slept = GetTicks() - t0;
    SetSleepScale(1000);
    // Tick counts may be coarse (about 16 ms steps on Windows).
    EXPECT_GE(slept, 80u);
    EXPECT_LT(slept, 900u);

    t0 = GetTicks();
    // Negative and zero counts are returned unchanged and do not sleep.
    EXPECT_EQ(-3, SleepSeconds(-3));
    EXPECT_EQ(0, SleepSeconds(0));
    EXPECT_LT(GetTicks() - t0, 500u);
}

TEST(GeneralTiming, ThreadIdsDiffer)
{
    // GetThreadId must match the id the system reports for the calling thread.
    DWORD main = GetThreadId();
    EXPECT_EQ(GetCurrentThreadId(), main);
    DWORD other = main;
    // The value is written inside the thread and read only after join(), so the read sees it.
    std::thread t([&] { other = GetThreadId(); });
    t.join();
    EXPECT_NE(main, other);
}

TEST(GeneralFiles, FileExists)
{
    char path[MAX_PATH];
    // The system reports the executable path here on its own, independently of GetModulePath.
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof(path)), 0u);
    EXPECT_EQ(1, FileExists(path));
    EXPECT_EQ(0, FileExists("no-such-file-anywhere.xyz"));
    EXPECT_EQ(0, FileExists(nullptr));
}
