// Counted string: replace-all, HTML cleaning, encodings, scrambling, file
// load and save, MIME attachment blocks.
#include "cmystr.h"
#include "error.h"
#include "general.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies exactly GetLength() bytes, so zero bytes inside the string and any bytes after them stay
// in the result, where a zero-terminated read would stop at the first zero.
std::string Bytes(const CMyStr& s)
{
    return std::string((const char*)s, (size_t)s.GetLength());
}

// Uses SetBinary with an explicit length so that texts holding zero bytes, such as the one from
// AllBytes, reach the string whole.
CMyStr FromBytes(const std::string& bytes)
{
    CMyStr s;
    s.SetBinary(bytes.data(), (int)bytes.size());
    return s;
}

// Reads in 4096-byte pieces until fread returns 0; a file that cannot be opened gives an empty
// result, the same as an empty file.
std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    fclose(f);
    return bytes;
}

// A failed ASSERT_NE here ends only this helper and not the calling test.
void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Every byte value once, then again in reverse.
std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += (char)i;
    for (int i = 255; i >= 0; --i) bytes += (char)i;
    return bytes;
}

}  // namespace

// StrTran returns a new string and leaves the receiver as it was, so every check starts again from
// "banana"; the last check of the group confirms this.
TEST(CMyStrStrTran, ReplaceAll)
{
    CMyStr banana("banana");
    EXPECT_STREQ(banana.StrTran("a", "xy"), "bxynxynxy");
    // The third argument caps the number of replacements: only the first two "a" become "xy" and
    // the last one stays.
    EXPECT_STREQ(banana.StrTran("a", "xy", 2), "bxynxyna");
    // Matches do not overlap: after "ana" at offset 1 the scan goes on at offset 4, where only
    // "na" is left, so the result is "b" + "na".
    EXPECT_STREQ(banana.StrTran("ana", ""), "bna");
    EXPECT_STREQ(banana.StrTran("ana", nullptr), "bna");
    EXPECT_STREQ(banana.StrTran("zz", "y"), "banana");
    // An empty search text, or one longer than the string, returns the text unchanged.
    EXPECT_STREQ(banana.StrTran("bananas", "y"), "banana");
    EXPECT_STREQ(banana.StrTran("", "y"), "banana");
    EXPECT_STREQ(banana.StrTran("banana", ""), "");
    EXPECT_STREQ(banana.StrTran(CMyStr("n"), CMyStr("NN")), "baNNaNNa");
    EXPECT_STREQ(banana, "banana");

    CMyStr url("http://host/update?ip=-NEWIP-&x=-NEWIP-");
    // Every occurrence of the placeholder is replaced, and an empty replacement simply deletes the
    // match.
    EXPECT_STREQ(url.StrTran("-NEWIP-", "10.0.0.1"), "http://host/update?ip=10.0.0.1&x=10.0.0.1");
    EXPECT_STREQ(url.StrTran("http://", ""), "host/update?ip=-NEWIP-&x=-NEWIP-");

    // The result is a zero-terminated text.
    CMyStr bin = FromBytes(std::string("a\0b-a", 5));
    // Only the bytes before the first zero take part: "a" becomes "c", and the "b-a" after the
    // zero is not in the result.
    EXPECT_STREQ(bin.StrTran("a", "c"), "c");
}

// Each of the 100000 bytes grows to three, giving 300000 bytes. Capacity equal to length shows the
// buffer is sized to the exact result. Replacing back restores the original length.
TEST(CMyStrStrTran, LargeResultIsExact)
{
    std::string source(100000, 'a');
    CMyStr s(source.c_str());
    CMyStr grown = s.StrTran("a", "xyz");
    EXPECT_EQ(grown.GetLength(), 300000);
    EXPECT_EQ(grown.GetCapacity(), 300000);
    EXPECT_EQ(grown.Occurs("xyz"), 100000);
    EXPECT_EQ(grown.StrTran("xyz", "a").GetLength(), 100000);
}

