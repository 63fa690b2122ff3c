/*
 * Checks CArray, a list with 1-based positions. Each element holds a CValue (nil, integer, float,
 * text or object), an optional name with a case-insensitive hash, and an ownership flag for
 * objects. The helper Texts reads every element's text in order. ExpectAssertion requires a CError
 * with code 55 from a guarded call. CountedFile counts destructions so the tests can see which
 * objects the array deletes. The tests cover growth in steps of 39, sizing, position guards,
 * lookup by name hash, prefix lookup, value conversions, copying, stable sorting, Split, and
 * parsing listing lines into owned CMyFile objects, ending with a randomized run of Split and
 * AddFromListing.
 */
#include "carray.h"

#include "cmyfile.h"
#include "error.h"
#include "general.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The element texts in order.
std::vector<std::string> Texts(const CArray& array)
{
    // Positions run from 1 to GetCount. The string is built from the reported length, so each text
    // is taken as stored and not cut at a zero byte.
    std::vector<std::string> result;
    for (int i = 1; i <= array.GetCount(); ++i) {
        CMyStr text;
        array.GetTextAt(i, text);
        result.push_back(std::string(text, (size_t)text.GetLength()));
    }
    return result;
}

typedef std::vector<std::string> Strings;

// Throws the assertion failure's error object (code 55).
template <typename F>
void ExpectAssertion(F action)
{
    // Passes only if the action throws a CError with code 55. Returning normally is recorded as a
    // failure.
    try {
        action();
        ADD_FAILURE() << "no assertion failure";
    } catch (const CError& error) {
        EXPECT_EQ(55, error.genCode);
    }
}

// A file object that counts its destruction.
int g_destroyed = 0;
// Each destruction increments g_destroyed, so a test can count the owned objects the array
// deletes.
class CountedFile : public CMyFile {
public:
    ~CountedFile() override { ++g_destroyed; }
};

}  // namespace

TEST(CArray, GrowsInStepsOf39)
{
    CArray array;
    EXPECT_EQ(0, array.GetCount());
    EXPECT_EQ(0, array.GetCapacity());
    // Add returns the new element's 1-based position. The first Add allocates 39 slots at once.
    EXPECT_EQ(1, array.Add("first"));
    EXPECT_EQ(39, array.GetCapacity());
    for (int i = 2; i <= 39; ++i) EXPECT_EQ(i, array.Add(i));
    EXPECT_EQ(39, array.GetCapacity());
    // The 40th element grows the capacity by another 39, to 78.
    EXPECT_EQ(40, array.Add(40));
    EXPECT_EQ(78, array.GetCapacity());
    CMyStr text;
    array.GetTextAt(1, text);
    EXPECT_STREQ("first", text);
    array.GetTextAt(40, text);
    EXPECT_STREQ("40", text);

    // The constructor rounds the capacity up to a multiple of 39: 40 gives 78, 1 to 39 give 39,
    // and zero or negative sizes allocate nothing.
    EXPECT_EQ(78, CArray(40).GetCapacity());
    EXPECT_EQ(39, CArray(39).GetCapacity());
    EXPECT_EQ(39, CArray(1).GetCapacity());
    EXPECT_EQ(0, CArray(0).GetCapacity());
    EXPECT_EQ(0, CArray(-5).GetCapacity());
}

TEST(CArray, SetSizeShrinksEmptiesAndReserves)
{
    CArray array;
    for (int i = 1; i <= 10; ++i) array.Add(i);
    // SetSize above the count only adds room. On this array the capacity becomes exactly 100,
    // while a fresh array below turns 40 into 78.
    array.SetSize(100);  // more room, same elements
    EXPECT_EQ(100, array.GetCapacity());
    EXPECT_EQ(10, array.GetCount());
    // SetSize below the count drops the elements past the new size and keeps the first ones in
    // order.
    array.SetSize(4);
    EXPECT_EQ((Strings{"1", "2", "3", "4"}), Texts(array));
    array.SetSize(8);  // never raises the count over empty slots
    EXPECT_EQ(4, array.GetCount());
    EXPECT_EQ(5, array.Add("five"));
    // Size 0 empties the array, and the next Add is position 1 again.
    array.SetSize(0);
    EXPECT_EQ(0, array.GetCount());
    EXPECT_EQ(1, array.Add("again"));

    CArray fresh;
    fresh.SetSize(40);
    EXPECT_EQ(78, fresh.GetCapacity());
    EXPECT_EQ(0, fresh.GetCount());
    ExpectAssertion([&] { fresh.SetSize(-1); });
}

