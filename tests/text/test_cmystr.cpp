// Counted string: block model, copy-on-write, locking, concatenation,
// buffer access and formatting.
#include "cmystr.h"
#include "cmystr_block.h"
#include "error.h"
#include "thrown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lets a test call cmystr_block::EstimateFormat with inline arguments by packing them into a
// va_list. The result is the character count the format is estimated to need.
int64_t Estimate(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool overlaps = false;
    int64_t estimate = cmystr_block::EstimateFormat(format, args, nullptr, nullptr, &overlaps);
    va_end(args);
    return estimate;
}

// Caps block allocation for one scope. The constructor sets the test limit and the destructor
// passes -1, so the cap ends with the enclosing scope even when a check fails.
struct AllocationLimit
{
    explicit AllocationLimit(int64_t limit) { cmystr_block::SetAllocationLimitForTests(limit); }
    ~AllocationLimit() { cmystr_block::SetAllocationLimitForTests(-1); }
};

}  // namespace

// The handle holds only one pointer, so length, capacity and reference count cannot be stored in
// the handle itself.
TEST(CMyStrBlock, HandleIsOnePointer)
{
    EXPECT_EQ(sizeof(CMyStr), sizeof(char*));
}

// Default, null and "" construction all point at one static block whose count reads -1. Copying or
// assigning such a string keeps it there instead of allocating.
TEST(CMyStrBlock, EmptyStringsShareTheStaticBlock)
{
    CMyStr fromDefault;
    CMyStr fromNull(static_cast<const char*>(nullptr));
    CMyStr fromEmpty("");
    for (const CMyStr* s : {&fromDefault, &fromNull, &fromEmpty}) {
        EXPECT_TRUE(s->IsSharedEmpty());
        EXPECT_EQ(s->GetRefCount(), -1);
        EXPECT_EQ(s->GetLength(), 0);
        EXPECT_EQ(s->GetCapacity(), 0);
        EXPECT_STREQ(*s, "");
    }
    EXPECT_EQ((const char*)fromDefault, (const char*)fromNull);
    EXPECT_EQ((const char*)fromDefault, (const char*)fromEmpty);

    CMyStr copy(fromEmpty);
    CMyStr assigned;
    assigned = fromDefault;
    assigned = "";
    EXPECT_TRUE(copy.IsSharedEmpty());
    EXPECT_TRUE(assigned.IsSharedEmpty());
    // The count stays at -1 after the copies, so the static block is never counted.
    EXPECT_EQ(fromEmpty.GetRefCount(), -1);
}

// A new block reserves no spare room: capacity equals length, and a single character gives
// capacity 1.
TEST(CMyStrBlock, NewBlocksAreSizedExactly)
{
    CMyStr s("hello");
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.GetCapacity(), 5);
    EXPECT_EQ(s.GetRefCount(), 1);
    CMyStr c('x');
    EXPECT_STREQ(c, "x");
    EXPECT_EQ(c.GetCapacity(), 1);
}

// Copies share one block with count 2 until one of them writes. SetAt and += each move the writer
// into a new block, and the source's count drops back to 1.
TEST(CMyStrBlock, CopySharesUntilWrite)
{
    CMyStr a("shared text");
    CMyStr b(a);
    EXPECT_EQ((const char*)a, (const char*)b);
    EXPECT_EQ(a.GetRefCount(), 2);

    b.SetAt(0, 'S');
    EXPECT_STREQ(a, "shared text");
    EXPECT_STREQ(b, "Shared text");
    EXPECT_NE((const char*)a, (const char*)b);
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(b.GetRefCount(), 1);

    CMyStr c;
    c = a;
    EXPECT_EQ(a.GetRefCount(), 2);
    c += "!";
    EXPECT_STREQ(a, "shared text");
    EXPECT_STREQ(c, "shared text!");
    EXPECT_EQ(a.GetRefCount(), 1);
}

TEST(CMyStrBlock, SelfAssignmentKeepsText)
{
    CMyStr s("abc");
    CMyStr& same = s;
    s = same;
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s.GetRefCount(), 1);
    // The source points into s's own block, which the assignment overwrites; "abc" + 1 must still
    // come out as "bc".
    s = (const char*)s + 1;  // a tail of its own text
    EXPECT_STREQ(s, "bc");
}