TEST(CMyStrHtml, StripTags)
{
    CMyStr s("a<b>c</b>d");
    s.StripTags();
    EXPECT_STREQ(s, "acd");

    // An unfinished tag at the end of one text goes on in the next one,
    // up to its '>'; a text without tags stays whole.
    CMyStr cut("x<y");
    // "<y" leaves the tag state open, so the next call drops "z" and resumes after the '>'.
    cut.StripTags();
    EXPECT_STREQ(cut, "x");
    CMyStr next("z>w");
    next.StripTags();
    EXPECT_STREQ(next, "w");
    CMyStr plain("1.2.3.4");
    plain.StripTags();
    EXPECT_STREQ(plain, "1.2.3.4");

    // Until the state is reset, a text inside an open tag is dropped whole.
    CMyStr open("a<b");
    // The tag state is kept at class level, as the static ResetTagState shows, so this unfinished
    // tag makes the next, unrelated string count as tag content.
    open.StripTags();
    CMyStr lost("1.2.3.4");
    lost.StripTags();
    EXPECT_STREQ(lost, "");
    // Without this reset, every later StripTags call in the process would start inside a tag.
    CMyStr::ResetTagState();
    CMyStr kept("1.2.3.4");
    kept.StripTags();
    EXPECT_STREQ(kept, "1.2.3.4");

    CMyStr page("<html><body>Current IP Address: 10.1.2.3</body></html>");
    // Stripping page must leave the copy made before it unchanged.
    CMyStr shared(page);
    page.StripTags();
    EXPECT_STREQ(page, "Current IP Address: 10.1.2.3");
    EXPECT_STREQ(shared, "<html><body>Current IP Address: 10.1.2.3</body></html>");
}

TEST(CMyStrHtml, CleanHtmlText)
{
    // The table shows that &nbsp;, &gt; and &quot; are removed while &lt; and &amp; stay. A
    // numeric entity goes only when a ';' follows it, and runs of blanks and line breaks shrink to
    // one blank while a tab is dropped. "&n&gt;bsp;" shows that a named entity formed by a cut is
    // not removed again.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&nbsp;b", "ab"},
        {"a&gt;b", "ab"},
        {"a  \r\n  b", "a b"},
        {"x&#169;y", "xy"},
        {"x&#169y", "x&#169y"},
        {"a&quot;b\tc", "abc"},
        {"a     b", "a b"},
        {"&lt;&amp;", "&lt;&amp;"},
        {"a &#1; b", "a  b"},           // blanks joined by the cut stay
        {"&&#1;#2;x", "x"},             // the cut forms a new "&#"
        {"a&#1;b&#2c", "ab&#2c"},       // no ';' left: the rest stays
        {"&n&gt;bsp;", "&nbsp;"},
        {"&#;&#", "&#"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CMyStr s(c.in);
        s.CleanHtmlText();
        EXPECT_STREQ(s, c.out) << "input: " << c.in;
    }
}

// Each of the 50000 "&#1;x" loses its entity and keeps its "x", and the final "&#" has no ';', so
// 50000 + 2 = 50002 bytes remain, ending in "x&#".
TEST(CMyStrHtml, CleanLargePageInLinearTime)
{
    std::string page;
    for (int i = 0; i < 50000; ++i) page += "&#1;x";
    page += "&#";
    CMyStr s(page.c_str());
    s.CleanHtmlText();
    EXPECT_EQ(s.GetLength(), 50002);
    EXPECT_EQ(s.Right(3), "x&#");
}

