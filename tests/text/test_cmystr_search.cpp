// Counted string: searches, substrings, in-place edits and numbers.
#include "cmystr.h"
#include "error.h"
#include "thrown.h"

#include <gtest/gtest.h>

#include <cstring>

// Pos is 1-based and returns 0 when the text is missing; Find is 0-based and returns -1. So "b" in
// "abc" gives 2 and 1.
TEST(CMyStrSearch, IndexesAndPositions)
{
    CMyStr abc("abc");
    EXPECT_EQ(abc.Pos("b"), 2);
    EXPECT_EQ(abc.Find("b"), 1);
    EXPECT_EQ(abc.Find('b'), 1);
    EXPECT_EQ(abc.Pos("x"), 0);
    EXPECT_EQ(abc.Find("x"), -1);
    EXPECT_EQ(abc.Find('x'), -1);
    EXPECT_EQ(abc.Pos(CMyStr("c")), 3);

    CMyStr abca("abca");
    // The start of Pos is 1-based as well. 0 and negative starts act as 1, and a start past the
    // length finds nothing.
    EXPECT_EQ(abca.Pos("a", 2), 4);
    EXPECT_EQ(abca.Pos("a", 0), abca.Pos("a", 1));
    EXPECT_EQ(abca.Pos("a", -3), 1);
    EXPECT_EQ(abca.Pos("a", 5), 0);
    EXPECT_EQ(abca.Pos(CMyStr("a"), 2), 4);
    // An empty text is found at every position of the string, none beyond.
    EXPECT_EQ(abca.Pos("", 4), 4);
    EXPECT_EQ(abca.Pos("", 5), 0);
    EXPECT_EQ(abca.Pos(CMyStr(), 5), 0);
    EXPECT_EQ(CMyStr().Pos("", 1), 0);
    EXPECT_EQ(abca.Find("a", 1), 3);
    EXPECT_EQ(abca.Find("a", 4), -1);
    EXPECT_EQ(abca.Find("a", 9), -1);
    // A needle longer than the string is never found.
    EXPECT_EQ(abca.Find("abcab"), -1);
    EXPECT_EQ(abca.ReverseFind('a'), 3);
    EXPECT_EQ(abca.ReverseFind('z'), -1);
    EXPECT_EQ(abca.FindOneOf("xc"), 2);
    EXPECT_EQ(abca.FindOneOf("xyz"), -1);
    EXPECT_EQ(abca.FindOneOf(""), -1);

    CMyStr aaa("aaa");
    // ReverseFind gives the 0-based start of the last match and RPos the 1-based one. Overlapping
    // matches count, so the last "aa" in "aaa" starts at index 1.
    EXPECT_EQ(aaa.ReverseFind("aa"), 1);
    EXPECT_EQ(aaa.RPos("aa"), 2);
    EXPECT_EQ(aaa.RPos("b"), 0);
    EXPECT_EQ(CMyStr().Find("a"), -1);
}

// Searches run over the stored length, not up to the first zero: "cd" after the zero at index 2 is
// found at 3.
TEST(CMyStrSearch, SearchesSeeTextAfterZeroBytes)
{
    CMyStr bin;
    bin.SetBinary("ab\0cd", 5);
    EXPECT_EQ(bin.Find("cd"), 3);
    EXPECT_EQ(bin.Find('d'), 4);
    EXPECT_EQ(bin.ReverseFind('a'), 0);
    EXPECT_EQ(bin.Occurs("d"), 1);
}

TEST(CMyStrSearch, OccursAndNoCase)
{
    CMyStr aaaa("aaaa");
    // Occurs counts matches that do not overlap, so "aa" fits twice in "aaaa".
    EXPECT_EQ(aaaa.Occurs("aa", 0), 2);
    EXPECT_EQ(aaaa.Occurs("aa", 2), 1);
    EXPECT_EQ(aaaa.Occurs("", 1), 0);
    EXPECT_EQ(aaaa.Occurs("b", 1), 0);

    CMyStr header("Content-Length: 5\r\nTRANSFER-Encoding: chunked");
    // The 19 bytes of "Content-Length: 5\r\n" come first, so the case-blind match begins at
    // position 20. Start 2 in the next line skips the only "Content", so that search gives 0.
    EXPECT_EQ(header.PosNoCase("transfer-encoding", 1), 20);
    EXPECT_EQ(header.PosNoCase(CMyStr("CONTENT"), 2), 0);
    EXPECT_EQ(header.PosNoCase("", 1), 0);
    EXPECT_EQ(CMyStr().PosNoCase("a", 1), 0);
    CMyStr umlaut("Gr\xC4\xD6\xDC\xDF");
    // Case folding reaches bytes from 128 on, as the match at position 3 shows.
    EXPECT_EQ(umlaut.PosNoCase("\xE4\xF6\xFC", 1), 3);
    EXPECT_STREQ(header, "Content-Length: 5\r\nTRANSFER-Encoding: chunked");
}

