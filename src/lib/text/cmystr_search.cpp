// Counted string: searches (0-based indexes and 1-based positions),
// substrings, in-place edits and numeric readings. Searches run over the
// string's whole length, so texts set with SetBinary are searched past
// embedded zero bytes too.
#include "cmystr.h"
#include "cmystr_block.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Names this unit in the reports that CMYSTR_CHECK and NewBlock raise.
const char kUnit[] = "cmystr_search.cpp";

// First index of needle in haystack at or after from; -1 when none.
int FindBytes(const char* haystack, int length, const char* needle, int needleLength, int from)
{
    // A negative start searches from the beginning.
    if (from < 0) from = 0;
    // The test is written as length - from, not from + needleLength, so that it cannot overflow.
    // Example: length 5, from 3 and a needle of 3 leave only 2 characters, so the result is -1.
    if (from > length || needleLength > length - from) return -1;
    // An empty needle matches at from itself, even when from equals length.
    if (needleLength == 0) return from;
    // For length 10 and a 3-character needle the starts are 0 to 7, so end points at index 8.
    const char* end = haystack + length - needleLength + 1;  // last start + 1
    const char* p = haystack + from;
    while (p < end) {
        // memchr jumps to the next byte equal to the needle's first character; only there does the
        // full memcmp run.
        const void* hit = memchr(p, needle[0], (size_t)(end - p));
        if (hit == nullptr) return -1;
        p = static_cast<const char*>(hit);
        if (memcmp(p, needle, (size_t)needleLength) == 0) return (int)(p - haystack);
        // Stepping one byte past a failed candidate lets overlapping candidates be tried.
        ++p;
    }
    return -1;
}

// Saturates instead of wrapping: "3000000000" read by strtoll becomes INT_MAX, not a negative int.
int64_t ClampToInt(long long value)
{
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return value;
}

// OEM code page 437 to the ANSI code page for the characters 0x80 to 0xFF.
// Line-drawing characters become '+', '-' or the broken bar 0xA6; shades
// and blocks '#'; Greek letters and mathematical signs a near ASCII
// character.
const unsigned char kOemToAnsi[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7,
    0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9,
    0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA,
    0xBF, 0x2B, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x23, 0x23, 0x23, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2B, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x23, 0x23, 0x23, 0x23, 0x23,
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74,
    0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,
    0x3D, 0xB1, 0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x7E,
    0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0x23, 0xA0,
};

}  // namespace

using namespace cmystr_block;

// ----- searching, 0-based -----

int CMyStr::Find(char c) const
{
    // The scan covers GetLength bytes, so Find('\0') finds an embedded zero but never the
    // terminator.
    const void* hit = memchr(m_pchData, c, (size_t)GetLength());
    return hit == nullptr ? -1 : (int)(static_cast<const char*>(hit) - m_pchData);
}

int CMyStr::Find(const char* text) const
{
    return Find(text, 0);
}

int CMyStr::Find(const char* text, int startIndex) const
{
    // The needle is measured with strlen, so it cannot contain zero bytes, although the text may.
    CMYSTR_CHECK(text != nullptr);
    return FindBytes(m_pchData, GetLength(), text, (int)strlen(text), startIndex);
}

int CMyStr::ReverseFind(char c) const
{
    for (int i = GetLength() - 1; i >= 0; --i)
        if (m_pchData[i] == c) return i;
    return -1;
}

int CMyStr::ReverseFind(const char* text) const
{
    CMYSTR_CHECK(text != nullptr);
    // The last start at which the text matches; overlapping hits count.
    int textLength = (int)strlen(text);
    // A needle longer than the text skips the loop and gives -1. An empty needle matches at once
    // at index length, so "abc" gives 3.
    for (int i = GetLength() - textLength; i >= 0; --i)
        if (memcmp(m_pchData + i, text, (size_t)textLength) == 0) return i;
    return -1;
}

int CMyStr::FindOneOf(const char* set) const
{
    if (set == nullptr || *set == '\0') return -1;
    int length = GetLength();
    for (int i = 0; i < length; ++i)
        if (m_pchData[i] != '\0' && strchr(set, m_pchData[i]) != nullptr) return i;
    return -1;
}

// ----- searching, 1-based -----

int CMyStr::Pos(const char* text) const
{
    CMYSTR_CHECK(text != nullptr);
    // Find's -1 becomes 0, so 0 means "not found" and hits are 1-based.
    return Find(text, 0) + 1;
}

int CMyStr::Pos(const CMyStr& text) const
{
    return Pos((const char*)text);
}

int CMyStr::Pos(const char* text, int from) const
{
    CMYSTR_CHECK(text != nullptr);
    if (from < 1) from = 1;
    // Beyond the last position nothing is found, not even an empty text.
    if (from > GetLength()) return 0;
    // Position from is index from - 1. In "abc", "c" searched from 3 starts at index 2 and returns
    // 3, while from 4 returns 0 at once.
    return Find(text, from - 1) + 1;
}