// Every output line ends in CRLF, the last one too, and empty input gives empty output.
TEST(CMyStrBase64, Encode)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc", "YWJj\r\n"},
        {"a", "YQ==\r\n"},
        {"ab", "YWI=\r\n"},
        {"user:pass", "dXNlcjpwYXNz\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CMyStr s(c.in);
        s.Base64Encode();
        EXPECT_EQ(Bytes(s), c.out) << c.in;
    }

    // 54 bytes are 18 groups of three, which make 72 characters and fill one line exactly: 72 +
    // CRLF = 74, with the first CRLF at offset 72.
    CMyStr line(std::string(54, 'x').c_str());
    line.Base64Encode();
    EXPECT_EQ(line.GetLength(), 74);
    EXPECT_EQ(line.Find("\r\n"), 72);

    // 55 bytes: 54 fill the first line and the last byte becomes "eA==" on a second line, so
    // 72+2+4+2 = 80; from offset 68 the check sees the end "eHh4" of line one.
    CMyStr two(std::string(55, 'x').c_str());
    two.Base64Encode();
    EXPECT_EQ(two.GetLength(), 72 + 2 + 4 + 2);
    EXPECT_EQ(Bytes(two).substr(68), "eHh4\r\neA==\r\n");

    CMyStr bin = FromBytes(std::string("\0\xff\x10", 3));
    bin.Base64Encode();
    EXPECT_EQ(Bytes(bin), "AP8Q\r\n");

    // 512 bytes need 171 groups, which is 684 characters; these break into nine full lines of 72
    // and one of 36, so ten CRLFs give 704, and the capacity is exactly that.
    CMyStr all = FromBytes(AllBytes());
    all.Base64Encode();
    EXPECT_EQ(all.GetLength(), 684 + 2 * 10);
    EXPECT_EQ(all.GetCapacity(), all.GetLength());
}

// '=' becomes "=3D"; tab, CR, LF, blank, '%', '&' and '\'' stay; the listed punctuation, 0x7F and
// high bytes become '=' plus two upper-case hex digits.
TEST(CMyStrEncode, QuotedPrintable)
{
    CMyStr s("a=b\tc!\"#$%&'~@[\\]^`{|}\x7f\xe4\r\n z");
    s.QuotedPrintableEncode();
    EXPECT_EQ(Bytes(s),
              "a=3Db\tc=21=22=23=24%&'=7E=40=5B=5C=5D=5E=60=7B=7C=7D=7F=E4\r\n z");
    // A zero byte is encoded like any other byte and does not end the text.
    CMyStr zero = FromBytes(std::string("\0\x01", 2));
    zero.QuotedPrintableEncode();
    EXPECT_EQ(Bytes(zero), "=00=01");
}

TEST(CMyStrEncode, Url)
{
    // A blank becomes '+' and '%' becomes "%25", while '&' stays; control and high bytes get '%'
    // plus upper-case hex.
    CMyStr s("a b&c%");
    s.UrlEncode();
    EXPECT_STREQ(s, "a+b&c%25");
    CMyStr lf("\n");
    lf.UrlEncode();
    EXPECT_STREQ(lf, "%0A");
    CMyStr umlaut("\xE4");
    umlaut.UrlEncode();
    EXPECT_STREQ(umlaut, "%E4");
    CMyStr kept("!$&'()*+,-./:;=?@_09azAZ");
    kept.UrlEncode();
    EXPECT_STREQ(kept, "!$&'()*+,-./:;=?@_09azAZ");
    CMyStr other("\"#<>[]{}~^`|\\");
    other.UrlEncode();
    EXPECT_STREQ(other, "%22%23%3C%3E%5B%5D%7B%7D%7E%5E%60%7C%5C");

    // "%4" lacks its second digit, so it stays as written, while '+' turns into a blank.
    CMyStr d("%41+%4");
    d.UrlDecode();
    EXPECT_STREQ(d, "A %4");
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%2", "%zz%2"},
        {"%e4%C4", "\xE4\xC4"},
        {"a%00b", std::string("a\0b", 3)},
        {"%%41", "%A"},
        {"++", "  "},
    };
    // An incomplete or non-hex escape is copied as it is and the scan goes on with the next byte,
    // which is why "%%41" gives "%A"; lower-case hex digits are accepted, and "%00" yields a real
    // zero byte.
    for (const Case& c : cases) {
        CMyStr s2(c.in);
        s2.UrlDecode();
        EXPECT_EQ(Bytes(s2), c.out) << c.in;
    }

    // Every byte but '+' (which is kept, and read back as a blank) survives.
    std::string bytes = AllBytes();
    // '+' is taken out because encoding keeps it and decoding reads it back as a blank.
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '+'), bytes.end());
    CMyStr round = FromBytes(bytes);
    round.UrlEncode();
    round.UrlDecode();
    EXPECT_EQ(Bytes(round), bytes);
}