// LockBuffer marks the block with count -1. Copies and assignments from a locked string then get
// their own blocks, so writes through p reach only locked.
TEST(CMyStrBlock, LockedBlockIsNeverShared)
{
    CMyStr locked("secret");
    char* p = locked.LockBuffer();
    EXPECT_EQ(locked.GetRefCount(), -1);

    CMyStr copy(locked);
    EXPECT_NE((const char*)copy, (const char*)locked);
    EXPECT_EQ(copy.GetRefCount(), 1);
    EXPECT_STREQ(copy, "secret");

    CMyStr assigned("x");
    assigned = locked;
    EXPECT_NE((const char*)assigned, (const char*)locked);
    EXPECT_EQ(assigned.GetRefCount(), 1);

    // Assigning into the locked string copies into its own block.
    locked = copy;
    // The pointer from LockBuffer stays valid across the assignment, so the write through p shows
    // in locked and not in copy.
    EXPECT_EQ((const char*)locked, p);
    p[0] = 'S';
    EXPECT_STREQ(copy, "secret");
    EXPECT_STREQ(locked, "Secret");
    EXPECT_EQ(locked.GetRefCount(), -1);

    // Unlocking gives back an ordinary count of 1, since no one shares the block.
    locked.UnlockBuffer();
    EXPECT_EQ(locked.GetRefCount(), 1);
}

// Locking a shared string detaches it first: a keeps "abc" and its count falls from 2 to 1.
TEST(CMyStrBlock, LockOfSharedStringTakesOwnCopy)
{
    CMyStr a("abc");
    CMyStr b(a);
    b.LockBuffer()[0] = 'X';
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "Xbc");
    EXPECT_EQ(a.GetRefCount(), 1);
    b.UnlockBuffer();
}

// SetBinary stores the length, so the zero at index 1 survives copying and concatenation. A zero
// still follows the 3 bytes, as the 4-byte compare checks.
TEST(CMyStrBlock, SetBinaryKeepsZeroBytes)
{
    CMyStr s;
    s.SetBinary("a\0b", 3);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(std::memcmp((const char*)s, "a\0b\0", 4), 0);
    CMyStr copy(s);
    CMyStr joined = copy + s;
    EXPECT_EQ(joined.GetLength(), 6);
    EXPECT_EQ(std::memcmp((const char*)joined, "a\0ba\0b", 7), 0);
}

// Shorter text is written into the existing block: "tiny" lands in the 13-character block. Even ""
// keeps the private block; only Empty returns to the static one.
TEST(CMyStrBlock, AssignShorterTextKeepsCapacity)
{
    CMyStr s("a longer text");
    const char* block = s;
    s = "tiny";
    EXPECT_EQ((const char*)s, block);
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_EQ(s.GetCapacity(), 13);
    s = "";
    EXPECT_FALSE(s.IsSharedEmpty());
    EXPECT_EQ(s.GetLength(), 0);
    s.Empty();
    EXPECT_TRUE(s.IsSharedEmpty());
}

TEST(CMyStrBlock, ConcatenationAndComparison)
{
    CMyStr a("ab");
    CMyStr b("cd");
    EXPECT_STREQ(a + b, "abcd");
    // A concatenation gets an exact block: 2 + 2 gives capacity 4.
    EXPECT_EQ((a + b).GetCapacity(), 4);
    EXPECT_STREQ(a + "x", "abx");
    EXPECT_STREQ("x" + a, "xab");
    EXPECT_STREQ(a + 'z', "abz");
    EXPECT_STREQ('z' + a, "zab");

    CMyStr s("x");
    s += a;
    s += 'y';
    s += static_cast<const char*>(nullptr);
    EXPECT_STREQ(s, "xaby");
    // s += s has to read its own text before growing: "xaby" becomes "xabyxaby".
    s += s;
    EXPECT_STREQ(s, "xabyxaby");

    EXPECT_TRUE(a == "ab");
    EXPECT_TRUE("ab" == a);
    EXPECT_TRUE(a != b);
    EXPECT_LT(a.Compare("b"), 0);
    EXPECT_GT(b.Compare("cc"), 0);
    EXPECT_EQ(a.Compare("ab"), 0);
}