int CMyStr::Pos(const CMyStr& text, int from) const
{
    return Pos((const char*)text, from);
}

int CMyStr::RPos(const char* text) const
{
    // An empty text gives length + 1, because ReverseFind matches it at index length.
    return ReverseFind(text) + 1;
}

int CMyStr::PosNoCase(const char* text, int from) const
{
    CMyStr haystack(*this);
    CMyStr needle(text);
    // Either side empty gives 0, whereas Pos would report an empty needle as found. Only the
    // copies are lowered, so this string is left as it is.
    if (haystack.IsEmpty() || needle.IsEmpty()) return 0;
    haystack.MakeLower();
    needle.MakeLower();
    return haystack.Pos(needle, from);
}

int CMyStr::PosNoCase(const CMyStr& text, int from) const
{
    return PosNoCase((const char*)text, from);
}

int CMyStr::Occurs(const char* text, int from) const
{
    if (text == nullptr || *text == '\0') return 0;
    int textLength = (int)strlen(text);
    int index = from < 1 ? 0 : from - 1;
    int count = 0;
    for (;;) {
        int hit = FindBytes(m_pchData, GetLength(), text, textLength, index);
        if (hit < 0) break;
        ++count;
        // Counting resumes after the whole hit, so hits never overlap: "aaaa" holds "aa" twice,
        // not three times.
        index = hit + textLength;
    }
    return count;
}

int CMyStr::IsInList(const CMyStr& list) const
{
    int length = GetLength();
    if (length == 0) return 0;
    // Only the first occurrence is checked. For list "ab,b" the text "b" is found at 2 inside
    // "ab", fails the test before it and gives 0, although "b" is also the second entry.
    int pos = list.Pos(*this);
    if (pos == 0) return 0;
    // A hit as long as the whole list means the list is exactly this text.
    if (length == list.GetLength()) return pos;
    int end = pos - 1 + length;  // index of the character after the hit
    // The character after the hit must be a comma or the end of the list.
    if (end < list.GetLength() && list[end] != ',') return 0;
    // The character before the hit must be a space, a comma or the start of the list.
    if (pos > 1 && list[pos - 2] != ' ' && list[pos - 2] != ',') return 0;
    return pos;
}

// ----- substrings -----

CMyStr CMyStr::Left(int count) const
{
    int length = GetLength();
    if (count <= 0) return CMyStr();
    // A count at or beyond the length returns the whole string unchanged.
    if (count >= length) return *this;
    CMyStr result;
    // SetBinary copies by count, so embedded zeros survive.
    result.SetBinary(m_pchData, count);
    return result;
}

CMyStr CMyStr::Right(int count) const
{
    int length = GetLength();
    if (count <= 0) return CMyStr();
    if (count >= length) return *this;
    CMyStr result;
    result.SetBinary(m_pchData + length - count, count);
    return result;
}

CMyStr CMyStr::SubStr(int start) const
{
    int length = GetLength();
    // Unlike the two-argument form, a start out of range gives an empty result: "hello".SubStr(2)
    // is "ello", SubStr(6) is "".
    if (start < 1 || start > length) return CMyStr();
    CMyStr result;
    result.SetBinary(m_pchData + start - 1, length - start + 1);
    return result;
}

CMyStr CMyStr::SubStr(int start, int count) const
{
    int length = GetLength();
    if (length == 0 || count < 1) return CMyStr();
    if (start < 1) start = 1;
    // The start is pulled into range instead of failing: "hello".SubStr(9, 2) starts at 5 and is
    // cut to the one available character, "o".
    if (start > length) start = length;
    int available = length - start + 1;
    if (count > available) count = available;
    CMyStr result;
    result.SetBinary(m_pchData + start - 1, count);
    return result;
}

// ----- in-place edits -----

void CMyStr::SetAt(int index, char c)
{
    CMYSTR_CHECK(index >= 0 && index < GetLength());
    // Gives this string a block of its own, so sharers of the old block do not see the change.
    CopyBeforeWrite();
    m_pchData[index] = c;
}

void CMyStr::MakeUpper()
{
    // An empty string returns before CopyBeforeWrite, so no block is made for it.
    if (IsEmpty()) return;
    CopyBeforeWrite();
    StrUpperDe(m_pchData);
}

void CMyStr::MakeLower()
{
    if (IsEmpty()) return;
    CopyBeforeWrite();
    StrLowerDe(m_pchData);
}

void CMyStr::MakeReverse()
{
    if (IsEmpty()) return;
    CopyBeforeWrite();
    StrReverse(m_pchData);
}

void CMyStr::AnsiToOem()
{
    if (IsEmpty()) return;
    CopyBeforeWrite();
    ToOem(m_pchData);
}

void CMyStr::OemToAnsi()
{
    if (IsEmpty()) return;
    CopyBeforeWrite();
    int length = GetLength();
    unsigned char* text = reinterpret_cast<unsigned char*>(m_pchData);
    for (int i = 0; i < length; ++i)
        if (text[i] >= 0x80) text[i] = kOemToAnsi[text[i] - 0x80];
}