TEST(CMyStrEncode, Hex)
{
    CMyStr s = FromBytes(std::string("\0\x1f\xab", 3));
    // Each byte becomes two upper-case hex digits, zero bytes included, and HexDecode turns them
    // back into the same three bytes.
    s.HexEncode();
    EXPECT_STREQ(s, "001FAB");
    s.HexDecode();
    EXPECT_EQ(Bytes(s), std::string("\0\x1f\xab", 3));

    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"4a", "\x40"},   // a lower-case digit counts 0
        {"414", "A"},     // a trailing odd character is ignored
        {"G1", "\x01"},
        {"4", ""},
        {"", ""},
    };
    // A lone digit has no partner, so "4" decodes to an empty string.
    for (const Case& c : cases) {
        CMyStr d(c.in);
        d.HexDecode();
        EXPECT_EQ(Bytes(d), c.out) << c.in;
    }
    // Encoding an empty string keeps it as the shared empty value.
    CMyStr empty;
    empty.HexEncode();
    EXPECT_TRUE(empty.IsSharedEmpty());
}

TEST(CMyStrScramble, XorWithKeyIsItsOwnInverse)
{
    // Applying the same key twice gives back all 512 bytes, so the XOR stream is fixed by the key,
    // and the length never changes.
    CMyStr s = FromBytes(AllBytes());
    s.XorWithKey("some key");
    EXPECT_NE(Bytes(s), AllBytes());
    EXPECT_EQ(s.GetLength(), 512);
    s.XorWithKey("some key");
    EXPECT_EQ(Bytes(s), AllBytes());

    // The stream depends on the key.
    CMyStr a("plain text"), b("plain text");
    a.XorWithKey("key1");
    b.XorWithKey("key2");
    EXPECT_NE(Bytes(a), Bytes(b));

    // The empty text, a one-byte text and a text scrambled with a one-character key all come back
    // unchanged.
    for (const char* text : {"", "x"}) {
        CMyStr t(text);
        t.XorWithKey("key");
        EXPECT_STREQ(t, text);
    }
    CMyStr shortKey("text");
    shortKey.XorWithKey("k");
    EXPECT_STREQ(shortKey, "text");
}

TEST(CMyStrScramble, KnownValues)
{
    // Worked out with a separate model of the key stream.
    CMyStr zeros = FromBytes(std::string(8, '\0'));
    // XOR with zero bytes yields the key stream itself, so the hex result pins the first eight
    // stream bytes for "some key".
    zeros.XorWithKey("some key");
    zeros.HexEncode();
    EXPECT_STREQ(zeros, "98655F0A69EA00DA");

    CMyStr abc("abc");
    abc.Scramble();
    EXPECT_STREQ(abc, ":-)114B0E");
    CMyStr password("my secret password");
    password.Scramble();
    EXPECT_STREQ(password, ":-)1D504D8833B50C360759710C2BE41852C80B");
    password.Unscramble();
    EXPECT_STREQ(password, "my secret password");
}

TEST(CMyStrScramble, ScrambleAndUnscramble)
{
    // A text shorter than three bytes, or one that already starts with ":-)", is left as it is, so
    // scrambling twice does not wrap a text twice.
    CMyStr shortText("ab");
    shortText.Scramble();
    EXPECT_STREQ(shortText, "ab");
    CMyStr marked(":-)414243");
    marked.Scramble();
    EXPECT_STREQ(marked, ":-)414243");

    // Each byte becomes two upper-case hex digits after the three-character mark, e.g. "abc" gives
    // 3 + 6 = 9 characters, so no lower-case letter can appear.
    for (const char* text : {"abc", "my secret password", "\xE4\xF6\xFC longer text with blanks"}) {
        CMyStr s(text);
        s.Scramble();
        EXPECT_EQ(s.Left(3), ":-)");
        EXPECT_EQ(s.GetLength(), 3 + 2 * (int)strlen(text));
        EXPECT_EQ(s.FindOneOf("abcdefghijklmnopqrstuvwxyz"), -1);
        s.Unscramble();
        EXPECT_STREQ(s, text);
    }

    // A text without the mark is not touched by Unscramble.
    CMyStr plain("not scrambled");
    plain.Unscramble();
    EXPECT_STREQ(plain, "not scrambled");
    // After the mark come three characters; the one full pair decodes to one byte and the odd last
    // character is dropped.
    CMyStr odd(":-)zz1");  // arbitrary bytes decode safely
    odd.Unscramble();
    EXPECT_EQ(odd.GetLength(), 1);
}