TEST(CArray, PositionsAreOneBasedAndGuarded)
{
    CArray array;
    // Each position must lie between 1 and the count. Start positions of 0 fail for FindName and
    // FindText, and GetByName fails an assertion when no name matches.
    ExpectAssertion([&] { array.GetAt(1); });
    array.Add("a");
    array.Add("b");
    CMyStr text;
    ExpectAssertion([&] { array.GetTextAt(0, text); });
    ExpectAssertion([&] { array.GetTextAt(3, text); });
    ExpectAssertion([&] { array.SetAt(3, "x"); });
    ExpectAssertion([&] { array.SetNameAt(0, "x"); });
    ExpectAssertion([&] { array.GetNameAt(-1); });
    ExpectAssertion([&] { array.GetObjectAt(3); });
    ExpectAssertion([&] { array.RemoveAt(3); });
    ExpectAssertion([&] { array.FindName("a", 0); });
    ExpectAssertion([&] { array.FindText("a", 0); });
    ExpectAssertion([&] { array.GetByName("missing"); });

    array.SetAt(2, "B");
    array.GetTextAt(2, text);
    EXPECT_STREQ("B", text);
    array.Add("c");
    // RemoveAt closes the gap, so the later elements move down one position.
    array.RemoveAt(1);
    EXPECT_EQ((Strings{"B", "c"}), Texts(array));
}

TEST(CArray, NamesAreFoundByTheirCaseInsensitiveHash)
{
    CArray array;
    array.Add("v1");
    // The name is stored as given (GetNameAt returns "HOST"), and its hash is that of the
    // lower-case fold.
    array.SetNameAt(1, "HOST");
    array.Add("v2");
    array.SetNameAt(2, "b:");
    array.Add("v3");
    array.SetNameAt(3, "Host");
    EXPECT_STREQ("HOST", array.GetNameAt(1));
    EXPECT_EQ(HashStringNoCase("host"), array.GetAt(1)->GetNameHash());

    // FindName returns the first match at or after the start position (1 by default). It returns 0
    // when nothing matches or when the start is past the count, as 4 is here.
    EXPECT_EQ(1, array.FindName("host"));
    EXPECT_EQ(1, array.FindName("Host"));
    EXPECT_EQ(3, array.FindName("hOsT", 2));
    EXPECT_EQ(0, array.FindName("hostx"));
    EXPECT_EQ(0, array.FindName("host", 4));
    // "a[" and "b:" differ but hash alike: only the hash is compared.
    ASSERT_EQ(HashStringNoCase("a["), HashStringNoCase("b:"));
    // Worked: "a[" hashes to 97 * 33 + 91 = 3292 and "b:" to 98 * 33 + 58 = 3292. The lookup
    // therefore lands on element 2.
    EXPECT_EQ(2, array.FindName("a["));
    EXPECT_STREQ("v2", array.GetByName("a[")->AsText());

    CMyStr out("unchanged");
    // With no matching name, GetTextByName returns 0 and leaves the output untouched. On a match
    // it returns 1 and copies the text.
    EXPECT_EQ(0, array.GetTextByName("nothing", out));
    EXPECT_STREQ("unchanged", out);
    EXPECT_EQ(1, array.GetTextByName("host", out));
    EXPECT_STREQ("v1", out);

    // FindText ignores case, so "V3" finds "v3". Starting at 2 skips "v1".
    EXPECT_EQ(3, array.FindText("V3"));
    EXPECT_EQ(0, array.FindText("v1", 2));
}