// Appending an empty text leaves b on the shared block, so the count stays 2.
TEST(CMyStrBlock, AppendingNothingDoesNotCopy)
{
    CMyStr a("abc");
    CMyStr b(a);
    b += "";
    EXPECT_EQ((const char*)a, (const char*)b);
    EXPECT_EQ(a.GetRefCount(), 2);
}

// GetBuffer(100) then ReleaseBuffer leaves capacity 100 and length 3. The following 4 appended
// characters fit without a new block, and FreeExtra cuts the capacity down to the length of 7.
TEST(CMyStrBuffer, AppendIntoReservedRoomKeepsBlock)
{
    CMyStr s("abc");
    s.GetBuffer(100);
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetCapacity(), 100);
    EXPECT_EQ(s.GetLength(), 3);
    const char* block = s;
    s += "def";
    s += 'g';
    EXPECT_EQ((const char*)s, block);
    EXPECT_STREQ(s, "abcdefg");

    s.FreeExtra();
    EXPECT_EQ(s.GetCapacity(), 7);
    EXPECT_STREQ(s, "abcdefg");
}

TEST(CMyStrBuffer, WriteThroughBuffer)
{
    CMyStr s;
    char* p = s.GetBuffer(10);
    std::strcpy(p, "0123456789");
    // Without an argument, ReleaseBuffer takes the length from the first zero byte.
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "0123456789");
    EXPECT_EQ(s.GetLength(), 10);

    s.GetBuffer(0);
    s.ReleaseBuffer(4);
    EXPECT_STREQ(s, "0123");

    // GetBufferSetLength sets the length to 6 and puts a zero at index 6.
    char* q = s.GetBufferSetLength(6);
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_EQ(q[6], '\0');

    // A shared block is copied before the buffer is handed out.
    CMyStr a("xyz");
    CMyStr b(a);
    b.GetBuffer(1)[0] = 'X';
    b.ReleaseBuffer();
    EXPECT_STREQ(a, "xyz");
    EXPECT_STREQ(b, "Xyz");
}

// The expected values pin the rules. A width raises a conversion to at least that width (%10s of
// "abc" gives 10). Width and precision add up for integers (50). Flag # adds 2. Plain text and %%
// count one each. %n counts 0. Integers and %p start at 32, %f at 128, and a precision of 200
// takes the place of the 128.
TEST(CMyStrFormat, EstimatesFollowTheRules)
{
    EXPECT_EQ(Estimate("%s", static_cast<const char*>(nullptr)), 6);
    EXPECT_EQ(Estimate("%5.2s", "abcdef"), 2);
    EXPECT_EQ(Estimate("%x", 1), 32);
    EXPECT_EQ(Estimate("%f", 1.0), 128);
    EXPECT_EQ(Estimate("ab%%c"), 4);
    EXPECT_EQ(Estimate("%c", 'x'), 2);
    EXPECT_EQ(Estimate("%s", ""), 1);
    EXPECT_EQ(Estimate("%10s", "abc"), 10);
    EXPECT_EQ(Estimate("%*d", 40, 7), 40);
    EXPECT_EQ(Estimate("%20.30d", 7), 50);
    EXPECT_EQ(Estimate("%#x", 7), 34);
    EXPECT_EQ(Estimate("%.*f|%s", 200, 1.0, "abc"), 204);
    EXPECT_EQ(Estimate("%lld %p %n", 1LL, (void*)nullptr, (int*)nullptr), 32 + 1 + 32 + 1 + 0);
}

TEST(CMyStrFormat, ReservesTheEstimate)
{
    CMyStr s;
    s.Format("%s", static_cast<const char*>(nullptr));
    // Format reserves the estimate as capacity even when the result is shorter. For example, "1"
    // from %x sits in a 32-character block.
    EXPECT_EQ(s.GetCapacity(), 6);
    s.Empty();
    s.Format("%x", 1);
    EXPECT_STREQ(s, "1");
    EXPECT_EQ(s.GetCapacity(), 32);
    s.Empty();
    s.Format("%f", 1.0);
    EXPECT_STREQ(s, "1.000000");
    EXPECT_EQ(s.GetCapacity(), 128);
    // The block is reused when it suffices.
    const char* block = s;
    // The estimate of 32 + 1 + 1 fits in the 128 block, so Format writes into it again.
    s.Format("%d-%s", 42, "x");
    EXPECT_EQ((const char*)s, block);
    EXPECT_STREQ(s, "42-x");
    EXPECT_EQ(s.GetLength(), 4);
}