TEST(CMyStrFile, SaveAndLoadWholeFile)
{
    std::string dir = testpaths::ScratchDir("cmystr_file");
    std::string path = dir + "/data.bin";
    CMyStr data = FromBytes(AllBytes() + "\r\nline\n");
    // SaveToFile returns the number of bytes written, and the file holds exactly the string's
    // bytes, with zero bytes, CR and LF included.
    EXPECT_EQ(data.SaveToFile(path.c_str()), data.GetLength());
    EXPECT_EQ(ReadFileBytes(path), Bytes(data));

    CMyStr loaded("old text");
    // Loading with false replaces "old text" entirely, and the buffer is sized exactly to the
    // file.
    EXPECT_EQ(loaded.LoadFromFile(path.c_str(), false), data.GetLength());
    EXPECT_EQ(Bytes(loaded), Bytes(data));
    EXPECT_EQ(loaded.GetCapacity(), loaded.GetLength());

    // Saving again empties the file first.
    CMyStr shorter("abc");
    EXPECT_EQ(shorter.SaveToFile(CMyStr(path.c_str())), 3);
    EXPECT_EQ(ReadFileBytes(path), "abc");
}

TEST(CMyStrFile, SaveToStandardOutput)
{
    CMyStr text = FromBytes(std::string("ab\0c\xff", 5));
    testing::internal::CaptureStdout();
    // The name "stdout" sends the bytes to standard output instead of a file; the zero byte and
    // 0xFF arrive intact and 5 is returned.
    int written = text.SaveToFile("stdout");
    std::string captured = testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, 5);
    EXPECT_EQ(captured, Bytes(text));
}

TEST(CMyStrFile, MissingAndEmptyFiles)
{
    std::string dir = testpaths::ScratchDir("cmystr_missing");
    CMyStr s("keep?");
    // A missing file returns 0 and empties the string in both modes, and an empty file does the
    // same.
    EXPECT_EQ(s.LoadFromFile((dir + "/missing.txt").c_str(), false), 0);
    EXPECT_STREQ(s, "");
    s = "x";
    EXPECT_EQ(s.LoadFromFile((dir + "/missing.txt").c_str(), true), 0);
    EXPECT_STREQ(s, "");

    std::string empty = dir + "/empty.txt";
    WriteFileBytes(empty, "");
    s = "x";
    EXPECT_EQ(s.LoadFromFile(empty.c_str(), false), 0);
    EXPECT_STREQ(s, "");

    // A file that cannot be created leaves the file system alone.
    CMyStr text("abc");
    EXPECT_EQ(text.SaveToFile((dir + "/no/such/folder/x.txt").c_str()), 0);
    EXPECT_STREQ(text, "abc");
}

TEST(CMyStrFile, LineModeSkipsComments)
{
    std::string dir = testpaths::ScratchDir("cmystr_lines");
    std::string path = dir + "/lines.txt";
    std::string longLine(5000, 'y');
    WriteFileBytes(path, "# comment\nfirst\n\nsecond\n#x\nlast" + std::string("\n") + longLine + "\n");
    CMyStr s;
    // With true, lines starting with '#' are dropped while empty lines and the 5000-byte line come
    // through whole, each ending in '\n'; the return value counts the bytes kept.
    int got = s.LoadFromFile(path.c_str(), true);
    std::string expected = "first\n\nsecond\nlast\n" + longLine + "\n";
    EXPECT_EQ(Bytes(s), expected);
    EXPECT_EQ(got, (int)expected.size());
}