TEST(CArray, FindNamePrefixWantsTheKeyToBeginWithTheName)
{
    CArray array;
    CMyStr out("none");
    const char* names[] = {"ABCD", "ab", "AB", "A"};
    // Each element's name is set at the position Add returned. Its text is the name followed by
    // "-value".
    for (const char* name : names) array.SetNameAt(array.Add(CMyStr(name) + "-value"), name);
    // The key must begin with the element's name, with case counted: "ABCD" is longer than the key
    // and "ab" differs in case.
    EXPECT_EQ(3, array.FindNamePrefix("ABC", out));  // not ABCD, not ab; AB before A
    EXPECT_STREQ("AB-value", out);
    EXPECT_EQ(4, array.FindNamePrefix("AX", out));
    out = "none";
    // With no match, the result is 0 and the output keeps its old text.
    EXPECT_EQ(0, array.FindNamePrefix("xyz", out));
    EXPECT_STREQ("none", out);
    // An empty name is a prefix of every key, so it matches "xyz".
    array.SetNameAt(array.Add("any"), "");
    EXPECT_EQ(5, array.FindNamePrefix("xyz", out));
    EXPECT_STREQ("any", out);
}

TEST(CValue, TextAndIntegerForms)
{
    CArray array;
    // Every object element reads as "OBJECT", even a null one, and a nil value reads as "NIL".
    array.Add(42);
    array.Add(CValue());
    array.AddObject(&array);
    array.AddObject(nullptr);
    array.Add("17 apples");
    array.Add("");
    EXPECT_EQ((Strings{"42", "NIL", "OBJECT", "OBJECT", "17 apples", ""}), Texts(array));
    // Join puts ", " between texts, so an empty last text leaves the separator at the end.
    EXPECT_EQ("42, NIL, OBJECT, OBJECT, 17 apples, ", std::string(array.Join()));
    EXPECT_EQ(&array, array.GetObjectAt(3));
    // AsInt reads the leading number of a text, so "17 apples" gives 17.
    EXPECT_EQ(17, array.GetAt(5)->GetValue().AsInt());

    CValue value;
    EXPECT_EQ(CValue::TYPE_NIL, value.GetType());
    EXPECT_TRUE(value.IsEmpty());
    // Nil and the integer 0 both count as empty, and 7 does not.
    value.SetInt(0);
    EXPECT_TRUE(value.IsEmpty());
    value.SetInt(7);
    EXPECT_FALSE(value.IsEmpty());
    // GetSize is 4 for an integer, the length for a text and 0 for a null object.
    EXPECT_EQ(4, value.GetSize());
    EXPECT_STREQ("7", value.AsText());
    value.SetText("12");  // the old integer's caches do not survive
    EXPECT_EQ(12, value.AsInt());
    EXPECT_EQ(2, value.GetSize());
    value.SetInt(5);
    EXPECT_STREQ("5", value.AsText());
    value.SetObject(nullptr);
    EXPECT_EQ(0, value.GetSize());
    EXPECT_TRUE(value.IsEmpty());
    value.SetText(CMyStr("abc"));
    EXPECT_EQ(3, value.GetSize());
    // Reset changes only the type to nil. The cached text "abc" is still returned by AsText.
    value.Reset();
    EXPECT_EQ(CValue::TYPE_NIL, value.GetType());
    EXPECT_STREQ("abc", value.AsText());  // the text stays

    CValue number;
    // The fields are set directly. AsText shows two decimals rounded (-2.756 gives "-2.76"), while
    // AsInt drops the fraction toward zero (-2).
    number.type = CValue::TYPE_FLOAT;
    number.floatValue = -2.756;
    EXPECT_STREQ("-2.76", number.AsText());
    EXPECT_EQ(-2, number.AsInt());
    number.intValue = 0;
    // A float beyond the int range gives 2147483647, and so does a text number too large for an
    // int.
    number.floatValue = 1e300;
    EXPECT_EQ(2147483647, number.AsInt());
    CValue huge;
    huge.SetText("99999999999");
    EXPECT_EQ(2147483647, huge.AsInt());
}

TEST(CArray, ValuesAreCopied)
{
    CValue value;
    value.SetText("one");
    CArray array;
    // Add and SetAt copy the value, so changing the local value afterwards does not reach the
    // element.
    array.Add(value);
    array.SetAt(1, value);
    value.SetText("two");
    CMyStr text;
    array.GetTextAt(1, text);
    EXPECT_STREQ("one", text);
    // An element is set from its own value and then from its own text. Both must keep "one", so
    // SetAt copes with a source inside the element it replaces.
    array.SetAt(1, array.GetAt(1)->GetValue());
    array.SetAt(1, array.GetAt(1)->AsText());
    array.GetTextAt(1, text);
    EXPECT_STREQ("one", text);
}