TEST(CMyStrFormat, ArgumentsBeyondTheEstimateComeOutWhole)
{
    CMyStr s;
    // The estimate allows 2 characters; the padding needs 5.
    s.Format("%5.2s", "abcdef");
    EXPECT_STREQ(s, "   ab");
    EXPECT_EQ(s.GetLength(), 5);

    // 128 is far too little for 1e300 with two decimals.
    s.Format("[%.2f]", 1e300);
    // The expected text comes from the C library's snprintf, so the whole number is checked, not
    // just its length.
    char expected[400];
    std::snprintf(expected, sizeof expected, "[%.2f]", 1e300);
    EXPECT_STREQ(s, expected);
    EXPECT_GT(s.GetLength(), 300);

    // Reused block too small for the grown text.
    CMyStr t;
    // The 140-character block is reused because it exceeds the 128 estimate. Yet -1e200 with three
    // decimals needs over 200 characters, so Format has to grow beyond the reused block.
    t.GetBuffer(140);
    t.ReleaseBuffer();
    t.Format("%.3f", -1e200);
    std::snprintf(expected, sizeof expected, "%.3f", -1e200);
    EXPECT_STREQ(t, expected);

    // FromDouble must also grow past its estimate for 1e300.
    s.FromDouble(1e300, 2);
    std::snprintf(expected, sizeof expected, "%.2f", 1e300);
    EXPECT_STREQ(s, expected);
}

TEST(CMyStrFormat, OwnTextAsArgument)
{
    CMyStr s("abc");
    s.GetBuffer(200);
    s.ReleaseBuffer();
    // The 200 reserved characters keep the block in use, so both arguments point into the text
    // that Format overwrites; they must be read before the write.
    s.Format("<%s|%s>", (const char*)s, (const char*)s + 1);
    EXPECT_STREQ(s, "<abc|bc>");

    // The format text itself lies in the block that is written.
    CMyStr f("[%d:%s]");
    f.GetBuffer(200);
    f.ReleaseBuffer();
    f.Format(f, 7, "x");
    EXPECT_STREQ(f, "[7:x]");
    CMyStr g("%s-%s");
    // g passes its own original text as the second %s argument, giving "a-" followed by "%s-%s".
    g.Format(g, "a", (const char*)g);
    EXPECT_STREQ(g, "a-%s-%s");
}

// Format on a shared string detaches first, leaving a alone with count 1. For the empty result,
// either the static block or a private empty one is accepted.
TEST(CMyStrFormat, SharedStringFormatsIntoOwnBlock)
{
    CMyStr a("keep me");
    CMyStr b(a);
    b.Format("%d", 5);
    EXPECT_STREQ(a, "keep me");
    EXPECT_STREQ(b, "5");
    EXPECT_EQ(a.GetRefCount(), 1);

    CMyStr e;
    e.Format("%s", "");
    EXPECT_TRUE(e.IsSharedEmpty() || e.GetLength() == 0);
    EXPECT_STREQ(e, "");
}

// FromInt pads with zeros to the width counting the sign ("00-5"), never shortens a longer number,
// and returns the text. FromDouble with no decimals gives "2" for 2.5, so halves are not simply
// rounded up.
TEST(CMyStrFormat, Numbers)
{
    CMyStr s;
    EXPECT_STREQ(s.FromInt(-123), "-123");
    EXPECT_STREQ(s, "-123");
    EXPECT_STREQ(s.FromInt(-5, 4), "00-5");
    EXPECT_STREQ(s.FromInt(42, 5), "00042");
    EXPECT_STREQ(s.FromInt(123456, 3), "123456");
    EXPECT_STREQ(s.FromInt64(-9000000000000000000LL), "-9000000000000000000");
    EXPECT_STREQ(s.FromDouble(3.14159, 2), "3.14");
    EXPECT_STREQ(s.FromDouble(2.5, 0), "2");
}