TEST(CMyStrFile, MimeAttachment)
{
    std::string dir = testpaths::ScratchDir("cmystr_mime");
    std::string path = dir + "/report.txt";
    WriteFileBytes(path, "abc");
    CMyStr block;
    // The block is three header lines naming the file, a blank line and the base64 body; the
    // return value is its full length, and the type follows the file name's extension.
    int length = block.LoadAsMimeAttachment(path.c_str());
    std::string typeLine = "Content-Type: text/plain; name=\"report.txt\"\r\n";
    std::string expected = typeLine +
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=\"report.txt\"\r\n"
                           "\r\n"
                           "YWJj\r\n";
    EXPECT_EQ(Bytes(block), expected);
    EXPECT_EQ(length, (int)expected.size());

    std::string archive = dir + "/a.tar.gz";
    WriteFileBytes(archive, std::string(60, '\0'));
    // 60 zero bytes become 80 'A' characters, split 72 + 8, so the block ends with four A, CRLF,
    // eight A, CRLF. The three header lines and the blank line give four CRLFs, the body two.
    EXPECT_GT(block.LoadAsMimeAttachment(archive.c_str()), 0);
    EXPECT_EQ(block.Find("Content-Type: application/x-gzip; name=\"a.tar.gz\"\r\n"),
              0);
    EXPECT_EQ(Bytes(block.Right(16)), "AAAA\r\nAAAAAAAA\r\n");
    EXPECT_EQ(block.Occurs("\r\n"), 4 + 2);

    CMyStr missing("x");
    // A missing file returns 0 and leaves the string empty.
    EXPECT_EQ(missing.LoadAsMimeAttachment((dir + "/missing.bin").c_str()), 0);
    EXPECT_STREQ(missing, "");
}

TEST(CMyStrDecoders, ArbitraryBytesStayInBounds)
{
    // Pseudo-random texts rich in the characters the decoders look at; any
    // read or write out of bounds shows under the address sanitizer.
    const char alphabet[] = "%+&#;<>=:-)0123456789ABCDEFabcdef \r\n\t\0\x80\xff";
    // A fixed seed with this step makes every run see the same 2000 texts.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // Lengths run from 0 to 39.
        int length = (int)(next() % 40);
        // "sizeof alphabet - 1" leaves out the literal's terminating zero, but the "\0" written
        // inside it stays one of the choices.
        for (int i = 0; i < length; ++i) bytes += alphabet[next() % (sizeof alphabet - 1)];
        // Every third text starts with the mark so that Unscramble's decoding path is reached.
        if (round % 3 == 0) bytes = ":-)" + bytes;

        CMyStr a = FromBytes(bytes);
        a.UrlDecode();
        // Decoding never makes a text longer; the extra 3 allows for the mark added in front.
        EXPECT_LE(a.GetLength(), length + 3);
        CMyStr b = FromBytes(bytes);
        b.HexDecode();
        // HexDecode gives one byte for every two input bytes whatever they hold, dropping an odd
        // last byte.
        EXPECT_EQ(b.GetLength(), (int)bytes.size() / 2);
        CMyStr c = FromBytes(bytes);
        c.Unscramble();
        CMyStr d = FromBytes(bytes);
        d.StripTags();
        d.CleanHtmlText();
        CMyStr e = FromBytes(bytes);
        e.Scramble();
        e.Unscramble();
        // The round trip is checked only for texts that Scramble changes: at least three bytes
        // long and not already marked.
        if (bytes.size() >= 3 && bytes.compare(0, 3, ":-)") != 0) {
            EXPECT_EQ(Bytes(e), bytes);
        }
        CMyStr f = FromBytes(bytes);
        f.QuotedPrintableEncode();
        f.UrlEncode();
        f.Base64Encode();
        f.HexEncode();
        f.HexDecode();
    }
}