TEST(CArray, SortOrdersByTextAndNamesTravel)
{
    CArray array;
    const char* texts[] = {"pear", "Apple", "banana", "apple", "Cherry"};
    for (const char* text : texts) array.SetNameAt(array.Add(text), CMyStr("n-") + text);

    // The first argument chooses a case-sensitive order and the second a descending one. Equal
    // texts keep their order in both directions (Apple stays before apple even when descending),
    // and names move with their elements.
    array.Sort(0, 0);
    // Without regard to case; equal texts keep their order.
    EXPECT_EQ((Strings{"Apple", "apple", "banana", "Cherry", "pear"}), Texts(array));
    EXPECT_STREQ("n-banana", array.GetNameAt(3));
    array.Sort(1, 0);
    EXPECT_EQ((Strings{"Apple", "Cherry", "apple", "banana", "pear"}), Texts(array));
    array.Sort(0, 1);
    EXPECT_EQ((Strings{"pear", "Cherry", "banana", "Apple", "apple"}), Texts(array));
    EXPECT_STREQ("n-Cherry", array.GetNameAt(2));
    array.Sort(1, 1);
    EXPECT_EQ((Strings{"pear", "banana", "apple", "Cherry", "Apple"}), Texts(array));

    CArray numbers;
    numbers.Add(10);
    numbers.Add(9);
    // Integers are ordered by their text, so "10" comes before "9".
    numbers.Sort(1, 0);  // by text
    EXPECT_EQ((Strings{"10", "9"}), Texts(numbers));
}

TEST(CArray, Split)
{
    struct Case {
        const char* text;
        const char* separator;
        int sort;
        Strings expected;
    };
    const Case cases[] = {
        {"b, a, c", ", ", 1, {"a", "b", "c"}},
        {"b, a, c", ", ", 0, {"b", "a", "c"}},
        {"a,,b", nullptr, 0, {"a", "", "b"}},
        {"a,b,", nullptr, 0, {"a", "b"}},
        {",a", nullptr, 0, {"", "a"}},
        // Trimmed: white space on the left, blanks only on the right.
        {"  x\t ,\ty  ", ",", 0, {"x\t", "y"}},
        {" \t ", nullptr, 0, {}},
        {"", nullptr, 0, {}},
        {"one", nullptr, 0, {"one"}},
        // The search goes on after the separator's first character.
        {"a;;b", ";;", 0, {"a", ";b"}},
        {"a;;;;b", ";;", 0, {"a", "", "", ";b"}},
        {"x,y", "", 0, {"x", "y"}},
        {"C|b|a", "|", 1, {"a", "b", "C"}},
    };
    // Each case starts with "old" in the array to show that Split replaces the contents. A null or
    // empty separator acts as ",". A trailing empty piece is dropped, while leading and inner
    // empty pieces stay.
    for (const Case& c : cases) {
        CArray array;
        array.Add("old");
        // Worked for "a;;;;b" with ";;": a match at 1 gives "a". The search then resumes at 2 and
        // matches again, giving "", then at 3, giving "". The rest ";b" has no full separator and
        // becomes the last piece.
        array.Split(c.text, c.sort, c.separator);
        EXPECT_EQ(c.expected, Texts(array)) << c.text;
    }
    CArray array;
    // A null text leaves the array empty.
    array.Split(nullptr, 1, nullptr);
    EXPECT_EQ(0, array.GetCount());
}