// IsInList gives the 1-based position of the item in a comma list and allows a space after a
// comma: "deflate, gzip" gives 10. Only the first occurrence of the text is tried, so "xgzip,
// gzip" gives 0, and so does an empty item.
TEST(CMyStrSearch, IsInList)
{
    struct Case {
        const char* item;
        const char* list;
        int pos;
    } cases[] = {
        {"gzip", "gzip", 1},
        {"gzip", "deflate, gzip", 10},
        {"gzip", "deflate,gzip,br", 9},
        {"gzip", "gzip,br", 1},
        {"gzip", "xgzip, gzip", 0},   // only the first occurrence counts
        {"gzip", "gzipx", 0},
        {"gzip", "br", 0},
        {"", "a,b", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMyStr(c.item).IsInList(CMyStr(c.list)), c.pos) << c.item << " in " << c.list;
}

TEST(CMyStrSubstring, LeftRightSubStr)
{
    CMyStr abc("abc");
    EXPECT_STREQ(abc.SubStr(2), "bc");
    EXPECT_STREQ(abc.SubStr(0), "");
    EXPECT_STREQ(abc.SubStr(4), "");
    EXPECT_STREQ(abc.SubStr(2, 5), "bc");
    EXPECT_STREQ(abc.SubStr(0, 1), "a");
    EXPECT_STREQ(abc.SubStr(5, 2), "c");
    EXPECT_STREQ(abc.SubStr(2, 0), "");
    EXPECT_STREQ(abc.SubStr(2, -1), "");
    EXPECT_STREQ(CMyStr().SubStr(1, 3), "");
    // Left and Right give "" for negative counts and the whole text for counts beyond the length;
    // the source stays "abc".
    EXPECT_STREQ(abc.Left(-1), "");
    EXPECT_STREQ(abc.Left(10), "abc");
    EXPECT_STREQ(abc.Left(2), "ab");
    EXPECT_STREQ(abc.Right(2), "bc");
    EXPECT_STREQ(abc.Right(-2), "");
    EXPECT_STREQ(abc.Right(7), "abc");
    EXPECT_STREQ(abc, "abc");
    // A substring gets a fresh block sized to its length.
    EXPECT_EQ(abc.Left(1).GetCapacity(), 1);
}

// Trim removes space, tab, CR, LF, vertical tab and form feed, but no byte from 128 on. All white
// space leaves "", and the shared empty string stays shared.
TEST(CMyStrEdit, TrimRules)
{
    CMyStr s("a \t ");
    s.TrimRight();
    EXPECT_STREQ(s, "a \t");
    s = " \t a";
    s.TrimLeft();
    EXPECT_STREQ(s, "a");
    s = "\r\n\v\f x  ";
    s.Trim();
    EXPECT_STREQ(s, "x");
    s = "\xA0y";  // bytes from 128 on are no white space
    s.TrimLeft();
    EXPECT_STREQ(s, "\xA0y");
    s = "   ";
    s.Trim();
    EXPECT_STREQ(s, "");
    CMyStr empty;
    empty.Trim();
    EXPECT_TRUE(empty.IsSharedEmpty());
}

// Each edit detaches its own copy first, so original keeps its text and count 1. The case changes
// also map some bytes above 127 and leave others alone, as the expected texts show.
TEST(CMyStrEdit, EditsLeaveSharersAlone)
{
    CMyStr original(" Gr\xFC\xDF Abc ");
    CMyStr upper(original), lower(original), reversed(original), trimmed(original);
    upper.MakeUpper();
    lower.MakeLower();
    reversed.MakeReverse();
    trimmed.Trim();
    EXPECT_STREQ(upper, " GR\xDC\xDF ABC ");
    EXPECT_STREQ(lower, " gr\xFC\xDF abc ");
    EXPECT_STREQ(reversed, " cbA \xDF\xFCrG ");
    EXPECT_STREQ(trimmed, "Gr\xFC\xDF Abc");
    EXPECT_STREQ(original, " Gr\xFC\xDF Abc ");
    EXPECT_EQ(original.GetRefCount(), 1);

    CMyStr a("a.b.c");
    CMyStr b(a);
    // ReplaceChar detaches b before changing it, so a keeps its dots.
    EXPECT_EQ(b.ReplaceChar('.', '/'), 5);
    EXPECT_STREQ(b, "a/b/c");
    EXPECT_STREQ(a, "a.b.c");
    b.SetAt(0, 'A');
    EXPECT_STREQ(b, "A/b/c");
}

// Replicate(n) lays n copies end to end and returns the new length; 0 leaves the text alone.
// PadRight appends whole copies of the pad until the target is reached or passed: "abc" to 5 with
// "xy" gives 7 characters. A shorter target or an empty pad changes nothing.
TEST(CMyStrEdit, ReplicateAndPad)
{
    CMyStr s("ab");
    EXPECT_EQ(s.Replicate(0), 0);
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(s.Replicate(3), 6);
    EXPECT_STREQ(s, "ababab");
    EXPECT_EQ(CMyStr().Replicate(5), 0);

    CMyStr p("abc");
    p.PadRight(5, "xy");
    EXPECT_STREQ(p, "abcxyxy");
    p = "abc";
    p.PadRight(2, "x");
    EXPECT_STREQ(p, "abc");
    p.PadRight(6, ".");
    EXPECT_STREQ(p, "abc...");
    p.PadRight(10, "");
    EXPECT_STREQ(p, "abc...");
}

// ExtractBetween keeps the text between the n-th open character and the next close. When it fails,
// the last argument decides the outcome: true keeps the string and false empties it. A close
// before the open does not count, and an empty pair still succeeds with "".
TEST(CMyStrEdit, ExtractBetween)
{
    CMyStr s("a[1]b[22]c");
    EXPECT_TRUE(s.ExtractBetween('[', ']', 2, false));
    EXPECT_STREQ(s, "22");
    s = "a[1]b[22]c";
    EXPECT_TRUE(s.ExtractBetween('[', ']', 1, false));
    EXPECT_STREQ(s, "1");
    s = "a[1]b";
    EXPECT_FALSE(s.ExtractBetween('[', ']', 2, true));
    EXPECT_STREQ(s, "a[1]b");
    EXPECT_FALSE(s.ExtractBetween('[', ']', 2, false));
    EXPECT_STREQ(s, "");
    s = "a]b[c";  // the close must come after the open
    EXPECT_FALSE(s.ExtractBetween('[', ']', 1, true));
    EXPECT_STREQ(s, "a]b[c");
    s = "x()y";
    EXPECT_TRUE(s.ExtractBetween('(', ')', 1, false));
    EXPECT_STREQ(s, "");
}

// Each byte is converted between the two code pages. Some bytes without a counterpart become '-'
// or '+', so only the first seven bytes come back unchanged.
TEST(CMyStrEdit, CodePages)
{
    CMyStr s("\x81\x84\x94\x8E\x99\x9A\xE1 ok \xC4\xCD\xB3\xDA");
    s.OemToAnsi();
    EXPECT_STREQ(s, "\xFC\xE4\xF6\xC4\xD6\xDC\xDF ok --\xA6+");

    CMyStr back("\xFC\xE4\xF6\xC4\xD6\xDC\xDF ok");
    back.AnsiToOem();
    EXPECT_STREQ(back, "\x81\x84\x94\x8E\x99\x9A\xE1 ok");
}

// HexToInt skips spaces, takes a sign and an optional 0x, stops at the first non-hex byte and
// clamps to the int range. ToInt reads decimals the same way and clamps 99999999999. ToIntAt(7)
// starts at the space before 512.
TEST(CMyStrNumbers, Reading)
{
    EXPECT_EQ(CMyStr("1a").HexToInt(), 26);
    EXPECT_EQ(CMyStr("0x1A").HexToInt(), 26);
    EXPECT_EQ(CMyStr("zz").HexToInt(), 0);
    EXPECT_EQ(CMyStr(" -ff").HexToInt(), -255);
    EXPECT_EQ(CMyStr("123456789ab").HexToInt(), 2147483647);
    EXPECT_EQ(CMyStr("-123456789ab").HexToInt(), -2147483647 - 1);
    EXPECT_EQ(CMyStr(" 42abc").ToInt(), 42);
    EXPECT_EQ(CMyStr("-17").ToInt(), -17);
    EXPECT_EQ(CMyStr("abc").ToInt(), 0);
    EXPECT_EQ(CMyStr("99999999999").ToInt(), 2147483647);
    EXPECT_EQ(CMyStr("Length: 512").ToIntAt(7), 512);
    EXPECT_EQ(CMyStr("x9000000000").ToInt64At(1), 9000000000LL);
    EXPECT_DOUBLE_EQ(CMyStr("2.5e3x").ToDouble(), 2500.0);
}

// Each case throws 55 and leaves s as it was: a null search text, a SetAt index outside 0 to 2,
// and an ToIntAt or ToInt64At index that is negative or at the length.
TEST(CMyStrAssert, SearchAndEditPreconditions)
{
    CMyStr s("abc");
    const char* none = nullptr;
    EXPECT_EQ(ThrownCode([&] { s.Find(none); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.Find(none, 1); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.ReverseFind(none); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.Pos(none); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.Pos(none, 2); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.SetAt(3, 'x'); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.SetAt(-1, 'x'); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.ToIntAt(3); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.ToInt64At(-1); }), 55);
    EXPECT_STREQ(s, "abc");
}