void CMyStr::TrimLeft()
{
    int length = GetLength();
    int skip = 0;
    while (skip < length) {
        unsigned char c = (unsigned char)m_pchData[skip];
        // Bytes 0x80 and above end the scan, so isspace only ever gets ASCII values.
        if (c >= 0x80 || !isspace(c)) break;
        ++skip;
    }
    if (skip == 0) return;
    CopyBeforeWrite();
    // The source and target overlap, so this needs memmove, not memcpy.
    memmove(m_pchData, m_pchData + skip, (size_t)(length - skip));
    DataOf(m_pchData)->length = length - skip;
    m_pchData[length - skip] = '\0';
}

void CMyStr::TrimRight()
{
    int length = GetLength();
    int keep = length;
    while (keep > 0 && m_pchData[keep - 1] == ' ') --keep;
    if (keep == length) return;
    CopyBeforeWrite();
    DataOf(m_pchData)->length = keep;
    m_pchData[keep] = '\0';
}

void CMyStr::Trim()
{
    TrimLeft();
    TrimRight();
}

int CMyStr::ReplaceChar(char from, char to)
{
    int length = GetLength();
    // Skipping when nothing would change avoids unsharing the block. The result is the length, not
    // the number of replacements.
    if (from != to && Find(from) >= 0) {
        CopyBeforeWrite();
        for (int i = 0; i < length; ++i)
            if (m_pchData[i] == from) m_pchData[i] = to;
    }
    return length;
}

int CMyStr::Replicate(int times)
{
    int length = GetLength();
    if (length == 0 || times <= 0) return 0;
    if (times == 1) return length;
    // The product is computed in 64 bits; NewBlock raises "Memory low" beyond kMaxLength. "ab"
    // three times gives 6.
    int64_t total = (int64_t)length * times;
    char* fresh = NewBlock(total, kUnit, __LINE__);
    for (int i = 0; i < times; ++i) memcpy(fresh + (int64_t)i * length, m_pchData, (size_t)length);
    Release();
    m_pchData = fresh;
    return (int)total;
}

void CMyStr::PadRight(int width, const char* fill)
{
    int length = GetLength();
    if (fill == nullptr || *fill == '\0' || length >= width) return;
    int fillLength = (int)strlen(fill);
    // The whole fill is appended once per missing character, so "ab" padded to 5 with "xy" becomes
    // "abxyxyxy", 8 long.
    int times = width - length;
    int64_t total = (int64_t)length + (int64_t)fillLength * times;
    char* fresh = NewBlock(total, kUnit, __LINE__);
    memcpy(fresh, m_pchData, (size_t)length);
    for (int i = 0; i < times; ++i)
        memcpy(fresh + length + (int64_t)i * fillLength, fill, (size_t)fillLength);
    Release();
    m_pchData = fresh;
}

bool CMyStr::ExtractBetween(char open, char close, int n, bool keepOnFailure)
{
    int length = GetLength();
    int openIndex = -1;
    // Counts the open characters from the start and stops at the n-th; n below 1 always fails.
    for (int i = 0, seen = 0; n >= 1 && i < length; ++i) {
        if (m_pchData[i] == open && ++seen == n) {
            openIndex = i;
            break;
        }
    }
    int closeIndex = -1;
    if (openIndex >= 0) {
        // The close is searched only after the open, so open == close pairs two neighbours. For
        // "a(b)c(d)" with n = 2 the result is "d".
        const void* hit = memchr(m_pchData + openIndex + 1, close, (size_t)(length - openIndex - 1));
        if (hit != nullptr) closeIndex = (int)(static_cast<const char*>(hit) - m_pchData);
    }
    if (closeIndex < 0) {
        if (!keepOnFailure) Empty();
        return false;
    }
    CMyStr inner;
    inner.SetBinary(m_pchData + openIndex + 1, closeIndex - openIndex - 1);
    *this = inner;
    return true;
}

void CMyStr::Empty()
{
    Release();
}

// ----- numbers -----

int CMyStr::ToInt() const
{
    // strtoll skips leading whitespace, takes a sign and stops at the first non-digit; text
    // without digits gives 0.
    return (int)ClampToInt(strtoll(m_pchData, nullptr, 10));
}

int CMyStr::ToIntAt(int index) const
{
    CMYSTR_CHECK(index >= 0 && index < GetLength());
    return (int)ClampToInt(strtoll(m_pchData + index, nullptr, 10));
}

int64_t CMyStr::ToInt64At(int index) const
{
    CMYSTR_CHECK(index >= 0 && index < GetLength());
    // There is no int clamp here; strtoll itself saturates at the long long range.
    return (int64_t)strtoll(m_pchData + index, nullptr, 10);
}

int CMyStr::HexToInt() const
{
    // Base 16 also accepts an optional "0x" prefix.
    return (int)ClampToInt(strtoll(m_pchData, nullptr, 16));
}

double CMyStr::ToDouble() const
{
    // strtod uses the current locale's decimal point.
    return strtod(m_pchData, nullptr);
}