TEST(CArray, AddFromListingReadsUnixListingLines)
{
    // The process's date format index is fixed at 4 before any listing dates are parsed.
    SetDateFormat(4);
    CArray array;
    array.Add("before");
    CMyStr listing(
        "-rw-r--r--   1 owner  staff     1234 Mar  5  2004 notes.txt\r\n"
        "drwxr-x---  2 root wheel 4096 Dec 31 12:34 folder\r\n"
        "-rwx------ 1 a b 7 Xyz 9 2010 nine\r\n"
        "\r\n"
        "-rw-r--r-- 1 late line 1 Jan 1 2001 ignored\r\n");
    // The result is the new count: "before" plus three parsed lines. The empty line ends the
    // reading, so the line after it is never added.
    EXPECT_EQ(4, array.AddFromListing(listing));

    CMyFile* file = static_cast<CMyFile*>(array.GetObjectAt(2));
    EXPECT_EQ(1, array.GetAt(2)->GetOwned());
    // The permission letters become octal digits written as a decimal number: rw-r--r-- gives 644.
    // A line with a year and no time gives midnight.
    EXPECT_EQ(644u, file->GetMode());
    EXPECT_STREQ("owner", file->GetOwner());
    EXPECT_STREQ("staff", file->GetGroup());
    EXPECT_EQ(1234, file->GetSize());
    EXPECT_STREQ("notes.txt", file->GetPath());
    EXPECT_STREQ("2004-03-05 00:00:00", file->GetTime().FormatIsoDateTime());

    file = static_cast<CMyFile*>(array.GetObjectAt(3));
    // The directory flag adds the leading 40 to the permission digits, here 750. A time field in
    // place of the year is accepted.
    EXPECT_EQ(40750u, file->GetMode());
    EXPECT_STREQ("folder", file->GetPath());
    EXPECT_STREQ("root", file->GetOwner());
    EXPECT_EQ(12, file->GetTime().GetLocalTm()->tm_mon + 1);

    // Nine words: the ninth is the name too; an unknown month counts as 1.
    file = static_cast<CMyFile*>(array.GetObjectAt(4));
    EXPECT_STREQ("nine", file->GetPath());
    EXPECT_STREQ("2010-01-09 00:00:00", file->GetTime().FormatIsoDateTime());

    // A last line without CR LF is not read.
    EXPECT_EQ(4, array.AddFromListing(CMyStr("-rw-r--r-- 1 a b 1 Jan 1 2001 x")));
}

TEST(CArray, OwnedFilesAreDestroyedWithTheirElements)
{
    // The counter is global, so it is cleared before counting.
    g_destroyed = 0;
    {
        CArray array;
        array.AddObject(new CountedFile(), 1);
        array.AddObject(new CountedFile(), 1);
        CountedFile notOwned;
        array.AddObject(&notOwned, 0);
        // Emptying the array deletes the two owned files but not notOwned, which stays alive until
        // the block ends.
        array.SetSize(0);
        EXPECT_EQ(2, g_destroyed);

        array.AddObject(new CountedFile(), 1);
        array.SetObjectAt(1, new CountedFile(), 1);  // replaces the owned one
        EXPECT_EQ(3, g_destroyed);
        array.AddObject(new CountedFile(), 1);
        // Replacing an owned object with text deletes that object.
        array.SetAt(2, "text now");
        EXPECT_EQ(4, g_destroyed);
        array.AddObject(new CountedFile(), 1);
        // Removing an element deletes its owned object.
        array.RemoveAt(3);
        EXPECT_EQ(5, g_destroyed);
    }
    EXPECT_EQ(7, g_destroyed);  // the array's last owned one and notOwned
}

// Arbitrary input: no crash, no leak, sane counts.
TEST(CArray, SplitAndListingSurviveArbitraryInput)
{
    // A fixed seed with a linear congruential step makes every run use the same inputs. Each draw
    // yields 15 bits.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // The characters mix separators, line ends, permission letters, month letters, digits and high
    // bytes. About one byte in eight is drawn from all 256 values instead.
    const char alphabet[] = " ,;\t\r\n\\-rwxdJanDec0123456789:\x80\xff";
    for (int round = 0; round < 400; ++round) {
        std::string text;
        int length = (int)(next() % 300);
        for (int i = 0; i < length; ++i) {
            text += next() % 8 == 0 ? (char)(next() & 0xFF)
                                    : alphabet[next() % (sizeof alphabet - 1)];
        }
        // The separator is one to three copies of one of the first four alphabet characters:
        // space, comma, semicolon or tab.
        std::string separator(1 + next() % 3, alphabet[next() % 4]);
        CArray array;
        array.Split(text.c_str(), (int)(next() & 1), separator.c_str());
        // Split cannot make more pieces than bytes plus one.
        EXPECT_LE(array.GetCount(), (int)text.size() + 1);

        CMyStr listing;
        // SetBinary keeps any zero bytes, so the listing sees the whole generated text.
        listing.SetBinary(text.data(), (int)text.size());
        CArray files;
        int count = files.AddFromListing(listing);
        // Each line read needs its own CR LF, so the count stays at or below half the byte count
        // plus one.
        EXPECT_LE(count, (int)text.size() / 2 + 1);
    }
}