// Each broken precondition throws a CError with general code 55, and s keeps "abc". The cases are
// a negative or huge GetBuffer size, a release length beyond capacity, an unlock without a lock, a
// null format, width 32 for FromInt, a negative * width or precision, an unknown conversion, a
// trailing lone %, and null data with a nonzero length.
TEST(CMyStrAssert, BrokenPreconditionsThrowCode55)
{
    CMyStr s("abc");
    EXPECT_EQ(ThrownCode([&] { s.GetBuffer(-1); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.GetBuffer(2147483647); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.ReleaseBuffer(100); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.UnlockBuffer(); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.Format(nullptr); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.FromInt(1, 32); }), 55);
    EXPECT_EQ(ThrownCode([&] { Estimate("%*d", -1, 5); }), 55);
    EXPECT_EQ(ThrownCode([&] { Estimate("%.*d", -1, 5); }), 55);
    EXPECT_EQ(ThrownCode([&] { Estimate("%k", 5); }), 55);
    EXPECT_EQ(ThrownCode([&] { Estimate("trailing %"); }), 55);
    EXPECT_EQ(ThrownCode([&] { s.SetBinary(nullptr, 2); }), 55);
    EXPECT_STREQ(s, "abc");
}

// Four bytes into a 3-character buffer overwrite the block's final zero. ReleaseBuffer without a
// length catches this with 55, while an explicit length of 3 puts the zero back.
TEST(CMyStrAssert, OverwrittenBufferEndIsCaught)
{
    CMyStr s;
    char* p = s.GetBuffer(3);
    std::memcpy(p, "abcd", 4);  // the terminating zero of the block is gone
    EXPECT_EQ(ThrownCode([&] { s.ReleaseBuffer(); }), 55);
    s.ReleaseBuffer(3);
    EXPECT_STREQ(s, "abc");
}

// With the cap at 100, every path needing a larger block throws code 11: new text of 150,
// detaching a 150-character copy, appending 60 to 60, GetBuffer(101), Format of 150, Replicate and
// +. big was made before the cap, so it keeps its text and count 1.
TEST(CMyStrMemory, FailedAllocationRaisesMemoryLow)
{
    // Blocks above 100 characters fail; the error object itself fits.
    const std::string text(150, 'x');
    CMyStr big(text.c_str());
    AllocationLimit limit(100);
    const std::string sixty(60, 'y');
    EXPECT_EQ(ThrownCode([&] { CMyStr s(text.c_str()); }), 11);
    EXPECT_EQ(ThrownCode([&] { CMyStr s(big); s.SetAt(0, 'x'); }), 11);
    EXPECT_EQ(ThrownCode([&] { CMyStr s(sixty.c_str()); s += sixty.c_str(); }), 11);
    EXPECT_EQ(ThrownCode([&] { CMyStr s; s.GetBuffer(101); }), 11);
    EXPECT_EQ(ThrownCode([&] { CMyStr s; s.Format("%s", text.c_str()); }), 11);
    EXPECT_EQ(ThrownCode([&] { CMyStr s(sixty.c_str()); s.Replicate(2); }), 11);
    EXPECT_EQ(ThrownCode([&] { CMyStr s(sixty.c_str()); (void)(s + s); }), 11);
    // Nothing was lost on the way.
    EXPECT_STREQ(big, text.c_str());
    EXPECT_EQ(big.GetRefCount(), 1);
}

// A cap of 2 makes the error object's own texts fail, so std::bad_alloc escapes instead. A
// 2-character string still fits.
TEST(CMyStrMemory, NoRoomEvenForTheErrorObject)
{
    // The error object's own texts fail too: the language's out-of-memory
    // exception comes instead, without recursion.
    AllocationLimit limit(2);
    EXPECT_THROW(CMyStr("abcdef"), std::bad_alloc);
    CMyStr small("ab");
    EXPECT_STREQ(small, "ab");
}

TEST(CMyStrThreads, SharedBlocksSurviveConcurrentCopies)
{
    CMyStr source("a text shared by several threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of source, so the block's count is changed from
        // several threads at once. After the joins, the count must be back at 1, and the periodic
        // SetAt detaches must leave the text untouched.
        threads.emplace_back([source] {
            for (int i = 0; i < 20000; ++i) {
                CMyStr copy(source);
                CMyStr other;
                other = copy;
                if (i % 100 == 0) other.SetAt(0, 'A');
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(source.GetRefCount(), 1);
    EXPECT_STREQ(source, "a text shared by several threads");
}
